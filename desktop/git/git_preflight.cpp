/*
 * Decides whether a task branch can be prepared in a workspace and words the outcome. Git is asked
 * first, and the answers fill a result record; a second step that runs no git derives the
 * operation, blockers and warnings from that record. The operation is kept as a string, "none",
 * "switchBranch" or "createBranch", which the action description and the conversion to an
 * operation kind read later. Blockers forbid queueing, while warnings only tell what approval will
 * run.
 */
#include "desktop/git/git_preflight.hpp"

#include "automation/git_runner.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/git/git_names.hpp"

namespace bv {

// A URL that is present decides the text alone; `form` matters only when there is none.
std::string origin_remote_error(const std::optional<std::string>& url, OriginErrorForm form) {
  if (url) return fmt("Origin remote is not a recognized GitHub URL: {}", *url);
  if (form == OriginErrorForm::brief) return "No origin remote was detected.";
  return "No origin remote was detected. Brimvale cannot verify this checkout belongs to the active GitHub task.";
}

std::expected<GitBranchPreflightResult, std::string> gather_branch_preflight_facts(
    std::string_view workspace_id, const GitPath& root, std::string_view target_branch, std::string_view base_branch,
    std::string_view expected_repository) {
  GitBranchPreflightResult r;
  r.workspace_id = workspace_id;
  r.target_branch = target_branch;
  r.base_branch = base_branch;
  r.expected_repository = expected_repository;
  // Lives until the function returns, so the git queries below all run within its scope.
  GitWorkspaceGuardScope questions(root);
  r.current_branch = BV_TRY(git_current_branch(root));
  // Porcelain status prints a line for each changed path and, by default, for untracked ones too,
  // so a single new file makes the tree not clean.
  r.working_tree_clean = trim(BV_TRY(run_git_read_only(root, "status", "--porcelain"))).empty();
  r.target_branch_exists = BV_TRY(git_local_branch_exists(root, target_branch));
  r.base_branch_exists = BV_TRY(git_local_branch_exists(root, base_branch));
  // The full name, such as refs/remotes/origin/main, cannot be mistaken for a local branch or tag
  // called origin/main.
  const std::string base_remote_ref = fmt("refs/remotes/origin/{}", base_branch);
  r.base_remote_exists = BV_TRY(git_ref_exists(root, base_remote_ref));
  // Counting needs both sides. If either is absent the counts stay unset, and `judge_new_branch`
  // then skips the comparison.
  if (r.base_branch_exists && r.base_remote_exists) {
    // The remote ref is the left side: commits only there are those the local base is behind by,
    // and commits only on the right are those it is ahead by. Swapping the arguments would swap
    // blocker and warning.
    auto counts = BV_TRY(git_ahead_behind(root, base_remote_ref, base_branch));
    r.base_behind_count = counts.left_only;
    r.base_ahead_count = counts.right_only;
  }
  r.remote_url = BV_TRY(git_origin_remote_url(root));
  // A URL with no repository beside it means the address was not recognised as GitHub;
  // `judge_remote` tells that apart from having no origin.
  if (r.remote_url) r.remote_repository = github_repository_from_remote(*r.remote_url);
  return r;
}

namespace {

// Adds at most one blocker, the first that fits. The names are compared exactly, which is why the
// expected repository must arrive normalised.
void judge_remote(GitBranchPreflightResult& r) {
  if (!r.remote_url) {
    r.blockers.push_back(origin_remote_error(std::nullopt, OriginErrorForm::full));
  } else if (!r.remote_repository) {
    r.blockers.push_back(origin_remote_error(r.remote_url, OriginErrorForm::full));
  } else if (*r.remote_repository != r.expected_repository) {
    r.blockers.push_back(fmt("Remote mismatch. This workspace points to {}, but the task belongs to {}.",
                             *r.remote_repository, r.expected_repository));
  }
}

// Judges the base only when the branch has to be created. A base missing locally or in the remote
// refs is just a warning, since branch prep fetches before it uses them.
void judge_new_branch(GitBranchPreflightResult& r) {
  const std::string& base = r.base_branch;
  if (!r.base_branch_exists) {
    r.warnings.push_back(fmt("Local base branch {} is not present. Branch prep will fetch origin and create it from "
                             "origin/{} if available.",
                             base, base));
  }
  if (!r.base_remote_exists) {
    r.warnings.push_back(fmt("origin/{} was not found in local refs. Branch prep will fetch origin before deciding "
                             "whether the base can be synced.",
                             base));
  } else if (r.base_ahead_count && r.base_behind_count) {
    // The two counts are judged apart, so a diverged base gets both messages: ahead 1 and behind 3
    // give a blocker for 1 commit and a warning for 3 commits.
    const std::uint64_t ahead = *r.base_ahead_count;
    const std::uint64_t behind = *r.base_behind_count;
    if (ahead > 0) {
      r.blockers.push_back(fmt("Local {} is ahead of origin/{} by {} commit{}. Brimvale will not create task branches "
                               "from unpublished base commits.",
                               base, base, ahead, plural(ahead)));
    }
    if (behind > 0) {
      r.warnings.push_back(fmt("Branch prep will fast-forward local {} by {} commit{} before creating the task branch.",
                               base, behind, plural(behind)));
    }
  }
  // A detached checkout has no branch name to switch from and is left to the blocker in
  // `judge_branch_preflight`.
  if (r.current_branch && *r.current_branch != base) {
    r.warnings.push_back(
        fmt("Branch prep will switch from {} to {}, sync it, then create {}.", *r.current_branch, base, r.target_branch));
  }
  // Added last for each creation, blocked or not; the tests compare the warnings in order.
  r.warnings.push_back(fmt("Approved branch prep fetches origin, fast-forwards {} with origin/{}, then creates {}.",
                           base, base, r.target_branch));
}

}  // namespace

// Expects the facts to be filled in and works on its own copy. Both lists are emptied first, so
// judging a result again does not double its messages.
GitBranchPreflightResult judge_branch_preflight(GitBranchPreflightResult r) {
  // Stays false on a detached checkout, even if its commit is the tip of the target branch.
  r.already_prepared = r.current_branch && *r.current_branch == r.target_branch;
  // Being on the target comes first: that branch normally exists too, and would otherwise be
  // reported as a switch.
  r.operation = r.already_prepared ? "none" : r.target_branch_exists ? "switchBranch" : "createBranch";
  r.blockers.clear();
  r.warnings.clear();
  judge_remote(r);
  // Uncommitted changes on the task branch are taken as work in progress; anywhere else they would
  // be in the way of a switch, so they block.
  if (!r.working_tree_clean) {
    if (r.already_prepared) {
      r.warnings.push_back(
          "Working tree has uncommitted task-branch changes. Review, validate, and commit them when the "
          "implementation is ready.");
    } else {
      r.blockers.push_back("Working tree is not clean. Commit or stash local changes before branch preparation.");
    }
  }
  if (!r.current_branch) {
    r.blockers.push_back(
        "No current Git branch was detected. Branch preparation is blocked while the repository is detached.");
  }
  if (r.operation == "createBranch") judge_new_branch(r);
  if (r.operation == "switchBranch") {
    r.warnings.push_back(fmt("Target branch {} already exists locally, so approved branch prep will fetch origin and "
                             "switch to it instead of creating it.",
                             r.target_branch));
  }
  // Warnings do not count here. A checkout already on the target has nothing to run, so it cannot
  // be queued even without blockers.
  r.can_queue = r.blockers.empty() && !r.already_prepared;
  return r;
}

std::expected<GitBranchPreflightResult, std::string> git_branch_preflight(std::string_view workspace_id,
                                                                          const GitPath& root,
                                                                          std::string_view target_branch,
                                                                          std::string_view base_branch,
                                                                          std::string_view expected_repository) {
  auto facts = BV_TRY(gather_branch_preflight_facts(workspace_id, root, target_branch, base_branch, expected_repository));
  auto judged = judge_branch_preflight(std::move(facts));
  // Set after judging, which leaves the judgement itself independent of the clock.
  judged.checked_at = unix_timestamp();
  return judged;
}

// The same workspace and target give the same id on each call, whatever the base or issue. Hashing
// keeps slashes and other characters of the branch name out of it.
std::string git_branch_action_id(std::string_view workspace_id, std::string_view target_branch) {
  return fmt("{}-git-branch-{}", workspace_id, fnv1a64_hex(target_branch));
}

// Meant for a result that can be queued: the texts state that the remote was verified, and the
// switch text that the checkout is clean, which holds only when there are no blockers. An
// operation other than "switchBranch" gets the creation text.
std::string git_branch_action_description(const GitBranchPreflightResult& preflight, std::uint64_t issue_number,
                                          std::string_view issue_title) {
  if (preflight.operation == "switchBranch") {
    std::string from = preflight.current_branch ? *preflight.current_branch : "the detached current state";
    return fmt("Switch the clean local checkout for issue #{} ({}) from {} to existing branch {}. Remote was verified "
               "as {}.",
               issue_number, issue_title, from, preflight.target_branch, preflight.expected_repository);
  }
  return fmt("Fetch origin, sync base branch {} with origin/{}, then create branch {} for issue #{} ({}). Remote was "
             "verified as {}. This action intentionally does not commit, push, or modify files.",
             preflight.base_branch, preflight.base_branch, preflight.target_branch, issue_number, issue_title,
             preflight.expected_repository);
}

// "none" is an error as well, because an already prepared checkout leaves nothing to execute.
std::expected<GitOperationKind, std::string> git_operation_kind_from_preflight(std::string_view operation) {
  if (operation == "createBranch") return GitOperationKind::createBranch;
  if (operation == "switchBranch") return GitOperationKind::switchBranch;
  return std::unexpected("Branch preflight does not describe an executable Git operation.");
}

}  // namespace bv
