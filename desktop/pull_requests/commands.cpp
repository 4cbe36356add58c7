/*
 * Binds the pull request functions to the command names and JSON argument names that callers send.
 * Those strings are the interface: the executor's tests call "action_execute_github_pull_request"
 * with "actionId", so a rename here breaks callers even though it compiles.
 */
#include "desktop/pull_requests/commands.hpp"

#include "desktop/drafting/feedback_plan.hpp"
#include "desktop/pull_requests/executor.hpp"
#include "desktop/pull_requests/refresh.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

// The run is asynchronous because it waits for control plane answers. Its AppState parameter is
// not declared as an argument, since callers send the action id alone.
void register_pull_request_commands(CommandTable& t) {
  t.add(command<action_execute_github_pull_request>("action_execute_github_pull_request", Mode::Async,
                                                    arg<std::string>("actionId")));
  t.add(command<refresh_active_task_pull_request_status>("github_active_task_pr_status_refresh", Mode::Async,
                                                         arg<GitHubActiveTask>("activeTask"),
                                                         arg<std::string>("baseBranch")));
  t.add(command<refresh_active_task_pull_request_feedback>("github_active_task_pr_feedback_refresh", Mode::Async,
                                                           arg<GitHubActiveTask>("activeTask"),
                                                           arg<std::string>("baseBranch")));
  t.add(command<github_active_task_feedback_work_plan_draft>(
      "github_active_task_feedback_work_plan_draft", Mode::Sync, arg<GitHubActiveTask>("activeTask"),
      arg<WorkspaceScanResult>("scan"), arg<GitHubPullRequestFeedbackResult>("feedback")));
}

}  // namespace bv
