#pragma once
// The checks every step gives a patch preview before it may touch the workspace: its structure
// and the file headers of its unified diffs, the one patch text made from them, and the dry run
// of that text with `git apply --check`. Only the two blocker operations change anything: the
// preview record they are handed, in memory.
//
// A file's diff must name only that file in its headers, read as git writes them: "diff --git
// a/x b/x", "--- a/x" or "--- /dev/null", "+++ b/x" or "+++ /dev/null"; a name with spaces stays
// whole, a name in double quotes is unquoted with git's C escapes, and a "--- "/"+++ " line may
// end in a TAB and anything after it (a time stamp). GNU diff's own "diff " line before its names
// ("diff -ruN a/x b/x") names nothing: git passes it over. Its lines must also hold the layout of
// `read_file_diff` (the diff begins with its header, every hunk's lines match its counts and end
// inside the diff, nothing but headers and hunks): the diffs are joined before git reads them,
// and git reads across the seams, so a line git would read otherwise than the review shows it
// is refused, naming the file, the line and what is wrong. Renames and copies (either spelling),
// binary patches and the modes of symbolic links or submodules (in any octal spelling) are
// refused ("patch diff for {} uses an unsupported git header"): the diff would write somewhere
// its header does not name. A file appears once per preview (in one file change, with one file
// header), "/dev/null" never names a file (not on both sides of a header, not on a "diff --git "
// line), and a regular file's mode is written 100644 or 100755: git would otherwise write
// something the review does not show.
//
// Those header checks are the cheap first filter. The dry run then asks git itself what the
// patch would write (`git apply --check --numstat --summary -z`), and the patch must touch
// exactly the preview's files: no other name, no rename or copy, no symbolic link or submodule,
// and each file's change type what git does to it (created, deleted, or neither). Each file's added and removed
// lines, as the reviewer sees them in its diff, must also be the ones git counts (the layout
// checks already hold them so; git's count stays the last word).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"
#include "desktop/active_task/checks/shown_result_check.hpp"
#include "desktop/git/file_diff.hpp"
#include "desktop/git/git_patch.hpp"

namespace bv {

// Each file change's diff read once (`read_file_diff`), by index; the values point into `files`,
// which must outlive them.
std::vector<FileDiff> read_file_diffs(const std::vector<ActiveTaskPatchFileChange>& files);

// The first problem of the preview: its blockers, no files, its repository and branch names,
// each file's path, and the layout and headers of its diff. `diffs`: its files' diffs as read
// (`read_file_diffs`), read here when not given.
std::expected<void, std::string> validate_patch_preview_for_apply(const ActiveTaskPatchPreview& preview);
std::expected<void, std::string> validate_patch_preview_for_apply(const ActiveTaskPatchPreview& preview,
                                                                  const std::vector<FileDiff>& diffs);

// One header token ("a/x", "b/x", "/dev/null") against the file change's `path`.
std::expected<void, std::string> validate_diff_header_path(std::string_view path, std::string_view token);

// Every file's diff in list order, each kept byte for byte (a hunk may end in an empty context
// line) and followed by a line feed only when it lacks one. A blank diff fails with "patch diff
// for {} is empty".
std::expected<std::string, std::string> combined_patch_preview_diff(const std::vector<ActiveTaskPatchFileChange>& files);

// Validates and combines the patch, then lets git apply it to copies of its files taken from
// `root` (the workspace folder from the registry, never a folder the page sent), judges git's
// listing of it and holds what git wrote against what each file's diff shows
// (`check_patch_as_shown`); git's complaint (explained as `explain_joined_patch_output` does), at
// most 600 characters, when it does not apply. For the queue, a file that git already reports
// modified is refused too (`ShownCheckFor::queue`).
std::expected<void, std::string> validate_patch_preview_against_workspace(const ActiveTaskPatchPreview& preview,
                                                                          const std::filesystem::path& root, ShownCheckFor purpose = ShownCheckFor::review);

// The "+" and "-" lines of one file's diff that its hunk headers count (`read_file_diff`); file
// headers, hunk headers, context lines, "\ No newline at end of file" and lines outside the hunks
// are not counted.
DiffLineCounts diff_line_counts(std::string_view diff);
DiffLineCounts diff_line_counts(const FileDiff& diff);

// Whether git's listing of the patch touches exactly the files of `files` (not empty), with the
// lines each file's diff shows (`diff_line_counts`), as the file header comment says.
std::expected<void, std::string> judge_patch_listing(const std::vector<ActiveTaskPatchFileChange>& files,
                                                     const GitApplyListing& listing);
std::expected<void, std::string> judge_patch_listing(const std::vector<ActiveTaskPatchFileChange>& files,
                                                     const std::vector<FileDiff>& diffs,
                                                     const GitApplyListing& listing);

// Lists the patch with git in `root` (no check, no writes) and judges the listing. A patch that
// git cannot read passes: the apply run that follows reports it.
std::expected<void, std::string> check_patch_listing(const std::vector<ActiveTaskPatchFileChange>& files,
                                                     const std::filesystem::path& root, std::string_view patch);

inline constexpr std::size_t kMaxQueuedFileDiffBytes = 1024 * 1024;
inline constexpr std::size_t kMaxQueuedPreviewBytes = 8 * 1024 * 1024;
// The queue's size limits, so that the stored lists stay readable: "the diff for {} is larger
// than 1 MiB", "the patch preview is larger than 8 MiB" (its stored form).
std::expected<void, std::string> validate_patch_preview_size(const ActiveTaskPatchPreview& preview);

// Appends the text (cut to 700 characters) after the existing blockers, then drops blank and
// repeated ones, first kept.
void add_patch_preview_blocker(ActiveTaskPatchPreview& preview, std::string_view text);

// For a fresh draft with files and no blockers: when it does not validate or apply in `root`,
// adds "Patch preview does not apply cleanly to the current workspace: {}".
void add_patch_preview_apply_check_blocker(ActiveTaskPatchPreview& preview, const std::filesystem::path& root);

// One side's range in a whole-file hunk header: "0,0", "1", or "1,{n}".
std::string format_diff_range(std::uint64_t line_count);

}  // namespace bv
