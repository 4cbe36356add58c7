// The initial plan drafted from the onboarding profile.
#include "desktop/actions/initial_plan.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

// Both DraftPlan tests build on this value: the id "ws-1" comes back as the prefix of the action
// ids and inside "plan-ws-1", and the name "shop" closes the expected summaries. Changing either
// breaks those literals.
WorkspaceSummary workspace() { return WorkspaceSummary{"ws-1", "/tmp/shop", "shop", true, 5}; }

// Each row sets just the specialization and the stacks, so the phrase is checked apart from
// drafting. Stacks are joined with ", " after "with"; an empty list drops the word "with" too, and
// `unspecified` falls back to "software engineering".
TEST(PlanFocus, SpecializationPhraseWithTheTechStacks) {
  struct Case {
    Specialization specialization;
    std::vector<std::string> stacks;
    std::string expected;
  } cases[] = {
      {Specialization::backend, {"TypeScript", "Postgres"}, "backend engineering with TypeScript, Postgres"},
      {Specialization::frontend, {}, "frontend engineering"},
      {Specialization::fullStack, {}, "full-stack engineering"},
      {Specialization::devOps, {"Terraform"}, "DevOps engineering with Terraform"},
      {Specialization::qa, {}, "QA engineering"},
      {Specialization::data, {}, "data engineering"},
      {Specialization::mobile, {}, "mobile engineering"},
      {Specialization::unspecified, {}, "software engineering"},
  };
  for (const auto& c : cases) {
    OnboardingProfile profile;
    profile.specialization = c.specialization;
    profile.tech_stacks = c.stacks;
    EXPECT_EQ(plan_focus(profile), c.expected);
  }
}

// One profile is drafted from twice, first with its defaults and then with its provider mode,
// autonomy, specialization and stacks changed, to show that these reach the texts. The engagement
// mode stays the same, so indexes 1 and 2 are the draft and verify steps both times.
TEST(DraftPlan, ExistingProjectFillsEveryPlaceholderFromTheProfile) {
  OnboardingProfile profile;  // existingProject, unspecified, no stacks, bringYourOwn, planAndAsk
  auto plan = draft_initial_plan("", workspace(), profile);
  EXPECT_EQ(plan.id, "plan-ws-1");
  // An empty goal is passed through as it is; no default text takes its place.
  EXPECT_EQ(plan.goal, "");
  EXPECT_EQ(plan.workspace_id, "ws-1");
  EXPECT_EQ(plan.summary, "Initial gated software engineering plan for shop");
  // This shows that the plan carries the shared builder's output; the exact JSON of a context is
  // spelled out in the start-from-scratch test.
  EXPECT_EQ(plan.context, automation_plan_context(profile));
  // ASSERT ends the test on a wrong count, before the indexing below could run past the vector.
  ASSERT_EQ(plan.actions.size(), 3u);
  // `std::tie` makes a tuple of references and the const reference keeps that tuple alive, so the
  // three names refer to the elements of `plan.actions` without copying them.
  const auto& [scan, draft, verify] = std::tie(plan.actions[0], plan.actions[1], plan.actions[2]);
  // Comparing the whole action as text also fixes the key order, and that absent operations are
  // written as null instead of being left out.
  EXPECT_EQ(write_compact(scan),
            R"({"id":"ws-1-scan","title":"Inspect repository structure","description":"Read project metadata, source layout, and scanner context through a software engineering lens.","kind":"readOnly","risk":"low","requiresApproval":false,"commandInvocation":null,"gitOperation":null,"githubOperation":null})");
  EXPECT_EQ(draft.id, "ws-1-draft");
  EXPECT_EQ(draft.title, "Prepare implementation patch");
  EXPECT_EQ(draft.description,
            "Create a proposed change set aligned with software engineering, using connected AI coding runtime when a "
            "real provider is connected.");
  EXPECT_EQ(draft.kind, ActionKind::fileWrite);
  EXPECT_EQ(draft.risk, ActionRisk::medium);
  EXPECT_TRUE(draft.requires_approval);
  EXPECT_EQ(verify.id, "ws-1-verify");
  EXPECT_EQ(verify.title, "Run verification commands");
  EXPECT_EQ(verify.description,
            "Execute test, typecheck, or build commands after exact approval. Autonomy preference is plan and ask.");
  EXPECT_EQ(verify.kind, ActionKind::shellCommand);
  EXPECT_EQ(verify.risk, ActionRisk::high);

  profile.ai_provider_mode = AiProviderMode::brimvaleCredits;
  profile.autonomy_level = AutonomyLevel::autonomousWithinPolicy;
  profile.specialization = Specialization::backend;
  profile.tech_stacks = {"Go"};
  // Backend with Go gives the focus "backend engineering with Go", which lands unchanged between
  // "Initial gated " and " plan for shop".
  auto other = draft_initial_plan("Ship it", workspace(), profile);
  EXPECT_EQ(other.goal, "Ship it");
  EXPECT_EQ(other.summary, "Initial gated backend engineering with Go plan for shop");
  EXPECT_EQ(other.actions[1].description,
            "Create a proposed change set aligned with backend engineering with Go, using Brimvale-managed AI credits "
            "when a real provider is connected.");
  EXPECT_EQ(other.actions[2].description,
            "Execute test, typecheck, or build commands after exact approval. Autonomy preference is autonomous "
            "within policy.");
}

TEST(DraftPlan, StartFromScratchNamesTheIntegrationsInProfileOrder) {
  OnboardingProfile profile;
  profile.engagement_mode = EngagementMode::startFromScratch;
  profile.specialization = Specialization::mobile;
  auto plan = draft_initial_plan("goal", workspace(), profile);
  EXPECT_EQ(plan.summary, "Initial mobile engineering project blueprint for shop");
  ASSERT_EQ(plan.actions.size(), 3u);
  EXPECT_EQ(plan.actions[0].id, "ws-1-blueprint");
  EXPECT_EQ(plan.actions[0].title, "Draft product blueprint");
  EXPECT_EQ(plan.actions[0].description, "Turn the mission into a first architecture and MVP path for mobile engineering.");
  EXPECT_FALSE(plan.actions[0].requires_approval);
  EXPECT_EQ(plan.actions[0].kind, ActionKind::readOnly);
  EXPECT_EQ(plan.actions[1].id, "ws-1-scaffold");
  EXPECT_EQ(plan.actions[1].title, "Prepare starter scaffold");
  // Without integrations the closing sentence stays and says "none selected".
  EXPECT_EQ(plan.actions[1].description,
            "Propose the initial folder structure, package choices, and setup commands before writing files. "
            "Integration targets: none selected.");
  EXPECT_EQ(plan.actions[2].id, "ws-1-bootstrap");
  EXPECT_EQ(plan.actions[2].title, "Run bootstrap commands");
  EXPECT_EQ(plan.actions[2].description,
            "Execute dependency installation or starter build commands only after exact command approval.");
  EXPECT_EQ(plan.actions[2].kind, ActionKind::shellCommand);
  EXPECT_EQ(plan.actions[2].risk, ActionRisk::high);

  // Jira stands before GitHub, the reverse of alphabetical order, so a list sorted by name would
  // fail here.
  profile.preferred_integrations = {IntegrationPreference::jira, IntegrationPreference::github};
  auto with = draft_initial_plan("goal", workspace(), profile);
  EXPECT_EQ(with.actions[1].description,
            "Propose the initial folder structure, package choices, and setup commands before writing files. "
            "Integration targets: Jira, GitHub.");
  // The context uses the keys "jira" and "github" where the description shows display names. Empty
  // stacks are written as [], and the role is the profile's default, since this test sets none.
  EXPECT_EQ(write_compact(with.context),
            R"({"engagementMode":"startFromScratch","role":"aiSoftwareEngineer","specialization":"mobile","techStacks":[],"aiProviderMode":"bringYourOwn","autonomyLevel":"planAndAsk","integrations":["jira","github"]})");
}

}  // namespace
}  // namespace bv
