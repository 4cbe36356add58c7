/*
 * Writes file names the way git prints them on diff header lines, and reads them back.
 * quote_git_name and unquote_git_name are the two directions of one escape scheme, so a change to
 * the escapes of one needs its match in the other. The readers of header lines pass text that
 * opens with a quote to unquote_git_name and use the length it returns to check what follows the
 * name. No state is kept between calls, and a quoted name that cannot be read gives nullopt.
 */
#include "desktop/git/git_diff_names.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace bv {

namespace {

std::optional<char> simple_escape(char c) {
  switch (c) {
    case 'a': return '\a';
    case 'b': return '\b';
    case 't': return '\t';
    case 'n': return '\n';
    case 'v': return '\v';
    case 'f': return '\f';
    case 'r': return '\r';
    case '"': return '"';
    case '\\': return '\\';
    default: return std::nullopt;
  }
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }

// The quoted name that fills `text` exactly.
std::optional<std::string> whole_quoted_name(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  auto quoted = unquote_git_name(text);
  // A quoted name may end before the text does: in "b/x" y it is 5 long and the text 7, so the
  // text is refused.
  if (!quoted || quoted->length != text.size()) return std::nullopt;
  return std::move(quoted->name);
}

}  // namespace

std::string quote_git_name(std::string_view name) {
  auto needs_quote = [](unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x7f; };
  if (std::none_of(name.begin(), name.end(), [&](char c) { return needs_quote(static_cast<unsigned char>(c)); }))
    return std::string(name);
  std::string out = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Each letter escape continues the for loop, so the octal code below sees only bytes that have
    // none.
    switch (c) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (!needs_quote(byte)) {
      out += c;
      continue;
    }
    out += '\\';
    // The top two bits, then three and three: byte 0xC3 gives 3, 0 and 3, written \303.
    out += static_cast<char>('0' + ((byte >> 6) & 7));
    out += static_cast<char>('0' + ((byte >> 3) & 7));
    out += static_cast<char>('0' + (byte & 7));
  }
  out += '"';
  return out;
}

std::optional<QuotedGitName> unquote_git_name(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  std::string name;
  for (size_t i = 1; i < text.size();) {
    const char c = text[i];
    // At the closing quote i + 1 counts both quotes: "ab" closes at index 3 and has length 4.
    if (c == '"') return QuotedGitName{std::move(name), i + 1};
    if (c != '\\') {
      name += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const char e = text[i + 1];
    if (auto simple = simple_escape(e)) {
      name += *simple;
      i += 2;
    } else if (e >= '0' && e <= '3' && i + 3 < text.size() && is_octal(text[i + 2]) && is_octal(text[i + 3])) {
      // The first digit is at most 3, so the value fits a byte: \303 is 192 + 0 + 3 = 195, and
      // \377 is 255.
      name += static_cast<char>(((e - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote
}

std::optional<GitHeaderNames> git_header_names(std::string_view rest) {
  if (rest.starts_with('"')) {
    auto first = unquote_git_name(rest);
    if (!first || rest.substr(first->length, 1) != " ") return std::nullopt;
    std::string_view second = rest.substr(first->length + 1);
    if (second.starts_with('"')) {
      auto name = whole_quoted_name(second);
      if (!name) return std::nullopt;
      return GitHeaderNames{std::move(first->name), std::move(*name), true};
    }
    return GitHeaderNames{std::move(first->name), std::string(second), true};
  }
  // A bare name and a quoted one (only a rename or copy mixes them).
  if (rest.ends_with('"')) {
    // A space and a quote may also stand inside the text, so each such place is tried until the
    // rest from there on is one whole quoted name.
    for (size_t at = rest.find(" \""); at != std::string_view::npos; at = rest.find(" \"", at + 1)) {
      if (auto second = whole_quoted_name(rest.substr(at + 1)))
        return GitHeaderNames{std::string(rest.substr(0, at)), std::move(*second), true};
    }
  }
  // Two bare names: git writes the same name twice, so the line splits in its middle.
  if (rest.size() >= 5 && (rest.size() - 5) % 2 == 0) {
    // For "a/x y b/x y" the size is 11 and half is 5: the space at index 5 parts two names that
    // agree after "a/" and "b/". Splitting at the first space would cut the name.
    const size_t half = (rest.size() - 1) / 2;
    std::string_view first = rest.substr(0, half);
    std::string_view second = rest.substr(half + 1);
    if (rest[half] == ' ' && first.substr(2) == second.substr(2))
      return GitHeaderNames{std::string(first), std::string(second), true};
  }
  auto words = split_whitespace(rest);
  if (words.size() < 2) return std::nullopt;
  return GitHeaderNames{std::string(words[0]), std::string(words[1]), false};
}

std::string quoted_text(std::string_view text) {
  std::string quoted = quote_git_name(text);
  // A bare name is the text itself; a quoted one grows by its quotes at least.
  if (quoted.size() == text.size()) return "\"" + quoted + "\"";
  return quoted;
}

std::optional<std::string> marker_header_name(std::string_view rest) {
  if (rest.starts_with('"')) {
    auto quoted = unquote_git_name(rest);
    if (!quoted) return std::nullopt;
    std::string_view after = rest.substr(quoted->length);
    if (!after.empty() && !after.starts_with('\t')) return std::nullopt;
    return std::move(quoted->name);
  }
  std::string_view name = rest.substr(0, rest.find('\t'));
  // A blank name gives an empty string, which callers can tell from the nullopt of an unreadable
  // one. Other names keep their outer spaces.
  if (trim(name).empty()) return std::string();
  return std::string(name);
}

}  // namespace bv
