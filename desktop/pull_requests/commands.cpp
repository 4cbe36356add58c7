#include "desktop/pull_requests/commands.hpp"

#include "desktop/pull_requests/executor.hpp"
#include "desktop/pull_requests/feedback_plan.hpp"
#include "desktop/pull_requests/refresh.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

namespace {

std::expected<ExecutionResult, std::string> execute_pull_request(CallContext&, std::string action_id) {
  return action_execute_github_pull_request(action_id);
}

std::expected<GitHubPullRequestStatusResult, std::string> pr_status_refresh(CallContext&, GitHubActiveTask task,
                                                                            std::string base_branch) {
  return refresh_active_task_pull_request_status(task, base_branch);
}

std::expected<GitHubPullRequestFeedbackResult, std::string> pr_feedback_refresh(CallContext&, GitHubActiveTask task,
                                                                                std::string base_branch) {
  return refresh_active_task_pull_request_feedback(task, base_branch);
}

std::expected<ActiveTaskFeedbackWorkPlan, std::string> feedback_work_plan_draft(CallContext&, GitHubActiveTask task,
                                                                                 WorkspaceScanResult scan,
                                                                                 GitHubPullRequestFeedbackResult feedback) {
  return github_active_task_feedback_work_plan_draft(task, scan, feedback);
}

}  // namespace

void register_pull_request_commands(CommandTable& t) {
  t.add(command<execute_pull_request>("action_execute_github_pull_request", Mode::Async, arg<std::string>("actionId")));
  t.add(command<pr_status_refresh>("github_active_task_pr_status_refresh", Mode::Async,
                                   arg<GitHubActiveTask>("activeTask"), arg<std::string>("baseBranch")));
  t.add(command<pr_feedback_refresh>("github_active_task_pr_feedback_refresh", Mode::Async,
                                     arg<GitHubActiveTask>("activeTask"), arg<std::string>("baseBranch")));
  t.add(command<feedback_work_plan_draft>("github_active_task_feedback_work_plan_draft", Mode::Sync,
                                          arg<GitHubActiveTask>("activeTask"), arg<WorkspaceScanResult>("scan"),
                                          arg<GitHubPullRequestFeedbackResult>("feedback")));
}

}  // namespace bv
