#pragma once
// Stable identifiers of the active task's artifacts and of the actions queued from them.
//
// An artifact id is the kind's prefix and the 64-bit FNV-1a hash, as 16 lowercase hexadecimal
// digits, of "{userId}:{projectItemId}:{workspaceId}" (trimmed; nothing escaped). So every user,
// task and workspace has at most one artifact of each kind, and the same three values give the
// same 16 digits for every kind. An action id is "{workspaceId}-{infix}-{hash}" over fields of a
// stored artifact taken exactly as stored; it includes no time, so a newer draft of the same
// task on the same branch yields the same action id again.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/active_task_records.hpp"

namespace bv {

enum class ActiveTaskArtifactKind {
  workPlan,
  fileContextPack,
  implementationProposal,
  patchPreview,
  feedbackWorkPlan,
  feedbackFixProposal,
  feedbackFixPatchPreview,
  pullRequestProposal,
};

// "active-task-plan-", "active-task-file-context-", … ("active-task-feedback-plan-" for the
// feedback work plan; "active-task-pull-request-proposal-" for the pull request proposal).
std::string_view active_task_artifact_prefix(ActiveTaskArtifactKind kind);

// The kind whose prefix `id` starts with, the longer feedback-fix prefixes tested first; none
// for a text that carries no artifact prefix.
std::optional<ActiveTaskArtifactKind> active_task_artifact_kind_of(std::string_view id);

// Which of the two previews sharing ActiveTaskPatchPreview a record is: a feedback-fix preview
// when its `id` carries the feedback-fix-patch-preview prefix or its `implementationProposalId`
// names a feedback fix proposal.
enum class ActiveTaskPatchPreviewKind { patch, feedbackFix };
ActiveTaskPatchPreviewKind active_task_patch_preview_kind(const ActiveTaskPatchPreview& preview);

// The id of an artifact of `kind` (any kind but pullRequestProposal) for a user, a project item
// and a workspace. The workspace id is checked first ("workspace id cannot be empty"), then the
// trimmed user id ("user id is required for active task work plans"), then the trimmed project
// item id ("project item id is required for active task work plans"), each in the kind's words.
std::expected<std::string, std::string> active_task_artifact_id(ActiveTaskArtifactKind kind, std::string_view user_id,
                                                                std::string_view project_item_id,
                                                                std::string_view workspace_id);

std::expected<std::string, std::string> active_task_work_plan_id(std::string_view user_id,
                                                                 std::string_view project_item_id,
                                                                 std::string_view workspace_id);
std::expected<std::string, std::string> active_task_file_context_pack_id(std::string_view user_id,
                                                                         std::string_view project_item_id,
                                                                         std::string_view workspace_id);
std::expected<std::string, std::string> active_task_implementation_proposal_id(std::string_view user_id,
                                                                               std::string_view project_item_id,
                                                                               std::string_view workspace_id);
std::expected<std::string, std::string> active_task_patch_preview_id(std::string_view user_id,
                                                                     std::string_view project_item_id,
                                                                     std::string_view workspace_id);
std::expected<std::string, std::string> active_task_feedback_work_plan_id(std::string_view user_id,
                                                                          std::string_view project_item_id,
                                                                          std::string_view workspace_id);
std::expected<std::string, std::string> active_task_feedback_fix_proposal_id(std::string_view user_id,
                                                                             std::string_view project_item_id,
                                                                             std::string_view workspace_id);
std::expected<std::string, std::string> active_task_feedback_fix_patch_preview_id(std::string_view user_id,
                                                                                  std::string_view project_item_id,
                                                                                  std::string_view workspace_id);

// The pull request proposal's id. Its checks run in another order: the user id through
// normalized_user_id ("user id cannot be empty"), then the workspace id, then the project item id
// ("project item id is required for active task pull request proposals").
std::expected<std::string, std::string> active_task_pull_request_proposal_id(std::string_view user_id,
                                                                             std::string_view project_item_id,
                                                                             std::string_view workspace_id);

// The project item id trimmed; "GitHub Project item id cannot be empty" when nothing is left.
std::expected<std::string, std::string> normalized_project_item_id(std::string_view text);

// "{workspaceId}-patch-{hash of userId:projectItemId:branchName:implementationProposalId:
// implementationActionId}": the file-write action that applies a preview of either kind.
std::string active_task_patch_action_id(const ActiveTaskPatchPreview& preview);
// "{workspaceId}-feedback-fix-{hash of userId:projectItemId:branchName:pullRequestNumber}": the
// approval action of a feedback fix proposal (a negative number keeps its minus sign).
std::string active_task_feedback_fix_action_id(const ActiveTaskFeedbackFixProposal& proposal);
// "{workspaceId}-implementation-{hash of userId:projectItemId:branchName}": the
// `implementationActionId` of a patch preview drafted from the proposal.
std::string active_task_implementation_action_id(const ActiveTaskImplementationProposal& proposal);

}  // namespace bv
