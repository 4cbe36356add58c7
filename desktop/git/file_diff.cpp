#include "desktop/git/file_diff.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "core/text.hpp"

namespace bv {

namespace {

// The old and new lines a hunk header still counts.
struct HunkLinesLeft {
  std::uint32_t old_lines = 0;
  std::uint32_t new_lines = 0;
  bool used_up() const { return old_lines == 0 && new_lines == 0; }
};

// The line feeds in `text`.
size_t count_line_feeds(std::string_view text) {
  size_t count = 0;
  for (const char* at = text.data(), *end = text.data() + text.size();
       (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))) != nullptr; ++at)
    ++count;
  return count;
}

std::vector<DiffLine> split_diff_text(std::string_view text) {
  std::vector<DiffLine> lines;
  lines.reserve(count_line_feeds(text) + 1);
  while (!text.empty()) {
    const size_t end = text.find('\n');
    DiffLine line{.text = text.substr(0, end)};
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.text.ends_with('\r')) {
      line.text.remove_suffix(1);
      line.carriage_return = true;
    }
    lines.push_back(line);
  }
  return lines;
}

// The number at the start of `text`, which moves past it: "0", or up to 9 digits that do not
// begin with a zero (far more lines than a diff may hold, and the same limit for every reader).
std::optional<std::uint32_t> take_number(std::string_view& text, std::string_view& digits_text) {
  constexpr size_t kMaxDigits = 9;
  size_t digits = 0;
  std::uint32_t value = 0;
  for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    if (digits == kMaxDigits) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(text[digits] - '0');
  }
  if (digits == 0 || (digits > 1 && text.front() == '0')) return std::nullopt;
  digits_text = text.substr(0, digits);
  text.remove_prefix(digits);
  return value;
}

// One side of a hunk header ("a" or "a,b") and the `after` that must follow it, read from the
// start of `text`: the start a (its digits in `start_text`) and the count b, 1 when missing.
bool take_hunk_range(std::string_view& text, std::string_view after, std::uint32_t& start, std::uint32_t& count,
                     std::string_view& start_text) {
  const auto first = take_number(text, start_text);
  if (!first) return false;
  start = *first;
  count = 1;
  if (text.starts_with(',')) {
    text.remove_prefix(1);
    std::string_view ignored;
    const auto written = take_number(text, ignored);
    if (!written) return false;
    count = *written;
  }
  if (!text.starts_with(after)) return false;
  text.remove_prefix(after.size());
  return true;
}

// The numbers of "@@ -a,b +c,d @@" (anything may follow); false for any other line.
bool read_hunk_header(std::string_view line, DiffHunk& hunk) {
  if (!line.starts_with("@@ -")) return false;
  line.remove_prefix(4);
  return take_hunk_range(line, " +", hunk.old_start, hunk.old_count, hunk.old_start_text) &&
         take_hunk_range(line, " @@", hunk.new_start, hunk.new_count, hunk.new_start_text);
}

bool is_no_newline_marker(std::string_view line) { return line.size() >= 12 && line.starts_with("\\ "); }

char kind_of(std::string_view line) { return line.empty() ? ' ' : line.front(); }

// Uses up what `line` counts against; false when it is no line of the hunk: not a hunk line at
// all, or one whose side has no line left.
bool take_hunk_line(HunkLinesLeft& left, std::string_view line) {
  const char kind = kind_of(line);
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
bool names_file_at(const std::vector<DiffLine>& lines, size_t i, bool in_git_header) {
  if (i + 1 >= lines.size() || !lines[i].text.starts_with("--- ") || !lines[i + 1].text.starts_with("+++ ")) return false;
  return in_git_header || (i + 2 < lines.size() && lines[i + 2].text.starts_with("@@"));
}

// What a hunk's lines tell as they are read, one after another: the side of the last counted line
// and the first no-newline marker on each side, so that a counted line of a side that a marker
// has ended is caught at that marker.
struct HunkReading {
  bool any = false;
  char last_kind = ' ';
  size_t old_side_marker = 0, new_side_marker = 0;  // the first on each side, 0 when none

  void take_line(DiffHunk& hunk, char kind) {
    auto misplaced = [&](size_t marker) {
      if (marker != 0 && (hunk.misplaced_marker == 0 || marker < hunk.misplaced_marker)) hunk.misplaced_marker = marker;
    };
    if (kind != '+') misplaced(old_side_marker);
    if (kind != '-') misplaced(new_side_marker);
    any = true;
    last_kind = kind;
    hunk.trailing_context = kind == ' ' ? hunk.trailing_context + 1 : 0;
  }
  void take_marker(DiffHunk& hunk, size_t diff_line) {
    if (!any) return;
    if (last_kind != '+' && old_side_marker == 0) old_side_marker = diff_line;
    if (last_kind != '-') {
      if (new_side_marker == 0) new_side_marker = diff_line;
      hunk.new_side_marker = diff_line;
    }
  }
};

// Reads the hunk whose header is lines[at] into `hunk`; returns the index after its last line,
// and whether its lines matched its counts.
bool read_hunk(std::vector<DiffLine>& lines, size_t at, DiffHunk& hunk) {
  HunkLinesLeft left{hunk.old_count, hunk.new_count};
  HunkReading reading;
  hunk.at = at;
  size_t i = at + 1;
  bool after_counted_line = false;
  while (i < lines.size() && !left.used_up()) {
    if (after_counted_line && is_no_newline_marker(lines[i].text)) {
      reading.take_marker(hunk, i + 1);
      after_counted_line = false;
    } else if (take_hunk_line(left, lines[i].text)) {
      reading.take_line(hunk, kind_of(lines[i].text));
      after_counted_line = true;
    } else {
      break;
    }
    lines[i++].part = DiffLinePart::hunk;
  }
  if (left.used_up() && after_counted_line && i < lines.size() && is_no_newline_marker(lines[i].text)) {
    reading.take_marker(hunk, i + 1);
    lines[i++].part = DiffLinePart::hunk;
  }
  hunk.end = i;
  lines[at].part = left.used_up() ? DiffLinePart::hunk_header : DiffLinePart::miscounted_hunk_header;
  return left.used_up();
}

// Gives every line its part and reads the hunks.
void read_parts(FileDiff& diff) {
  std::vector<DiffLine>& lines = diff.lines;
  bool in_git_header = false;
  for (size_t i = 0; i < lines.size();) {
    const std::string_view line = lines[i].text;
    if (line.starts_with("@@")) {
      in_git_header = false;
      DiffHunk hunk;
      if (!read_hunk_header(line, hunk)) {
        lines[i++].part = DiffLinePart::unreadable_hunk_header;
      } else {
        const bool whole = read_hunk(lines, i, hunk);
        i = hunk.end;
        if (whole) diff.hunks.push_back(hunk);
      }
    } else if (names_file_at(lines, i, in_git_header)) {
      in_git_header = false;
      lines[i].part = lines[i + 1].part = DiffLinePart::names;
      i += 2;
    } else if (line.starts_with("diff --git ") || (in_git_header && is_git_header_line(line))) {
      in_git_header = true;
      lines[i++].part = DiffLinePart::header;
    } else if (line.starts_with("diff ") && names_file_at(lines, i + 1, false)) {
      // GNU diff's own line before its names ("diff -ruN a/x b/x"), which git passes over.
      in_git_header = false;
      lines[i++].part = DiffLinePart::header;
    } else {
      in_git_header = false;
      lines[i++].part = DiffLinePart::leftover;
    }
  }
}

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

// Whether lines[i] begins a file header: a "diff " line, or a "--- "/"+++ " pair that no header
// line stands right before.
bool begins_file_header(const std::vector<DiffLine>& lines, size_t i) {
  if (lines[i].part == DiffLinePart::header) return lines[i].text.starts_with("diff ");
  return lines[i].part == DiffLinePart::names && (i == 0 || lines[i - 1].part != DiffLinePart::header);
}

std::optional<DiffFault> layout_fault(const std::vector<DiffLine>& lines) {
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

// "/dev/null" and white space or nothing after it, as git tells a missing file.
bool is_dev_null(std::string_view rest) {
  if (!rest.starts_with("/dev/null")) return false;
  rest.remove_prefix(9);
  return rest.empty() || rest.front() == '\t' || rest.front() == ' ' || rest.front() == '\r';
}

// Whether the time stamp after the last TAB of a "--- " or "+++ " line is the epoch in its own
// time zone, as git reads a GNU diff's missing file: "1970-01-01" or "1969-12-31", then
// "hh:mm:00", an optional fraction of zeros, a space and a zone "+hhmm" or "+hh:mm" whose offset
// is the time's distance from midnight of 1970-01-01. A carriage return before the line feed
// stops git's reading.
bool has_epoch_time_stamp(std::string_view rest, bool carriage_return) {
  if (carriage_return) return false;
  const size_t tab = rest.rfind('\t');
  if (tab == std::string_view::npos) return false;
  std::string_view stamp = rest.substr(tab + 1);
  int epoch_hour = 0;
  if (stamp.starts_with("1969-12-31 ")) epoch_hour = 24;
  else if (!stamp.starts_with("1970-01-01 ")) return false;
  stamp.remove_prefix(11);
  auto digit = [&](size_t at, char high) { return at < stamp.size() && stamp[at] >= '0' && stamp[at] <= high; };
  auto two = [&](size_t at) { return (stamp[at] - '0') * 10 + (stamp[at + 1] - '0'); };
  // hh:mm:00
  if (!digit(0, '2') || !digit(1, '9') || stamp.substr(2, 1) != ":" || !digit(3, '5') || !digit(4, '9') ||
      stamp.substr(5, 3) != ":00")
    return false;
  const int minutes = two(0) * 60 + two(3);
  size_t at = 8;
  if (at < stamp.size() && stamp[at] == '.') {
    const size_t zeros = stamp.find_first_not_of('0', at + 1);
    if (zeros == at + 1) return false;
    at = zeros == std::string_view::npos ? stamp.size() : zeros;
  }
  // " +hhmm" or " +hh:mm", and nothing after it.
  if (stamp.substr(at, 1) != " " || at + 1 >= stamp.size() || (stamp[at + 1] != '+' && stamp[at + 1] != '-'))
    return false;
  const bool west = stamp[at + 1] == '-';
  at += 2;
  if (!digit(at, '2') || !digit(at + 1, '9')) return false;
  const int zone_hours = two(at);
  at += 2;
  if (at < stamp.size() && stamp[at] == ':') ++at;
  if (!digit(at, '5') || !digit(at + 1, '9') || at + 2 != stamp.size()) return false;
  const int zone = (zone_hours * 60 + two(at)) * (west ? -1 : 1);
  return minutes - epoch_hour * 60 == zone;
}

// The file header's facts from its lines, as git reads them: the lines before the first hunk (a
// diff whose layout holds has its one file header there).
void read_header_facts(FileDiff& diff) {
  const std::vector<DiffLine>& lines = diff.lines;
  const size_t end = diff.hunks.empty() ? lines.size() : diff.hunks.front().at;
  const bool git_header = std::any_of(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(end),
                                      [](const DiffLine& line) {
                                        return line.part == DiffLinePart::header && line.text.starts_with("diff --git ");
                                      });
  for (size_t i = 0; i < end; ++i) {
    const DiffLine& line = lines[i];
    if (line.part == DiffLinePart::header) {
      if (line.text.starts_with("new file mode ")) diff.creates = true;
      if (line.text.starts_with("deleted file mode ")) diff.deletes = true;
      if (const auto mode = header_mode(line.text);
          mode && (line.text.starts_with("new mode ") || line.text.starts_with("new file mode ")))
        diff.new_mode = octal_mode(mode->text);
    } else if (line.part == DiffLinePart::names && line.text.starts_with("--- ") && i + 1 < lines.size()) {
      const std::string_view first = line.text.substr(4), second = lines[i + 1].text.substr(4);
      if (is_dev_null(first)) diff.creates = true;
      else if (is_dev_null(second)) diff.deletes = true;
      else if (!git_header && has_epoch_time_stamp(first, line.carriage_return)) diff.creates = true;
      else if (!git_header && has_epoch_time_stamp(second, lines[i + 1].carriage_return)) diff.deletes = true;
      ++i;
    }
  }
}

}  // namespace

FileDiff read_file_diff(std::string_view text) {
  FileDiff diff;
  diff.lines = split_diff_text(text);
  read_parts(diff);
  diff.fault = layout_fault(diff.lines);
  read_header_facts(diff);
  return diff;
}

std::optional<HunkLine> HunkLines::next(char side) {
  const std::vector<DiffLine>& lines = *lines_;
  while (at_ < end_) {
    const DiffLine& line = lines[at_++];
    const std::string_view raw = line.raw();
    const char kind = kind_of(line.text);
    if (kind == '\\') continue;  // a marker, read with the line before it
    HunkLine out{.kind = kind, .text = line.text.empty() ? std::string_view() : raw.substr(1), .breaks = true};
    if (at_ < end_ && lines[at_].text.starts_with('\\')) out.breaks = false;
    if (side == 0 || kind != (side == '-' ? '+' : '-')) return out;
  }
  return std::nullopt;
}

FileLine take_file_line(std::string_view& text) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) {
    const FileLine line{text, false};
    text = {};
    return line;
  }
  const FileLine line{text.substr(0, end), true};
  text.remove_prefix(end + 1);
  return line;
}

std::vector<FileLine> file_lines(std::string_view bytes) {
  std::vector<FileLine> out;
  out.reserve(count_file_lines(bytes));
  while (!bytes.empty()) out.push_back(take_file_line(bytes));
  return out;
}

std::size_t count_file_lines(std::string_view bytes) {
  if (bytes.empty()) return 0;
  return count_line_feeds(bytes) + (bytes.back() == '\n' ? 0 : 1);
}

std::optional<HeaderMode> header_mode(std::string_view line) {
  static constexpr std::array<std::string_view, 4> kModeLines{"old mode ", "new mode ", "new file mode ",
                                                              "deleted file mode "};
  if (line.starts_with("index ")) {
    const auto words = split_whitespace(line.substr(6));
    if (words.size() < 2) return std::nullopt;
    return HeaderMode{words[1], true};
  }
  const auto prefix =
      std::find_if(kModeLines.begin(), kModeLines.end(), [&](std::string_view p) { return line.starts_with(p); });
  if (prefix == kModeLines.end()) return std::nullopt;
  // As git reads it with strtoul: the C library's white space before the number passed over (a
  // vertical tab and a form feed too), and the number ends at git's own white space (a space, a
  // TAB, a carriage return) or the line's end; anything else after it is part of the mode.
  const std::string_view rest = line.substr(prefix->size());
  const size_t begin = std::min(rest.find_first_not_of(" \t\n\v\f\r"), rest.size());
  const size_t end = std::min(rest.find_first_of(" \t\n\r", begin), rest.size());
  return HeaderMode{rest.substr(begin, end - begin), false};
}

std::optional<std::uint32_t> octal_mode(std::string_view text) {
  if (text.empty() || text.size() > 11) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    value = value * 8 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace bv
