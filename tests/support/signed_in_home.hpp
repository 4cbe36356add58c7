#pragma once
// A data directory signed in to the fake control plane: the control-plane settings point at the
// fake and a desktop session for a user is stored, as the page leaves them after sign-in. For
// the tests of commands that call user-scoped control-plane routes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_control_plane.hpp"
#include "tests/support/temp_home.hpp"

namespace bv::test {

inline constexpr const char* kSessionToken = "tok-123.abc";
inline constexpr std::uint64_t kFarFuture = 4102444800;  // 2100-01-01

inline void write_settings_file(const std::filesystem::path& data_dir, const std::string& api_url) {
  write_file(data_dir / "control-plane-settings.json", nlohmann::ordered_json({{"apiUrl", api_url}}).dump(2));
}

inline std::filesystem::path session_file(const std::filesystem::path& data_dir) {
  return data_dir / "desktop-auth-session.json";
}

inline void write_session_file(const std::filesystem::path& data_dir, const std::string& user_id,
                               std::uint64_t expires_at = kFarFuture) {
  nlohmann::ordered_json s = {{"code", "c"},          {"userId", user_id},           {"email", nullptr},
                              {"displayName", nullptr}, {"authenticatedAt", 1},      {"isTester", false},
                              {"sessionToken", kSessionToken}, {"sessionExpiresAt", expires_at}};
  write_file(session_file(data_dir), s.dump(2));
}

// Every file below `dir`, by path, with its content.
inline std::map<std::string, std::string> files_under(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[e.path().string()] = read_file(e.path());
  return out;
}

}  // namespace bv::test
