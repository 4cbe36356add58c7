// Reading JSON text into nodes: positions, repeated keys and document order for files,
// the last value of each key in sorted order for command arguments.
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include "core/format.hpp"

namespace bv::json {

namespace {

// Recursive descent over one text. Each parse method is entered with `pos_` on the first character
// of its construct and leaves it just past the last one. A false return means `fail` has already
// filled `error_`, so callers pass it up without touching it. `run` never rewinds the position, so
// one object serves one parse.
class Parser {
 public:
  Parser(std::string_view text, ParseMode mode, int max_depth) : text_(text), mode_(mode), max_depth_(max_depth) {}

  std::expected<Node, std::string> run() {
    skip_ws();
    Node root;
    if (!parse_value(root, 0)) return std::unexpected(error_);
    skip_ws();
    // A document is exactly one value: in `[1] x` the array parses, and the `x` left at offset 4
    // is reported as column 5.
    if (pos_ < text_.size()) {
      fail("trailing characters");
      return std::unexpected(error_);
    }
    return root;
  }

 private:
  // Only a view: the caller's text must outlive the parser. The nodes get their own copies of
  // strings and keys.
  std::string_view text_;
  ParseMode mode_;
  int max_depth_;
  // A byte offset, so columns count bytes: a character of two UTF-8 bytes moves the column by two.
  size_t pos_ = 0;
  std::uint32_t line_ = 1;
  // Offset of the current line's first byte. It changes only in `skip_ws`, together with `line_`,
  // which is enough because a raw newline inside a string is refused.
  size_t line_start_ = 0;
  std::string error_;

  std::uint32_t column() const { return static_cast<std::uint32_t>(pos_ - line_start_); }

  // Errors point at the character that could not be read (or the last one read at the end).
  bool fail(std::string_view what) {
    // `[1,]` fails with `pos_` 3 on the bracket and gives column 4; `[1,` fails at the end with
    // the same `pos_` and gives column 3, its last character. Empty text gives column 0.
    size_t col = pos_ < text_.size() ? pos_ - line_start_ + 1 : pos_ - line_start_;
    error_ = fmt("{} at line {} column {}", what, line_, col);
    return false;
  }

  // Only `\n` starts a line, so `\r\n` counts once.
  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else {
        break;
      }
    }
  }

  void mark_start(Node& n) {
    if (mode_ == ParseMode::File) {
      n.line = line_;
      n.column = column() + 1;
    }
  }
  // Called once `pos_` is past the value, so the zero-based offset of the next character equals
  // the one-based column of the last: in `[12]` the number starts at column 2 and ends at column
  // 3.
  void mark_end(Node& n) {
    if (mode_ == ParseMode::File) {
      n.end_line = line_;
      n.end_column = column();
    }
  }

  // Matches the word alone and does not look at what follows: `nullx` passes here, and the caller
  // then refuses the `x`.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
      // Advance over the matching prefix so the column points at the bad character.
      size_t i = 0;
      while (i < word.size() && pos_ + i < text_.size() && text_[pos_ + i] == word[i]) ++i;
      pos_ += i;
      if (pos_ >= text_.size()) return fail("EOF while parsing a value");
      return fail("expected ident");
    }
    pos_ += word.size();
    return true;
  }

  // Picks the parser by the first character. Whitespace must already be skipped, or the start mark
  // would be wrong and a blank would be refused as a value. `depth` counts the enclosing arrays
  // and objects. On failure `out` may be half filled; `run` discards it.
  bool parse_value(Node& out, int depth) {
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    mark_start(out);
    char c = text_[pos_];
    switch (c) {
      case 'n':
        if (!literal("null")) return false;
        out.kind = Kind::Null;
        break;
      case 't':
        if (!literal("true")) return false;
        out.kind = Kind::Bool;
        out.boolean = true;
        break;
      case 'f':
        if (!literal("false")) return false;
        out.kind = Kind::Bool;
        out.boolean = false;
        break;
      case '"':
        out.kind = Kind::String;
        if (!parse_string(out.text)) return false;
        break;
      case '[':
        // Checked before descending, which bounds the call stack. With a limit of 1, `[1]` is read
        // (depth 0), while the inner bracket of `[[1]]` is refused (depth 1).
        if (depth >= max_depth_) return fail("recursion limit exceeded");
        if (!parse_array(out, depth)) return false;
        break;
      case '{':
        if (depth >= max_depth_) return fail("recursion limit exceeded");
        if (!parse_object(out, depth)) return false;
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          if (!parse_number(out)) return false;
        } else {
          return fail("expected value");
        }
    }
    mark_end(out);
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Walks the JSON grammar first and converts afterwards, because `from_chars` alone would accept
  // forms JSON forbids, such as `01`. The walk fixes where the number ends and whether it has a
  // fraction or exponent; only one with neither is tried as an integer.
  bool parse_number(Node& out) {
    size_t start = pos_;
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    if (pos_ >= text_.size()) return fail("EOF while parsing a value");
    if (text_[pos_] == '0') {
      ++pos_;
      // `pos_` is already on the second digit, so `[01]` is reported at column 3.
      if (pos_ < text_.size() && is_digit(text_[pos_])) return fail("invalid number");
    } else if (is_digit(text_[pos_])) {
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    } else {
      return fail("invalid number");
    }
    bool is_float = false;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      is_float = true;
      ++pos_;
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number");
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (pos_ >= text_.size() || !is_digit(text_[pos_])) return fail("invalid number");
      while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (!is_float) {
      if (negative) {
        // Reaches down to -9223372036854775808; one less fails the conversion and falls through to
        // the double below.
        std::int64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          if (v == 0) {  // "-0" reads as the integer 0
            out.kind = Kind::UInt;
            out.uint_value = 0;
          } else {
            out.kind = Kind::Int;
            out.int_value = v;
          }
          return true;
        }
      } else {
        // Reaches up to 18446744073709551615. One more leaves `from_chars` with an out-of-range
        // error, and the same digits are then read as a double.
        std::uint64_t v = 0;
        auto r = std::from_chars(first, last, v);
        if (r.ec == std::errc() && r.ptr == last) {
          out.kind = Kind::UInt;
          out.uint_value = v;
          return true;
        }
      }
      // Too large for a 64-bit integer: carried as a floating-point number.
    }
    // from_chars, unlike strtod, does not depend on the process locale.
    double d = 0;
    auto r = std::from_chars(first, last, d);
    // The same error code covers too large and too small and leaves `d` unset by the conversion,
    // so the exponent's sign decides: `1e-400` becomes 0, `1e400` stays an error.
    if (r.ec == std::errc::result_out_of_range) {
      std::string_view number(first, static_cast<size_t>(last - first));
      size_t e = number.find_first_of("eE");
      bool underflow = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
      if (underflow) {
        d = 0;
        r.ec = std::errc();
      }
    }
    if (r.ptr != last || r.ec != std::errc() || std::isinf(d)) {
      return fail("number out of range");
    }
    out.kind = Kind::Float;
    out.float_value = d;
    return true;
  }

  // Appends one code point as one to four bytes. U+00E9 takes two: 0xC0 | 3 gives C3, and 0x80 |
  // 0x29 gives A9. Surrogates must not reach this method; `parse_string` refuses or joins them
  // first.
  static void put_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
      s.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four digits, starting just after the `u`. `00e9` builds up as 0, 0, 14, 14 * 16
  // + 9 = 233. A bad digit is not stepped over, so the error column names it.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= text_.size()) return fail("EOF while parsing a string");
      char c = text_[pos_];
      std::uint32_t v;
      if (c >= '0' && c <= '9') v = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v = static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail("invalid escape");
      out = out * 16 + v;
      ++pos_;
    }
    return true;
  }

  // Appends to `out`, so callers pass an empty string. Stretches without escapes are copied in one
  // piece, and the loop turns once per escape.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      size_t run = pos_;
      while (pos_ < text_.size()) {
        // Where `char` is signed, bytes from 0x80 up would be negative without this cast and be
        // taken for control characters, refusing text such as `é`.
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (pos_ >= text_.size()) return fail("EOF while parsing a string");
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // The scan stops at a quote, a backslash or a control character, so only the last is left
      // here.
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
      ++pos_;
      if (pos_ >= text_.size()) return fail("EOF while parsing a string");
      // Steps past the escape letter so that `hex4` starts on the digits; the default case steps
      // back to point the error at the letter.
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape");
            pos_ += 2;
            std::uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default:
          --pos_;
          return fail("invalid escape");
      }
    }
  }

  bool parse_array(Node& out, int depth) {
    out.kind = Kind::Array;
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      Node item;
      if (!parse_value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skip_ws();
      if (pos_ >= text_.size()) return fail("EOF while parsing a list");
      char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        skip_ws();
        // Looked for here because `parse_value` would otherwise meet the bracket and report only
        // "expected value".
        if (pos_ < text_.size() && text_[pos_] == ']') return fail("trailing comma");
        continue;
      }
      if (c == ']') {
        ++pos_;
        return true;
      }
      return fail("expected `,` or `]`");
    }
  }

  // Members are appended in document order, repeated keys included; only the closing brace may
  // reduce them.
  bool parse_object(Node& out, int depth) {
    out.kind = Kind::Object;
    ++pos_;
    skip_ws();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (pos_ >= text_.size()) return fail("EOF while parsing an object");
      if (text_[pos_] != '"') return fail("key must be a string");
      Member m;
      if (!parse_string(m.key)) return false;
      skip_ws();
      if (pos_ >= text_.size()) return fail("EOF while parsing an object");
      if (text_[pos_] != ':') return fail("expected `:`");
      ++pos_;
      skip_ws();
      if (!parse_value(m.value, depth + 1)) return false;
      out.members.push_back(std::move(m));
      skip_ws();
      if (pos_ >= text_.size()) return fail("EOF while parsing an object");
      char c = text_[pos_];
      if (c == ',') {
        ++pos_;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == '}') return fail("trailing comma");
        continue;
      }
      if (c == '}') {
        ++pos_;
        // Inner objects close before outer ones, so by now the objects nested in these members are
        // settled too.
        if (mode_ == ParseMode::Value) settle_members(out.members);
        return true;
      }
      return fail("expected `,` or `}`");
    }
  }

  // A parsed value holds each key once (its last value), ordered by the key's bytes.
  static void settle_members(std::vector<Member>& members) {
    std::stable_sort(members.begin(), members.end(),
                     [](const Member& a, const Member& b) { return a.key < b.key; });
    std::vector<Member> kept;
    kept.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      // Looks ahead, not back: the next member still has its key, while an earlier one may have
      // been moved away.
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      kept.push_back(std::move(members[i]));
    }
    members = std::move(kept);
  }
};

}  // namespace

// Each call builds its own parser, so calls share no state.
std::expected<Node, std::string> parse(std::string_view text, ParseMode mode, int max_depth) {
  return Parser(text, mode, max_depth).run();
}

}  // namespace bv::json
