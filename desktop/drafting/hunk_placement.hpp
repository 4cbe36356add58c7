#pragma once
// A drafted diff's hunk headers put where git writes the hunks. A drafted diff's line numbers
// are often a little off, and `git apply` does not trust them: it looks for each hunk's old lines
// (its context and removed lines) from the line the hunk names on its new side, one line further,
// one line back, two further and so on, in the file as the hunks before it left it. A hunk whose
// old side starts at line 0 or 1 must stand at the top, and one without trailing context at the
// end of the file. This renumbers each hunk to the lines where git finds it, so that the review
// shows where the change goes. A hunk without trailing context whose old side stands nearer the
// lines it names than the end is left as drafted: it was meant for those lines, and the check
// refuses it, saying that git anchors such a hunk at the end.

#include <string>
#include <string_view>

namespace bv {

// `diff` (one file's diff) with every hunk header's starts changed to where git places the hunk
// in `file` (the file's bytes; empty for a file that does not exist yet); the counts and whatever
// follows a header's closing "@@" stay as written. `diff` unchanged when it has a layout fault,
// more than one file header, a hunk that git places nowhere or before the one above it, or a hunk
// without trailing context that git would move to the end.
std::string renumber_drafted_hunks(std::string_view diff, std::string_view file);

}  // namespace bv
