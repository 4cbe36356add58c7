/*
 * Turns a patch preview or a feedback fix proposal into one file-write action that needs approval,
 * enqueues it in a plan of its own, and stores the record again with the queue item's id and time.
 * For a preview, a second thread prepares these writes while the calling thread checks the preview
 * against the workspace folder. If the check passes, the prepared writes are committed; if nothing
 * could be prepared, the same work runs step by step. On both routes the queue is written before
 * the preview, because the stored preview points at the queue item.
 */
#include "desktop/active_task/steps/task_queues.hpp"

#include <algorithm>
#include <future>
#include <optional>
#include <system_error>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

namespace {

// The limit shortens only the text shown to the user: a preview of eight files names the first
// six, with no sign that two were left out. The risk is still taken over all eight.
constexpr size_t kFileScopePaths = 6;

template <class Files>
std::string file_scope(const Files& files) {
  std::string out;
  for (size_t i = 0; i < files.size() && i < kFileScopePaths; ++i) {
    if (i > 0) out += ", ";
    out += files[i].path;
  }
  return out;
}

// Compares with the enum's own order, so the enumerators must stay listed from lowest to highest
// risk. An empty list gives low.
template <class Files>
ActionRisk highest_risk(const Files& files) {
  ActionRisk risk = ActionRisk::low;
  for (const auto& file : files) risk = std::max(risk, file.risk);
  return risk;
}

// Both kinds of action are built here, so neither can be made without requires_approval. The three
// operation fields stay empty because the action carries no command, git or GitHub operation.
ActionProposal file_write_action(std::string id, std::string title, std::string description, ActionRisk risk) {
  return ActionProposal{.id = std::move(id),
                        .title = std::move(title),
                        .description = std::move(description),
                        .kind = ActionKind::fileWrite,
                        .risk = risk,
                        .requires_approval = true,
                        .command_invocation = std::nullopt,
                        .git_operation = std::nullopt,
                        .github_operation = std::nullopt};
}

// The plan that queues the one action.
AutomationPlan one_action_plan(std::string_view workspace_id, ActionProposal action, std::string goal,
                               std::string summary, const OnboardingProfile& profile) {
  // Reads action.id before the action is moved into the last field; designated initializers run in
  // the order written, so this field must stay ahead of .actions. Workspace "w1" and action "a1"
  // give "plan-w1-a1".
  return AutomationPlan{.id = fmt("plan-{}-{}", workspace_id, action.id),
                        .goal = std::move(goal),
                        .workspace_id = std::string(workspace_id),
                        .summary = std::move(summary),
                        .context = automation_plan_context(profile),
                        .actions = {std::move(action)}};
}

// Enqueues the one-action plan and finds the action's item, else `not_found`.
std::expected<ActionQueueItem, std::string> enqueue_one(std::string_view workspace_id, ActionProposal action,
                                                        std::string goal, std::string summary,
                                                        std::string_view not_found) {
  auto profile = BV_TRY(read_onboarding_profile());
  // Copied because the action is moved into the plan on the next line, and the id is needed
  // afterwards to find its item.
  const std::string action_id = action.id;
  auto queue = BV_TRY(enqueue_plan_actions(
      one_action_plan(workspace_id, std::move(action), std::move(goal), std::move(summary), profile)));
  const ActionQueueItem* item = find_queue_item(queue, action_id);
  if (!item) return std::unexpected(std::string(not_found));
  // Copies the item out, since the queue it was found in is local to this function.
  return *item;
}

// The preview itself decides the wording of its action and goal. The command that queues it has no
// say, apart from the refusal text.
bool is_feedback_fix(const ActiveTaskPatchPreview& preview) {
  return active_task_patch_preview_kind(preview) == ActiveTaskPatchPreviewKind::feedbackFix;
}

}  // namespace

std::expected<ActionQueueItem, std::string> queue_single_active_task_action(std::string_view workspace_id,
                                                                            ActionProposal action, std::string goal,
                                                                            std::string summary) {
  return enqueue_one(workspace_id, std::move(action), std::move(goal), std::move(summary), "queued action was not found");
}

// The id is worked out from the preview alone, so the step-by-step route below can put the same id
// in its trial record before the action exists.
ActionProposal patch_preview_action(const ActiveTaskPatchPreview& preview) {
  const bool feedback = is_feedback_fix(preview);
  return file_write_action(
      active_task_patch_action_id(preview),
      fmt(feedback ? "Apply feedback fix patch preview for issue #{}" : "Apply patch preview for issue #{}",
          preview.issue_number),
      fmt(feedback ? "Apply reviewed feedback fix patch preview for issue #{} ({}) on branch {}. File scope: {}. This "
                     "approval is the final gate before local file writes."
                   : "Apply reviewed patch preview for issue #{} ({}) on branch {}. File scope: {}. This approval is "
                     "the final gate before local file writes.",
          preview.issue_number, preview.issue_title, preview.branch_name, file_scope(preview.files)),
      highest_risk(preview.files));
}

ActionProposal feedback_fix_proposal_action(const ActiveTaskFeedbackFixProposal& proposal) {
  return file_write_action(
      active_task_feedback_fix_action_id(proposal),
      fmt("Approve feedback fix proposal for issue #{}", proposal.issue_number),
      fmt("Review-approved PR feedback fix proposal for issue #{} ({}) on PR #{} and branch {}. Proposed file scope: "
          "{}. This approval does not write files yet; feedback patch generation remains a separate gated step.",
          proposal.issue_number, proposal.issue_title, proposal.pull_request_number, proposal.branch_name,
          file_scope(proposal.files)),
      highest_risk(proposal.files));
}

namespace {

// Shared by the prepared and the step-by-step route, so the plan has the same goal whichever one
// runs.
std::string patch_queue_goal(const ActiveTaskPatchPreview& preview) {
  return fmt(is_feedback_fix(preview) ? "Queue PR feedback fix patch application for GitHub issue #{}"
                                      : "Queue patch application for GitHub issue #{}",
             preview.issue_number);
}

// What queuing a preview writes, worked out and flushed ahead: its action queued with the events
// that tell it, and the preview marked queued with the action's id and time.
struct PreparedPatchQueueing {
  PreparedPlanQueue plan;
  PreparedPatchPreviewSave preview;
  // Kept beside the plan because the action itself has been moved into it, and the commit has to
  // look the item up again in the queue it gets back.
  std::string action_id;
};

// None when any of it cannot be worked out now; the queuing then runs step by step and fails
// where it fails.
std::optional<PreparedPatchQueueing> prepare_patch_queueing(const ActiveTaskPatchPreview& preview) {
  // Errors are dropped in this function, not reported: an empty result sends the caller down the
  // step-by-step route, which meets the error again and returns it.
  auto profile = read_onboarding_profile();
  if (!profile) return std::nullopt;
  ActionProposal action = patch_preview_action(preview);
  std::string action_id = action.id;
  auto plan = prepare_plan_actions(
      one_action_plan(preview.workspace_id, std::move(action), patch_queue_goal(preview), preview.summary, *profile));
  // The plan can be prepared and still hold no resulting queue, so both are tested before the
  // lookup reads it.
  if (!plan || !plan->queue.result) return std::nullopt;
  const ActionQueueItem* item = find_queue_item(*plan->queue.result, action_id);
  if (!item) return std::nullopt;
  ActiveTaskPatchPreview queued = preview;
  queued.queued_action_id = item->id;
  // Takes the time from the queue item, not from the clock, so the stored preview and its item
  // agree.
  queued.queued_at = item->updated_at;
  auto saved = prepare_active_task_patch_preview_save(std::move(queued));
  if (!saved) return std::nullopt;
  return PreparedPatchQueueing{std::move(*plan), std::move(*saved), std::move(action_id)};
}

// Puts the prepared writes in place in the order a queuing writes them: the queue, its events,
// the preview.
std::expected<ActionQueueItem, std::string> commit_patch_queueing(PreparedPatchQueueing& prepared) {
  // A failure here returns before the preview is touched, so no preview is marked as queued for an
  // action that the queue did not accept.
  auto queue = BV_TRY(commit_plan_actions(prepared.plan));
  const ActionQueueItem* item = find_queue_item(queue, prepared.action_id);
  if (!item) return std::unexpected(std::string("queued patch action was not found"));
  BV_TRY(commit_active_task_patch_preview_save(prepared.preview));
  return *item;
}

}  // namespace

std::expected<ActionQueueItem, std::string> github_active_task_patch_preview_queue(AppState& state,
                                                                                   const ActiveTaskPatchPreview& preview,
                                                                                   PatchQueueCommand command) {
  // An unknown workspace ends the call here, before a thread is started or git is asked.
  auto root = BV_TRY(workspace_path(state, preview.workspace_id));
  // The size check comes first because it needs only the preview. An oversized one starts no
  // thread and skips the workspace check.
  auto check = validate_patch_preview_size(preview);
  // What the queuing writes is worked out and flushed to disk while git checks the preview, and
  // put in place only once the check has passed; a refusal drops it unwritten.
  std::future<std::optional<PreparedPatchQueueing>> ahead;
  if (check) {
    try {
      // The worker may hold the preview by reference because a future from std::async waits for
      // its thread in get() or in its destructor, so the thread cannot outlive this call. The
      // directory is read here, on the calling thread, and handed over for the worker to set as
      // its own.
      ahead = std::async(std::launch::async, [&preview, dir = current_data_dir()] {
        DataDirScope scope(dir);  // the command's data directory
        return prepare_patch_queueing(preview);
      });
    } catch (const std::system_error&) {  // no thread to spare: the queuing runs step by step
    }
    check = validate_patch_preview_against_workspace(preview, root, ShownCheckFor::queue);
  }
  // Waits for the worker even when the check has failed. The future is not valid when the size
  // check failed or no thread could be started, and calling get() on it then would be an error.
  std::optional<PreparedPatchQueueing> prepared = ahead.valid() ? ahead.get() : std::nullopt;
  if (!check) {
    return std::unexpected(fmt(command == PatchQueueCommand::feedbackFixPatchPreview
                                   ? "Feedback fix patch preview cannot be queued: {}"
                                   : "Patch preview cannot be queued: {}",
                               check.error()));
  }
  if (prepared) return commit_patch_queueing(*prepared);
  // The stored list must take the queued preview before anything is queued.
  ActiveTaskPatchPreview queued = preview;
  // A provisional id and time, there so that the record has its queued fields filled in when its
  // fit is tested. The values from the real queue item replace them below.
  queued.queued_action_id = active_task_patch_action_id(preview);
  queued.queued_at = unix_timestamp();
  BV_TRY(check_active_task_patch_preview_fits(queued));
  auto item = enqueue_one(preview.workspace_id, patch_preview_action(preview), patch_queue_goal(preview),
                          preview.summary, "queued patch action was not found");
  if (!item) return item;
  queued.queued_action_id = item->id;
  queued.queued_at = item->updated_at;
  BV_TRY(save_active_task_patch_preview(std::move(queued)));
  return item;
}

std::expected<ActionQueueItem, std::string> github_active_task_feedback_fix_proposal_queue(
    const ActiveTaskFeedbackFixProposal& proposal) {
  // Both refusals come before anything is built or written, so a refused proposal leaves the queue
  // and the stored proposals as they were.
  if (!proposal.blockers.empty())
    return std::unexpected(std::string("feedback fix proposal has blockers and cannot be queued"));
  if (proposal.files.empty()) return std::unexpected(std::string("feedback fix proposal has no file targets to queue"));
  auto item = enqueue_one(proposal.workspace_id, feedback_fix_proposal_action(proposal),
                          fmt("Queue PR feedback fix proposal for GitHub issue #{}", proposal.issue_number),
                          proposal.summary, "queued feedback fix action was not found");
  if (!item) return item;
  ActiveTaskFeedbackFixProposal queued = proposal;
  // Only the copy is marked; the caller's proposal stays unqueued and has to be read again from
  // the store to show the new state.
  queued.queued_action_id = item->id;
  queued.queued_at = item->updated_at;
  BV_TRY(save_active_task_feedback_fix_proposal(std::move(queued)));
  return item;
}

}  // namespace bv
