/*
 * Gives the GitHub calls their constants: HTTP method, path, label, transport message, parse
 * message and, for the three App routes, a 404 hint. A route is passed to `github_request`, whose
 * sending step reads the method to decide whether the user id goes into the query, and whose
 * reading step fills the `{}` of the parse message. The label opens the text for a refused status,
 * and the transport message covers a request that got no answer. Paths have no leading slash, and
 * the tests match the wording letter for letter.
 */
#pragma once
// The control plane's GitHub routes: connections, repositories, Projects and their tasks.

#include <string_view>

#include "desktop/control_plane/client.hpp"

namespace bv::github_routes {

// What a 404 from an older control plane without the GitHub App routes means.
inline constexpr std::string_view kAppRoutesMissing =
    "The running API does not expose the GitHub App routes. Stop the API process on port 8787 and restart it from "
    "the current checkout with Brimvale__Integrations__GitHub__AppSlug=brimvale-dev.";

// clang-format off
inline constexpr ControlPlaneRoute github_app_status{"GET", "v1/integrations/github/app/status",
    "GitHub App connection status", "failed to read GitHub connection status: {}",
    "failed to parse GitHub connection status: {}", kAppRoutesMissing};
// POST, so the sender adds no `userId` query and the caller's JSON body has to carry it. The label
// opens refusals: a 404 with the error "gone" reads "GitHub App connection returned 404 Not Found:
// gone", then the hint.
inline constexpr ControlPlaneRoute github_app_start{"POST", "v1/integrations/github/app/start",
    "GitHub App connection", "failed to start GitHub connection: {}",
    "failed to parse GitHub connection start result: {}", kAppRoutesMissing};
inline constexpr ControlPlaneRoute github_app_reset{"DELETE", "v1/integrations/github/app/connection",
    "GitHub App connection reset", "failed to reset GitHub connection: {}",
    "failed to parse GitHub connection reset result: {}", kAppRoutesMissing};
// Without a hint as last value, a 404 with an empty body ends after "404 Not Found".
inline constexpr ControlPlaneRoute github_personal_status{"GET", "v1/integrations/github/personal/status",
    "Personal GitHub connection status", "failed to read Personal GitHub connection status: {}",
    "failed to parse Personal GitHub connection status: {}"};
inline constexpr ControlPlaneRoute github_personal_start{"POST", "v1/integrations/github/personal/start",
    "Personal GitHub connection", "failed to start Personal GitHub connection: {}",
    "failed to parse Personal GitHub connection start result: {}"};
inline constexpr ControlPlaneRoute github_repositories{"GET", "v1/integrations/github/repositories",
    "GitHub repository list", "failed to load GitHub repositories: {}", "failed to parse GitHub repository list: {}"};
inline constexpr ControlPlaneRoute github_repository_selection{"POST",
    "v1/integrations/github/repository-selection", "GitHub repository selection",
    "failed to select GitHub repository: {}", "failed to parse GitHub repository selection: {}"};
inline constexpr ControlPlaneRoute github_projects{"GET", "v1/integrations/github/projects", "GitHub Projects list",
    "failed to load GitHub Projects: {}", "failed to parse GitHub Projects list: {}"};
inline constexpr ControlPlaneRoute github_project_automation{"POST", "v1/integrations/github/project-automation",
    "GitHub Project automation", "failed to save GitHub Project automation: {}",
    "failed to parse GitHub Project automation: {}"};
// Shares its path stem with claim, unclaim and done, which append a segment and use POST.
inline constexpr ControlPlaneRoute github_project_tasks_poll{"GET", "v1/integrations/github/project-tasks",
    "GitHub task poll", "failed to poll GitHub tasks: {}", "failed to parse GitHub task poll: {}"};
inline constexpr ControlPlaneRoute github_task_claim{"POST", "v1/integrations/github/project-tasks/claim",
    "GitHub task claim", "failed to claim GitHub task: {}", "failed to parse GitHub task claim: {}"};
// Label and parse message say "Project unclaim" while the transport message says "unclaim GitHub
// task"; the tests expect both wordings.
inline constexpr ControlPlaneRoute github_task_unclaim{"POST", "v1/integrations/github/project-tasks/unclaim",
    "GitHub Project unclaim", "failed to unclaim GitHub task: {}", "failed to parse GitHub Project unclaim: {}"};
inline constexpr ControlPlaneRoute github_task_done{"POST", "v1/integrations/github/project-tasks/done",
    "GitHub Project done transition", "failed to move GitHub task to done: {}",
    "failed to parse GitHub Project done transition: {}"};
// clang-format on

}  // namespace bv::github_routes
