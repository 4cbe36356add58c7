// The Git executor through the command interface, on real repositories with a real origin.
#include "desktop/actions/git_executor.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "automation/group_guard.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/workspace/working_copy_lock.hpp"
#include "tests/support/action_fixtures.hpp"
#include "desktop/shell/app_state.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/lock_tries.hpp"
#include "tests/support/process_tree.hpp"

namespace bv {
namespace {

using namespace actions_test;
using test::GitSandbox;

const std::string kRepo = "acme/widget";

GitOperationInvocation step(GitOperationKind kind, std::string target = "task/7", std::string base = "main",
                            std::string repository = kRepo) {
  GitOperationInvocation op;
  op.kind = kind;
  op.target_branch = std::move(target);
  op.base_branch = std::move(base);
  op.expected_repository = std::move(repository);
  return op;
}

GitOperationInvocation commit_step(std::vector<std::string> paths, std::string target = "task/7",
                                   std::string repository = kRepo) {
  GitOperationInvocation op = step(GitOperationKind::commit, std::move(target), "main", std::move(repository));
  op.commit_message = "Add the widget";
  op.file_paths = std::move(paths);
  return op;
}

class GitExecutorTest : public ::testing::Test {
 protected:
  GitExecutorTest() = default;
  // The harness started with `env` beside this process's environment.
  explicit GitExecutorTest(const std::map<std::string, std::string>& env) : inv(env) {}

  GitSandbox box;
  fs::path repo = box.clone("work");
  test::Invoker inv;
  std::string ws;

  void SetUp() override {
    ws = open_workspace(inv, repo);
  }

  fs::path data_dir() const { return box.root() / ".local" / "share" / "Brimvale"; }

  ActionQueueItem git_item(std::string id, GitOperationInvocation op,
                           ActionQueueStatus status = ActionQueueStatus::approved) {
    ActionQueueItem i = item(std::move(id), 10, ws, status);
    i.action.kind = ActionKind::gitOperation;
    i.action.git_operation = std::move(op);
    return i;
  }

  void queue(const std::vector<ActionQueueItem>& items) { ASSERT_TRUE(write_action_queue(items)); }

  void allow() {
    J p = {{"version", 1}, {"mode", "approvedLocal"}, {"requireApprovalFor", J::array()}, {"updatedAt", 0}};
    ASSERT_TRUE(inv.call("execution_policy_save", {{"policy", p}}).contains("ok"));
    ASSERT_TRUE(inv.call("workspace_trust_save", {{"workspaceId", ws}, {"trustedForLocalExecution", true}}).contains("ok"));
  }

  J run(const std::string& id) { return inv.call("action_execute_git_branch", {{"actionId", id}}); }
  std::string refused(const std::string& id) {
    J answer = run(id);
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
    return answer.contains("error") ? answer["error"].get<std::string>() : std::string();
  }

  std::string branch() { return box.git(repo, {"branch", "--show-current"}); }
  std::size_t record_count() {
    auto r = read_execution_records();
    return r ? r->size() : 0;
  }
  std::vector<AuditEvent> git_events() {
    std::vector<AuditEvent> out;
    for (auto& e : audit_events())
      if (e.kind == AuditEventKind::executionGitOperation) out.push_back(e);
    return out;
  }
};

TEST_F(GitExecutorTest, SharedGatesRefuseInOrder) {
  ActionQueueItem denied_command = item("denied-command", 10, ws, ActionQueueStatus::denied);
  ActionQueueItem command = item("command", 10, ws, ActionQueueStatus::approved);
  ActionQueueItem bare = item("bare", 10, ws, ActionQueueStatus::approved);
  bare.action.kind = ActionKind::gitOperation;
  ActionQueueItem bad_repo = git_item("bad-repo", step(GitOperationKind::createBranch, "task/7", "main", "not a repo"));
  ActionQueueItem elsewhere = git_item("elsewhere", step(GitOperationKind::createBranch));
  elsewhere.workspace_id = "ws-not-open";
  ActionQueueItem pending = git_item("pending", step(GitOperationKind::createBranch), ActionQueueStatus::pending);
  ActionQueueItem good = git_item("good", step(GitOperationKind::createBranch));
  queue({denied_command, command, bare, bad_repo, elsewhere, pending, good});

  EXPECT_EQ(refused("good "), "Action is not in the approval queue. Draft a plan first.");
  EXPECT_EQ(refused("denied-command"), "Action must be approved before Git execution.");
  EXPECT_EQ(refused("pending"), "Action must be approved before Git execution.");
  EXPECT_EQ(refused("command"), "Action is not a Git operation.");
  EXPECT_EQ(refused("bare"), "Action does not have a structured Git operation.");
  EXPECT_EQ(refused("bad-repo"), "expected repository must use owner/repo format");
  EXPECT_EQ(refused("elsewhere"), "workspace 'ws-not-open' is not open");
  EXPECT_EQ(refused("good"), "Git execution is disabled by policy.");
  J p = {{"version", 1}, {"mode", "approvedLocal"}, {"requireApprovalFor", J::array()}, {"updatedAt", 0}};
  ASSERT_TRUE(inv.call("execution_policy_save", {{"policy", p}}).contains("ok"));
  EXPECT_EQ(refused("good"), "Workspace must be trusted before Brimvale can run Git operations there.");

  EXPECT_EQ(branch(), "main\n");
  EXPECT_EQ(record_count(), 0u);
  EXPECT_TRUE(git_events().empty());
}

TEST_F(GitExecutorTest, BranchPreparationRunsThenIsRecordedAsAlreadyPrepared) {
  queue({git_item("branch", step(GitOperationKind::createBranch))});
  allow();
  J first = run("branch");
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  EXPECT_EQ(first["ok"]["actionId"], "branch");
  EXPECT_EQ(first["ok"]["message"], "Git operation finished with status completed.");
  const J& r = first["ok"]["record"];
  EXPECT_EQ(r["mode"], "gitOperation");
  EXPECT_EQ(r["status"], "completed");
  EXPECT_EQ(r["exitCode"], 0);
  EXPECT_EQ(r["commandInvocation"], nullptr);
  EXPECT_EQ(r["githubOperation"], nullptr);
  EXPECT_EQ(r["gitOperation"], J::parse(write_compact(step(GitOperationKind::createBranch))));
  EXPECT_EQ(r["stdout"].get<std::string>().rfind("$ git fetch origin\n", 0), 0u);
  EXPECT_NE(r["stdout"].get<std::string>().find("$ git switch --create task/7 main\n"), std::string::npos);
  EXPECT_EQ(r["summary"], "Git create branch for branch task/7 finished as completed in " +
                              std::to_string(r["durationMs"].get<std::uint64_t>()) + " ms with exit code 0.");
  EXPECT_EQ(branch(), "task/7\n");

  J second = run("branch");
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  EXPECT_EQ(second["ok"]["message"], "Workspace is already on task/7.");
  const J& again = second["ok"]["record"];
  EXPECT_EQ(again["summary"], "Workspace is already on branch task/7. No Git command was needed.");
  EXPECT_EQ(again["status"], "completed");
  EXPECT_EQ(again["exitCode"], 0);
  EXPECT_EQ(again["durationMs"], 0);
  EXPECT_EQ(again["stdout"], "");
  EXPECT_EQ(again["stderr"], "");
  EXPECT_EQ(again["createdAt"], again["completedAt"]);

  auto events = git_events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.action_id, "branch");
    EXPECT_EQ(e.workspace_id, ws);
    EXPECT_EQ(e.id.rfind("execution-branch-", 0), 0u);
  }
  std::vector<std::string> messages{events[0].message, events[1].message};
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages[0], r["summary"]);
  EXPECT_EQ(messages[1], again["summary"]);
  EXPECT_EQ(record_count(), 2u);

  // A failed audit append is the command's error, after the record was written.
  test::write_file(data_dir() / "audit-events.json", "{");
  J unaudited = run("branch");
  ASSERT_TRUE(unaudited.contains("error")) << unaudited.dump();
  EXPECT_EQ(unaudited["error"].get<std::string>().rfind("failed to parse audit events: ", 0), 0u);
  EXPECT_EQ(record_count(), 3u);
}

TEST_F(GitExecutorTest, BranchPreparationRefusesStaleAndBlockedStates) {
  queue({git_item("create", step(GitOperationKind::createBranch)),
         git_item("switch", step(GitOperationKind::switchBranch, "task/9")),
         git_item("mismatch", step(GitOperationKind::createBranch, "task/8", "main", "other/repo")),
         git_item("no-base", step(GitOperationKind::createBranch, "task/5", "develop"))});
  allow();

  // The target was created since the action was queued: a switch is called for now.
  box.git(repo, {"branch", "task/7"});
  EXPECT_EQ(refused("create"), "Queued Git operation is stale. Refresh preflight and queue the current switch branch action.");
  // A queued switch whose branch does not exist (yet) is stale the other way.
  EXPECT_EQ(refused("switch"), "Queued Git operation is stale. Refresh preflight and queue the current create branch action.");
  EXPECT_EQ(refused("mismatch"),
            "Git branch execution is blocked: Remote mismatch. This workspace points to acme/widget, but the task "
            "belongs to other/repo.");
  test::write_file(repo / "dirty.txt", "x");
  EXPECT_EQ(refused("mismatch"),
            "Git branch execution is blocked: Remote mismatch. This workspace points to acme/widget, but the task "
            "belongs to other/repo. Working tree is not clean. Commit or stash local changes before branch "
            "preparation.");
  fs::remove(repo / "dirty.txt");
  EXPECT_EQ(branch(), "main\n");
  EXPECT_EQ(record_count(), 0u);

  // A step that runs and fails is recorded as failed: origin has no base "develop".
  J failed = run("no-base");
  ASSERT_TRUE(failed.contains("ok")) << failed.dump();
  EXPECT_EQ(failed["ok"]["message"], "Git operation finished with status failed.");
  EXPECT_EQ(failed["ok"]["record"]["status"], "failed");
  EXPECT_EQ(failed["ok"]["record"]["exitCode"], 1);
  EXPECT_NE(failed["ok"]["record"]["stderr"].get<std::string>().find(
                "origin/develop was not found after fetching origin. Check the configured base branch."),
            std::string::npos);
  EXPECT_EQ(git_events().size(), 1u);
}

TEST_F(GitExecutorTest, CommitChecksBranchOriginAndChangedFilesBeforeStaging) {
  queue({git_item("commit", commit_step({"a.txt"})), git_item("other", commit_step({"a.txt"}, "task/7", "other/repo")),
         git_item("unchanged", commit_step({"a.txt", "b.txt"}))});
  allow();
  EXPECT_EQ(refused("commit"), "Commit requires branch task/7; current branch is main.");
  box.git(repo, {"switch", "--quiet", "--detach"});
  EXPECT_EQ(refused("commit"), "Commit requires branch task/7; current branch is detached.");
  box.git(repo, {"switch", "--quiet", "--create", "task/7"});

  box.git(repo, {"remote", "set-url", "origin", "https://gitlab.example.com/acme/widget.git"});
  EXPECT_EQ(refused("commit"), "Origin remote is not a recognized GitHub URL: https://gitlab.example.com/acme/widget.git");
  box.git(repo, {"remote", "remove", "origin"});
  EXPECT_EQ(refused("commit"), "No origin remote was detected.");
  box.git(repo, {"remote", "add", "origin", box.remote_url()});
  EXPECT_EQ(refused("other"), "Remote mismatch. This workspace points to acme/widget, but the commit belongs to other/repo.");

  EXPECT_EQ(refused("commit"), "No local file changes were detected to commit.");
  test::write_file(repo / "a.txt", "a\n");
  EXPECT_EQ(refused("unchanged"), "Commit file path b.txt is not currently changed.");
  EXPECT_EQ(box.git(repo, {"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(record_count(), 0u);

  J done = run("commit");
  ASSERT_TRUE(done.contains("ok")) << done.dump();
  EXPECT_EQ(done["ok"]["message"], "Git commit finished with status completed.");
  EXPECT_EQ(done["ok"]["record"]["summary"], "Git commit on branch task/7 finished as completed in " +
                                                 std::to_string(done["ok"]["record"]["durationMs"].get<std::uint64_t>()) +
                                                 " ms with exit code 0.");
  EXPECT_EQ(box.git(repo, {"log", "-1", "--format=%s"}), "Add the widget\n");
  // Executing it again finds nothing left to commit.
  EXPECT_EQ(refused("commit"), "No local file changes were detected to commit.");
  EXPECT_EQ(record_count(), 1u);
  EXPECT_EQ(git_events().size(), 1u);
}

TEST_F(GitExecutorTest, PushChecksTheTreeAndTheCommitsAheadAndBehind) {
  queue({git_item("push", step(GitOperationKind::push)),
         git_item("other", step(GitOperationKind::push, "task/7", "main", "other/repo")),
         git_item("nobase", step(GitOperationKind::push, "task/7", "gone"))});
  allow();
  EXPECT_EQ(refused("push"), "Push requires branch task/7; current branch is main.");
  box.git(repo, {"switch", "--quiet", "--create", "task/7"});
  EXPECT_EQ(refused("other"), "Remote mismatch. This workspace points to acme/widget, but the push belongs to other/repo.");
  test::write_file(repo / "dirty.txt", "x");
  EXPECT_EQ(refused("push"), "Working tree is not clean. Commit or stash local changes before pushing.");
  fs::remove(repo / "dirty.txt");
  // A new branch without upstream or remote branch is compared with the base.
  EXPECT_EQ(refused("push"), "No local commits were detected to push.");
  EXPECT_EQ(refused("nobase"), "Base branch gone was not found locally or under origin.");

  // Being behind the base does not block.
  box.commit_file(repo, "a.txt", "a\n", "Local work");
  box.push_from_elsewhere("main", "m.txt", "m\n");
  box.git(repo, {"fetch", "--quiet", "origin"});
  J pushed = run("push");
  ASSERT_TRUE(pushed.contains("ok")) << pushed.dump();
  EXPECT_EQ(pushed["ok"]["message"], "Git push finished with status completed.");
  EXPECT_EQ(pushed["ok"]["record"]["status"], "completed");
  EXPECT_EQ(box.git(box.origin(), {"rev-parse", "refs/heads/task/7"}), box.git(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(refused("push"), "No local commits were detected to push.");

  // The remote branch moves ahead of the local one.
  box.push_from_elsewhere("task/7", "r1.txt", "1\n");
  box.git(repo, {"fetch", "--quiet", "origin"});
  box.commit_file(repo, "b.txt", "b\n", "More local work");
  EXPECT_EQ(refused("push"), "Remote branch has 1 commit not in the local branch. Pull or rebase before pushing.");
  box.push_from_elsewhere("task/7", "r2.txt", "2\n");
  box.git(repo, {"fetch", "--quiet", "origin"});
  EXPECT_EQ(refused("push"), "Remote branch has 2 commits not in the local branch. Pull or rebase before pushing.");
  EXPECT_EQ(record_count(), 1u);
  EXPECT_EQ(git_events().size(), 1u);
}


// The push goes only where it was checked: every address git would push origin's branch to, as
// configured and as rewritten for pushes, is checked right before the push. A refusal pushes
// nothing anywhere; the sandbox's own url.insteadOf mirror (origin's GitHub address rewritten to
// the bare repository) is the normal road and still pushes.
TEST_F(GitExecutorTest, APushGoesOnlyToTheTaskRepository) {
  const fs::path elsewhere = box.root() / "elsewhere.git";
  box.git(box.root(), {"init", "--quiet", "--bare", elsewhere.string()});
  const std::string other = "https://github.com/acme/gadget.git";
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> config;  // git config arguments
    std::string refused_address;
  };
  const Case cases[] = {
      {"pushurl to another bare repository", {{"remote.origin.pushurl", elsewhere.string()}}, elsewhere.string()},
      {"pushurl of another GitHub repository", {{"remote.origin.pushurl", other}}, other},
      // The origin check reads the last url only: the other one comes first.
      {"a second url",
       {{"--replace-all", "remote.origin.url", elsewhere.string()}, {"--add", "remote.origin.url", box.remote_url()}},
       elsewhere.string()},
      {"pushInsteadOf to another repository", {{"url." + elsewhere.string() + ".pushInsteadOf", box.remote_url()}},
       elsewhere.string()},
  };
  queue({git_item("push", step(GitOperationKind::push))});
  allow();
  box.git(repo, {"switch", "--quiet", "--create", "task/7"});
  box.commit_file(repo, "a.txt", "a\n", "Local work");
  const auto refs_of = [&](const fs::path& bare) { return box.git(bare, {"for-each-ref", "--format=%(refname)"}); };
  const std::string origin_refs = refs_of(box.origin());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& args : c.config) {
      std::vector<std::string> command = {"config", "--local"};
      command.insert(command.end(), args.begin(), args.end());
      box.git(repo, command);
    }
    EXPECT_EQ(refused("push"), "Push destination " + c.refused_address + " does not belong to acme/widget.");
    EXPECT_EQ(refs_of(elsewhere), "") << "nothing reached the other repository";
    EXPECT_EQ(refs_of(box.origin()), origin_refs) << "nothing reached origin";
    // Put origin back as the clone made it (the commands fail harmlessly where nothing was set).
    box.git_outcome(repo, {"config", "--local", "--unset-all", "remote.origin.pushurl"});
    box.git_outcome(repo, {"config", "--local", "--remove-section", "url." + elsewhere.string()});
    box.git(repo, {"config", "--local", "--replace-all", "remote.origin.url", box.remote_url()});
  }
  EXPECT_EQ(record_count(), 0u);

  J pushed = run("push");
  ASSERT_TRUE(pushed.contains("ok")) << pushed.dump();
  EXPECT_EQ(pushed["ok"]["record"]["status"], "completed");
  EXPECT_EQ(box.git(box.origin(), {"rev-parse", "refs/heads/task/7"}), box.git(repo, {"rev-parse", "HEAD"}));
  EXPECT_EQ(refs_of(elsewhere), "");
}


// Two executions of one approved commit at the same time never interleave: the second one sees
// what the first left behind and is refused by its own gate.
TEST_F(GitExecutorTest, TheSameCommitExecutedTwiceAtOnceCommitsOnce) {
  queue({git_item("commit", commit_step({"a.txt"}))});
  allow();
  box.git(repo, {"switch", "--quiet", "--create", "task/7"});
  test::write_file(repo / "a.txt", "a\n");
  AppState state;
  std::vector<std::expected<ExecutionResult, std::string>> results(2);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = action_execute_git_branch(state, "commit"); });
  for (auto& t : threads) t.join();

  std::vector<std::string> outcomes;
  for (const auto& result : results) outcomes.push_back(result ? result->message : result.error());
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"Git commit finished with status completed.",
                                                "No local file changes were detected to commit."}));
  EXPECT_EQ(box.git(repo, {"rev-list", "--count", "main..HEAD"}), "1\n");
  EXPECT_EQ(record_count(), 1u);
  EXPECT_EQ(git_events().size(), 1u);
}

// The closing while an execution waits for its working copy, which another process holds (another
// window, with a data directory of its own, holds the lock in the git folder): the closing's stop
// comes from the harness's signal thread while the execution's own thread waits, ends that wait,
// and the execution never starts; its call says so and nothing is recorded. Once the harness has
// been seen trying the lock twice (a wait, which tries again until it is free), it is closed.
TEST_F(GitExecutorTest, ASigtermEndsAnExecutionsWaitForItsWorkingCopy) {
  test::write_file(repo / "change.txt", "changed\n");
  queue({git_item("commit", commit_step({"change.txt"}))});
  allow();
  const fs::path lock_file = repo / ".git" / ".brimvale-working-copy.lock";
  const int held = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  test::LockTries tries(lock_file);
  inv.start("commit", "action_execute_git_branch", {{"actionId", "commit"}});
  EXPECT_TRUE(tries.await(2)) << "the execution waited for the working copy";
  ASSERT_EQ(::kill(inv.pid(), SIGTERM), 0);
  const J answer = inv.wait("commit");
  EXPECT_EQ(answer.value("error", ""), kNotStartedByClose) << answer.dump();
  EXPECT_EQ(record_count(), 0u);
  EXPECT_TRUE(git_events().empty());
  ::close(held);
}

// ---- the owner goes while a commit waits in its hook ---------------------------------------------
// brimvale-invoke runs an approved commit of "change.txt" on task/7, whose pre-commit hook is the
// stand-in (tests/fakes/fork_tree_main.cpp) waiting at its gate, a FIFO that no one opens: git
// holds the index lock meanwhile, and only a signal ends the hook. The harness holds its stop
// graces (BRIMVALE_INVOKE_HOLD_STOP_GRACES): a stopped git, or one its watchers end once the
// harness is gone, is killed only once it has ended on SIGTERM, so these tests show git's own cleanup
// however slow the machine is. The kill after the grace, for a program that holds out against
// SIGTERM, is shown by group_guard_test (the watcher) and process_test (a stop).
class OwnerGoesDuringACommit : public GitExecutorTest {
 protected:
  OwnerGoesDuringACommit() : GitExecutorTest({{"BRIMVALE_INVOKE_HOLD_STOP_GRACES", "1"}}) {}

  test::TempDir files;
  fs::path report = files.path() / "report";
  fs::path gate = files.path() / "gate";
  std::optional<test::ForkTree> tree;

  void SetUp() override {
    GitExecutorTest::SetUp();
    ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    box.git(repo, {"switch", "--quiet", "--create", "task/7"});
    const fs::path hook = repo / ".git" / "hooks" / "pre-commit";
    fs::create_directories(hook.parent_path());
    test::write_file(hook, "#!/bin/sh\nexec '" + test::fork_tree_binary().string() + "' '" + report.string() + "' '" +
                               gate.string() + "'\n");
    fs::permissions(hook, fs::perms::owner_all);
    test::write_file(repo / "change.txt", "changed\n");
    queue({git_item("commit", commit_step({"change.txt"}))});
    allow();
    inv.start("commit", "action_execute_git_branch", {{"actionId", "commit"}});
    tree = test::await_fork_tree(report, inv.pid());
    ASSERT_TRUE(tree) << "the hook reported its processes";
    ASSERT_TRUE(fs::exists(index_lock())) << "git holds the index while its hook runs";
  }

  fs::path index_lock() const { return repo / ".git" / "index.lock"; }

  // The harness's watchers (its children while the harness lives).
  std::vector<pid_t> watchers() const {
    auto found = test::guard_watchers_of(inv.pid());
    EXPECT_EQ(found.size(), kGroupWatchers) << "the harness has its watchers";
    return found;
  }
};

// Killed, the harness records nothing, but its watchers end the run's group as the closing would:
// SIGTERM first, on which git removes its index lock, so later commits are not refused.
TEST_F(OwnerGoesDuringACommit, KilledItLeavesNoIndexLock) {
  std::vector<std::unique_ptr<test::ProcessWatch>> watcher_ends;
  for (const pid_t watcher : watchers()) watcher_ends.push_back(std::make_unique<test::ProcessWatch>(watcher));
  test::ProcessWatch owner(inv.pid());
  ASSERT_EQ(::kill(inv.pid(), SIGKILL), 0);
  ASSERT_TRUE(owner.ended());
  for (const auto& watcher_end : watcher_ends) ASSERT_TRUE(watcher_end->ended()) << "a watcher, once the group has ended";
  EXPECT_FALSE(fs::exists(index_lock()));
}

// The working copy's lock was the harness's, and the kernel lets it go with the harness; the run's
// group holds it too, through its watchers, until the group has ended. So however slow the
// watchers are (held stopped here), another process cannot start a run in that working copy
// beside the dead harness's, and gets the lock only once the hook's processes are gone.
TEST_F(OwnerGoesDuringACommit, KilledItKeepsTheWorkingCopyLockedUntilItsRunHasEnded) {
  const std::vector<pid_t> slowed = watchers();
  for (const pid_t watcher : slowed) ASSERT_TRUE(test::stop_process(watcher)) << "stopped before the harness dies";
  test::ProcessWatch process(tree->process), child(tree->child), owner(inv.pid());
  ASSERT_EQ(::kill(inv.pid(), SIGKILL), 0);
  ASSERT_TRUE(owner.ended());

  EXPECT_FALSE(WorkingCopyLock::try_hold(repo).has_value()) << "taken beside the dead harness's run";
  for (const pid_t watcher : slowed) ASSERT_EQ(::kill(watcher, SIGCONT), 0);
  WorkingCopyLock taken(repo);
  EXPECT_TRUE(process.ended(std::chrono::milliseconds(0)) && child.ended(std::chrono::milliseconds(0)))
      << "the lock came free while the run's processes still ran";
}

// A SIGTERM to the harness stops the commit as the window's closing does, and records the stop.
TEST_F(OwnerGoesDuringACommit, ASigtermToItStopsTheCommitAndRecordsTheStop) {
  test::ProcessWatch process(tree->process), child(tree->child);
  ASSERT_EQ(::kill(inv.pid(), SIGTERM), 0);
  const J answer = inv.wait("commit");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const J& record = answer["ok"]["record"];
  EXPECT_EQ(record["status"], "failed");
  EXPECT_TRUE(record["summary"].get<std::string>().ends_with(" " + std::string(kStoppedByClose))) << record.dump();
  EXPECT_EQ(git_events().size(), 1u);
  EXPECT_FALSE(fs::exists(index_lock()));
}

// Whether `signal` waits, sent to the process and not yet taken, as /proc tells it.
bool signal_waits(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("ShdPnd:")) continue;
    const unsigned long long pending = std::stoull(line.substr(7), nullptr, 16);
    return ((pending >> (signal - 1)) & 1U) != 0;
  }
  return false;
}

// A second SIGTERM right behind the first (a supervisor that repeats it) hurries the stop, but git
// still ends on the first one's SIGTERM before its group is killed: it removes its index lock,
// and later commits are not refused. The second is sent as soon as the harness has taken the
// first, before git can have had it.
TEST_F(OwnerGoesDuringACommit, ASecondSigtermRightBehindTheFirstLeavesNoIndexLock) {
  ASSERT_EQ(::kill(inv.pid(), SIGTERM), 0);
  // Bounded only for a test that fails.
  for (int i = 0; i < 100000 && signal_waits(inv.pid(), SIGTERM); ++i) std::this_thread::yield();
  ASSERT_FALSE(signal_waits(inv.pid(), SIGTERM));
  ASSERT_EQ(::kill(inv.pid(), SIGTERM), 0);
  const J answer = inv.wait("commit");
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"]["record"]["status"], "failed");
  EXPECT_FALSE(fs::exists(index_lock()));
}

}  // namespace
}  // namespace bv
