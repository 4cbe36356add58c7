#pragma once
// The control plane's pull request routes, and the move of a Project task to review that a
// pull request may bring.

#include "desktop/control_plane/client.hpp"

namespace bv::pull_request_routes {

// clang-format off
inline constexpr ControlPlaneRoute github_pull_request_create{"POST", "v1/integrations/github/pull-requests",
    "GitHub pull request creation", "failed to create GitHub pull request: {}",
    "failed to parse GitHub pull request creation: {}",
    "The running API does not expose the pull request route. Restart the Brimvale API from the current checkout, "
    "then retry."};
inline constexpr ControlPlaneRoute github_pull_request_status{"POST",
    "v1/integrations/github/pull-requests/status", "GitHub pull request status",
    "failed to refresh GitHub pull request status: {}", "failed to parse GitHub pull request status: {}"};
inline constexpr ControlPlaneRoute github_pull_request_feedback{"POST",
    "v1/integrations/github/pull-requests/feedback", "GitHub pull request feedback",
    "failed to refresh GitHub pull request feedback: {}", "failed to parse GitHub pull request feedback: {}"};
inline constexpr ControlPlaneRoute github_task_review{"POST", "v1/integrations/github/project-tasks/review",
    "GitHub Project review transition", "failed to move GitHub task to review: {}",
    "failed to parse GitHub Project review transition: {}"};
// clang-format on

}  // namespace bv::pull_request_routes
