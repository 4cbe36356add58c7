// The texts handed to the Codex tool, pinned byte for byte: the user prompt of every draft and the
// output schema file of every answer. Their keys stand in byte order at every depth (nested
// records included), whatever order the code builds them in; a change in any byte of a prompt
// changes what the tool is asked and must be made on purpose, with the digest below updated.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/codec.hpp"
#include "desktop/drafting/implementation_proposal.hpp"
#include "desktop/drafting/patch_preview.hpp"
#include "desktop/drafting/work_plan.hpp"

namespace bv {
namespace {

// FNV-1a, 64 bits: enough to tell two texts apart, short enough to pin in a table.
std::string digest(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  // The XOR comes before the multiplication, as FNV-1a requires, and the product wraps modulo
  // 2^64, which is well defined for unsigned types. Reading each byte as unsigned char keeps those
  // above 0x7f, such as the accented letter in the issue body, from being sign-extended.
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  // Sixteen hex digits and the terminating zero. The format pads with zeros, so a small hash still
  // has the full width used in the table.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return hex;
}

// Fixed values only. Any of them that reaches a prompt is part of its digest, so an edit here can
// move several digests at once.
GitHubActiveTask prompt_task() {
  GitHubActiveTask t;
  t.user_id = "u1";
  t.project_item_id = "PVTI_1";
  t.repository_full_name = "acme/widget";
  t.number = 7;
  t.title = "Add a login page";
  // Two UTF-8 bytes written as escapes, so the text does not depend on this file's encoding and a
  // prompt that includes it also pins how non-ASCII text is written.
  t.issue_body = "Body \xc3\xa9";
  t.url = "https://github.com/acme/widget/issues/7";
  t.status_name = "Ready";
  t.assignee_login = "dev";
  t.branch_name = "feature/login";
  t.project_title = "Roadmap";
  t.labels = {"bug", "ui"};
  return t;
}

WorkspaceScanResult prompt_scan() {
  WorkspaceScanResult s;
  s.workspace_id = "ws-1";
  s.root_path = "/repo";
  s.profile.summary = "A web app.";
  s.profile.signals = {"react"};
  // One default-built element is enough to show a nested record's keys; an empty list would leave
  // nothing of them to pin.
  s.files = {WorkspaceFile{}};
  s.languages = {LanguageSummary{}};
  s.package_managers = {"pnpm"};
  s.frameworks = {"react"};
  ProjectCommand test;
  test.kind = ProjectCommandKind::test;
  test.label = "Test";
  test.command = "pnpm test";
  test.source = "package.json";
  s.commands = {test};
  s.config_files = {"package.json"};
  s.important_files = {"README.md", "src/login.tsx"};
  s.risks = {WorkspaceRisk{}};
  s.git.branch = "feature/login";
  return s;
}

ActiveTaskFileContextPack pack() {
  ActiveTaskFileContextPack p;
  p.files = {ActiveTaskFileContextEntry{}};
  p.skipped = {{"big.bin", "too large"}};
  // A constant instead of the clock, so the pack is the same on every run.
  p.generated_at = 1700000000;
  return p;
}

// Written out by hand, not drafted, with the same user, item, workspace, repository and issue as
// the task and scan above. The pull request number differs from the issue number, so mixing them
// up in a prompt would change its digest.
ActiveTaskFeedbackWorkPlan feedback_plan() {
  ActiveTaskFeedbackWorkPlan p;
  p.user_id = "u1";
  p.project_item_id = "PVTI_1";
  p.workspace_id = "ws-1";
  p.repository_full_name = "acme/widget";
  p.issue_number = 7;
  p.branch_name = "feature/login";
  p.pull_request_number = 9;
  p.pull_request_url = "https://github.com/acme/widget/pull/9";
  p.summary = "Fix the review comments.";
  p.signals = {ActiveTaskFeedbackSignal{}};
  p.file_targets = {{"src/login.tsx", "review comment"}};
  p.steps = {ActiveTaskWorkPlanStep{}};
  p.validation_commands = {ActiveTaskWorkPlanCommand{}};
  p.risks = {"risk"};
  p.blockers = {"blocker"};
  return p;
}

TEST(PromptTexts, StayByteForByte) {
  // Each record feeds the next: the plan goes into the proposal, and the proposal into the
  // preview. Each result is asserted before it is dereferenced, because reading the value of a
  // failed `std::expected` is undefined. They are drafted anew on every run, so the digests hold
  // only while whatever the prompts take from them stays the same.
  const auto drafted_plan = draft_active_task_work_plan(prompt_task(), prompt_scan());
  ASSERT_TRUE(drafted_plan) << drafted_plan.error();
  const auto& plan = *drafted_plan;
  const auto drafted_proposal = draft_active_task_implementation_proposal(prompt_task(), prompt_scan(), plan, pack());
  ASSERT_TRUE(drafted_proposal) << drafted_proposal.error();
  const auto& proposal = *drafted_proposal;
  const auto drafted_fix = draft_active_task_feedback_fix_proposal(prompt_task(), prompt_scan(), feedback_plan());
  ASSERT_TRUE(drafted_fix) << drafted_fix.error();
  const auto& fix = *drafted_fix;
  PatchSourceContext source;
  PatchSourceFile login;
  login.path = "src/login.tsx";
  login.exists = true;
  login.byte_count = 1;
  source.files = {login};
  source.skipped = {{"src/big.ts", "too large"}};
  // Works on a copy, so the proposal prompt still sees the drafted one. Marking the first file as
  // new makes it a patch target whether or not its source was read, which keeps the prompt's
  // target list from being empty. The drafted proposal must have at least one file for this.
  auto with_target = proposal;
  with_target.files.front().new_file = true;
  const auto drafted_preview = draft_active_task_patch_preview(with_target, "act-1", source);
  ASSERT_TRUE(drafted_preview) << drafted_preview.error();
  const auto& local_preview = *drafted_preview;
  const ActiveTaskWorkPlanDraftOptions options{ActiveTaskWorkPlanLens::standard, "keep it small"};

  struct Case {
    std::string name;
    std::string text;
    std::string digest;
  };
  // The work plan prompt appears twice, without and then with its optional pack and options, since
  // either form can change alone. Schemas are hashed as pretty-printed text, so a change in
  // indentation counts as well.
  const std::vector<Case> cases{
      {"work plan", active_task_work_plan_user_prompt(prompt_task(), prompt_scan(), plan, std::nullopt, std::nullopt), "be6a2f6ac268af97"},
      {"work plan with pack and lens", active_task_work_plan_user_prompt(prompt_task(), prompt_scan(), plan, pack(), options), "a974158ac62feeaa"},
      {"implementation proposal", active_task_implementation_proposal_user_prompt(prompt_task(), plan, pack(), proposal), "380574d691792f17"},
      {"feedback fix proposal", active_task_feedback_fix_proposal_user_prompt(prompt_task(), feedback_plan(), fix), "fb7af8a86e99eb78"},
      {"patch preview", active_task_patch_preview_user_prompt(prompt_task(), with_target, "act-1", source, local_preview), "a4e41ef7085b96be"},
      {"work plan schema", dump_pretty(Json(active_task_work_plan_json_schema())), "1712cab8c1ba656c"},
      {"proposal schema", dump_pretty(Json(active_task_implementation_proposal_json_schema())), "b1756e2d8a83e62e"},
      {"patch preview schema", dump_pretty(Json(active_task_patch_preview_json_schema())), "6c03dcba267999ed"},
  };
  // A mismatch does not stop the loop, so one run reports every changed text. The failure prints
  // the new digest and also the whole text, because a hash cannot show what changed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digest(c.text), c.digest) << c.text.size() << " bytes:\n" << c.text;
  }
}

}  // namespace
}  // namespace bv
