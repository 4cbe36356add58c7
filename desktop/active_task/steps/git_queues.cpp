/*
 * Turns a request about the active task into a single approval-gated queue item. Each of the four
 * queue functions first runs a check on the workspace through the shared AppState and returns an
 * error if that check refuses. It then derives the action id, the texts and the structured
 * operation from the checked result. The branch function wraps its action in an AutomationPlan and
 * enqueues that itself, while commit, push and validation hand theirs to
 * queue_single_active_task_action. Ids and descriptions are built before the values they read are
 * moved into the operation, so the order of those steps matters.
 */
#include "desktop/active_task/steps/git_queues.hpp"

#include <algorithm>

#include "automation/invocation_rules.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/workspace_records.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/active_task/checks/change_summary.hpp"
#include "desktop/active_task/checks/preflights.hpp"
#include "desktop/active_task/steps/task_queues.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_preflight.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

namespace {

constexpr size_t kIssueTitleChars = 140;
constexpr size_t kCommitScopePaths = 8;
// One more than kCommitScopePaths, so a commit turns high risk exactly when its description can no
// longer name each path: 8 paths are medium and fully listed, 9 are high and list the first 8.
// Change the two together.
constexpr size_t kHighRiskCommitPaths = 9;

// Joins the parts with ':' and hashes the result, so {"u", "p", "b"} hashes "u:p:b". The order of
// the parts is part of the id: reordering them at a call site gives the same request a new id, and
// it would no longer match an item already queued.
std::string action_hash(std::initializer_list<std::string_view> parts) {
  std::string key;
  for (auto part : parts) {
    if (!key.empty()) key += ':';
    key += part;
  }
  return fnv1a64_hex(key);
}

// Shared shape of the branch, commit and push actions: approval is fixed to true here rather than
// left to the caller, and of the three payloads only git_operation is filled, in step with the
// kind.
ActionProposal git_action(std::string id, std::string title, std::string description, ActionRisk risk,
                          GitOperationInvocation operation) {
  return ActionProposal{.id = std::move(id),
                        .title = std::move(title),
                        .description = std::move(description),
                        .kind = ActionKind::gitOperation,
                        .risk = risk,
                        .requires_approval = true,
                        .command_invocation = std::nullopt,
                        .git_operation = std::move(operation),
                        .github_operation = std::nullopt};
}

}  // namespace

std::expected<GitBranchQueueResult, std::string> github_active_task_branch_queue(
    AppState& state, std::string_view workspace_id, std::string_view target_branch, std::string_view base_branch,
    std::string_view expected_repository, std::uint64_t issue_number, std::string_view issue_title) {
  // The branch preflight checks the arguments and inspects the workspace: the queue takes its
  // normalised names from the result.
  auto preflight = BV_TRY(github_active_task_branch_preflight(state, workspace_id, target_branch, base_branch,
                                                              expected_repository));
  // A reference into preflight, not a copy: it must not be read after preflight is moved into the
  // result at the end.
  const std::string& target = preflight.target_branch;
  // Trimming comes before the cut, so surrounding blanks don't use up the 140 characters, and a
  // title of blanks alone ends up empty and gets the placeholder.
  std::string title = first_chars(trim(issue_title), kIssueTitleChars);
  if (title.empty()) title = "Untitled task";
  if (!preflight.can_queue) {
    // Tested ahead of the blockers: a workspace already on the target branch gets this answer even
    // if, say, its remote also mismatches.
    if (preflight.already_prepared) return std::unexpected(fmt("Workspace is already on target branch {}.", target));
    if (!preflight.blockers.empty()) return std::unexpected(join_texts(preflight.blockers, " "));
    // Reached when the preflight refuses without naming a blocker, so the caller still gets a
    // readable error instead of an empty string.
    return std::unexpected(std::string("Branch preparation cannot be queued for the current preflight state."));
  }
  // Both of these can fail, so they run before the enqueue; an error here leaves the queue
  // untouched.
  auto profile = BV_TRY(read_onboarding_profile());
  auto kind = BV_TRY(git_operation_kind_from_preflight(preflight.operation));

  // Built from the workspace and the target branch alone. Two requests for the same branch share
  // an id even when the issue number, title or base branch differs.
  const std::string action_id = git_branch_action_id(preflight.workspace_id, target);
  GitOperationInvocation operation{.kind = kind,
                                   .target_branch = target,
                                   .base_branch = preflight.base_branch,
                                   .expected_repository = preflight.expected_repository,
                                   .commit_message = std::nullopt,
                                   .file_paths = {}};
  // A plan with exactly one action, whose id is the action id with "plan-" in front. The names
  // come from the preflight rather than from the arguments, so plan, action and operation all
  // carry the normalised spelling.
  AutomationPlan plan{
      .id = "plan-" + action_id,
      .goal = fmt("Prepare branch {} for GitHub issue #{}", target, issue_number),
      .workspace_id = preflight.workspace_id,
      .summary = fmt("Branch preparation queued for {} issue #{}.", preflight.expected_repository, issue_number),
      .context = automation_plan_context(profile),
      .actions = {git_action(action_id,
                             fmt(preflight.operation == "switchBranch" ? "Switch to branch {}" : "Create branch {}",
                                 target),
                             git_branch_action_description(preflight, issue_number, title), ActionRisk::medium,
                             std::move(operation))}};
  BV_TRY(enqueue_plan_actions(plan));
  // Has to be built before the return moves preflight away, because target refers to a string
  // inside it.
  std::string message = branch_queue_message(target);
  return GitBranchQueueResult{std::move(preflight), std::move(plan), action_id, std::move(message)};
}

std::expected<ActionQueueItem, std::string> github_active_task_commit_queue(AppState& state,
                                                                            const GitHubActiveTask& task,
                                                                            std::string_view workspace_id,
                                                                            std::string_view commit_message,
                                                                            const std::vector<std::string>& file_paths) {
  // The summary is taken afresh at queue time, so blockers such as a clean tree or the wrong
  // branch reflect the workspace as it is now, not as it was when the user last looked.
  auto summary = BV_TRY(active_task_change_summary(state, task, workspace_id));
  if (!summary.blockers.empty())
    return std::unexpected(fmt("Commit approval cannot be requested until blockers are resolved: {}",
                               join_texts(summary.blockers, " ")));
  // Normalising first lets the comparison below be a plain string match: "./f8" becomes "f8" and
  // merges with an "f8" already in the list, which also keeps the count used for the risk honest.
  auto paths = BV_TRY(normalize_git_file_paths(file_paths));
  for (const auto& path : paths) {
    bool changed = std::any_of(summary.changed_files.begin(), summary.changed_files.end(),
                               [&](const GitChangedFileSummary& file) { return file.path == path; });
    // One path that isn't changed rejects the whole request; the commit is never narrowed to the
    // remaining paths.
    if (!changed) return std::unexpected(fmt("Commit file path {} is not currently changed.", path));
  }
  auto message = BV_TRY(normalized_commit_message(commit_message));
  auto repository = BV_TRY(normalized_github_repository(task.repository_full_name));
  auto branch = BV_TRY(normalized_git_branch_name(task.branch_name, "active task branch"));

  // std::min keeps the end iterator inside the vector when there are fewer than 8 paths. This
  // shortens the description only; the operation below carries the full list.
  const std::string scope = join_texts(
      std::vector<std::string>(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(
                                                                     std::min(paths.size(), kCommitScopePaths))),
      ", ");
  const ActionRisk risk = paths.size() < kHighRiskCommitPaths ? ActionRisk::medium : ActionRisk::high;
  // Needs paths intact, so it comes before the move into the operation. The joined string is a
  // temporary that action_hash sees through a string_view; it lives until the end of this full
  // expression, which is long enough.
  std::string id = fmt("{}-commit-{}", summary.workspace_id,
                       action_hash({task.user_id, task.project_item_id, task.branch_name, join_texts(paths, "|")}));
  std::string description =
      fmt("Create one local commit for issue #{} ({}) on branch {}. File scope: {}. This does not push to GitHub.",
          task.number, task.title, branch, scope);
  // Target and base are the same branch, since a commit stays on the branch it is made on.
  GitOperationInvocation operation{.kind = GitOperationKind::commit,
                                   .target_branch = branch,
                                   .base_branch = branch,
                                   .expected_repository = repository,
                                   .commit_message = std::move(message),
                                   .file_paths = std::move(paths)};
  return queue_single_active_task_action(
      summary.workspace_id,
      git_action(std::move(id), fmt("Commit issue #{} changes", task.number), std::move(description), risk,
                 std::move(operation)),
      fmt("Request local commit approval for GitHub issue #{}", task.number),
      fmt("Local commit approval requested for issue #{} on branch {}. Approving it in the inbox creates the local "
          "commit but does not push.",
          task.number, task.branch_name));
}

std::expected<ActionQueueItem, std::string> github_active_task_push_queue(AppState& state, const GitHubActiveTask& task,
                                                                          std::string_view workspace_id) {
  auto preflight = BV_TRY(active_task_push_preflight(state, task, workspace_id));
  // With no blockers, can_queue can still be false, for instance when no local commit is ahead;
  // the second message covers that case.
  if (!preflight.can_queue) {
    if (!preflight.blockers.empty()) return std::unexpected(join_texts(preflight.blockers, " "));
    return std::unexpected(std::string("Push cannot be queued for the current workspace state."));
  }
  const std::uint64_t ahead = preflight.ahead_count;
  // The number of commits is left out of the key, so asking again after further commits yields the
  // same id with an updated description.
  std::string id = fmt("{}-push-{}", preflight.workspace_id,
                       action_hash({task.user_id, task.project_item_id, task.branch_name}));
  std::string description = fmt("Push {} local commit{} for issue #{} ({}) to origin/{}. This publishes Git history "
                                "but does not create a pull request.",
                                ahead, ahead == 1 ? "" : "s", task.number, task.title, preflight.branch_name);
  GitOperationInvocation operation{.kind = GitOperationKind::push,
                                   .target_branch = preflight.branch_name,
                                   .base_branch = preflight.base_branch,
                                   .expected_repository = preflight.expected_repository,
                                   .commit_message = std::nullopt,
                                   .file_paths = {}};
  return queue_single_active_task_action(
      preflight.workspace_id,
      git_action(std::move(id), fmt("Push branch {}", preflight.branch_name), std::move(description),
                 ActionRisk::medium, std::move(operation)),
      fmt("Queue push for GitHub issue #{}", task.number),
      fmt("Push queued for issue #{} on branch {}. PR creation stays separate.", task.number, task.branch_name));
}

std::expected<ActionQueueItem, std::string> github_active_task_validation_queue(AppState& state,
                                                                                const GitHubActiveTask& task,
                                                                                std::string_view workspace_id,
                                                                                std::string_view command_id) {
  auto summary = BV_TRY(active_task_change_summary(state, task, workspace_id));
  if (!summary.blockers.empty())
    return std::unexpected(fmt("Validation approval cannot be requested until blockers are resolved: {}",
                               join_texts(summary.blockers, " ")));
  // The lookup runs over commands detected just now, and the id must match exactly, without
  // trimming. The iterator points into summary, which therefore has to outlive the uses of found
  // below.
  auto found = std::find_if(summary.validation_commands.begin(), summary.validation_commands.end(),
                            [&](const ProjectCommand& c) { return c.id == command_id; });
  if (found == summary.validation_commands.end())
    return std::unexpected(std::string("Validation command is no longer available. Refresh finalization."));
  // The optional is tested before it is dereferenced; a command known only by its display text,
  // with no structured invocation, is refused here.
  if (!found->invocation || !validate_command_invocation(*found->invocation))
    return std::unexpected(std::string("Validation command does not have a safe structured invocation."));

  // Built by hand because git_action fills the Git payload, while this one needs shellCommand and
  // command_invocation. The command id goes into the hash, so two different commands for one task
  // get separate queue items. The description shows the command's text, but the action carries the
  // structured invocation.
  ActionProposal action{
      .id = fmt("{}-validation-{}", summary.workspace_id,
                action_hash({task.user_id, task.project_item_id, task.branch_name, found->id})),
      .title = fmt("Run validation for issue #{}: {}", task.number, found->label),
      .description = fmt("Run `{}` for issue #{} ({}) on branch {}. This is a structured local command and does not "
                         "write Git history.",
                         found->command, task.number, task.title, task.branch_name),
      .kind = ActionKind::shellCommand,
      .risk = ActionRisk::medium,
      .requires_approval = true,
      .command_invocation = *found->invocation,
      .git_operation = std::nullopt,
      .github_operation = std::nullopt};
  return queue_single_active_task_action(
      summary.workspace_id, std::move(action), fmt("Request validation approval for GitHub issue #{}", task.number),
      fmt("Validation approval requested for issue #{} on branch {}. Approving it in the inbox runs the command.",
          task.number, task.branch_name));
}

}  // namespace bv
