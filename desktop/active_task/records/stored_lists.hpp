#pragma once
// The list files of the active task's artifacts and of the task-workspace links, all directly in
// the application data directory.
//
// Reading: a missing file is an empty list; otherwise "failed to read {wording}: {cause}" or
// "failed to parse {wording}: {cause}" (one element that does not read fails the whole file, and
// the file is left as it is). The wording of each file: "active task work plans", "active task
// file context packs", "active task implementation proposals", "active task patch previews"
// (both kinds of preview), "active task feedback work plans", "active task feedback fix
// proposals", "active task pull request proposals", "active task workspace links".
//
// Saving an artifact holds the file's lock from the read to the write, so concurrent saves lose
// nothing:
//  1. read the list (a failure stops the save: nothing written, no audit event);
//  2. remove every entry whose `id` equals the record's, byte for byte;
//  3. put the record in front and stable-sort by `generatedAt`, newest first (so among equal
//     times the record saved last comes first);
//  4. keep 100 entries, dropping the oldest others first: the saved record always stays;
//  5. write the whole list pretty through a temporary file;
//  6. for work plans, feedback work plans and feedback fix proposals, append a `planDrafted`
//     audit event ("{prefix}-{id}-{nanoseconds}", the record's workspace and id, the message with
//     its issue number, created at its `generatedAt`). Its failure is the save's failure,
//     although the list is already written. Every feedback fix save appends one, queueing too.
// The save returns the record it stored.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {

inline constexpr std::size_t kActiveTaskArtifactListCap = 100;
inline constexpr std::size_t kActiveTaskWorkspaceLinkCap = 200;

std::expected<std::vector<ActiveTaskWorkPlan>, std::string> read_active_task_work_plans();
std::expected<std::vector<ActiveTaskFileContextPack>, std::string> read_active_task_file_context_packs();
std::expected<std::vector<ActiveTaskImplementationProposal>, std::string> read_active_task_implementation_proposals();
std::expected<std::vector<ActiveTaskPatchPreview>, std::string> read_active_task_patch_previews();
std::expected<std::vector<ActiveTaskFeedbackWorkPlan>, std::string> read_active_task_feedback_work_plans();
std::expected<std::vector<ActiveTaskFeedbackFixProposal>, std::string> read_active_task_feedback_fix_proposals();
std::expected<std::vector<ActiveTaskPullRequestProposal>, std::string> read_active_task_pull_request_proposals();
std::expected<std::vector<GitHubActiveTaskWorkspaceLink>, std::string> read_active_task_workspace_links();

// Audit event: "active-task-work-plan"; "Drafted active task work plan for issue #{}.".
std::expected<ActiveTaskWorkPlan, std::string> save_active_task_work_plan(ActiveTaskWorkPlan plan);
std::expected<ActiveTaskFileContextPack, std::string> save_active_task_file_context_pack(ActiveTaskFileContextPack pack);
std::expected<ActiveTaskImplementationProposal, std::string> save_active_task_implementation_proposal(
    ActiveTaskImplementationProposal proposal);
// Either kind of preview.
std::expected<ActiveTaskPatchPreview, std::string> save_active_task_patch_preview(ActiveTaskPatchPreview preview);
// Changes the stored preview of `id` where it stands, under the file's lock: `change` gets the
// record as it is stored now and says whether it changed it. Nothing is written when no preview
// of that id is stored or `change` leaves it.
std::expected<void, std::string> change_active_task_patch_preview(
    std::string_view id, const std::function<bool(ActiveTaskPatchPreview&)>& change);
// Whether saving the preview now would keep its list file readable (within the state files'
// 64 MiB); the message the save would fail with otherwise. Writes nothing.
std::expected<void, std::string> check_active_task_patch_preview_fits(const ActiveTaskPatchPreview& preview);
// `save_active_task_patch_preview` worked out ahead and put in place later (StateFile::prepare and
// commit): the list ends as the save at commit time would leave it.
struct PreparedPatchPreviewSave {
  ActiveTaskPatchPreview preview;
  PreparedStateChange<std::expected<void, std::string>> change;
};
std::expected<PreparedPatchPreviewSave, std::string> prepare_active_task_patch_preview_save(
    ActiveTaskPatchPreview preview);
std::expected<ActiveTaskPatchPreview, std::string> commit_active_task_patch_preview_save(
    PreparedPatchPreviewSave& prepared);
// Audit event: "active-task-feedback-work-plan"; "Drafted PR feedback work plan for issue #{}.".
std::expected<ActiveTaskFeedbackWorkPlan, std::string> save_active_task_feedback_work_plan(
    ActiveTaskFeedbackWorkPlan plan);
// Audit event: "active-task-feedback-fix-proposal"; "Drafted PR feedback fix proposal for issue #{}.".
std::expected<ActiveTaskFeedbackFixProposal, std::string> save_active_task_feedback_fix_proposal(
    ActiveTaskFeedbackFixProposal proposal);
std::expected<ActiveTaskPullRequestProposal, std::string> save_active_task_pull_request_proposal(
    ActiveTaskPullRequestProposal proposal);

// A fresh draft, saved like the functions above, except that one made without the AI (the local
// fallback when the AI was not ready or its run failed) never replaces a stored AI draft of the
// same id: that one stays loadable, and the fallback is returned unsaved (no audit event).
std::expected<ActiveTaskWorkPlan, std::string> save_active_task_draft(ActiveTaskWorkPlan plan);
std::expected<ActiveTaskImplementationProposal, std::string> save_active_task_draft(
    ActiveTaskImplementationProposal proposal);
std::expected<ActiveTaskPatchPreview, std::string> save_active_task_draft(ActiveTaskPatchPreview preview);
std::expected<ActiveTaskFeedbackFixProposal, std::string> save_active_task_draft(ActiveTaskFeedbackFixProposal proposal);

// Writes the given links as the whole file (no cap: the caller keeps it).
std::expected<void, std::string> write_active_task_workspace_links(
    const std::vector<GitHubActiveTaskWorkspaceLink>& links);
// Under the file's lock: removes every link whose `userId` and `projectItemId` both equal the
// new link's, puts the new link in front (the list is never sorted, so the latest save leads
// whatever its `linkedAt`), keeps 200 and writes. No audit event. Returns the link.
std::expected<GitHubActiveTaskWorkspaceLink, std::string> save_active_task_workspace_link(
    GitHubActiveTaskWorkspaceLink link);

// The first entry, in stored order, whose `id` equals `id` exactly; nullptr when none does.
template <class T>
const T* find_active_task_artifact(const std::vector<T>& list, std::string_view id) {
  for (const auto& entry : list)
    if (entry.id == id) return &entry;
  return nullptr;
}

}  // namespace bv
