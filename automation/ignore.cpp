#include "automation/ignore.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <expected>
#include <functional>
#include <unordered_map>
#include <utility>

#include "core/try.hpp"

namespace bv {
namespace {

// ---------------------------------------------------------------------------------------------
// Compiled glob

enum class Op : std::uint8_t {
  Literal,   // a run of plain bytes
  AnyChar,   // "?": one byte other than "/"
  Star,      // "*": any run of bytes without "/"
  Class,     // "[...]": one byte of a set, never "/"
  GlobDirs,  // "**/" at the start or after "/": zero or more whole folder names, each with its "/"
  GlobRest,  // "**" at the end after "/" (or alone): everything that is left
};

struct Token {
  Op op = Op::Literal;
  std::uint32_t offset = 0;  // Literal: start in `literals`; Class: index in `classes`
  std::uint32_t length = 0;  // Literal: byte count
};

enum class Step { Match, NoMatch, AbortAll, AbortToGlobDirs };

class Glob {
 public:
  // Compiles `pattern`; a malformed one yields its problem description. `whole_path` marks a
  // pattern matched against the whole relative path (one with a "/"), for which Git treats a
  // "**" that directly follows the pattern's leading plain text as if it began the pattern:
  // "/a**/x" matches "abc/q/x" and "/a**" matches "ab/c", as `git check-ignore` shows.
  static std::expected<Glob, std::string> compile(std::string_view pattern,
                                                  bool whole_path = false);

  bool matches(std::string_view text) const {
    if (shape_ == Shape::Literal) return text == literal(tokens_[0]);
    if (shape_ == Shape::Suffix) {
      std::string_view suffix = literal(tokens_[1]);
      if (!text.ends_with(suffix)) return false;
      return text.substr(0, text.size() - suffix.size()).find('/') == std::string_view::npos;
    }
    return step(0, text, 0) == Step::Match;
  }

  // The pattern is one plain literal: its bytes.
  bool is_literal() const { return shape_ == Shape::Literal; }
  std::string_view literal_text() const { return literal(tokens_[0]); }
  // The pattern is "*" followed by a literal: the literal.
  bool is_suffix() const { return shape_ == Shape::Suffix; }
  std::string_view suffix_text() const { return literal(tokens_[1]); }
  // The pattern starts with "**/" and nothing after it can match "/": the same glob applied to a
  // path's last name gives the same answer.
  bool is_any_depth_name() const { return any_depth_name_; }
  // Drops the leading "**/" (valid only when `is_any_depth_name`).
  Glob without_leading_glob_dirs() const;

 private:
  enum class Shape { Generic, Literal, Suffix };

  std::string_view literal(const Token& t) const {
    return std::string_view(literals_).substr(t.offset, t.length);
  }
  void finish();
  Step step(std::size_t ti, std::string_view text, std::size_t pos) const;

  std::vector<Token> tokens_;
  std::string literals_;
  std::vector<std::bitset<256>> classes_;
  Shape shape_ = Shape::Generic;
  bool any_depth_name_ = false;
};

bool in_named_class(std::string_view name, unsigned char c, bool& known) {
  known = true;
  bool upper = c >= 'A' && c <= 'Z';
  bool lower = c >= 'a' && c <= 'z';
  bool digit = c >= '0' && c <= '9';
  bool alpha = upper || lower;
  bool print = c >= 0x20 && c < 0x7f;
  if (name == "alnum") return alpha || digit;
  if (name == "alpha") return alpha;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7f;
  if (name == "digit") return digit;
  if (name == "graph") return print && c != ' ';
  if (name == "lower") return lower;
  if (name == "print") return print;
  if (name == "punct") return print && c != ' ' && !alpha && !digit;
  if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  known = false;
  return false;
}

// Parses the class that starts at pattern[start] == '['; returns the index of its closing ']'.
std::expected<std::size_t, std::string> parse_class(std::string_view p, std::size_t start,
                                                    std::bitset<256>& out) {
  const std::string unclosed = "unclosed character class";
  std::size_t j = start + 1;
  bool negated = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negated = true;
    ++j;
  }
  std::bitset<256> set;
  int prev = -1;  // the previous single member, which may start a range
  bool first = true;
  for (;;) {
    if (j >= p.size()) return std::unexpected(unclosed);
    auto c = static_cast<unsigned char>(p[j]);
    if (c == ']' && !first) break;
    first = false;
    if (c == '\\') {
      if (++j >= p.size()) return std::unexpected(unclosed);
      c = static_cast<unsigned char>(p[j]);
      set.set(c);
      prev = c;
      ++j;
      continue;
    }
    if (c == '-' && prev >= 0 && j + 1 < p.size() && p[j + 1] != ']') {
      ++j;
      auto end = static_cast<unsigned char>(p[j]);
      if (end == '\\') {
        if (++j >= p.size()) return std::unexpected(unclosed);
        end = static_cast<unsigned char>(p[j]);
      }
      for (int ch = prev; ch <= end; ++ch) set.set(static_cast<std::size_t>(ch));
      prev = -1;
      ++j;
      continue;
    }
    if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      std::size_t close = p.find(']', j + 2);
      if (close == std::string_view::npos) return std::unexpected(unclosed);
      if (close >= j + 3 && p[close - 1] == ':') {
        std::string_view name = p.substr(j + 2, close - 1 - (j + 2));
        bool known = true;
        for (int ch = 0; ch < 256 && known; ++ch) {
          if (in_named_class(name, static_cast<unsigned char>(ch), known)) {
            set.set(static_cast<std::size_t>(ch));
          }
        }
        if (!known)
          return std::unexpected("unknown character class `[:" + std::string(name) + ":]`");
        prev = -1;
        j = close + 1;
        continue;
      }
      // Not a "[:name:]": the "[" is an ordinary member.
    }
    set.set(c);
    prev = c;
    ++j;
  }
  if (negated) set.flip();
  set.reset('/');
  out = set;
  return j;
}

std::expected<Glob, std::string> Glob::compile(std::string_view p, bool whole_path) {
  Glob g;
  // Git compares the plain text before the first special character on its own and matches the
  // rest as a pattern of its own, so a "**" right there counts as the start of a pattern.
  const std::size_t plain_prefix = whole_path ? p.find_first_of("*?[\\") : 0;
  std::string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    g.tokens_.push_back({Op::Literal, static_cast<std::uint32_t>(g.literals_.size()),
                         static_cast<std::uint32_t>(pending.size())});
    g.literals_ += pending;
    pending.clear();
  };
  auto push = [&](Op op, std::uint32_t offset = 0) {
    flush();
    g.tokens_.push_back({op, offset, 0});
  };

  std::size_t i = 0;
  while (i < p.size()) {
    char c = p[i];
    if (c == '\\') {
      if (i + 1 >= p.size()) return std::unexpected(std::string("trailing unescaped backslash"));
      pending += p[i + 1];
      i += 2;
    } else if (c == '?') {
      push(Op::AnyChar);
      ++i;
    } else if (c == '[') {
      std::bitset<256> set;
      auto close = BV_TRY(parse_class(p, i, set));
      g.classes_.push_back(set);
      push(Op::Class, static_cast<std::uint32_t>(g.classes_.size() - 1));
      i = close + 1;
    } else if (c == '*') {
      std::size_t j = i;
      while (j < p.size() && p[j] == '*') ++j;
      bool after_separator = i == 0 || p[i - 1] == '/' || i == plain_prefix;
      if (j - i >= 2 && after_separator) {
        if (j == p.size()) {
          push(Op::GlobRest);
          i = j;
          continue;
        }
        if (p[j] == '/') {
          push(Op::GlobDirs);
          i = j + 1;
          continue;
        }
        if (p[j] == '\\' && j + 1 < p.size() && p[j + 1] == '/') {
          push(Op::GlobDirs);
          i = j + 2;
          continue;
        }
      }
      if (pending.empty() && !g.tokens_.empty() && g.tokens_.back().op == Op::Star) {
        i = j;  // "**" that does not cross folders is one "*"
        continue;
      }
      push(Op::Star);
      i = j;
    } else {
      pending += c;
      ++i;
    }
  }
  flush();
  g.finish();
  return g;
}

void Glob::finish() {
  if (tokens_.size() == 1 && tokens_[0].op == Op::Literal) {
    shape_ = Shape::Literal;
  } else if (tokens_.size() == 2 && tokens_[0].op == Op::Star && tokens_[1].op == Op::Literal) {
    shape_ = Shape::Suffix;
  } else {
    shape_ = Shape::Generic;
  }
  any_depth_name_ = false;
  if (tokens_.size() >= 2 && tokens_[0].op == Op::GlobDirs) {
    any_depth_name_ = std::all_of(tokens_.begin() + 1, tokens_.end(), [&](const Token& t) {
      if (t.op == Op::GlobDirs || t.op == Op::GlobRest) return false;
      return t.op != Op::Literal || literal(t).find('/') == std::string_view::npos;
    });
  }
}

Glob Glob::without_leading_glob_dirs() const {
  Glob g = *this;
  g.tokens_.erase(g.tokens_.begin());
  g.finish();
  return g;
}

// Matches tokens[ti..] against text[pos..]. The abort results prune the search: AbortAll when the
// text ran out (a longer run for an enclosing "*" cannot help), AbortToGlobDirs when a "*" reached
// a "/" (only an enclosing "**/" can move past it).
Step Glob::step(std::size_t ti, std::string_view text, std::size_t pos) const {
  while (ti < tokens_.size()) {
    const Token& t = tokens_[ti];
    switch (t.op) {
      case Op::Literal: {
        std::string_view lit = literal(t);
        if (text.size() - pos < lit.size()) return Step::AbortAll;
        if (text.compare(pos, lit.size(), lit) != 0) return Step::NoMatch;
        pos += lit.size();
        ++ti;
        break;
      }
      case Op::AnyChar:
        if (pos >= text.size()) return Step::AbortAll;
        if (text[pos] == '/') return Step::NoMatch;
        ++pos;
        ++ti;
        break;
      case Op::Class:
        if (pos >= text.size()) return Step::AbortAll;
        if (!classes_[t.offset].test(static_cast<unsigned char>(text[pos]))) return Step::NoMatch;
        ++pos;
        ++ti;
        break;
      case Op::Star: {
        if (ti + 1 == tokens_.size()) {
          return text.find('/', pos) == std::string_view::npos ? Step::Match : Step::NoMatch;
        }
        const Token& next = tokens_[ti + 1];
        char first = next.op == Op::Literal ? literals_[next.offset] : '\0';
        for (std::size_t k = pos;; ++k) {
          if (next.op == Op::Literal) {
            // Jump to the next place where the literal can start, without passing a "/".
            while (k < text.size() && text[k] != first && text[k] != '/') ++k;
            if (k >= text.size()) return Step::AbortAll;
            if (text[k] == '/' && first != '/') return Step::AbortToGlobDirs;
          }
          Step r = step(ti + 1, text, k);
          if (r != Step::NoMatch) return r;
          if (k >= text.size()) return Step::AbortAll;
          if (text[k] == '/') return Step::AbortToGlobDirs;
        }
      }
      case Op::GlobDirs: {
        for (std::size_t k = pos;;) {
          Step r = step(ti + 1, text, k);
          if (r == Step::Match || r == Step::AbortAll) return r;
          std::size_t slash = text.find('/', k);
          if (slash == std::string_view::npos) return Step::NoMatch;
          k = slash + 1;
        }
      }
      case Op::GlobRest:
        return Step::Match;
    }
  }
  return pos == text.size() ? Step::Match : Step::NoMatch;
}

// ---------------------------------------------------------------------------------------------
// Ignore file

struct Pattern {
  IgnorePatternInfo info;
  Glob glob;
  bool basename = false;  // matched against the last name only
  bool never = false;     // malformed: matches nothing
};

// The highest pattern index of a fast-path bucket, for folders and for everything else.
struct Best {
  std::ptrdiff_t any = -1;
  std::ptrdiff_t non_dir = -1;
  void add(std::ptrdiff_t index, bool dir_only) {
    any = std::max(any, index);
    if (!dir_only) non_dir = std::max(non_dir, index);
  }
  std::ptrdiff_t get(bool is_dir) const { return is_dir ? any : non_dir; }
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using BestMap = std::unordered_map<std::string, Best, StringHash, std::equal_to<>>;

std::ptrdiff_t lookup(const BestMap& map, std::string_view key, bool is_dir) {
  if (map.empty()) return -1;
  auto it = map.find(key);
  return it == map.end() ? -1 : it->second.get(is_dir);
}

// Drops trailing spaces that are not escaped with a backslash.
std::string_view trim_trailing_spaces(std::string_view line) {
  std::size_t keep = line.size();
  std::size_t i = 0;
  bool in_spaces = false;
  std::size_t spaces_start = 0;
  while (i < line.size()) {
    if (line[i] == ' ') {
      if (!in_spaces) {
        in_spaces = true;
        spaces_start = i;
      }
      ++i;
      continue;
    }
    in_spaces = false;
    if (line[i] == '\\') {
      i += 2;  // the escaped byte is never trimmed
      continue;
    }
    ++i;
  }
  if (in_spaces) keep = spaces_start;
  return line.substr(0, std::min(keep, line.size()));
}

}  // namespace

struct IgnoreRules::Impl {
  std::vector<Pattern> patterns;
  std::vector<IgnorePatternInfo> infos;
  std::vector<IgnoreProblem> problems;
  BestMap exact_names;  // base name == literal
  BestMap extensions;   // "*.ext": keyed by what follows the last "." of the base name
  BestMap exact_paths;  // anchored literal path
  std::vector<std::ptrdiff_t> generic;  // ascending
  bool needs_full_path = false;

  void add(Pattern pattern);
  std::ptrdiff_t best(std::string_view path, bool is_dir) const;
};

void IgnoreRules::Impl::add(Pattern p) {
  auto index = static_cast<std::ptrdiff_t>(patterns.size());
  bool dir_only = p.info.dir_only;
  if (!p.never) {
    if (!p.basename && p.glob.is_any_depth_name()) {
      p.glob = p.glob.without_leading_glob_dirs();
      p.basename = true;
    }
    if (p.basename && p.glob.is_literal()) {
      exact_names[std::string(p.glob.literal_text())].add(index, dir_only);
    } else if (p.basename && p.glob.is_suffix() && p.glob.suffix_text().starts_with('.') &&
               p.glob.suffix_text().find('.', 1) == std::string_view::npos) {
      extensions[std::string(p.glob.suffix_text().substr(1))].add(index, dir_only);
    } else if (!p.basename && p.glob.is_literal()) {
      exact_paths[std::string(p.glob.literal_text())].add(index, dir_only);
      needs_full_path = true;
    } else {
      generic.push_back(index);
      if (!p.basename) needs_full_path = true;
    }
  }
  infos.push_back(p.info);
  patterns.push_back(std::move(p));
}

std::ptrdiff_t IgnoreRules::Impl::best(std::string_view path, bool is_dir) const {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::ptrdiff_t best = lookup(exact_names, name, is_dir);
  if (!extensions.empty()) {
    std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
      best = std::max(best, lookup(extensions, name.substr(dot + 1), is_dir));
    }
  }
  if (!exact_paths.empty()) best = std::max(best, lookup(exact_paths, path, is_dir));
  for (auto it = generic.rbegin(); it != generic.rend() && *it > best; ++it) {
    const Pattern& p = patterns[static_cast<std::size_t>(*it)];
    if (p.info.dir_only && !is_dir) continue;
    if (p.glob.matches(p.basename ? name : path)) {
      best = *it;
      break;
    }
  }
  return best;
}

IgnoreRules::IgnoreRules() : impl_(std::make_unique<Impl>()) {}
IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

IgnoreRules IgnoreRules::parse(std::string_view text) {
  IgnoreRules rules;
  Impl& impl = *rules.impl_;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t line_no = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    line = trim_trailing_spaces(line);
    if (line.empty()) continue;

    Pattern p;
    p.info.line = line_no;
    p.info.text = std::string(line);
    std::string_view body = line;
    if (body.front() == '!') {
      p.info.negated = true;
      body.remove_prefix(1);
    }
    if (body.ends_with('/')) {
      p.info.dir_only = true;
      body.remove_suffix(1);
    }
    if (body.empty()) continue;
    p.info.anchored = body.find('/') != std::string_view::npos;
    p.basename = !p.info.anchored;
    if (body.front() == '/') body.remove_prefix(1);
    auto glob = Glob::compile(body, !p.basename);
    if (glob) {
      p.glob = std::move(*glob);
    } else {
      p.never = true;
      impl.problems.push_back({line_no, glob.error() + " in pattern `" + p.info.text + "`"});
    }
    impl.add(std::move(p));
  }
  return rules;
}

std::ptrdiff_t IgnoreRules::matching_pattern(std::string_view path, bool is_dir) const {
  if (impl_->patterns.empty()) return -1;
  return impl_->best(path, is_dir);
}

IgnoreMatch IgnoreRules::match(std::string_view path, bool is_dir) const {
  std::ptrdiff_t best = matching_pattern(path, is_dir);
  if (best < 0) return IgnoreMatch::None;
  return impl_->patterns[static_cast<std::size_t>(best)].info.negated ? IgnoreMatch::Whitelist
                                                                      : IgnoreMatch::Ignore;
}

IgnoreMatch IgnoreRules::match_with_parents(std::string_view path, bool is_dir) const {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
       slash = path.find('/', slash + 1)) {
    if (match(path.substr(0, slash), true) == IgnoreMatch::Ignore) return IgnoreMatch::Ignore;
  }
  return match(path, is_dir);
}

const std::vector<IgnorePatternInfo>& IgnoreRules::patterns() const { return impl_->infos; }
const std::vector<IgnoreProblem>& IgnoreRules::problems() const { return impl_->problems; }
bool IgnoreRules::empty() const { return impl_->patterns.empty(); }
bool IgnoreRules::needs_full_path() const { return impl_->needs_full_path; }

bool glob_matches(std::string_view pattern, std::string_view text) {
  auto glob = Glob::compile(pattern);
  return glob && glob->matches(text);
}

}  // namespace bv
