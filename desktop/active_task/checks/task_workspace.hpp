#pragma once
// The task's names checked and its workspace found: what every git step of the task starts from.

#include <expected>
#include <string>
#include <string_view>

#include "core/github_records.hpp"

namespace bv {

struct AppState;

struct TaskWorkspace {
  std::string workspace_id;  // normalized
  std::string repository;    // the task's repository as lower-case "owner/repo"
  std::string branch;        // the task's branch, checked by git and the safe-name rule ("active task branch")
  std::string folder;        // the workspace's folder from the registry
};

// The workspace id, the task's repository and branch normalized in that order, then the
// workspace's folder, then the branch against the safe-name rule with the folder's remotes; the
// first failure's message.
std::expected<TaskWorkspace, std::string> task_workspace(AppState& state, const GitHubActiveTask& task,
                                                         std::string_view workspace_id);

}  // namespace bv
