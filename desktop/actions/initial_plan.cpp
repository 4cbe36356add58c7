/*
 * Turns an onboarding profile and a workspace summary into a complete plan by filling fixed
 * sentence templates. Switch-based helpers map the profile's enums to phrases, the phrases are
 * spliced into descriptions, and the engagement mode picks one of two sets of proposals. Both sets
 * climb from a read-only step through a file-writing step to a shell command, and only the
 * read-only step needs no approval. Action ids derive from the workspace id and a fixed suffix, so
 * drafting again in the same mode yields the same ids whatever the goal.
 */
#include "desktop/actions/initial_plan.hpp"

#include "core/format.hpp"

namespace bv {

namespace {

// The views returned here and by the phrase helpers below point at string literals, so they stay
// valid after the call. With no default label, a compiler can warn when a new enumerator is left
// out.
std::string_view specialization_phrase(Specialization specialization) {
  switch (specialization) {
    case Specialization::backend: return "backend engineering";
    case Specialization::frontend: return "frontend engineering";
    case Specialization::fullStack: return "full-stack engineering";
    case Specialization::devOps: return "DevOps engineering";
    case Specialization::qa: return "QA engineering";
    case Specialization::data: return "data engineering";
    case Specialization::mobile: return "mobile engineering";
    case Specialization::unspecified: return "software engineering";
  }
  // Reached only by a value outside the listed enumerators, and worded the same as unspecified.
  return "software engineering";
}

std::string_view provider_phrase(AiProviderMode mode) {
  // Any mode other than brimvaleCredits is worded as a connected runtime, including one added
  // later.
  return mode == AiProviderMode::brimvaleCredits ? "Brimvale-managed AI credits" : "connected AI coding runtime";
}

std::string_view autonomy_phrase(AutonomyLevel level) {
  switch (level) {
    case AutonomyLevel::manualAssistant: return "manual assistant";
    case AutonomyLevel::planAndAsk: return "plan and ask";
    case AutonomyLevel::approvedExecution: return "approved execution";
    case AutonomyLevel::autonomousWithinPolicy: return "autonomous within policy";
  }
  return "plan and ask";
}

std::string_view integration_name(IntegrationPreference integration) {
  switch (integration) {
    case IntegrationPreference::github: return "GitHub";
    case IntegrationPreference::gitlab: return "GitLab";
    case IntegrationPreference::jira: return "Jira";
  }
  return "GitHub";
}

template <class T, class F>
std::string join(const std::vector<T>& items, F&& text) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The separator goes before each item but the first, so {"Go", "SQL"} gives "Go, SQL" and an
    // empty vector gives "".
    if (i) out += ", ";
    out += text(items[i]);
  }
  return out;
}

ActionProposal proposal(std::string id, std::string title, std::string description, ActionKind kind, ActionRisk risk,
                        bool requires_approval) {
  // Values are matched by position, so this list must follow the order of ActionProposal's
  // members. The three trailing optionals stay empty for the fixed proposals, even the shell
  // command ones.
  return ActionProposal{std::move(id), std::move(title), std::move(description), kind, risk, requires_approval,
                        std::nullopt,  std::nullopt,     std::nullopt};
}

}  // namespace

std::string plan_focus(const OnboardingProfile& profile) {
  std::string focus(specialization_phrase(profile.specialization));
  // Without this check an empty stack list would leave a dangling " with " at the end of the
  // phrase.
  if (!profile.tech_stacks.empty())
    focus = fmt("{} with {}", focus, join(profile.tech_stacks, [](const std::string& s) { return s; }));
  return focus;
}

std::vector<ActionProposal> actions_for_profile(const WorkspaceSummary& workspace, const OnboardingProfile& profile) {
  const std::string focus = plan_focus(profile);
  const std::string& ws = workspace.id;
  if (profile.engagement_mode == EngagementMode::startFromScratch) {
    // The fallback keeps the scaffold description from ending in "Integration targets: ." when
    // nothing was picked.
    const std::string integrations =
        profile.preferred_integrations.empty()
            ? std::string("none selected")
            : join(profile.preferred_integrations, [](IntegrationPreference i) { return std::string(integration_name(i)); });
    return {
        proposal(fmt("{}-blueprint", ws), "Draft product blueprint",
                 fmt("Turn the mission into a first architecture and MVP path for {}.", focus), ActionKind::readOnly,
                 ActionRisk::low, false),
        proposal(fmt("{}-scaffold", ws), "Prepare starter scaffold",
                 fmt("Propose the initial folder structure, package choices, and setup commands before writing files. "
                     "Integration targets: {}.",
                     integrations),
                 ActionKind::fileWrite, ActionRisk::medium, true),
        proposal(fmt("{}-bootstrap", ws), "Run bootstrap commands",
                 "Execute dependency installation or starter build commands only after exact command approval.",
                 ActionKind::shellCommand, ActionRisk::high, true),
    };
  }
  // Every mode other than startFromScratch gets this set. The autonomy level only changes the
  // wording of the last description: file writes and commands require approval at any level.
  return {
      proposal(fmt("{}-scan", ws), "Inspect repository structure",
               fmt("Read project metadata, source layout, and scanner context through a {} lens.", focus),
               ActionKind::readOnly, ActionRisk::low, false),
      proposal(fmt("{}-draft", ws), "Prepare implementation patch",
               fmt("Create a proposed change set aligned with {}, using {} when a real provider is connected.", focus,
                   provider_phrase(profile.ai_provider_mode)),
               ActionKind::fileWrite, ActionRisk::medium, true),
      proposal(fmt("{}-verify", ws), "Run verification commands",
               fmt("Execute test, typecheck, or build commands after exact approval. Autonomy preference is {}.",
                   autonomy_phrase(profile.autonomy_level)),
               ActionKind::shellCommand, ActionRisk::high, true),
  };
}

AutomationPlan draft_initial_plan(std::string_view goal, const WorkspaceSummary& workspace,
                                  const OnboardingProfile& profile) {
  const std::string focus = plan_focus(profile);
  // For a default profile and a workspace named shop this gives "Initial gated software
  // engineering plan for shop", or "Initial software engineering project blueprint for shop" from
  // scratch.
  std::string summary = profile.engagement_mode == EngagementMode::startFromScratch
                            ? fmt("Initial {} project blueprint for {}", focus, workspace.name)
                            : fmt("Initial gated {} plan for {}", focus, workspace.name);
  return AutomationPlan{
      .id = fmt("plan-{}", workspace.id),
      .goal = std::string(goal),
      .workspace_id = workspace.id,
      .summary = std::move(summary),
      .context = automation_plan_context(profile),
      .actions = actions_for_profile(workspace, profile),
  };
}

}  // namespace bv
