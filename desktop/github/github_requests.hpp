#pragma once
// One GitHub route of the control plane, called for the signed-in user: the settings' API
// address, the route, the `userId` query for GET and DELETE, the session guard's bearer token,
// a compact JSON body for POST, the error mapping for a refused request, and the answer read as
// its record.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec.hpp"
#include "core/format.hpp"
#include "core/try.hpp"
#include "desktop/control_plane/client.hpp"

namespace bv {

// What the page sees of an answer that arrived but does not read as its record.
inline constexpr std::string_view kUndecodableBody = "error decoding response body";

// Sends the route and returns an answer with a status from 200 to 299, or the message of the
// first step that failed. `user_id` goes untouched into the query (GET, DELETE); only the
// session guard compares its trimmed form. Nothing is sent when the guard refuses.
std::expected<http::Response, std::string> send_github_route(const ControlPlaneRoute& route,
                                                             const std::string& user_id,
                                                             const std::optional<std::string>& json_body);

// The same, with the body read as `T`. A body that does not read is refused whole with the
// route's parse message and the fixed cause; the reader's detail stays inside.
template <class T>
std::expected<T, std::string> github_request(const ControlPlaneRoute& route, const std::string& user_id,
                                             const std::optional<std::string>& json_body = std::nullopt) {
  auto response = BV_TRY(send_github_route(route, user_id, json_body));
  auto record = read_text<T>(response.body);
  if (!record) return std::unexpected(fmt(route.parse_message, kUndecodableBody));
  return std::move(*record);
}

}  // namespace bv
