/*
 * Turns a goal into a plan and queues its actions for approval. The folder, its summary, the scan
 * and the onboarding profile are gathered first, and a failure in any of them ends the draft
 * before anything is queued. The provider's plan is then extended with commands the scan detected.
 */
#include "desktop/actions/drafting.hpp"

#include <algorithm>

#include "ai/plan.hpp"
#include "automation/scan.hpp"
#include "desktop/actions/command_actions.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

std::expected<AutomationPlan, std::string> agent_draft_plan(AppState& state, std::string_view goal,
                                                            std::string_view workspace_id) {
  auto root = workspace_path(state, workspace_id);
  if (!root) return std::unexpected(std::move(root.error()));
  auto summary = open_workspace_summary(*root);
  if (!summary) return std::unexpected(summary.error().message());
  auto scan = scan_workspace_path(summary->id, *root);
  if (!scan) return std::unexpected(scan.error().message());
  auto profile = read_onboarding_profile();
  if (!profile) return std::unexpected(std::move(profile.error()));

  AutomationPlan plan = AiProvider{}.draft_plan(goal, *summary, *profile);
  std::size_t added = 0;
  for (const auto& command : scan->commands) {
    // Counts only commands actually added; ineligible and repeated ones use up no place.
    if (added == kDraftedCommandLimit) break;
    auto action = detected_command_action(plan.workspace_id, command);
    if (!action) continue;
    // Compares with the whole plan, so a command repeats neither a provider's action nor an
    // earlier command.
    bool repeated = std::any_of(plan.actions.begin(), plan.actions.end(),
                                [&](const ActionProposal& a) { return a.id == action->id; });
    if (repeated) continue;
    plan.actions.push_back(std::move(*action));
    ++added;
  }
  if (auto queued = enqueue_plan_actions(plan); !queued) return std::unexpected(std::move(queued.error()));
  return plan;
}

}  // namespace bv
