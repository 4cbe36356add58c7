#pragma once
// The executors of approved actions that need no Git: the local command executor, which runs the
// action's structured command through the command runner, and the dry run, which records what
// approval would run and runs nothing. Each looks its action up in the queue, applies its gates
// in a fixed order (each refusal is one sentence and changes nothing), appends one execution
// record and one audit event, and replies with an `ExecutionResult`. The queue item is never
// changed, so an approved action can be executed again.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "automation/command_runner.hpp"
#include "core/action_records.hpp"
#include "desktop/actions/policy.hpp"

namespace bv {

struct AppState;

inline constexpr std::string_view kActionNotQueued = "Action is not in the approval queue. Draft a plan first.";

// What every executor starts from: a copy of the queued action and the execution policy. A damaged
// queue is reported before a damaged policy, and both before an action that is not queued, which
// is refused with `not_queued` (each executor says what to draft first).
struct QueuedExecution {
  ActionQueueItem item;
  ExecutionPolicy policy;
};
std::expected<QueuedExecution, std::string> load_queued_execution(std::string_view action_id,
                                                                 std::string_view not_queued = kActionNotQueued);

// The display line of a command: the executable and each argument joined with single spaces,
// unquoted; the working directory is not shown.
std::string format_command_invocation(const CommandInvocation& invocation);

// Why a run stopped by the window's closing failed; the end of its record's summary.
inline constexpr std::string_view kStoppedByClose =
    "Brimvale closed while the command was running; the command was stopped.";

// Why an execution did not run: the window closed before it started (while it waited for the
// working copy, say). Nothing is recorded for it, since nothing ran.
inline constexpr std::string_view kNotStartedByClose = "Brimvale closed before the action started; it was not run.";

// How a run went: `timedOut` when the limit ended it; `completed` when it exited 0 on its own;
// `failed` otherwise (a non-zero exit, a signal, or a stop at the window's closing).
ExecutionStatus local_execution_status(const CommandRunOutput& output);

// "Local command `{line}` finished as {status} in {ms} ms with exit code {code}." ({code} is "none"
// when a signal ended the command or the window's closing stopped it; the screens print that as
// "with no exit code"), followed
// by `kStoppedByClose` when the window's closing stopped it; the action's title stands in for the
// line when the action carries no command.
std::string local_execution_summary(const ActionQueueItem& item, const CommandRunOutput& output,
                                    ExecutionStatus status);

// Gates, in order: queue readable, policy readable, action queued, approved, policy
// `approvedLocal`, workspace trusted, a structured command that passes validation, workspace
// folder resolvable. A runner error is returned without a record. The command may run for the
// policy's limit in whole seconds; it runs, and is recorded, under the working copy's lock, once a
// patch run there that a kill cut off has been put back (desktop/actions/patch_run_journal.hpp). When
// the window closes meanwhile (`AppState::window_closing`), its process group is stopped and the
// run is recorded as failed, with `kStoppedByClose` in its summary; when the window closed before
// the command started (while it waited for the working copy, or just before its start), it does
// not start and the answer is `kNotStartedByClose`, with no record.
std::expected<ExecutionResult, std::string> action_execute_local(AppState& state, std::string_view action_id);
// The same with each of the policy's seconds `policy_second` long.
std::expected<ExecutionResult, std::string> action_execute_local_paced(AppState& state, std::string_view action_id,
                                                                       std::chrono::milliseconds policy_second);

// Gates, in order: queue readable, policy readable, action queued, approved. Touches nothing else.
std::expected<ExecutionResult, std::string> action_execute_dry_run(std::string_view action_id);

}  // namespace bv
