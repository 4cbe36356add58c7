#include "desktop/git/git_diff_lines.hpp"

#include <cstdint>
#include <optional>

namespace bv {

namespace {

// The old and new lines a hunk header still counts.
struct HunkLinesLeft {
  std::uint64_t old_lines = 0;
  std::uint64_t new_lines = 0;
};

std::vector<std::string_view> split_diff_text(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

// The decimal number at the start of `text`, which moves past it.
std::optional<std::uint64_t> take_decimal(std::string_view& text) {
  constexpr size_t kMaxDigits = 18;  // far more lines than a diff can hold, and no overflow
  size_t digits = 0;
  std::uint64_t value = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    if (digits == kMaxDigits) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// One side of a hunk header ("a" or "a,b") and the `after` that must follow it, read from the
// start of `text`; the count b, or 1 when it is missing.
std::optional<std::uint64_t> take_hunk_range(std::string_view& text, std::string_view after) {
  if (!take_decimal(text)) return std::nullopt;
  std::uint64_t count = 1;
  if (text.starts_with(',')) {
    text.remove_prefix(1);
    auto written = take_decimal(text);
    if (!written) return std::nullopt;
    count = *written;
  }
  if (!text.starts_with(after)) return std::nullopt;
  text.remove_prefix(after.size());
  return count;
}

// The counts of "@@ -a,b +c,d @@" (anything may follow); none for any other line.
std::optional<HunkLinesLeft> hunk_header_counts(std::string_view line) {
  if (!line.starts_with("@@ -")) return std::nullopt;
  line.remove_prefix(4);
  auto old_lines = take_hunk_range(line, " +");
  if (!old_lines) return std::nullopt;
  auto new_lines = take_hunk_range(line, " @@");
  if (!new_lines) return std::nullopt;
  return HunkLinesLeft{*old_lines, *new_lines};
}

// Uses up what `line` counts against; false when it is no line of the hunk: not a hunk line at
// all, or one whose side has no line left.
bool take_hunk_line(HunkLinesLeft& left, std::string_view line) {
  const char kind = line.empty() ? ' ' : line.front();
  if (kind == '\\') return true;
  const bool old_side = kind == ' ' || kind == '-';
  const bool new_side = kind == ' ' || kind == '+';
  if (!old_side && !new_side) return false;
  if ((old_side && left.old_lines == 0) || (new_side && left.new_lines == 0)) return false;
  if (old_side) --left.old_lines;
  if (new_side) --left.new_lines;
  return true;
}

// Whether lines[i] and lines[i + 1] are a "--- "/"+++ " pair that names the file: anywhere in a
// header, and after a hunk only when a hunk header follows them.
bool names_file_at(const std::vector<std::string_view>& lines, size_t i, bool after_hunk) {
  if (i + 1 >= lines.size() || !lines[i].starts_with("--- ") || !lines[i + 1].starts_with("+++ ")) return false;
  return !after_hunk || (i + 2 < lines.size() && lines[i + 2].starts_with("@@"));
}

}  // namespace

std::vector<DiffLine> read_diff_lines(std::string_view diff) {
  enum class Reading { header, hunk, leftover };
  const std::vector<std::string_view> lines = split_diff_text(diff);
  std::vector<DiffLine> out;
  out.reserve(lines.size());
  Reading reading = Reading::header;
  HunkLinesLeft left;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (reading == Reading::hunk) {
      if (take_hunk_line(left, line)) {
        out.push_back({line, DiffLinePart::hunk});
        continue;
      }
      reading = Reading::leftover;
    }
    if (line.starts_with("@@")) {
      const auto counts = hunk_header_counts(line);
      reading = counts ? Reading::hunk : Reading::leftover;
      left = counts.value_or(HunkLinesLeft{});
      out.push_back({line, DiffLinePart::hunk_header});
    } else if (names_file_at(lines, i, reading != Reading::header)) {
      reading = Reading::header;
      out.push_back({line, DiffLinePart::names});
      out.push_back({lines[++i], DiffLinePart::names});
    } else {
      if (line.starts_with("diff --git ")) reading = Reading::header;
      out.push_back({line, reading == Reading::header ? DiffLinePart::header : DiffLinePart::leftover});
    }
  }
  return out;
}

}  // namespace bv
