#include "desktop/control_plane/commands.hpp"

#include "desktop/control_plane/agent.hpp"
#include "desktop/control_plane/event_sync.hpp"
#include "desktop/control_plane/login.hpp"
#include "desktop/control_plane/monitor.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/control_plane/settings.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

namespace {

using OptText = std::optional<std::string>;

std::expected<ControlPlaneSettings, std::string> settings_get(CallContext&) { return read_control_plane_settings(); }

std::expected<ControlPlaneSettings, std::string> settings_save(CallContext& ctx, std::string api_url) {
  return save_control_plane_api_url(ctx.state, api_url);
}

std::expected<ControlPlaneSettings, std::string> environment_switch(CallContext& ctx, std::string api_url) {
  return switch_control_plane_environment(api_url, ctx.state, false);
}

std::expected<ControlPlaneSettings, std::string> environment_reset(CallContext& ctx) {
  auto stored = read_control_plane_settings();
  if (!stored) return stored;
  return switch_control_plane_environment(stored->api_url, ctx.state, true);
}

std::expected<DesktopAuthStatus, std::string> status(CallContext& ctx) { return auth_status(ctx.state); }

std::expected<DeveloperOptionsAccess, std::string> access_get(CallContext&) { return read_developer_options_access(); }
std::expected<DeveloperOptionsAccess, std::string> access_forget(CallContext&) {
  return developer_options_access_forget();
}

std::expected<DesktopAuthLoginStartResult, std::string> open_login(CallContext& ctx,
                                                                   std::optional<DesktopAuthIntent> intent) {
  return auth_open_login(ctx.state, ctx.app, intent);
}

std::expected<void, std::string> logout(CallContext& ctx) { return auth_logout(ctx.state); }

std::expected<ControlPlaneCheckResult, std::string> check(CallContext& ctx, OptText api_url) {
  return control_plane_check(ctx.state, api_url);
}
std::expected<ControlPlaneRegistrationResult, std::string> do_register(CallContext& ctx, OptText api_url) {
  return control_plane_register(ctx.state, api_url);
}
std::expected<ControlPlaneHeartbeatResult, std::string> heartbeat(CallContext& ctx, OptText api_url) {
  return control_plane_heartbeat(ctx.state, api_url);
}
std::expected<ControlPlaneEventSyncResult, std::string> sync_events(CallContext& ctx, OptText api_url,
                                                                    OptText workspace_id) {
  return control_plane_sync_events(ctx.state, api_url, workspace_id);
}
std::expected<ControlPlaneMonitoringSnapshot, std::string> monitor(CallContext& ctx, OptText api_url,
                                                                   OptText installation_id, OptText workspace_id) {
  return control_plane_monitor(ctx.state, api_url, installation_id, workspace_id);
}

}  // namespace

void register_control_plane_commands(CommandTable& t) {
  t.add(command<settings_get>("control_plane_settings_get", Mode::Sync));
  t.add(command<settings_save>("control_plane_settings_save", Mode::Sync, arg<std::string>("apiUrl")));
  t.add(command<environment_switch>("developer_environment_switch", Mode::Sync, arg<std::string>("apiUrl")));
  t.add(command<environment_reset>("developer_environment_reset", Mode::Sync));
  t.add(command<status>("auth_status", Mode::Sync));
  t.add(command<access_get>("developer_options_access_get", Mode::Sync));
  t.add(command<access_forget>("developer_options_access_forget", Mode::Sync));
  t.add(command<open_login>("auth_open_login", Mode::Sync, arg<std::optional<DesktopAuthIntent>>("intent")));
  t.add(command<logout>("auth_logout", Mode::Sync));
  t.add(command<check>("control_plane_check", Mode::Async, arg<OptText>("apiUrl")));
  t.add(command<do_register>("control_plane_register", Mode::Async, arg<OptText>("apiUrl")));
  t.add(command<heartbeat>("control_plane_heartbeat", Mode::Async, arg<OptText>("apiUrl")));
  t.add(command<sync_events>("control_plane_sync_events", Mode::Async, arg<OptText>("apiUrl"),
                             arg<OptText>("workspaceId")));
  t.add(command<monitor>("control_plane_monitor", Mode::Async, arg<OptText>("apiUrl"), arg<OptText>("installationId"),
                         arg<OptText>("workspaceId")));
}

}  // namespace bv
