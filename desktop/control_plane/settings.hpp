#pragma once
// The control plane's address and this installation's registration, stored in
// "control-plane-settings.json", and the developer environment switch that moves the
// installation from one control plane to another.
//
// A bearer token must never reach a control plane other than the one that issued it, so every
// change of the stored API address signs the user out (session file and memory), and every
// command that writes the settings after a request does so under the settings lock, on the
// settings as they are then, and only when the environment is still the one it started in.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/codec.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {

struct AppState;

struct ControlPlaneSettings {
  std::string api_url;
  std::optional<std::string> installation_id;
  std::optional<std::uint64_t> registered_at;
  std::optional<std::uint64_t> last_checked_at;
  std::optional<std::uint64_t> last_event_synced_at;
  std::optional<std::uint64_t> event_sync_baseline_at;

  static constexpr std::string_view record_name = "ControlPlaneSettings";
  static constexpr auto fields() {
    using S = ControlPlaneSettings;
    return std::tuple{req("apiUrl", &S::api_url),
                      opt("installationId", &S::installation_id),
                      opt("registeredAt", &S::registered_at),
                      opt("lastCheckedAt", &S::last_checked_at),
                      opt("lastEventSyncedAt", &S::last_event_synced_at),
                      opt("eventSyncBaselineAt", &S::event_sync_baseline_at)};
  }
  bool operator==(const ControlPlaneSettings&) const = default;
};

// The addresses of the three environments. The local one is the default API address.
inline constexpr std::string_view kLocalControlPlaneApiUrl = "http://127.0.0.1:8787";
inline constexpr std::string_view kLocalWebPortalUrl = "http://localhost:3000";
inline constexpr std::string_view kStagingControlPlaneApiUrl = "https://api.staging.brimvale.app";
inline constexpr std::string_view kStagingWebPortalUrl = "https://app.staging.brimvale.app";
inline constexpr std::string_view kProductionControlPlaneApiUrl = "https://api.brimvale.app";
inline constexpr std::string_view kProductionWebPortalUrl = "https://app.brimvale.app";

ControlPlaneSettings default_control_plane_settings();

// Trims the address and every trailing "/", and checks that it is an absolute http or https
// URL with a host. The accepted text keeps its case, path and query.
std::expected<std::string, std::string> normalize_control_plane_api_url(std::string_view text);
// A loopback host ("localhost", "127.0.0.1", "[::1]") on port 8787.
std::expected<bool, std::string> is_local_control_plane_api_url(std::string_view text);

// The stored settings, or the defaults when there is no file. A stored address that is not
// accepted reads as the local development address.
std::expected<ControlPlaneSettings, std::string> read_control_plane_settings();
std::expected<void, std::string> write_control_plane_settings(const ControlPlaneSettings& settings);

// The stored settings with `apiUrl` replaced by the accepted `api_url` when one is given.
// Nothing is written.
std::expected<ControlPlaneSettings, std::string> control_plane_settings_for_request(
    const std::optional<std::string>& api_url);

// The stored settings, read while holding the settings lock, which stays held as long as the
// object lives: no save, switch or agent command changes the settings meanwhile. Take it before
// the sign-in lock, never after.
struct HeldControlPlaneSettings {
  StateLock lock;
  ControlPlaneSettings settings;
};
std::expected<HeldControlPlaneSettings, std::string> hold_control_plane_settings();

// What an agent command read before its requests: the settings it works with and the
// environment (stored address, switch time and the count of switches this process made) they
// came from. The count tells apart two switches within the same second.
struct RequestSettings {
  ControlPlaneSettings settings;
  std::string stored_api_url;
  std::optional<std::uint64_t> stored_baseline_at;
  std::uint64_t switches_seen = 0;
};
std::expected<RequestSettings, std::string> read_request_settings(const std::optional<std::string>& api_url);

inline constexpr std::string_view kSettingsChangedMessage =
    "Control plane settings changed while this request was under way. Try again.";

// Writes what an agent command learnt after its requests. Under the settings lock: re-reads
// the stored settings; fails with kSettingsChangedMessage (writing nothing) when the stored
// address or switch time is no longer the one the command started from; otherwise sets the
// command's API address, lets `change` set the command's own fields, runs `before_write` (which
// may fail and then nothing is written), signs the user out when the stored address changes,
// writes and returns the settings as written.
std::expected<ControlPlaneSettings, std::string> store_request_settings(
    AppState& state, const RequestSettings& started, const std::function<void(ControlPlaneSettings&)>& change,
    const std::function<std::expected<void, std::string>()>& before_write = {});

// Saves a new API address without the environment clean-up (the user is still signed out
// when the address changes).
std::expected<ControlPlaneSettings, std::string> save_control_plane_api_url(AppState& state, std::string_view api_url);

// Moves to another control plane (or, forced, starts the current one afresh): signs out,
// deletes the state that belongs to the old control plane and forgets the installation id.
std::expected<ControlPlaneSettings, std::string> switch_control_plane_environment(std::string_view api_url,
                                                                                  AppState& state, bool force);

// The codecs of the records above are compiled once, in settings.cpp.
extern template struct codec::RecordCodec<ControlPlaneSettings>;

}  // namespace bv
