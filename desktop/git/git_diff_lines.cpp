#include "desktop/git/git_diff_lines.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace bv {

namespace {

// The old and new lines a hunk header still counts.
struct HunkLinesLeft {
  std::uint32_t old_lines = 0;
  std::uint32_t new_lines = 0;
  bool used_up() const { return old_lines == 0 && new_lines == 0; }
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

// The number at the start of `text`, which moves past it: "0", or up to 9 digits that do not
// begin with a zero (far more lines than a diff may hold, and the same limit for every reader).
std::optional<std::uint32_t> take_number(std::string_view& text) {
  constexpr size_t kMaxDigits = 9;
  size_t digits = 0;
  std::uint32_t value = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    if (digits == kMaxDigits) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
  }
  if (digits == 0 || (digits > 1 && text.front() == '0')) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

// One side of a hunk header ("a" or "a,b") and the `after` that must follow it, read from the
// start of `text`; the count b, or 1 when it is missing.
std::optional<std::uint32_t> take_hunk_range(std::string_view& text, std::string_view after) {
  if (!take_number(text)) return std::nullopt;
  std::uint32_t count = 1;
  if (text.starts_with(',')) {
    text.remove_prefix(1);
    auto written = take_number(text);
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

bool is_no_newline_marker(std::string_view line) { return line.size() >= 12 && line.starts_with("\\ "); }

// Uses up what `line` counts against; false when it is no line of the hunk: not a hunk line at
// all, or one whose side has no line left.
bool take_hunk_line(HunkLinesLeft& left, std::string_view line) {
  const char kind = line.empty() ? ' ' : line.front();
  const bool old_side = kind == ' ' || kind == '-';
  const bool new_side = kind == ' ' || kind == '+';
  if (!old_side && !new_side) return false;
  if ((old_side && left.old_lines == 0) || (new_side && left.new_lines == 0)) return false;
  if (old_side) --left.old_lines;
  if (new_side) --left.new_lines;
  return true;
}

// The lines git reads as part of a header begun by "diff --git ".
bool is_git_header_line(std::string_view line) {
  static constexpr std::array<std::string_view, 13> kPrefixes{
      "old mode ",   "new mode ",   "deleted file mode ", "new file mode ",    "index ",
      "copy from ",  "copy to ",    "rename old ",        "rename new ",       "rename from ",
      "rename to ",  "similarity index ", "dissimilarity index "};
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return line.starts_with(p); });
}

// Whether lines[i] and lines[i + 1] are a "--- "/"+++ " pair that names the file: in a git header
// block always (a hunk header must then follow), elsewhere only when a hunk header follows.
bool names_file_at(const std::vector<std::string_view>& lines, size_t i, bool in_git_header) {
  if (i + 1 >= lines.size() || !lines[i].starts_with("--- ") || !lines[i + 1].starts_with("+++ ")) return false;
  return in_git_header || (i + 2 < lines.size() && lines[i + 2].starts_with("@@"));
}

// Reads the hunk whose header is lines[at]; returns the index after its last line.
size_t read_hunk(const std::vector<std::string_view>& lines, size_t at, HunkLinesLeft left,
                 std::vector<DiffLine>& out) {
  const size_t header = out.size();
  out.push_back({lines[at], DiffLinePart::hunk_header});
  size_t i = at + 1;
  bool after_counted_line = false;
  while (i < lines.size() && !left.used_up()) {
    if (after_counted_line && is_no_newline_marker(lines[i])) {
      after_counted_line = false;
    } else if (take_hunk_line(left, lines[i])) {
      after_counted_line = true;
    } else {
      break;
    }
    out.push_back({lines[i++], DiffLinePart::hunk});
  }
  if (!left.used_up()) {
    out[header].part = DiffLinePart::miscounted_hunk_header;
    return i;
  }
  if (after_counted_line && i < lines.size() && is_no_newline_marker(lines[i]))
    out.push_back({lines[i++], DiffLinePart::hunk});
  return i;
}

}  // namespace

std::vector<DiffLine> read_diff_lines(std::string_view diff) {
  const std::vector<std::string_view> lines = split_diff_text(diff);
  std::vector<DiffLine> out;
  out.reserve(lines.size());
  bool in_git_header = false;
  for (size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i];
    if (line.starts_with("@@")) {
      in_git_header = false;
      if (const auto counts = hunk_header_counts(line)) {
        i = read_hunk(lines, i, *counts, out);
      } else {
        out.push_back({line, DiffLinePart::unreadable_hunk_header});
        ++i;
      }
    } else if (names_file_at(lines, i, in_git_header)) {
      in_git_header = false;
      out.push_back({line, DiffLinePart::names});
      out.push_back({lines[i + 1], DiffLinePart::names});
      i += 2;
    } else if (line.starts_with("diff --git ") || (in_git_header && is_git_header_line(line))) {
      in_git_header = true;
      out.push_back({line, DiffLinePart::header});
      ++i;
    } else {
      in_git_header = false;
      out.push_back({line, DiffLinePart::leftover});
      ++i;
    }
  }
  return out;
}

namespace {

bool is_hunk_header(DiffLinePart part) {
  return part == DiffLinePart::hunk_header || part == DiffLinePart::miscounted_hunk_header ||
         part == DiffLinePart::unreadable_hunk_header;
}

bool is_file_header(DiffLinePart part) { return part == DiffLinePart::header || part == DiffLinePart::names; }

// The fault of a diff whose first line (after empty ones, at `begin`) is no file header.
DiffFault first_line_fault(const std::vector<DiffLine>& lines, size_t begin) {
  if (begin + 1 < lines.size() && lines[begin].text.starts_with("--- ") && lines[begin + 1].text.starts_with("+++ "))
    return {DiffFaultKind::names_without_hunk, begin + 1};
  const bool header_further_down =
      std::any_of(lines.begin(), lines.end(), [](const DiffLine& line) { return is_file_header(line.part); });
  if (!header_further_down) return {DiffFaultKind::no_header, 1};
  return {DiffFaultKind::not_begun_by_header, begin + 1};
}

bool is_empty_leftover(const DiffLine& line) { return line.part == DiffLinePart::leftover && line.text.empty(); }

// The end of the lines that the layout judges: empty lines at the very end, and the signature
// of a `git format-patch` text before them ("-- " and a version line), are passed over.
size_t judged_end(const std::vector<DiffLine>& lines, size_t begin) {
  size_t end = lines.size();
  while (end > begin && is_empty_leftover(lines[end - 1])) --end;
  if (end >= begin + 2 && lines[end - 2].part == DiffLinePart::leftover && lines[end - 2].text == "-- " &&
      lines[end - 1].part == DiffLinePart::leftover && !lines[end - 1].text.empty() &&
      lines[end - 1].text.front() >= '0' && lines[end - 1].text.front() <= '9') {
    end -= 2;
    while (end > begin && is_empty_leftover(lines[end - 1])) --end;
  }
  return end;
}

// Whether lines[i] begins a file header: a "diff --git " line, or a "--- "/"+++ " pair that no
// git header line stands right before.
bool begins_file_header(const std::vector<DiffLine>& lines, size_t i) {
  if (lines[i].part == DiffLinePart::header) return lines[i].text.starts_with("diff --git ");
  return lines[i].part == DiffLinePart::names && (i == 0 || lines[i - 1].part != DiffLinePart::header);
}

}  // namespace

std::optional<DiffFault> diff_layout_fault(const std::vector<DiffLine>& lines) {
  // Empty lines at the very start stand outside the hunks as git passes over them.
  size_t begin = 0;
  while (begin < lines.size() && is_empty_leftover(lines[begin])) ++begin;
  if (begin == lines.size()) return DiffFault{DiffFaultKind::no_header, 1};
  if (!is_file_header(lines[begin].part)) return first_line_fault(lines, begin);
  const size_t end = judged_end(lines, begin);
  for (size_t i = begin; i < end; ++i) {
    if (i > begin && begins_file_header(lines, i)) return DiffFault{DiffFaultKind::second_file_header, i + 1};
    switch (lines[i].part) {
      case DiffLinePart::names:
        if (i + 2 >= lines.size() || !is_hunk_header(lines[i + 2].part))
          return DiffFault{DiffFaultKind::names_without_hunk, i + 1};
        ++i;
        break;
      case DiffLinePart::unreadable_hunk_header: return DiffFault{DiffFaultKind::unreadable_hunk_header, i + 1};
      case DiffLinePart::miscounted_hunk_header: return DiffFault{DiffFaultKind::miscounted_hunk, i + 1};
      case DiffLinePart::leftover: return DiffFault{DiffFaultKind::outside_hunks, i + 1};
      case DiffLinePart::header:
      case DiffLinePart::hunk_header:
      case DiffLinePart::hunk: break;
    }
  }
  return std::nullopt;
}

}  // namespace bv
