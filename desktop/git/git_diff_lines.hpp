#pragma once
// The lines of one file's unified diff, each with the part of the diff it belongs to, read as
// `git apply` reads them. A hunk is read by the counts of its header ("@@ -a,b +c,d @@": b old
// lines and d new ones, a missing count meaning 1): a context line (" ", or an empty line as git
// tolerates it) uses up one of each, a "-" line an old one, a "+" line a new one, and a
// "\ No newline at end of file" marker neither. Only after the counts are used up can a header
// begin, so a removed line "-- x" and an added line "++ y", written "--- x" and "+++ y", are lines
// of their hunk and never a file header.
//
// Outside a hunk, a "--- " line followed by a "+++ " line names the file. Before the first hunk
// and in a header begun by "diff --git", that pair is enough; after a hunk git takes it for a new
// file header only when a hunk header follows it, and otherwise passes over it with the other
// lines a hunk's counts left over.

#include <string_view>
#include <vector>

namespace bv {

enum class DiffLinePart {
  header,       // before the first hunk, or from a later file header up to its hunk
  names,        // a "--- " line and the "+++ " line after it, in a file header
  hunk_header,  // a line that begins with "@@"
  hunk,         // a line its hunk header counts, and a "\ " marker right after the last one
  leftover,     // after a hunk's counts (or a hunk header without counts), before the next header
};

struct DiffLine {
  std::string_view text;  // without its line feed, or a carriage return before that
  DiffLinePart part;
  bool operator==(const DiffLine&) const = default;
};

// Every line of `diff`, in order; a last line without a line feed is a line too.
std::vector<DiffLine> read_diff_lines(std::string_view diff);

}  // namespace bv
