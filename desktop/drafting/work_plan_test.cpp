/*
 * Checks the work plan from the local draft through parsing and merging to the prompt and schema.
 * Small builders supply a task and a scan that agree with each other, and each test changes only
 * the fields it is about. Expected texts are written out in full, so a change of wording in the
 * plan or in a parse error shows up here. The parsing test also covers the implementation proposal
 * reader.
 */
#include "desktop/drafting/work_plan.hpp"

#include <gtest/gtest.h>

#include "desktop/drafting/draft_text.hpp"
#include "desktop/drafting/implementation_proposal.hpp"

namespace bv {
namespace {

using Strings = std::vector<std::string>;

// The padded ids and title, the mixed-case repository and the CRLF in the body are deliberate
// inputs: they show which fields are trimmed, lowercased or kept as given.
GitHubActiveTask task() {
  GitHubActiveTask t;
  t.user_id = " u1 ";
  t.project_item_id = "PVTI_1\t";
  t.repository_full_name = "Acme/Widget";
  t.number = 42;
  t.title = " Add login ";
  t.issue_body = "First line\n\n  second line  \r\n";
  t.url = "https://github.com/acme/widget/issues/42";
  t.status_name = "Ready";
  t.assignee_login = "dev";
  t.branch_name = "feature/login";
  t.project_title = "Roadmap";
  t.labels = {"bug"};
  return t;
}

// Matches task(): same branch, and the same repository apart from case, so the plain draft has no
// blockers. "package.json" is in both lists to exercise the removal of repeated targets.
WorkspaceScanResult scan() {
  WorkspaceScanResult s;
  s.workspace_id = " ws-0123456789abcdef";
  s.root_path = "/repo";
  s.profile.summary = "A web app.";
  s.git.branch = "feature/login";
  s.git.remote_url = "https://github.com/acme/widget.git";
  s.important_files = {"README.md", "package.json"};
  s.config_files = {"package.json", "Dockerfile", "tsconfig.json"};
  return s;
}

// Derives the command from the label, so an expected list of commands also shows the sorted order
// of the labels.
ProjectCommand cmd(ProjectCommandKind kind, std::string label) {
  ProjectCommand c;
  c.kind = kind;
  c.label = label;
  c.command = "run " + label;
  c.source = "package.json";
  return c;
}

TEST(ValidationCommands, KindThenLabelBytesThenScanOrder) {
  using K = ProjectCommandKind;
  // Same kind and label as the other "A", with only the command different, so the result shows
  // whether equal entries keep their scan order.
  auto a2 = cmd(K::test, "A");
  a2.command = "second A";
  const std::vector<ProjectCommand> commands{cmd(K::build, "B"), cmd(K::test, "Z"),  cmd(K::test, "A"),
                                             cmd(K::lint, "L"),  cmd(K::format, "F"), cmd(K::install, "I"), a2};
  Strings got;
  for (const auto& c : active_task_validation_commands(commands)) got.push_back(c.command);
  // Six commands qualify, as install is never selected. The three tests and the lint command fill
  // the limit of four, so build and format fall away.
  EXPECT_EQ(got, (Strings{"run A", "second A", "run Z", "run L"}));
  // A label that is the start of another sorts first, although it comes second in the input; the
  // dev command is filtered out.
  std::vector<ProjectCommand> prefixes{cmd(K::lint, "Lint all"), cmd(K::lint, "Lint"), cmd(K::dev, "D")};
  got.clear();
  for (const auto& c : active_task_validation_commands(prefixes)) got.push_back(c.label);
  EXPECT_EQ(got, (Strings{"Lint", "Lint all"}));
}

// Compares only the command texts, in order, because the kept entries are copies from the known
// list.
TEST(ValidationCommands, SanitisingDraftedCommands) {
  const std::vector<ActiveTaskWorkPlanCommand> known{{"Test", "pnpm test", ProjectCommandKind::test, "package.json"},
                                                     {"Lint", "pnpm lint", ProjectCommandKind::lint, "package.json"},
                                                     {"Build", "pnpm build", ProjectCommandKind::build, "package.json"}};
  struct Case {
    Strings drafted;
    Strings commands;
  };
  // The cases in turn: trimming, draft order and a dropped repeat; no known command; an empty
  // draft; four repeats that use up the limit before "pnpm lint" is reached; and a difference in
  // case, which is no match. The second, third and last fall back to the full known list.
  const std::vector<Case> cases{
      {{" pnpm lint ", "pnpm test", "pnpm lint"}, {"pnpm lint", "pnpm test"}},
      {{"npm test", "make"}, {"pnpm test", "pnpm lint", "pnpm build"}},
      {{}, {"pnpm test", "pnpm lint", "pnpm build"}},
      {{"pnpm test", "pnpm test", "pnpm test", "pnpm test", "pnpm lint"}, {"pnpm test"}},
      {{"PNPM TEST"}, {"pnpm test", "pnpm lint", "pnpm build"}},
  };
  for (const auto& c : cases) {
    std::vector<AiWorkPlanCommandDraft> drafted;
    for (const auto& d : c.drafted) drafted.push_back({d});
    Strings got;
    for (const auto& k : sanitize_ai_validation_commands(drafted, known)) got.push_back(k.command);
    EXPECT_EQ(got, c.commands);
  }
}

TEST(FileTargets, ReasonsAndSelection) {
  // "apps/Package.JSON" shows that case is ignored and that a name rule wins over the important
  // flag. "src/main.rs" and "tsconfig.json" match no name rule, so there the flag decides.
  const std::vector<std::tuple<std::string, bool, std::string>> reasons{
      {"web/README.md", false, "Project overview and local workflow notes."},
      {"apps/Package.JSON", true, "Frontend package metadata, scripts, and dependency clues."},
      {"Cargo.toml", false, "Rust package metadata and workspace structure."},
      {"src/App.csproj", false, ".NET project metadata and build/test entry points."},
      {"Dockerfile", false, "Runtime or infrastructure setup signal."},
      {"src/main.rs", true, "Scanner marked this as an important project file."},
      {"tsconfig.json", false, "Configuration file that may affect implementation or validation."},
  };
  for (const auto& [path, important, reason] : reasons) EXPECT_EQ(file_target_reason(path, important), reason) << path;

  WorkspaceScanResult s;
  // Ten important files, of which six are taken. The configuration file "i1" is a repeat, and "c1"
  // to "c3" would make nine, so the limit of eight drops "c3".
  for (int i = 0; i < 10; ++i) s.important_files.push_back("i" + std::to_string(i));
  s.config_files = {"i1", "c1", "c2", "c3"};
  Strings paths;
  for (const auto& t : active_task_file_targets(s)) paths.push_back(t.path);
  EXPECT_EQ(paths, (Strings{"i0", "i1", "i2", "i3", "i4", "i5", "c1", "c2"}));
}

// Pins the plan for the unmodified fixtures, where the branch and the remote match and the scan
// found no commands.
TEST(LocalWorkPlan, EveryField) {
  auto plan = draft_active_task_work_plan(task(), scan());
  ASSERT_TRUE(plan) << plan.error();
  // A fixed value for this user, project item and workspace, so a change in how the id is derived
  // makes the test fail.
  EXPECT_EQ(plan->id, "active-task-plan-47d9e1a8f79885a9");
  EXPECT_EQ(plan->user_id, "u1");
  EXPECT_EQ(plan->project_item_id, "PVTI_1");
  EXPECT_EQ(plan->workspace_id, "ws-0123456789abcdef");
  // The stored title keeps its spaces, while the objective below uses the trimmed one.
  EXPECT_EQ(plan->issue_title, " Add login ");
  // The blank line is skipped, and the padding and the "\r" of the second line are gone.
  EXPECT_EQ(plan->issue_body_summary, "First line second line");
  EXPECT_EQ(plan->objective, "Implement GitHub issue #42: Add login.");
  EXPECT_EQ(plan->context_summary, "A web app.");
  // Two important and three configuration files, less the repeated "package.json".
  EXPECT_EQ(plan->file_targets.size(), 4u);
  EXPECT_EQ(plan->file_targets[3].path, "tsconfig.json");
  Strings ids;
  for (const auto& s : plan->steps) ids.push_back(s.id);
  EXPECT_EQ(ids, (Strings{"confirm-scope", "inspect-context", "read-targets", "branch-ready", "smallest-change", "validate"}));
  EXPECT_EQ(plan->steps[0].detail,
            "Use GitHub issue #42 and Project Roadmap as the source of truth; avoid unrelated cleanup.");
  EXPECT_EQ(plan->steps[2].detail, "Begin with README.md, package.json.");
  // Without a command in the scan, the last step warns and the same text becomes the only risk.
  EXPECT_EQ(plan->steps[5].tone, WorkPlanTone::warning);
  EXPECT_EQ(plan->risks, (Strings{std::string(kNoValidationCommandRisk)}));
  EXPECT_TRUE(plan->blockers.empty());
  EXPECT_EQ(plan->source, ActiveTaskWorkPlanSource::localHeuristic);
}

// Changes the fixtures so that the warnings appear together, then varies the remote and the body
// length one after the other.
TEST(LocalWorkPlan, RisksBlockersAndSummaries) {
  auto t = task();
  // Only blank lines, so the body counts as missing although the field is set.
  t.issue_body = "\n  \n";
  auto s = scan();
  // Differs from the task's branch only in case, which is enough for the "branch-needed" step.
  s.git.branch = "Feature/Login";
  s.git.remote_url = "https://github.com/other/repo.git";
  s.git.has_uncommitted_changes = true;
  s.limits.reached = true;
  s.limits.max_files = 5000;
  // The two messages differ only in outer spaces, and the plan must show one of them.
  s.risks = {{ActionRisk::low, "Scan risk"}, {ActionRisk::low, " Scan risk "}};
  s.frameworks = {"React", "Vite"};
  s.package_managers = {"pnpm"};
  s.commands = {cmd(ProjectCommandKind::test, "Test")};
  auto plan = draft_active_task_work_plan(t, s);
  ASSERT_TRUE(plan);
  EXPECT_FALSE(plan->issue_body_summary);
  // The order is part of the check: scanner risk, missing body, scan limit. Targets and a command
  // exist, so their risks are absent.
  EXPECT_EQ(plan->risks, (Strings{"Scan risk",
                                  "Issue body is not available in the local task payload; open issue #42 if the title is "
                                  "not enough.",
                                  "The scanner stopped after 5000 files, so the context may be incomplete."}));
  EXPECT_EQ(plan->blockers, (Strings{"Remote mismatch: workspace points to other/repo, task belongs to acme/widget.",
                                     "Working tree has uncommitted changes. Confirm ownership before local edits."}));
  EXPECT_EQ(plan->steps[3].id, "branch-needed");
  EXPECT_EQ(plan->steps[5].tone, WorkPlanTone::success);
  // Frameworks are named before package managers.
  EXPECT_EQ(plan->context_summary, "A web app. Stack signals: React, Vite, pnpm.");

  // The uncommitted changes still add a second blocker, so index 0 picks the one about the remote.
  s.git.remote_url = "https://gitlab.com/acme/widget.git";
  EXPECT_EQ(draft_active_task_work_plan(t, s)->blockers[0],
            "Origin remote is not a recognized GitHub URL: https://gitlab.com/acme/widget.git.");
  s.git.remote_url.reset();
  EXPECT_EQ(draft_active_task_work_plan(t, s)->blockers[0],
            "No origin remote was detected, so Brimvale cannot verify repository identity.");

  // One byte over the limit: 697 characters and three dots make 700. The next case, at exactly
  // 700, is returned unchanged.
  t.issue_body = std::string(701, 'b');
  EXPECT_EQ(draft_active_task_work_plan(t, s)->issue_body_summary, std::string(697, 'b') + "...");
  t.issue_body = std::string(700, 'b');
  EXPECT_EQ(draft_active_task_work_plan(t, s)->issue_body_summary, std::string(700, 'b'));
}

TEST(LocalWorkPlan, IdentifierChecksInOrder) {
  auto t = task();
  auto s = scan();
  // Workspace and user id are both blank, so the message shows which check runs first. Restoring
  // the scan then reveals the user check, and restoring the user id the one for the project item.
  s.workspace_id = " ";
  t.user_id = "";
  EXPECT_EQ(draft_active_task_work_plan(t, s).error(), "workspace id cannot be empty");
  s = scan();
  EXPECT_EQ(draft_active_task_work_plan(t, s).error(), "user id is required for active task work plans");
  t = task();
  t.project_item_id = " ";
  EXPECT_EQ(draft_active_task_work_plan(t, s).error(), "project item id is required for active task work plans");
}

TEST(ParseDrafts, ToleranceAndFailures) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Column 137 in the expected error is the 128th bracket, after the nine characters of {"risks":
  // in front of it.
  const std::string nested = "{\"risks\":" + std::string(200, '[') + std::string(200, ']') + "}";
  // The first three show what is tolerated: missing fields, text and a code fence around the
  // object, an unknown key and a null tone. In "} then {" both braces exist but in the wrong
  // order. Two objects in a row fail at column 9, where the second begins. A null list is refused,
  // unlike a null tone.
  const std::vector<Case> cases{
      {"{}", ""},
      {"Here you go:\n```json\n{\"objective\":\"x\",\"confidence\":0.9}\n```\nThanks!", ""},
      {"{\"steps\":[{\"title\":\"t\",\"detail\":\"d\",\"tone\":null}]}", ""},
      {"no braces", "AI response did not contain a JSON object."},
      {"{ open", "AI response did not contain a complete JSON object."},
      {"} then {", "AI response JSON object was malformed."},
      {"{\"a\":1} {\"b\":2}", "AI response did not match the work plan JSON shape: trailing characters at line 1 column 9"},
      {"{\"risks\":null}", "AI response did not match the work plan JSON shape: invalid type: null, expected a sequence at line 1 column 10"},
      {"{\"objective\":\"a\",\"objective\":\"b\"}", "AI response did not match the work plan JSON shape: duplicate field `objective` at line 1 column 30"},
      {"{\"steps\":[{\"tone\":\"info\"}]}", "AI response did not match the work plan JSON shape: unknown variant `info`, expected one of `neutral`, `success`, `warning`, `error` at line 1 column 19"},
      {nested, "AI response did not match the work plan JSON shape: recursion limit exceeded at line 1 column 137"},
      {"", "AI response did not contain a JSON object."},
  };
  for (const auto& c : cases) {
    auto draft = parse_ai_work_plan_draft(c.text);
    if (c.error.empty()) EXPECT_TRUE(draft) << c.text << ": " << draft.error();
    else EXPECT_EQ(draft ? std::string("read") : draft.error(), c.error) << c.text;
  }
  // A file entry may also be an array with its fields by position. The entry stops after three
  // values, and the risk is then simply absent.
  auto array_form = parse_ai_implementation_proposal_draft(R"({"files":[["./docs/guide.md","i",["c"]]]})");
  ASSERT_TRUE(array_form) << array_form.error();
  EXPECT_EQ(array_form->files[0].path, "./docs/guide.md");
  EXPECT_FALSE(array_form->files[0].risk);
  // An explicit null is not the same as a left-out field: for this boolean it is an error.
  EXPECT_EQ(parse_ai_implementation_proposal_draft(R"({"files":[{"newFile":null}]})").error(),
            "AI response did not match the implementation proposal JSON shape: invalid type: null, expected a boolean at "
            "line 1 column 22");
}

TEST(MergeWorkPlan, DraftOverLocal) {
  auto local = *draft_active_task_work_plan(task(), scan());
  // Set after the draft was made, so the local risks still include the one about missing commands.
  local.validation_commands = {{"Test", "pnpm test", ProjectCommandKind::test, "package.json"}};
  AiWorkPlanDraft draft;
  // Over the limit of 240: 237 characters and three dots remain.
  draft.objective = std::string(300, 'o');
  // One of four survives: two paths are refused, and the last usable one repeats the second after
  // cleaning. Its empty reason gets the default text.
  draft.file_targets = {{"../secret.txt", "r"}, {"./src/app.ts", ""}, {"src/app.ts", "dup"}, {"/etc/hosts", "r"}};
  // The first has no title and is skipped, the second has no id or tone, and the third brings
  // both.
  draft.steps = {{"A", "", "d", std::nullopt}, {"", "Title", "Detail", std::nullopt}, {"x", "T2", "D2", WorkPlanTone::error}};
  draft.validation_commands = {{"pnpm test"}, {"rm -rf /"}};
  // Neither entry may change the list: one is blank, and the other restates a risk the local plan
  // already has.
  draft.risks = {"  ", "No test command was detected during the scan."};
  draft.blockers = {"Needs review", "Needs review"};
  auto merged = merge_ai_work_plan_draft(local, draft, AiProviderId::codex, "Codex CLI");
  EXPECT_EQ(merged.objective, std::string(237, 'o') + "...");
  // The draft leaves the summary empty, so the local one stays.
  EXPECT_EQ(merged.context_summary, local.context_summary);
  ASSERT_EQ(merged.file_targets.size(), 1u);
  EXPECT_EQ(merged.file_targets[0].path, "src/app.ts");
  EXPECT_EQ(merged.file_targets[0].reason, "AI selected this likely target.");
  ASSERT_EQ(merged.steps.size(), 2u);
  // The number is the position in the draft, which still counts the skipped first step.
  EXPECT_EQ(merged.steps[0].id, "ai-step-2");
  EXPECT_EQ(merged.steps[0].tone, WorkPlanTone::neutral);
  EXPECT_EQ(merged.steps[1].id, "x");
  EXPECT_EQ(merged.validation_commands, local.validation_commands);
  EXPECT_EQ(merged.risks, local.risks);
  EXPECT_EQ(merged.blockers, (Strings{"Needs review"}));
  EXPECT_EQ(merged.source, ActiveTaskWorkPlanSource::aiProvider);
  EXPECT_EQ(merged.ai_provider, AiProviderId::codex);
  EXPECT_EQ(merged.ai_model, "Codex CLI");
  // Identity and creation time belong to the local plan and pass through the merge.
  EXPECT_EQ(merged.id, local.id);
  EXPECT_EQ(merged.generated_at, local.generated_at);

  // A draft without content must leave the local targets and steps untouched.
  auto empty = merge_ai_work_plan_draft(local, {}, AiProviderId::codex, "Codex CLI");
  EXPECT_EQ(empty.file_targets, local.file_targets);
  EXPECT_EQ(empty.steps, local.steps);
}

TEST(PromptAndSchema, KeysInByteOrderAtEveryLevel) {
  auto local = *draft_active_task_work_plan(task(), scan());
  // Options are given but hold no lens and only a blank seed, which tests the defaults: the
  // standard lens and a null seed.
  const auto prompt = active_task_work_plan_user_prompt(task(), scan(), local, std::nullopt,
                                                        ActiveTaskWorkPlanDraftOptions{std::nullopt, "  "});
  ASSERT_TRUE(prompt.starts_with("Draft the active task work plan from this JSON context:\n{\n  \"fileContextPack\": null,\n  \"localSafetyBaseline\": {\n    \"blockers\": [],"))
      << prompt.substr(0, 300);
  // The instruction takes exactly one line, so the JSON starts after the first line break.
  const auto context = Json::parse(prompt.substr(prompt.find('\n') + 1));
  EXPECT_EQ(context["planningPreferences"],
            (Json{{"intent", "targeted implementation with enough context and focused validation for normal product work"},
                            {"label", "Standard"},
                            {"lens", "standard"},
                            {"seed", nullptr}}));
  // The prompt carries the body as stored, not the shortened summary from the plan.
  EXPECT_EQ(context["task"]["body"], "First line\n\n  second line  \r\n");
  EXPECT_EQ(context["rules"].size(), 10u);
  EXPECT_NE(prompt.find("\"task\": {\n    \"assigneeLogin\": \"dev\","), std::string::npos);
  EXPECT_NE(prompt.find("\"steps\": [\n      {\n        \"detail\":"), std::string::npos);

  const auto schema = active_task_work_plan_json_schema();
  EXPECT_TRUE(schema.dump().starts_with(
      R"({"name":"brimvale_active_task_work_plan","schema":{"additionalProperties":false,"properties":{"blockers":)"))
      << schema.dump();
  EXPECT_EQ(schema["schema"]["required"],
            (Json{"objective", "contextSummary", "fileTargets", "steps", "validationCommands", "risks", "blockers"}));
  // Lists each kind, including dev, install and other, which the local selection never picks.
  EXPECT_EQ(schema["schema"]["properties"]["validationCommands"]["items"]["properties"]["kind"]["enum"],
            (Json{"dev", "build", "test", "lint", "format", "install", "other"}));
  EXPECT_EQ(schema["strict"], true);
  // No options this time, so the preferences are null as a whole instead of filled with defaults.
  const auto request = active_task_work_plan_completion_request(AiProviderId::codex, task(), scan(), local, std::nullopt,
                                                                std::nullopt);
  ASSERT_EQ(request.messages.size(), 2u);
  EXPECT_TRUE(request.messages[0].content.starts_with("You are Brimvale, a local-gated AI software engineer. Draft a read-only"));
  EXPECT_NE(request.messages[1].content.find("\"planningPreferences\": null"), std::string::npos);
}

}  // namespace
}  // namespace bv
