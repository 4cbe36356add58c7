#include "desktop/shell/data_dir.hpp"

#include <cstdlib>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

PathResult app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "Brimvale";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "Brimvale";
  return std::unexpected("failed to resolve local data directory");
}

PathResult app_data_path(std::string_view name) {
  auto dir = BV_TRY(app_data_dir());
  return dir / name;
}

PathResult action_queue_path() { return state_files::action_queue.path(); }
PathResult execution_records_path() { return state_files::execution_records.path(); }
PathResult active_task_workspace_links_path() { return state_files::active_task_workspace_links.path(); }
PathResult active_task_work_plans_path() { return state_files::active_task_work_plans.path(); }
PathResult active_task_feedback_work_plans_path() { return state_files::active_task_feedback_work_plans.path(); }
PathResult active_task_implementation_proposals_path() {
  return state_files::active_task_implementation_proposals.path();
}
PathResult active_task_patch_previews_path() { return state_files::active_task_patch_previews.path(); }
PathResult active_task_feedback_fix_proposals_path() { return state_files::active_task_feedback_fix_proposals.path(); }
PathResult active_task_file_context_packs_path() { return state_files::active_task_file_context_packs.path(); }
PathResult active_task_pull_request_proposals_path() {
  return state_files::active_task_pull_request_proposals.path();
}
PathResult control_plane_event_sync_dir_path() {
  return app_data_path(state_files::control_plane_event_sync.family_folder());
}
PathResult control_plane_event_sync_state_path(std::string_view scope) {
  return state_files::control_plane_event_sync.path(scope);
}
PathResult workspace_scan_cache_path(std::string_view workspace_id) {
  return state_files::workspace_scan_cache.path(fnv1a64_hex(workspace_id));
}

}  // namespace bv
