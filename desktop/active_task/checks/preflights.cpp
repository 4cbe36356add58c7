/*
 * Checks whether a task's branch can be set up in a workspace and whether it can be pushed. The
 * branch check normalizes its arguments, finds the folder and hands over to git_branch_preflight.
 * The push check resolves the task's workspace, gathers facts from git and passes them to
 * judge_push_preflight, which asks git nothing. Blockers and warnings are results, while an error
 * return means that the check itself could not be carried out.
 */
#include "desktop/active_task/checks/preflights.hpp"

#include "automation/git_runner.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/workspace_records.hpp"
#include "desktop/active_task/checks/task_workspace.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_preflight.hpp"
#include "desktop/git/git_push_destinations.hpp"
#include "desktop/git/git_queries.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

namespace {

// Names the local record of origin's branch, so asking for it does not contact the remote and may
// give a stale answer.
std::string remote_ref(std::string_view branch) { return fmt("refs/remotes/origin/{}", branch); }

// A probe that fails counts as "does not exist".
bool branch_or_remote_exists(const GitPath& root, std::string_view branch) {
  auto local = git_local_branch_exists(root, branch);
  if (local && *local) return true;
  auto remote = git_ref_exists(root, remote_ref(branch));
  return remote && *remote;
}

// A failed question ends the gathering with its error, except for the choice of base branch and
// the push rewrites, which do without an answer.
std::expected<PushPreflightFacts, std::string> gather_push_facts(const GitPath& root, std::string_view task_branch) {
  PushPreflightFacts f;
  // Every question below shares one look at the workspace's trust and filter drivers.
  GitWorkspaceGuardScope questions(root);
  f.current_branch = BV_TRY(git_current_branch(root));
  // "main" wins over "master", and is also the name used when neither is found, so that the later
  // message has a branch to name.
  f.base_branch = branch_or_remote_exists(root, "main")     ? "main"
                  : branch_or_remote_exists(root, "master") ? "master"
                                                            : "main";
  f.origin_url = BV_TRY(git_origin_remote_url(root));
  // Where a url.insteadOf rule really sends the push; only shown, so a failure leaves it out.
  if (f.origin_url) {
    if (auto destinations = git_origin_push_destinations(root)) f.push_rewrites = push_rewrite_notes(*destinations);
  }
  f.working_tree_clean = BV_TRY(git_working_tree_clean(root));
  f.upstream = BV_TRY(git_upstream_branch(root));

  // Asks about the task's branch, not the current one; the two may differ, which the judgement
  // reports as a blocker.
  f.remote_branch_exists = BV_TRY(git_ref_exists(root, remote_ref(task_branch)));
  auto remote_base = BV_TRY(git_ref_exists(root, remote_ref(f.base_branch)));
  auto local_base = BV_TRY(git_local_branch_exists(root, f.base_branch));

  std::optional<std::string> comparison;
  // Goes from the closest match to the most distant: a branch never pushed, without an upstream,
  // is compared with origin's base, and with the local base only if origin has none.
  if (f.upstream) comparison = *f.upstream;
  else if (f.remote_branch_exists) comparison = remote_ref(task_branch);
  else if (remote_base) comparison = remote_ref(f.base_branch);
  else if (local_base) comparison = f.base_branch;
  if (comparison) {
    // The comparison is the left side and HEAD the right, so commits only on the left are the ones
    // missing here. With 2 commits only on the remote branch and 3 only in HEAD, behind is 2 and
    // ahead is 3; swapping the arguments would swap the counts.
    auto counts = BV_TRY(git_ahead_behind(root, *comparison, "HEAD"));
    f.has_comparison = true;
    f.behind = counts.left_only;
    f.ahead = counts.right_only;
  }
  return f;
}

}  // namespace

// The first failing step returns its error. The names are normalized before the folder is looked
// up, and the branch name checks come after it because they need the folder.
std::expected<GitBranchPreflightResult, std::string> github_active_task_branch_preflight(
    AppState& state, std::string_view workspace_id, std::string_view target_branch, std::string_view base_branch,
    std::string_view expected_repository) {
  auto workspace = BV_TRY(normalized_workspace_id(workspace_id));
  auto target = BV_TRY(normalized_git_branch_name(target_branch, "target branch"));
  auto base = BV_TRY(normalized_git_branch_name(base_branch, "base branch"));
  auto repository = BV_TRY(normalized_github_repository(expected_repository));
  const GitPath folder(BV_TRY(workspace_path(state, workspace)));
  BV_TRY(require_safe_branch_name(folder, target, "target branch"));
  BV_TRY(require_safe_branch_name(folder, base, "base branch"));
  return git_branch_preflight(workspace, folder, target, base, repository);
}

// Works from its arguments alone, apart from the clock read for `checked_at`, so it can be tried
// with hand-made facts. It collects every blocker instead of stopping at the first.
ActiveTaskPushPreflight judge_push_preflight(const PushPreflightFacts& facts, const GitHubActiveTask& task,
                                             std::string workspace_id, std::string expected_repository,
                                             std::string task_branch) {
  ActiveTaskPushPreflight p;
  p.workspace_id = std::move(workspace_id);
  p.repository_full_name = task.repository_full_name;
  p.issue_number = task.number;
  p.issue_title = task.title;
  p.branch_name = std::move(task_branch);
  p.base_branch = facts.base_branch;
  p.current_branch = facts.current_branch;
  p.expected_repository = std::move(expected_repository);
  p.remote_url = facts.origin_url;
  // Stays empty without an origin URL or when no GitHub repository can be read from it; both cases
  // become the blocker below.
  if (facts.origin_url) p.remote_repository = github_repository_from_remote(*facts.origin_url);
  p.upstream = facts.upstream;
  p.remote_branch_exists = facts.remote_branch_exists;
  p.working_tree_clean = facts.working_tree_clean;
  p.ahead_count = facts.ahead;
  p.behind_count = facts.behind;

  if (!p.remote_repository) {
    p.blockers.push_back(origin_remote_error(p.remote_url, OriginErrorForm::brief));
  } else if (*p.remote_repository != p.expected_repository) {
    p.blockers.push_back(fmt("Remote mismatch. This workspace points to {}, but the task belongs to {}.",
                             *p.remote_repository, p.expected_repository));
  }
  const std::string current = facts.current_branch.value_or("detached");
  // The first test is not redundant: with a detached HEAD, `current` is the text "detached", which
  // would equal a task branch of that very name.
  if (!facts.current_branch || current != p.branch_name)
    p.blockers.push_back(fmt("Current branch is {}, but push expects {}.", current, p.branch_name));
  if (!facts.working_tree_clean)
    p.blockers.push_back("Working tree is not clean. Commit or stash local changes before pushing.");
  // Without a comparison the counts say nothing, so this blocks by itself. Being behind blocks
  // only against an upstream or the task's remote branch; a new branch that is 4 commits behind
  // its base passes.
  if (!facts.has_comparison) {
    p.blockers.push_back(fmt("Base branch {} was not found locally or under origin, so Brimvale cannot verify what "
                             "would be pushed.",
                             p.base_branch));
  } else if (facts.behind > 0 && (facts.remote_branch_exists || facts.upstream)) {
    p.blockers.push_back(fmt("Remote branch has {} commit{} not in the local branch. Pull or rebase before pushing.",
                             facts.behind, facts.behind == 1 ? "" : "s"));
  }

  // Only a warning, yet `can_queue` below still turns false when nothing is ahead.
  if (facts.ahead == 0) p.warnings.push_back("No unpublished local commits were detected, so there is nothing to push.");
  if (!facts.remote_branch_exists)
    p.warnings.push_back(fmt("Remote branch origin/{} does not exist yet. The push will publish it and set upstream.",
                             p.branch_name));
  p.warnings.insert(p.warnings.end(), facts.push_rewrites.begin(), facts.push_rewrites.end());
  // Added every time, so the list of warnings is never empty and cannot serve as a sign of
  // trouble.
  p.warnings.push_back(
      "This preflight does not fetch from origin. Refresh the repository manually if remote state may have changed.");

  p.has_local_commits = facts.ahead > 0;
  // With no blockers and ahead 3 the push can be queued; with ahead 0, or with a single blocker,
  // it cannot.
  p.can_queue = p.blockers.empty() && facts.ahead > 0;
  p.checked_at = unix_timestamp();
  return p;
}

std::expected<ActiveTaskPushPreflight, std::string> active_task_push_preflight(AppState& state,
                                                                               const GitHubActiveTask& task,
                                                                               std::string_view workspace_id) {
  auto target = BV_TRY(task_workspace(state, task, workspace_id));
  auto facts = BV_TRY(gather_push_facts(GitPath(target.folder), target.branch));
  // The strings are moved out of `target` only now, after gather_push_facts has used the folder
  // and branch.
  return judge_push_preflight(facts, task, std::move(target.workspace_id), std::move(target.repository),
                              std::move(target.branch));
}

}  // namespace bv
