/*
 * Uploads local audit events to the control plane, one request per event, oldest first and at most
 * one batch per run. The ids of accepted events are kept in a state file under a scope derived
 * from the address and registration, and later runs skip them. A run reads settings, capabilities,
 * sync state and events, sends the batch, and only then stores the new ids and times.
 */
#include "desktop/control_plane/event_sync.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/control_plane/agent.hpp"
#include "desktop/control_plane/client.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {
constexpr StateFile<ControlPlaneEventSyncState> kSyncFile{state_files::control_plane_event_sync};
}

// The key under which synced ids are stored. Registering again with a new time, or changing the
// address or installation, gives a new key, so ids synced elsewhere are not skipped here. The zero
// characters keep the parts apart: "ab" with "c" and "a" with "bc" give different text.
std::string control_plane_event_sync_state_scope(const ControlPlaneSettings& settings,
                                                 std::string_view installation_id) {
  std::string text = settings.api_url;
  text.push_back('\0');
  text += installation_id;
  text.push_back('\0');
  text += std::to_string(settings.registered_at.value_or(0));
  return fnv1a64_hex(text);
}

std::expected<ControlPlaneEventSyncState, std::string> read_control_plane_event_sync_state(std::string_view scope) {
  return kSyncFile.read(scope);
}

std::expected<void, std::string> write_control_plane_event_sync_state(std::string_view scope,
                                                                      const ControlPlaneEventSyncState& state) {
  return kSyncFile.write(state, scope);
}

// Built only from the installation and the event's id and creation time, so sending an event again
// produces the same envelope id.
std::string agent_event_envelope_id(std::string_view installation_id, const AuditEvent& event) {
  return fmt("evt-{}-{}", installation_id, fnv1a64_hex(fmt("{}:{}", event.id, event.created_at)));
}

// Keeps the first occurrence of each id in order, then drops from the front whatever exceeds the
// cap. New ids are appended at the end, so the oldest are forgotten first: with two too many, the
// first two go.
void dedupe_recent_sync_ids(std::vector<std::string>& ids) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(ids.size());
  for (auto& id : ids)
    if (seen.insert(id).second) kept.push_back(std::move(id));
  if (kept.size() > kSyncedEventIdCap) kept.erase(kept.begin(), kept.end() - static_cast<long>(kSyncedEventIdCap));
  ids = std::move(kept);
}

std::expected<AgentEventIngestResult, std::string> send_agent_event(std::string_view api_url,
                                                                    const AgentEventEnvelope& envelope) {
  return control_plane_call<AgentEventIngestResult>({.api_url = std::string(api_url),
                                                     .route = control_plane_routes::agent_event_ingest,
                                                     .json_body = write_compact(envelope)});
}

std::expected<ControlPlaneEventSyncResult, std::string> control_plane_sync_events(
    AppState& state, const std::optional<std::string>& api_url, const std::optional<std::string>& workspace_id) {
  // One run at a time: two runs reading the same sync state would send the same events twice.
  static std::mutex run_mutex;
  std::lock_guard run_lock(run_mutex);
  auto started = BV_TRY(read_request_settings(api_url));
  const ControlPlaneSettings& settings = started.settings;
  if (!settings.installation_id) return std::unexpected("Register this installation before syncing activity.");
  const std::string installation_id = *settings.installation_id;

  auto capabilities = BV_TRY(fetch_control_plane_capabilities(settings.api_url));
  if (!capabilities.supports_agent_event_ingest)
    return std::unexpected("Control plane does not support agent event ingest.");

  std::optional<std::string> filter;
  // A blank workspace id counts as no filter, not as a workspace with an empty name.
  if (workspace_id && !trim(*workspace_id).empty()) filter = std::string(trim(*workspace_id));

  const std::string scope = control_plane_event_sync_state_scope(settings, installation_id);
  auto sync_state = BV_TRY(read_control_plane_event_sync_state(scope));
  auto events = BV_TRY(read_audit_events());

  std::unordered_set<std::string> synced(sync_state.synced_event_ids.begin(), sync_state.synced_event_ids.end());
  std::vector<AuditEvent> pending;
  for (auto& event : events) {
    if (filter && event.workspace_id != *filter) continue;
    // An event created exactly at the baseline is still sent; only earlier ones are left out.
    if (settings.event_sync_baseline_at && event.created_at < *settings.event_sync_baseline_at) continue;
    if (synced.contains(event.id)) continue;
    pending.push_back(std::move(event));
  }
  // Sorted before the cut, so the batch takes the oldest events. The stable sort leaves events of
  // equal time in the order they were read.
  std::stable_sort(pending.begin(), pending.end(),
                   [](const AuditEvent& a, const AuditEvent& b) { return a.created_at < b.created_at; });
  // Taken before the resize, which discards the surplus. The comparison keeps the unsigned
  // subtraction from wrapping when there are fewer events than a batch; three more than a batch
  // gives 3.
  const std::uint64_t remaining = pending.size() > kEventSyncBatch ? pending.size() - kEventSyncBatch : 0;
  if (pending.size() > kEventSyncBatch) pending.resize(kEventSyncBatch);

  const std::uint64_t now = unix_timestamp();
  std::vector<std::string> accepted_ids;
  for (const auto& event : pending) {
    AgentEventEnvelope envelope;
    envelope.id = agent_event_envelope_id(installation_id, event);
    envelope.schema_version = 1;
    envelope.installation_id = installation_id;
    envelope.workspace_id = event.workspace_id;
    envelope.event = event;
    envelope.emitted_at = now;
    // A failed request ends the run before anything is stored, so a later run picks up the whole
    // batch again under the same envelope ids.
    auto answer = BV_TRY(send_agent_event(settings.api_url, envelope));
    // An event that was answered but not accepted is not recorded and stays a candidate for the
    // next run. It is not part of `remaining`, which counts only events beyond the batch.
    if (answer.accepted) accepted_ids.push_back(event.id);
  }

  auto write_sync_state = [&]() -> std::expected<void, std::string> {
    // Adds to the state as stored at this moment rather than writing back the copy read at the
    // start of the run.
    return kSyncFile.update(
        [&](ControlPlaneEventSyncState& stored) -> std::expected<void, std::string> {
          stored.synced_event_ids.insert(stored.synced_event_ids.end(), accepted_ids.begin(), accepted_ids.end());
          dedupe_recent_sync_ids(stored.synced_event_ids);
          stored.last_synced_at = now;
          return {};
        },
        scope);
  };
  auto stored = BV_TRY(store_request_settings(
      state, started,
      [&](ControlPlaneSettings& s) {
        s.last_checked_at = now;
        s.last_event_synced_at = now;
      },
      write_sync_state));

  ControlPlaneEventSyncResult result;
  result.settings = std::move(stored);
  result.attempted = pending.size();
  // The count has to be read before the ids are moved into the result below.
  result.accepted = accepted_ids.size();
  result.remaining_unsynced = remaining;
  result.synced_event_ids = std::move(accepted_ids);
  result.synced_at = now;
  return result;
}

template struct codec::RecordCodec<ControlPlaneEventSyncState>;
template struct codec::RecordCodec<AgentEventRedaction>;
template struct codec::RecordCodec<AgentEventEnvelope>;
template struct codec::RecordCodec<AgentEventIngestResult>;
template struct codec::RecordCodec<ControlPlaneEventSyncResult>;

}  // namespace bv
