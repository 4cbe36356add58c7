#include "desktop/shell/data_dir.hpp"

#include <cstdlib>

#include "core/format.hpp"
#include "core/text.hpp"

namespace bv {

PathResult app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "Brimvale";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / ".local" / "share" / "Brimvale";
  return std::unexpected("failed to resolve local data directory");
}

PathResult app_data_path(std::string_view name) {
  auto dir = app_data_dir();
  if (!dir) return dir;
  return *dir / name;
}

PathResult action_queue_path() { return app_data_path("action-queue.json"); }
PathResult execution_records_path() { return app_data_path("execution-records.json"); }
PathResult active_task_workspace_links_path() { return app_data_path("github-active-task-workspaces.json"); }
PathResult active_task_work_plans_path() { return app_data_path("github-active-task-work-plans.json"); }
PathResult active_task_feedback_work_plans_path() {
  return app_data_path("github-active-task-feedback-work-plans.json");
}
PathResult active_task_implementation_proposals_path() {
  return app_data_path("github-active-task-implementation-proposals.json");
}
PathResult active_task_patch_previews_path() { return app_data_path("github-active-task-patch-previews.json"); }
PathResult active_task_feedback_fix_proposals_path() {
  return app_data_path("github-active-task-feedback-fix-proposals.json");
}
PathResult active_task_file_context_packs_path() {
  return app_data_path("github-active-task-file-context-packs.json");
}
PathResult active_task_pull_request_proposals_path() {
  return app_data_path("github-active-task-pull-request-proposals.json");
}
PathResult control_plane_event_sync_dir_path() { return app_data_path("control-plane-event-sync"); }
PathResult control_plane_event_sync_state_path(std::string_view scope) {
  auto dir = control_plane_event_sync_dir_path();
  if (!dir) return dir;
  return *dir / fmt("{}.json", scope);
}
PathResult workspace_scan_cache_path(std::string_view workspace_id) {
  auto dir = app_data_dir();
  if (!dir) return dir;
  return *dir / "workspace-scans" / fmt("scan-{}.json", fnv1a64_hex(workspace_id));
}

}  // namespace bv
