#pragma once
// Tying a project item the user works on to one local workspace, so the task reopens in the same
// folder later. At most one link per user and project item; the workspace's id and path are the
// freshly opened folder's, not the text the page sent.

#include <expected>
#include <string>
#include <string_view>

#include "core/active_task_records.hpp"

namespace bv {

struct AppState;

// `github_active_task_workspace_link_save`: normalises the ids, resolves and opens the workspace,
// stores the link in front of the others (200 at most) and returns it.
std::expected<GitHubActiveTaskWorkspaceLink, std::string> github_active_task_workspace_link_save(
    AppState& state, std::string_view user_id, std::string_view project_item_id, std::string_view workspace_id);

}  // namespace bv
