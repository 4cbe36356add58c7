/*
 * Keeps the audit log in one state file and lists it for the page. An append, a prepared append
 * and its commit all change the stored list through add_events, so order and cap come out the same
 * by each path. A prepared change has to be handed to commit_audit_events to take its place in the
 * log.
 */
#include "desktop/shell/audit.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/list_cap.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {
constexpr StateFile<std::vector<AuditEvent>> kAuditFile{state_files::audit_events};

// Events with equal times keep the order they had.
void sort_newest_first(std::vector<AuditEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const AuditEvent& a, const AuditEvent& b) { return a.created_at > b.created_at; });
}
}  // namespace

std::string audit_event_id(std::string_view prefix, std::string_view subject) {
  return fmt("{}-{}-{}", prefix, subject, unix_nanos());
}

std::expected<std::vector<AuditEvent>, std::string> read_audit_events() {
  return kAuditFile.read();
}

namespace {

// Adds copies of the events to the stored ones, sorted newest first (stable) and trimmed to the
// cap, sparing the added ones.
void add_events(std::vector<AuditEvent>& stored, const std::vector<AuditEvent>& events) {
  // Tag each entry with whether it is new, so the cap can spare the new ones.
  std::vector<std::pair<AuditEvent, bool>> all;
  all.reserve(stored.size() + events.size());
  // Stored events go in before the added ones, so with the stable sort a stored event precedes an
  // added one of the same time.
  for (auto& e : stored) all.emplace_back(std::move(e), false);
  for (const auto& e : events) all.emplace_back(e, true);
  std::stable_sort(all.begin(), all.end(),
                   [](const auto& a, const auto& b) { return a.first.created_at > b.first.created_at; });
  // With 500 stored and 2 added, the two oldest stored events go, even if the added ones carry
  // earlier times than those.
  trim_to_cap_sparing(all, kAuditEventCap, [](const auto& tagged) { return tagged.second; });
  stored.clear();
  for (auto& tagged : all) stored.push_back(std::move(tagged.first));
}

}  // namespace

std::expected<void, std::string> append_audit_events(std::vector<AuditEvent> events) {
  return kAuditFile.update([&](std::vector<AuditEvent>& stored) -> std::expected<void, std::string> {
    add_events(stored, events);
    return {};
  });
}

// add_events copies from `events`, so the list is still whole when it is moved into the result,
// where the commit needs it again.
std::expected<PreparedAuditEvents, std::string> prepare_audit_events(std::vector<AuditEvent> events) {
  auto change = BV_TRY(kAuditFile.prepare([&](std::vector<AuditEvent>& stored) -> std::expected<void, std::string> {
    add_events(stored, events);
    return {};
  }));
  return PreparedAuditEvents{std::move(events), std::move(change)};
}

// The addition is passed again along with the prepared change, so that it can be worked out on the
// log as it stands at the commit.
std::expected<void, std::string> commit_audit_events(PreparedAuditEvents& prepared) {
  return kAuditFile.commit(prepared.change, [&](std::vector<AuditEvent>& stored) -> std::expected<void, std::string> {
    add_events(stored, prepared.events);
    return {};
  });
}

std::expected<void, std::string> append_audit_event(AuditEvent event) {
  std::vector<AuditEvent> one;
  one.push_back(std::move(event));
  return append_audit_events(std::move(one));
}

std::expected<std::vector<AuditEvent>, std::string> audit_event_list(const std::optional<std::string>& workspace_id) {
  auto events = BV_TRY(read_audit_events());
  std::vector<AuditEvent> out;
  // A blank id counts as none given, and events of all workspaces are listed.
  bool filter = workspace_id && !trim(*workspace_id).empty();
  for (auto& e : events) {
    if (filter && e.workspace_id != *workspace_id) continue;
    out.push_back(std::move(e));
  }
  sort_newest_first(out);
  // The cut comes after the filter and the sort: a workspace with 60 events gets its own 50
  // newest, however many newer ones other workspaces have.
  if (out.size() > 50) out.resize(50);
  return out;
}

// "workspaceId" is optional, so a call without it lists across workspaces.
void register_audit_commands(CommandTable& table) {
  table.add(command<audit_event_list>("audit_event_list", Mode::Sync,
                                              arg<std::optional<std::string>>("workspaceId")));
}

}  // namespace bv
