/*
 * Links a user's project item to a local workspace by cleaning and measuring the three ids,
 * finding and opening the folder, and saving the record. Each step returns its error at once, and
 * the save comes last, so a refused link stores nothing.
 */
#include "desktop/active_task/steps/workspace_link.hpp"

#include "core/stored_ids.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/workspace_records.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

std::expected<GitHubActiveTaskWorkspaceLink, std::string> github_active_task_workspace_link_save(
    AppState& state, std::string_view user_id, std::string_view project_item_id, std::string_view workspace_id) {
  auto user = BV_TRY(normalized_user_id(user_id));
  // Measures the normalised text, since that is what is stored.
  BV_TRY(check_stored_id_length(user, "user id", kStoredExternalIdMax));
  auto item = BV_TRY(normalized_project_item_id(project_item_id));
  BV_TRY(check_stored_id_length(item, "GitHub Project item id", kStoredExternalIdMax));
  auto workspace = BV_TRY(normalized_workspace_id(workspace_id));
  BV_TRY(check_stored_id_length(workspace, "workspace id", kStoredWorkspaceIdMax));
  // Found without moving it up the recent list: a link that is refused later changes nothing.
  auto folder = BV_TRY(find_workspace_path(state, workspace));
  // Opening the folder proves that it can still be used and supplies the id and path for the link.
  // The workspace id passed in serves only to find the folder.
  auto summary = open_workspace_summary(folder);
  if (!summary) return std::unexpected(summary.error().message());
  return save_active_task_workspace_link(GitHubActiveTaskWorkspaceLink{.user_id = std::move(user),
                                                                       .project_item_id = std::move(item),
                                                                       .workspace_id = std::move(summary->id),
                                                                       .workspace_path = std::move(summary->path),
                                                                       .linked_at = unix_timestamp()});
}

}  // namespace bv
