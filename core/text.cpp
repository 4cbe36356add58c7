#include "core/text.hpp"

#include <chrono>
#include <cstring>
#include "core/format.hpp"

namespace bv {

std::uint64_t unix_timestamp() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::uint64_t unix_nanos() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Decodes the character at text[i]; invalid bytes count as one character each.
char32_t decode_utf8_at(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (need == 1 || i + need > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t cp = c & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < need; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  len = need;
  return cp;
}

namespace {

// Start of the character that ends at `end` (exclusive).
size_t prev_char_start(std::string_view s, size_t end) {
  size_t i = end - 1;
  size_t steps = 0;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && steps < 3) {
    --i;
    ++steps;
  }
  size_t len = 0;
  decode_utf8_at(s, i, len);
  return (i + len == end) ? i : end - 1;
}

}  // namespace

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t len = 0;
    char32_t c = decode_utf8_at(s, begin, len);
    if (!is_unicode_whitespace(c)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    size_t start = prev_char_start(s, end);
    size_t len = 0;
    char32_t c = decode_utf8_at(s, start, len);
    if (!is_unicode_whitespace(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    decode_utf8_at(s, i, len);
    i += len;
    ++n;
  }
  return n;
}

std::string truncate_chars(std::string_view text, size_t limit) {
  size_t count = 0, cut = 0, keep = limit >= 3 ? limit - 3 : 0;
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    decode_utf8_at(text, i, len);
    if (count == keep) cut = i;
    i += len;
    ++count;
    if (count > limit) break;
  }
  if (count <= limit) return std::string(text);
  if (keep == 0) cut = 0;
  std::string out(text.substr(0, cut));
  out += "...";
  return out;
}

std::vector<std::string> unique_trimmed_strings(std::vector<std::string> items, size_t max) {
  std::vector<std::string> out;
  for (auto& item : items) {
    if (out.size() >= max) break;
    std::string_view t = trim(item);
    if (t.empty()) continue;
    bool repeat = false;
    for (const auto& k : out)
      if (k == t) {
        repeat = true;
        break;
      }
    if (!repeat) out.emplace_back(t);
  }
  return out;
}

std::vector<std::string> dedupe_strings(std::vector<std::string> items) {
  return unique_trimmed_strings(std::move(items), static_cast<size_t>(-1));
}

std::string first_chars(std::string_view text, size_t limit) {
  size_t count = 0, i = 0;
  while (i < text.size() && count < limit) {
    size_t len = 0;
    decode_utf8_at(text, i, len);
    i += len;
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::string join_texts(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

std::string first_non_empty_truncated(std::string_view first, std::string_view fallback, size_t limit) {
  std::string_view t = trim(first);
  if (!t.empty()) return truncate_chars(t, limit);
  return truncate_chars(trim(fallback), limit);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string_view plural(std::uint64_t count) { return count == 1 ? "" : "s"; }

bool string_eq_ignore_ascii_case(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != ascii_lower(word[i])) return false;
  return true;
}

std::optional<std::string> sanitize_relative_path(std::string_view text) {
  std::string_view p = trim(text);
  while (p.starts_with("./")) p.remove_prefix(2);
  if (p.empty() || p.front() == '/' || p.front() == '\\' || p.find("..") != std::string_view::npos ||
      p.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return truncate_chars(p, 240);
}

std::expected<void, std::string> validate_workspace_relative_path(std::string_view text) {
  std::string_view p = trim(text);
  if (p.empty()) return std::unexpected("patch file path cannot be empty");
#ifdef _WIN32
  // Windows reads a backslash as a folder separator; elsewhere it is part of a file's name, which
  // git writes as it stands (C-quoted in its headers).
  if (p.find('\\') != std::string_view::npos)
    return std::unexpected(fmt("patch file path {} must use repository-relative forward slashes", echoed(p)));
#endif
  auto outside = [&] { return std::unexpected(fmt("patch file path {} must stay inside the workspace", echoed(p))); };
  if (p.front() == '/') return outside();
  size_t i = 0;
  bool first = true;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg == "." && first) return outside();
    if (seg == "..") return outside();
    if (seg == ".git") return std::unexpected(fmt("patch file path {} cannot target .git metadata", echoed(p)));
    first = false;
    i = j + 1;
  }
  return {};
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    bool space = is_unicode_whitespace(decode_utf8_at(text, i, len));
    if (space && start != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::expected<std::string, std::string> normalized_user_id(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return std::unexpected("user id cannot be empty");
  return std::string(t);
}

std::expected<std::string, std::string> normalized_non_empty_string(std::string_view text, std::string_view label) {
  std::string_view t = trim(text);
  if (t.empty()) return std::unexpected(fmt("{} cannot be empty", label));
  return std::string(t);
}

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string fnv1a64_hex(std::string_view bytes) { return hex16(fnv1a64(bytes)); }

std::string echoed(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0, len = 0; i < text.size(); i += len) {
    if (count == kEchoedChars) return std::string(text.substr(0, i)) + "\u2026";
    decode_utf8_at(text, i, len);
    ++count;
  }
  return std::string(text);
}

std::string duration_text(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  if (ms % 1000 != 0) return fmt("{} ms", ms);
  const long long s = ms / 1000;
  return fmt(s == 1 ? "{} second" : "{} seconds", s);
}

std::string byte_size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = 1024 * kKiB;
  constexpr std::uint64_t kGiB = 1024 * kMiB;
  if (bytes != 0 && bytes % kGiB == 0) return fmt("{} GiB", bytes / kGiB);
  if (bytes != 0 && bytes % kMiB == 0) return fmt("{} MiB", bytes / kMiB);
  if (bytes != 0 && bytes % kKiB == 0) return fmt("{} KiB", bytes / kKiB);
  return fmt(bytes == 1 ? "{} byte" : "{} bytes", bytes);
}

std::string os_error_text(int err) {
  char buf[256];
  const char* msg = strerror_r(err, buf, sizeof buf);
  return fmt("{} (os error {})", msg, err);
}

}  // namespace bv
