/*
 * Declares the records and functions that carry audit events to the control plane.
 * control_plane_sync_events makes one pass: the settings give a scope, the scope's state tells
 * which events were already accepted, pending ones are wrapped in envelopes and posted with
 * send_agent_event, and the accepted ids are added to the state. Each record lists its JSON
 * members in fields() for the codec. A name in there is part of a wire or file format, so renaming
 * it breaks data already stored or the exchange with the server.
 */
#pragma once
// The activity sync: the audit log goes to the control plane as activity events, at most 50 a
// run, oldest first. The ids the control plane accepted are kept per scope (API address,
// installation id and registration time) in "control-plane-event-sync/{scope}.json", so no
// event is sent twice once it was accepted.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/audit_event.hpp"
#include "core/codec.hpp"
#include "desktop/control_plane/settings.hpp"

namespace bv {

struct AppState;

// 120 pending events therefore take three runs: 50, 50 and 20.
inline constexpr size_t kEventSyncBatch = 50;
// Must not fall below the batch size, or a run would drop ids it had just added.
inline constexpr size_t kSyncedEventIdCap = 1000;

// Holds the ids of audit events, not envelope ids and not the ids the server returns in its
// replies.
struct ControlPlaneEventSyncState {
  // Kept in the order of sending, because the cap cuts from the front and should drop the oldest
  // ids.
  std::vector<std::string> synced_event_ids;
  std::optional<std::uint64_t> last_synced_at;
  static constexpr std::string_view record_name = "ControlPlaneEventSyncState";
  static constexpr auto fields() {
    using S = ControlPlaneEventSyncState;
    return std::tuple{req("syncedEventIds", &S::synced_event_ids), opt("lastSyncedAt", &S::last_synced_at)};
  }
  bool operator==(const ControlPlaneEventSyncState&) const = default;
};

// The flags only declare what the envelope holds; setting them removes nothing from the event.
struct AgentEventRedaction {
  bool raw_source_code_included = false;
  bool raw_command_output_included = false;
  static constexpr std::string_view record_name = "AgentEventRedaction";
  static constexpr auto fields() {
    using R = AgentEventRedaction;
    return std::tuple{req("rawSourceCodeIncluded", &R::raw_source_code_included),
                      req("rawCommandOutputIncluded", &R::raw_command_output_included)};
  }
};

struct AgentEventEnvelope {
  std::string id;
  std::uint8_t schema_version = 1;
  std::string installation_id;
  // An empty value is written as null, not left out of the JSON.
  std::optional<std::string> workspace_id;
  AuditEvent event;
  AgentEventRedaction redaction;
  std::uint64_t emitted_at = 0;
  static constexpr std::string_view record_name = "AgentEventEnvelope";
  static constexpr auto fields() {
    using E = AgentEventEnvelope;
    // The order of this tuple is the order of the members in the posted JSON.
    return std::tuple{req("id", &E::id),
                      req("schemaVersion", &E::schema_version),
                      req("installationId", &E::installation_id),
                      opt("workspaceId", &E::workspace_id),
                      req("event", &E::event),
                      req("redaction", &E::redaction),
                      req("emittedAt", &E::emitted_at)};
  }
};

// accepted = false is a regular answer: the event stays pending and the run goes on. The three
// members are required, so a reply without eventId is a parse error.
struct AgentEventIngestResult {
  bool accepted = false;
  std::string event_id;
  std::uint64_t stored_at = 0;
  static constexpr std::string_view record_name = "AgentEventIngestResult";
  static constexpr auto fields() {
    using R = AgentEventIngestResult;
    return std::tuple{req("accepted", &R::accepted), req("eventId", &R::event_id), req("storedAt", &R::stored_at)};
  }
};

struct ControlPlaneEventSyncResult {
  ControlPlaneSettings settings;
  std::uint64_t attempted = 0;
  std::uint64_t accepted = 0;
  // Counted after the run: 120 pending events less 50 accepted leave 70.
  std::uint64_t remaining_unsynced = 0;
  // The ids of this run alone, while the stored state also keeps those of earlier runs.
  std::vector<std::string> synced_event_ids;
  std::uint64_t synced_at = 0;
  static constexpr std::string_view record_name = "ControlPlaneEventSyncResult";
  static constexpr auto fields() {
    using R = ControlPlaneEventSyncResult;
    return std::tuple{req("settings", &R::settings),
                      req("attempted", &R::attempted),
                      req("accepted", &R::accepted),
                      req("remainingUnsynced", &R::remaining_unsynced),
                      req("syncedEventIds", &R::synced_event_ids),
                      req("syncedAt", &R::synced_at)};
  }
};

// FNV-1a of "{apiUrl}\0{installationId}\0{registeredAt or 0}" as 16 hexadecimal digits.
std::string control_plane_event_sync_state_scope(const ControlPlaneSettings& settings,
                                                 std::string_view installation_id);
std::expected<ControlPlaneEventSyncState, std::string> read_control_plane_event_sync_state(std::string_view scope);
std::expected<void, std::string> write_control_plane_event_sync_state(std::string_view scope,
                                                                      const ControlPlaneEventSyncState& state);
// "evt-{installationId}-" and FNV-1a of "{event id}:{createdAt}": the same in every run.
std::string agent_event_envelope_id(std::string_view installation_id, const AuditEvent& event);
// Keeps the first occurrence of each id, then the last 1,000 ids.
void dedupe_recent_sync_ids(std::vector<std::string>& ids);

std::expected<AgentEventIngestResult, std::string> send_agent_event(std::string_view api_url,
                                                                    const AgentEventEnvelope& envelope);

// An absent or blank workspace id means no filter. An absent address means the stored one. When a
// post fails, the run returns the error and saves neither ids nor settings, so events accepted
// earlier in that run are posted again next time, under the same envelope ids.
std::expected<ControlPlaneEventSyncResult, std::string> control_plane_sync_events(
    AppState& state, const std::optional<std::string>& api_url, const std::optional<std::string>& workspace_id);

// The codecs of the records above are compiled once, in event_sync.cpp.
extern template struct codec::RecordCodec<ControlPlaneEventSyncState>;
extern template struct codec::RecordCodec<AgentEventRedaction>;
extern template struct codec::RecordCodec<AgentEventEnvelope>;
extern template struct codec::RecordCodec<AgentEventIngestResult>;
extern template struct codec::RecordCodec<ControlPlaneEventSyncResult>;

}  // namespace bv
