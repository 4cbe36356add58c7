#include "desktop/github/github_requests.hpp"

namespace bv {

std::expected<std::string, std::string> send_github_route(const GitHubRoute& route, const std::string&,
                                                          const std::optional<std::string>&) {
  return std::unexpected(fmt("{}: the control plane client is not available", route.transport_failure));
}

}  // namespace bv
