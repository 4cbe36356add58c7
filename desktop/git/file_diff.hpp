#pragma once
// One file's unified diff, read once into one value: every line with the part of the diff it
// belongs to, the first fault of their layout, the file header's facts (created, deleted, the
// mode it names) and the hunks with their lines and no-newline markers. The layout check, the
// result the review shows, the placement of drafted hunks and the probe all judge this value.
//
// A file's diff is joined to the others' before `git apply` reads it, and git reads across the
// seams, so a diff passes only when each of its lines can be read one way: the way git reads
// it, and the way the review shows it.
//
// Lines are split at line feeds, a carriage return before one dropped from the line's text (and
// remembered); a last line without a line feed is a line too, and a text that ends in a line
// feed has no empty line after it.
//
// The layout:
// - The diff begins with its file header: a "diff --git " line, or a "--- " line followed by a
//   "+++ " line and a hunk header. Before the "--- " line may stand one other "diff " line, as
//   GNU diff writes it ("diff -ruN a/x b/x"), which git passes over.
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
//   bytes right after one of them is a no-newline marker that uses up nothing (also right after
//   the last one). Only after the counts are used up can a header begin, so a removed line
//   "-- x" and an added line "++ y", written "--- x" and "+++ y", are lines of their hunk and
//   never a file header.
// - A diff names its file once: after its file header, no other "diff " line and no other
//   "--- "/"+++ " pair outside the hunks (git would apply the second on top of the first).
// - Nothing else stands outside the hunks but empty lines at the very start and at the very end,
//   and at the end the signature of a `git format-patch` text: a "-- " line and a version line
//   (one that begins with a digit), which git passes over.
//
// The file header's facts, as git reads them: "new file mode" or "--- /dev/null" creates the
// file, "deleted file mode" or "+++ /dev/null" deletes it, and in a diff without a "diff --git "
// line (as GNU diff writes them) so does a "--- " or "+++ " line whose time stamp is the epoch
// ("--- a/new.txt\t1970-01-01 00:00:00.000000000 +0000"). The mode the diff gives the file is
// that of "new mode" or "new file mode"; an "index " line's mode is no mode of the result (git
// only checks the file's type against it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace bv {

enum class DiffLinePart {
  header,                  // a "diff " line and git's header lines after a "diff --git " one
  names,                   // a "--- " line and the "+++ " line after it, in a file header
  hunk_header,             // a hunk header whose lines match its counts
  miscounted_hunk_header,  // a hunk header whose lines run out or break off before its counts do
  unreadable_hunk_header,  // a line outside a hunk that begins with "@@" but reads as no hunk header
  hunk,                    // a line its hunk header counts, and a no-newline marker after one
  leftover,                // any other line
};

struct DiffLine {
  std::string_view text;  // without its line feed, or a carriage return before that
  DiffLinePart part = DiffLinePart::leftover;
  bool carriage_return = false;  // a carriage return stood before its line feed
  // The line as the diff writes it, a carriage return before its line feed kept.
  std::string_view raw() const { return {text.data(), text.size() + (carriage_return ? 1 : 0)}; }
  bool operator==(const DiffLine&) const = default;
};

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

// One hunk whose header reads and whose lines match its counts.
struct DiffHunk {
  std::size_t at = 0;   // index of its header in `FileDiff::lines`
  std::size_t end = 0;  // index after its last line (a no-newline marker included)
  std::uint32_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  std::string_view old_start_text, new_start_text;  // where the two starts stand in the diff
  std::size_t trailing_context = 0;  // context lines after its last change
  // 1-based diff line of the first no-newline marker that a later counted line of its side
  // follows (the marker would join two lines); 0 when none.
  std::size_t misplaced_marker = 0;
  std::size_t new_side_marker = 0;  // 1-based diff line of its last marker on the new side; 0 when none
  std::size_t diff_line() const { return at + 1; }
  // The lines before the hunk on each side, as its header names them.
  std::uint32_t old_before() const { return old_count == 0 ? old_start : old_start - 1; }
  std::uint32_t new_before() const { return new_count == 0 ? new_start : new_start - 1; }
};

struct FileDiff {
  std::vector<DiffLine> lines;    // every line of the diff, in order; they point into the diff's text
  std::optional<DiffFault> fault;  // the layout's first fault, none when it holds
  std::vector<DiffHunk> hunks;    // the hunks that read whole, in order
  bool creates = false;
  bool deletes = false;
  std::optional<std::uint32_t> new_mode;  // named by "new mode" or "new file mode", read as octal
};

// Reads `diff`, which must outlive the value.
FileDiff read_file_diff(std::string_view diff);
// The value views the text it was read from, so a text that ends with the call is refused.
FileDiff read_file_diff(std::string&& diff) = delete;
inline FileDiff read_file_diff(const char* diff) { return read_file_diff(std::string_view(diff)); }

// One counted line of a hunk: its kind (' ', '-' or '+'), its text after the kind as the diff
// writes it (a carriage return kept), and whether a line feed ends it (none when a no-newline
// marker follows it).
struct HunkLine {
  char kind = ' ';
  std::string_view text;
  bool breaks = true;
};

// The counted lines of one hunk, one by one.
class HunkLines {
 public:
  HunkLines(const FileDiff& diff, const DiffHunk& hunk) : lines_(&diff.lines), at_(hunk.at + 1), end_(hunk.end) {}
  // The next line on `side`: '-' the context and removed lines (the hunk's preimage), '+' the
  // context and added lines (its postimage), 0 every line; none when no more are.
  std::optional<HunkLine> next(char side = 0);

 private:
  const std::vector<DiffLine>* lines_;
  std::size_t at_, end_;
};

// A line of a file: its text (a carriage return kept) and whether a line feed ends it.
struct FileLine {
  std::string_view text;
  bool breaks = true;
  bool operator==(const FileLine&) const = default;
};
// The first line of `text`, which moves past it and its line feed.
FileLine take_file_line(std::string_view& text);
std::vector<FileLine> file_lines(std::string_view bytes);
// How many there are, without listing them.
std::size_t count_file_lines(std::string_view bytes);
// Whether a line of the file is the hunk's line, byte for byte.
inline bool same_line(const FileLine& file, const HunkLine& hunk) {
  return file.text == hunk.text && file.breaks == hunk.breaks;
}

// The mode on a header line: "old mode ", "new mode ", "new file mode " and "deleted file mode "
// lines give the word git reads as the mode (white space before it passed over, up to a space, a
// TAB, a carriage return or the end: "100755 (executable)" gives "100755", "100755\v" itself), an
// "index " line its third word (the file's type, no mode of the result); an empty text on such a
// line without one, none on any other line.
struct HeaderMode {
  std::string_view text;
  bool index_line = false;
};
std::optional<HeaderMode> header_mode(std::string_view line);
// A mode written in octal (at most 11 digits); none for any other text.
std::optional<std::uint32_t> octal_mode(std::string_view text);

}  // namespace bv
