/*
 * Carries an approved Git action from the queue to a recorded and audited result.
 * action_execute_git_branch takes the locks, applies the shared gates and hands the normalised
 * operation to the branch, commit or push path. Each path questions git about the working copy as
 * it is now, turns an objection into refuse, and passes its step to run_and_record, which times it
 * and ends in record_and_reply. The commit and push paths test neither approval, policy nor trust
 * and take no lock, so they rely on being entered through action_execute_git_branch.
 */
#include "desktop/actions/git_executor.hpp"

#include <algorithm>

#include "automation/git_runner.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/actions/execution_lock.hpp"
#include "desktop/actions/patch_run_journal.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/policy.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_preflight.hpp"
#include "desktop/git/git_push_destinations.hpp"
#include "desktop/git/git_queries.hpp"
#include "desktop/git/git_steps.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/trust.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

namespace {

using Reply = std::expected<ExecutionResult, std::string>;

// A refusal before the step runs. Once the window's closing has come, the git queries that led to
// it may have been stopped and answered falsely, and nothing ran: the answer says so instead.
Reply refuse(std::string message) {
  // The stop is looked up at the moment of refusing, so `message` is dropped even if the closing
  // came after the check that produced it. A check that returned its error without going through
  // here would lose that rule.
  if (GitStopScope::current().stop_requested()) return std::unexpected(std::string(kNotStartedByClose));
  return std::unexpected(std::move(message));
}

// Completed needs all three: not stopped, an exit code present, and that code 0. A run that was
// stopped yet exited with 0 counts as failed, and so does one without an exit code.
ExecutionStatus git_status(const GitCommandOutput& output) {
  return !output.stopped && output.exit_code && *output.exit_code == 0 ? ExecutionStatus::completed
                                                                       : ExecutionStatus::failed;
}

// Appends the record and its event (with the record's summary), then replies with `message`.
Reply record_and_reply(std::string_view action_id, const ActionQueueItem& item, ActionExecutionRecord record,
                       std::string message) {
  // Copied before the call below, because `record` is moved in that same argument list and the
  // order in which arguments are evaluated is unspecified; reading the summary there could find it
  // already emptied.
  std::string summary = record.summary;
  return record_execution(action_id, item, std::move(record), AuditEventKind::executionGitOperation,
                          std::move(summary), std::move(message));
}

// Runs a Git step between two time stamps and records it with the step's own summary, followed
// by `kStoppedByClose` when the window's closing stopped it. A step that the closing came before
// (before its first git command started) is not recorded: nothing of it ran.
template <class Run>
Reply run_and_record(std::string_view action_id, const ActionQueueItem& item, const GitOperationInvocation& operation,
                     std::string_view message_format, Run&& run) {
  // The closing may have come while the checks were all passing, in which case none of them called
  // refuse. This is the last look before the step is handed to git.
  if (GitStopScope::current().stop_requested()) return refuse(std::string(kNotStartedByClose));
  const std::uint64_t started_at = unix_timestamp();
  auto output = run();
  if (!output) return std::unexpected(std::move(output.error()));
  // Here the step did return an output, but none of its git commands began, so the start time is
  // discarded and no record is made.
  if (output->none_started) return std::unexpected(std::string(kNotStartedByClose));
  const std::uint64_t completed_at = unix_timestamp();
  const ExecutionStatus status = git_status(*output);
  std::string summary = git_branch_execution_summary(operation, *output, status);
  // git_status has already made a stopped run failed; this suffix is what tells it apart from a
  // step that failed by itself.
  if (output->stopped) summary += fmt(" {}", kStoppedByClose);
  auto record =
      git_branch_execution_record(item, operation, started_at, completed_at, status, std::move(summary), *output);
  // A step that ran and failed still gives a value, not an error, so callers must read the status
  // in the record. The format has one placeholder: "Git push finished with status {}." becomes
  // "Git push finished with status failed."
  return record_and_reply(action_id, item, std::move(record), fmt(message_format, execution_status_label(status)));
}

// The current branch must be the operation's target; `verb` is "Commit" or "Push".
std::expected<void, std::string> require_branch(const std::filesystem::path& root,
                                                const GitOperationInvocation& operation, std::string_view verb) {
  auto current = BV_TRY(git_current_branch(root));
  // On a detached HEAD `current` is empty, and an empty optional differs from any string, so that
  // state is refused here too and is worded as "detached".
  if (current != operation.target_branch) {
    return std::unexpected(fmt("{} requires branch {}; current branch is {}.", verb, operation.target_branch,
                               current.value_or("detached")));
  }
  return {};
}

// `origin` must be a GitHub address of the operation's repository; `noun` is "commit" or "push".
std::expected<void, std::string> require_origin(const std::filesystem::path& root,
                                                const GitOperationInvocation& operation, std::string_view noun) {
  auto url = BV_TRY(git_origin_remote_url(root));
  if (!url) return std::unexpected(origin_remote_error(std::nullopt, OriginErrorForm::brief));
  auto repository = github_repository_from_remote(*url);
  // An address that yields no GitHub repository cannot be compared with the expected one, so it is
  // refused instead of being let through.
  if (!repository) return std::unexpected(origin_remote_error(url, OriginErrorForm::brief));
  if (*repository != operation.expected_repository) {
    return std::unexpected(fmt("Remote mismatch. This workspace points to {}, but the {} belongs to {}.", *repository,
                               noun, operation.expected_repository));
  }
  return {};
}

// Runs the preflight anew and acts on one of three answers: already prepared, which is recorded
// without running git; executable, which runs if the kind still matches; or blocked, which is
// refused with the reasons.
Reply execute_branch(std::string_view action_id, const ActionQueueItem& item, const GitOperationInvocation& operation,
                     const std::filesystem::path& root) {
  auto preflight = git_branch_preflight(item.workspace_id, root, operation.target_branch, operation.base_branch,
                                        operation.expected_repository);
  if (!preflight) return refuse(std::move(preflight.error()));
  // Tested before the kinds are compared, so repeating a create or switch that has already
  // succeeded answers completed instead of stale.
  if (preflight->already_prepared) {
    const std::uint64_t now = unix_timestamp();
    // Gives the idle case an ordinary record: empty texts, exit code 0 and a duration of 0. The
    // values are set by position and so depend on the order of the fields in GitCommandOutput.
    GitCommandOutput nothing{"", "", 0, 0, false};
    auto record = git_branch_execution_record(
        item, operation, now, now, ExecutionStatus::completed,
        fmt("Workspace is already on branch {}. No Git command was needed.", operation.target_branch), nothing);
    return record_and_reply(action_id, item, std::move(record),
                            fmt("Workspace is already on {}.", operation.target_branch));
  }
  if (preflight->can_queue) {
    auto kind = git_operation_kind_from_preflight(preflight->operation);
    if (!kind) return refuse(std::move(kind.error()));
    // What runs must be what was approved. If "create branch" was queued for task/7 and that
    // branch has appeared since, the preflight now calls for a switch; the action is refused,
    // naming the switch, and is not converted.
    if (*kind != operation.kind) {
      return refuse(fmt("Queued Git operation is stale. Refresh preflight and queue the current {} action.",
                        git_operation_kind_label(*kind)));
    }
    return run_and_record(action_id, item, operation, "Git operation finished with status {}.",
                          [&] { return run_git_branch_operation(root, operation); });
  }
  std::string reasons;
  for (const auto& blocker : preflight->blockers) {
    if (!reasons.empty()) reasons += ' ';
    reasons += blocker;
  }
  // Keeps the refusal from ending in a bare colon when the preflight neither allows the step nor
  // names a blocker.
  if (reasons.empty()) reasons = "Branch preparation is no longer executable for the current workspace state.";
  return refuse(fmt("Git branch execution is blocked: {}", reasons));
}

}  // namespace

std::string_view git_operation_kind_label(GitOperationKind kind) {
  switch (kind) {
    case GitOperationKind::createBranch: return "create branch";
    case GitOperationKind::switchBranch: return "switch branch";
    case GitOperationKind::commit: return "commit changes";
    case GitOperationKind::push: return "push branch";
  }
  // Reached only by a value outside the four enumerators. The switch has no default case, which
  // lets compilers warn when a new kind is added without a label.
  return "create branch";
}

// Serves commit and push as well as branch steps. execution_record fills the part common to all
// modes and the Git fields are added from `output`; the duration is the one measured by the run,
// not the difference between the two time stamps.
ActionExecutionRecord git_branch_execution_record(const ActionQueueItem& item, const GitOperationInvocation& operation,
                                                  std::uint64_t started_at, std::uint64_t completed_at,
                                                  ExecutionStatus status, std::string summary,
                                                  const GitCommandOutput& output) {
  ActionExecutionRecord record =
      execution_record(item, ExecutionMode::gitOperation, status, std::move(summary), started_at, completed_at);
  record.git_operation = operation;
  record.exit_code = output.exit_code;
  record.stdout_text = output.stdout_text;
  record.stderr_text = output.stderr_text;
  record.duration_ms = output.duration_ms;
  return record;
}

std::expected<ExecutionResult, std::string> action_execute_git_branch(AppState& state, std::string_view action_id) {
  // Taken before the queue is read and held until return, so it spans everything from the approval
  // check to the record. The working copy's lock comes second; code that needs both should keep
  // this order, since the reverse could deadlock.
  ActionExecutionLock running(action_id);
  auto loaded = load_queued_execution(action_id);
  if (!loaded) return refuse(std::move(loaded.error()));
  // Both references point into `loaded`, which has to outlive the path called at the end.
  const ActionQueueItem& item = loaded->item;
  const ExecutionPolicy& policy = loaded->policy;
  if (item.status != ActionQueueStatus::approved) return refuse("Action must be approved before Git execution.");
  if (item.action.kind != ActionKind::gitOperation) return refuse("Action is not a Git operation.");
  if (!item.action.git_operation) return refuse("Action does not have a structured Git operation.");
  // From here on the normalised copy is used, for the checks, the run and the record alike. An
  // expected repository such as "not a repo" is turned away at this point, before any git query.
  auto operation = normalized_git_operation(*item.action.git_operation);
  if (!operation) return refuse(std::move(operation.error()));
  auto root_text = workspace_path(state, item.workspace_id);
  if (!root_text) return refuse(std::move(root_text.error()));
  if (policy.mode != ExecutionPolicyMode::approvedLocal) return refuse("Git execution is disabled by policy.");
  auto trusted = workspace_is_trusted(item.workspace_id);
  // Two separate refusals: the trust setting could not be read, or it was read and says no.
  if (!trusted) return refuse(std::move(trusted.error()));
  if (!*trusted) return refuse("Workspace must be trusted before Brimvale can run Git operations there.");

  const std::filesystem::path root(*root_text);
  // Must stay a named local: the lock has to last through the path's checks, its run and its
  // record, and a temporary would be gone at the end of this statement.
  auto working_copy = WorkingCopyLock::hold_unless_stopped(root, state.window_closing.get_token());
  // The second test covers a closing that arrives just as the lock is obtained, when the wait
  // itself succeeded.
  if (!working_copy || state.window_closing.stop_requested()) return refuse(std::string(kNotStartedByClose));
  // Done under the lock and before the first git query, since files left by a cut-off patch run
  // would otherwise be taken for local changes by the checks that follow.
  if (auto recovered = recover_patch_run(root); !recovered) return refuse(std::move(recovered.error()));
  switch (operation->kind) {
    case GitOperationKind::commit: return action_execute_git_commit(action_id, item, *operation, root);
    case GitOperationKind::push: return action_execute_git_push(action_id, item, *operation, root);
    case GitOperationKind::createBranch:
    // Both kinds share one path, because execute_branch itself compares the queued kind with what
    // the preflight calls for.
    case GitOperationKind::switchBranch: break;
  }
  return execute_branch(action_id, item, *operation, root);
}

std::expected<ExecutionResult, std::string> action_execute_git_commit(std::string_view action_id,
                                                                      const ActionQueueItem& item,
                                                                      const GitOperationInvocation& operation,
                                                                      const std::filesystem::path& root) {
  if (auto branch = require_branch(root, operation, "Commit"); !branch) return refuse(std::move(branch.error()));
  if (auto origin = require_origin(root, operation, "commit"); !origin) return refuse(std::move(origin.error()));
  auto changed = git_changed_files(root);
  if (!changed) return refuse(std::move(changed.error()));
  if (changed->empty()) return refuse("No local file changes were detected to commit.");
  // Paths are compared as exact strings. With a.txt changed and a.txt and b.txt queued, the commit
  // is refused naming b.txt, before the commit step starts. Changed files that the operation does
  // not list do not block it.
  for (const auto& path : operation.file_paths) {
    bool present = std::any_of(changed->begin(), changed->end(),
                               [&](const GitChangedFileSummary& file) { return file.path == path; });
    if (!present) return refuse(fmt("Commit file path {} is not currently changed.", path));
  }
  return run_and_record(action_id, item, operation, "Git commit finished with status {}.",
                        [&] { return run_git_commit_operation(root, operation); });
}

// Requires the target branch, the expected origin and a clean tree, then picks a ref to compare
// HEAD with, and checks the push addresses last.
std::expected<ExecutionResult, std::string> action_execute_git_push(std::string_view action_id,
                                                                    const ActionQueueItem& item,
                                                                    const GitOperationInvocation& operation,
                                                                    const std::filesystem::path& root) {
  if (auto branch = require_branch(root, operation, "Push"); !branch) return refuse(std::move(branch.error()));
  if (auto origin = require_origin(root, operation, "push"); !origin) return refuse(std::move(origin.error()));
  auto clean = git_working_tree_clean(root);
  if (!clean) return refuse(std::move(clean.error()));
  if (!*clean) return refuse("Working tree is not clean. Commit or stash local changes before pushing.");

  // These are remote-tracking refs in the local repository, so they show origin as of the last
  // update, usually a fetch.
  const std::string remote_target = fmt("refs/remotes/origin/{}", operation.target_branch);
  const std::string remote_base = fmt("refs/remotes/origin/{}", operation.base_branch);
  // All four lookups are made before one is chosen, and a failed lookup refuses the push even if
  // its answer would not have been used.
  auto remote_target_exists = git_ref_exists(root, remote_target);
  if (!remote_target_exists) return refuse(std::move(remote_target_exists.error()));
  auto upstream = git_upstream_branch(root);
  if (!upstream) return refuse(std::move(upstream.error()));
  auto remote_base_exists = git_ref_exists(root, remote_base);
  if (!remote_base_exists) return refuse(std::move(remote_base_exists.error()));
  auto local_base_exists = git_local_branch_exists(root, operation.base_branch);
  if (!local_base_exists) return refuse(std::move(local_base_exists.error()));

  std::string comparison;
  // The first that exists wins: the upstream, origin's copy of the target, origin's base, the
  // local base. The first two show what has been pushed; the bases serve a branch not yet pushed.
  // For a new task/7 based on main, the choice is refs/remotes/origin/main.
  if (*upstream) comparison = **upstream;
  else if (*remote_target_exists) comparison = remote_target;
  else if (*remote_base_exists) comparison = remote_base;
  else if (*local_base_exists) comparison = operation.base_branch;
  else return refuse(fmt("Base branch {} was not found locally or under origin.", operation.base_branch));

  // The order of the arguments gives the counts their meaning: left_only is what the comparison
  // has and HEAD lacks, right_only the reverse. Swapping them would swap behind and ahead.
  auto counts = git_ahead_behind(root, comparison, "HEAD");
  if (!counts) return refuse(std::move(counts.error()));
  const std::uint64_t behind = counts->left_only;
  const std::uint64_t ahead = counts->right_only;
  // Being behind matters only against the upstream or origin's copy of the target. A new branch
  // with one commit of its own, whose base has gained one, has behind 1 and ahead 1 and goes on;
  // the same counts against origin's task/7 are refused.
  if (behind != 0 && (*upstream || *remote_target_exists)) {
    return refuse(fmt("Remote branch has {} commit{} not in the local branch. Pull or rebase before pushing.", behind,
                      behind == 1 ? "" : "s"));
  }
  // Comes after the behind test, so a branch with behind 2 and ahead 0 is told to pull, not that
  // it has nothing to push.
  if (ahead == 0) return refuse("No local commits were detected to push.");
  // Right before the push: every address it would go to, as configured and as rewritten for
  // pushes only, must be the task's repository (the identity check above reads one url alone).
  auto destinations = git_origin_push_destinations(root);
  if (!destinations) return refuse(std::move(destinations.error()));
  // An empty result means that no address was objected to; otherwise it holds the refusal's text.
  if (auto fault = push_destination_fault(*destinations, operation.expected_repository)) return refuse(std::move(*fault));
  return run_and_record(action_id, item, operation, "Git push finished with status {}.",
                        [&] { return run_git_push_operation(root, operation); });
}

}  // namespace bv
