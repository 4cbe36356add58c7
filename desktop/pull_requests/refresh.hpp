#pragma once
// The status and feedback refreshes of the active task's pull request. Both read the settings,
// then check the names (repository, "pull request head branch" from the task's branch, "pull
// request base branch" from the argument), ask the control plane by repository, branches and
// issue number (never by pull request number), and hand its answer back as read. Nothing is
// stored.

#include <expected>
#include <string>
#include <string_view>

#include "core/github_records.hpp"
#include "core/pull_request_records.hpp"

namespace bv {

// The body of both refreshes for the task and base branch; the names checked in that order.
std::expected<GitHubPullRequestStatusRequest, std::string> pull_request_lookup_request(const GitHubActiveTask& task,
                                                                                       std::string_view base_branch);

std::expected<GitHubPullRequestStatusResult, std::string> refresh_active_task_pull_request_status(
    const GitHubActiveTask& task, std::string_view base_branch);

std::expected<GitHubPullRequestFeedbackResult, std::string> refresh_active_task_pull_request_feedback(
    const GitHubActiveTask& task, std::string_view base_branch);

}  // namespace bv
