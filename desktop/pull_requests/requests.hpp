#pragma once
// The four control-plane calls of the pull request commands. Each posts its record as compact
// JSON below the given API address, passes the session guard for the record's `userId` (sent
// untrimmed; only the guard trims it), and reads the answer whole as its record. Every failure
// is one message: the client's, the guard's, the route's transport or parse text, or the
// mapping of a refused status with the route's label.

#include <expected>
#include <string>
#include <string_view>

#include "core/github_records.hpp"
#include "core/pull_request_records.hpp"

namespace bv {

std::expected<GitHubPullRequestCreateResult, std::string> create_github_pull_request(
    std::string_view api_url, const GitHubPullRequestCreateRequest& request);

std::expected<GitHubTaskReviewResult, std::string> move_github_project_task_to_review(
    std::string_view api_url, const GitHubTaskReviewRequest& request);

std::expected<GitHubPullRequestStatusResult, std::string> refresh_github_pull_request_status(
    std::string_view api_url, const GitHubPullRequestStatusRequest& request);

std::expected<GitHubPullRequestFeedbackResult, std::string> refresh_github_pull_request_feedback(
    std::string_view api_url, const GitHubPullRequestStatusRequest& request);

}  // namespace bv
