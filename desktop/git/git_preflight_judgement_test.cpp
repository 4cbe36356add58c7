// What the branch preflight concludes from the facts of a checkout, without git.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/git/git_preflight.hpp"

namespace bv {
namespace {

// A clean checkout on main, with main in step with origin/main and origin on the task's repo.
GitBranchPreflightResult ready_checkout() {
  // `target_branch_exists` keeps its default, which the first case relies on to get
  // "createBranch".
  GitBranchPreflightResult r;
  r.workspace_id = "ws-1";
  // The same as the base, so no warning about switching away from another branch appears unless a
  // case changes it.
  r.current_branch = "main";
  r.target_branch = "issue-7";
  r.base_branch = "main";
  r.base_branch_exists = true;
  r.base_remote_exists = true;
  // Zero is a known count, unlike an unset one: the comparison takes place and finds nothing to
  // report.
  r.base_ahead_count = 0;
  r.base_behind_count = 0;
  r.working_tree_clean = true;
  r.remote_url = "git@github.com:acme/app.git";
  // Set by hand because the judgement does not parse the URL; a case that changes one of the two
  // has to keep the other in step.
  r.remote_repository = "acme/app";
  r.expected_repository = "acme/app";
  return r;
}

// Closes the warnings of each creation case, including the blocked ones. The names in it are those
// set in `ready_checkout`.
const std::string kFetchAndCreate =
    "Approved branch prep fetches origin, fast-forwards main with origin/main, then creates issue-7.";

// One change to the ready checkout and the full outcome expected from it. Both lists are written
// in the order in which the judgement adds the messages.
struct PreflightCase {
  const char* what;
  std::function<void(GitBranchPreflightResult&)> facts;
  std::string operation;
  bool can_queue;
  std::vector<std::string> blockers;
  std::vector<std::string> warnings;
};

// Each case names only what differs from the ready checkout, so a message that appears can be
// traced to that change.
const PreflightCase kCases[] = {
    {"ready to create", [](auto&) {}, "createBranch", true, {}, {kFetchAndCreate}},
    {"already on the task branch", [](auto& r) { r.current_branch = "issue-7"; }, "none", false, {}, {}},
    {"already on it with changes", [](auto& r) {
       r.current_branch = "issue-7";
       // The same fact that blocks in the "dirty tree" case is only a warning here, because the
       // current branch is already the target.
       r.working_tree_clean = false;
     },
     "none", false, {},
     {"Working tree has uncommitted task-branch changes. Review, validate, and commit them when the implementation "
      "is ready."}},
    {"branch exists: switch", [](auto& r) { r.target_branch_exists = true; }, "switchBranch", true, {},
     {"Target branch issue-7 already exists locally, so approved branch prep will fetch origin and switch to it "
      "instead of creating it."}},
    {"dirty tree", [](auto& r) { r.working_tree_clean = false; }, "createBranch", false,
     {"Working tree is not clean. Commit or stash local changes before branch preparation."}, {kFetchAndCreate}},
    {"detached", [](auto& r) { r.current_branch.reset(); }, "createBranch", false,
     {"No current Git branch was detected. Branch preparation is blocked while the repository is detached."},
     {kFetchAndCreate}},
    {"no origin", [](auto& r) {
       r.remote_url.reset();
       // Cleared together with the URL, as the gathering step fills in a repository only when it
       // has a URL.
       r.remote_repository.reset();
     },
     "createBranch", false,
     {"No origin remote was detected. Brimvale cannot verify this checkout belongs to the active GitHub task."},
     {kFetchAndCreate}},
    {"origin not on GitHub", [](auto& r) {
       r.remote_url = "https://example.com/x.git";
       // The URL stays while the repository goes, which is the state of an origin that was read
       // but not recognised.
       r.remote_repository.reset();
     },
     "createBranch", false, {"Origin remote is not a recognized GitHub URL: https://example.com/x.git"},
     {kFetchAndCreate}},
    {"another repository", [](auto& r) { r.remote_repository = "acme/other"; }, "createBranch", false,
     {"Remote mismatch. This workspace points to acme/other, but the task belongs to acme/app."}, {kFetchAndCreate}},
    {"base ahead and behind", [](auto& r) {
       // One commit ahead and three behind check the singular and plural wording, and that a
       // diverged base gets a blocker and a warning at once.
       r.base_ahead_count = 1;
       r.base_behind_count = 3;
     },
     "createBranch", false,
     {"Local main is ahead of origin/main by 1 commit. Brimvale will not create task branches from unpublished base "
      "commits."},
     {"Branch prep will fast-forward local main by 3 commits before creating the task branch.", kFetchAndCreate}},
    {"no local base, no remote base, elsewhere", [](auto& r) {
       r.current_branch = "feature";
       r.base_branch_exists = false;
       r.base_remote_exists = false;
       // Unset, as the gathering step leaves them when either side of the base is absent. The case
       // can still be queued, since its four messages are all warnings.
       r.base_ahead_count.reset();
       r.base_behind_count.reset();
     },
     "createBranch", true, {},
     {"Local base branch main is not present. Branch prep will fetch origin and create it from origin/main if "
      "available.",
      "origin/main was not found in local refs. Branch prep will fetch origin before deciding whether the base can "
      "be synced.",
      "Branch prep will switch from feature to main, sync it, then create issue-7.", kFetchAndCreate}},
};

TEST(BranchPreflightJudgement, EachCheckoutGetsItsOperationBlockersAndWarnings) {
  for (const PreflightCase& c : kCases) {
    GitBranchPreflightResult facts = ready_checkout();
    // Works on a fresh record for each case, so no change carries over to the next.
    c.facts(facts);
    const GitBranchPreflightResult r = judge_branch_preflight(facts);
    EXPECT_EQ(r.operation, c.operation) << c.what;
    // The flag and the "none" operation have to agree, so the table needs no column of its own for
    // the flag.
    EXPECT_EQ(r.already_prepared, c.operation == "none") << c.what;
    EXPECT_EQ(r.can_queue, c.can_queue) << c.what;
    // Comparing whole vectors also catches an extra message or a changed order.
    EXPECT_EQ(r.blockers, c.blockers) << c.what;
    EXPECT_EQ(r.warnings, c.warnings) << c.what;
  }
}

}  // namespace
}  // namespace bv
