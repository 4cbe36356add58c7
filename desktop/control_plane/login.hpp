#pragma once
// Browser sign-in with a loopback callback, and logout.
//
// `auth_open_login` binds a listener on 127.0.0.1 (a free port), opens the portal's sign-in or
// sign-up page in the browser with the redirect address and a state text, and leaves a thread
// waiting for the browser's callback. The thread takes the first connection that sends a
// request whose Host names the listener (connections that stay silent or close unused, as a
// browser's pre-connections do, are dropped; requests for another host get 400 and waiting goes
// on), checks the request against its sign-in, exchanges the code for a desktop
// session, stores it, records the outcome in `DesktopAuthState` and only then answers the
// browser with a small page.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/codec.hpp"
#include "core/desktop_auth.hpp"
#include "core/url.hpp"

namespace bv {

struct AppState;
class AppServices;
template <class T>
struct Guarded;

enum class DesktopAuthIntent { signin, signup };
constexpr std::array<std::string_view, 2> enum_names(DesktopAuthIntent) { return {"signin", "signup"}; }

// `openError`, present only when the browser could not be opened, says why: the sign-in still
// waits for its callback, and the page shows `loginUrl` for the user to open by hand. When the
// browser opened, the answer is `{"loginUrl": ...}` alone.
struct DesktopAuthLoginStartResult {
  std::string login_url;
  std::optional<std::string> open_error;
  static constexpr std::string_view record_name = "DesktopAuthLoginStartResult";
  static constexpr auto fields() {
    return std::tuple{req("loginUrl", &DesktopAuthLoginStartResult::login_url),
                      omittable("openError", &DesktopAuthLoginStartResult::open_error)};
  }
};

struct DesktopAuthSessionExchangeRequest {
  std::string code;
  static constexpr std::string_view record_name = "DesktopAuthSessionExchangeRequest";
  static constexpr auto fields() { return std::tuple{req("code", &DesktopAuthSessionExchangeRequest::code)}; }
};

struct DesktopAuthSessionExchangeResult {
  std::string session_token;
  std::uint64_t session_expires_at = 0;
  std::string user_id;
  std::string email;
  std::string display_name;
  bool is_tester = false;
  std::uint64_t authenticated_at = 0;
  static constexpr std::string_view record_name = "DesktopAuthSessionExchangeResult";
  static constexpr auto fields() {
    using R = DesktopAuthSessionExchangeResult;
    return std::tuple{req("sessionToken", &R::session_token),
                      req("sessionExpiresAt", &R::session_expires_at),
                      req("userId", &R::user_id),
                      req("email", &R::email),
                      req("displayName", &R::display_name),
                      req("isTester", &R::is_tester),
                      req("authenticatedAt", &R::authenticated_at)};
  }
};

inline constexpr std::string_view kDesktopAuthLoginUrlVariable = "BRIMVALE_DESKTOP_AUTH_LOGIN_URL";
inline constexpr std::string_view kDesktopAuthSignupUrlVariable = "BRIMVALE_DESKTOP_AUTH_SIGNUP_URL";

// An absolute http or https address with a host.
std::expected<url::Url, std::string> parse_desktop_auth_login_url(std::string_view text);

// The portal page for the intent: the intent's override when it is not blank, else the local
// development portal, the production or staging portal, or the API host with "app." in place
// of "api.". `api_url` is the normalised API address.
std::expected<url::Url, std::string> desktop_auth_portal_page(DesktopAuthIntent intent, std::string_view api_url,
                                                              const std::optional<std::string>& login_override,
                                                              const std::optional<std::string>& signup_override);

// "desktop-{nanoseconds}-{process id}-{32 random hexadecimal digits}"; fails only when the
// system has no randomness to give.
std::expected<std::string, std::string> desktop_auth_state_text();

// The request target of the callback's request line, or the failure message.
std::expected<std::string, std::string> desktop_auth_callback_request_target(std::string_view request);
// The one-time code from the callback's target, checked against the expected state text.
std::expected<std::string, std::string> desktop_auth_callback_from_target(std::string_view target,
                                                                          std::string_view expected_state);
// Whether the request's one Host header names this listener: "127.0.0.1:{port}" or
// "localhost:{port}" (the name in any case). The listener answers any other request with 400.
bool desktop_auth_callback_host_allowed(std::string_view request, int port);
// The whole HTTP answer to the browser.
std::string desktop_auth_callback_response(bool signed_in);

// POST v1/auth/desktop/session: the code for a desktop session.
std::expected<DesktopAuthSession, std::string> exchange_desktop_auth_code(std::string_view code,
                                                                          std::string_view api_url);

// How long an accepted connection may take to deliver its request.
inline constexpr std::chrono::milliseconds kDesktopAuthRequestLineLimit{10000};

// The body of a listener thread: waits for the callback on `listen_fd` (closed at the end) and
// records the outcome.
void handle_desktop_auth_callback(int listen_fd, std::shared_ptr<Guarded<DesktopAuthState>> auth,
                                  std::string expected_state, std::string api_url,
                                  std::chrono::milliseconds request_line_limit = kDesktopAuthRequestLineLimit);

std::expected<DesktopAuthLoginStartResult, std::string> auth_open_login(AppState& state, AppServices& app,
                                                                        std::optional<DesktopAuthIntent> intent);

// Signs out here at once, and asks the control plane to revoke the token in the background.
std::expected<void, std::string> auth_logout(AppState& state);
// DELETE v1/auth/desktop/session with the token as bearer; the result is for tests only.
std::expected<void, std::string> revoke_desktop_session(std::string_view api_url, std::string_view token);

// The codecs of the records above are compiled once, in login.cpp.
extern template struct codec::RecordCodec<DesktopAuthLoginStartResult>;
extern template struct codec::RecordCodec<DesktopAuthSessionExchangeRequest>;
extern template struct codec::RecordCodec<DesktopAuthSessionExchangeResult>;

}  // namespace bv
