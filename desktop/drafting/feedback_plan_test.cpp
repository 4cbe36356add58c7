// The feedback work plan: the pure draft on small fixtures, and the command through the harness.
#include <gtest/gtest.h>

#include <functional>

#include "core/codec.hpp"
#include "desktop/drafting/feedback_plan.hpp"
#include "tests/support/feedback_samples.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/signed_in_home.hpp"

namespace bv {
namespace {

using J = nlohmann::ordered_json;
namespace px = pr_fixtures;
using Feedback = GitHubPullRequestFeedbackResult;

// Builds the JSON expected for one signal. The cases compare serialised text, so the keys stand
// here in the order the codec writes them, and an absent url, path or line is an explicit null
// rather than a missing key.
J signal(std::string kind, std::string title, std::string detail, std::string tone, J url = nullptr, J path = nullptr,
         J line = nullptr) {
  return {{"kind", kind}, {"title", title}, {"detail", detail}, {"tone", tone},
          {"url", url},   {"path", path},   {"line", line}};
}

// One row of the signal table. `edit` changes a fresh quiet feedback, and `expected` is the whole
// array of signals, so an extra signal fails a case just as a missing one does.
struct SignalCase {
  const char* name;
  std::function<void(Feedback&)> edit;
  J expected;
};

// Each case sets only what it is about and takes the rest from the quiet feedback. That feedback
// on its own gives no signal, as the last case shows with an edit that does nothing.
std::vector<SignalCase> signal_cases() {
  const std::string ci = "https://ci.example/run";
  const std::string c601 = "https://github.com/c/601";
  // The first two cases fix how letter case counts: a run's status is matched in any case, so
  // "COMPLETED" with "success" passes, but its conclusion is matched exactly, so "SUCCESS" is a
  // failure and is quoted as received.
  return {
      {"complete in capitals with a success passes",
       [](Feedback& f) { f.checks.runs = {px::run("unit", "COMPLETED", "success"), px::run("l", "completed", "neutral"),
                                          px::run("d", "Completed", "skipped")}; },
       J::array()},
      {"a success in capitals is a failure quoting it",
       [](Feedback& f) { f.checks.runs = {px::run("unit", "completed", "SUCCESS")}; },
       J::array({signal("checkFailure", "unit", "Check completed with conclusion SUCCESS.", "error", ci)})},
      {"a complete run without conclusion",
       [](Feedback& f) { f.checks.runs = {px::run("unit", "completed", std::nullopt)}; },
       J::array({signal("checkFailure", "unit", "Check completed with conclusion unknown.", "error", ci)})},
      {"a queued run is pending with its status",
       [](Feedback& f) { f.checks.runs = {px::run("e2e", "queued", std::nullopt)}; },
       J::array({signal("checkPending", "e2e", "Check status is queued.", "warning", ci)})},
      {"only change requests of reviews count",
       [](Feedback& f) {
         // Only the exact state "changesRequested" counts, so review 3 with its other spelling
         // gives no signal. Review 4 has no author, body or url: the first two get fallback texts
         // and the url stays null.
         f.reviews.reviews = {{1, "approved", "a", "ok", "u1", std::nullopt},
                              {2, "changesRequested", "mona", "Rename.", "u2", std::nullopt},
                              {3, "CHANGES_REQUESTED", "b", "x", "u3", std::nullopt},
                              {4, "changesRequested", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
       },
       J::array({signal("reviewChange", "Changes requested by mona", "Rename.", "error", "u2"),
                 signal("reviewChange", "Changes requested by GitHub reviewer",
                        "Reviewer requested changes without a review body.", "error")})},
      {"comment titles with path and line, path only, and no path",
       [](Feedback& f) {
         f.reviews.comments = {px::comment("src/app.ts", 3, std::nullopt), px::comment("src/x.ts", std::nullopt),
                               px::comment(std::nullopt, 9, "mona", std::nullopt)};
       },
       J::array({signal("reviewComment", "src/app.ts:3 from GitHub reviewer", "Rename this.", "warning", c601,
                        "src/app.ts", 3),
                 signal("reviewComment", "src/x.ts from mona", "Rename this.", "warning", c601, "src/x.ts"),
                 signal("reviewComment", "PR review comment from mona", "Review comment did not include a body excerpt.",
                        "warning", c601, nullptr, 9)})},
      {"warnings come first",
       [](Feedback& f) {
         // The run is set before the warning, yet the warning is expected first: the order comes
         // from the kind of signal, not from the order in which the feedback was filled.
         f.checks.runs = {px::run("e2e", "in_progress", std::nullopt)};
         f.warnings = {"Checks permission is missing."};
       },
       J::array({signal("permissionWarning", "GitHub feedback permission warning", "Checks permission is missing.",
                        "warning"),
                 signal("checkPending", "e2e", "Check status is in_progress.", "warning", ci)})},
      {"clear when passing and approved",
       [](Feedback& f) { f.reviews.decision = "approved"; },
       J::array({signal("info", "PR feedback is clear", "Checks are passing and the latest review decision is approved.",
                        "success", "https://github.com/acme/app/pull/17")})},
      {"no clear signal beside a warning",
       [](Feedback& f) {
         // This approval gives the clear signal in the case above; here the one warning is enough
         // to hold it back.
         f.reviews.decision = "approved";
         f.warnings = {"w"};
       },
       J::array({signal("permissionWarning", "GitHub feedback permission warning", "w", "warning")})},
      {"no clear signal while a review is required", [](Feedback&) {}, J::array()},
  };
}

// Runs the table. The comparison is between compact texts, so the order of the signals, the order
// of their keys and the nulls all count.
TEST(FeedbackSignals, FollowTheirRules) {
  for (const auto& c : signal_cases()) {
    SCOPED_TRACE(c.name);
    // A new feedback for each case keeps one edit from leaking into the next.
    Feedback f = px::quiet_feedback();
    c.edit(f);
    EXPECT_EQ(write_compact(feedback_signals(f)), c.expected.dump());
  }
}

// Checks the filter, the removal of duplicates and the limit in two rounds; the second round adds
// to the comments of the first.
TEST(FeedbackFileTargets, CommentPathsFirstEachPathOnceAtMostEight) {
  WorkspaceScanResult scan = px::feedback_scan();
  Feedback f = px::quiet_feedback();
  f.reviews.comments = {px::comment("../secret", 1), px::comment("src/app.ts", 3), px::comment("src/app.ts", 8),
                        px::comment("README.md", std::nullopt)};
  // Of the scanner's three targets only package.json is left, because the other two paths were
  // already taken by comments and keep the comment's reason. Parsing the raw text and dumping it
  // again removes its layout before the comparison.
  EXPECT_EQ(write_compact(feedback_file_targets(f, scan)),
            J::parse(R"([{"path":"src/app.ts","reason":"Referenced by PR review feedback at line 3."},
                         {"path":"README.md","reason":"Referenced by PR review feedback."},
                         {"path":"package.json","reason":"Fallback scanner target: Frontend package metadata, scripts, and dependency clues."}])")
                .dump());
  // The ".." path is a signal all the same.
  EXPECT_EQ(feedback_signals(f)[0].path, "../secret");

  // Seven more paths make nine usable ones with src/app.ts and README.md. The limit of eight keeps
  // src/f0.ts to src/f5.ts at places 2 to 7 and drops src/f6.ts as well as the scanner's
  // package.json.
  for (int i = 0; i < 7; ++i) f.reviews.comments.push_back(px::comment("src/f" + std::to_string(i) + ".ts", i));
  auto targets = feedback_file_targets(f, scan);
  // An assertion that ends the test, because index 7 below must exist.
  ASSERT_EQ(targets.size(), 8u);
  EXPECT_EQ(targets[0].path, "src/app.ts");
  EXPECT_EQ(targets[7].path, "src/f5.ts");
}

// With no commented path the plan still names files: the scanner's targets come through, each
// reason marked as a fallback.
TEST(FeedbackFileTargets, WithoutCommentsTheScannerTargetsStand) {
  auto targets = feedback_file_targets(px::quiet_feedback(), px::feedback_scan());
  ASSERT_EQ(targets.size(), 3u);
  EXPECT_EQ(targets[0].reason, "Fallback scanner target: Project overview and local workflow notes.");
  EXPECT_EQ(targets[1].reason, "Fallback scanner target: Scanner marked this as an important project file.");
}

// Expected in each case whose comments name no path. A count of inline comments does not remove
// it; only a listed comment with a path does.
constexpr const char* kNoPathRisk =
    "PR feedback does not identify exact file paths, so target selection must come from the local scanner and check "
    "logs.";
// Expected when the feedback gives no signal at all. The "clear" signal counts as one, so an
// approved pull request with passing checks does not carry this risk.
constexpr const char* kNothingActionable =
    "No actionable PR feedback was found; fixes should wait for failing checks or reviewer comments.";
// Expected when the scan offers no command that validates; a dev command alone does not count as
// one.
constexpr const char* kNoValidation =
    "No structured validation command was detected; choose an explicit command before implementation is considered "
    "complete.";

// One row of the plan table. `edit` may change the task, the scan and the feedback, and the lists
// are compared whole, so a case must name the shared risks too and write {} where it expects no
// blocker.
struct PlanCase {
  const char* name;
  std::function<void(GitHubActiveTask&, WorkspaceScanResult&, Feedback&)> edit;
  std::string summary;
  std::vector<std::string> risks;
  std::vector<std::string> blockers;
  // "id:tone" of every step, in order.
  std::vector<std::string> steps;
};

// The expected steps in their fixed order. Only three tones vary between the cases, and the
// optional restore step is the one thing that changes the number of steps, from six to seven.
std::vector<std::string> steps_with(std::string inspect, std::string align, std::string validation,
                                    bool restore = false) {
  std::vector<std::string> s = {"confirm-feedback-scope:neutral"};
  // The restore step stands second, ahead of the inspection, so it shifts the index of each step
  // after it.
  if (restore) s.push_back("restore-feedback-access:warning");
  // The two fixed entries are wrapped in std::string because a braced list in a range-for needs
  // elements of one type, and the joined entries already are strings.
  for (auto x : {"inspect-feedback:" + inspect, "align-local-branch:" + align,
                 std::string("read-feedback-targets:neutral"), std::string("draft-fix-proposal:neutral"),
                 "plan-feedback-validation:" + validation})
    s.push_back(x);
  return s;
}

std::vector<PlanCase> plan_cases() {
  using T = GitHubActiveTask;
  using S = WorkspaceScanResult;
  // The first three cases differ by one field each and show how the summary is chosen: approved
  // gives the passing sentence, no decision and no checks gives "no returned checks", and a total
  // of 2 without a listed run gives the triage sentence with zeros.
  return {
      {"clear", [](T&, S&, Feedback& f) { f.reviews.decision = "approved"; },
       "PR #17 has passing checks and no requested changes.", {kNoPathRisk}, {},
       steps_with("neutral", "success", "success")},
      {"nothing returned yet", [](T&, S&, Feedback&) {}, "PR #17 has no returned checks or review feedback yet.",
       {kNoPathRisk, kNothingActionable}, {}, steps_with("neutral", "success", "success")},
      {"totals without signals give the triage sentence",
       [](T&, S&, Feedback& f) { f.checks.total_count = 2; },
       "PR #17 feedback needs triage: 0 failing checks, 0 pending checks, 0 change-request reviews, and 0 inline "
       "review comments.",
       {kNoPathRisk, kNothingActionable}, {}, steps_with("neutral", "success", "success")},
      {"counts come from the record, change requests from the signals",
       [](T&, S&, Feedback& f) {
         // The counts disagree with the lists on purpose: 5 failures with one listed run, and 9
         // inline comments with none listed. The summary repeats 5, 4 and 9 from the record but
         // takes its 1 change request from the signals, while the risk about missing inline
         // comments looks at the list.
         f.checks.state = "pending";
         f.checks.failure_count = 5;
         f.checks.pending_count = 4;
         f.checks.runs = {px::run("unit", "completed", "failure")};
         f.reviews.decision = "changesRequested";
         f.reviews.review_comment_count = 9;
         f.reviews.reviews = {{2, "changesRequested", "mona", "Rename.", "u2", std::nullopt}};
       },
       "PR #17 feedback needs triage: 5 failing checks, 4 pending checks, 1 change-request reviews, and 9 inline "
       "review comments.",
       {"Some GitHub checks are still pending; wait for final results before drafting a fix if possible.",
        "A reviewer requested changes, but no inline review comments were returned.", kNoPathRisk},
       {}, steps_with("warning", "success", "success")},
      {"checks unavailable, commented paths, no validation command",
       [](T&, S& s, Feedback& f) {
         // Unavailable checks add both a risk and the restore step. The listed comment names a
         // path, which removes the no-path risk, but the summary still says 0 inline comments
         // because the record's count was not raised.
         f.checks.state = "unavailable";
         f.reviews.comments = {px::comment("src/app.ts", 3)};
         // Replaces the scan's commands with a single dev command, which leaves nothing to
         // validate with and turns the validation step to a warning.
         s.commands = {px::project_command(ProjectCommandKind::dev, "dev", "npm run dev")};
       },
       "PR #17 feedback needs triage: 0 failing checks, 0 pending checks, 0 change-request reviews, and 0 inline "
       "review comments.",
       {"GitHub check runs were unavailable, so CI feedback may be incomplete.", kNoValidation}, {},
       steps_with("neutral", "success", "warning", true)},
      {"detached workspace with changes, pull request of another branch",
       [](T&, S& s, Feedback& f) {
         // A missing branch is only a risk and a warning on the align step, whereas uncommitted
         // changes and a pull request of another branch are blockers. The task keeps task/12, so
         // head branch task/99 is the one that does not match.
         s.git.branch = std::nullopt;
         s.git.has_uncommitted_changes = true;
         f.pull_request->head_branch = "task/99";
         f.reviews.decision = "approved";
       },
       "PR #17 has passing checks and no requested changes.",
       {kNoPathRisk, "Workspace branch is detached or unknown, but the PR branch is task/12; switch before preparing "
                     "fixes."},
       {"Working tree has uncommitted changes. Confirm ownership before planning feedback fixes.",
        "Loaded PR feedback is for branch task/99, but the active task expects task/12."},
       steps_with("neutral", "warning", "success")},
  };
}

// Compares the parts of the plan that depend on the state of the inputs; the wording of the steps
// has its own test below.
TEST(FeedbackWorkPlan, SummaryRisksBlockersAndSteps) {
  for (const auto& c : plan_cases()) {
    SCOPED_TRACE(c.name);
    auto task = px::feedback_task();
    auto scan = px::feedback_scan();
    auto feedback = px::quiet_feedback();
    c.edit(task, scan, feedback);
    auto plan = draft_active_task_feedback_work_plan(task, scan, feedback);
    // The plan is a std::expected and is dereferenced below, so a failed draft must end the test
    // here and show its error.
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->summary, c.summary);
    EXPECT_EQ(plan->risks, c.risks);
    EXPECT_EQ(plan->blockers, c.blockers);
    std::vector<std::string> steps;
    // Folds each step into "id:tone", so that a wrong order, a missing step and a wrong tone all
    // show in one comparison.
    for (const auto& s : plan->steps) steps.push_back(s.id + ":" + std::string(enum_name(s.tone)));
    EXPECT_EQ(steps, c.steps);
  }
}

// Drafts four times from the same records, taking sources away between the drafts, to reach each
// wording of the inspect and read steps. The edits add up, so the order of the blocks matters.
TEST(FeedbackWorkPlan, StepTextsNameWhatTheFeedbackNames) {
  auto task = px::feedback_task();
  auto scan = px::feedback_scan();
  auto feedback = px::quiet_feedback();
  // Runs a, c, e and f count as failed: one has no conclusion, the others a conclusion that is no
  // pass. The step names at most three, so f is left out; b is pending and d passed.
  feedback.checks.runs = {px::run("a", "completed", std::nullopt), px::run("b", "queued", std::nullopt),
                          px::run("c", "completed", "failure"),    px::run("d", "completed", "success"),
                          px::run("e", "completed", "cancelled"),  px::run("f", "completed", "timed_out")};
  // The step texts repeat the commented paths as they came, so "../x" appears, and appears twice.
  // Only the comment without a path is skipped. The filter and the removal of duplicates belong to
  // the file targets, not to these sentences.
  feedback.reviews.comments = {px::comment("../x", 1), px::comment(std::nullopt, 2), px::comment("../x", 3),
                               px::comment("src/y.ts", 4)};
  auto plan = draft_active_task_feedback_work_plan(task, scan, feedback);
  ASSERT_TRUE(plan) << plan.error();
  // Six steps means no restore step, so indices 1, 2 and 3 below are the inspect, align and read
  // steps.
  ASSERT_EQ(plan->steps.size(), 6u);
  EXPECT_EQ(plan->steps[0].detail,
            "Use PR feedback for GitHub issue #12 only; avoid unrelated cleanup while responding to checks or "
            "reviewers.");
  EXPECT_EQ(plan->steps[1].detail, "Start with failed checks (a, c, e) and review-commented files (../x, ../x, src/y.ts).");
  EXPECT_EQ(plan->steps[2].detail,
            "Workspace is on task/12; confirm it contains the same commit as the PR before editing.");
  EXPECT_EQ(plan->steps[3].detail, "Begin with files mentioned in review feedback: ../x, ../x, src/y.ts.");

  // Without comments the inspect step names the checks alone, and the read step falls back to the
  // scanner's files, three of the four.
  feedback.reviews.comments.clear();
  scan.important_files = {"a", "b", "c", "d"};
  // A known branch that is not the task's gives the advice to switch, where the matching branch
  // above gave the advice to compare commits.
  scan.git.branch = "main";
  plan = draft_active_task_feedback_work_plan(task, scan, feedback);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->steps[1].detail, "Start with failed checks: a, c, e.");
  EXPECT_EQ(plan->steps[2].detail, "Switch to task/12 through the approved branch workflow before planning feedback fixes.");
  EXPECT_EQ(plan->steps[3].detail, "No review-commented file paths were returned; begin with scanner targets: a, b, c.");

  // The opposite of the block before: comments but no failed check.
  feedback.checks.runs.clear();
  feedback.reviews.comments = {px::comment("src/y.ts", 4)};
  plan = draft_active_task_feedback_work_plan(task, scan, feedback);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->steps[1].detail, "Start with review-commented files: src/y.ts.");

  // With neither checks, comments nor important files, both steps fall back to sentences that name
  // nothing.
  feedback.reviews.comments.clear();
  scan.important_files.clear();
  plan = draft_active_task_feedback_work_plan(task, scan, feedback);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->steps[1].detail,
            "No failed check names or review-commented files were returned; inspect the PR conversation and latest "
            "check summary.");
  EXPECT_EQ(plan->steps[3].detail,
            "No exact file paths were returned; choose targets from the failing check logs and repository structure.");
}

// Checks the fields copied from the three inputs. The id is held to its prefix and the time to a
// lower bound only, while the other fields are compared exactly.
TEST(FeedbackWorkPlan, CarriesTheTaskThePullRequestAndTheTrimmedIds) {
  auto plan = draft_active_task_feedback_work_plan(px::feedback_task(), px::feedback_scan(), px::quiet_feedback());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->id.starts_with("active-task-feedback-plan-")) << plan->id;
  EXPECT_EQ(plan->user_id, "user-1");
  EXPECT_EQ(plan->project_item_id, "PVTI_1");
  EXPECT_EQ(plan->workspace_id, "ws-1");
  EXPECT_EQ(plan->pull_request_number, 17);
  EXPECT_EQ(plan->pull_request_url, "https://github.com/acme/app/pull/17");
  EXPECT_EQ(write_compact(plan->validation_commands),
            R"([{"label":"test","command":"npm test","kind":"test","source":"package.json"}])");
  EXPECT_EQ(plan->source, ActiveTaskWorkPlanSource::localHeuristic);
  EXPECT_GT(plan->generated_at, 1700000000u);
}

// ---- the command ----------------------------------------------------------------------------------

constexpr const char* kCommand = "github_active_task_feedback_work_plan_draft";

// Runs the command by name with JSON arguments. Members are built in the order they are declared
// and destroyed in reverse, so the temporary home exists before the invoker and outlives it.
class FeedbackWorkPlanCommand : public ::testing::Test {
 public:
  // Feedback comes in as JSON, not as a record, so that a test can send shapes the typed record
  // cannot hold, such as a text where a number belongs.
  J args(const GitHubActiveTask& task, const WorkspaceScanResult& scan, const J& feedback) {
    return {{"activeTask", J::parse(write_compact(task))},
            {"scan", J::parse(write_compact(scan))},
            {"feedback", feedback}};
  }
  J feedback_json() { return J::parse(write_compact(px::quiet_feedback())); }
  std::filesystem::path plans_file() const {
    return home.data_dir() / "github-active-task-feedback-work-plans.json";
  }

  test::TempHome home;
  test::Invoker inv;
};

// The ids made of blanks show that whitespace counts as empty. No case may leave a file behind.
TEST_F(FeedbackWorkPlanCommand, EachFailureAnswersItsTextAndStoresNothing) {
  J no_pr = feedback_json();
  no_pr["pullRequest"] = nullptr;
  J bad_comment = feedback_json();
  // The first comment is valid and the second has a text as its id, so the error must come from
  // decoding the list's second element, before any plan is drafted.
  bad_comment["reviews"]["comments"] = J::array({J::parse(write_compact(px::comment("a", 1))), {{"id", "x"}}});
  auto task = px::feedback_task();
  auto scan = px::feedback_scan();
  auto blank_user = task, blank_item = task;
  blank_user.user_id = "  ";
  blank_item.project_item_id = " ";
  auto blank_workspace = scan;
  blank_workspace.workspace_id = "  ";
  // The first two cases carry two faults each and so fix the order of the checks: the workspace id
  // is reported before the missing pull request, and that before the blank project item id.
  const std::vector<std::pair<J, std::string>> cases = {
      {args(task, blank_workspace, no_pr), "workspace id cannot be empty"},
      {args(blank_item, scan, no_pr), "load PR feedback for an existing pull request before drafting a feedback work plan"},
      {args(blank_item, scan, feedback_json()), "active task project item id is required"},
      {args(blank_user, scan, feedback_json()), "user id is required for active task feedback work plans"},
      {args(task, scan, bad_comment),
       "invalid args `feedback` for command `github_active_task_feedback_work_plan_draft`: invalid type: string \"x\", "
       "expected i64"},
  };
  for (const auto& [a, error] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(inv.call(kCommand, a).dump(), J({{"error", error}}).dump());
  }
  // Counted once after the loop, so a file written by any of the cases fails the test.
  EXPECT_EQ(test::files_under(home.data_dir()).size(), 0u);
}

// Drafts twice for the same user, task and workspace. The plan is replaced, but each draft leaves
// its own audit event.
TEST_F(FeedbackWorkPlanCommand, StoresTheNewestPlanOncePerTaskAndAuditsEachDraft) {
  J first = inv.call(kCommand, args(px::feedback_task(), px::feedback_scan(), feedback_json()));
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  J with_comment = feedback_json();
  // The added comment makes the second plan differ from the first. Their ids must still be equal,
  // which is what lets the second replace the first.
  with_comment["reviews"]["comments"] = J::array({J::parse(write_compact(px::comment("src/app.ts", 3)))});
  J second = inv.call(kCommand, args(px::feedback_task(), px::feedback_scan(), with_comment));
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  EXPECT_EQ(second["ok"]["id"], first["ok"]["id"]);

  J stored = J::parse(test::read_file(plans_file()));
  // An array with the second plan alone shows that the first was replaced, not kept behind it.
  EXPECT_EQ(stored.dump(), J::array({second["ok"]}).dump());
  J got = inv.call("github_active_task_feedback_work_plan_get",
                   {{"userId", "user-1"}, {"projectItemId", "PVTI_1"}, {"workspaceId", "ws-1"}});
  EXPECT_EQ(got.dump(), J({{"ok", second["ok"]}}).dump());

  J events = J::parse(test::read_file(home.data_dir() / "audit-events.json"));
  ASSERT_EQ(events.size(), 2u);
  const std::string id = second["ok"]["id"];
  // The event id is the plan's id between a prefix and a further suffix. Only the part up to the
  // suffix can be foretold, so the id is checked by its start and then erased before the whole
  // event is compared.
  EXPECT_TRUE(events[0]["id"].get<std::string>().starts_with("active-task-feedback-work-plan-" + id + "-"));
  events[0].erase("id");
  // The event's time must equal the plan's generatedAt, and its actionId must be written as null,
  // not left out.
  EXPECT_EQ(events[0].dump(), J({{"kind", "planDrafted"},
                                 {"workspaceId", "ws-1"},
                                 {"planId", id},
                                 {"actionId", nullptr},
                                 {"message", "Drafted PR feedback work plan for issue #12."},
                                 {"createdAt", second["ok"]["generatedAt"]}})
                                  .dump());
}

}  // namespace
}  // namespace bv
