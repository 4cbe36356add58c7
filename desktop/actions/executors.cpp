/*
 * Runs an approved action's command, or records a dry run of it. Both paths take the action's
 * lock, load the item and the policy, apply their gates, build a record and hand it to one
 * function that stores it with its audit event. The local run goes through more stages: trust,
 * validation, the working copy's lock and the repair of an interrupted patch run all come before
 * the command starts. A refusal at any of them returns an error and leaves no execution record.
 */
#include "desktop/actions/executors.hpp"

#include <chrono>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/actions/execution_lock.hpp"
#include "desktop/actions/patch_run_journal.hpp"
#include "desktop/actions/policy.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/trust.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

// For display only, since argument bounds are lost: {"a b"} and {"a", "b"} give the same text. The
// runner is given the invocation itself, never this line.
std::string format_command_invocation(const CommandInvocation& invocation) {
  std::string line = invocation.executable;
  for (const auto& arg : invocation.args) {
    line += ' ';
    line += arg;
  }
  return line;
}

std::expected<QueuedExecution, std::string> load_queued_execution(std::string_view action_id,
                                                                 std::string_view not_queued) {
  auto queue = BV_TRY(read_action_queue());
  auto policy = BV_TRY(read_execution_policy());
  // Points into the local queue, so the item is copied into the result before that queue is
  // destroyed.
  const ActionQueueItem* found = find_queue_item(queue, action_id);
  if (!found) return std::unexpected(std::string(not_queued));
  return QueuedExecution{*found, std::move(policy)};
}

ExecutionStatus local_execution_status(const CommandRunOutput& output) {
  // Tested first: a run ended at its limit has no exit code and would otherwise count as failed.
  if (output.timed_out) return ExecutionStatus::timedOut;
  // An exit code of 0 is not enough: a command that exited 0 just as the window closed is still
  // failed.
  if (!output.stopped && output.exit_code && *output.exit_code == 0) return ExecutionStatus::completed;
  return ExecutionStatus::failed;
}

std::string local_execution_summary(const ActionQueueItem& item, const CommandRunOutput& output,
                                    ExecutionStatus status) {
  const auto& command = item.action.command_invocation;
  std::string summary =
      fmt("Local command `{}` finished as {} in {} ms with exit code {}.",
          command ? format_command_invocation(*command) : item.action.title, execution_status_label(status),
          output.duration_ms, output.exit_code ? std::to_string(*output.exit_code) : std::string("none"));
  if (output.stopped) summary += fmt(" {}", kStoppedByClose);
  return summary;
}

std::expected<ExecutionResult, std::string> action_execute_local(AppState& state, std::string_view action_id) {
  return action_execute_local_paced(state, action_id, std::chrono::seconds(1));
}

std::expected<ExecutionResult, std::string> action_execute_local_paced(AppState& state, std::string_view action_id,
                                                                       std::chrono::milliseconds policy_second) {
  // Declared first, hence released last: a second run of this action cannot read the queue until
  // this one's record and event have been dealt with.
  ActionExecutionLock running(action_id);
  auto loaded = BV_TRY(load_queued_execution(action_id));
  const ActionQueueItem& item = loaded.item;
  const ExecutionPolicy& policy = loaded.policy;
  if (item.status != ActionQueueStatus::approved)
    return std::unexpected(std::string("Action must be approved before local execution."));
  if (policy.mode != ExecutionPolicyMode::approvedLocal)
    return std::unexpected(std::string("Local execution is disabled by policy."));
  auto trusted = BV_TRY(workspace_is_trusted(item.workspace_id));
  if (!trusted)
    return std::unexpected(std::string("Workspace must be trusted before Brimvale can run local commands there."));
  if (!item.action.command_invocation)
    return std::unexpected(std::string("Action does not have a structured command invocation."));
  const CommandInvocation& command = *item.action.command_invocation;
  // The item was read from the queue file, which can hold a command that did not come through the
  // queueing checks, so it is judged again just before use.
  if (auto valid = validate_command_invocation(command); !valid) return std::unexpected(valid.error().message());
  auto root = BV_TRY(workspace_path(state, item.workspace_id));
  auto working_copy = WorkingCopyLock::hold_unless_stopped(root, state.window_closing.get_token());
  // The second test catches a close that arrives once the lock has been granted.
  if (!working_copy || state.window_closing.stop_requested()) return std::unexpected(std::string(kNotStartedByClose));
  // Done under the working copy's lock and before the command, which must not see files from a
  // half-written patch. If the repair fails, the command does not run.
  if (auto recovered = recover_patch_run(root); !recovered) return std::unexpected(std::move(recovered.error()));

  // Taken after the waits for both locks, so the recorded span covers the run and not the time
  // spent queueing for it.
  const std::uint64_t created_at = unix_timestamp();
  // The limit is the policy's number of seconds times the length of one: 120 at one second is two
  // minutes, 5 at 40 ms is 200 ms.
  auto output = run_command_invocation(
      root, command, policy_second * static_cast<std::int64_t>(policy.local_command_timeout_secs),
      state.window_closing.get_token());
  if (!output) return std::unexpected(output.error().message());
  // Closed between the look above and the start: the command never ran.
  if (output->not_started) return std::unexpected(std::string(kNotStartedByClose));
  const std::uint64_t completed_at = unix_timestamp();
  const ExecutionStatus status = local_execution_status(*output);

  ActionExecutionRecord record = execution_record(item, ExecutionMode::localCommand, status,
                                                  local_execution_summary(item, *output, status), created_at,
                                                  completed_at);
  record.command_invocation = command;
  record.exit_code = output->exit_code;
  record.stdout_text = output->stdout_text;
  record.stderr_text = output->stderr_text;
  record.duration_ms = output->duration_ms;
  // The record is stored before the audit event. When only the event fails, the caller gets an
  // error although the command ran and its record is kept.
  return record_execution(action_id, item, std::move(record), AuditEventKind::executionLocalCommand,
                          fmt("Ran local command {} with status {}.", format_command_invocation(command),
                              execution_status_label(status)),
                          fmt("Local command finished with status {}.", execution_status_label(status)));
}

// Asks for neither trust, an enabling policy mode nor an open workspace, because nothing is run;
// the policy only lends its label to the summary. It still takes the action's lock, so it waits
// for a local run of the same action to finish.
std::expected<ExecutionResult, std::string> action_execute_dry_run(std::string_view action_id) {
  ActionExecutionLock running(action_id);
  auto loaded = BV_TRY(load_queued_execution(action_id));
  const ActionQueueItem& item = loaded.item;
  const ExecutionPolicy& policy = loaded.policy;
  if (item.status != ActionQueueStatus::approved)
    return std::unexpected(std::string("Action must be approved before execution can be recorded."));

  // One reading serves as both start and end, as there is no run to measure.
  const std::uint64_t now = unix_timestamp();
  const std::string_view label = execution_policy_mode_label(policy.mode);
  const auto& action = item.action;
  std::string summary =
      action.command_invocation
          ? fmt("Dry-run recorded for structured command `{}` under {} policy. No filesystem, shell, or Git side "
                "effects were performed.",
                format_command_invocation(*action.command_invocation), label)
          : fmt("Dry-run recorded for {} under {} policy. No filesystem, shell, or Git side effects were performed.",
                action.title, label);
  ActionExecutionRecord record =
      execution_record(item, ExecutionMode::dryRun, ExecutionStatus::completed, std::move(summary), now, now);
  // Copies whichever operation the action carries. Exit code, output and duration stay unset,
  // which sets this record apart from that of a real run.
  record.command_invocation = action.command_invocation;
  record.git_operation = action.git_operation;
  record.github_operation = action.github_operation;
  return record_execution(action_id, item, std::move(record), AuditEventKind::executionDryRun,
                          fmt("Recorded dry-run execution for action {}.", action.title),
                          "Dry-run execution recorded. No side effects were performed.");
}

}  // namespace bv
