#include "desktop/drafting/hunk_placement.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

#include "desktop/git/file_diff.hpp"

namespace bv {
namespace {

struct PlacedHunk {
  const DiffHunk* read = nullptr;
  std::vector<FileLine> before, after;  // its old side (context and removed lines), its new side
};

FileLine placed(const HunkLine& line) { return {line.text, line.breaks}; }

// The hunks of a diff whose layout holds and that has one file header; none otherwise.
std::optional<std::vector<PlacedHunk>> read_placed_hunks(const FileDiff& diff) {
  if (diff.fault) return std::nullopt;
  int headers = 0;
  bool header_open = false;
  for (const DiffLine& line : diff.lines) {
    const bool header = line.part == DiffLinePart::header || line.part == DiffLinePart::names;
    if (header && !header_open) ++headers;
    header_open = header;
  }
  if (headers != 1) return std::nullopt;
  std::vector<PlacedHunk> hunks;
  for (const DiffHunk& read : diff.hunks) {
    PlacedHunk hunk{.read = &read, .before = {}, .after = {}};
    HunkLines lines(diff, read);
    while (const auto line = lines.next()) {
      if (line->kind != '+') hunk.before.push_back(placed(*line));
      if (line->kind != '-') hunk.after.push_back(placed(*line));
    }
    hunks.push_back(std::move(hunk));
  }
  return hunks;
}

bool old_side_matches_at(const std::vector<FileLine>& image, const std::vector<FileLine>& before, std::size_t at,
                         bool at_top, bool at_end) {
  if (at + before.size() > image.size()) return false;
  if (at_top && at != 0) return false;
  if (at_end && at + before.size() != image.size()) return false;
  return std::equal(before.begin(), before.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

// Where git finds the hunk's old side: from the line its new side names one line further, one
// back, two further and so on; at the top or at the end when it must stand there.
std::optional<std::size_t> find_place(const std::vector<FileLine>& image, const PlacedHunk& hunk, bool at_top,
                                      bool at_end) {
  const DiffHunk& read = *hunk.read;
  std::size_t start = read.new_start > 0 ? static_cast<std::size_t>(read.new_start - 1) : 0;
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

// Where git places the hunk (a hunk whose old side starts at line 0 or 1 at the top, one without
// trailing context at the end); none when nowhere, or when a hunk without trailing context would
// stand at the end although its old side is found nearer the lines it names: its drafter meant
// those lines, and the review shows them there.
std::optional<std::size_t> find_git_place(const std::vector<FileLine>& image, const PlacedHunk& hunk) {
  const bool at_top = hunk.read->old_start <= 1;
  const bool at_end = hunk.read->trailing_context == 0;
  const auto place = find_place(image, hunk, at_top, at_end);
  if (!place || !at_end || at_top) return place;
  if (find_place(image, hunk, false, false) != place) return std::nullopt;
  return place;
}

}  // namespace

std::string renumber_drafted_hunks(std::string_view diff, std::string_view file) {
  const FileDiff read = read_file_diff(diff);
  auto hunks = read_placed_hunks(read);
  if (!hunks) return std::string(diff);
  std::vector<FileLine> image = file_lines(file);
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
  auto offset_of = [&](std::string_view text) { return static_cast<std::size_t>(text.data() - diff.data()); };
  for (std::size_t i = hunks->size(); i-- > 0;) {
    const DiffHunk& hunk = *(*hunks)[i].read;
    out.replace(offset_of(hunk.new_start_text), hunk.new_start_text.size(), std::to_string(starts[i].second));
    out.replace(offset_of(hunk.old_start_text), hunk.old_start_text.size(), std::to_string(starts[i].first));
  }
  return out;
}

}  // namespace bv
