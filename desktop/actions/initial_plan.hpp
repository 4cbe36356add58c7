#pragma once
// The initial plan of a workspace, drafted locally from the user's onboarding profile: three fixed
// proposals whose wording follows the profile. Deterministic; calls no AI service.

#include <string>
#include <string_view>
#include <vector>

#include "core/action_records.hpp"
#include "core/workspace_records.hpp"

namespace bv {

// The specialization's phrase ("backend engineering"), then " with " and the tech stacks joined
// by ", " when the profile has any.
std::string plan_focus(const OnboardingProfile& profile);

// The three proposals of the profile's engagement mode, ids "{workspace id}-scan", "-draft",
// "-verify" for an existing project and "-blueprint", "-scaffold", "-bootstrap" from scratch.
std::vector<ActionProposal> actions_for_profile(const WorkspaceSummary& workspace, const OnboardingProfile& profile);

// Plan "plan-{workspace id}" with the goal as given, the profile's context and the three
// proposals. Cannot fail.
AutomationPlan draft_initial_plan(std::string_view goal, const WorkspaceSummary& workspace,
                                  const OnboardingProfile& profile);

}  // namespace bv
