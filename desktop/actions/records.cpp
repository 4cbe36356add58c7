/*
 * Stores a record of each run of an action and sees to it that the run's audit event follows, even
 * if the process is killed between the two writes. `record_execution` parks the event in a pending
 * file, appends the record, appends the event and then removes the file. At the next start
 * `complete_execution_events` goes through the files left behind and looks up the record's and the
 * event's ids in the stored lists to decide what is still to do. Records are capped when they are
 * added and sorted again when they are listed.
 */
#include "desktop/actions/records.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

#include "desktop/actions/patch_run_git.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/stale_temporaries.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {

constexpr StateFile<std::vector<ActionExecutionRecord>> kRecordsFile{state_files::execution_records};

// The audit event of a run, kept from just before its record is appended until the event is: a
// process that ends in between (killed) leaves it, and the next start appends the event then.
// Named by the hash of the record's id; the writer is known by its pid and its start.
struct PendingExecutionEvent {
  std::string record_id;
  std::int32_t writer_pid = 0;
  // Pids are reused, so the pid alone could match a later, unrelated process. Only pid and start
  // together identify the writer. A 0 here means that the start could not be found out.
  std::uint64_t writer_start = 0;
  AuditEvent event;

  static constexpr std::string_view record_name = "PendingExecutionEvent";
  static constexpr auto fields() {
    using T = PendingExecutionEvent;
    return std::tuple{req("recordId", &T::record_id), req("writerPid", &T::writer_pid),
                      req("writerStart", &T::writer_start), req("event", &T::event)};
  }
};

// `{}` takes the key. `complete_execution_events` finds these files by their "pending-" and
// ".json", so a change to the name has to be made there too.
constexpr StateFileSpec kPendingEventsSpec{.name = "execution-events/pending-{}.json",
                                           .label = "pending execution event",
                                           .create_dir_message = "failed to create pending execution event directory"};
const StateFile<PendingExecutionEvent> kPendingEvents{kPendingEventsSpec};

// When the process `pid` started (clock ticks after the system's start), while it runs.
std::optional<std::uint64_t> running_since(pid_t pid) {
  auto process = running_process(pid);
  return process ? std::optional<std::uint64_t>(process->start) : std::nullopt;
}

// With no such process the left side is empty and never equals a set value. With a reused pid the
// starts differ. Either way the writer counts as gone.
bool writer_runs(const PendingExecutionEvent& pending) {
  return running_since(pending.writer_pid) == std::optional<std::uint64_t>(pending.writer_start);
}

// Whether the stored list holds an entry with `id`; none when it cannot be read.
template <class T>
std::optional<bool> holds_id(const std::expected<std::vector<T>, std::string>& list, const std::string& id) {
  if (!list) return std::nullopt;
  return std::any_of(list->begin(), list->end(), [&](const T& entry) { return entry.id == id; });
}

void sort_newest_first(std::vector<ActionExecutionRecord>& records) {
  std::stable_sort(records.begin(), records.end(), [](const ActionExecutionRecord& a, const ActionExecutionRecord& b) {
    return a.created_at > b.created_at;
  });
}

}  // namespace

// The nanoseconds keep repeated runs of one action apart. The pending file's name and the check at
// the start both build on this id.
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
  // Reading, changing and writing happen inside one `update`, so two appenders cannot both start
  // from the same old list. If the stored file does not parse, the append fails and the file stays
  // as it is.
  return kRecordsFile.update(
      [&](std::vector<ActionExecutionRecord>& records) -> std::expected<void, std::string> {
        // Tagged so that the cap can tell the new record from the stored ones.
        std::vector<std::pair<ActionExecutionRecord, bool>> all;
        all.reserve(records.size() + 1);
        // The new record goes in first, and the sort is stable, so it leads any stored records
        // with the same `created_at`.
        all.emplace_back(record, true);
        for (auto& r : records) all.emplace_back(std::move(r), false);
        std::stable_sort(all.begin(), all.end(),
                         [](const auto& a, const auto& b) { return a.first.created_at > b.first.created_at; });
        // The comparison comes before the subtraction because the sizes are unsigned: 10 - 500
        // would wrap to a huge number.
        std::size_t excess = all.size() > kExecutionRecordCap ? all.size() - kExecutionRecordCap : 0;
        // Walks from the oldest end and passes over the tagged record. With 500 stored and an even
        // older new one, index 500 is the new record and is skipped, and index 499 is erased.
        // Going downwards, an erase does not shift the entries still to be visited.
        for (std::size_t i = all.size(); i-- > 0 && excess > 0;) {
          if (all[i].second) continue;
          all.erase(all.begin() + static_cast<std::ptrdiff_t>(i));
          --excess;
        }
        // The records were moved from above, so what is left in them is dropped before the list is
        // filled again.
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
  // The file may hold another order, so it is sorted here before the cut. The filter also comes
  // before the cut: otherwise newer records of other workspaces could use up the 50 places.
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
  // Built once, before anything is written, so the pending copy and the appended event carry the
  // same id. That id is how the next start recognises an event that was already appended.
  AuditEvent event = execution_audit_event(item, kind, std::move(audit_message), record.completed_at);
  // Hashing gives a file name of fixed shape, whatever characters the action id inside the
  // record's id contains.
  const std::string key = fnv1a64_hex(record.id);
  const pid_t self = ::getpid();
  // Without it, the run is still recorded: the event is only not kept against a kill meanwhile.
  const bool pending = kPendingEvents
                           .write(PendingExecutionEvent{.record_id = record.id,
                                                        .writer_pid = static_cast<std::int32_t>(self),
                                                        .writer_start = running_since(self).value_or(0),
                                                        .event = event},
                                  key)
                           .has_value();
  auto appended = append_execution_record(record);
  // Without a record there must be no event. The empty success stands in for the skipped step, so
  // the error returned below is the append's own.
  auto audited = appended ? append_audit_event(std::move(event)) : std::expected<void, std::string>{};
  // Removed after a failure too: the caller gets the error then, and the file is meant only for a
  // process that ends before this line.
  if (pending) (void)kPendingEvents.remove(key);
  // The results are checked only now because an early return before the removal would leave the
  // pending file behind.
  BV_TRY(appended);
  BV_TRY(audited);
  return ExecutionResult{std::string(action_id), std::move(message), std::move(record)};
}

// Settles each pending file by what it finds stored. A file is kept while its writer runs or while
// a list cannot be read or written, so the work can be repeated at any later start.
void complete_execution_events() {
  auto folder = app_data_path(kPendingEventsSpec.family_folder());
  if (!folder) return;
  remove_dead_writers_temporaries(*folder);
  remove_unheld_lock_files(*folder, "pending-");
  // The names are collected first because the loop below removes files from the same folder, and
  // changing a folder while reading it can make entries come or go unpredictably.
  std::vector<std::string> keys;
  if (DIR* dir = ::opendir(folder->c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      // "pending-0123456789abcdef.json" has 29 characters: 8 for the prefix, 5 for the ending, and
      // the 16 between are the key. Prefix and ending cannot overlap, so the length never goes
      // below zero. Lock files start with a dot and do not match.
      if (name.starts_with("pending-") && name.ends_with(".json"))
        keys.emplace_back(name.substr(8, name.size() - 8 - 5));
    }
    ::closedir(dir);
  }
  for (const auto& key : keys) {
    auto found = kPendingEvents.read_if_present(key);
    // Read without error but no longer there: its writer may have finished since the folder was
    // listed.
    if (found && !*found) continue;
    if (found && writer_runs(**found)) continue;  // its writer is still at it
    if (found) {
      const PendingExecutionEvent& pending = **found;
      // The record decides first. If it was never stored, the run is not in the list and its event
      // must not be logged either, so control falls through to the removal.
      auto record_stored = holds_id(read_execution_records(), pending.record_id);
      if (!record_stored) continue;  // tried again at the next start
      if (*record_stored) {
        // The process may have ended after the event was appended but before the file was removed.
        // Looking for the event's id keeps it from being logged twice.
        auto event_stored = holds_id(read_audit_events(), pending.event.id);
        if (!event_stored) continue;
        // If the append fails, the file stays and the next start tries again.
        if (!*event_stored && !append_audit_event(pending.event)) continue;
      }
    }
    // Appended, or its record never was (so neither is the event), or unreadable.
    (void)kPendingEvents.remove(key);
  }
}

}  // namespace bv
