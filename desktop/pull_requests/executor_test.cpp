// The pull request executor through brimvale-invoke, against the fake control plane.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "core/action_records.hpp"
#include "core/codec.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/pull_requests/executor.hpp"
#include "desktop/shell/app_state.hpp"
#include "tests/support/pull_request_fixtures.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/signed_in_home.hpp"

namespace bv {
namespace {

using J = nlohmann::ordered_json;
namespace fs = std::filesystem;
namespace px = pr_fixtures;

constexpr const char* kCreateRoute = "/v1/integrations/github/pull-requests";
constexpr const char* kReviewRoute = "/v1/integrations/github/project-tasks/review";

// The padded values show which fields are normalised: repository, branches and title reach the
// control plane trimmed, while the user id " user-1 " is sent with its spaces.
GitHubOperationInvocation operation() {
  return {.kind = GitHubOperationKind::createPullRequest,
          .user_id = " user-1 ",
          .repository_full_name = " Acme/App.git ",
          .head_branch = " task/12 ",
          .base_branch = "main",
          .title = "  Fix it ",
          .body = "",
          .draft = true,
          .issue_number = 12};
}

// Builds a queue item that passes every check of the executor by default. A test then changes the
// status, the operation or the kind to reach one refusal.
ActionQueueItem pull_request_item(std::string id, ActionQueueStatus status = ActionQueueStatus::approved,
                                  std::optional<GitHubOperationInvocation> op = operation()) {
  ActionQueueItem i;
  i.id = id;
  i.plan_id = "plan-pr";
  i.workspace_id = "ws-1";
  i.action.id = id;
  i.action.title = "Open the pull request";
  i.action.description = "Open it";
  i.action.kind = ActionKind::remoteChange;
  i.action.risk = ActionRisk::medium;
  i.action.requires_approval = true;
  i.action.github_operation = std::move(op);
  i.status = status;
  // A pending item has no decision yet, so the field stays empty for it.
  if (status != ActionQueueStatus::pending)
    i.decision = status == ActionQueueStatus::approved ? ApprovalDecision::approved : ApprovalDecision::denied;
  i.created_at = 100;
  i.updated_at = 100;
  return i;
}

// Takes the fixture's review result and replaces the two fields that pull_request_run_outcome
// reads, so the cases can combine them freely.
test::FakeResponse review_answer(bool transitioned, std::string message) {
  J r = test_fixtures::review_result();
  r["transitioned"] = transitioned;
  r["message"] = std::move(message);
  return test::FakeResponse::json(200, r.dump());
}

// Gives a test a temporary home, a fake control plane and an invoker, with two approved actions
// queued and both routes answering successfully. The table tests call SetUp again for each case to
// restore the files and routes that the previous case changed.
class PullRequestExecutor : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(fake.running()) << fake.error();
    test::write_settings_file(home.data_dir(), fake.base_url());
    test::write_session_file(home.data_dir(), "user-1");
    // Two actions, so that one can run while the other is in flight.
    store({pull_request_item("act-1"), pull_request_item("act-2")});
    // Neither the policy nor the workspace's trust is read: a damaged policy does not stop a run.
    test::write_file(data("execution-policy.json"), "{");
    fake.route("POST", kCreateRoute, test::FakeResponse::json(200, px::create_result().dump()));
    fake.route("POST", kReviewRoute, review_answer(true, "Moved to Review."));
  }

  fs::path data(std::string_view name) const { return home.data_dir() / name; }
  // Replaces the whole queue file, so a case that stores one item also removes "act-2".
  void store(const std::vector<ActionQueueItem>& items) {
    test::write_file(data("action-queue.json"), write_pretty(items));
  }
  J run(std::string_view action_id) { return inv.call("action_execute_github_pull_request", {{"actionId", action_id}}); }

  test::TempHome home;
  test::FakeControlPlane fake;
  test::Invoker inv;
};

// One run that ends in a record. `arrange` is applied after SetUp, `summary` is the recorded one
// without the address, a null `stderr_text` means the record has none, and `review_body` is the
// exact body of the second request.
struct RunCase {
  const char* name;
  std::function<void(PullRequestExecutor&)> arrange;
  std::string summary;
  const char* status;
  J stderr_text;
  const char* review_body;
};

// Covers the endings of pull_request_run_outcome: created or reused, moved or not, with or without
// a message, and a refused move. The last case also shows that a missing issue number is sent as
// null and that the execution policy has no effect.
std::vector<RunCase> run_cases() {
  const std::string created = "Created GitHub pull request #17 from task/12 into main.";
  auto review = [](test::FakeResponse r) {
    // The answer is captured by value because the returned function runs after `r` and run_cases()
    // are gone.
    return [r](PullRequestExecutor& t) { t.fake.route("POST", kReviewRoute, r); };
  };
  return {
      {"created and moved", [](PullRequestExecutor&) {}, created + " Moved to Review.", "completed", nullptr,
       R"({"userId":" user-1 ","issueNumber":12})"},
      {"reused, and still moved",
       [](PullRequestExecutor& t) {
         t.fake.route("POST", kCreateRoute, test::FakeResponse::json(200, px::create_result(false).dump()));
       },
       "Reused existing GitHub pull request #17 for task/12 into main. Moved to Review.", "completed", nullptr,
       R"({"userId":" user-1 ","issueNumber":12})"},
      {"moved without a message keeps the space", review(review_answer(true, "")), created + " ", "completed",
       nullptr, R"({"userId":" user-1 ","issueNumber":12})"},
      {"not moved and silent", review(review_answer(false, "")), created, "completed", nullptr,
       R"({"userId":" user-1 ","issueNumber":12})"},
      {"not moved with a message", review(review_answer(false, "Review is manual.")), created + " Review is manual.",
       "completed", nullptr, R"({"userId":" user-1 ","issueNumber":12})"},
      {"review refused", review(test::FakeResponse::json(500, R"({"error":"board is locked"})")),
       created + " Review transition failed.", "failed",
       "Pull request was created, but Brimvale could not move the task to Review: GitHub Project review transition "
       "returned 500 Internal Server Error: board is locked",
       R"({"userId":" user-1 ","issueNumber":12})"},
      {"no issue number, and a policy that only allows dry runs",
       [](PullRequestExecutor& t) {
         auto op = operation();
         op.issue_number = std::nullopt;
         t.store({pull_request_item("act-1", ActionQueueStatus::approved, op)});
         test::write_file(t.data("execution-policy.json"),
                          R"({"version":1,"mode":"dryRunOnly","requireApprovalFor":[],"updatedAt":1})");
       },
       created + " Moved to Review.", "completed", nullptr, R"({"userId":" user-1 ","issueNumber":null})"},
  };
}

TEST_F(PullRequestExecutor, OpensThePullRequestAsksForReviewAndRecordsTheRun) {
  for (const auto& c : run_cases()) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp once. Calling it again per case puts back the queue,
    // settings, session, policy and routes.
    SetUp();
    // SetUp does not touch the records and audit events, so they are removed here; otherwise the
    // counts of one below would include earlier cases.
    fs::remove(data("execution-records.json"));
    fs::remove(data("audit-events.json"));
    // The fake is shared by the cases and keeps its requests, which would shift the indexes used
    // below.
    fake.clear_requests();
    c.arrange(*this);
    // Read after `arrange`, so the comparison at the end is with the queue this case stored.
    const std::string queue_before = test::read_file(data("action-queue.json"));
    auto queue = read_text<std::vector<ActionQueueItem>>(queue_before);
    ASSERT_TRUE(queue);

    J answer = run("act-1");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const J& ok = answer["ok"];
    EXPECT_EQ(ok["actionId"], "act-1");
    // The answer's message carries the address after the summary, unlike the record and the audit
    // event.
    EXPECT_EQ(ok["message"], c.summary + " https://github.com/acme/app/pull/17");

    auto requests = fake.requests();
    // The creation and then the move. This also holds for the reused pull request, which is moved
    // to Review like a new one.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, kCreateRoute);
    // Compared as text, so the order of the fields counts too. This is the normalised form of
    // operation(), with the user id unchanged.
    EXPECT_EQ(requests[0].body,
              R"({"userId":" user-1 ","repositoryFullName":"acme/app","headBranch":"task/12","baseBranch":"main",)"
              R"("title":"Fix it","body":"","draft":true})");
    EXPECT_EQ(requests[1].path, kReviewRoute);
    EXPECT_EQ(requests[1].body, c.review_body);
    for (const auto& r : requests) EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + test::kSessionToken);

    // The record: the stored invocation, not the normalised one; whole seconds.
    const J& record = ok["record"];
    EXPECT_TRUE(record["id"].get<std::string>().starts_with("exec-act-1-")) << record["id"];
    // The id and the two stamps vary from run to run, so they are taken from the record itself.
    // The expected record goes through the same writer and is parsed into ordered JSON, which
    // makes the comparison cover the order of the fields as well as their values.
    J expected = J::parse(write_compact(ActionExecutionRecord{
        .id = record["id"],
        .action_id = "act-1",
        .plan_id = "plan-pr",
        .workspace_id = "ws-1",
        .mode = ExecutionMode::remoteChange,
        .status = std::string_view(c.status) == "failed" ? ExecutionStatus::failed : ExecutionStatus::completed,
        .summary = c.summary,
        .created_at = record["createdAt"],
        .completed_at = record["completedAt"],
        .github_operation = queue->front().action.github_operation,
        .stdout_text = "https://github.com/acme/app/pull/17",
        .stderr_text = c.stderr_text.is_null() ? std::nullopt : std::optional<std::string>(c.stderr_text),
        .duration_ms = (record["completedAt"].get<std::uint64_t>() - record["createdAt"].get<std::uint64_t>()) * 1000,
    }));
    EXPECT_EQ(record.dump(), expected.dump());
    // The file must hold the very record that was answered, and nothing else.
    EXPECT_EQ(J::parse(test::read_file(data("execution-records.json"))).dump(), J::array({record}).dump());

    J events = J::parse(test::read_file(data("audit-events.json")));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0]["id"].get<std::string>().starts_with("execution-act-1-"));
    // The id has a varying end, so its beginning is checked above and it is removed before the
    // exact comparison.
    events[0].erase("id");
    EXPECT_EQ(events[0].dump(), J({{"kind", "executionRemoteChange"},
                                   {"workspaceId", "ws-1"},
                                   {"planId", "plan-pr"},
                                   {"actionId", "act-1"},
                                   {"message", c.summary},
                                   {"createdAt", record["completedAt"]}})
                                    .dump());
    // The item stays approved and byte for byte the same, which is what allows a later run.
    EXPECT_EQ(test::read_file(data("action-queue.json")), queue_before);
  }
}

// Nothing marks an action as done: the second run sends the same body, and it is the control
// plane's answer that says the pull request was reused.
TEST_F(PullRequestExecutor, ALaterRunSendsTheSameCreationAgainAndAddsARecord) {
  ASSERT_TRUE(run("act-1").contains("ok"));
  fake.route("POST", kCreateRoute, test::FakeResponse::json(200, px::create_result(false).dump()));
  J again = run("act-1");
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  EXPECT_TRUE(again["ok"]["message"].get<std::string>().starts_with("Reused existing GitHub pull request #17"));
  auto requests = fake.requests();
  // Two runs with two exchanges each, in the order creation, move, creation, move; index 2 is
  // therefore the second creation.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].body, requests[0].body);
  EXPECT_EQ(J::parse(test::read_file(data("execution-records.json"))).size(), 2u);
  EXPECT_EQ(J::parse(test::read_file(data("audit-events.json"))).size(), 2u);
}

// One run that ends in an error. `requests` is how many requests the fake must have seen: 0 for a
// refusal before the creation is sent, 1 when the creation itself fails.
struct RefusalCase {
  const char* name;
  std::function<void(PullRequestExecutor&)> arrange;
  const char* action_id;
  std::string error;  // the whole message, or its beginning when `prefix_only`
  size_t requests;
  bool prefix_only = false;
};

// The cases follow the order of the executor's checks: the queue item, the operation's fields, the
// settings, the session and then the creation's answer.
std::vector<RefusalCase> refusal_cases() {
  // Stores "act-1" with one edit to an otherwise valid operation, so the refusal can come from
  // that field alone.
  auto with_op = [](std::function<void(GitHubOperationInvocation&)> edit) {
    return [edit](PullRequestExecutor& t) {
      auto op = operation();
      edit(op);
      t.store({pull_request_item("act-1", ActionQueueStatus::approved, op)});
    };
  };
  auto create = [](test::FakeResponse r) {
    return [r](PullRequestExecutor& t) { t.fake.route("POST", kCreateRoute, r); };
  };
  // The fake takes the request and then drops the connection, so the request is still counted. The
  // end of the error text is left unchecked, hence `prefix_only`.
  test::FakeResponse dropped;
  dropped.drop = true;
  J without_created = px::create_result();
  // Without `created` the run could not say whether the pull request is new or reused, so the
  // answer is refused as unreadable rather than given a default.
  without_created.erase("created");
  return {
      {"id with a trailing space", [](PullRequestExecutor&) {}, "act-1 ", std::string(kPullRequestActionNotQueued), 0},
      {"pending",
       [](PullRequestExecutor& t) { t.store({pull_request_item("act-1", ActionQueueStatus::pending)}); },
       "act-1", std::string(kPullRequestActionNotApproved), 0},
      {"denied",
       [](PullRequestExecutor& t) { t.store({pull_request_item("act-1", ActionQueueStatus::denied)}); },
       "act-1", std::string(kPullRequestActionNotApproved), 0},
      {"a Git action",
       [](PullRequestExecutor& t) {
         auto item = pull_request_item("act-1");
         // The item stays approved and keeps its operation, so its kind is the one thing left to
         // refuse.
         item.action.kind = ActionKind::gitOperation;
         t.store({item});
       },
       "act-1", std::string(kPullRequestActionNotRemote), 0},
      {"no GitHub operation",
       [](PullRequestExecutor& t) {
         t.store({pull_request_item("act-1", ActionQueueStatus::approved, std::nullopt)});
       },
       "act-1", std::string(kPullRequestActionWithoutOperation), 0},
      {"damaged queue", [](PullRequestExecutor& t) { test::write_file(t.data("action-queue.json"), "[1]"); }, "act-1",
       "failed to parse action queue: invalid type: integer `1`, expected struct ActionQueueItem at line 1 column 2",
       0},
      {"repository without owner", with_op([](auto& op) { op.repository_full_name = "acme"; }), "act-1",
       "expected repository must use owner/repo format", 0},
      {"head branch with a leading dash", with_op([](auto& op) { op.head_branch = "-x"; }), "act-1",
       "head branch cannot start with '-'", 0},
      {"blank title beats damaged settings",
       [with_op](PullRequestExecutor& t) {
         // with_op returns a function, which is called at once with `t`. With both the title and
         // the settings bad, the title's message shows that the operation is checked before the
         // settings are read.
         with_op([](auto& op) { op.title = "   "; })(t);
         test::write_file(t.data("control-plane-settings.json"), "{");
       },
       "act-1", "pull request title cannot be empty", 0},
      {"damaged settings",
       [](PullRequestExecutor& t) { test::write_file(t.data("control-plane-settings.json"), "{"); }, "act-1",
       "failed to parse control plane settings: ", 0, true},
      {"no session", [](PullRequestExecutor& t) { fs::remove(test::session_file(t.home.data_dir())); }, "act-1",
       "No desktop session is available. Sign in again.", 0},
      {"another user's session", [](PullRequestExecutor& t) { test::write_session_file(t.home.data_dir(), "user-2"); }, "act-1",
       "Desktop session does not match this account. Sign in again.", 0},
      {"expired session", [](PullRequestExecutor& t) { test::write_session_file(t.home.data_dir(), "user-1", 1); }, "act-1",
       "Desktop session has expired. Sign in again.", 0},
      {"creation 404 without a body", create(test::FakeResponse::text(404, "")), "act-1",
       "GitHub pull request creation returned 404 Not Found The running API does not expose the pull request route. "
       "Restart the Brimvale API from the current checkout, then retry.",
       1},
      {"creation 403 without detail", create(test::FakeResponse::text(403, "")), "act-1",
       "GitHub pull request creation returned 403 Forbidden The control-plane API refused this request. If you are "
       "using staging or production, connect the VPN and retry.",
       1},
      {"dropped connection", create(dropped), "act-1", "failed to create GitHub pull request: ", 1, true},
      {"answer without created", create(test::FakeResponse::json(200, without_created.dump())), "act-1",
       "failed to parse GitHub pull request creation: missing field `created` at line 1 column ", 1, true},
  };
}

TEST_F(PullRequestExecutor, RefusalsSendNothingFurtherAndWriteNothing) {
  // One harness for all cases: a refusal that left its action marked as running would refuse
  // the next case with the in-flight message.
  for (const auto& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    SetUp();
    fake.clear_requests();
    c.arrange(*this);
    // Taken after `arrange`, so files that the case damaged or removed count as the starting
    // state.
    auto before = test::files_under(home.data_dir());
    J answer = run(c.action_id);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    const std::string error = answer["error"];
    if (c.prefix_only) EXPECT_TRUE(error.starts_with(c.error)) << error;
    else EXPECT_EQ(error, c.error);
    EXPECT_EQ(fake.requests().size(), c.requests);
    // An expired session is the one refusal here that changes the disk: its file is expected to be
    // gone afterwards.
    if (std::string_view(c.name) == "expired session") before.erase(test::session_file(home.data_dir()).string());
    // Compares the files under the data directory as a whole, so a record or an audit event
    // written by a refused run would show up.
    EXPECT_EQ(test::files_under(home.data_dir()), before);
  }
}

TEST_F(PullRequestExecutor, ADamagedRecordFileFailsAfterThePullRequestExistsAndSkipsTheAuditEvent) {
  // A map where a list is expected makes the records unreadable, while the queue, settings and
  // session stay good, so the run gets as far as recording.
  test::write_file(data("execution-records.json"), "{}");
  J answer = run("act-1");
  EXPECT_EQ(answer.dump(),
            J({{"error", "failed to parse execution records: invalid type: map, expected a sequence at line 1 column 1"}})
                .dump());
  // Both exchanges took place before the records were read, so the error does not mean that
  // nothing happened on GitHub.
  EXPECT_EQ(fake.requests().size(), 2u);
  EXPECT_FALSE(fs::exists(data("audit-events.json")));
}

// The creations are held by the fake until the second run has been refused: the first is in flight
// however slow the machine is.
TEST_F(PullRequestExecutor, ASecondRunOfAnActionInFlightIsRefusedWhileOthersRun) {
  test::FakeResponse slow = test::FakeResponse::json(200, px::create_result().dump());
  // Answers marked with this name are kept back until release("creation") is called.
  slow.hold = "creation";
  fake.route("POST", kCreateRoute, slow);
  inv.start("first", "action_execute_github_pull_request", {{"actionId", "act-1"}});
  // Once the first creation has arrived, its run is known to hold the lock; starting "again"
  // earlier could let that one win instead.
  fake.wait_for_requests(1);
  inv.start("again", "action_execute_github_pull_request", {{"actionId", "act-1"}});
  // The lock is per action id, so "act-2" is not refused, although its creation uses the same held
  // route.
  inv.start("other", "action_execute_github_pull_request", {{"actionId", "act-2"}});
  // Waited for before the release: the refusal has to arrive while the first run is still held.
  EXPECT_EQ(inv.wait("again").dump(), J({{"id", "again"}, {"error", kPullRequestActionRunning}}).dump());
  fake.release("creation");
  EXPECT_EQ(inv.wait("first")["ok"]["actionId"], "act-1");
  EXPECT_EQ(inv.wait("other")["ok"]["actionId"], "act-2");

  size_t creations = 0;
  // The comparison adds 1 for a creation and 0 for a move. Two creations for three runs show that
  // the refused one sent none.
  for (const auto& r : fake.requests()) creations += r.path == kCreateRoute;
  EXPECT_EQ(creations, 2u);
  J records = J::parse(test::read_file(data("execution-records.json")));
  ASSERT_EQ(records.size(), 2u);
  // The two runs finish in no fixed order, so the test asks for different ids rather than for
  // particular positions.
  EXPECT_NE(records[0]["actionId"], records[1]["actionId"]);
  // Released once answered: the action runs again.
  fake.route("POST", kCreateRoute, test::FakeResponse::json(200, px::create_result().dump()));
  EXPECT_TRUE(run("act-1").contains("ok"));
}

// The application closes while the creation is on its way (the fake holds its answer until
// then): the closing waits for the run, which records the pull request the answer names and does
// not ask for the Review move any more, saying why.
TEST_F(PullRequestExecutor, ClosedWhileTheCreationIsOnItsWayTheRunIsWaitedForAndRecordedAsStopped) {
  test::FakeResponse held = test::FakeResponse::json(200, px::create_result().dump());
  held.hold = "creation";
  fake.route("POST", kCreateRoute, held);
  // The command is called directly instead of through the invoker, because the test needs the
  // AppState to begin the closing itself.
  AppState state;
  std::optional<std::expected<ExecutionResult, std::string>> result;
  // The run blocks on the held answer, so it needs its own thread while the test begins the
  // closing.
  std::thread running([&] { result.emplace(action_execute_github_pull_request(state, "act-1")); });
  // The closing must begin after the creation was sent; any earlier and the run would answer
  // kNotStartedByClose.
  fake.wait_for_requests(1);
  state.window_closing.request_stop();
  // A deadline of now asks without waiting: false means that the run is still counted as in
  // flight.
  EXPECT_FALSE(state.closing_runs->wait_until(std::chrono::steady_clock::now())) << "the closing waits for the run";
  fake.release("creation");
  // The 60 seconds are an upper limit for slow machines; the wait ends as soon as the run has
  // left.
  EXPECT_TRUE(state.closing_runs->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
  // The run leaves `closing_runs` when the command returns, before its answer is stored in
  // `result`, so the thread must be joined before `result` is read.
  running.join();

  // The outer optional tells a run that gave no answer from one that answered an error.
  ASSERT_TRUE(result && result->has_value()) << (result ? result->error() : "no answer");
  const std::string stopped = std::string(kStoppedByClose);
  const ActionExecutionRecord& record = (*result)->record;
  // The pull request exists, yet the run counts as failed because the Review move was left out.
  EXPECT_EQ(record.status, ExecutionStatus::failed);
  EXPECT_EQ(record.summary,
            "Created GitHub pull request #17 from task/12 into main. Review transition failed. " + stopped);
  EXPECT_EQ(record.stderr_text, "Pull request was created, but Brimvale could not move the task to Review: " + stopped);
  EXPECT_EQ(fake.requests().size(), 1u) << "the Review move was asked for";
  EXPECT_EQ(J::parse(test::read_file(data("execution-records.json"))).size(), 1u);
}

// Closed before the creation is sent: nothing is sent, and nothing is recorded.
TEST_F(PullRequestExecutor, ClosedBeforeTheCreationNothingIsSentOrRecorded) {
  AppState state;
  // The stop is requested before the call, so the run is refused although "act-1" is approved and
  // the settings are good.
  state.window_closing.request_stop();
  EXPECT_EQ(action_execute_github_pull_request(state, "act-1"), std::unexpected(std::string(kNotStartedByClose)));
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(fs::exists(data("execution-records.json")));
}

TEST(PullRequestRunOutcome, DurationIsWholeSecondsAndSaturates) {
  EXPECT_EQ(whole_second_duration_ms(10, 10), 0u);
  EXPECT_EQ(whole_second_duration_ms(10, 11), 1000u);
  // The stamps run backwards, as when the clock is set back during a run; the result is 0 rather
  // than a wrapped difference.
  EXPECT_EQ(whole_second_duration_ms(11, 10), 0u);
  // UINT64_MAX seconds times 1000 does not fit in 64 bits, so the result stays at the maximum.
  EXPECT_EQ(whole_second_duration_ms(0, UINT64_MAX), UINT64_MAX);
}

}  // namespace
}  // namespace bv
