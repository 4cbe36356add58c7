#pragma once
// The executor of approved Git actions: branch preparation (create or switch), commit and push.
// After the gates every Git step shares, each path checks the present state of the working copy
// again right before it runs, whatever it was when the action was queued, then runs the step,
// records it and audits it. A Git step that ran and failed is recorded as `failed`; a step that
// cannot be started is an error and leaves no record. A step that the window's closing stopped is
// recorded as `failed`, its summary followed by `kStoppedByClose`, also when the closing came
// between two of its git commands; one that the closing came before (while it waited for the
// working copy, during the checks that precede the step, or before its first git command
// started) does not start and answers `kNotStartedByClose`, with no record. The queue item is
// never changed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/action_records.hpp"
#include "core/git_records.hpp"

namespace bv {

struct AppState;

// "create branch", "switch branch", "commit changes" or "push branch".
std::string_view git_operation_kind_label(GitOperationKind kind);

// The record of one Git step: mode `gitOperation`, the operation, the run's exit code, texts and
// duration, id "exec-{item id}-{nanoseconds}".
ActionExecutionRecord git_branch_execution_record(const ActionQueueItem& item, const GitOperationInvocation& operation,
                                                  std::uint64_t started_at, std::uint64_t completed_at,
                                                  ExecutionStatus status, std::string summary,
                                                  const GitCommandOutput& output);

// Gates, in order: queue readable, policy readable, action queued, approved, a Git action, with a
// structured Git operation that normalises, workspace folder resolvable, policy `approvedLocal`,
// workspace trusted; then the path of the operation's kind, under the working copy's lock from
// its first git query to its record, once a patch run there that a kill cut off has been put back
// (desktop/actions/patch_run_journal.hpp).
std::expected<ExecutionResult, std::string> action_execute_git_branch(AppState& state, std::string_view action_id);

// The commit and push paths, after the shared gates, with the normalised operation.
std::expected<ExecutionResult, std::string> action_execute_git_commit(std::string_view action_id,
                                                                      const ActionQueueItem& item,
                                                                      const GitOperationInvocation& operation,
                                                                      const std::filesystem::path& root);
std::expected<ExecutionResult, std::string> action_execute_git_push(std::string_view action_id,
                                                                    const ActionQueueItem& item,
                                                                    const GitOperationInvocation& operation,
                                                                    const std::filesystem::path& root);

}  // namespace bv
