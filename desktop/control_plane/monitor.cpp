/*
 * Builds a monitoring snapshot by asking the control plane for installations, then for events, and
 * saving the check time last. Each step runs under `BV_TRY`, so the first error returns at once
 * and the settings store is reached only after both replies have been decoded.
 */
#include "desktop/control_plane/monitor.hpp"

#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/control_plane/client.hpp"

namespace bv {

namespace {
// The argument when it is given and not blank, unchanged (not trimmed).
std::optional<std::string> non_blank(const std::optional<std::string>& value) {
  if (value && !trim(*value).empty()) return value;
  return std::nullopt;
}
}  // namespace

std::expected<AgentInstallationListResult, std::string> fetch_agent_installations(std::string_view api_url) {
  return control_plane_call<AgentInstallationListResult>({.api_url = std::string(api_url),
                                                          .route = control_plane_routes::agent_installation_list,
                                                          .query = {{"limit", "10"}}});
}

std::expected<AgentEventListResult, std::string> fetch_agent_events(std::string_view api_url,
                                                                    const std::optional<std::string>& installation_id,
                                                                    const std::optional<std::string>& workspace_id) {
  // The filters go in as raw text after `limit`. Escaping happens later, when the request target
  // is built: "ws 1&2" is sent as `ws+1%262`.
  http::Headers query = {{"limit", "20"}};
  if (installation_id) query.emplace_back("installationId", *installation_id);
  if (workspace_id) query.emplace_back("workspaceId", *workspace_id);
  return control_plane_call<AgentEventListResult>(
      {.api_url = std::string(api_url), .route = control_plane_routes::agent_event_list, .query = std::move(query)});
}

std::expected<ControlPlaneMonitoringSnapshot, std::string> control_plane_monitor(
    AppState& state, const std::optional<std::string>& api_url, const std::optional<std::string>& installation_id,
    const std::optional<std::string>& workspace_id) {
  auto started = BV_TRY(read_request_settings(api_url));
  auto installation_filter = non_blank(installation_id);
  // Without a usable argument the events are narrowed to the stored installation id. If that is
  // unset too, the filter stays empty and the key is left out of the query.
  if (!installation_filter) installation_filter = started.settings.installation_id;
  // The workspace has no stored fallback, so a blank argument means no workspace filter.
  auto workspace_filter = non_blank(workspace_id);

  auto installations = BV_TRY(fetch_agent_installations(started.settings.api_url));
  auto events = BV_TRY(fetch_agent_events(started.settings.api_url, installation_filter, workspace_filter));

  // Taken once, after both replies, so `lastCheckedAt` and `refreshedAt` are the same number.
  const std::uint64_t now = unix_timestamp();
  auto stored = BV_TRY(store_request_settings(state, started, [&](ControlPlaneSettings& s) { s.last_checked_at = now; }));
  return ControlPlaneMonitoringSnapshot{std::move(stored), std::move(installations.installations),
                                        std::move(events.events), now};
}

// These definitions pair with the `extern template` lines in the header. A record listed there but
// not here can fail to link.
template struct codec::RecordCodec<AgentInstallationSummary>;
template struct codec::RecordCodec<AgentInstallationListResult>;
template struct codec::RecordCodec<AgentEventSummary>;
template struct codec::RecordCodec<AgentEventListResult>;
template struct codec::RecordCodec<ControlPlaneMonitoringSnapshot>;

}  // namespace bv
