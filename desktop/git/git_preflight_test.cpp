/*
 * Drives the branch preflight against real Git clones in a temporary sandbox and compares its
 * facts, blockers and warnings with exact text, so wording and order are both part of the
 * contract. The tests bring a clone into one state with plain git commands, ask for a preflight,
 * and check what it would do and whether that may be queued. Blockers stop queuing, while warnings
 * only tell the user what preparation involves. The last tests need no repository: they pin the
 * JSON form, the action id, the operation mapping and the origin error texts.
 */
#include "desktop/git/git_preflight.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/codec.hpp"
#include "core/text.hpp"
#include "desktop/git/git_queries.hpp"
#include "tests/support/git_sandbox.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::GitSandbox;
using Strings = std::vector<std::string>;

// The sandbox's origin address resolves to this repository, so a fresh clone passes the remote
// check without further setup.
const std::string kRepo = "acme/widget";

// A failed preflight is recorded as a test failure and replaced by a default result, so the
// caller's remaining checks still run instead of reading a value that is not there. Tests that
// expect an error must call git_branch_preflight directly.
GitBranchPreflightResult preflight(const fs::path& root, const std::string& target, const std::string& base = "main",
                                   const std::string& repo = kRepo) {
  auto r = git_branch_preflight("ws-1", root, target, base, repo);
  // The streamed operand is evaluated only when the expectation fails, so error() is not read on a
  // successful result.
  EXPECT_TRUE(r) << r.error();
  return r ? *r : GitBranchPreflightResult{};
}

// The base appears twice, as the local branch and after `origin/`. With "main" and "task/7" the
// text ends "fast-forwards main with origin/main, then creates task/7."
std::string approved(const std::string& base, const std::string& target) {
  return fmt("Approved branch prep fetches origin, fast-forwards {} with origin/{}, then creates {}.", base, base,
             target);
}

TEST(GitBranchPreflight, CreateFromUpToDateBase) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Taken before the call, so checked_at can be equal to it or later, but not earlier.
  std::uint64_t before = unix_timestamp();
  auto r = preflight(repo, "task/7");
  EXPECT_EQ(r.workspace_id, "ws-1");
  EXPECT_EQ(r.current_branch, "main");
  EXPECT_TRUE(r.base_branch_exists);
  EXPECT_TRUE(r.base_remote_exists);
  // Zero here means that both sides exist and are level; a comparison that cannot be made gives no
  // value instead, as BaseOnlyOnOrigin shows.
  EXPECT_EQ(r.base_ahead_count, 0u);
  EXPECT_EQ(r.base_behind_count, 0u);
  EXPECT_FALSE(r.target_branch_exists);
  EXPECT_TRUE(r.working_tree_clean);
  EXPECT_EQ(r.remote_url, box.remote_url());
  EXPECT_EQ(r.remote_repository, kRepo);
  EXPECT_EQ(r.operation, "createBranch");
  EXPECT_FALSE(r.already_prepared);
  EXPECT_TRUE(r.can_queue);
  EXPECT_EQ(r.blockers, Strings{});
  // Creating a branch carries this announcement even when nothing is wrong, so a non-empty warning
  // list does not mean that queuing is refused.
  EXPECT_EQ(r.warnings, Strings{approved("main", "task/7")});
  EXPECT_GE(r.checked_at, before);
}

// The questions of one command on a workspace not trusted share one listing of its filter
// drivers, and the repository's filter never runs.
TEST(GitBranchPreflight, TheQuestionsOfACommandShareOneFilterListing) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // This path comes into being only if the filter command runs, which makes its absence at the end
  // the proof that it did not.
  const fs::path marker = box.root() / "filtered";
  box.filter_every_file(repo, "mark", marker);
  box.git(repo, {"config", "include.path", "extra.cfg"});  // no listing of it is kept for later
  test::write_file(repo / "README.md", "changed\n");
  test::GitCallLog log(box.root());
  auto r = preflight(repo, "task/7");
  EXPECT_FALSE(r.working_tree_clean);
  std::vector<std::string> calls = log.calls();
  // The lower bound shows that the preflight really put several questions to git; otherwise a
  // single listing below would prove little.
  EXPECT_GE(calls.size(), 7u) << testing::PrintToString(calls);
  // Counts the calls that list configuration by pattern. Exactly one means that the answer was
  // reused for the later questions of the same preflight.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& c) { return c.find(" --get-regexp ") != std::string::npos; }),
            1)
      << testing::PrintToString(calls);
  auto changed = git_changed_files(repo);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->size(), 2u);  // README.md and .gitattributes
  EXPECT_EQ(log.listings(), 1);
  EXPECT_FALSE(fs::exists(marker)) << "the repository's filter ran in a workspace not trusted";
}

// Being on the target already leaves nothing to execute, so can_queue is false although there are
// no blockers. Callers have to read already_prepared to tell this from a refusal.
TEST(GitBranchPreflight, AlreadyOnTarget) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.git(repo, {"switch", "--quiet", "--create", "task/7"});
  auto clean = preflight(repo, "task/7");
  EXPECT_EQ(clean.operation, "none");
  EXPECT_TRUE(clean.already_prepared);
  EXPECT_FALSE(clean.can_queue);
  EXPECT_EQ(clean.blockers, Strings{});
  EXPECT_EQ(clean.warnings, Strings{});

  // A new untracked file is enough to make the tree count as dirty. On the task branch that is
  // expected work, so it gives a warning, where the same state on another branch gives a blocker.
  test::write_file(repo / "work.txt", "in progress\n");
  auto dirty = preflight(repo, "task/7");
  EXPECT_FALSE(dirty.working_tree_clean);
  EXPECT_FALSE(dirty.can_queue);
  EXPECT_EQ(dirty.blockers, Strings{});
  EXPECT_EQ(dirty.warnings, Strings{"Working tree has uncommitted task-branch changes. Review, validate, and commit "
                                    "them when the implementation is ready."});
}

TEST(GitBranchPreflight, DirtyTreeBlocksPreparation) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // The clone is still on main, so the change would be carried into the preparation; compare
  // AlreadyOnTarget, where a dirty tree does not block.
  test::write_file(repo / "README.md", "changed\n");
  auto r = preflight(repo, "task/7");
  EXPECT_FALSE(r.can_queue);
  EXPECT_EQ(r.blockers, Strings{"Working tree is not clean. Commit or stash local changes before branch preparation."});
}

// The operation is chosen from whether the target exists, independently of the blockers: here it
// is a switch that may not be queued.
TEST(GitBranchPreflight, DetachedHead) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // The branch has to exist before the preflight so that the existing-target path is taken
  // together with the detached state.
  box.git(repo, {"branch", "task/7"});
  box.git(repo, {"checkout", "--quiet", "--detach", "HEAD"});
  auto r = preflight(repo, "task/7");
  // `git branch --show-current` succeeds with empty output on a detached HEAD, and the query turns
  // that into no value rather than an empty name.
  EXPECT_EQ(r.current_branch, std::nullopt);
  EXPECT_EQ(r.operation, "switchBranch");
  EXPECT_FALSE(r.can_queue);
  EXPECT_EQ(r.blockers, Strings{"No current Git branch was detected. Branch preparation is blocked while the "
                                "repository is detached."});
  EXPECT_EQ(r.warnings, Strings{"Target branch task/7 already exists locally, so approved branch prep will fetch "
                                "origin and switch to it instead of creating it."});
  // With no branch name to put after "from", the description says "the detached current state".
  EXPECT_EQ(git_branch_action_description(r, 7, "Fix it"),
            "Switch the clean local checkout for issue #7 (Fix it) from the detached current state to existing branch "
            "task/7. Remote was verified as acme/widget.");

  // task/8 does not exist, so the same detached clone now takes the create path.
  auto create = preflight(repo, "task/8");
  EXPECT_EQ(create.operation, "createBranch");
  // A detached HEAD has no current branch to switch from: no switch warning.
  EXPECT_EQ(create.warnings, Strings{approved("main", "task/8")});
}

TEST(GitBranchPreflight, SwitchToExistingBranch) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Creates the branch without switching to it, so main stays current and a real switch is left to
  // do.
  box.git(repo, {"branch", "task/7"});
  auto r = preflight(repo, "task/7");
  EXPECT_TRUE(r.target_branch_exists);
  EXPECT_EQ(r.operation, "switchBranch");
  EXPECT_TRUE(r.can_queue);
  EXPECT_EQ(git_branch_action_description(r, 7, "Fix it"),
            "Switch the clean local checkout for issue #7 (Fix it) from main to existing branch task/7. Remote was "
            "verified as acme/widget.");
}

// Existence of the target means a local branch. A remote-tracking ref of the same name does not
// turn the operation into a switch.
TEST(GitBranchPreflight, TargetOnlyOnOriginIsCreated) {
  GitSandbox box;
  fs::path other = box.clone("other");
  // Pushed from another clone before "work" is made, so that cloning brings in
  // refs/remotes/origin/task/7 but no local task/7.
  box.git(other, {"push", "--quiet", "origin", "main:task/7"});
  fs::path repo = box.clone("work");
  // Confirms the setup: without the tracking ref the checks below would pass for the wrong reason,
  // as they would for a target that exists nowhere.
  ASSERT_EQ(box.git_outcome(repo, {"show-ref", "--verify", "refs/remotes/origin/task/7"}).exit_code, 0);
  auto r = preflight(repo, "task/7");
  EXPECT_FALSE(r.target_branch_exists);
  EXPECT_EQ(r.operation, "createBranch");
  EXPECT_EQ(git_branch_action_description(r, 12, "Title"),
            "Fetch origin, sync base branch main with origin/main, then create branch task/7 for issue #12 (Title). "
            "Remote was verified as acme/widget. This action intentionally does not commit, push, or modify files.");
}

// Diverged histories give both messages at once: being ahead blocks, being behind only warns.
TEST(GitBranchPreflight, BaseAheadAndBehind) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.commit_file(repo, "a.txt", "a\n", "a");
  box.commit_file(repo, "b.txt", "b\n", "b");
  box.push_from_elsewhere("main", "r.txt", "r\n");
  // The counts compare local main with the local ref origin/main, so the commit pushed from
  // elsewhere is not visible until this fetch.
  box.git(repo, {"fetch", "--quiet", "origin"});
  auto r = preflight(repo, "task/7");
  // a.txt and b.txt are the two commits only local main has; r.txt is the one only origin/main
  // has. The texts below therefore use "2 commits" and "1 commit".
  EXPECT_EQ(r.base_ahead_count, 2u);
  EXPECT_EQ(r.base_behind_count, 1u);
  EXPECT_FALSE(r.can_queue);
  EXPECT_EQ(r.blockers, Strings{"Local main is ahead of origin/main by 2 commits. Brimvale will not create task "
                                "branches from unpublished base commits."});
  EXPECT_EQ(r.warnings, (Strings{"Branch prep will fast-forward local main by 1 commit before creating the task "
                                 "branch.",
                                 approved("main", "task/7")}));
}

// Swaps the numbers of the previous test, one ahead and two behind, so that both messages are seen
// in singular and plural.
TEST(GitBranchPreflight, SingleCommitAheadAndSeveralBehind) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.commit_file(repo, "a.txt", "a\n", "a");
  box.push_from_elsewhere("main", "r.txt", "r\n");
  box.push_from_elsewhere("main", "s.txt", "s\n");
  box.git(repo, {"fetch", "--quiet", "origin"});
  auto r = preflight(repo, "task/7");
  EXPECT_EQ(r.blockers, Strings{"Local main is ahead of origin/main by 1 commit. Brimvale will not create task "
                                "branches from unpublished base commits."});
  // The fast-forward notice comes before the approval text, hence index 0.
  EXPECT_EQ(r.warnings[0], "Branch prep will fast-forward local main by 2 commits before creating the task branch.");
}

TEST(GitBranchPreflight, BaseOnlyOnOrigin) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Git refuses to delete the branch that is checked out, so the clone must leave main before the
  // next step removes it.
  box.git(repo, {"switch", "--quiet", "--create", "other"});
  box.git(repo, {"branch", "--quiet", "-D", "main"});
  auto r = preflight(repo, "task/7");
  EXPECT_FALSE(r.base_branch_exists);
  EXPECT_TRUE(r.base_remote_exists);
  // Without a local main there is nothing to compare with origin/main, so the counts are absent
  // rather than zero.
  EXPECT_EQ(r.base_ahead_count, std::nullopt);
  EXPECT_EQ(r.base_behind_count, std::nullopt);
  // A missing local base does not block, since preparation can create it from origin/main.
  EXPECT_TRUE(r.can_queue);
  EXPECT_EQ(r.warnings, (Strings{"Local base branch main is not present. Branch prep will fetch origin and create it "
                                 "from origin/main if available.",
                                 "Branch prep will switch from other to main, sync it, then create task/7.",
                                 approved("main", "task/7")}));
}

TEST(GitBranchPreflight, BaseNowhereLocally) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // "develop" exists neither as a local branch nor as a tracking ref. Both gaps are reported as
  // warnings, in that order, ahead of the switch and approval texts.
  auto r = preflight(repo, "task/7", "develop");
  EXPECT_FALSE(r.base_branch_exists);
  EXPECT_FALSE(r.base_remote_exists);
  EXPECT_EQ(r.warnings, (Strings{"Local base branch develop is not present. Branch prep will fetch origin and create "
                                 "it from origin/develop if available.",
                                 "origin/develop was not found in local refs. Branch prep will fetch origin before "
                                 "deciding whether the base can be synced.",
                                 "Branch prep will switch from main to develop, sync it, then create task/7.",
                                 approved("develop", "task/7")}));
}

TEST(GitBranchPreflight, OriginChecks) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // For each origin address: the repository it should be recognized as, and the exact blockers. No
  // address means that origin is removed.
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> repository;
    Strings blockers;
  };
  // The last case differs from the expected repository in letter case only: ACME/Widget is
  // reported as acme/widget and passes.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt,
       {"No origin remote was detected. Brimvale cannot verify this checkout belongs to the active GitHub task."}},
      {"https://git.example.com/acme/widget.git", std::nullopt,
       {"Origin remote is not a recognized GitHub URL: https://git.example.com/acme/widget.git"}},
      {"git@github.com:acme/other.git", "acme/other",
       {"Remote mismatch. This workspace points to acme/other, but the task belongs to acme/widget."}},
      {"git@github.com:ACME/Widget.git", "acme/widget", {}},
  };
  for (const auto& c : cases) {
    if (c.url) {
      box.git(repo, {"remote", "set-url", "origin", *c.url});
    } else {
      box.git_outcome(repo, {"remote", "remove", "origin"});
    }
    if (!c.url) {
      auto r = preflight(repo, "task/7");
      EXPECT_EQ(r.remote_url, std::nullopt);
      EXPECT_EQ(r.remote_repository, std::nullopt);
      EXPECT_EQ(r.blockers, c.blockers);
      EXPECT_FALSE(r.can_queue);
      // Puts origin back because `remote set-url` in the following cases needs an existing remote.
      // Removing it also dropped the tracking refs, and nothing fetches them again, so those cases
      // run without origin/main.
      box.git(repo, {"remote", "add", "origin", box.remote_url()});
      continue;
    }
    auto r = preflight(repo, "task/7");
    EXPECT_EQ(r.remote_url, c.url);
    EXPECT_EQ(r.remote_repository, c.repository);
    EXPECT_EQ(r.blockers, c.blockers) << *c.url;
    // Without blockers the result may be queued here because the operation is a creation; with
    // operation "none" this equality would not hold.
    EXPECT_EQ(r.can_queue, c.blockers.empty());
  }
}

// Puts four faults into one clone to fix the order of their messages: remote, working tree,
// detached HEAD, unpublished commits.
TEST(GitBranchPreflight, BlockersInOrder) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Committed before HEAD is detached, so that the commit lands on main and puts it one ahead.
  box.commit_file(repo, "a.txt", "a\n", "a");
  // Changing the address leaves the tracking refs alone, so origin/main is still there for the
  // ahead count.
  box.git(repo, {"remote", "set-url", "origin", "git@github.com:acme/other.git"});
  test::write_file(repo / "dirty.txt", "x\n");
  box.git(repo, {"checkout", "--quiet", "--detach", "HEAD"});
  auto r = preflight(repo, "task/7");
  EXPECT_EQ(r.blockers,
            (Strings{"Remote mismatch. This workspace points to acme/other, but the task belongs to acme/widget.",
                     "Working tree is not clean. Commit or stash local changes before branch preparation.",
                     "No current Git branch was detected. Branch preparation is blocked while the repository is "
                     "detached.",
                     "Local main is ahead of origin/main by 1 commit. Brimvale will not create task branches from "
                     "unpublished base commits."}));
}

TEST(GitBranchPreflight, QueryFailureIsTheError) {
  GitSandbox box;
  // The sandbox root itself is not a repository, so git exits with a fatal message. The call is
  // direct because the helper would record the expected error as a failure.
  auto r = git_branch_preflight("ws-1", box.root(), "task/7", "main", kRepo);
  ASSERT_FALSE(r);
  // Only the start is compared, since git adds more text after it.
  EXPECT_TRUE(r.error().starts_with("git inspection failed: fatal: not a git repository")) << r.error();
}

// Fields left unset show their written defaults: a missing optional becomes null, not an omitted
// key, and empty lists become [].
TEST(GitBranchPreflight, WrittenInKeyOrder) {
  GitBranchPreflightResult r;
  r.workspace_id = "ws";
  r.target_branch = "t";
  r.base_branch = "main";
  r.expected_repository = "o/r";
  r.operation = "createBranch";
  r.checked_at = 5;
  EXPECT_EQ(write_compact(r),
            R"({"workspaceId":"ws","currentBranch":null,"targetBranch":"t","baseBranch":"main",)"
            R"("baseBranchExists":false,"baseRemoteExists":false,"baseAheadCount":null,"baseBehindCount":null,)"
            R"("targetBranchExists":false,"workingTreeClean":false,"remoteUrl":null,"remoteRepository":null,)"
            R"("expectedRepository":"o/r","operation":"createBranch","canQueue":false,"alreadyPrepared":false,)"
            R"("blockers":[],"warnings":[],"checkedAt":5})");
}

TEST(GitBranchActionId, StablePerWorkspaceAndTarget) {
  // The literal ids pin the format: the workspace id, "-git-branch-", then sixteen hexadecimal
  // digits. Comparing two calls alone would not notice a changed hash.
  EXPECT_EQ(git_branch_action_id("ws-1", "a"), "ws-1-git-branch-af63dc4c8601ec8c");
  EXPECT_EQ(git_branch_action_id("ws-1", ""), "ws-1-git-branch-cbf29ce484222325");
  EXPECT_EQ(git_branch_action_id("ws-1", "task/7"), git_branch_action_id("ws-1", "task/7"));
  EXPECT_NE(git_branch_action_id("ws-1", "task/7"), git_branch_action_id("ws-1", "task/8"));
}

TEST(GitOperationKindFromPreflight, OnlyExecutableOperations) {
  EXPECT_EQ(git_operation_kind_from_preflight("createBranch"), GitOperationKind::createBranch);
  EXPECT_EQ(git_operation_kind_from_preflight("switchBranch"), GitOperationKind::switchBranch);
  // "none" is what a preflight reports when the target is already checked out, and "CreateBranch"
  // shows that the match is case-sensitive.
  for (const char* other : {"none", "", "commit", "CreateBranch"}) {
    auto kind = git_operation_kind_from_preflight(other);
    // Must stop the test on failure, because error() may be read only when there is no value.
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error(), "Branch preflight does not describe an executable Git operation.");
  }
}

TEST(OriginRemoteError, Forms) {
  EXPECT_EQ(origin_remote_error(std::nullopt, OriginErrorForm::brief), "No origin remote was detected.");
  EXPECT_EQ(origin_remote_error(std::nullopt, OriginErrorForm::full),
            "No origin remote was detected. Brimvale cannot verify this checkout belongs to the active GitHub task.");
  // The two forms differ only when origin is missing; an unrecognized address gives the same text
  // in both.
  for (auto form : {OriginErrorForm::brief, OriginErrorForm::full}) {
    EXPECT_EQ(origin_remote_error("/srv/x.git", form), "Origin remote is not a recognized GitHub URL: /srv/x.git");
  }
}

}  // namespace
}  // namespace bv
