#pragma once
// git's result of a patch held against the result the review shows. Before anything is written,
// git applies the joined patch (the text it will read in the working copy) to copies of just the
// patch's files, with their modes, in a folder outside the working copy, reading the working
// copy's own repository configuration and attribute rules; each file it wrote must then equal the
// result that file's own diff shows (desktop/git/shown_result.hpp), byte for byte and mode for
// mode. After git has written the working copy itself, its files are compared once more.
//
// Every git call means by a path the file below the workspace folder that the checks read
// (desktop/git/workspace_repository.hpp), and a path that git must not be let near
// (desktop/active_task/checks/patch_paths.hpp) is refused before git runs. A path at which the
// working copy holds something other than a regular file is not copied: git's own check in the
// working copy speaks for it, and when that check passes the patch is refused all the same, as is
// a patch that git refuses on the copies but accepts in the working copy (the two disagree).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"
#include "desktop/active_task/checks/git_settings.hpp"
#include "desktop/git/file_diff.hpp"
#include "desktop/git/git_patch.hpp"
#include "desktop/git/shown_result.hpp"
#include "desktop/git/workspace_repository.hpp"

namespace bv {

// The patch's files as they stand in the working copy, each path once, in the order the preview
// first names them, with the attribute files (".gitattributes") of the folders above them.
struct PatchFilesBefore {
  std::vector<std::string> paths;
  std::vector<std::optional<FileState>> states;  // by `paths`; none: no file there
  // Where git reads the paths: the workspace's repository and its place below the top.
  WorkspaceRepository repository;
  // The settings git reads for them, as the run reads them (`read_patch_git_settings`).
  PatchGitSettings settings;
  // Why git must not run on the paths: the repository not found, the first path refused
  // (`patch_path_refusal`), or a setting that leads outside the top of the work tree
  // (`setting_outside_top`).
  std::optional<std::string> refused;
  std::vector<std::pair<std::string, std::string>> attributes;  // path below the repository's top, bytes
  std::optional<std::string> unusual;  // the first path at or above which stands neither a file nor a folder
};
PatchFilesBefore read_patch_files(const std::filesystem::path& root,
                                  const std::vector<ActiveTaskPatchFileChange>& files);
// The same with the workspace's repository already looked for (`find_workspace_repository`).
PatchFilesBefore read_patch_files(const std::filesystem::path& root,
                                  const std::vector<ActiveTaskPatchFileChange>& files,
                                  std::expected<WorkspaceRepository, std::string> repository);

// The files at `paths` below `root` as they stand now (a path that holds anything but a regular
// file reads as a file of that kind's mode and no bytes).
std::vector<std::optional<FileState>> read_written_files(const std::filesystem::path& root,
                                                         const std::vector<std::string>& paths);

// The results each file's diff shows from `before`, by `before.paths`: as the file stands
// (`shown_result`), else, when only that shows one, read through CRLF as git reads a file whose
// line endings it converts (`shown_result_through_crlf`); the first refusal otherwise. Asked
// without git: a file that git writes with other line endings than its diff's (a new file where
// git converts them) is shown with the diff's.
std::expected<std::vector<std::optional<FileState>>, std::string> shown_results(
    const std::vector<ActiveTaskPatchFileChange>& files, const PatchFilesBefore& before);

// Whether `written` (by `before.paths`) is the shown result of every file, as git reads it
// (`judge_written_result`); the first refusal of a diff, else the first difference, in the order
// of the files, otherwise. A mode refusal that `core.filemode` decides says so. Where the bytes
// refuse and a file has a `working-tree-encoding` (git is asked only then), the files are judged
// again as git reads them, each such file read from its encoding as UTF-8; a refusal then names
// the encoding.
std::expected<void, std::string> judge_written_as_shown(const std::vector<ActiveTaskPatchFileChange>& files,
                                                        const PatchFilesBefore& before,
                                                        const std::vector<std::optional<FileState>>& written);
// The same with the files' diffs as read (`read_file_diffs`).
std::expected<void, std::string> judge_written_as_shown(const std::vector<ActiveTaskPatchFileChange>& files,
                                                        const std::vector<FileDiff>& diffs,
                                                        const PatchFilesBefore& before,
                                                        const std::vector<std::optional<FileState>>& written);

// When git refuses a patch: the first hunk, in a file that exists, that has no trailing context
// and ends above the file's end, which git anchors at the end of the file unless told otherwise
// (as git's own `diff -U0` writes them): "patch diff for {} has its hunk {} without trailing
// context away from the end of the file, and git anchors such a hunk at the end of the file".
std::optional<std::string> unanchored_hunk_note(const std::vector<ActiveTaskPatchFileChange>& files,
                                                const PatchFilesBefore& before);

// When git refuses a patch and names a file whose lines end in CRLF while the diff's LF lines
// match the file only with its CRLF read as LF: git does not convert this file's line endings
// (it would read it so, and apply the diff), and the note says so: "patch diff for {} has lines
// that end in LF where the file's lines end in CRLF, and git reads the file as it stands: draft
// the diff with the file's CRLF line endings". (A diff whose old lines end in CRLF git reads
// against the file's CRLF lines even where it converts them.) And for a file of LF lines whose
// diff has CRLF lines that match it only read as LF: "patch diff for {} has lines that end in
// CRLF where the file's lines end in LF: draft the diff with the file's LF line endings".
std::optional<std::string> line_ending_note(const std::vector<ActiveTaskPatchFileChange>& files,
                                            const PatchFilesBefore& before, std::string_view git_text);

// When git refuses a patch: the first file whose diff, as it reads, cannot stand over the file
// whatever git would make of it, told as the shown result tells it (`shown_result`): a hunk that
// begins before the end of the hunk above it, one that reaches past the end of the file, or a
// deletion that leaves lines in the file.
std::optional<std::string> hunk_layout_refusal(const std::vector<ActiveTaskPatchFileChange>& files,
                                               const PatchFilesBefore& before);

// git's run on the copies, and what it left there by `before.paths`.
struct CopyApply {
  GitApplyListingRun run;
  std::vector<std::optional<FileState>> written;
};
// Writes the copies into a fresh folder in the system's temporary folder, lets git apply the
// patch there (`run_git_apply_to_copy`, one git run), reads the results and removes the folder.
std::expected<CopyApply, std::string> apply_patch_to_copy(const PatchFilesBefore& before, std::string_view patch);

// Whom the check answers: the draft and the approval inbox (`review`), or the queue, which also
// refuses a file that git reports modified before anything is applied (a file whose line endings
// git reads otherwise than they were committed, right after a checkout): the run would refuse the
// working copy as not clean.
enum class ShownCheckFor { review, queue };

// The check of the queue, the draft and the approval inbox, after the layout and header checks:
// git's run on the copies, its listing judged (`judge_patch_listing`) and its result held against
// the shown one. When git cannot write the copies (or a path was not copied), git's own check in
// the working copy speaks: its complaint, else its listing judged. git is started on the copy
// folder first, and the files are read and copied while it starts (it reads its whole patch before
// it opens a file); a path refused or not copied calls its run off.
std::expected<void, std::string> check_patch_as_shown(const std::vector<ActiveTaskPatchFileChange>& files,
                                                      const std::filesystem::path& root, std::string_view patch);
// The same with the files' diffs as read (`read_file_diffs`).
std::expected<void, std::string> check_patch_as_shown(const std::vector<ActiveTaskPatchFileChange>& files,
                                                      const std::vector<FileDiff>& diffs,
                                                      const std::filesystem::path& root, std::string_view patch,
                                                      ShownCheckFor purpose = ShownCheckFor::review);

// Where the executor's check saw git's result: on the copies (git's result there is the shown
// one), or, when git could not write them, only git's listing in the working copy.
enum class CheckedOn { copies, listing };

// The executor's check under the working copy's lock, with the files read there: git's run on
// the copies, its listing judged and its result held against the shown one. When git cannot write
// the copies (or a path was not copied), git's own check in the working copy is asked: when it
// refuses, the apply run that follows reports it (`CheckedOn::listing`); when it passes, the patch
// is refused.
std::expected<CheckedOn, std::string> check_patch_before_apply(const std::vector<ActiveTaskPatchFileChange>& files,
                                                          const PatchFilesBefore& before, std::string_view patch);

}  // namespace bv
