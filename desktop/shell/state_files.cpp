/*
 * Puts the address of each state file spec into one table, so code that walks the files keeps no
 * list of its own, and derives one workspace's scan cache path from its id.
 */
#include "desktop/shell/state_files.hpp"

#include "core/text.hpp"

namespace bv::state_files {

std::span<const StateFileSpec* const> all() {
  // Static because the returned span only points at the array. Order matters to callers that
  // delete while walking.
  static constexpr const StateFileSpec* kAll[] = {
      &audit_events,
      &execution_policy,
      &control_plane_settings,
      &desktop_auth_session,
      &developer_options_access,
      &recent_workspaces,
      &workspace_trust,
      &onboarding_profile,
      &workspace_scan_cache,
      &patch_run_journal,
      &github_connection_mode,
      &active_task_workspace_links,
      &active_task_work_plans,
      &active_task_feedback_work_plans,
      &active_task_file_context_packs,
      &active_task_implementation_proposals,
      &active_task_feedback_fix_proposals,
      &active_task_patch_previews,
      &active_task_pull_request_proposals,
      &action_queue,
      &execution_records,
      &control_plane_event_sync,
  };
  return kAll;
}

}  // namespace bv::state_files

namespace bv {

PathResult workspace_scan_cache_path(std::string_view workspace_id) {
  // The hex hash replaces "{}" in the spec's name, so slashes in an id cannot add directories.
  return state_files::workspace_scan_cache.path(fnv1a64_hex(workspace_id));
}

}  // namespace bv
