#pragma once
// What a file's own diff shows it becomes: the review shows each hunk at the lines its header
// names, over the lines of the file that stand there, and the mode the diff names. This is the
// result the reviewer approves, computed without git from the diff as read once
// (`read_file_diff`); git's own result of the joined patch is then held against it
// (`judge_written_result`), so nothing is written that the review does not show.
//
// The rules of the shown result:
// - Each hunk stands at the line its old side names ("-a,b": lines a to a+b-1; "-a,0": after
//   line a) and its context and removed lines must be the file's lines there, byte for byte (a
//   carriage return included). The hunks follow each other down the file without overlapping,
//   and the new side of each names the line that the old side and the hunks above it give.
// - A no-newline marker follows the last line of its side in the hunk, and a marker on the new
//   side stands only in a hunk that reaches the end of the file. A hunk that adds lines after a
//   last line without a line feed must carry that line, with its marker: git would join the
//   first added line to it.
// - A file that the diff creates must not exist, one it changes or deletes must; a deleted file
//   loses every line. The mode is the one the diff names ("new file mode" or "new mode"), else
//   the file's own.
// - git reads a file whose line endings it converts (`core.autocrlf`, the `text` and `eol`
//   attributes) with LF line endings and writes it back with CRLF ones: a file of CRLF lines is
//   also shown so, its lines read as LF and written back as CRLF, when git writes exactly that.
//
// Each refusal names the file and the line of its diff where the hunk or marker stands; a text
// it quotes is quoted as git quotes names (`quoted_text`), so that a carriage return shows.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/git/file_diff.hpp"

namespace bv {

inline constexpr std::uint32_t kRegularFileMode = 0100644;
inline constexpr std::uint32_t kExecutableFileMode = 0100755;

// A file as it stands: its bytes and its mode as git writes modes (100644 or 100755).
struct FileState {
  std::string bytes;
  std::uint32_t mode = kRegularFileMode;
  bool operator==(const FileState&) const = default;
};

// The file after its diff as the review shows it: none when the diff deletes it. `diff` is one
// whose layout holds; `current` is the file as it stands, none when it does not exist.
std::expected<std::optional<FileState>, std::string> shown_result(std::string_view path, const FileDiff& diff,
                                                                 const std::optional<FileState>& current);

// The shown result of a file that git reads with its CRLF line endings as LF and writes back with
// CRLF ones: none when the file has no CRLF line, or when it would not come back byte for byte
// (a line that ends in LF alone, or in a carriage return before CRLF).
std::optional<std::expected<std::optional<FileState>, std::string>> shown_result_through_crlf(
    std::string_view path, const FileDiff& diff, const std::optional<FileState>& current);

// Whether `written` (none: no file) is the shown result from `current`, held against git's bytes
// piece by piece without building the shown file; the refusal `shown_result` gives otherwise.
std::expected<bool, std::string> shown_result_matches(std::string_view path, const FileDiff& diff,
                                                      const std::optional<FileState>& current,
                                                      const std::optional<FileState>& written);

// How git's result of a file differs from the shown one, naming the diff's first hunk that
// differs; none when they are equal.
std::optional<std::string> shown_result_difference(std::string_view path, const FileDiff& diff,
                                                   const std::optional<FileState>& shown,
                                                   const std::optional<FileState>& written);

// Why git's result is not the shown one.
struct ShownRefusal {
  enum class Kind {
    diff,        // the diff shows no result (`shown_result`'s refusal)
    difference,  // git would write other bytes, or delete or keep the file otherwise
    mode,        // git would write the shown bytes with another mode
  };
  Kind kind = Kind::diff;
  std::string text;
};
// Whether `written` is the file the diff shows from `current` as git reads the file: its bytes as
// they are, or, for a file of CRLF lines, through CRLF (`shown_result_through_crlf`). Otherwise
// the refusal; where git would change line endings the diff does not show, that says so and what
// to do.
std::expected<void, ShownRefusal> judge_written_result(std::string_view path, const FileDiff& diff,
                                                       const std::optional<FileState>& current,
                                                       const std::optional<FileState>& written);

// What a mode refusal adds when `core.filemode` is false in the repository: git then reads
// every file's mode as 100644.
std::string file_mode_note();

// Each CRLF as LF, as git reads a file whose line endings it converts.
std::string lf_line_endings(std::string_view bytes);
// Each LF that no carriage return stands before as CRLF, as git writes such a file.
std::string crlf_line_endings(std::string_view bytes);

}  // namespace bv
