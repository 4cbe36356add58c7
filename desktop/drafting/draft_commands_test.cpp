// The drafting commands through brimvale-invoke, on a real repository opened with workspace_open,
// with the fake Codex tool answering.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/support/fake_codex.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using Ordered = nlohmann::ordered_json;

// Two tests compare a plan's last risk with this text as a whole, so a change of wording in the
// command must be made here too.
const std::string kNotReadyPlanRisk = "AI provider is not ready, so Brimvale generated a local deterministic proposal.";

// The fixture opens a sandbox clone through the commands themselves, then hands each test JSON
// arguments that describe one task of one user in that workspace. The builders below repeat the
// same user, project item, repository, issue number and workspace id, because the commands refuse
// inputs that disagree. A refusal test therefore copies one input and changes a single field.
class DraftCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolving symbolic links matters because the tests compare this path as text with the folder
    // argument the tool was started with.
    repo_ = fs::canonical(sandbox_.clone("widget"));
    // The sandbox and the fake tool are members, so both already exist when the invoker is made
    // here.
    invoker_ = std::make_unique<test::Invoker>();
    // The id from this answer is needed before anything else: the scan below takes it, and pack(),
    // proposal() and feedback_plan() copy it into their workspaceId.
    auto opened = call("workspace_open", {{"path", repo_.string()}});
    workspace_id_ = opened["id"].get<std::string>();
    scan_ = call("workspace_scan", {{"workspaceId", workspace_id_}});
    // The page may send a scan whose root names another folder: the tool still runs in the
    // folder the workspace was opened at.
    scan_["rootPath"] = "/somewhere/else";
  }

  // Runs a command that is expected to succeed and returns what is under "ok". An error answer is
  // recorded as a test failure, but the test goes on with a null JSON value, so a later failure in
  // the same test may only follow from this one.
  json call(std::string_view name, const json& args) {
    auto answer = invoker_->call(name, Ordered(args));
    EXPECT_TRUE(answer.contains("ok")) << name << ": " << answer.dump();
    return answer.contains("ok") ? json(answer["ok"]) : json();
  }
  // The counterpart of call() for refusals: it returns the error text, or an empty string plus a
  // recorded failure when the command succeeded.
  std::string error(std::string_view name, const json& args) {
    auto answer = invoker_->call(name, Ordered(args));
    EXPECT_TRUE(answer.contains("error")) << name << ": " << answer.dump();
    return answer.contains("error") ? answer["error"].get<std::string>() : std::string();
  }

  // Issue 42 on branch main. The other builders carry the same values, and a plan whose branchName
  // differs from this one is refused.
  json task() const {
    return {{"userId", "u1"},          {"projectItemId", "PVTI_1"}, {"issueId", "I_1"},
            {"repositoryFullName", "acme/widget"}, {"number", 42}, {"title", "Add login"},
            {"issueBody", "Users need a login page."}, {"url", "https://github.com/acme/widget/issues/42"},
            {"statusName", "In Progress"}, {"statusOptionId", "opt"}, {"assigneeLogin", "dev"},
            {"branchName", "main"},       {"projectId", "P_1"},      {"projectTitle", "Roadmap"},
            {"claimedAt", 1}};
  }

  // A context pack of one file, README.md. Its issueNumber and workspaceId have to agree with the
  // task and the scan, or the implementation proposal command turns it down.
  json pack() const {
    return {{"id", "active-task-file-context-x"},
            {"userId", "u1"},
            {"projectItemId", "PVTI_1"},
            {"workspaceId", workspace_id_},
            {"repositoryFullName", "acme/widget"},
            {"issueNumber", 42},
            {"files", json::array({{{"path", "README.md"}, {"reason", "r"}, {"byteCount", 10}, {"lineCount", 1},
                                   {"language", "Markdown"}, {"summary", "Readme"}, {"signals", json::array()}}})},
            {"skipped", json::array()},
            {"limits", {{"maxFiles", 8}, {"maxBytesPerFile", 24576}, {"maxTotalBytes", 98304}}},
            {"generatedAt", 5}};
  }

  // An implementation proposal for README.md of the opened workspace.
  json proposal() const {
    // The inner braces around "Add a line" make a JSON array with one string, not a plain string.
    // No queuedActionId is given, so this proposal stands for one that was not queued.
    return {{"id", "active-task-implementation-x"}, {"userId", "u1"}, {"projectItemId", "PVTI_1"},
            {"workspaceId", workspace_id_}, {"repositoryFullName", "acme/widget"}, {"issueNumber", 42},
            {"issueTitle", "Add login"}, {"branchName", "main"}, {"summary", "Document the login page"},
            {"files", json::array({{{"path", "README.md"}, {"intent", "Document login"},
                                    {"expectedChanges", {"Add a line"}}, {"risk", "low"}, {"newFile", false}}})},
            {"validationCommands", json::array()}, {"risks", json::array()}, {"blockers", json::array()},
            {"source", "localHeuristic"}, {"generatedAt", 5}};
  }

  // The single signal carries a path, a line and a detail, from which the local fix proposal
  // builds its expected change: "Address failed check feedback at README.md:3: Test failed".
  json feedback_plan() const {
    return {{"id", "active-task-feedback-plan-1"}, {"userId", "u1"}, {"projectItemId", "PVTI_1"},
            {"workspaceId", workspace_id_}, {"repositoryFullName", "acme/widget"}, {"issueNumber", 42},
            {"issueTitle", "Add login"}, {"branchName", "main"}, {"pullRequestNumber", 17},
            {"pullRequestUrl", "https://github.com/acme/widget/pull/17"}, {"summary", "Feedback"},
            {"signals", json::array({{{"kind", "checkFailure"}, {"title", "CI"}, {"detail", "Test failed"}, {"tone", "error"},
                                     {"url", nullptr}, {"path", "README.md"}, {"line", 3}}})},
            {"fileTargets", json::array({{{"path", "README.md"}, {"reason", "Failing"}}})},
            {"steps", json::array()}, {"validationCommands", json::array()}, {"risks", json::array()},
            {"blockers", json::array()}, {"source", "localHeuristic"}, {"generatedAt", 5}};
  }

  // Reads the file from disk on each call, so a test sees what the command really wrote and not
  // what it answered. Parsing throws when the text is not JSON; use exists() first where the file
  // may not be there yet.
  json stored(std::string_view file) const { return json::parse(test::read_file(sandbox_.root() / ".local/share/Brimvale" / file)); }
  bool exists(std::string_view file) const { return fs::exists(sandbox_.root() / ".local/share/Brimvale" / file); }

  // Must stay declared before fake_, whose initializer calls sandbox_.root(). Members are
  // destroyed in reverse order, so the invoker goes first and the sandbox last.
  test::GitSandbox sandbox_;
  test::FakeCodex fake_{sandbox_.root()};
  fs::path repo_;
  std::unique_ptr<test::Invoker> invoker_;
  std::string workspace_id_;
  json scan_;
  // Filled only by the fallback test, whose argument builders read it when they are called.
  json plan_json_;
};

TEST_F(DraftCommands, WorkPlanOnItsThreeRoads) {
  // Not ready: signed in with an API key only; no run is started.
  fake_.script({{"loginStatus", {{"stdout", "Logged in using an API key"}}}});
  // The context pack and the options are left out here; the command accepts a draft without them.
  auto plan = call("github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}});
  EXPECT_EQ(plan["source"], "localHeuristic");
  EXPECT_EQ(plan["aiProvider"], nullptr);
  // The reason for a fallback is appended after the plan's own risks, which is why the tests look
  // at the last entry.
  EXPECT_EQ(plan["risks"].back(), kNotReadyPlanRisk);
  EXPECT_TRUE(fake_.exec_calls().empty());
  // The JSON type used here keeps keys in insertion order and compares them in that order, so the
  // stored plan must match the answer in its key order too.
  EXPECT_EQ(stored("github-active-task-work-plans.json")[0], plan);

  // AI success.
  fake_.signed_in({{"answer", json{{"objective", "AI objective"},
                                   {"steps", json::array({{{"id", "Read It"}, {"title", "Read"}, {"detail", "Read README.md"}}})},
                                   {"risks", {"AI risk"}}}
                                  .dump()}});
  // This call adds the pack and the "surgical" lens; the checks on the prompt below show that both
  // reach the tool.
  plan = call("github_active_task_work_plan_draft",
              {{"activeTask", task()}, {"scan", scan_}, {"fileContextPack", pack()}, {"options", {{"lens", "surgical"}}}});
  EXPECT_EQ(plan["source"], "aiProvider");
  EXPECT_EQ(plan["aiProvider"], "codex");
  EXPECT_EQ(plan["aiModel"], "Codex CLI");
  EXPECT_EQ(plan["objective"], "AI objective");
  // The answer's step is tidied before it is used: the id "Read It" becomes "read-it", and the
  // tone it did not give is filled in as "neutral".
  EXPECT_EQ(plan["steps"], json::array({{{"id", "read-it"}, {"title", "Read"}, {"detail", "Read README.md"}, {"tone", "neutral"}}}));
  EXPECT_EQ(plan["risks"].back(), "AI risk");
  auto execs = fake_.exec_calls();
  ASSERT_EQ(execs.size(), 1u);
  // The folder passed to the tool is the opened repository, although scan_ says "/somewhere/else".
  // Taking it from the scan's rootPath would fail here.
  EXPECT_EQ(execs[0]["argv"][4], repo_.string());
  // The schema travels as a path, not as text. The file is read after the command has answered, so
  // it must still be there when the run is over.
  const fs::path schema_path = execs[0]["argv"][11].get<std::string>();
  EXPECT_TRUE(schema_path.filename().string().starts_with("codex-work-plan-schema-"));
  const auto schema = json::parse(test::read_file(schema_path));
  // All seven keys are required of the tool by the schema, while the answer above gave only three
  // of them and was still accepted: the parsing is more lenient than the schema.
  EXPECT_EQ(schema["required"], (json{"objective", "contextSummary", "fileTargets", "steps", "validationCommands", "risks", "blockers"}));
  const std::string prompt = execs[0]["stdin"];
  EXPECT_TRUE(prompt.starts_with("You are Brimvale, a local-gated AI software engineer. Draft a read-only")) << prompt.substr(0, 100);
  // Pins the layout of the context as well as its content: a blank line before the heading, two
  // spaces of indentation and fileContextPack as the first key.
  EXPECT_NE(prompt.find("\n\nDraft the active task work plan from this JSON context:\n{\n  \"fileContextPack\": {"), std::string::npos);
  EXPECT_NE(prompt.find("\"lens\": \"surgical\""), std::string::npos);
  // Two drafts were made for the same task, yet one entry remains: the AI plan took the place of
  // the local one.
  EXPECT_EQ(stored("github-active-task-work-plans.json").size(), 1u);

  // AI failure.
  fake_.signed_in({{"stderr", "boom"}, {"exit", 3}});
  // Exit code 3 with "boom" on stderr must end up in the reason as "exit status: 3. boom", so the
  // user can see what the tool itself said.
  plan = call("github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}});
  EXPECT_EQ(plan["source"], "localHeuristic");
  EXPECT_EQ(plan["risks"].back(),
            "AI proposal failed: Codex runtime exited with exit status: 3. boom. Brimvale generated a local deterministic "
            "fallback.");

  // Argument errors store nothing new.
  const auto before = test::read_file(sandbox_.root() / ".local/share/Brimvale/github-active-task-work-plans.json");
  // A missing argument is reported before any drafting, with the key named twice: once by the
  // wrapper and once by the inner message.
  EXPECT_EQ(error("github_active_task_work_plan_draft", {{"activeTask", task()}}),
            "invalid args `scan` for command `github_active_task_work_plan_draft`: command "
            "github_active_task_work_plan_draft missing required key scan");
  EXPECT_EQ(error("github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}, {"options", {{"lens", "wide"}}}}),
            "invalid args `options` for command `github_active_task_work_plan_draft`: unknown variant `wide`, expected one "
            "of `surgical`, `standard`, `thorough`");
  // Comparing the raw text also catches a rewrite of the file that would leave the parsed content
  // the same.
  EXPECT_EQ(test::read_file(sandbox_.root() / ".local/share/Brimvale/github-active-task-work-plans.json"), before);
}

// One row per way the tool's answer or run can fail; each leaves the failure line on the plan.
TEST_F(DraftCommands, AiStepFailures) {
  struct Case {
    std::string name;
    json exec;
    std::string detail;  // the text inside "AI proposal failed: {}. Brimvale ..."; "" = the AI answer was used
  };
  // The prefix {"risks": is 9 characters long, so the column 137 expected below is the 128th
  // opening bracket (9 + 128). The 200 brackets go well past that point.
  const std::string nested = "{\"risks\":" + std::string(200, '[') + std::string(200, ']') + "}";
  // The details are exact. Columns count from 1: in {"risks":"one"} column 10 is the opening quote
  // of the value, and in the repeated key case column 30 is the opening quote of the second value.
  // The signal row ends in a space because the tool wrote nothing to stderr after the status. An
  // empty or absent answer file makes the command look at stdout, which the last two rows use,
  // once with JSON and once with 1 MiB without any.
  const std::vector<Case> cases{
      {"signal", {{"signal", 9}}, "Codex runtime exited with signal: 9 (SIGKILL). "},
      {"garbage", {{"answer", "not json at all"}}, "AI response did not contain a JSON object."},
      {"fenced JSON", {{"answer", "```json\n{\"objective\":\"Fenced\"}\n```"}}, ""},
      {"wrong type", {{"answer", "{\"risks\":\"one\"}"}},
       "AI response did not match the work plan JSON shape: invalid type: string \"one\", expected a sequence at line 1 column 10"},
      {"repeated key", {{"answer", "{\"objective\":\"a\",\"objective\":\"b\"}"}},
       "AI response did not match the work plan JSON shape: duplicate field `objective` at line 1 column 30"},
      {"nesting 200", {{"answer", nested}},
       "AI response did not match the work plan JSON shape: recursion limit exceeded at line 1 column 137"},
      {"empty output file, answer on stdout", {{"answer", ""}, {"stdout", "{\"objective\":\"From stdout\"}"}}, ""},
      {"1 MiB on stdout", {{"answer", nullptr}, {"stdoutBytes", 1 << 20}}, "AI response did not contain a JSON object."},
  };
  // The cases share one store, so from the fenced JSON row on an AI plan is already stored. Only
  // the answers are checked here, and a failed run must still answer with the local plan.
  for (const auto& c : cases) {
    fake_.signed_in(c.exec);
    auto plan = call("github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}});
    if (c.detail.empty()) {
      EXPECT_EQ(plan["source"], "aiProvider") << c.name;
    } else {
      EXPECT_EQ(plan["source"], "localHeuristic") << c.name;
      // The template adds its own period after the detail, so a detail that already ends in one
      // gives two in a row.
      EXPECT_EQ(plan["risks"].back(), "AI proposal failed: " + c.detail + ". Brimvale generated a local deterministic fallback.")
          << c.name;
    }
  }
}

// Follows the chain a user would: a plan drafted while signed out feeds the implementation
// proposal, first without the AI, then with it, then with a failing run. The feedback fix proposal
// then goes through the same kind of checks from its own work plan.
TEST_F(DraftCommands, ImplementationProposalAndFeedbackFix) {
  fake_.script({{"loginStatus", {{"stdout", "Not logged in"}}}});
  // A real drafted plan is used as input, not a handwritten one, so it agrees with the task and
  // the workspace by construction.
  auto plan = call("github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}});
  auto proposal = call("github_active_task_implementation_proposal_draft",
                       {{"activeTask", task()}, {"scan", scan_}, {"plan", plan}, {"fileContextPack", pack()}});
  EXPECT_EQ(proposal["risks"].back(),
            "AI provider is not ready, so Brimvale generated a local deterministic implementation proposal.");
  EXPECT_EQ(proposal["source"], "localHeuristic");

  fake_.signed_in({{"answer", json{{"summary", "AI summary"},
                                   {"files", json::array({{{"path", "./README.md"}, {"intent", "Document login"},
                                                           {"expectedChanges", {"Add a section"}}, {"risk", "low"}, {"newFile", false}}})}}
                                  .dump()}});
  proposal = call("github_active_task_implementation_proposal_draft",
                  {{"activeTask", task()}, {"scan", scan_}, {"plan", plan}, {"fileContextPack", pack()}});
  EXPECT_EQ(proposal["summary"], "AI summary");
  // The tool answered "./README.md"; the path is brought to the form the pack uses, so that later
  // steps can compare the two as text.
  EXPECT_EQ(proposal["files"][0]["path"], "README.md");
  EXPECT_EQ(proposal["aiModel"], "Codex CLI");
  // Drafting does not queue anything: the field stays null in a fresh proposal.
  EXPECT_EQ(proposal["queuedActionId"], nullptr);
  auto execs = fake_.exec_calls();
  // The signed-out calls before this one started no run, so the whole log holds just this one.
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_EQ(execs[0]["argv"][4], repo_.string());
  EXPECT_TRUE(fs::path(execs[0]["argv"][11].get<std::string>()).filename().string().starts_with("codex-implementation-proposal-schema-"));
  EXPECT_EQ(stored("github-active-task-implementation-proposals.json")[0], proposal);

  fake_.signed_in({{"hang", false}, {"exit", 1}, {"stderr", "nope"}});
  proposal = call("github_active_task_implementation_proposal_draft",
                  {{"activeTask", task()}, {"scan", scan_}, {"plan", plan}, {"fileContextPack", pack()}});
  EXPECT_EQ(proposal["risks"].back(),
            "AI implementation proposal failed: Codex runtime exited with exit status: 1. nope. Brimvale generated a local "
            "deterministic fallback.");

  auto other_pack = pack();
  // Only the issue number differs (7 against 42), yet the message speaks of the workspace: one
  // text covers a mismatch of the pack's identity.
  other_pack["issueNumber"] = 7;
  EXPECT_EQ(error("github_active_task_implementation_proposal_draft",
                  {{"activeTask", task()}, {"scan", scan_}, {"plan", plan}, {"fileContextPack", other_pack}}),
            "file context pack does not match the active task workspace");
  auto other_plan = plan;
  // The issue is still the same here; a different branch alone is enough for the plan to be
  // refused.
  other_plan["branchName"] = "other";
  EXPECT_EQ(error("github_active_task_implementation_proposal_draft",
                  {{"activeTask", task()}, {"scan", scan_}, {"plan", other_plan}, {"fileContextPack", pack()}}),
            "active task work plan does not match the active GitHub issue");

  // Feedback fix proposal.
  json feedback = feedback_plan();
  // The answer holds a summary and no files, to show that what the AI leaves out is kept from the
  // local proposal.
  fake_.signed_in({{"answer", "{\"summary\":\"Fix it\"}"}});
  auto fix = call("github_active_task_feedback_fix_proposal_draft", {{"activeTask", task()}, {"scan", scan_}, {"feedbackWorkPlan", feedback}});
  EXPECT_EQ(fix["summary"], "Fix it");
  EXPECT_EQ(fix["files"][0]["expectedChanges"][0], "Address failed check feedback at README.md:3: Test failed");
  EXPECT_EQ(fix["source"], "aiProvider");
  // The log now also holds the implementation runs from above, so the run in question is the last
  // one.
  EXPECT_TRUE(fs::path(fake_.exec_calls().back()["argv"][11].get<std::string>()).filename().string().starts_with(
      "codex-feedback-fix-proposal-schema-"));
  // Events of one second keep their order of arrival, so look the draft's event up.
  const auto events = stored("audit-events.json");
  EXPECT_TRUE(std::ranges::any_of(events, [](const json& e) { return e["message"] == "Drafted PR feedback fix proposal for issue #42."; }));

  fake_.script({{"loginStatus", {{"stdout", "Not logged in"}}}});
  fix = call("github_active_task_feedback_fix_proposal_draft", {{"activeTask", task()}, {"scan", scan_}, {"feedbackWorkPlan", feedback}});
  EXPECT_EQ(fix["risks"].back(), "AI provider is not ready, so Brimvale generated a local deterministic feedback fix proposal.");
  // Only the workspace id changes, and the command must answer with an error, not with a fallback.
  feedback["workspaceId"] = "ws-other";
  EXPECT_EQ(error("github_active_task_feedback_fix_proposal_draft", {{"activeTask", task()}, {"scan", scan_}, {"feedbackWorkPlan", feedback}}),
            "feedback work plan does not match the scanned workspace");
}

// An AI answer of a patch preview changing README.md with `diff`.
std::string readme_answer(std::string_view summary, std::string_view diff) {
  // Returned as text because the fake tool hands it out as its raw answer; dump() escapes the
  // newlines in the diff so that it stays valid JSON.
  return json{{"summary", summary},
              {"files", json::array({{{"path", "README.md"}, {"changeType", "modify"}, {"summary", "Document login"},
                                      {"unifiedDiff", diff}, {"risk", "low"}}})}}
      .dump();
}
// Fits the sandbox's README.md, whose whole content is the line "# widget": one old line becomes
// two, hence the header -1 +1,2.
const std::string kReadmeDiff = "--- a/README.md\n+++ b/README.md\n@@ -1 +1,2 @@\n # widget\n+Login page.\n";
// Removes a line "# gadget" that the README does not have, so the check against the working copy
// has to fail.
const std::string kStaleReadmeDiff = "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# gadget\n+# widget\n";

// One test follows the preview of a single task, because each step depends on what the step before
// left in the store: first a local preview, then an AI draft that replaces it, then runs that may
// or may not replace that draft.
TEST_F(DraftCommands, PatchPreviewOnItsRoads) {
  const json args = {{"activeTask", task()}, {"scan", scan_}, {"implementationProposal", proposal()}};
  const std::string previews_file = "github-active-task-patch-previews.json";

  // Not ready: no run, no files, the reason as the blocker.
  fake_.script({{"loginStatus", {{"stdout", "Not logged in"}}}});
  auto preview = call("github_active_task_patch_preview_draft", args);
  EXPECT_TRUE(preview["id"].get<std::string>().starts_with("active-task-patch-preview-"));
  // The proposal was not queued, so it has no action id of its own; the preview still gets one
  // that starts with the workspace id.
  EXPECT_TRUE(preview["implementationActionId"].get<std::string>().starts_with(workspace_id_ + "-implementation-"));
  EXPECT_EQ(preview["implementationProposalId"], "active-task-implementation-x");
  EXPECT_EQ(preview["source"], "localHeuristic");
  EXPECT_EQ(preview["files"], json::array());
  // Braces around one string build an array with one element, so this asks for exactly one
  // blocker, not just for its presence.
  EXPECT_EQ(preview["blockers"], json{"AI provider is not ready, so Brimvale cannot generate an exact patch preview yet."});
  EXPECT_TRUE(fake_.exec_calls().empty());
  EXPECT_EQ(stored(previews_file), json::array({preview}));

  // A diff that applies: kept whole, checked in the opened folder (the scan names another), the
  // working copy left as it was.
  fake_.signed_in({{"answer", readme_answer("Adds a line", kReadmeDiff)}});
  preview = call("github_active_task_patch_preview_draft", args);
  EXPECT_EQ(preview["source"], "aiProvider");
  EXPECT_EQ(preview["aiProvider"], "codex");
  EXPECT_EQ(preview["aiModel"], "Codex CLI");
  EXPECT_EQ(preview["summary"], "Adds a line");
  ASSERT_EQ(preview["files"].size(), 1u);
  // The hunk's numbers already agree with the file, so the diff has to come back byte for byte.
  EXPECT_EQ(preview["files"][0]["unifiedDiff"], kReadmeDiff);
  EXPECT_EQ(preview["blockers"], json::array());
  // The check whether a diff applies must not write to the repository; the added "Login page."
  // line may not show up here.
  EXPECT_EQ(test::read_file(repo_ / "README.md"), "# widget\n");
  auto execs = fake_.exec_calls();
  ASSERT_EQ(execs.size(), 1u);
  EXPECT_EQ(execs[0]["argv"][4], repo_.string());
  EXPECT_TRUE(fs::path(execs[0]["argv"][11].get<std::string>()).filename().string().starts_with("codex-patch-preview-schema-"));
  const std::string prompt = execs[0]["stdin"];
  EXPECT_NE(prompt.find("\"patchTargets\": ["), std::string::npos);
  EXPECT_NE(prompt.find("# widget"), std::string::npos) << "the source file's text is in the prompt";
  EXPECT_EQ(stored(previews_file), json::array({preview})) << "one preview per user, project item and workspace";

  // One row per road after the run: the blocker the answered preview ends with, whether it keeps
  // files, and whether it was stored: a failed run's fallback never replaces the stored AI draft.
  struct Case {
    std::string name;
    json exec;
    // Only the start is compared, because the text after it depends on the detail that the check
    // reports.
    std::string blocker_start;
    bool files;
    bool stored;
  };
  // A diff that does not apply and an answer without files are still AI drafts: both are stored,
  // the first even with its file. The other two rows have no usable answer at all. The garbage row
  // ends in two periods, one from the detail and one from the template.
  const std::vector<Case> cases{
      {"does not apply", {{"answer", readme_answer("Stale", kStaleReadmeDiff)}},
       "Patch preview does not apply cleanly to the current workspace: ", true, true},
      {"no reviewable file", {{"answer", "{\"summary\":\"Nothing\"}"}}, "AI did not return any reviewable file diffs.", false,
       true},
      {"run fails", {{"stderr", "boom"}, {"exit", 3}}, "AI patch preview failed: Codex runtime exited with exit status: 3. boom.",
       false, false},
      {"garbage", {{"answer", "no json"}}, "AI patch preview failed: AI response did not contain a JSON object..", false, false},
  };
  for (const auto& c : cases) {
    // Taken anew for each row: for the two failing rows it is the draft that "no reviewable file"
    // stored just before.
    const json before = stored(previews_file)[0];
    fake_.signed_in(c.exec);
    preview = call("github_active_task_patch_preview_draft", args);
    ASSERT_EQ(preview["blockers"].size(), 1u) << c.name << ": " << preview["blockers"].dump();
    EXPECT_TRUE(preview["blockers"][0].get<std::string>().starts_with(c.blocker_start)) << c.name << ": " << preview["blockers"][0];
    EXPECT_EQ(preview["files"].size(), c.files ? 1u : 0u) << c.name;
    EXPECT_EQ(stored(previews_file)[0], c.stored ? preview : before) << c.name;
    // Holds for each row, whether it stored its own draft or left the earlier one, since a local
    // fallback may not take an AI draft's place.
    EXPECT_EQ(stored(previews_file)[0]["source"], "aiProvider") << c.name;
  }
  EXPECT_EQ(test::read_file(repo_ / "README.md"), "# widget\n");

  // Refusals store nothing.
  const auto before = test::read_file(sandbox_.root() / ".local/share/Brimvale" / previews_file);
  // Each of the two refusals starts from a fresh valid proposal, so that only one field is wrong
  // at a time and the message can be tied to it.
  auto other = proposal();
  other["workspaceId"] = "ws-other";
  EXPECT_EQ(error("github_active_task_patch_preview_draft", {{"activeTask", task()}, {"scan", scan_}, {"implementationProposal", other}}),
            "implementation proposal does not match the scanned workspace");
  other = proposal();
  other["issueNumber"] = 7;
  EXPECT_EQ(error("github_active_task_patch_preview_draft", {{"activeTask", task()}, {"scan", scan_}, {"implementationProposal", other}}),
            "implementation proposal does not match the active GitHub issue");
  EXPECT_EQ(test::read_file(sandbox_.root() / ".local/share/Brimvale" / previews_file), before);
}

// A drafted hunk whose numbers are off is stored at the lines where git writes it; a preview
// queued with such numbers is refused as it stands, never renumbered.
TEST_F(DraftCommands, DraftedHunksAreRenumberedToWhereGitWritesThem) {
  test::write_file(repo_ / "README.md", "# widget\nIntro.\n\n## Login\nOld line.\n## End\n");
  const std::string drafted = "--- a/README.md\n+++ b/README.md\n@@ -2,3 +2,3 @@ Intro\n ## Login\n-Old line.\n+New line.\n ## End\n";
  const std::string placed = "--- a/README.md\n+++ b/README.md\n@@ -4,3 +4,3 @@ Intro\n ## Login\n-Old line.\n+New line.\n ## End\n";
  const json args = {{"activeTask", task()}, {"scan", scan_}, {"implementationProposal", proposal()}};
  fake_.signed_in({{"answer", readme_answer("Renames a line", drafted)}});
  json preview = call("github_active_task_patch_preview_draft", args);
  ASSERT_EQ(preview["files"].size(), 1u);
  // Only the numbers change; the text after the second @@ and the body of the hunk stay as the AI
  // wrote them.
  EXPECT_EQ(preview["files"][0]["unifiedDiff"], placed);
  EXPECT_EQ(preview["blockers"], json::array());
  EXPECT_EQ(stored("github-active-task-patch-previews.json"), json::array({preview}));

  preview["files"][0]["unifiedDiff"] = drafted;
  EXPECT_EQ(error("github_active_task_patch_preview_queue", {{"preview", preview}}),
            "Patch preview cannot be queued: patch diff for README.md has a hunk at line 3 whose context and "
            "removed lines do not match the file at its line 2");
  // The refused call must not have overwritten the stored preview with the numbers it was sent.
  EXPECT_EQ(stored("github-active-task-patch-previews.json")[0]["files"][0]["unifiedDiff"], placed);
}

// A drafted hunk without trailing context in the middle of the file is left as drafted, though git
// would write it at the end: the draft carries the check's note about that.
TEST_F(DraftCommands, ADraftedHunkWithoutTrailingContextIsLeftWhereItWasDrafted) {
  test::write_file(repo_ / "README.md", "# widget\nIntro.\n\n## Login\nOld line.\n## End\n");
  const std::string drafted = "--- a/README.md\n+++ b/README.md\n@@ -2,0 +3 @@\n+Inserted.\n";
  fake_.signed_in({{"answer", readme_answer("Inserts a line", drafted)}});
  const json preview = call("github_active_task_patch_preview_draft",
                            {{"activeTask", task()}, {"scan", scan_}, {"implementationProposal", proposal()}});
  // The file stays in the preview next to the blocker, so the user can still read the diff that
  // was not accepted.
  ASSERT_EQ(preview["files"].size(), 1u);
  EXPECT_EQ(preview["files"][0]["unifiedDiff"], drafted);
  EXPECT_EQ(preview["blockers"],
            json::array({"Patch preview does not apply cleanly to the current workspace: patch diff for README.md would "
                         "have its hunk \"@@ -2,0 +3 @@\" written by git at line 7, not at line 3 as shown; git "
                         "anchors a hunk without trailing context at the end of the file"}));
}

// The feedback patch needs an approved fix proposal, so the test passes the gates in turn: not
// queued, queued but not approved, unknown action, action of another workspace, and at last
// approved. Only then do the roads of the AI step follow.
TEST_F(DraftCommands, FeedbackFixPatchPreviewNeedsItsApprovalAndLivesBesideThePatchPreview) {
  fake_.script({{"loginStatus", {{"stdout", "Not logged in"}}}});
  auto fix = call("github_active_task_feedback_fix_proposal_draft",
                  {{"activeTask", task()}, {"scan", scan_}, {"feedbackWorkPlan", feedback_plan()}});
  ASSERT_EQ(fix["files"].size(), 1u);
  // Calls the invoker directly because each use expects a refusal and compares the "error" text;
  // call() would record these as failures.
  auto draft = [&](const json& proposal) {
    return invoker_->call("github_active_task_feedback_fix_patch_preview_draft",
                          Ordered{{"activeTask", task()}, {"scan", scan_}, {"feedbackFixProposal", proposal}});
  };
  EXPECT_EQ(draft(fix)["error"], "Queue and approve the feedback fix proposal before generating a feedback patch preview.");
  const auto item = call("github_active_task_feedback_fix_proposal_queue", {{"proposal", fix}});
  const std::string action_id = item["id"];
  // Queuing changes the stored action, not this copy of the proposal, so the id and time are
  // filled in by hand. The command finds the approval through queuedActionId.
  fix["queuedActionId"] = action_id;
  fix["queuedAt"] = item["updatedAt"];
  EXPECT_EQ(draft(fix)["error"], "Approve the feedback fix proposal before generating a feedback patch preview.");
  auto missing = fix;
  // An id that is not in the queue gets its own message, distinct from a proposal that was never
  // queued.
  missing["queuedActionId"] = "nope";
  EXPECT_EQ(draft(missing)["error"], "Feedback fix approval action was not found.");
  call("approval_submit", {{"actionId", action_id}, {"decision", "approved"}});
  const fs::path queue_file = sandbox_.root() / ".local/share/Brimvale/action-queue.json";
  // The raw text is kept so that the queue, with the approval in it, can be put back exactly after
  // the next check.
  const auto queue = test::read_file(queue_file);
  auto moved = json::parse(queue);
  // The action is approved by now, so a refusal can only come from the workspace id that is
  // changed here.
  for (auto& entry : moved) entry["workspaceId"] = "ws-other";
  test::write_file(queue_file, moved.dump());
  EXPECT_EQ(draft(fix)["error"], "Feedback fix approval action does not match this workspace.");
  test::write_file(queue_file, queue);
  EXPECT_FALSE(exists("github-active-task-patch-previews.json")) << "refusals store nothing";

  // Approved, not ready.
  auto preview = call("github_active_task_feedback_fix_patch_preview_draft",
                      {{"activeTask", task()}, {"scan", scan_}, {"feedbackFixProposal", fix}});
  EXPECT_TRUE(preview["id"].get<std::string>().starts_with("active-task-feedback-fix-patch-preview-"));
  // Unlike the plain patch preview, which makes up an action id, this one carries the id of the
  // approved action.
  EXPECT_EQ(preview["implementationActionId"], action_id);
  // The number 17 and the branch main come from feedback_plan() through the fix proposal. The
  // concurrent step below relies on this wording to recognize the prompt.
  EXPECT_EQ(preview["summary"], "Feedback fix patch preview for PR #17 on main.");
  EXPECT_EQ(preview["blockers"].back(),
            "AI provider is not ready, so Brimvale cannot generate an exact feedback fix patch preview yet.");
  EXPECT_TRUE(fake_.exec_calls().empty());

  fake_.signed_in({{"stderr", "nope"}, {"exit", 1}});
  preview = call("github_active_task_feedback_fix_patch_preview_draft",
                 {{"activeTask", task()}, {"scan", scan_}, {"feedbackFixProposal", fix}});
  EXPECT_EQ(preview["blockers"].back(), "AI feedback fix patch preview failed: Codex runtime exited with exit status: 1. nope.");

  // Both previews drafted at once: each gets the answer to its own prompt, and both are stored
  // side by side under their own ids.
  fake_.signed_in({{"sleep", 0.3},
                   {"answers", json::array({{{"contains", "Feedback fix patch preview for PR #17"},
                                             {"answer", readme_answer("Feedback answer", kReadmeDiff)}},
                                            {{"contains", "Patch preview for implementation proposal"},
                                             {"answer", readme_answer("Implementation answer", kReadmeDiff)}}})}});
  // Both commands are started before either is waited for, and each run sleeps 0.3 seconds so that
  // they overlap. The fake picks its answer by a phrase in the prompt, so an answer that reached
  // the wrong draft would show in the summaries.
  invoker_->start("feedback", "github_active_task_feedback_fix_patch_preview_draft",
                  Ordered{{"activeTask", task()}, {"scan", scan_}, {"feedbackFixProposal", fix}});
  invoker_->start("implementation", "github_active_task_patch_preview_draft",
                  Ordered{{"activeTask", task()}, {"scan", scan_}, {"implementationProposal", proposal()}});
  // Results are fetched by the name given at start(), so it does not matter which command finishes
  // first.
  const json feedback_preview = invoker_->wait("feedback")["ok"];
  const json implementation_preview = invoker_->wait("implementation")["ok"];
  EXPECT_EQ(feedback_preview["summary"], "Feedback answer");
  EXPECT_EQ(feedback_preview["blockers"], json::array());
  EXPECT_EQ(implementation_preview["summary"], "Implementation answer");
  const auto previews = stored("github-active-task-patch-previews.json");
  // The feedback draft took the place of its earlier local version and the implementation draft
  // was added, which leaves two. Losing one of two writes made at the same time would leave fewer.
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_NE(previews[0]["id"], previews[1]["id"]);
}

// A draft starts the tool four times: "--version" once to find it and name its version,
// "login status" at the gate and again right before the run, and the run itself.
TEST_F(DraftCommands, EachDraftStartsTheToolFourTimes) {
  // An empty object is enough: it parses as an answer, so each draft goes through its full set of
  // tool starts without a failure.
  fake_.signed_in({{"answer", "{}"}});
  // Drafted before the counting starts, since the implementation proposal needs a plan as input.
  const json plan = call("github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}});
  const std::vector<std::pair<std::string, json>> drafts = {
      {"github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}}},
      {"github_active_task_implementation_proposal_draft",
       {{"activeTask", task()}, {"scan", scan_}, {"plan", plan}, {"fileContextPack", pack()}}},
      {"github_active_task_feedback_fix_proposal_draft",
       {{"activeTask", task()}, {"scan", scan_}, {"feedbackWorkPlan", feedback_plan()}}},
      {"github_active_task_patch_preview_draft", {{"activeTask", task()}, {"scan", scan_}, {"implementationProposal", proposal()}}},
  };
  for (const auto& [name, args] : drafts) {
    // Clears the starts of the draft before, so the count of four belongs to this command alone.
    fake_.clear_log();
    call(name, args);
    std::vector<json> argvs;
    for (const auto& c : fake_.calls()) argvs.push_back(c["argv"]);
    // Must stop the test on a mismatch, because the lines below index the list up to its fourth
    // entry.
    ASSERT_EQ(argvs.size(), 4u) << name;
    EXPECT_EQ(argvs[0], json({"--version"})) << name;
    EXPECT_EQ(argvs[1], json({"login", "status"})) << name;
    EXPECT_EQ(argvs[2], json({"login", "status"})) << name;
    // Two arguments stand before "exec", so the subcommand is found at index 2 and not at the
    // front.
    EXPECT_EQ(argvs[3][2], "exec") << name;
  }
}

TEST_F(DraftCommands, CreditsModeStartsNoTool) {
  // The tool would be ready if it were asked, so the empty log below can only be due to the mode
  // in the config.
  fake_.signed_in({{"answer", "{}"}});
  test::write_file(sandbox_.root() / ".local/share/Brimvale/ai-provider-config.json",
                   R"({"version":1,"mode":"brimvaleCredits","hostedProvider":"codex","updatedAt":1})");
  fake_.clear_log();
  auto plan = call("github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}});
  EXPECT_EQ(plan["risks"].back(), kNotReadyPlanRisk);
  // Looks at all starts, not just runs: in this mode even "--version" and "login status" are left
  // out.
  EXPECT_TRUE(fake_.calls().empty());
  // A config that cannot be parsed is an error for the caller, not a reason to fall back to a
  // local plan. The same invoker sees the new file, so the config is read again for each draft.
  test::write_file(sandbox_.root() / ".local/share/Brimvale/ai-provider-config.json", "{");
  EXPECT_EQ(error("github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}}),
            "failed to parse AI provider config: EOF while parsing an object at line 1 column 1");
}

// Every drafted artifact, whether the AI run failed or the AI was not ready (signed out, or no
// tool at all), with and without an AI draft of the same task stored before: a local fallback is
// stored (with its audit event) only while no AI draft is; otherwise the AI draft stays, the page's
// load finds it and no event tells of a draft that was not stored. The answer is the fallback with
// the line that says why, and what is stored is what the answer and the events say.
TEST_F(DraftCommands, LocalFallbackNeverReplacesAStoredAiDraft) {
  // One row per drafting command, so the same checks run for all five. The arguments are built by
  // a function at the time of the call, from the fixture's current plan and scan.
  struct Artifact {
    std::string command;
    std::string get_command;
    std::string file;
    std::function<json()> args;
    json answer;               // the AI answer of the stored draft
    std::string list;          // where the fallback's reason goes: "risks" or "blockers"
    std::string failed;        // how the reason begins when the run failed
    std::string not_ready;     // the reason when the AI was not ready
    std::string audit;         // the audit message of a stored draft; "" = none
  };
  struct Road {
    std::string name;
    json script;
    // Decides how the reason is compared: by its beginning when the run failed, as the tool's
    // output follows, or as a whole when the AI was not ready.
    bool failed;
  };
  fake_.script({{"loginStatus", {{"stdout", "Not logged in"}}}});
  // Drafted while signed out, which is enough: the implementation proposal only needs a plan that
  // matches the task.
  plan_json_ = call("github_active_task_work_plan_draft", {{"activeTask", task()}, {"scan", scan_}});
  // The feedback fix's patch is drafted for an approved fix proposal.
  json fix = call("github_active_task_feedback_fix_proposal_draft",
                  {{"activeTask", task()}, {"scan", scan_}, {"feedbackWorkPlan", feedback_plan()}});
  const json item = call("github_active_task_feedback_fix_proposal_queue", {{"proposal", fix}});
  fix["queuedActionId"] = item["id"];
  fix["queuedAt"] = item["updatedAt"];
  // Without this approval the feedback patch command would answer with an error and have no
  // fallback to check.
  call("approval_submit", {{"actionId", item["id"]}, {"decision", "approved"}});

  // Both patch previews share one file, so entries have to be looked up by id. The last builder
  // captures the local variable fix by reference and must not be used after this test's body.
  const std::vector<Artifact> artifacts{
      {"github_active_task_work_plan_draft", "github_active_task_work_plan_get", "github-active-task-work-plans.json",
       [&] { return json{{"activeTask", task()}, {"scan", scan_}}; }, json{{"objective", "AI objective"}}, "risks",
       "AI proposal failed: ", kNotReadyPlanRisk, "Drafted active task work plan for issue #42."},
      {"github_active_task_implementation_proposal_draft", "github_active_task_implementation_proposal_get",
       "github-active-task-implementation-proposals.json",
       [&] { return json{{"activeTask", task()}, {"scan", scan_}, {"plan", plan_json_}, {"fileContextPack", pack()}}; },
       json{{"summary", "AI summary"}}, "risks", "AI implementation proposal failed: ",
       "AI provider is not ready, so Brimvale generated a local deterministic implementation proposal.", ""},
      {"github_active_task_patch_preview_draft", "github_active_task_patch_preview_get",
       "github-active-task-patch-previews.json",
       [&] { return json{{"activeTask", task()}, {"scan", scan_}, {"implementationProposal", proposal()}}; },
       json::parse(readme_answer("Adds a line", kReadmeDiff)), "blockers", "AI patch preview failed: ",
       "AI provider is not ready, so Brimvale cannot generate an exact patch preview yet.", ""},
      {"github_active_task_feedback_fix_proposal_draft", "github_active_task_feedback_fix_proposal_get",
       "github-active-task-feedback-fix-proposals.json",
       [&] { return json{{"activeTask", task()}, {"scan", scan_}, {"feedbackWorkPlan", feedback_plan()}}; },
       json{{"summary", "Fix it"}}, "risks", "AI feedback fix proposal failed: ",
       "AI provider is not ready, so Brimvale generated a local deterministic feedback fix proposal.",
       "Drafted PR feedback fix proposal for issue #42."},
      {"github_active_task_feedback_fix_patch_preview_draft", "github_active_task_feedback_fix_patch_preview_get",
       "github-active-task-patch-previews.json",
       [&] { return json{{"activeTask", task()}, {"scan", scan_}, {"feedbackFixProposal", fix}}; },
       json::parse(readme_answer("Fixes the line", kReadmeDiff)), "blockers", "AI feedback fix patch preview failed: ",
       "AI provider is not ready, so Brimvale cannot generate an exact feedback fix patch preview yet.", ""},
  };
  std::vector<Road> roads{
      {"failed", {{"version", {{"stdout", "codex-cli 0.46.0\n"}}},
                  {"loginStatus", {{"stdout", "Logged in using ChatGPT\n"}}},
                  {"exec", {{"stderr", "rate limit reached"}, {"exit", 1}}}}, true},
      {"signed out", {{"loginStatus", {{"stdout", "Not logged in"}, {"exit", 1}}}}, false},
  };
  // The fake plays a missing tool by failing "--version". On a machine with a real Codex
  // installed, that one could be found in its place, so this road is left out there.
  if (!test::system_codex_present()) roads.push_back({"not installed", {{"version", {{"exit", 1}}}}, false});

  // Returns 0 when there is no audit message to look for or no event file yet. The 0L and the cast
  // give both returns the same type, which the lambda's deduced return type needs.
  const auto events = [&](const std::string& message) {
    if (message.empty() || !exists("audit-events.json")) return 0L;
    const json all = stored("audit-events.json");
    return static_cast<long>(std::ranges::count_if(all, [&](const json& e) { return e["message"] == message; }));
  };
  // Gives null when the file or the entry is missing, so a draft that was not stored shows up as a
  // failed comparison and not as an exception.
  const auto stored_entry = [&](const std::string& file, const json& id) {
    if (!exists(file)) return json();
    for (const auto& entry : stored(file))
      if (entry["id"] == id) return entry;
    return json();
  };
  for (const auto& a : artifacts) {
    for (const auto& road : roads) {
      // With all three roads this makes 5 x 3 x 2 = 30 combinations, 20 when the "not installed"
      // road is left out.
      for (const bool ai_stored : {true, false}) {
        const std::string name = a.command + " / " + road.name + (ai_stored ? " / AI draft stored" : " / nothing stored");
        // Only the artifact's own file is removed, so each combination starts with no stored
        // draft. The audit events pile up over the whole test, hence the count taken before.
        fs::remove(sandbox_.root() / ".local/share/Brimvale" / a.file);
        const long events_before = events(a.audit);
        json drafted;
        if (ai_stored) {
          fake_.signed_in({{"answer", a.answer.dump()}});
          drafted = call(a.command, a.args());
          // Guards the setup: without a stored AI draft the checks below would say nothing about
          // keeping it.
          ASSERT_EQ(drafted["source"], "aiProvider") << name;
        }
        fake_.script(road.script);
        const json answer = call(a.command, a.args());
        EXPECT_EQ(answer["source"], "localHeuristic") << name;
        if (ai_stored) {
          // The id does not depend on whether the AI or the local code made the draft. That is why
          // the two compete for one place in the store and why the lookup below finds the kept
          // one.
          EXPECT_EQ(answer["id"], drafted["id"]) << name;
        }
        // Stops the test before back() is called on an empty list.
        ASSERT_FALSE(answer[a.list].empty()) << name;
        const std::string reason = answer[a.list].back();
        if (road.failed) {
          EXPECT_TRUE(reason.starts_with(a.failed + "Codex runtime exited with exit status: 1. rate limit reached")) << name << ": " << reason;
        } else {
          EXPECT_EQ(reason, a.not_ready) << name;
        }
        // The heart of the test: with an AI draft stored, the answer and the stored entry differ
        // on purpose; without one, they have to be equal.
        const json kept = ai_stored ? drafted : answer;
        EXPECT_EQ(stored_entry(a.file, answer["id"]), kept) << name;
        // The get command is what the page uses to load a draft, so it must return the kept one
        // and not the fallback that was just answered.
        EXPECT_EQ(call(a.get_command, {{"userId", "u1"}, {"projectItemId", "PVTI_1"}, {"workspaceId", workspace_id_}}), kept)
            << name;
        // One event per stored draft: the AI draft's, or the fallback's when it was stored.
        if (!a.audit.empty()) {
          // The count is +1 in both cases: with an AI draft its own event is the one and the
          // fallback adds none; without it the fallback's event is the one.
          EXPECT_EQ(events(a.audit), events_before + 1) << name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace bv
