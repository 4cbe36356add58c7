#pragma once
// Applying an approved patch preview to the task's workspace with `git apply`: the only place
// where the application writes the user's files on its own. The gates, each refusal changing
// nothing: the action is queued, approved, a patch-preview file write, the policy allows local
// work, the workspace is trusted, a stored preview is linked to the action and still validates,
// and the checkout is on the preview's branch, clean and connected to its repository, and git's
// own listing of the patch touches exactly the preview's files. A patch that git then rejects is
// no refusal: it is recorded as failed, and the stored preview gets a blocker so that it is
// drafted again before any retry.
// Under the working copy's lock, git first applies the patch to copies of its files, and what it
// wrote there must be what each file's diff shows (desktop/active_task/checks/shown_result_check.hpp);
// after git has written the working copy, its files are compared once more.
// A patch is applied whole or not at all. The files as the check read them are the run's one
// snapshot, kept in the run's journal from just before git writes until the record is written
// (desktop/actions/patch_run_journal.hpp): a run that fails while git writes, is stopped, or leaves
// the working copy otherwise than the review shows is rolled back, and one that a kill cut off is
// rolled back by the next start or execution there. The rollback puts back only what git may have
// written (desktop/git/patch_rollback.hpp); the record names each path it put back and each it
// left. The files are read right as git ends: a difference from the review then is git's writing
// ("git wrote the working copy otherwise than the review shows"), and a file that changed after
// that was changed by another program after git ended, which the record alone names so. Where
// git's result on the copies was the shown one, what git ended with is left where it stands (a
// save while git ran cannot be told from git's writing) and the preview gets no blocker.
// A run that the window's closing stopped is recorded as failed, its summary followed by
// `kStoppedByClose`, and the preview gets no blocker (the patch was not at fault); one that the
// closing came before (while it waited for the working copy, during its checks, or just before
// git's start) does not start and answers `kNotStartedByClose`, with no record. Before it
// looks at the checkout, an execution puts back a run of that working copy that a kill cut off.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_records.hpp"
#include "core/active_task_records.hpp"

namespace bv {

struct AppState;

inline constexpr std::string_view kNoLinkedPatchPreview =
    "No saved patch preview is linked to this action. Refresh the patch preview and queue approval again.";

// The first preview, in stored order (newest first), queued as `action_id`; none when no preview is.
const ActiveTaskPatchPreview* find_patch_preview_for_action(const std::vector<ActiveTaskPatchPreview>& previews,
                                                            std::string_view action_id);
// The same from the stored list, or the list's message, or `kNoLinkedPatchPreview`.
std::expected<ActiveTaskPatchPreview, std::string> patch_preview_for_action(std::string_view action_id);

// What the checkout gate looks at, gathered once per workspace.
struct PatchWorkspaceFacts {
  std::optional<std::string> current_branch;  // none when detached
  bool working_tree_clean = false;
  std::optional<std::string> origin_url;
};
std::expected<PatchWorkspaceFacts, std::string> gather_patch_workspace_facts(const std::filesystem::path& root);

// The gate on gathered facts: branch, clean tree, origin remote, its repository (both sides in
// their lower-case "owner/repo" form). `repository` and `branch` are the preview's, normalised.
std::expected<void, std::string> judge_patch_workspace(const PatchWorkspaceFacts& facts, std::string_view repository,
                                                       std::string_view branch);

// Normalises the preview's repository and branch ("patch branch"), gathers and judges.
std::expected<void, std::string> ensure_patch_workspace_ready(const std::filesystem::path& root,
                                                              const ActiveTaskPatchPreview& preview);
// The gate with facts already gathered.
std::expected<void, std::string> ensure_patch_workspace_ready(const PatchWorkspaceFacts& facts,
                                                              const ActiveTaskPatchPreview& preview);

// Adds the failure blocker to the stored preview that was applied, as it is stored now (a queue
// or a save meanwhile keeps what it wrote; its `queuedActionId` stays). A preview of that id drafted
// anew meanwhile, with other file changes, is not the one that failed and is left alone.
std::expected<void, std::string> mark_patch_preview_apply_failure(const ActiveTaskPatchPreview& preview,
                                                                  const GitCommandOutput& output);

// `action_execute_patch`. Holds the action's execution lock from the queue read to the audit
// event, and the working copy's lock from the checkout's check to the audit event.
std::expected<ExecutionResult, std::string> action_execute_patch(AppState& state, std::string_view action_id);

}  // namespace bv
