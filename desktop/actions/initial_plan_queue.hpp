#pragma once
// Queueing the initial plan of a workspace: the three proposals of the onboarding profile plus up
// to four of the commands a fresh scan detects, all queued at once.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/action_records.hpp"

namespace bv {

struct AppState;

inline constexpr std::size_t kDraftedCommandLimit = 4;

// In order: the workspace folder (the id used as given), its summary, a fresh scan (the cache is
// neither read nor written), the onboarding profile, the drafted plan, the qualifying detected
// commands in scan order (none whose id is already in the plan; at most four), the queue.
// Returns the plan as queued.
std::expected<AutomationPlan, std::string> agent_draft_plan(AppState& state, std::string_view goal,
                                                            std::string_view workspace_id);

}  // namespace bv
