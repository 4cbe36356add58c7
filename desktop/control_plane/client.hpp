#pragma once
// The client of the Vardon control plane: every request the native side sends to it goes
// through here.
//
// Each subsystem declares its own routes (the agent's below, GitHub's in desktop/github/, the
// pull requests' in desktop/pull_requests/). A typical user-scoped call:
//
//   auto settings = BV_TRY(read_control_plane_settings());
//   return control_plane_call<GitHubRepositoryListResult>({
//       .api_url = settings.api_url,
//       .route = github_routes::github_repositories,
//       .query = {{"userId", user_id}},
//       .user_id = user_id,  // passes the request through the session guard
//   });
//
// and a POST sends `.json_body = write_compact(request_record)`. The steps, in order: join the
// route onto the API address (`control_plane_endpoint`), append the query pairs
// (form-encoded), pass the request through `with_desktop_session` when a user id is given (a
// failed guard sends nothing), attach the JSON body, send it on a fresh transfer with the
// 8-second total limit, turn a status outside 200-299 into `control_plane_response_error` with
// the route's label (and its hint), and read the whole body as the result record. No request is retried and
// none carries a user agent.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec.hpp"
#include "core/format.hpp"
#include "core/http.hpp"
#include "core/try.hpp"

namespace bv {

// One route: method, path below the API address, the context label that opens the message of
// a refused request, the messages of a transport failure and of an unreadable answer (their
// "{}" receives the cause), and what a 404 from it most likely means, when anything.
struct ControlPlaneRoute {
  std::string_view method;
  std::string_view path;
  std::string_view label;
  std::string_view transport_message;
  std::string_view parse_message;
  std::string_view not_found_hint = {};
};

namespace control_plane_routes {
// clang-format off
inline constexpr ControlPlaneRoute capabilities{"GET", "v1/capabilities", "Control plane capabilities check",
    "failed to reach control plane: {}", "failed to parse control plane capabilities: {}"};
inline constexpr ControlPlaneRoute agent_registration{"POST", "v1/agent-installations", "Control plane registration",
    "failed to register this agent installation: {}", "failed to parse control plane registration: {}"};
inline constexpr ControlPlaneRoute agent_heartbeat{"POST", "v1/agent-heartbeats", "Control plane heartbeat",
    "failed to send agent heartbeat: {}", "failed to parse control plane heartbeat: {}",
    "The API may be an older build or the local in-memory registration may have been cleared. Run Check and "
    "Register, then retry."};
inline constexpr ControlPlaneRoute agent_event_ingest{"POST", "v1/agent-events", "Control plane event sync",
    "failed to sync local activity: {}", "failed to parse event sync response: {}"};
inline constexpr ControlPlaneRoute agent_installation_list{"GET", "v1/agent-installations",
    "Control plane installation monitor", "failed to fetch agent installations: {}",
    "failed to parse agent installations: {}"};
inline constexpr ControlPlaneRoute agent_event_list{"GET", "v1/agent-events", "Control plane activity monitor",
    "failed to fetch agent events: {}", "failed to parse agent events: {}"};
inline constexpr ControlPlaneRoute desktop_session_exchange{"POST", "v1/auth/desktop/session",
    "Desktop session exchange", "failed to exchange desktop auth code: {}", "failed to parse desktop session: {}"};
inline constexpr ControlPlaneRoute desktop_session_revocation{"DELETE", "v1/auth/desktop/session",
    "Desktop session revocation", "failed to revoke desktop session: {}", ""};
// clang-format on
}  // namespace control_plane_routes

// The total time limit of one exchange: connecting, sending and reading the whole answer.
inline constexpr std::chrono::milliseconds kControlPlaneTimeout{8000};
// The largest answer body read from the control plane; a longer one fails the request, so a
// server that never stops sending cannot fill the memory.
inline constexpr std::size_t kControlPlaneMaxBodyBytes = 16 * 1024 * 1024;

// A new request with the control plane's time limit and body cap and nothing else: no user
// agent, no default headers, proxies from the environment, certificates verified. Every request
// is sent on a transfer of its own; nothing is shared or kept between requests.
http::Request control_plane_client(std::string_view method, std::string url);

// Sends a request made by control_plane_client. A failure to set up the transfer gives
// "failed to create control plane HTTP client: {}"; an answer longer than the request's cap gives
// `transport_message` with "response body exceeds {size}" ("16 MiB"); any other failure to
// exchange gives `transport_message` with the transport's description of the failure.
std::expected<http::Response, std::string> control_plane_transfer(const http::Request& request,
                                                                  std::string_view transport_message);

// The absolute address of `route` below `base`: a path in the base address is kept, whatever
// slashes stand at the seam ("https://h/api///" + "/v1/x" gives "https://h/api/v1/x"). A route
// that would leave the base address's scheme, host and port is refused.
std::expected<std::string, std::string> control_plane_endpoint(std::string_view base, std::string_view route);

// The session guard of user-scoped requests: adds "Authorization: Bearer {token}" from the
// stored desktop session. Fails, and the request must not be sent, with
// "user id cannot be empty", the session file's read or parse message,
// "No desktop session is available. Sign in again.",
// "Desktop session does not match this account. Sign in again.",
// "Desktop session belongs to another control plane. Sign in again." (the request goes
// elsewhere than the stored API address), or "Desktop session has expired. Sign in again."
// (the expired session file is deleted). Works on the file only, without the sign-in lock.
std::expected<http::Request, std::string> with_desktop_session(http::Request request, std::string_view user_id);

// The detail of a refused request's body: none for an empty body or an HTML page; the `error`
// of a JSON error object when it is not blank; otherwise the whole trimmed body.
std::optional<std::string> control_plane_error_detail(std::string_view body);
// "{label} returned {code} {reason}[: {detail}][ {hint}]" for a status outside 200-299. The hint of
// a 404 is the route's own, unless the detail says the installation is not registered; a 403
// without detail always has one.
std::string control_plane_response_error(const http::Response& response, const ControlPlaneRoute& route);

struct ControlPlaneCall {
  std::string api_url;
  ControlPlaneRoute route;
  http::Headers query;                      // name/value pairs appended in order, form-encoded
  std::optional<std::string> json_body;     // compact JSON, sent as application/json
  std::optional<std::string> user_id;       // given: the request goes through with_desktop_session
  std::optional<std::string> bearer_token;  // a bearer token of the caller's own (revocation)
  // The exchange's time limit; the application always gives kControlPlaneTimeout.
  std::chrono::milliseconds timeout = kControlPlaneTimeout;
};

// Steps up to the status check: the answer of a status from 200 to 299, or one message.
std::expected<http::Response, std::string> control_plane_send(const ControlPlaneCall& call);

// The whole call: the answer read as `R`, or one message.
template <class R>
std::expected<R, std::string> control_plane_call(const ControlPlaneCall& call) {
  auto response = BV_TRY(control_plane_send(call));
  auto value = read_text<R>(response.body);
  if (!value) return std::unexpected(fmt(call.route.parse_message, value.error()));
  return std::move(*value);
}

}  // namespace bv
