#include "desktop/pull_requests/refresh.hpp"

#include "desktop/control_plane/settings.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/pull_requests/requests.hpp"

namespace bv {

namespace {

template <class Answer, class Call>
std::expected<Answer, std::string> refresh(const GitHubActiveTask& task, std::string_view base_branch, Call&& call) {
  auto settings = read_control_plane_settings();
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto request = pull_request_lookup_request(task, base_branch);
  if (!request) return std::unexpected(std::move(request.error()));
  return call(settings->api_url, *request);
}

}  // namespace

std::expected<GitHubPullRequestStatusRequest, std::string> pull_request_lookup_request(const GitHubActiveTask& task,
                                                                                       std::string_view base_branch) {
  auto repository = normalized_github_repository(task.repository_full_name);
  if (!repository) return std::unexpected(std::move(repository.error()));
  auto head = normalized_git_branch_name(task.branch_name, "pull request head branch");
  if (!head) return std::unexpected(std::move(head.error()));
  auto base = normalized_git_branch_name(base_branch, "pull request base branch");
  if (!base) return std::unexpected(std::move(base.error()));
  return GitHubPullRequestStatusRequest{task.user_id,     std::move(*repository), std::move(*head),
                                        std::move(*base), std::nullopt,           task.number};
}

std::expected<GitHubPullRequestStatusResult, std::string> refresh_active_task_pull_request_status(
    const GitHubActiveTask& task, std::string_view base_branch) {
  return refresh<GitHubPullRequestStatusResult>(task, base_branch, refresh_github_pull_request_status);
}

std::expected<GitHubPullRequestFeedbackResult, std::string> refresh_active_task_pull_request_feedback(
    const GitHubActiveTask& task, std::string_view base_branch) {
  return refresh<GitHubPullRequestFeedbackResult>(task, base_branch, refresh_github_pull_request_feedback);
}

}  // namespace bv
