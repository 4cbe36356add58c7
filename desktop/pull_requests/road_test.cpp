// The pull request road through one harness, as the page walks it: push the task branch, draft
// and queue the pull request, run it once approved, refresh its status and feedback, and turn
// the feedback into a feedback work plan with a fresh scan.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/road_fixture.hpp"
#include "tests/support/pull_request_fixtures.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/signed_in_home.hpp"

namespace bv {
namespace {

using namespace pipeline_test;
namespace px = pr_fixtures;

class PullRequestRoad : public SandboxRoad {
 protected:
  fs::path data_dir = box.root() / ".local/share/Brimvale";
  test::FakeControlPlane fake;

  void SetUp() override {
    ASSERT_TRUE(fake.running()) << fake.error();
    test::write_settings_file(data_dir, fake.base_url());
    test::write_session_file(data_dir, "user-1");
    SandboxRoad::SetUp();
  }

  J refresh(std::string_view command) {
    return ok_of(inv.call(command, {{"activeTask", active_task}, {"baseBranch", "main"}}));
  }
};

// What the control plane reports on the open pull request: one failing and one passing check, a
// change request and a comment on a file of the workspace.
J feedback_answer() {
  J f = px::feedback_result();
  f["pullRequest"] = px::pull_request(42, "feature/login");
  f["checks"]["state"] = "failing";
  f["checks"]["totalCount"] = 2;
  f["checks"]["successCount"] = 1;
  f["checks"]["pendingCount"] = 0;
  f["checks"]["failureCount"] = 1;
  f["checks"]["runs"] = J::array({px::check_run("unit", "completed", "failure"), px::check_run("lint", "completed", "success")});
  f["reviews"]["comments"] = J::array({px::review_comment("src/login.ts", 2)});
  f["warnings"] = J::array();
  return f;
}

TEST_F(PullRequestRoad, FromPushToFeedbackWorkPlan) {
  // A commit on the task branch, pushed through the approval queue.
  box.git(repo, {"checkout", "-b", "feature/login"});
  box.commit_file(repo, "src/login.ts", "export const login = () => true;\nexport const retries = 3;\n",
                  "Implement issue #7");
  J push = ok_of(inv.call("github_active_task_push_queue", {{"activeTask", active_task}, {"workspaceId", ws}}));
  approve(push["id"]);
  EXPECT_EQ(execute("action_execute_git_branch", push["id"])["record"]["status"], "completed");
  const std::string head = box.git(repo, {"rev-parse", "HEAD"});
  EXPECT_EQ(box.git(box.origin(), {"rev-parse", "feature/login"}), head);

  // The pull request proposal, drafted, queued and approved.
  J proposal = ok_of(inv.call("github_active_task_pr_proposal_draft",
                              {{"activeTask", active_task}, {"workspaceId", ws}, {"draft", true}}));
  ASSERT_EQ(proposal["blockers"], J::array()) << proposal.dump();
  J queued = ok_of(inv.call("github_active_task_pr_proposal_queue", {{"proposal", proposal}}));
  approve(queued["id"]);

  // Run it: the control plane opens the pull request of the pushed branch and moves the task.
  fake.route("POST", "/v1/integrations/github/pull-requests",
             test::FakeResponse::json(200, px::create_result(true, 42).dump()));
  fake.route("POST", "/v1/integrations/github/project-tasks/review",
             test::FakeResponse::json(200, test_fixtures::review_result().dump()));
  J run = execute("action_execute_github_pull_request", queued["id"]);
  EXPECT_EQ(run["message"],
            "Created GitHub pull request #42 from feature/login into main. Moved https://github.com/acme/app/pull/42");
  EXPECT_EQ(run["record"]["mode"], "remoteChange");
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  J creation = J::parse(requests[0].body);
  EXPECT_EQ(creation["repositoryFullName"], "acme/widget");
  EXPECT_EQ(creation["headBranch"], "feature/login");
  EXPECT_EQ(creation["baseBranch"], "main");
  EXPECT_EQ(creation["title"], proposal["title"]);
  EXPECT_EQ(creation["body"], proposal["body"]);
  EXPECT_EQ(creation["draft"], true);
  EXPECT_EQ(requests[1].body, R"({"userId":"user-1","issueNumber":7})");

  // Refresh its status and its feedback.
  J status = px::status_result();
  status["pullRequest"] = px::pull_request(42, "feature/login");
  fake.route("POST", "/v1/integrations/github/pull-requests/status", test::FakeResponse::json(200, status.dump()));
  EXPECT_EQ(refresh("github_active_task_pr_status_refresh"), status);
  fake.route("POST", "/v1/integrations/github/pull-requests/feedback",
             test::FakeResponse::json(200, feedback_answer().dump()));
  J feedback = refresh("github_active_task_pr_feedback_refresh");
  EXPECT_EQ(feedback, feedback_answer());
  const std::string lookup =
      R"({"userId":"user-1","repositoryFullName":"acme/widget","headBranch":"feature/login","baseBranch":"main",)"
      R"("pullRequestNumber":null,"issueNumber":7})";
  requests = fake.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].body, lookup);
  EXPECT_EQ(requests[3].body, lookup);

  // The feedback, sent back with a fresh scan, becomes the stored feedback work plan.
  J scan = ok_of(inv.call("workspace_scan", {{"workspaceId", ws}}));
  J plan = ok_of(inv.call("github_active_task_feedback_work_plan_draft",
                          {{"activeTask", active_task}, {"scan", scan}, {"feedback", feedback}}));
  EXPECT_EQ(plan["pullRequestNumber"], 42);
  EXPECT_EQ(plan["summary"],
            "PR #42 feedback needs triage: 1 failing checks, 0 pending checks, 1 change-request reviews, and 1 inline "
            "review comments.");
  std::vector<std::string> kinds;
  for (const auto& s : plan["signals"]) kinds.push_back(s["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"checkFailure", "reviewChange", "reviewComment"}));
  EXPECT_EQ(plan["fileTargets"][0], J({{"path", "src/login.ts"}, {"reason", "Referenced by PR review feedback at line 2."}}));
  EXPECT_EQ(plan["blockers"], J::array()) << plan.dump();
  EXPECT_EQ(plan["steps"][2]["tone"], "success");

  EXPECT_EQ(ok_of(inv.call("github_active_task_feedback_work_plan_get",
                           {{"userId", "user-1"}, {"projectItemId", "PVTI_7"}, {"workspaceId", ws}})),
            plan);
  J records = ok_of(inv.call("execution_record_list", {{"workspaceId", ws}}));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["actionId"], queued["id"]);
  EXPECT_EQ(records[0]["stdout"], "https://github.com/acme/app/pull/42");
  EXPECT_EQ(records[1]["actionId"], push["id"]);
  J events = ok_of(inv.call("audit_event_list", {{"workspaceId", ws}}));
  auto has = [&](std::string_view kind, std::string_view message) {
    return std::any_of(events.begin(), events.end(),
                       [&](const J& e) { return e["kind"] == kind && e["message"] == message; });
  };
  EXPECT_TRUE(has("executionRemoteChange", "Created GitHub pull request #42 from feature/login into main. Moved"));
  EXPECT_TRUE(has("planDrafted", "Drafted PR feedback work plan for issue #7.")) << events.dump();
}

}  // namespace
}  // namespace bv
