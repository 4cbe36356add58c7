#pragma once
// `git apply` with the patch on standard input: a check run, and when it passes the apply run;
// git's own listing of what a patch would write; and the texts a patch run leaves in its
// execution record.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_records.hpp"
#include "core/git_records.hpp"
#include "desktop/git/git_queries.hpp"
#include "desktop/git/workspace_repository.hpp"

namespace bv {

// Runs `git` with `arguments` (an `apply` command line ending in "-") in the root folder with
// `patch` written to its standard input. A patch that did not reach git whole makes the run fail
// (exit code 1 when git itself reported success) with the reason first on standard error.
std::expected<GitCommandOutput, std::string> run_git_apply_command(const GitPath& root,
                                                                   const std::vector<std::string>& arguments,
                                                                   std::string_view patch);
// What runs once the check has passed, right before the apply run (which writes): its failure is
// returned as the run's error, and nothing is applied.
using BeforeGitApply = std::function<std::expected<void, std::string>()>;
// What runs with the apply run's git process id once it has started, before it gets the patch
// (so before it writes anything).
using GitApplyStarted = std::function<void(int pid)>;
// The same on the workspace, reading the patch's paths as its own (desktop/git/workspace_repository.hpp).
std::expected<GitCommandOutput, std::string> run_git_apply_command(const WorkspaceRepository& repository,
                                                                   const std::vector<std::string>& arguments,
                                                                   std::string_view patch);
// Checks the patch and applies it only when the check passes; a rejected patch is an output
// whose standard error begins with "git apply --check rejected the patch.". git writes a patch
// path by path: undoing a failed apply run is the caller's (desktop/git/patch_rollback.hpp). A run
// that the thread's `GitStopScope` stopped says `stopped`; a stopped check is no rejection, and
// one stopped before it started says `none_started` too. Both runs read the patch's paths as the
// workspace's (`repository`).
std::expected<GitCommandOutput, std::string> run_git_apply_patch(const WorkspaceRepository& repository,
                                                                 std::string_view patch,
                                                                 const BeforeGitApply& before_apply = {},
                                                                 const GitApplyStarted& once_started = {});
// The same in a folder taken for the top of its work tree.
std::expected<GitCommandOutput, std::string> run_git_apply_patch(const GitPath& root, std::string_view patch,
                                                                 const BeforeGitApply& before_apply = {},
                                                                 const GitApplyStarted& once_started = {});

// One line of git's summary of a patch.
struct GitApplySummaryLine {
  enum class Kind { create, remove, modeChange, rename, copy, other };
  Kind kind = Kind::other;
  std::string text;                  // the line as git printed it, without its line feed
  std::string path;                  // the file of a create, remove or mode change
  std::vector<std::uint32_t> modes;  // the modes it names, read as octal numbers
};

// The lines a patch adds to and removes from one file.
struct DiffLineCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  bool operator==(const DiffLineCounts&) const = default;
};

// What git reads in a patch (`git apply --numstat --summary -z`): the name of every file it
// would write, in patch order, as raw bytes, with the lines git counts for it (`counts[i]` is
// `paths[i]`'s; none for a binary patch), and its summary lines.
struct GitApplyListing {
  std::vector<std::string> paths;
  std::vector<std::optional<DiffLineCounts>> counts;
  std::vector<GitApplySummaryLine> summary;
};
// Reads the listing from git's standard output; none when it is not one.
std::optional<GitApplyListing> parse_git_apply_listing(std::string_view out);

// Whether a mode (as a patch or git's summary spells it) is that of a regular file.
bool is_regular_file_mode(std::uint32_t mode);

// Asks git what the patch would write, without writing anything: `git apply --numstat --summary
// -z`, with `--check` when `check` (then the run also fails when the patch does not apply), its
// paths read as the workspace's. The listing is read only from a run that exited with 0; its
// names are the workspace's (the prefix that git puts before them below the top taken off).
struct GitApplyListingRun {
  GitCommandOutput output;
  std::optional<GitApplyListing> listing;
};
std::expected<GitApplyListingRun, std::string> run_git_apply_listing(const WorkspaceRepository& repository,
                                                                     std::string_view patch, bool check);

// The same listing from `git apply --apply`, which also writes: run in `copy_top`, a folder
// outside the working copy that holds copies of the patch's files where they stand below the top
// of the work tree (the workspace's files below the prefix), with the workspace's own repository
// (when it has one) as git's repository and `copy_top` as its work tree, the prefix as
// `--directory=`, under the trust guard of the workspace. So git reads the configuration and
// attribute rules it reads in the workspace, runs only what it would run there, and writes only
// the copies.
std::expected<GitApplyListingRun, std::string> run_git_apply_to_copy(const WorkspaceRepository& repository,
                                                                     const GitPath& copy_top, std::string_view patch);
// Works out the patch once git has started, the copies written meanwhile; none calls git's run
// off (its output then holds no exit code).
using LatePatch = std::function<std::optional<std::string>()>;
// The same with the patch answered by `patch` once git has started: git reads its whole input
// before it opens a file, so the copies can be written while it starts.
std::expected<GitApplyListingRun, std::string> run_git_apply_to_copy(const WorkspaceRepository& repository,
                                                                     const GitPath& copy_top, LatePatch patch);

// The standard output to record: git's own, or "Applied files:" and the paths of a silent success,
// one a line, each as git prints it (`quote_git_name`: "a\nb" and bidirectional controls quoted).
std::string patch_execution_stdout(const std::vector<std::string>& file_paths, const GitCommandOutput& output,
                                   bool failed);
// The summary sentence; `file_count` is the number of file changes of the preview.
std::string patch_execution_summary(std::int32_t issue_number, std::size_t file_count, const GitCommandOutput& output,
                                    bool failed);
// Why a patch run failed, in at most 600 characters.
std::string patch_apply_failure_detail(const GitCommandOutput& output);

// Whether a queued action applies a patch preview: a file-write action whose title mentions a
// patch preview in any letter case.
bool is_patch_preview_action(const ActionQueueItem& item);

}  // namespace bv
