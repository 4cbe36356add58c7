// The change summary, the preflights and the Git and validation queues on real repositories.
#include <gtest/gtest.h>

#include "desktop/actions/queue.hpp"
#include "desktop/active_task/checks/change_summary.hpp"
#include "desktop/active_task/checks/preflights.hpp"
#include "desktop/active_task/steps/git_queues.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/workspace/registry.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/pipeline_fixtures.hpp"

namespace bv {
namespace {

using namespace pipeline_test;

// googletest builds a new fixture for each test, so the sandbox, the AppState and the clone
// counter start fresh. The helpers report a failure through EXPECT and return an empty value,
// which lets the test run on and fail at its own checks as well.
class GitStateTest : public ::testing::Test {
 protected:
  test::GitSandbox box;
  AppState state;
  // Numbers the clone folders c1, c2 and so on, so that one test can hold several clones side by
  // side.
  int count = 0;

  // A clone registered as a workspace; returns its id.
  std::string workspace(const fs::path& folder) {
    auto opened = open_and_remember_workspace(folder, state);
    // The streamed error() is evaluated only if the expectation fails, so it isn't called on a
    // result that holds a value.
    EXPECT_TRUE(opened) << opened.error();
    return opened ? opened->id : std::string();
  }
  // Relies on a clone starting out on main. For another name the branch is created locally with
  // "switch -c", so it has no upstream and no counterpart on origin until a test pushes it.
  fs::path clone_on(const std::string& branch) {
    fs::path dir = box.clone("c" + std::to_string(++count));
    if (branch != "main") box.git(dir, {"switch", "--quiet", "-c", branch});
    return dir;
  }
  ActiveTaskChangeSummary summary(const std::string& ws, const GitHubActiveTask& t = task()) {
    auto s = active_task_change_summary(state, t, ws);
    EXPECT_TRUE(s) << s.error();
    return s ? *s : ActiveTaskChangeSummary{};
  }
  // Runs the preflight only and pushes nothing; tests that need commits on the remote call git
  // through the sandbox.
  ActiveTaskPushPreflight push(const std::string& ws) {
    auto p = active_task_push_preflight(state, task(), ws);
    EXPECT_TRUE(p) << p.error();
    return p ? *p : ActiveTaskPushPreflight{};
  }
};

// Compares whole blocker lists, so both the texts and their order are fixed: the remote first,
// then the branch, then the clean tree.
TEST_F(GitStateTest, ChangeSummaryBlockersInOrder) {
  struct Case {
    std::string name;
    // Run inside the loop rather than when the table is built, so each repository is created under
    // its own SCOPED_TRACE.
    std::function<fs::path()> arrange;
    std::vector<std::string> blockers;
    std::optional<std::string> remote;
  };
  const std::vector<Case> cases = {
      {"ready", [&] { auto d = clone_on("feature/login"); test::write_file(d / "README.md", "x\n"); return d; }, {},
       "acme/widget"},
      {"clean", [&] { return clone_on("feature/login"); },
       {"No local file changes were detected to validate or commit."}, "acme/widget"},
      {"everything",
       [&] {
         // A repository made by init has no origin. The commit is needed because HEAD can't be
         // detached on a branch without commits, and it leaves the tree clean, so all three
         // blockers appear at once.
         auto d = box.init("bare-local");
         box.commit_file(d, "a.txt", "a\n", "A");
         box.git(d, {"switch", "--quiet", "--detach"});
         return d;
       },
       {"No origin remote was detected.", "Current branch is detached, but this task expects feature/login.",
        "No local file changes were detected to validate or commit."},
       std::nullopt},
      {"other host and branch",
       [&] {
         auto d = clone_on("main");
         box.git(d, {"remote", "set-url", "origin", "https://gitlab.com/acme/widget.git"});
         // The new file keeps the clean-tree blocker out, leaving just the remote and branch
         // blockers to compare.
         test::write_file(d / "new.txt", "x\n");
         return d;
       },
       {"Origin remote is not a recognized GitHub URL: https://gitlab.com/acme/widget.git",
        "Current branch is main, but this task expects feature/login."},
       std::nullopt},
      {"other repository",
       [&] {
         auto d = clone_on("feature/login");
         // An SSH address with capitals: it is recognised as GitHub and reported in lower case, as
         // acme/gadget.
         box.git(d, {"remote", "set-url", "origin", "git@github.com:Acme/Gadget.git"});
         test::write_file(d / "new.txt", "x\n");
         return d;
       },
       {"Remote mismatch. This workspace points to acme/gadget, but the task belongs to acme/widget."}, "acme/gadget"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = summary(workspace(c.arrange()));
    EXPECT_EQ(s.blockers, c.blockers);
    EXPECT_EQ(s.remote_repository, c.remote);
    // The flag and the list must agree in each case: the tree counts as clean exactly when no
    // changed file is reported.
    EXPECT_EQ(s.working_tree_clean, s.changed_files.empty());
    // The name used for comparison is in lower case, while repository_full_name keeps the task's
    // own spelling.
    EXPECT_EQ(s.expected_repository, "acme/widget");
    EXPECT_EQ(s.repository_full_name, "Acme/Widget");
  }
}

TEST_F(GitStateTest, ChangeSummaryValidationCommandsAndCommitMessage) {
  auto dir = clone_on("feature/login");
  std::string ws = workspace(dir);
  auto bare = summary(ws);
  EXPECT_TRUE(bare.validation_commands.empty());
  // Having no command to run is a warning and not a blocker, so a commit stays possible in a
  // project without one.
  EXPECT_EQ(bare.warnings, std::vector<std::string>{"No scanner-detected test, lint, build, or format command is available."});

  // Written after the workspace was registered, which shows that each summary scans the folder
  // again. The untracked file serves twice: as the source of the three Cargo commands and as the
  // single changed file.
  test::write_file(dir / "Cargo.toml", "[package]\nname = \"widget\"\n");
  auto cargo = summary(ws);
  ASSERT_EQ(cargo.validation_commands.size(), 3u);
  EXPECT_EQ(cargo.validation_commands[0].label, "Cargo test");
  EXPECT_TRUE(cargo.warnings.empty());
  ASSERT_EQ(cargo.changed_files.size(), 1u);
  EXPECT_EQ(cargo.changed_files[0].status, "Untracked");

  auto broken = task();
  // A title with a line break isn't used in the commit message; the text falls back to the issue
  // number.
  broken.title = "Fix\nthe form";
  EXPECT_EQ(active_task_commit_message(broken), "Implement issue #7");
  auto long_title = task();
  long_title.title = std::string(300, 'x');
  std::string message = active_task_commit_message(long_title);
  // The limit of 180 characters includes the three closing dots.
  EXPECT_EQ(char_count(message), 180u);
  EXPECT_TRUE(message.ends_with("xx..."));

  // A malformed repository, a blank workspace id and a blank branch are returned as errors rather
  // than as blockers, so no summary comes back at all.
  auto bad = task("widget");
  EXPECT_EQ(active_task_change_summary(state, bad, ws).error(), "expected repository must use owner/repo format");
  EXPECT_EQ(active_task_change_summary(state, task(), "  ").error(), "workspace id cannot be empty");
  EXPECT_EQ(active_task_change_summary(state, task("Acme/Widget", " "), ws).error(),
            "active task branch cannot be empty");
}

// The branch has no counterpart on origin, so its commits are counted against the remote's main:
// two commits made after cloning give 2 ahead and 0 behind.
TEST_F(GitStateTest, PushPreflightOfANewBranchComparesWithTheRemoteBase) {
  auto dir = clone_on("feature/login");
  box.commit_file(dir, "a.txt", "a\n", "A");
  box.commit_file(dir, "b.txt", "b\n", "B");
  auto p = push(workspace(dir));
  EXPECT_EQ(p.base_branch, "main");
  EXPECT_EQ(p.ahead_count, 2u);
  EXPECT_EQ(p.behind_count, 0u);
  EXPECT_FALSE(p.remote_branch_exists);
  EXPECT_EQ(p.upstream, std::nullopt);
  // The configured address is reported here, while the rewritten one appears only in the warnings.
  EXPECT_EQ(p.remote_url, box.remote_url());
  EXPECT_TRUE(p.blockers.empty());
  // The sandbox's url.insteadOf rule sends the push to the bare repository: the preflight says so.
  EXPECT_EQ(p.warnings, (std::vector<std::string>{
                            "Remote branch origin/feature/login does not exist yet. The push will publish it and set "
                            "upstream.",
                            "Pushes to " + box.origin().string() + " (rewritten by url.insteadOf)",
                            "This preflight does not fetch from origin. Refresh the repository manually if remote "
                            "state may have changed."}));
  EXPECT_TRUE(p.can_queue);
  EXPECT_TRUE(p.has_local_commits);
}

TEST_F(GitStateTest, PushPreflightBehindCountsAndBases) {
  // Behind only the remote base: no blocker, nothing ahead, so nothing to queue.
  auto based = clone_on("feature/login");
  box.push_from_elsewhere("main", "m.txt", "m\n");
  // The preflight doesn't fetch, so without this step the clone wouldn't know about the new commit
  // on main and would report 0 behind.
  box.git(based, {"fetch", "--quiet"});
  auto behind_base = push(workspace(based));
  EXPECT_EQ(behind_base.behind_count, 1u);
  EXPECT_TRUE(behind_base.blockers.empty());
  EXPECT_EQ(behind_base.warnings.front(), "No unpublished local commits were detected, so there is nothing to push.");
  // Being behind the base alone blocks nothing; the refusal comes from having no commit to push.
  // This is the state in which a caller gets can_queue false with an empty blocker list.
  EXPECT_FALSE(behind_base.can_queue);

  // A detached, dirty checkout.
  auto detached = clone_on("main");
  box.git(detached, {"switch", "--quiet", "--detach"});
  test::write_file(detached / "dirty.txt", "x\n");
  auto d = push(workspace(detached));
  EXPECT_EQ(d.current_branch, std::nullopt);
  EXPECT_EQ(d.blockers, (std::vector<std::string>{
                            "Current branch is detached, but push expects feature/login.",
                            "Working tree is not clean. Commit or stash local changes before pushing."}));

  // Upstream one and three commits ahead of the local branch.
  auto tracked = clone_on("feature/login");
  // Pushing with -u gives the branch an upstream, so from here on the counts compare with
  // origin/feature/login instead of main.
  box.git(tracked, {"push", "--quiet", "-u", "origin", "feature/login"});
  std::string ws = workspace(tracked);
  box.push_from_elsewhere("feature/login", "x1.txt", "1\n");
  box.git(tracked, {"fetch", "--quiet"});
  auto one = push(ws);
  EXPECT_EQ(one.upstream, "origin/feature/login");
  EXPECT_EQ(one.behind_count, 1u);
  EXPECT_EQ(one.blockers,
            std::vector<std::string>{"Remote branch has 1 commit not in the local branch. Pull or rebase before pushing."});
  // Two more commits on top of the first make three, which also exercises the plural wording of
  // the blocker.
  box.push_from_elsewhere("feature/login", "x2.txt", "2\n");
  box.push_from_elsewhere("feature/login", "x3.txt", "3\n");
  box.git(tracked, {"fetch", "--quiet"});
  EXPECT_EQ(push(ws).blockers, std::vector<std::string>{
                                   "Remote branch has 3 commits not in the local branch. Pull or rebase before pushing."});

  // A local "master" only; then no base at all.
  auto master = box.init("master-only");
  box.commit_file(master, "a.txt", "a\n", "A");
  box.git(master, {"branch", "-m", "master"});
  box.git(master, {"switch", "--quiet", "-c", "feature/login"});
  box.commit_file(master, "b.txt", "b\n", "B");
  // With no main to be found, local master becomes the base, and the one commit made after leaving
  // it counts as ahead.
  auto on_master = push(workspace(master));
  EXPECT_EQ(on_master.base_branch, "master");
  EXPECT_EQ(on_master.ahead_count, 1u);
  box.git(master, {"branch", "-D", "master"});
  auto no_base = push(workspace(master));
  // With master gone too, main is still named as the base but can't be resolved. The count is then
  // 0 even though the branch holds commits, and the missing base is reported as a blocker.
  EXPECT_EQ(no_base.base_branch, "main");
  EXPECT_EQ(no_base.ahead_count, 0u);
  EXPECT_EQ(no_base.blockers,
            (std::vector<std::string>{"No origin remote was detected.",
                                      "Base branch main was not found locally or under origin, so Brimvale cannot "
                                      "verify what would be pushed."}));
  EXPECT_EQ(no_base.warnings.front(), "No unpublished local commits were detected, so there is nothing to push.");
  EXPECT_FALSE(no_base.can_queue);
}

TEST_F(GitStateTest, BranchPreflightChecksItsArgumentsFirst) {
  std::string ws = workspace(clone_on("main"));
  EXPECT_EQ(github_active_task_branch_preflight(state, ws, "  ", "main", "acme/widget").error(),
            "target branch cannot be empty");
  EXPECT_EQ(github_active_task_branch_preflight(state, ws, "feature/login", "-main", "acme/widget").error(),
            "base branch cannot start with '-'");
  // The space before the workspace id is trimmed and the repository is lowered to acme/widget, so
  // neither causes a refusal. The branch doesn't exist yet, hence createBranch.
  auto ok = github_active_task_branch_preflight(state, " " + ws, "feature/login", "main", "Acme/Widget");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->operation, "createBranch");
  EXPECT_EQ(ok->expected_repository, "acme/widget");
  EXPECT_TRUE(ok->can_queue);
}

TEST_F(GitStateTest, BranchQueueRefusalsTitlesAndDescriptions) {
  std::string on_target = workspace(clone_on("feature/login"));
  auto mismatch = clone_on("feature/login");
  box.git(mismatch, {"remote", "set-url", "origin", "git@github.com:acme/gadget.git"});
  std::string mismatched = workspace(mismatch);
  auto queue = [&](const std::string& ws, std::string title = "Fix the login form") {
    return github_active_task_branch_queue(state, ws, "feature/login", "main", "acme/widget", 7, title);
  };
  EXPECT_EQ(queue(on_target).error(), "Workspace is already on target branch feature/login.");
  // This clone has a wrong remote as well, but being on the target branch is answered first. After
  // the switch to main below, the same workspace reports the mismatch.
  EXPECT_EQ(queue(mismatched).error(), "Workspace is already on target branch feature/login.");
  box.git(mismatch, {"switch", "--quiet", "main"});
  EXPECT_EQ(queue(mismatched).error(),
            "Remote mismatch. This workspace points to acme/gadget, but the task belongs to acme/widget.");
  // None of the three refusals may leave an item behind.
  EXPECT_TRUE(read_action_queue()->empty());

  std::string ws = workspace(clone_on("main"));
  // A title of blanks ends up as "Untitled task" in the description checked below.
  auto created = queue(ws, "   ");
  ASSERT_TRUE(created) << created.error();
  const ActionProposal& action = created->plan.actions[0];
  EXPECT_EQ(created->queued_action_id, ws + "-git-branch-" + fnv1a64_hex("feature/login"));
  EXPECT_EQ(created->plan.id, "plan-" + created->queued_action_id);
  EXPECT_EQ(created->plan.goal, "Prepare branch feature/login for GitHub issue #7");
  EXPECT_EQ(created->plan.summary, "Branch preparation queued for acme/widget issue #7.");
  EXPECT_EQ(action.title, "Create branch feature/login");
  EXPECT_EQ(action.description,
            "Fetch origin, sync base branch main with origin/main, then create branch feature/login for issue #7 "
            "(Untitled task). Remote was verified as acme/widget. This action intentionally does not commit, push, or "
            "modify files.");
  EXPECT_EQ(action.git_operation->kind, GitOperationKind::createBranch);

  auto switching = clone_on("main");
  // Creates the branch without checking it out, so the target exists while the workspace is still
  // on main; that turns the operation into a switch.
  box.git(switching, {"branch", "feature/login"});
  auto switched = queue(workspace(switching), std::string(150, 'T'));
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->plan.actions[0].title, "Switch to branch feature/login");
  // The parentheses make the match exact: 150 letters must be cut to 140, and 139 or 141 would not
  // be found.
  EXPECT_NE(switched->plan.actions[0].description.find("(" + std::string(140, 'T') + ")"), std::string::npos);
}

// One check for the branch preflight and the branch queue: names that could pass for another
// ref, a remote's branch, HEAD, or that hide their letters are refused by both, before git is
// asked anything of the workspace; the task branch of the push preflight is held to it too.
TEST_F(GitStateTest, BranchNamesThatDeceiveAreRefusedByThePreflightAndTheQueue) {
  auto dir = clone_on("main");
  // With a remote called upstream configured, "upstream/feature" reads as that remote's branch and
  // is refused, while "upstream-fix/x" merely begins with the same letters and is accepted.
  box.git(dir, {"remote", "add", "upstream", "https://github.com/acme/upstream-widget.git"});
  std::string ws = workspace(dir);
  struct Case {
    std::string target;
    std::string base;
    std::string error;  // empty: accepted
  };
  const std::string unsafe = " is not a safe branch name";
  const std::vector<Case> cases = {
      {"refs/heads/evil", "main", "target branch refs/heads/evil" + unsafe},
      {"refs/remotes/origin/main", "main", "target branch refs/remotes/origin/main" + unsafe},
      {"origin/main", "main", "target branch origin/main" + unsafe},
      {"upstream/feature", "main", "target branch upstream/feature" + unsafe},
      {"@", "main", "target branch @" + unsafe},
      {"fix\u202Enigol", "main", "target branch fix\\u{202e}nigol" + unsafe},
      {"fix\u2010login", "main", "target branch fix\\u{2010}login" + unsafe},
      {"fix\u200Blogin", "main", "target branch fix\\u{200b}login" + unsafe},
      {"feature/login", "origin/main", "base branch origin/main" + unsafe},
      {"feature/issue-12", "main", ""},
      {"work/13-fix", "main", ""},
      {"upstream-fix/x", "main", ""},
  };
  size_t accepted = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " from " + c.base);
    auto preflight = github_active_task_branch_preflight(state, ws, c.target, c.base, "acme/widget");
    // Queueing only records the action and no branch is created or switched, so the workspace is
    // still on main for each following row.
    auto queued = github_active_task_branch_queue(state, ws, c.target, c.base, "acme/widget", 7, "Fix");
    if (c.error.empty()) {
      ASSERT_TRUE(preflight) << preflight.error();
      ASSERT_TRUE(queued) << queued.error();
      EXPECT_EQ(queued->plan.actions[0].git_operation->target_branch, c.target);
      ++accepted;
    } else {
      EXPECT_EQ(preflight.error(), c.error);
      EXPECT_EQ(queued.error(), c.error);
    }
  }
  // The accepted rows have different targets and so different ids, giving one item each; a refused
  // name that still got queued would break the count.
  EXPECT_EQ(read_action_queue()->size(), accepted);
  EXPECT_EQ(active_task_push_preflight(state, task("acme/widget", "origin/feature"), ws).error(),
            "active task branch origin/feature" + unsafe);
}

TEST_F(GitStateTest, CommitQueueIdsRiskScopeAndRefusals) {
  auto dir = clone_on("feature/login");
  std::string ws = workspace(dir);
  auto commit = [&](std::vector<std::string> paths, std::string message = "Add the files") {
    return github_active_task_commit_queue(state, task(), ws, message, paths);
  };
  // The tree is still clean, so the summary's blocker is returned before the path is looked at.
  EXPECT_EQ(commit({"f1"}).error(), "Commit approval cannot be requested until blockers are resolved: No local file "
                                    "changes were detected to validate or commit.");
  std::vector<std::string> twelve;
  for (int i = 1; i <= 12; ++i) {
    twelve.push_back("f" + std::to_string(i));
    test::write_file(dir / twelve.back(), "x\n");
  }
  // f1 is changed, yet the single unknown path rejects the request as a whole.
  EXPECT_EQ(commit({"f1", "missing"}).error(), "Commit file path missing is not currently changed.");
  EXPECT_EQ(commit({"../f1"}).error(), "Git file path ../f1 is not safe");
  EXPECT_EQ(commit({"f1"}, "two\nlines").error(), "commit message cannot contain control characters");

  // Nine entries but eight files, as "./f8" is the same path as "f8"; the risk therefore stays
  // medium. The next call has nine distinct files and becomes high.
  auto eight = commit({"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "./f8"});
  ASSERT_TRUE(eight) << eight.error();
  EXPECT_EQ(eight->action.risk, ActionRisk::medium);
  auto nine = commit({"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"});
  EXPECT_EQ(nine->action.risk, ActionRisk::high);

  auto all = commit(twelve, "First message");
  ASSERT_TRUE(all) << all.error();
  // Spells out the hashed key. The paths keep the order they were given in, with f10 after f9,
  // where sorting as text would put it after f1.
  EXPECT_EQ(all->id, ws + "-commit-" + fnv1a64_hex("user-1:PVTI_7:feature/login:f1|f2|f3|f4|f5|f6|f7|f8|f9|f10|f11|f12"));
  EXPECT_EQ(all->action.title, "Commit issue #7 changes");
  EXPECT_EQ(all->action.description,
            "Create one local commit for issue #7 (Fix the login form) on branch feature/login. File scope: f1, f2, f3, "
            "f4, f5, f6, f7, f8. This does not push to GitHub.");
  // The description stops at f8, but the operation must still hold all twelve paths.
  EXPECT_EQ(all->action.git_operation->file_paths, twelve);
  // Same files, new message: the item keeps its id and creation time and takes over the new
  // message.
  auto again = commit(twelve, "Second message");
  EXPECT_EQ(again->id, all->id);
  EXPECT_EQ(again->created_at, all->created_at);
  EXPECT_EQ(again->action.git_operation->commit_message, "Second message");
  // Four calls succeeded, for eight, nine, twelve and again twelve files; the last one replaced an
  // item, which leaves three.
  EXPECT_EQ(read_action_queue()->size(), 3u);
}

TEST_F(GitStateTest, PushAndValidationQueues) {
  auto dir = clone_on("feature/login");
  std::string ws = workspace(dir);
  // A fresh branch has nothing to push and no blockers either, so the queue answers with its
  // general message.
  EXPECT_EQ(github_active_task_push_queue(state, task(), ws).error(), "Push cannot be queued for the current workspace state.");
  box.commit_file(dir, "a.txt", "a\n", "A");
  box.commit_file(dir, "b.txt", "b\n", "B");
  auto pushed = github_active_task_push_queue(state, task(), ws);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(pushed->id, ws + "-push-" + fnv1a64_hex("user-1:PVTI_7:feature/login"));
  EXPECT_EQ(pushed->action.description,
            "Push 2 local commits for issue #7 (Fix the login form) to origin/feature/login. This publishes Git history "
            "but does not create a pull request.");
  EXPECT_EQ(pushed->action.git_operation->base_branch, "main");

  test::write_file(dir / "Cargo.toml", "[package]\nname = \"widget\"\n");
  auto s = summary(ws);
  ASSERT_FALSE(s.validation_commands.empty());
  const ProjectCommand& first = s.validation_commands[0];
  // The id is compared as it stands: a leading space is enough to make it unknown.
  EXPECT_EQ(github_active_task_validation_queue(state, task(), ws, " " + first.id).error(),
            "Validation command is no longer available. Refresh finalization.");
  auto validation = github_active_task_validation_queue(state, task(), ws, first.id);
  ASSERT_TRUE(validation) << validation.error();
  EXPECT_EQ(validation->id, ws + "-validation-" + fnv1a64_hex("user-1:PVTI_7:feature/login:" + first.id));
  EXPECT_EQ(validation->action.title, "Run validation for issue #7: Cargo test");
  EXPECT_EQ(validation->action.kind, ActionKind::shellCommand);
  // The invocation detected by the summary reaches the action unchanged.
  EXPECT_EQ(validation->action.command_invocation, first.invocation);
  EXPECT_EQ(validation->action.description,
            "Run `cargo test --workspace` for issue #7 (Fix the login form) on branch feature/login. This is a "
            "structured local command and does not write Git history.");

  // a.txt and b.txt are committed, so Cargo.toml was the only change and removing it cleans the
  // tree. The command is gone as well, but blockers are checked before the lookup, so the
  // clean-tree message is the one returned.
  fs::remove(dir / "Cargo.toml");
  EXPECT_EQ(github_active_task_validation_queue(state, task(), ws, first.id).error(),
            "Validation approval cannot be requested until blockers are resolved: No local file changes were detected "
            "to validate or commit.");
}

}  // namespace
}  // namespace bv
