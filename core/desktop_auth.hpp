#pragma once
// The signed-in user's session as stored in "desktop-auth-session.json", and the in-memory
// sign-in state that `AppState` keeps behind its own mutex.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/codec.hpp"

namespace bv {

struct DesktopAuthSession {
  std::string code;
  std::string user_id;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::uint64_t authenticated_at = 0;
  bool is_tester = false;
  std::string session_token;
  std::optional<std::uint64_t> session_expires_at;

  static constexpr std::string_view record_name = "DesktopAuthSession";
  static constexpr auto fields() {
    using S = DesktopAuthSession;
    return std::tuple{req("code", &S::code),
                      req("userId", &S::user_id),
                      opt("email", &S::email),
                      opt("displayName", &S::display_name),
                      req("authenticatedAt", &S::authenticated_at),
                      def("isTester", &S::is_tester),
                      def("sessionToken", &S::session_token),
                      opt("sessionExpiresAt", &S::session_expires_at)};
  }
};

struct DesktopAuthState {
  std::optional<DesktopAuthSession> session;
  std::optional<std::string> pending_login;
  std::optional<std::string> login_error;
};

// The codecs of the records above are compiled once, in desktop_auth.cpp.
extern template struct codec::RecordCodec<DesktopAuthSession>;

}  // namespace bv
