#pragma once
// g++ 12 has no <format>: this is the small formatter the project uses instead. Placeholders are
// "{}" only ("{{" and "}}" stand for braces); arguments are texts, integers, floating-point
// numbers, booleans and characters. Hexadecimal goes through `hex16`.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace bv {

namespace format_detail {

inline void append(std::string& out, std::string_view v) { out.append(v); }
inline void append(std::string& out, const char* v) { out.append(v ? v : ""); }
inline void append(std::string& out, const std::string& v) { out.append(v); }
inline void append(std::string& out, char v) { out.push_back(v); }
inline void append(std::string& out, bool v) { out.append(v ? "true" : "false"); }
template <class T>
  requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
void append(std::string& out, T v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

inline void format_into(std::string& out, std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) ++i;
    out.push_back(c);
  }
}

template <class First, class... Rest>
void format_into(std::string& out, std::string_view pattern, const First& first, const Rest&... rest) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '{' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == '{') {
        out.push_back('{');
        ++i;
        continue;
      }
      if (pattern[i + 1] == '}') {
        append(out, first);
        format_into(out, pattern.substr(i + 2), rest...);
        return;
      }
    }
    if (c == '}' && i + 1 < pattern.size() && pattern[i + 1] == '}') ++i;
    out.push_back(c);
  }
}

}  // namespace format_detail

template <class... Args>
std::string fmt(std::string_view pattern, const Args&... args) {
  std::string out;
  out.reserve(pattern.size() + 16 * sizeof...(Args));
  format_detail::format_into(out, pattern, args...);
  return out;
}

// A 64-bit value as exactly 16 lowercase hexadecimal digits.
inline std::string hex16(std::uint64_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = digits[v & 0xF];
    v >>= 4;
  }
  return out;
}

}  // namespace bv
