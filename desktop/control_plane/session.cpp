/*
 * Keeps the desktop sign-in state in two places, a session file and the mutex-guarded
 * `desktop_auth` value in `AppState`, and derives the current status from both. Memory is
 * consulted first and the file only when memory holds no session, error or pending login. A
 * session that is no longer usable is removed from wherever it was found. Developer options access
 * has its own file, and a separate helper decodes JWT payloads.
 */
#include "desktop/control_plane/session.hpp"

#include <mutex>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {
constexpr StateFile<DesktopAuthSession> kSessionFile{state_files::desktop_auth_session};
constexpr StateFile<DeveloperOptionsAccess> kAccessFile{state_files::developer_options_access};
}  // namespace

bool session_token_is_sendable(std::string_view token) {
  if (trim(token).empty()) return false;
  for (char c : token) {
    // Without the cast, bytes from 0x80 up could be negative where `char` is signed, and would be
    // rejected as control characters. Spaces inside the token pass.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

bool desktop_auth_session_usable(const DesktopAuthSession& session, std::uint64_t now) {
  // A session without an expiry is unusable. The limit is exclusive: one expiring at 100 works at
  // 99 but not at 100.
  return !trim(session.user_id).empty() && session_token_is_sendable(session.session_token) &&
         session.session_expires_at && now < *session.session_expires_at;
}

std::expected<std::optional<DesktopAuthSession>, std::string> read_desktop_auth_session() {
  return kSessionFile.read_if_present();
}

std::expected<void, std::string> write_desktop_auth_session(const DesktopAuthSession& session) {
  return kSessionFile.write(session);
}

std::expected<void, std::string> clear_desktop_auth_session() {
  return kSessionFile.remove();
}

std::expected<void, std::string> sign_out_locally(AppState& state) {
  // The file goes first. If it can't be removed, the error returns with the memory state intact,
  // so the user isn't shown as signed out while a session remains on disk.
  if (auto cleared = clear_desktop_auth_session(); !cleared) return cleared;
  std::lock_guard lock(state.desktop_auth->mutex);
  auto& auth = state.desktop_auth->value;
  auth.session.reset();
  auth.pending_login.reset();
  auth.login_error.reset();
  return {};
}

std::expected<DesktopAuthStatus, std::string> auth_status(AppState& state) {
  std::lock_guard lock(state.desktop_auth->mutex);
  auto& auth = state.desktop_auth->value;
  const std::uint64_t now = unix_timestamp();
  // Reads `auth.session` when called, so the session must be set or reset before `build` runs.
  auto build = [&](std::string_view status) {
    return DesktopAuthStatus{std::string(status), auth.session, status == "error" ? auth.login_error : std::nullopt};
  };
  if (auth.session) {
    if (desktop_auth_session_usable(*auth.session, now)) return build("authenticated");
    // After dropping an expired session the checks continue, so a login error or pending login can
    // still decide the status.
    BV_TRY(clear_desktop_auth_session());
    auth.session.reset();
  }
  if (auth.login_error) return build("error");
  if (auth.pending_login) return build("waiting");
  // Reached only when memory is empty, such as after a restart. A usable session is then kept in
  // memory and later calls skip the file.
  auto stored = BV_TRY(read_desktop_auth_session());
  if (!stored) return build("idle");
  if (desktop_auth_session_usable(*stored, now)) {
    auth.session = std::move(*stored);
    return build("authenticated");
  }
  BV_TRY(clear_desktop_auth_session());
  return build("idle");
}

std::expected<DeveloperOptionsAccess, std::string> read_developer_options_access() {
  return kAccessFile.read();
}

std::expected<void, std::string> write_developer_options_access(const DeveloperOptionsAccess& access) {
  return kAccessFile.write(access);
}

std::expected<void, std::string> clear_developer_options_access() {
  return kAccessFile.remove();
}

std::expected<DeveloperOptionsAccess, std::string> developer_options_access_forget() {
  BV_TRY(clear_developer_options_access());
  // Reading after the removal returns the state that now holds, not the forgotten one.
  return read_developer_options_access();
}

// Decodes the part between the first and second dots. The signature isn't checked, so the result
// is only what the token claims.
std::optional<Json> jwt_payload_json(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view piece = token.substr(first + 1);
  if (size_t second = piece.find('.'); second != std::string_view::npos) piece = piece.substr(0, second);

  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : piece) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+' || c == '-')
      v = 62;
    else if (c == '/' || c == '_')
      v = 63;
    else if (c == '=')
      break;
    else
      return std::nullopt;
    // Each character adds 6 bits and a byte leaves once 8 are waiting. For "e30" the values 30, 55
    // and 52 give 0x7B and 0x7D, which is `{}`, and the 2 bits left over are dropped. Old bits
    // shifting out of the top do no harm, as at most 12 are pending.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  auto node = json::parse(bytes, json::ParseMode::Value);
  if (!node) return std::nullopt;
  return json::to_nlohmann(*node);
}

template struct codec::RecordCodec<DesktopAuthStatus>;
template struct codec::RecordCodec<DeveloperOptionsAccess>;

}  // namespace bv
