/*
 * Maps the control plane's JSON replies to C++ records and back to JSON for the caller. Each
 * record lists its keys and members in `fields()`, and `codec::RecordCodec` works from that list.
 * The two fetch functions each return a list result. `control_plane_monitor` moves the vectors out
 * of both into one snapshot, together with the settings it has just stored.
 */
#pragma once
// The monitoring snapshot: what the control plane knows of this agent, up to 10 registered
// installations and up to 20 ingested activity events, read with two requests. The only local
// change is the settings' `lastCheckedAt`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.hpp"
#include "core/enums.hpp"
#include "desktop/control_plane/agent.hpp"
#include "desktop/control_plane/event_sync.hpp"
#include "desktop/control_plane/settings.hpp"

namespace bv {

// A forward declaration is enough, since the header only passes `AppState` by reference.
struct AppState;

// One registered installation. Keys in the reply that `fields()` doesn't list are ignored, so the
// server can add some without breaking the decoding.
struct AgentInstallationSummary {
  std::string installation_id;
  std::string device_name;
  // Only a starting value: `platform` is a `req` field, so a reply must carry the key.
  AgentInstallationPlatform platform = AgentInstallationPlatform::unknown;
  std::string app_version;
  std::uint64_t registered_at = 0;
  std::uint64_t last_seen_at = 0;
  static constexpr std::string_view record_name = "AgentInstallationSummary";
  // Ties each JSON key to its member. The order matters for output as well, because the tests
  // compare the result as ordered JSON.
  static constexpr auto fields() {
    using S = AgentInstallationSummary;
    return std::tuple{req("installationId", &S::installation_id),
                      req("deviceName", &S::device_name),
                      req("platform", &S::platform),
                      req("appVersion", &S::app_version),
                      req("registeredAt", &S::registered_at),
                      req("lastSeenAt", &S::last_seen_at)};
  }
};

struct AgentInstallationListResult {
  std::vector<AgentInstallationSummary> installations;
  // Required in the reply, although the snapshot doesn't pass it on. A reply without `total` fails
  // to decode even when the list itself is fine.
  std::uint64_t total = 0;
  static constexpr std::string_view record_name = "AgentInstallationListResult";
  static constexpr auto fields() {
    using R = AgentInstallationListResult;
    return std::tuple{req("installations", &R::installations), req("total", &R::total)};
  }
};

struct AgentEventSummary {
  std::string id;
  std::string installation_id;
  // An absent key is accepted here and becomes `nullopt`, which is written back out as an explicit
  // `null`.
  std::optional<std::string> workspace_id;
  // The braces give the enum a defined zero value until decoding sets it.
  AuditEventKind kind{};
  std::optional<std::string> plan_id;
  std::optional<std::string> action_id;
  std::string message;
  AgentEventRedaction redaction;
  std::uint64_t event_created_at = 0;
  std::uint64_t emitted_at = 0;
  static constexpr std::string_view record_name = "AgentEventSummary";
  static constexpr auto fields() {
    using S = AgentEventSummary;
    // `req` makes a missing key an error for the whole reply, so one event without `kind` loses
    // the entire list. `opt` lets the key be absent.
    return std::tuple{req("id", &S::id),
                      req("installationId", &S::installation_id),
                      opt("workspaceId", &S::workspace_id),
                      req("kind", &S::kind),
                      opt("planId", &S::plan_id),
                      opt("actionId", &S::action_id),
                      req("message", &S::message),
                      req("redaction", &S::redaction),
                      req("eventCreatedAt", &S::event_created_at),
                      req("emittedAt", &S::emitted_at)};
  }
};

struct AgentEventListResult {
  std::vector<AgentEventSummary> events;
  std::uint64_t total = 0;
  static constexpr std::string_view record_name = "AgentEventListResult";
  static constexpr auto fields() {
    using R = AgentEventListResult;
    return std::tuple{req("events", &R::events), req("total", &R::total)};
  }
};

struct ControlPlaneMonitoringSnapshot {
  // The settings as returned by the store step, thus already carrying the new `lastCheckedAt`.
  ControlPlaneSettings settings;
  std::vector<AgentInstallationSummary> installations;
  std::vector<AgentEventSummary> events;
  // Equal to `settings.last_checked_at` in the same snapshot.
  std::uint64_t refreshed_at = 0;
  static constexpr std::string_view record_name = "ControlPlaneMonitoringSnapshot";
  static constexpr auto fields() {
    using S = ControlPlaneMonitoringSnapshot;
    return std::tuple{req("settings", &S::settings), req("installations", &S::installations), req("events", &S::events),
                      req("refreshedAt", &S::refreshed_at)};
  }
};

std::expected<AgentInstallationListResult, std::string> fetch_agent_installations(std::string_view api_url);
// An id that is `nullopt` leaves its key out of the query. Any other value is sent as it is, even
// a blank one, so callers must drop blanks first, as `control_plane_monitor` does.
std::expected<AgentEventListResult, std::string> fetch_agent_events(std::string_view api_url,
                                                                    const std::optional<std::string>& installation_id,
                                                                    const std::optional<std::string>& workspace_id);

std::expected<ControlPlaneMonitoringSnapshot, std::string> control_plane_monitor(
    AppState& state, const std::optional<std::string>& api_url, const std::optional<std::string>& installation_id,
    const std::optional<std::string>& workspace_id);

// The codecs of the records above are compiled once, in monitor.cpp.
extern template struct codec::RecordCodec<AgentInstallationSummary>;
// Stops other source files from instantiating the codec themselves. A new record needs a line here
// and its matching definition.
extern template struct codec::RecordCodec<AgentInstallationListResult>;
extern template struct codec::RecordCodec<AgentEventSummary>;
extern template struct codec::RecordCodec<AgentEventListResult>;
extern template struct codec::RecordCodec<ControlPlaneMonitoringSnapshot>;

}  // namespace bv
