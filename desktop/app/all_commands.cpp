/*
 * Fills one command table by passing it through the register function of each subsystem in turn.
 */
#include "desktop/app/all_commands.hpp"

#include "desktop/actions/commands.hpp"
#include "desktop/active_task/records/commands.hpp"
#include "desktop/active_task/steps/commands.hpp"
#include "desktop/control_plane/commands.hpp"
#include "desktop/drafting/commands.hpp"
#include "desktop/github/github_commands.hpp"
#include "desktop/pull_requests/commands.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/shell/health.hpp"
#include "desktop/shell/window_commands.hpp"
#include "desktop/updater/commands.hpp"
#include "desktop/workspace/commands.hpp"

namespace bv {

// The table is taken by reference, so the rows gather in the caller's object. A new subsystem's
// commands reach the programs that use this table only once its register call is added here.
void register_all_commands(CommandTable& table) {
  register_shell_commands(table);
  register_window_commands(table);
  register_updater_commands(table);
  register_workspace_commands(table);
  register_action_commands(table);
  register_control_plane_commands(table);
  register_github_commands(table);
  register_active_task_record_commands(table);
  register_active_task_pipeline_commands(table);
  register_drafting_commands(table);
  register_pull_request_commands(table);
}

}  // namespace bv
