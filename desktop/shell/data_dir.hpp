#pragma once
// The application data directory: $XDG_DATA_HOME/Brimvale, else $HOME/.local/share/Brimvale.
// Nothing here creates it; each writer creates the folder right before it writes.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace bv {

using PathResult = std::expected<std::filesystem::path, std::string>;

PathResult app_data_dir();
// The data directory joined with a file or folder name.
PathResult app_data_path(std::string_view name);

PathResult action_queue_path();
PathResult execution_records_path();
PathResult active_task_workspace_links_path();
PathResult active_task_work_plans_path();
PathResult active_task_feedback_work_plans_path();
PathResult active_task_implementation_proposals_path();
PathResult active_task_patch_previews_path();
PathResult active_task_feedback_fix_proposals_path();
PathResult active_task_file_context_packs_path();
PathResult active_task_pull_request_proposals_path();
PathResult control_plane_event_sync_dir_path();
PathResult control_plane_event_sync_state_path(std::string_view scope);
PathResult workspace_scan_cache_path(std::string_view workspace_id);

}  // namespace bv
