/*
 * Turns a user, a project item and a workspace into the id under which an artifact is stored, and
 * fields of a stored artifact into the id of an action. kind_text holds the prefix and wording of
 * each kind; active_task_artifact_id validates the arguments and passes the trimmed values to
 * hashed_id, and the functions named after one kind go through it. Pull request proposals take
 * their own path, since their checks run in another order. The way back, from an id to its kind,
 * tests prefixes in the order of kPrefixOrder. The functions keep no state, and bad input comes
 * back as an error text.
 */
#include "desktop/active_task/records/identifiers.hpp"

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/workspace_records.hpp"

namespace bv {

namespace {

// Both views point at string literals, so they stay valid for the whole run and
// active_task_artifact_prefix can hand one out.
struct KindText {
  std::string_view prefix;
  std::string_view words;  // as the empty-id messages name the kind
};

// The one place that ties a kind to its texts. Changing a prefix changes the ids computed from
// then on, so entries stored under the old one would no longer be found by id. A new enumerator
// needs a case here and an entry in kPrefixOrder.
constexpr KindText kind_text(ActiveTaskArtifactKind kind) {
  switch (kind) {
    case ActiveTaskArtifactKind::workPlan: return {"active-task-plan-", "work plans"};
    case ActiveTaskArtifactKind::fileContextPack: return {"active-task-file-context-", "file context"};
    case ActiveTaskArtifactKind::implementationProposal:
      return {"active-task-implementation-", "implementation proposals"};
    case ActiveTaskArtifactKind::patchPreview: return {"active-task-patch-preview-", "patch previews"};
    case ActiveTaskArtifactKind::feedbackWorkPlan: return {"active-task-feedback-plan-", "feedback work plans"};
    case ActiveTaskArtifactKind::feedbackFixProposal:
      return {"active-task-feedback-fix-", "feedback fix proposals"};
    case ActiveTaskArtifactKind::feedbackFixPatchPreview:
      return {"active-task-feedback-fix-patch-preview-", "feedback fix patch previews"};
    case ActiveTaskArtifactKind::pullRequestProposal:
      return {"active-task-pull-request-proposal-", "pull request proposals"};
  }
  // Reached only for a value outside the enumerators. An empty prefix would match every id, so a
  // kind without a case must not get into kPrefixOrder.
  return {"", ""};
}

// Longer prefixes before the prefixes they extend.
constexpr ActiveTaskArtifactKind kPrefixOrder[] = {
    ActiveTaskArtifactKind::feedbackFixPatchPreview, ActiveTaskArtifactKind::feedbackFixProposal,
    ActiveTaskArtifactKind::feedbackWorkPlan,        ActiveTaskArtifactKind::workPlan,
    ActiveTaskArtifactKind::fileContextPack,         ActiveTaskArtifactKind::implementationProposal,
    ActiveTaskArtifactKind::patchPreview,            ActiveTaskArtifactKind::pullRequestProposal,
};

// Joins the parts with colons and hashes the result: u1, PVTI_1 and ws-0123456789abcdef become
// "u1:PVTI_1:ws-0123456789abcdef", which gives 47d9e1a8f79885a9. It neither trims nor checks, so
// callers pass values that are already normalised.
std::string hashed_id(std::string_view prefix, std::string_view user, std::string_view item,
                      std::string_view workspace) {
  return fmt("{}{}", prefix, fnv1a64_hex(fmt("{}:{}:{}", user, item, workspace)));
}

}  // namespace

std::string_view active_task_artifact_prefix(ActiveTaskArtifactKind kind) { return kind_text(kind).prefix; }

// The first match wins, so the order of kPrefixOrder decides:
// "active-task-feedback-fix-patch-preview-x" also starts with the prefix of a feedback fix
// proposal. The comparison is case-sensitive, and whatever follows the prefix is not examined.
std::optional<ActiveTaskArtifactKind> active_task_artifact_kind_of(std::string_view id) {
  for (auto kind : kPrefixOrder)
    if (id.starts_with(kind_text(kind).prefix)) return kind;
  return std::nullopt;
}

// Either sign is enough. An id without a known prefix gives an empty optional, which equals no
// kind, so a preview with two unknown ids counts as an ordinary patch.
ActiveTaskPatchPreviewKind active_task_patch_preview_kind(const ActiveTaskPatchPreview& preview) {
  auto by_id = active_task_artifact_kind_of(preview.id);
  auto by_proposal = active_task_artifact_kind_of(preview.implementation_proposal_id);
  if (by_id == ActiveTaskArtifactKind::feedbackFixPatchPreview ||
      by_proposal == ActiveTaskArtifactKind::feedbackFixProposal)
    return ActiveTaskPatchPreviewKind::feedbackFix;
  return ActiveTaskPatchPreviewKind::patch;
}

std::expected<std::string, std::string> active_task_artifact_id(ActiveTaskArtifactKind kind, std::string_view user_id,
                                                                std::string_view project_item_id,
                                                                std::string_view workspace_id) {
  // Sent on before any check, so that a pull request proposal gets its own order of checks
  // whichever function is called.
  if (kind == ActiveTaskArtifactKind::pullRequestProposal)
    return active_task_pull_request_proposal_id(user_id, project_item_id, workspace_id);
  // BV_TRY leaves the function with the error, so a blank workspace is reported even when user and
  // item are blank too.
  auto workspace = BV_TRY(normalized_workspace_id(workspace_id));
  const auto text = kind_text(kind);
  std::string_view user = trim(user_id);
  std::string_view item = trim(project_item_id);
  // The user is tested before the item; with both blank only the user is named.
  if (user.empty()) return std::unexpected(fmt("user id is required for active task {}", text.words));
  if (item.empty()) return std::unexpected(fmt("project item id is required for active task {}", text.words));
  return hashed_id(text.prefix, user, item, workspace);
}

// This function and the six after it only fix the kind. Trimming, order of checks and messages
// come from active_task_artifact_id.
std::expected<std::string, std::string> active_task_work_plan_id(std::string_view user_id,
                                                                 std::string_view project_item_id,
                                                                 std::string_view workspace_id) {
  return active_task_artifact_id(ActiveTaskArtifactKind::workPlan, user_id, project_item_id, workspace_id);
}

// The messages say "file context" here, without the word pack.
std::expected<std::string, std::string> active_task_file_context_pack_id(std::string_view user_id,
                                                                         std::string_view project_item_id,
                                                                         std::string_view workspace_id) {
  return active_task_artifact_id(ActiveTaskArtifactKind::fileContextPack, user_id, project_item_id, workspace_id);
}

std::expected<std::string, std::string> active_task_implementation_proposal_id(std::string_view user_id,
                                                                               std::string_view project_item_id,
                                                                               std::string_view workspace_id) {
  return active_task_artifact_id(ActiveTaskArtifactKind::implementationProposal, user_id, project_item_id,
                                 workspace_id);
}

std::expected<std::string, std::string> active_task_patch_preview_id(std::string_view user_id,
                                                                     std::string_view project_item_id,
                                                                     std::string_view workspace_id) {
  return active_task_artifact_id(ActiveTaskArtifactKind::patchPreview, user_id, project_item_id, workspace_id);
}

std::expected<std::string, std::string> active_task_feedback_work_plan_id(std::string_view user_id,
                                                                          std::string_view project_item_id,
                                                                          std::string_view workspace_id) {
  return active_task_artifact_id(ActiveTaskArtifactKind::feedbackWorkPlan, user_id, project_item_id, workspace_id);
}

// The digits after this prefix are hexadecimal, so a computed id can never be taken for one with
// the longer prefix that goes on with "patch-preview-".
std::expected<std::string, std::string> active_task_feedback_fix_proposal_id(std::string_view user_id,
                                                                             std::string_view project_item_id,
                                                                             std::string_view workspace_id) {
  return active_task_artifact_id(ActiveTaskArtifactKind::feedbackFixProposal, user_id, project_item_id,
                                 workspace_id);
}

std::expected<std::string, std::string> active_task_feedback_fix_patch_preview_id(std::string_view user_id,
                                                                                  std::string_view project_item_id,
                                                                                  std::string_view workspace_id) {
  return active_task_artifact_id(ActiveTaskArtifactKind::feedbackFixPatchPreview, user_id, project_item_id,
                                 workspace_id);
}

// Differs from the other kinds in testing the user first and the item last.
std::expected<std::string, std::string> active_task_pull_request_proposal_id(std::string_view user_id,
                                                                             std::string_view project_item_id,
                                                                             std::string_view workspace_id) {
  auto user = BV_TRY(normalized_user_id(user_id));
  std::string_view item = trim(project_item_id);
  auto workspace = BV_TRY(normalized_workspace_id(workspace_id));
  // The item was trimmed above but is tested only now, so that a blank workspace is reported
  // before a blank item. Moving this line up would change the message when both are blank.
  if (item.empty()) return std::unexpected(std::string("project item id is required for active task pull request proposals"));
  return hashed_id(kind_text(ActiveTaskArtifactKind::pullRequestProposal).prefix, user, item, workspace);
}

// Returns a copy, because the trimmed view points into the caller's text. Blanks inside the id are
// kept.
std::expected<std::string, std::string> normalized_project_item_id(std::string_view text) {
  std::string_view t = trim(text);
  if (t.empty()) return std::unexpected(std::string("GitHub Project item id cannot be empty"));
  return std::string(t);
}

// The preview's own id is not hashed, so two previews that agree in the workspace and the five
// hashed fields share one action id. A change of branch or proposal gives a new one.
std::string active_task_patch_action_id(const ActiveTaskPatchPreview& preview) {
  return fmt("{}-patch-{}", preview.workspace_id,
             fnv1a64_hex(fmt("{}:{}:{}:{}:{}", preview.user_id, preview.project_item_id, preview.branch_name,
                             preview.implementation_proposal_id, preview.implementation_action_id)));
}

// The workspace stands in front and is not part of the hash: the same user, item, branch and pull
// request in another workspace keep the same digits.
std::string active_task_feedback_fix_action_id(const ActiveTaskFeedbackFixProposal& proposal) {
  return fmt("{}-feedback-fix-{}", proposal.workspace_id,
             fnv1a64_hex(fmt("{}:{}:{}:{}", proposal.user_id, proposal.project_item_id, proposal.branch_name,
                             proposal.pull_request_number)));
}

// Generation time and files are not hashed, so a redrafted proposal on the same branch keeps its
// action id.
std::string active_task_implementation_action_id(const ActiveTaskImplementationProposal& proposal) {
  return fmt("{}-implementation-{}", proposal.workspace_id,
             fnv1a64_hex(fmt("{}:{}:{}", proposal.user_id, proposal.project_item_id, proposal.branch_name)));
}

}  // namespace bv
