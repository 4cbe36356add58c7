#include "desktop/actions/records.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {

constexpr StateFile<std::vector<ActionExecutionRecord>> kRecordsFile{state_files::execution_records};

void sort_newest_first(std::vector<ActionExecutionRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const ActionExecutionRecord& a, const ActionExecutionRecord& b) {
    return a.created_at > b.created_at;
  });
}

}  // namespace

std::string execution_record_id(std::string_view action_id) { return fmt("exec-{}-{}", action_id, unix_nanos()); }

ActionExecutionRecord execution_record(const ActionQueueItem& item, ExecutionMode mode, ExecutionStatus status,
                                       std::string summary, std::uint64_t created_at, std::uint64_t completed_at) {
  return ActionExecutionRecord{.id = execution_record_id(item.id),
                               .action_id = item.id,
                               .plan_id = item.plan_id,
                               .workspace_id = item.workspace_id,
                               .mode = mode,
                               .status = status,
                               .summary = std::move(summary),
                               .created_at = created_at,
                               .completed_at = completed_at};
}

std::expected<std::vector<ActionExecutionRecord>, std::string> read_execution_records() {
  return kRecordsFile.read();
}

std::expected<void, std::string> append_execution_record(const ActionExecutionRecord& record) {
  return kRecordsFile.update(
      [&](std::vector<ActionExecutionRecord>& records) -> std::expected<void, std::string> {
        // Tagged so that the cap can tell the new record from the stored ones.
        std::vector<std::pair<ActionExecutionRecord, bool>> all;
        all.reserve(records.size() + 1);
        all.emplace_back(record, true);
        for (auto& r : records) all.emplace_back(std::move(r), false);
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& a, const auto& b) { return a.first.created_at > b.first.created_at; });
        std::size_t excess = all.size() > kExecutionRecordCap ? all.size() - kExecutionRecordCap : 0;
        for (std::size_t i = all.size(); i-- > 0 && excess > 0;) {
          if (all[i].second) continue;
          all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
          --excess;
        }
        records.clear();
        for (auto& entry : all) records.push_back(std::move(entry.first));
        return {};
      });
}

std::expected<std::vector<ActionExecutionRecord>, std::string> execution_record_list(
    const std::optional<std::string>& workspace_id) {
  auto records = BV_TRY(read_execution_records());
  if (workspace_id && !trim(*workspace_id).empty()) {
    std::erase_if(records, [&](const ActionExecutionRecord& r) { return r.workspace_id != *workspace_id; });
  }
  sort_newest_first(records);
  if (records.size() > kExecutionRecordListLimit) records.resize(kExecutionRecordListLimit);
  return records;
}

AuditEvent execution_audit_event(const ActionQueueItem& item, AuditEventKind kind, std::string message,
                                 std::uint64_t completed_at) {
  return AuditEvent{
      .id = audit_event_id("execution", item.id),
      .kind = kind,
      .workspace_id = item.workspace_id,
      .plan_id = item.plan_id,
      .action_id = item.id,
      .message = std::move(message),
      .created_at = completed_at,
  };
}

std::expected<ExecutionResult, std::string> record_execution(std::string_view action_id, const ActionQueueItem& item,
                                                             ActionExecutionRecord record, AuditEventKind kind,
                                                             std::string audit_message, std::string message) {
  BV_TRY(append_execution_record(record));
  BV_TRY(append_audit_event(execution_audit_event(item, kind, std::move(audit_message), record.completed_at)));
  return ExecutionResult{std::string(action_id), std::move(message), std::move(record)};
}

}  // namespace bv
