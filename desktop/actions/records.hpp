#pragma once
// Execution records, "execution-records.json": one record per execution of an approved action,
// newest first by `createdAt`, at most 500, across all workspaces. Records are only ever added.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_records.hpp"
#include "core/audit_event.hpp"

namespace bv {

inline constexpr std::size_t kExecutionRecordCap = 500;
inline constexpr std::size_t kExecutionRecordListLimit = 50;

// "exec-{action id}-{nanoseconds since the epoch}".
std::string execution_record_id(std::string_view action_id);

// The record of one run of `item`: a new id, the item's action, plan and workspace, how the run
// went and when. The executor adds what it ran (command, Git or GitHub operation) and its output.
ActionExecutionRecord execution_record(const ActionQueueItem& item, ExecutionMode mode, ExecutionStatus status,
                                       std::string summary, std::uint64_t created_at, std::uint64_t completed_at);

// The stored records in file order; a missing file is the empty list.
std::expected<std::vector<ActionExecutionRecord>, std::string> read_execution_records();

// Adds the record in front, orders the list by `createdAt` newest first (stable, so it leads the
// records of its own second) and keeps 500. The record being added is never the one dropped: when
// the list is full the oldest stored record goes, even if the new one is older. Appends are
// serialised, so two executors never lose each other's record.
std::expected<void, std::string> append_execution_record(const ActionExecutionRecord& record);

// The audit event of a run of `item`: id "execution-{item id}-{nanoseconds}", the item's
// workspace, plan and action, dated when the run's record completed.
AuditEvent execution_audit_event(const ActionQueueItem& item, AuditEventKind kind, std::string message,
                                 std::uint64_t completed_at);

// How every executor ends: appends the record, then its audit event of `kind` (id
// "execution-{item id}", the item's workspace, plan and action, dated when the record completed),
// and replies `message` with the record. The first failure is returned as it is. The event is
// kept in the data directory meanwhile ("execution-events/"), so that a process killed between
// the two has it appended at the next start (`complete_execution_events`).
std::expected<ExecutionResult, std::string> record_execution(std::string_view action_id, const ActionQueueItem& item,
                                                             ActionExecutionRecord record, AuditEventKind kind,
                                                             std::string audit_message, std::string message);

// At the start: appends the audit event of each run whose process ended (killed) after its record
// was appended and before its event was; drops what a run left whose record was never appended,
// and the lock files that killed writers of those events left.
void complete_execution_events();

// The 50 newest records, of one workspace when `workspace_id` is given and not blank (compared
// untrimmed). Never writes.
std::expected<std::vector<ActionExecutionRecord>, std::string> execution_record_list(
    const std::optional<std::string>& workspace_id);

}  // namespace bv
