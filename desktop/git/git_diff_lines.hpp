#pragma once
// The lines of one file's unified diff, each with the part of the diff it belongs to, and the
// first fault of their layout. A file's diff is joined to the others' before `git apply` reads
// it, and git reads across the seams, so a diff passes only when each of its lines can be read
// one way: the way git reads it, and the way the review shows it.
//
// Lines are split at line feeds, a carriage return before one dropped; a last line without a
// line feed is a line too, and a text that ends in a line feed has no empty line after it.
//
// The layout:
// - The diff begins with its file header: a "diff --git " line, or a "--- " line followed by a
//   "+++ " line and a hunk header.
// - A git header block is the "diff --git " line and then only git's own header lines (modes,
//   "index ", renames, copies and similarity), and then, optionally, the "--- "/"+++ " pair.
//   After the pair a hunk header must follow; without it, the block may be followed by a hunk
//   header, another "diff --git " line or the end.
// - Outside a git header block, a "--- " line followed by a "+++ " line names the file only when
//   a hunk header follows them, as git reads it.
// - A hunk header reads "@@ -a[,b] +c[,d] @@" and anything after it, each number "0" or up to 9
//   digits without a leading zero; a missing count is 1.
// - A hunk is read by those counts: a context line (" ", or an empty line) uses up one old and
//   one new line, a "-" line an old one, a "+" line a new one, and a "\ " line of at least 12
//   characters right after one of them is a no-newline marker that uses up nothing (also right
//   after the last one). Only after the counts are used up can a header begin, so a removed
//   line "-- x" and an added line "++ y", written "--- x" and "+++ y", are lines of their hunk
//   and never a file header.
// - A diff names its file once: after its file header, no other "diff --git " line and no other
//   "--- "/"+++ " pair outside the hunks (git would apply the second on top of the first).
// - Nothing else stands outside the hunks but empty lines at the very start and at the very end,
//   and at the end the signature of a `git format-patch` text: a "-- " line and a version line
//   (one that begins with a digit), which git passes over.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace bv {

enum class DiffLinePart {
  header,                  // a "diff --git " line and git's header lines after it
  names,                   // a "--- " line and the "+++ " line after it, in a file header
  hunk_header,             // a hunk header whose lines match its counts
  miscounted_hunk_header,  // a hunk header whose lines run out or break off before its counts do
  unreadable_hunk_header,  // a line outside a hunk that begins with "@@" but reads as no hunk header
  hunk,                    // a line its hunk header counts, and a no-newline marker after one
  leftover,                // any other line
};

struct DiffLine {
  std::string_view text;  // without its line feed, or a carriage return before that
  DiffLinePart part;
  bool operator==(const DiffLine&) const = default;
};

// Every line of `diff`, in order.
std::vector<DiffLine> read_diff_lines(std::string_view diff);

enum class DiffFaultKind {
  no_header,             // no file header stands anywhere
  not_begun_by_header,   // a file header stands further down, but the first line is none
  names_without_hunk,    // a "--- "/"+++ " pair in a file header that no hunk header follows
  unreadable_hunk_header,
  miscounted_hunk,       // at its hunk header
  outside_hunks,         // a line outside the file's headers and hunks
  second_file_header,    // a file header after the first one
};

struct DiffFault {
  DiffFaultKind kind;
  std::size_t line;  // 1-based
  bool operator==(const DiffFault&) const = default;
};

// The first fault of the lines' layout (as `read_diff_lines` read them), by line; none when the
// layout holds.
std::optional<DiffFault> diff_layout_fault(const std::vector<DiffLine>& lines);

}  // namespace bv
