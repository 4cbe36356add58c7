#include "desktop/drafting/hunk_placement.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <optional>
#include <vector>

#include "desktop/git/git_diff_lines.hpp"

namespace bv {
namespace {

// A line of a file or of one side of a hunk: its text (a carriage return stays in it) and
// whether a line feed ends it.
struct PlacedLine {
  std::string_view text;
  bool feed = true;
  bool operator==(const PlacedLine&) const = default;
};

// Where a header's numbers stand in the diff, and what they say.
struct HeaderNumber {
  std::size_t at = 0;  // offset in the diff
  std::size_t size = 0;
  long value = 0;
};

struct PlacedHunk {
  HeaderNumber old_start, new_start;
  long old_count = 1;
  std::vector<PlacedLine> before, after;  // its old side (context and removed lines), its new side
  std::size_t trailing = 0;         // context lines after its last change
};

// Reads the number at `at` in `diff`, moving `at` past it.
std::optional<HeaderNumber> header_number_at(std::string_view diff, std::size_t& at) {
  HeaderNumber n{.at = at};
  const auto [end, error] = std::from_chars(diff.data() + at, diff.data() + diff.size(), n.value);
  if (error != std::errc()) return std::nullopt;
  n.size = static_cast<std::size_t>(end - (diff.data() + at));
  at += n.size;
  return n;
}

// The numbers of the hunk header at `at` ("@@ -a[,b] +c[,d] @@", already read as one).
std::optional<PlacedHunk> read_placed_header(std::string_view diff, std::size_t at) {
  PlacedHunk hunk;
  at += 4;  // "@@ -"
  auto old_start = header_number_at(diff, at);
  if (!old_start) return std::nullopt;
  hunk.old_start = *old_start;
  if (diff[at] == ',') {
    ++at;
    auto count = header_number_at(diff, at);
    if (!count) return std::nullopt;
    hunk.old_count = count->value;
  }
  at += 2;  // " +"
  auto new_start = header_number_at(diff, at);
  if (!new_start) return std::nullopt;
  hunk.new_start = *new_start;
  return hunk;
}

// The text of a line of the diff with the carriage return that the reader dropped.
std::string_view raw_diff_text(std::string_view diff, std::string_view text) {
  const std::size_t at = static_cast<std::size_t>(text.data() - diff.data());
  const bool cr = at + text.size() < diff.size() && diff[at + text.size()] == '\r';
  return diff.substr(at, text.size() + (cr ? 1 : 0));
}

// The hunks of a diff whose layout holds and that has one file header; none otherwise.
std::optional<std::vector<PlacedHunk>> read_placed_hunks(std::string_view diff) {
  const auto lines = read_diff_lines(diff);
  if (diff_layout_fault(lines)) return std::nullopt;
  std::vector<PlacedHunk> hunks;
  bool header_open = false;
  int headers = 0;
  char last_sign = 0;  // of the hunk's last line before a marker
  for (const DiffLine& line : lines) {
    if (line.part == DiffLinePart::header || line.part == DiffLinePart::names) {
      if (!header_open) ++headers;
      header_open = true;
      continue;
    }
    header_open = false;
    if (line.part == DiffLinePart::hunk_header) {
      auto hunk = read_placed_header(diff, static_cast<std::size_t>(line.text.data() - diff.data()));
      if (!hunk) return std::nullopt;
      hunks.push_back(std::move(*hunk));
      last_sign = 0;
    } else if (line.part == DiffLinePart::hunk && !hunks.empty()) {
      PlacedHunk& hunk = hunks.back();
      if (line.text.starts_with('\\')) {
        // A marker after a context line ends both sides; after a change, its own side.
        if (last_sign != '+' && !hunk.before.empty()) hunk.before.back().feed = false;
        if (last_sign != '-' && !hunk.after.empty()) hunk.after.back().feed = false;
        continue;
      }
      const std::string_view raw = raw_diff_text(diff, line.text);
      last_sign = raw.empty() ? ' ' : raw[0];
      const PlacedLine content{raw.empty() ? raw : raw.substr(1)};
      if (last_sign != '+') hunk.before.push_back(content);
      if (last_sign != '-') hunk.after.push_back(content);
      hunk.trailing = last_sign == ' ' ? hunk.trailing + 1 : 0;
    }
  }
  if (headers != 1) return std::nullopt;
  return hunks;
}

std::vector<PlacedLine> placed_file_lines(std::string_view file) {
  std::vector<PlacedLine> out;
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    if (end == std::string_view::npos) {
      out.push_back({file, false});
      break;
    }
    out.push_back({file.substr(0, end), true});
    file.remove_prefix(end + 1);
  }
  return out;
}

bool old_side_matches_at(const std::vector<PlacedLine>& image, const std::vector<PlacedLine>& before, std::size_t at, bool at_top,
                bool at_end) {
  if (at + before.size() > image.size()) return false;
  if (at_top && at != 0) return false;
  if (at_end && at + before.size() != image.size()) return false;
  return std::equal(before.begin(), before.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where git finds the hunk's old side: from `start` one line further, one back, two further...
std::optional<std::size_t> find_git_place(const std::vector<PlacedLine>& image, const PlacedHunk& hunk) {
  const bool at_top = hunk.old_start.value <= 1;
  const bool at_end = hunk.trailing == 0;
  std::size_t start = hunk.new_start.value > 0 ? static_cast<std::size_t>(hunk.new_start.value - 1) : 0;
  if (at_top) start = 0;
  else if (at_end) start = image.size() >= hunk.before.size() ? image.size() - hunk.before.size() : 0;
  start = std::min(start, image.size());
  std::size_t forwards = start, backwards = start;
  if (old_side_matches_at(image, hunk.before, start, at_top, at_end)) return start;
  while (backwards > 0 || forwards < image.size()) {
    if (forwards < image.size() && old_side_matches_at(image, hunk.before, ++forwards, at_top, at_end)) return forwards;
    if (backwards > 0 && old_side_matches_at(image, hunk.before, --backwards, at_top, at_end)) return backwards;
  }
  return std::nullopt;
}

}  // namespace

std::string renumber_drafted_hunks(std::string_view diff, std::string_view file) {
  auto hunks = read_placed_hunks(diff);
  if (!hunks) return std::string(diff);
  std::vector<PlacedLine> image = placed_file_lines(file);
  // The new numbers of each hunk, as old and new starts.
  std::vector<std::pair<long, long>> starts;
  long offset = 0;   // lines the hunks so far added, less those they removed
  long old_end = 0;  // the old line after the last hunk placed
  for (const PlacedHunk& hunk : *hunks) {
    const auto place = find_git_place(image, hunk);
    if (!place) return std::string(diff);
    const long at = static_cast<long>(*place);
    const long old_at = at - offset;
    if (old_at < old_end) return std::string(diff);
    const long old_size = static_cast<long>(hunk.before.size());
    const long new_size = static_cast<long>(hunk.after.size());
    starts.emplace_back(old_size > 0 ? old_at + 1 : old_at, new_size > 0 ? at + 1 : at);
    image.erase(image.begin() + at, image.begin() + at + old_size);
    image.insert(image.begin() + at, hunk.after.begin(), hunk.after.end());
    offset += new_size - old_size;
    old_end = old_at + old_size;
  }
  // Rewrite the numbers from the back, so that the offsets in front stay true.
  std::string out(diff);
  for (std::size_t i = hunks->size(); i-- > 0;) {
    const PlacedHunk& hunk = (*hunks)[i];
    out.replace(hunk.new_start.at, hunk.new_start.size, std::to_string(starts[i].second));
    out.replace(hunk.old_start.at, hunk.old_start.size, std::to_string(starts[i].first));
  }
  return out;
}

}  // namespace bv
