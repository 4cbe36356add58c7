// The pull request routes word their failures with their own messages.
#include <gtest/gtest.h>

#include "desktop/pull_requests/routes.hpp"
#include "tests/support/route_messages.hpp"

namespace bv {
namespace {

// The routes are listed by hand, so a route added to routes.hpp has its wording checked here only
// once it is added to this array as well.
TEST(PullRequestRoutes, EveryRouteHasItsOwnMessages) {
  namespace r = pull_request_routes;
  const ControlPlaneRoute routes[] = {r::github_task_review, r::github_pull_request_create,
                                      r::github_pull_request_status, r::github_pull_request_feedback};
  test::expect_own_route_messages(routes);
}

// Each expected text is the route's label, the status with its reason phrase, and the response
// body; the creation route alone appends its hint after one more space.
TEST(PullRequestRoutes, OnlyTheCreationRouteHintsAtAnOlderApi) {
  namespace r = pull_request_routes;
  struct Case {
    ControlPlaneRoute route;
    std::string expected;
  };
  const Case cases[] = {
      {r::github_pull_request_create,
       "GitHub pull request creation returned 404 Not Found: missing The running API does not expose the pull "
       "request route. Restart the Brimvale API from the current checkout, then retry."},
      {r::github_pull_request_status, "GitHub pull request status returned 404 Not Found: missing"},
      {r::github_pull_request_feedback, "GitHub pull request feedback returned 404 Not Found: missing"},
      {r::github_task_review, "GitHub Project review transition returned 404 Not Found: missing"},
  };
  // One response serves all the cases, so any difference between the messages comes from the route
  // alone.
  http::Response missing;
  missing.status = 404;
  missing.body = "missing";
  for (const auto& c : cases) EXPECT_EQ(control_plane_response_error(missing, c.route), c.expected) << c.route.label;
}

}  // namespace
}  // namespace bv
