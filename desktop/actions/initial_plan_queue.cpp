/*
 * Drafts a workspace's first plan and puts it in the action queue, mixing the profile's fixed
 * proposals with commands found by a scan. Each step feeds the next and a failure returns its
 * message at once. Queueing comes last, so an earlier failure queues nothing.
 */
#include "desktop/actions/initial_plan_queue.hpp"

#include <algorithm>

#include "automation/scan.hpp"
#include "core/try.hpp"
#include "desktop/actions/command_actions.hpp"
#include "desktop/actions/initial_plan.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

std::expected<AutomationPlan, std::string> agent_draft_plan(AppState& state, std::string_view goal,
                                                            std::string_view workspace_id) {
  auto root = BV_TRY(workspace_path(state, workspace_id));
  auto summary = open_workspace_summary(root);
  if (!summary) return std::unexpected(summary.error().message());
  auto scan = scan_working_copy(summary->id, root);
  if (!scan) return std::unexpected(scan.error().message());
  auto profile = BV_TRY(read_onboarding_profile());

  AutomationPlan plan = draft_initial_plan(goal, *summary, profile);
  std::size_t added = 0;
  for (const auto& command : scan->commands) {
    // The limit counts commands added, not commands looked at, so skipped ones use up no place.
    if (added == kDraftedCommandLimit) break;
    auto action = detected_command_action(plan.workspace_id, command);
    if (!action) continue;
    // This compares against the fixed proposals and the commands already added.
    bool repeated = std::any_of(plan.actions.begin(), plan.actions.end(),
                                [&](const ActionProposal& a) { return a.id == action->id; });
    if (repeated) continue;
    plan.actions.push_back(std::move(*action));
    ++added;
  }
  BV_TRY(enqueue_plan_actions(plan));
  return plan;
}

}  // namespace bv
