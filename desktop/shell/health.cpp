#include "desktop/shell/health.hpp"

#include "core/format.hpp"
#include "core/version.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/shell/stale_temporaries.hpp"

namespace bv {

HealthStatus app_health() {
  static const std::string version = fmt("{}.{}", kAppVersion, kBuildNumber);
  return HealthStatus{"ready", version};
}

void register_shell_commands(CommandTable& table) {
  // The health check reads nothing and never waits behind a long command.
  CommandRow health = command<app_health>("app_health", Mode::Sync);
  health.in_order = false;
  table.add(std::move(health));
  register_audit_commands(table);
  // What writers killed in the middle of a write left beside the state files.
  table.add_start_task([](std::stop_token) { remove_dead_writers_temporaries_of_state_files(); });
}

template struct codec::RecordCodec<HealthStatus>;

}  // namespace bv
