#pragma once
// The audit log: "audit-events.json", newest first, at most 500 events.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/audit_event.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {

class CommandTable;

inline constexpr size_t kAuditEventCap = 500;

// "{prefix}-{subject}-{nanoseconds since the epoch}".
std::string audit_event_id(std::string_view prefix, std::string_view subject);

std::expected<std::vector<AuditEvent>, std::string> read_audit_events();
// Adds the events, keeps the list sorted newest first (stable), and trims it to the cap. The
// trim drops the oldest of the events that were already stored, never one being appended.
std::expected<void, std::string> append_audit_events(std::vector<AuditEvent> events);
std::expected<void, std::string> append_audit_event(AuditEvent event);

// `append_audit_events` worked out ahead and put in place later (StateFile::prepare and commit):
// the log ends as the append at commit time would leave it.
struct PreparedAuditEvents {
  std::vector<AuditEvent> events;
  PreparedStateChange<std::expected<void, std::string>> change;
};
std::expected<PreparedAuditEvents, std::string> prepare_audit_events(std::vector<AuditEvent> events);
std::expected<void, std::string> commit_audit_events(PreparedAuditEvents& prepared);

// The 50 newest events, of one workspace when `workspace_id` is given and not blank.
std::expected<std::vector<AuditEvent>, std::string> audit_event_list(const std::optional<std::string>& workspace_id);

void register_audit_commands(CommandTable& table);

}  // namespace bv
