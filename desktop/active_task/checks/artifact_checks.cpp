/*
 * Refuses an artifact whose recorded keys differ from the active task or the scanned workspace,
 * and lets a feedback fix proposal through only with its approved queue item. The four key checks
 * share one template that returns at the first group of keys that differs, so they vary just in
 * the artifact type and the noun of the message. The approval gate reads the action queue itself
 * and does not run the key checks, so a caller that needs both has to call both.
 */
#include "desktop/active_task/checks/artifact_checks.hpp"

#include <string_view>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/active_task/records/identifiers.hpp"

namespace bv {

namespace {

// `noun` names the artifact in both messages ("active task work plan", "feedback fix proposal").
template <class Artifact>
std::expected<void, std::string> ensure_matches(const GitHubActiveTask& task, const WorkspaceScanResult& scan,
                                                const Artifact& artifact, std::string_view noun) {
  // The workspace id is held against the scan, the other two keys against the task.
  if (trim(artifact.user_id) != trim(task.user_id) || trim(artifact.project_item_id) != trim(task.project_item_id) ||
      trim(artifact.workspace_id) != trim(scan.workspace_id))
    return std::unexpected(fmt("{} does not match the scanned workspace", noun));
  // Letter case counts: "acme/widget" does not match "Acme/Widget".
  if (trim(artifact.repository_full_name) != trim(task.repository_full_name) ||
      artifact.issue_number != task.number || trim(artifact.branch_name) != trim(task.branch_name))
    return std::unexpected(fmt("{} does not match the active GitHub issue", noun));
  return {};
}

}  // namespace

std::expected<void, std::string> ensure_active_task_plan_matches(const GitHubActiveTask& task,
                                                                 const WorkspaceScanResult& scan,
                                                                 const ActiveTaskWorkPlan& plan) {
  return ensure_matches(task, scan, plan, "active task work plan");
}

std::expected<void, std::string> ensure_active_task_implementation_proposal_matches(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskImplementationProposal& proposal) {
  return ensure_matches(task, scan, proposal, "implementation proposal");
}

std::expected<void, std::string> ensure_active_task_feedback_work_plan_matches(const GitHubActiveTask& task,
                                                                               const WorkspaceScanResult& scan,
                                                                               const ActiveTaskFeedbackWorkPlan& plan) {
  return ensure_matches(task, scan, plan, "feedback work plan");
}

std::expected<void, std::string> ensure_active_task_feedback_fix_proposal_matches(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskFeedbackFixProposal& proposal) {
  return ensure_matches(task, scan, proposal, "feedback fix proposal");
}

std::expected<ActionQueueItem, std::string> ensure_feedback_fix_proposal_approved(
    const ActiveTaskFeedbackFixProposal& proposal) {
  // Without an id there is nothing to look up, so this answer comes before the queue is read and
  // does not depend on whether the queue can be read.
  if (!proposal.queued_action_id)
    return std::unexpected(
        std::string("Queue and approve the feedback fix proposal before generating a feedback patch preview."));
  auto queue = BV_TRY(read_action_queue());
  // Points into `queue`, which therefore has to stay alive until the item is copied out below.
  const ActionQueueItem* item = find_queue_item(queue, *proposal.queued_action_id);
  // An approval recorded for another proposal's action does not approve this one.
  if (!item || item->id != active_task_feedback_fix_action_id(proposal))
    return std::unexpected(std::string("Feedback fix approval action was not found."));
  if (trim(item->workspace_id) != trim(proposal.workspace_id) || item->action.kind != ActionKind::fileWrite)
    return std::unexpected(std::string("Feedback fix approval action does not match this workspace."));
  // Pending and denied end here alike: every status but approved is refused.
  if (item->status != ActionQueueStatus::approved)
    return std::unexpected(
        std::string("Approve the feedback fix proposal before generating a feedback patch preview."));
  // Copied out, because the local queue ends with this call.
  return *item;
}

}  // namespace bv
