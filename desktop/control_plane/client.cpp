/*
 * Builds, sends and judges the requests to the control plane. control_plane_send is the whole
 * path: it joins address and route, adds the query, credentials and body, transfers the request,
 * and turns a status outside 200 to 299 into a readable message. The other functions are its
 * steps. Nothing is kept between calls; the session and the settings are read from storage when a
 * request needs them.
 */
#include "desktop/control_plane/client.hpp"

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/url.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/control_plane/settings.hpp"

namespace bv {

namespace {

// The error body of the API. A body without the "error" key does not read as this record and is
// shown as plain text instead.
struct ControlPlaneApiError {
  std::string error;
  static constexpr std::string_view record_name = "ControlPlaneApiError";
  static constexpr auto fields() { return std::tuple{req("error", &ControlPlaneApiError::error)}; }
};

// Picks the advice added to an error message; an empty result means none. The view points to a
// literal or into the route, so it must not outlive the route.
std::string_view hint_for(long status, const ControlPlaneRoute& route, const std::optional<std::string>& detail) {
  if (status == 404) {
    // The comparison is exact, so a change in the server's wording falls back to the route's own
    // hint.
    if (detail && *detail == "Agent installation is not registered.")
      return "Register this installation again, then retry.";
    return route.not_found_hint;
  }
  if (status == 403 && !detail)
    return "The control-plane API refused this request. If you are using staging or production, connect the VPN and "
           "retry.";
  return {};
}

}  // namespace

// Sets the default limits for time and body size; control_plane_send then replaces the time limit
// with the call's own.
http::Request control_plane_client(std::string_view method, std::string url) {
  http::Request request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.timeout = kControlPlaneTimeout;
  request.max_body_bytes = kControlPlaneMaxBodyBytes;
  return request;
}

// transport_message is a format with a place for the cause, so the caller decides how a failed
// transfer reads. An HTTP error status is not a failure here and comes back as a response.
std::expected<http::Response, std::string> control_plane_transfer(const http::Request& request,
                                                                  std::string_view transport_message) {
  auto response = http::perform(request);
  if (response) return std::move(*response);
  // An internal error arises on this side, so it does not use the message about reaching the
  // control plane.
  if (response.error().kind == http::ErrorKind::Internal)
    return std::unexpected(fmt("failed to create control plane HTTP client: {}", response.error().message));
  if (response.error().kind == http::ErrorKind::TooLarge)
    return std::unexpected(
        fmt(transport_message, fmt("response body exceeds {}", byte_size_text(request.max_body_bytes))));
  return std::unexpected(fmt(transport_message, response.error().message));
}

std::expected<std::string, std::string> control_plane_endpoint(std::string_view base, std::string_view route) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  auto parsed = url::parse(std::string(base) + "/");
  if (!parsed) return std::unexpected(fmt("Control plane API URL is invalid: {}", parsed.error()));
  while (!route.empty() && route.front() == '/') route.remove_prefix(1);
  auto joined = url::resolve(*parsed, route);
  if (!joined) return std::unexpected(fmt("failed to build control plane endpoint: {}", joined.error()));
  // A route that is itself a full address would resolve to another host, so the result must keep
  // the scheme, host and port of the base.
  if (!url::same_origin(*parsed, *joined))
    return std::unexpected("failed to build control plane endpoint: the route leaves the control plane address");
  return url::serialize(*joined);
}

// Adds the stored session's token only if the session belongs to this user, is still usable and
// was issued by the request's target. The checks run before the header is added, so a failure
// returns no request at all.
std::expected<http::Request, std::string> with_desktop_session(http::Request request, std::string_view user_id) {
  std::string_view wanted = trim(user_id);
  if (wanted.empty()) return std::unexpected("user id cannot be empty");
  auto stored = BV_TRY(read_desktop_auth_session());
  if (!stored) return std::unexpected("No desktop session is available. Sign in again.");
  const DesktopAuthSession& session = *stored;
  if (trim(session.user_id) != wanted)
    return std::unexpected("Desktop session does not match this account. Sign in again.");
  // An expired session is deleted here, so the next call reports that there is none. If the
  // deletion fails, that error is returned instead.
  if (!desktop_auth_session_usable(session, unix_timestamp())) {
    BV_TRY(clear_desktop_auth_session());
    return std::unexpected("Desktop session has expired. Sign in again.");
  }
  // The session was issued by the control plane whose address is stored now (an address
  // change deletes it first), so its token goes there and nowhere else.
  auto settings = BV_TRY(read_control_plane_settings());
  auto target = url::parse(request.url);
  auto issuer = url::parse(settings.api_url);
  // An address that cannot be parsed counts as a mismatch, so the token is not attached.
  if (!target || !issuer || !url::same_origin(*target, *issuer))
    return std::unexpected("Desktop session belongs to another control plane. Sign in again.");
  request.headers.emplace_back("Authorization", "Bearer " + session.session_token);
  return request;
}

// Returns nothing for a blank body or an HTML page, such as one from a proxy, which would be
// unreadable inside a message.
std::optional<std::string> control_plane_error_detail(std::string_view body) {
  std::string_view trimmed = trim(body);
  if (trimmed.empty()) return std::nullopt;
  // Only the first 512 characters are searched for tags, in lower case so that "<HTML>" matches
  // too.
  std::string head = ascii_lower(first_chars(trimmed, 512));
  if (head.starts_with("<!doctype html") || head.starts_with("<html") || head.find("<head>") != std::string::npos ||
      head.find("<body") != std::string::npos || head.find("<title>") != std::string::npos)
    return std::nullopt;
  auto api_error = read_text<ControlPlaneApiError>(trimmed);
  // A blank "error" value says nothing, so the whole body is used in that case.
  if (api_error && !trim(api_error->error).empty()) return std::move(api_error->error);
  return std::string(trimmed);
}

std::string control_plane_response_error(const http::Response& response, const ControlPlaneRoute& route) {
  // Invalid UTF-8 is replaced first, so the message is valid text whatever bytes arrive.
  auto detail = control_plane_error_detail(json::lossy_utf8(response.body));
  std::string_view reason = http::standard_reason_phrase(response.status);
  if (reason.empty()) reason = "<unknown status code>";
  // For a 404 with the detail "No such route" the parts add up to "Control plane capabilities
  // check returned 404 Not Found: No such route", followed by the route's hint if it has one.
  std::string message = fmt("{} returned {} {}", route.label, response.status, reason);
  if (detail) message += fmt(": {}", *detail);
  if (auto hint = hint_for(response.status, route, detail); !hint.empty()) message += fmt(" {}", hint);
  return message;
}

std::expected<http::Response, std::string> control_plane_send(const ControlPlaneCall& call) {
  auto endpoint = BV_TRY(control_plane_endpoint(call.api_url, call.route.path));
  http::Request request = control_plane_client(call.route.method, http::append_query(endpoint, call.query));
  request.timeout = call.timeout;
  if (call.user_id) {
    // The request is moved in and comes back only if the session passes; otherwise the function
    // returns here and nothing is sent.
    auto guarded = BV_TRY(with_desktop_session(std::move(request), *call.user_id));
    request = std::move(guarded);
  }
  if (call.bearer_token) request.headers.emplace_back("Authorization", "Bearer " + *call.bearer_token);
  if (call.json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = *call.json_body;
  }
  auto response = BV_TRY(control_plane_transfer(request, call.route.transport_message));
  // A redirect status that arrives here is an error too, since only 2xx answers count as success.
  if (response.status < 200 || response.status > 299)
    return std::unexpected(control_plane_response_error(response, call.route));
  return response;
}

}  // namespace bv
