#pragma once
// What a file's own diff shows it becomes: the review shows each hunk at the lines its header
// names, over the lines of the file that stand there, and the mode the diff names. This is the
// result the reviewer approves, computed without git; git's own result of the joined patch is
// then held against it (the caller's part), so nothing is written that the review does not show.
//
// The rules of the shown result:
// - Each hunk stands at the line its old side names ("-a,b": lines a to a+b-1; "-a,0": after
//   line a) and its context and removed lines must be the file's lines there, byte for byte (a
//   carriage return included). The hunks follow each other down the file without overlapping,
//   and the new side of each names the line that the old side and the hunks above it give.
// - A no-newline marker follows the last line of its side in the hunk, and a marker on the new
//   side stands only in a hunk that reaches the end of the file.
// - A file that the diff creates must not exist, one it changes or deletes must; a deleted file
//   loses every line. The mode is the one the diff names ("new file mode", "new mode", or the mode
//   of its "index" line), else the file's own.
// - A diff that holds several file headers (the same file twice) is shown as each section applied
//   on top of the one before.
//
// Each refusal names the file and the line of its diff where the hunk or marker stands.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

inline constexpr std::uint32_t kRegularFileMode = 0100644;
inline constexpr std::uint32_t kExecutableFileMode = 0100755;

// A file as it stands: its bytes and its mode as git writes modes (100644 or 100755).
struct FileState {
  std::string bytes;
  std::uint32_t mode = kRegularFileMode;
  bool operator==(const FileState&) const = default;
};

// One hunk of a diff as the review shows it. Its lines are read from the diff in place
// (`take_shown_line`): the diff must outlive it.
struct ShownHunk {
  std::size_t diff_line = 0;  // 1-based line of its header in the file's diff
  std::string header;         // the header line as written
  std::uint32_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  std::string_view body;               // its counted lines and no-newline markers as the diff writes them
  bool trailing_context = false;       // a context line follows its last change
  std::size_t new_side_marker = 0;     // diff line of a no-newline marker on the new side, 0 when none
  // The lines before the hunk on each side, as its header names them.
  std::uint32_t old_before() const { return old_count == 0 ? old_start : old_start - 1; }
  std::uint32_t new_before() const { return new_count == 0 ? new_start : new_start - 1; }
};

// One counted line of a hunk: its kind (' ', '-' or '+'), its text after the kind as the diff
// writes it (a carriage return kept), and whether a line feed ends it (none when a no-newline
// marker follows it).
struct ShownLine {
  char kind = ' ';
  std::string_view text;
  bool breaks = true;
};

// The next counted line of a hunk's body (`ShownHunk::body`, moved past it and its marker) that
// stands on `side`: '-' for the context and removed lines (the hunk's preimage), '+' for the
// context and added lines (its postimage); none when no more do.
std::optional<ShownLine> take_shown_line(std::string_view& body, char side);

// One file header and its hunks.
struct ShownSection {
  bool creates = false;
  bool deletes = false;
  std::optional<std::uint32_t> new_mode;  // as named, in octal
  std::vector<ShownHunk> hunks;
};

// The sections of a file's diff, or the refusal of a marker that stands where no side ends.
// The diff is one that passed the layout checks (`diff_layout_fault`); the sections' hunks read
// their lines from it.
std::expected<std::vector<ShownSection>, std::string> read_shown_sections(std::string_view path,
                                                                          std::string_view diff);

// The file after its diff as the review shows it: none when the diff deletes it. `current` is
// the file as it stands, none when it does not exist.
std::expected<std::optional<FileState>, std::string> shown_result(std::string_view path, std::string_view diff,
                                                                 const std::optional<FileState>& current);

// Whether `written` (none: no file) is the file after its diff as the review shows it from
// `current` (`shown_result`), held against git's bytes piece by piece without building the shown
// file; the refusal `shown_result` gives otherwise.
std::expected<bool, std::string> shown_result_matches(std::string_view path, std::string_view diff,
                                                      const std::optional<FileState>& current,
                                                      const std::optional<FileState>& written);

// The lines of a text, each with its line feed (the last may lack one).
std::vector<std::string_view> lines_with_breaks(std::string_view text);
// How many there are, without listing them.
std::size_t count_lines(std::string_view text);

// How git's result of a file differs from the shown one, naming the diff's first hunk that
// differs; none when they are equal. `sections` are the file's diff read (`read_shown_sections`),
// `shown` and `written` the two results (none: no file).
std::optional<std::string> shown_result_difference(std::string_view path, const std::vector<ShownSection>& sections,
                                                   const std::optional<FileState>& shown,
                                                   const std::optional<FileState>& written);

}  // namespace bv
