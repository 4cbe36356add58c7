/*
 * Enters the control plane and sign-in functions into a command table, each under a text name with
 * its mode and the names of its arguments. Most functions are bound directly; the two environment
 * commands go through small wrappers that fix the last argument of one shared switch function.
 */
#include "desktop/control_plane/commands.hpp"

#include "core/try.hpp"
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

// Moves to the given address, passing false where the reset below passes true.
std::expected<ControlPlaneSettings, std::string> environment_switch(AppState& state, std::string api_url) {
  return switch_control_plane_environment(api_url, state, false);
}

// Switches to the address already stored, so the address stays the same and only the flag differs.
// If the settings cannot be read, the error is returned and no switch is attempted.
std::expected<ControlPlaneSettings, std::string> environment_reset(AppState& state) {
  auto stored = BV_TRY(read_control_plane_settings());
  return switch_control_plane_environment(stored.api_url, state, true);
}

}  // namespace

void register_control_plane_commands(CommandTable& t) {
  t.add(command<read_control_plane_settings>("control_plane_settings_get", Mode::Sync));
  t.add(command<save_control_plane_api_url>("control_plane_settings_save", Mode::Sync, arg<std::string>("apiUrl")));
  t.add(command<environment_switch>("developer_environment_switch", Mode::Sync, arg<std::string>("apiUrl")));
  t.add(command<environment_reset>("developer_environment_reset", Mode::Sync));
  t.add(command<auth_status>("auth_status", Mode::Sync));
  t.add(command<read_developer_options_access>("developer_options_access_get", Mode::Sync));
  t.add(command<developer_options_access_forget>("developer_options_access_forget", Mode::Sync));
  t.add(command<auth_open_login>("auth_open_login", Mode::Sync, arg<std::optional<DesktopAuthIntent>>("intent")));
  t.add(command<auth_logout>("auth_logout", Mode::Sync));
  t.add(command<control_plane_check>("control_plane_check", Mode::Async, arg<OptText>("apiUrl")));
  t.add(command<control_plane_register>("control_plane_register", Mode::Async, arg<OptText>("apiUrl")));
  t.add(command<control_plane_heartbeat>("control_plane_heartbeat", Mode::Async, arg<OptText>("apiUrl")));
  // Argument names are matched to parameters by position. Both here are optional text, so swapping
  // them would still compile and would send the workspace id as the address.
  t.add(command<control_plane_sync_events>("control_plane_sync_events", Mode::Async, arg<OptText>("apiUrl"),
                             arg<OptText>("workspaceId")));
  t.add(command<control_plane_monitor>("control_plane_monitor", Mode::Async, arg<OptText>("apiUrl"), arg<OptText>("installationId"),
                         arg<OptText>("workspaceId")));
}

}  // namespace bv
