#pragma once
// The desktop session file ("desktop-auth-session.json"), the sign-in status the page polls,
// the remembered developer options access of tester accounts
// ("developer-options-access.json"), and the decoder of a token's payload segment.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/codec.hpp"
#include "core/desktop_auth.hpp"

namespace bv {

struct AppState;

struct DesktopAuthStatus {
  std::string status;  // "idle", "waiting", "authenticated" or "error"
  std::optional<DesktopAuthSession> session;
  std::optional<std::string> error;

  static constexpr std::string_view record_name = "DesktopAuthStatus";
  static constexpr auto fields() {
    using S = DesktopAuthStatus;
    return std::tuple{req("status", &S::status), opt("session", &S::session), opt("error", &S::error)};
  }
};

struct DeveloperOptionsAccess {
  bool remembered = false;
  std::optional<std::string> user_id;
  std::optional<std::uint64_t> granted_at;

  static constexpr std::string_view record_name = "DeveloperOptionsAccess";
  static constexpr auto fields() {
    using A = DeveloperOptionsAccess;
    return std::tuple{req("remembered", &A::remembered), opt("userId", &A::user_id), opt("grantedAt", &A::granted_at)};
  }
  bool operator==(const DeveloperOptionsAccess&) const = default;
};

// A token may go into an Authorization header: not blank, and no control characters.
bool session_token_is_sendable(std::string_view token);
// A trimmed user id and a sendable token, and an expiry strictly after `now`.
bool desktop_auth_session_usable(const DesktopAuthSession& session, std::uint64_t now);

// The stored session, none when there is no file.
std::expected<std::optional<DesktopAuthSession>, std::string> read_desktop_auth_session();
std::expected<void, std::string> write_desktop_auth_session(const DesktopAuthSession& session);
// Deletes the session file; a missing file is fine.
std::expected<void, std::string> clear_desktop_auth_session();

// Deletes the session file and forgets the session, a pending sign-in and the last sign-in
// error: what the environment switch, an address change and logout do.
std::expected<void, std::string> sign_out_locally(AppState& state);

std::expected<DesktopAuthStatus, std::string> auth_status(AppState& state);

std::expected<DeveloperOptionsAccess, std::string> read_developer_options_access();
std::expected<void, std::string> write_developer_options_access(const DeveloperOptionsAccess& access);
// Deletes the file; a missing file is fine.
std::expected<void, std::string> clear_developer_options_access();
std::expected<DeveloperOptionsAccess, std::string> developer_options_access_forget();

// The JSON value of a token's second "."-separated piece (base64 in either alphabet, padding
// optional); none when the piece is missing, not base64 or not JSON. No signature is checked.
std::optional<Json> jwt_payload_json(std::string_view token);

// The codecs of the records above are compiled once, in session.cpp.
extern template struct codec::RecordCodec<DesktopAuthStatus>;
extern template struct codec::RecordCodec<DeveloperOptionsAccess>;

}  // namespace bv
