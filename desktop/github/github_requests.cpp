#include "desktop/github/github_requests.hpp"

#include "core/try.hpp"
#include "desktop/control_plane/settings.hpp"

namespace bv {

std::expected<http::Response, std::string> send_github_route(const ControlPlaneRoute& route,
                                                             const std::string& user_id,
                                                             const std::optional<std::string>& json_body) {
  auto settings = BV_TRY(read_control_plane_settings());
  ControlPlaneCall call{.api_url = settings.api_url, .route = route};
  // GET and DELETE name the user in the query; POST carries the user id in its body.
  if (route.method != "POST") call.query.emplace_back("userId", user_id);
  call.json_body = json_body;
  call.user_id = user_id;
  return control_plane_send(call);
}

}  // namespace bv
