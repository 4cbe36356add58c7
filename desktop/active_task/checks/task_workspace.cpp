/*
 * Turns a task and a workspace id into checked names and a folder, handing the first failure
 * straight back through BV_TRY.
 */
#include "desktop/active_task/checks/task_workspace.hpp"

#include "core/try.hpp"
#include "core/workspace_records.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

std::expected<TaskWorkspace, std::string> task_workspace(AppState& state, const GitHubActiveTask& task,
                                                         std::string_view workspace_id) {
  TaskWorkspace target;
  target.workspace_id = BV_TRY(normalized_workspace_id(workspace_id));
  target.repository = BV_TRY(normalized_github_repository(task.repository_full_name));
  target.branch = BV_TRY(normalized_git_branch_name(task.branch_name, "active task branch"));
  target.folder = BV_TRY(workspace_path(state, target.workspace_id));
  // Needs the folder and branch filled in above, so it runs last; its success value is dropped
  // because only a failure matters.
  BV_TRY(require_safe_branch_name(target.folder, target.branch, "active task branch"));
  return target;
}

}  // namespace bv
