/*
 * Turns the active task and a base branch into one lookup request and sends it to the control
 * plane for either the status or the feedback of the pull request. Both public refreshes go
 * through the same template, which differs only in the answer type and the function that sends the
 * request. Any failing step ends the refresh with its message, so nothing is sent unless the
 * settings and all three names are accepted.
 */
#include "desktop/pull_requests/refresh.hpp"

#include "core/try.hpp"
#include "desktop/control_plane/settings.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/pull_requests/requests.hpp"

namespace bv {

namespace {

// Settings are read before the names are checked, so damaged settings are reported even when the
// base branch is blank too.
template <class Answer, class Call>
std::expected<Answer, std::string> refresh(const GitHubActiveTask& task, std::string_view base_branch, Call&& call) {
  auto settings = BV_TRY(read_control_plane_settings());
  auto request = BV_TRY(pull_request_lookup_request(task, base_branch));
  return call(settings.api_url, request);
}

}  // namespace

std::expected<GitHubPullRequestStatusRequest, std::string> pull_request_lookup_request(const GitHubActiveTask& task,
                                                                                       std::string_view base_branch) {
  auto repository = BV_TRY(normalized_github_repository(task.repository_full_name));
  auto head = BV_TRY(normalized_git_branch_name(task.branch_name, "pull request head branch"));
  auto base = BV_TRY(normalized_git_branch_name(base_branch, "pull request base branch"));
  // The user id is copied as it stands, blanks included, while the three names go in normalized.
  // The empty optional is the pull request number, and the task's own number goes in as the issue
  // number.
  return GitHubPullRequestStatusRequest{task.user_id,     std::move(repository), std::move(head),
                                        std::move(base), std::nullopt,           task.number};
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
