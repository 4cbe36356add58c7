// The local command and dry-run executors through the command interface, with real commands.
#include "desktop/actions/executors.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "automation/group_guard.hpp"
#include "core/codec.hpp"
#include "desktop/actions/policy.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/shell/state_file.hpp"
#include "tests/support/action_fixtures.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/trust.hpp"
#include "desktop/workspace/working_copy_lock.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/process_tree.hpp"
#include "tests/support/stress.hpp"
#include "tests/support/test_seed.hpp"

namespace bv {
namespace {

using namespace actions_test;

class ExecutorTest : public ::testing::Test {
 protected:
  // The local commands' search path starts with the inherited one: "python3" is the system's,
  // never a version manager's stand-in found first on PATH.
  test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  test::TempHome home;
  test::TempDir folder;
  test::Invoker inv;
  std::string ws;

  void SetUp() override {
    ws = open_workspace(inv, folder.path());
  }

  ActionQueueItem command_item(std::string id, CommandInvocation command,
                               ActionQueueStatus status = ActionQueueStatus::approved) {
    ActionQueueItem i = item(std::move(id), 10, ws, status);
    i.action.command_invocation = std::move(command);
    return i;
  }

  void trust() { ASSERT_TRUE(inv.call("workspace_trust_save", {{"workspaceId", ws}, {"trustedForLocalExecution", true}}).contains("ok")); }

  void policy(const std::string& mode, std::uint64_t timeout = 120) {
    J p = {{"version", 1}, {"mode", mode}, {"requireApprovalFor", J::array()}, {"localCommandTimeoutSecs", timeout},
           {"updatedAt", 0}};
    ASSERT_TRUE(inv.call("execution_policy_save", {{"policy", p}}).contains("ok"));
  }

  J local(const std::string& id) { return inv.call("action_execute_local", {{"actionId", id}}); }
  J dry_run(const std::string& id) { return inv.call("action_execute_dry_run", {{"actionId", id}}); }

  std::vector<ActionExecutionRecord> records() {
    auto r = read_execution_records();
    return r ? *r : std::vector<ActionExecutionRecord>{};
  }
  std::size_t execution_events() {
    std::size_t n = 0;
    for (const auto& e : audit_events())
      if (e.kind == AuditEventKind::executionLocalCommand || e.kind == AuditEventKind::executionDryRun) ++n;
    return n;
  }
};

TEST_F(ExecutorTest, LocalGatesRefuseInOrderAndChangeNothing) {
  CommandInvocation touch{"touch", {"ran"}, std::nullopt};
  ActionQueueItem pending = command_item("pending", touch, ActionQueueStatus::pending);
  ActionQueueItem denied = command_item("denied", touch, ActionQueueStatus::denied);
  ActionQueueItem approved = command_item("approved", touch);
  ActionQueueItem git = item("git", 10, ws, ActionQueueStatus::approved);
  git.action.kind = ActionKind::gitOperation;
  git.action.git_operation = GitOperationInvocation{GitOperationKind::push, "t", "main", "o/r", std::nullopt, {}};
  ActionQueueItem shell = command_item("shell", CommandInvocation{"bash", {"-c", "touch ran"}, std::nullopt});
  ActionQueueItem outside = command_item("outside", touch);
  outside.workspace_id = "ws-elsewhere";
  store_queue(home, {pending, denied, approved, git, shell, outside});
  const std::string queue_before = test::read_file(queue_file(home));

  EXPECT_EQ(local("approved ")["error"], "Action is not in the approval queue. Draft a plan first.");
  EXPECT_EQ(local("pending")["error"], "Action must be approved before local execution.");
  EXPECT_EQ(local("denied")["error"], "Action must be approved before local execution.");
  EXPECT_EQ(local("approved")["error"], "Local execution is disabled by policy.");
  policy("approvedLocal");
  EXPECT_EQ(local("pending")["error"], "Action must be approved before local execution.");
  EXPECT_EQ(local("approved")["error"], "Workspace must be trusted before Brimvale can run local commands there.");
  trust();
  EXPECT_EQ(local("git")["error"], "Action does not have a structured command invocation.");
  EXPECT_EQ(local("shell")["error"], "shell executable is blocked by default: bash");
  ASSERT_TRUE(inv.call("workspace_trust_save", {{"workspaceId", "ws-elsewhere"}, {"trustedForLocalExecution", true}})
                  .contains("ok"));
  EXPECT_EQ(local("outside")["error"], "workspace 'ws-elsewhere' is not open");

  EXPECT_FALSE(fs::exists(folder.path() / "ran"));
  EXPECT_FALSE(fs::exists(records_file(home)));
  EXPECT_EQ(execution_events(), 0u);
  EXPECT_EQ(test::read_file(queue_file(home)), queue_before);

  // The files are read before any gate: a damaged policy is reported before a missing action.
  test::write_file(policy_file(home), "{");
  EXPECT_EQ(local("missing")["error"].get<std::string>().rfind("failed to parse execution policy: ", 0), 0u);
  test::write_file(queue_file(home), "[");
  EXPECT_EQ(local("missing")["error"].get<std::string>().rfind("failed to parse action queue: ", 0), 0u);
}

TEST_F(ExecutorTest, LocalRunsRecordAndAuditTheOutcome) {
  fs::create_directories(folder.path() / "sub");
  ActionQueueItem ok = command_item("ok", CommandInvocation{"printf", {"%s-%s", "a b", "c"}, "sub"});
  ok.action.kind = ActionKind::readOnly;  // the kind is not examined: whatever carries a command runs
  ActionQueueItem fail = command_item("fail", CommandInvocation{"python3", {"-c", "import sys; print('bad', file=sys.stderr); sys.exit(1)"}, std::nullopt});
  ActionQueueItem missing = command_item("missing", CommandInvocation{"brimvale-no-such-tool", {}, std::nullopt});
  store_queue(home, {ok, fail, missing});
  policy("approvedLocal");
  trust();

  J first = local("ok");
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const J& r = first["ok"]["record"];
  EXPECT_EQ(first["ok"]["actionId"], "ok");
  EXPECT_EQ(first["ok"]["message"], "Local command finished with status completed.");
  EXPECT_EQ(r["id"].get<std::string>().rfind("exec-ok-", 0), 0u);
  EXPECT_EQ(r["actionId"], "ok");
  EXPECT_EQ(r["planId"], ok.plan_id);
  EXPECT_EQ(r["workspaceId"], ws);
  EXPECT_EQ(r["mode"], "localCommand");
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["summary"], "Local command `printf %s-%s a b c` finished as completed in " +
                              std::to_string(r["durationMs"].get<std::uint64_t>()) + " ms with exit code 0.");
  EXPECT_EQ(r["commandInvocation"], J::parse(write_compact(*ok.action.command_invocation)));
  EXPECT_EQ(r["gitOperation"], nullptr);
  EXPECT_EQ(r["githubOperation"], nullptr);
  EXPECT_EQ(r["exitCode"], 0);
  EXPECT_EQ(r["stdout"], "a b-c");
  EXPECT_EQ(r["stderr"], "");
  EXPECT_LE(r["createdAt"].get<std::uint64_t>(), r["completedAt"].get<std::uint64_t>());

  J failed = local("fail");
  ASSERT_TRUE(failed.contains("ok")) << failed.dump();
  EXPECT_EQ(failed["ok"]["message"], "Local command finished with status failed.");
  EXPECT_EQ(failed["ok"]["record"]["status"], "failed");
  EXPECT_EQ(failed["ok"]["record"]["exitCode"], 1);
  EXPECT_EQ(failed["ok"]["record"]["stderr"], "bad\n");
  const std::string summary = failed["ok"]["record"]["summary"];
  const std::string tail = " ms with exit code 1.";
  ASSERT_GT(summary.size(), tail.size());
  EXPECT_EQ(summary.substr(summary.size() - tail.size()), tail);

  // A runner failure is returned without a record or an event.
  EXPECT_EQ(local("missing")["error"],
            "failed to start command `brimvale-no-such-tool`: No such file or directory (os error 2)");

  // Running the same action again leaves a second record with its own id.
  J again = local("ok");
  ASSERT_TRUE(again.contains("ok"));
  EXPECT_NE(again["ok"]["record"]["id"], r["id"]);

  auto stored = records();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(test::read_file(records_file(home)), write_pretty(stored));
  auto events = audit_events();
  std::vector<std::string> messages;
  for (const auto& e : events) {
    if (e.kind != AuditEventKind::executionLocalCommand) continue;
    EXPECT_EQ(e.workspace_id, ws);
    EXPECT_EQ(e.plan_id, ok.plan_id);
    EXPECT_EQ(e.id.rfind("execution-" + *e.action_id + "-", 0), 0u);
    messages.push_back(e.message);
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Ran local command printf %s-%s a b c with status completed.",
                          "Ran local command printf %s-%s a b c with status completed.",
                          "Ran local command python3 -c import sys; print('bad', file=sys.stderr); sys.exit(1) with "
                          "status failed.",
                      }));
  // The event is stamped with the record's completion time.
  for (const auto& e : events) {
    if (e.action_id == "fail") {
      EXPECT_EQ(e.created_at, failed["ok"]["record"]["completedAt"].get<std::uint64_t>());
    }
  }
  EXPECT_EQ(*read_action_queue(), (std::vector<ActionQueueItem>{ok, fail, missing}));
}

TEST_F(ExecutorTest, LocalCommandKilledAtThePolicyLimitIsTimedOut) {
  store_queue(home, {command_item("slow", CommandInvocation{"sleep", {"60"}, std::nullopt})});
  policy("approvedLocal", 1);  // normalised to the least limit, 5 seconds
  trust();
  // The executor itself, with the policy's seconds 40 ms long: the least limit ends the command
  // after 200 ms instead of 5 seconds.
  AppState state;
  auto started = std::chrono::steady_clock::now();
  auto result = action_execute_local_paced(state, "slow", std::chrono::milliseconds(40));
  ASSERT_TRUE(result) << result.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  J out = {{"ok", J::parse(write_compact(*result))}};
  EXPECT_EQ(out["ok"]["message"], "Local command finished with status timed out.");
  const J& r = out["ok"]["record"];
  EXPECT_EQ(r["status"], "timedOut");
  EXPECT_EQ(r["exitCode"], nullptr);
  EXPECT_GE(r["durationMs"].get<std::uint64_t>(), 200u);
  EXPECT_EQ(r["summary"], "Local command `sleep 60` finished as timed out in " +
                              std::to_string(r["durationMs"].get<std::uint64_t>()) + " ms with exit code none.");
}

TEST_F(ExecutorTest, DryRunRecordsWhatApprovalWouldRunAndTouchesNothing) {
  ActionQueueItem command = command_item("cmd", CommandInvocation{"touch", {"ran"}, std::nullopt});
  ActionQueueItem pr = item("pr", 10, "ws-never-opened", ActionQueueStatus::approved);
  pr.action.kind = ActionKind::remoteChange;
  pr.action.github_operation =
      GitHubOperationInvocation{GitHubOperationKind::createPullRequest, "u", "o/r", "task", "main", "T", "B", false, 4};
  ActionQueueItem pending = command_item("pending", CommandInvocation{"touch", {"ran"}, std::nullopt},
                                         ActionQueueStatus::pending);
  store_queue(home, {command, pr, pending});

  EXPECT_EQ(dry_run("cmd ")["error"], "Action is not in the approval queue. Draft a plan first.");
  EXPECT_EQ(dry_run("pending")["error"], "Action must be approved before execution can be recorded.");

  J first = dry_run("cmd");
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"]["message"], "Dry-run execution recorded. No side effects were performed.");
  const J& r = first["ok"]["record"];
  EXPECT_EQ(r["mode"], "dryRun");
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["summary"],
            "Dry-run recorded for structured command `touch ran` under dry-run-only policy. No filesystem, shell, or "
            "Git side effects were performed.");
  EXPECT_EQ(r["createdAt"], r["completedAt"]);
  EXPECT_EQ(r["commandInvocation"]["executable"], "touch");
  for (const char* key : {"gitOperation", "githubOperation", "exitCode", "stdout", "stderr", "durationMs"})
    EXPECT_EQ(r[key], nullptr) << key;
  EXPECT_FALSE(fs::exists(folder.path() / "ran"));

  policy("approvedLocal");
  J second = dry_run("pr");
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  const J& p = second["ok"]["record"];
  EXPECT_EQ(p["summary"],
            "Dry-run recorded for Title pr under approved-local policy. No filesystem, shell, or Git side effects were "
            "performed.");
  EXPECT_EQ(p["commandInvocation"], nullptr);
  EXPECT_EQ(p["gitOperation"], nullptr);
  EXPECT_EQ(p["githubOperation"], J::parse(write_compact(*pr.action.github_operation)));

  std::vector<std::string> messages;
  for (const auto& e : audit_events()) {
    if (e.kind != AuditEventKind::executionDryRun) continue;
    EXPECT_EQ(e.id.rfind("execution-" + *e.action_id + "-", 0), 0u);
    messages.push_back(e.message);
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Recorded dry-run execution for action Title cmd.",
                                                "Recorded dry-run execution for action Title pr."}));
  EXPECT_EQ(records().size(), 2u);
}

// Every executor reads the queue, then the policy, before it looks for the action: a damaged file
// is reported whatever the action id, and the queue's damage before the policy's.
TEST_F(ExecutorTest, EveryExecutorReportsADamagedQueueThenADamagedPolicyFirst) {
  store_queue(home, {command_item("cmd", CommandInvocation{"touch", {"ran"}, std::nullopt})});
  test::write_file(policy_file(home), R"({"version":1,"mode":"everything"})");
  for (const char* command : {"action_execute_local", "action_execute_dry_run", "action_execute_git_branch"}) {
    for (const char* id : {"cmd", "missing"}) {
      EXPECT_EQ(inv.call(command, {{"actionId", id}})["error"],
                "failed to parse execution policy: unknown variant `everything`, expected `dryRunOnly` or "
                "`approvedLocal` at line 1 column 21")
          << command << " " << id;
    }
  }
  test::write_file(queue_file(home), "[");
  for (const char* command : {"action_execute_local", "action_execute_dry_run", "action_execute_git_branch"}) {
    EXPECT_EQ(inv.call(command, {{"actionId", "cmd"}})["error"].get<std::string>().rfind("failed to parse action queue: ", 0),
              0u)
        << command;
  }
  EXPECT_FALSE(fs::exists(folder.path() / "ran"));
  EXPECT_FALSE(fs::exists(records_file(home)));
  EXPECT_EQ(execution_events(), 0u);
}

// A failed audit append is reported as the command's error, after the write it records: the
// queue, the policy and the execution records already hold the change. A failed record append
// is reported before any event is written.
TEST_F(ExecutorTest, FailedRecordAndAuditAppendsAreReportedInTheirOrder) {
  ActionQueueItem other = command_item("other", CommandInvocation{"printf", {"x"}, std::nullopt},
                                       ActionQueueStatus::pending);
  store_queue(home, {command_item("cmd", CommandInvocation{"printf", {"ran"}, std::nullopt}), other});
  policy("approvedLocal");
  trust();
  test::write_file(audit_file(home), "{");
  auto audit_failure = [](const J& answer) {
    return answer.contains("error") &&
           answer["error"].get<std::string>().rfind("failed to parse audit events: ", 0) == 0;
  };

  EXPECT_TRUE(audit_failure(inv.call("approval_submit", {{"actionId", "other"}, {"decision", "approved"}})));
  EXPECT_EQ(find_queue_item(*read_action_queue(), "other")->status, ActionQueueStatus::approved);

  EXPECT_TRUE(audit_failure(inv.call(
      "command_queue_custom",
      {{"workspaceId", ws}, {"label", "Echo"}, {"invocation", {{"executable", "echo"}, {"args", {"hi"}}, {"workingDir", nullptr}}}})));
  EXPECT_EQ(read_action_queue()->size(), 3u);

  J p = {{"version", 1}, {"mode", "approvedLocal"}, {"requireApprovalFor", J::array()}, {"localCommandTimeoutSecs", 77},
         {"updatedAt", 0}};
  EXPECT_TRUE(audit_failure(inv.call("execution_policy_save", {{"policy", p}})));
  EXPECT_EQ(read_execution_policy()->local_command_timeout_secs, 77u);

  EXPECT_TRUE(audit_failure(local("cmd")));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].stdout_text, "ran");
  EXPECT_TRUE(audit_failure(dry_run("cmd")));
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0].mode, ExecutionMode::dryRun);
  EXPECT_EQ(test::read_file(audit_file(home)), "{");

  // A record that cannot be appended is the error, and then no event is written.
  fs::remove(audit_file(home));
  test::write_file(records_file(home), "[");
  for (const J& answer : {local("cmd"), dry_run("cmd")}) {
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"].get<std::string>().rfind("failed to parse execution records: ", 0), 0u);
  }
  EXPECT_EQ(execution_events(), 0u);
}

// A run killed between its record and its audit event (held here behind the audit log's lock)
// has the event appended by the next start, once; a run killed before its record (behind the
// records' lock) leaves neither, and nothing for a later start to do.
TEST_F(ExecutorTest, ARunKilledBetweenItsRecordAndItsEventHasTheEventAddedAtTheNextStart) {
  store_queue(home, {command_item("cmd", CommandInvocation{"touch", {"ran"}, std::nullopt})});
  const fs::path pending_folder = home.data_dir() / "execution-events";
  auto pending_events = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pending_folder, ec))
      if (e.path().filename().string().starts_with("pending-")) ++n;
    return n;
  };
  for (const bool record_lands : {true, false}) {
    const std::size_t records_before = records().size(), events_before = execution_events();
    {
      auto held = lock_state_file(record_lands ? audit_file(home) : records_file(home));
      test::Invoker killed;
      killed.start("run", "action_execute_dry_run", {{"actionId", "cmd"}});
      // Bounded only for a test that fails: the run's event is kept, then its record lands.
      for (int i = 0; i < 100000; ++i) {
        if (pending_events() == 1 && (!record_lands || records().size() > records_before)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(pending_events(), 1u);
      ASSERT_EQ(records().size(), records_before + (record_lands ? 1 : 0));
      ASSERT_EQ(::kill(killed.pid(), SIGKILL), 0);
      (void)killed.finish();
    }
    EXPECT_EQ(execution_events(), events_before);
    for (int start = 0; start < 2; ++start) ASSERT_EQ(test::invoke_once("app_health").exit_code, 0);
    EXPECT_EQ(records().size(), records_before + (record_lands ? 1 : 0));
    EXPECT_EQ(execution_events(), events_before + (record_lands ? 1 : 0));
    if (record_lands) {
      EXPECT_EQ(audit_events().front().message, "Recorded dry-run execution for action Title cmd.");
      EXPECT_EQ(audit_events().front().created_at, records().front().completed_at);
    }
    EXPECT_EQ(pending_events(), 0u);
  }
}

// The window closes while an approved command runs: the command's whole process group is killed
// (the process it started too), and the run is recorded as failed, saying why, before the
// executor answers.
TEST_F(ExecutorTest, ALocalCommandStoppedAtTheWindowsCloseIsRecordedAsStopped) {
  const fs::path bin = folder.path() / ".bin";
  test::link_fork_tree(bin);
  test::ScopedEnv tree_path{"PATH", bin.string() + ":/usr/bin:/bin"};
  const fs::path report = home.root() / "tree-report";
  const fs::path gate = home.root() / "tree-gate";  // never opened: only a signal ends the tree
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  store_queue(home, {command_item("tree", CommandInvocation{"fork-tree", {report.string(), gate.string()}, std::nullopt})});
  policy("approvedLocal");
  trust();

  AppState state;
  std::optional<std::expected<ExecutionResult, std::string>> result;
  std::thread run([&] { result.emplace(action_execute_local(state, "tree")); });
  const auto tree = test::await_fork_tree(report, ::getpid());
  ASSERT_TRUE(tree) << "the command reported its processes";
  test::ProcessWatch process(tree->process), child(tree->child);
  ASSERT_TRUE(process.valid() && child.valid());
  state.window_closing.request_stop();
  run.join();

  EXPECT_TRUE(process.ended()) << "the command's process";
  EXPECT_TRUE(child.ended()) << "the process it started";
  ASSERT_TRUE(result && *result) << (result ? result->error() : "no answer");
  J out = J::parse(write_compact(**result));
  EXPECT_EQ(out["message"], "Local command finished with status failed.");
  const J& r = out["record"];
  EXPECT_EQ(r["status"], "failed");
  EXPECT_EQ(r["exitCode"], nullptr);
  EXPECT_EQ(r["summary"], "Local command `fork-tree " + report.string() + " " + gate.string() +
                              "` finished as failed in " + std::to_string(r["durationMs"].get<std::uint64_t>()) +
                              " ms with exit code none. Brimvale closed while the command was running; the command "
                              "was stopped.");
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(execution_events(), 1u);
}

// Nearly everything killed at once: one of the guards' watchers and the harness that runs an
// approved command killed 0 to 50 ms apart, in either order (a kill of the session; the watcher
// may be gone before the harness has started a new one). The other watcher still guards the
// command's group and ends it: the first run's processes end with no later run having to end
// them, and the next run in that working copy starts alone. Seeded: the order, the gap and the
// watcher killed.
TEST_F(ExecutorTest, ARunWhoseOwnerAndAWatcherWereKilledEndsAndTheNextStartsAlone) {
  const fs::path bin = folder.path() / ".bin";
  test::link_fork_tree(bin);
  test::ScopedEnv tree_path{"PATH", bin.string() + ":/usr/bin:/bin"};
  const fs::path gate = home.root() / "tree-gate";  // never opened: only a signal ends a tree
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  policy("approvedLocal");
  trust();
  std::mt19937_64 random(test::test_seed());
  for (int round = 0; round < test::stress_size(12, 4); ++round) {
    const bool watcher_first = random() % 2 == 0;
    const auto gap = std::chrono::microseconds(random() % 50001);
    const std::size_t killed_watcher = random() % kGroupWatchers;
    SCOPED_TRACE(std::string(watcher_first ? "watcher " + std::to_string(killed_watcher) : "the harness") +
                 " killed first, " + std::to_string(gap.count()) + " us before the other");
    const fs::path first_report = home.root() / ("first-" + std::to_string(round));
    const fs::path second_report = home.root() / ("second-" + std::to_string(round));
    ASSERT_EQ(::mkfifo(first_report.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(second_report.c_str(), 0600), 0);
    store_queue(home, {command_item("first", CommandInvocation{"fork-tree", {first_report.string(), gate.string()}, std::nullopt}),
                       command_item("second", CommandInvocation{"fork-tree", {second_report.string(), gate.string()}, std::nullopt})});

    test::Invoker owner;
    owner.start("run", "action_execute_local", {{"actionId", "first"}});
    const auto first = test::await_fork_tree(first_report, owner.pid());
    ASSERT_TRUE(first) << "the first command reported its processes";
    test::ProcessWatch process(first->process), child(first->child);
    const std::vector<pid_t> watchers = test::guard_watchers_of(owner.pid());
    ASSERT_EQ(watchers.size(), kGroupWatchers) << "the harness has its watchers";
    test::ProcessWatch watcher(watchers[killed_watcher]), other(watchers[1 - killed_watcher]);
    ::kill(watcher_first ? watchers[killed_watcher] : owner.pid(), SIGKILL);
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    ::kill(watcher_first ? owner.pid() : watchers[killed_watcher], SIGKILL);
    (void)owner.finish();
    ASSERT_TRUE(watcher.ended()) << "the watcher killed";
    // Nothing else ends them: no run or scan is started meanwhile.
    EXPECT_TRUE(process.ended()) << "the first command, ended by the other watcher";
    EXPECT_TRUE(child.ended()) << "the process it started, ended by the other watcher";
    EXPECT_TRUE(other.ended()) << "the other watcher, once it has ended the group";

    test::Invoker next;
    next.start("run", "action_execute_local", {{"actionId", "second"}});
    const auto second = test::await_fork_tree(second_report, next.pid());
    ASSERT_TRUE(second) << "the second command reported its processes";
    EXPECT_TRUE(process.ended(std::chrono::milliseconds(0))) << "the first command, when the second started";
    EXPECT_TRUE(child.ended(std::chrono::milliseconds(0))) << "the process it started, when the second started";
    ::kill(-second->process, SIGKILL);
    EXPECT_TRUE(next.wait("run").contains("ok"));
    (void)next.finish();
  }
}

TEST(LocalExecutionStatus, TheLimitThenAStopThenTheExitCodeDecide) {
  struct Case {
    bool timed_out;
    bool stopped;
    std::optional<std::int32_t> exit_code;
    ExecutionStatus status;
  };
  const Case cases[] = {
      {false, false, 0, ExecutionStatus::completed},
      {false, false, 2, ExecutionStatus::failed},
      {false, false, std::nullopt, ExecutionStatus::failed},  // ended by a signal
      {true, false, std::nullopt, ExecutionStatus::timedOut},
      {false, true, std::nullopt, ExecutionStatus::failed},
      {false, true, 0, ExecutionStatus::failed},  // exited just as the window closed: the group was still killed
  };
  for (const Case& c : cases) {
    CommandRunOutput output;
    output.timed_out = c.timed_out;
    output.stopped = c.stopped;
    output.exit_code = c.exit_code;
    EXPECT_EQ(local_execution_status(output), c.status)
        << c.timed_out << " " << c.stopped << " " << (c.exit_code ? *c.exit_code : -1);
  }
}

// Two executions of one approved action at the same time run one after the other.
TEST(ExecutionConcurrency, TheSameActionNeverRunsInterleaved) {
  test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  test::TempHome home;
  test::TempDir folder;
  AppState state;
  auto summary = open_and_remember_workspace(folder.path(), state);
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_TRUE(save_workspace_trust(summary->id, true));
  ExecutionPolicy p;
  p.mode = ExecutionPolicyMode::approvedLocal;
  test::write_file(policy_file(home), write_pretty(p));
  ActionQueueItem slow = item("slow", 10, summary->id, ActionQueueStatus::approved);
  slow.action.command_invocation = CommandInvocation{
      "python3",
      {"-c", "import time; f = open('log', 'a'); f.write('start\\n'); f.flush(); time.sleep(0.5); f.write('end\\n')"},
      std::nullopt};
  ASSERT_TRUE(write_action_queue({slow}));

  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      auto result = action_execute_local(state, "slow");
      EXPECT_TRUE(result) << (result ? "" : result.error());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(test::read_file(folder.path() / "log"), "start\nend\nstart\nend\n");
  auto stored = read_execution_records();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2u);
}

TEST(FormatCommandInvocation, JoinsWithSingleSpacesUnquoted) {
  EXPECT_EQ(format_command_invocation({"npm", {"run", "test", "a b"}, "pkg"}), "npm run test a b");
  EXPECT_EQ(format_command_invocation({"make", {}, std::nullopt}), "make");
  EXPECT_EQ(format_command_invocation({"x", {"", ""}, std::nullopt}), "x  ");
}
// An execution that waits for its working copy when the window closes never starts its command:
// it answers why, and nothing is recorded, since nothing ran. The closing may come before the
// wait or during it; the answer is the same.
TEST_F(ExecutorTest, AnExecutionThatHasNotStartedWhenTheWindowClosesNeverStarts) {
  const fs::path bin = folder.path() / ".bin";
  test::link_fork_tree(bin);
  test::ScopedEnv tree_path{"PATH", bin.string() + ":/usr/bin:/bin"};
  const fs::path report = home.root() / "tree-report";  // a plain file: the tree appends to it if it runs
  const fs::path gate = home.root() / "tree-gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  store_queue(home, {command_item("tree", CommandInvocation{"fork-tree", {report.string(), gate.string()}, std::nullopt})});
  policy("approvedLocal");
  trust();

  for (const bool closed_first : {true, false}) {
    SCOPED_TRACE(closed_first ? "closed before the wait" : "closed during the wait");
    auto busy = std::make_unique<WorkingCopyLock>(folder.path());
    AppState state;
    if (closed_first) state.window_closing.request_stop();
    std::optional<std::expected<ExecutionResult, std::string>> result;
    std::thread run([&] { result.emplace(action_execute_local(state, "tree")); });
    state.window_closing.request_stop();
    run.join();
    busy.reset();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::unexpected(std::string(kNotStartedByClose)));
    EXPECT_FALSE(fs::exists(report));
    EXPECT_EQ(records().size(), 0u);
    EXPECT_EQ(execution_events(), 0u);
  }
}

// Waiting for a working copy held elsewhere ends, with no lock, once the stop comes; a free
// working copy is taken at once unless the stop came first.
TEST(WorkingCopyLock, AWaitThatAStopEndsHoldsNothing) {
  test::TempHome home;
  std::filesystem::create_directories(home.data_dir());
  test::TempDir folder;
  {
    std::stop_source stop;
    EXPECT_TRUE(WorkingCopyLock::hold_unless_stopped(folder.path(), stop.get_token()));
    stop.request_stop();
    EXPECT_FALSE(WorkingCopyLock::hold_unless_stopped(folder.path(), stop.get_token()));
  }
  auto held = std::make_unique<WorkingCopyLock>(folder.path());
  std::stop_source stop;
  std::promise<bool> answered;
  std::thread waiter([&] { answered.set_value(WorkingCopyLock::hold_unless_stopped(folder.path(), stop.get_token()).has_value()); });
  auto answer = answered.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout) << "it waits while held";
  stop.request_stop();
  EXPECT_FALSE(answer.get());
  waiter.join();
  held.reset();
  EXPECT_TRUE(WorkingCopyLock::hold_unless_stopped(folder.path(), std::stop_source().get_token()));
  EXPECT_TRUE(std::filesystem::is_empty(home.data_dir()));
}

// A group that acted under a working copy's lock and outlived both its owner and the guards'
// watchers (the owner held stopped while its watchers are killed, then killed too, so that no new
// watcher is handed the group): the lock names it, a scan finds the working copy busy and leaves
// the group alone, and the next execution ends it before it has the lock; the names go with the
// lock. In a plain folder (the data directory's lock) and in a repository (its git folder's too).
TEST(WorkingCopyLock, TheNextHolderEndsAGroupThatOutlivedItsOwnerAndWatchers) {
  for (const bool repository : {false, true}) {
    SCOPED_TRACE(repository ? "a repository" : "a plain folder");
    test::TempHome home;
    std::filesystem::create_directories(home.data_dir());
    test::TempDir folder;
    if (repository) std::filesystem::create_directories(folder.path() / ".git");
    int told[2];
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      ::close(told[0]);
      int ready[2];
      if (::pipe2(ready, O_CLOEXEC) != 0) ::_exit(2);
      // Started before the lock is taken: a fork without exec would hold the lock's descriptor.
      const pid_t group = ::fork();
      if (group == 0) {
        // A command in a session and group of its own, waiting for a signal.
        char byte = 1;
        if (::setsid() < 0 || ::write(ready[1], &byte, 1) != 1) ::_exit(2);
        for (;;) ::pause();
      }
      char byte = 0;
      if (group < 0 || ::read(ready[0], &byte, 1) != 1) ::_exit(3);
      WorkingCopyLock lock(folder.path());
      auto guard = GroupGuard::watch(group);
      const std::vector<pid_t> watchers = GroupGuard::watcher_pids();
      pid_t ids[kGroupWatchers + 1] = {group, -1, -1};
      std::copy_n(watchers.begin(), std::min(watchers.size(), kGroupWatchers), ids + 1);
      if (!guard || ::write(told[1], ids, sizeof ids) != static_cast<ssize_t>(sizeof ids)) ::_exit(4);
      for (;;) ::pause();
    }
    test::ProcessWatch owner_end(owner);  // a test that fails leaves no owner behind
    ::close(told[1]);
    pid_t ids[kGroupWatchers + 1] = {-1, -1, -1};
    ASSERT_EQ(::read(told[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids)) << "the owner guarded the group";
    ::close(told[0]);
    test::ProcessWatch group(ids[0]);
    ASSERT_TRUE(test::stop_process(owner)) << "the owner, held stopped";
    for (const pid_t watcher_pid : std::span<const pid_t>(ids + 1, kGroupWatchers)) {
      ASSERT_GT(watcher_pid, 0) << "the owner has every watcher";
      test::ProcessWatch watcher(watcher_pid);
      ::kill(watcher_pid, SIGKILL);
      ASSERT_TRUE(watcher.ended()) << "a watcher";
    }
    ::kill(owner, SIGKILL);
    ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
    ASSERT_FALSE(group.ended(std::chrono::milliseconds(0))) << "the group, left without watchers";

    EXPECT_FALSE(WorkingCopyLock::try_hold(folder.path()).has_value()) << "a scan while the group runs";
    EXPECT_FALSE(group.ended(std::chrono::milliseconds(0))) << "the group, after the scan";
    {
      auto held = WorkingCopyLock::hold_unless_stopped(folder.path(), std::stop_source().get_token());
      ASSERT_TRUE(held.has_value());
      EXPECT_TRUE(group.ended(std::chrono::milliseconds(0))) << "the group, once the next holder has the lock";
    }
    EXPECT_TRUE(std::filesystem::is_empty(home.data_dir()));
    if (repository) {
      EXPECT_TRUE(std::filesystem::is_empty(folder.path() / ".git"));
    }
  }
}

// The lock of a working copy: one holder at a time for one folder, however the path names it;
// other working copies go on meanwhile; nothing is left in the data directory afterwards.
TEST(WorkingCopyLock, OneHolderAtATimeInEachWorkingCopy) {
  test::TempHome home;
  std::filesystem::create_directories(home.data_dir());
  test::TempDir folder;
  const auto a = folder.path() / "a";
  const auto b = folder.path() / "b";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  std::filesystem::create_directory_symlink(a, folder.path() / "link-to-a");

  auto held = std::make_unique<WorkingCopyLock>(a);
  std::promise<void> other_taken, same_taken;
  std::thread other([&] {
    WorkingCopyLock lock(b);
    other_taken.set_value();
  });
  std::thread same([&] {
    WorkingCopyLock lock(folder.path() / "link-to-a" / ".");
    same_taken.set_value();
  });
  auto other_future = other_taken.get_future();
  auto same_future = same_taken.get_future();
  EXPECT_EQ(other_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(same_future.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
  held.reset();
  EXPECT_EQ(same_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  other.join();
  same.join();
  EXPECT_TRUE(std::filesystem::is_empty(home.data_dir()));
}

}  // namespace
}  // namespace bv
