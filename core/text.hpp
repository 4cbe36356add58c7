#pragma once
// Text, path and time helpers shared by every subsystem. Texts are UTF-8; "characters" are
// Unicode scalar values and "whitespace" is Unicode's White_Space property.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_timestamp();
// Nanoseconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_nanos();

bool is_unicode_whitespace(char32_t c);
// The character at text[i] and its length in bytes; an invalid byte is U+FFFD of length 1.
char32_t decode_utf8_at(std::string_view text, size_t i, size_t& len);
std::string_view trim(std::string_view text);
// The pieces of `text` between runs of white space, in order.
std::vector<std::string_view> split_whitespace(std::string_view text);
size_t char_count(std::string_view text);

// At most `limit` characters: a longer text keeps its first limit-3 characters and gets "...".
std::string truncate_chars(std::string_view text, size_t limit);
// Trimmed, without empty entries and repeats, in first-seen order.
std::vector<std::string> dedupe_strings(std::vector<std::string> items);
// As dedupe_strings, stopping once `max` entries are kept.
std::vector<std::string> unique_trimmed_strings(std::vector<std::string> items, size_t max);
// The first `limit` characters, nothing appended.
std::string first_chars(std::string_view text, size_t limit);
// The items with `separator` between each two.
std::string join_texts(const std::vector<std::string>& items, std::string_view separator);
std::string first_non_empty_truncated(std::string_view first, std::string_view fallback, size_t limit);
bool string_eq_ignore_ascii_case(std::string_view text, std::string_view word);
// The text with A-Z lowered; every other byte as it is.
std::string ascii_lower(std::string_view text);
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// "" for one, else "s": "{} commit{}".
std::string_view plural(std::uint64_t count);

// A workspace-relative path from the page, a drafted record or git, cleaned; none when unsafe.
std::optional<std::string> sanitize_relative_path(std::string_view text);
// Checks a file path of a patch or a commit before anything runs.
std::expected<void, std::string> validate_workspace_relative_path(std::string_view text);

std::expected<std::string, std::string> normalized_user_id(std::string_view text);
std::expected<std::string, std::string> normalized_non_empty_string(std::string_view text, std::string_view label);

// 64-bit FNV-1a of the bytes, and the same as 16 lowercase hexadecimal digits.
std::uint64_t fnv1a64(std::string_view bytes);
std::string fnv1a64_hex(std::string_view bytes);

// How many characters of a received value an error text quotes back.
inline constexpr size_t kEchoedChars = 200;
// A received value as an error text quotes it: its first kEchoedChars characters, followed by
// "…" when it had more, so a huge argument never comes back whole in a message.
std::string echoed(std::string_view text);

// "30 seconds", "1 second", or "250 ms" for a limit that is no whole number of seconds.
std::string duration_text(std::chrono::milliseconds limit);

// A size as people read it: "16 MiB" or "4 KiB" when it is a whole number of those, else
// "{n} bytes" ("1 byte").
std::string byte_size_text(std::uint64_t bytes);

// Each argument's description of a failed system call: "No such file or directory (os error 2)".
std::string os_error_text(int err);

}  // namespace bv
