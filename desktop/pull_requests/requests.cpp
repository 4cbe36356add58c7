/*
 * Sends pull request and task review records to the control plane and returns the typed answers.
 * Each public function only pairs a route with an answer type; a shared template builds the call
 * and leaves the session check, the transport and the reading of the answer to the control-plane
 * client. Names are not normalized here, so callers pass records that are ready to send.
 */
#include "desktop/pull_requests/requests.hpp"

#include "desktop/control_plane/client.hpp"
#include "desktop/pull_requests/routes.hpp"

namespace bv {

namespace {

namespace routes = pull_request_routes;

// Works for any record that `write_compact` accepts and that has a `user_id`. Taking the id from
// the same record that is written keeps the user checked against the session and the `userId` in
// the JSON from differing.
template <class Answer, class Body>
std::expected<Answer, std::string> post_for_user(std::string_view api_url, const ControlPlaneRoute& route,
                                                 const Body& body) {
  return control_plane_call<Answer>({.api_url = std::string(api_url),
                                     .route = route,
                                     .json_body = write_compact(body),
                                     .user_id = body.user_id});
}

}  // namespace

std::expected<GitHubPullRequestCreateResult, std::string> create_github_pull_request(
    std::string_view api_url, const GitHubPullRequestCreateRequest& request) {
  return post_for_user<GitHubPullRequestCreateResult>(api_url, routes::github_pull_request_create, request);
}

std::expected<GitHubTaskReviewResult, std::string> move_github_project_task_to_review(
    std::string_view api_url, const GitHubTaskReviewRequest& request) {
  return post_for_user<GitHubTaskReviewResult>(api_url, routes::github_task_review, request);
}

std::expected<GitHubPullRequestStatusResult, std::string> refresh_github_pull_request_status(
    std::string_view api_url, const GitHubPullRequestStatusRequest& request) {
  return post_for_user<GitHubPullRequestStatusResult>(api_url, routes::github_pull_request_status, request);
}

std::expected<GitHubPullRequestFeedbackResult, std::string> refresh_github_pull_request_feedback(
    std::string_view api_url, const GitHubPullRequestStatusRequest& request) {
  return post_for_user<GitHubPullRequestFeedbackResult>(api_url, routes::github_pull_request_feedback, request);
}

}  // namespace bv
