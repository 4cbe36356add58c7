#include "desktop/control_plane/settings.hpp"

#include <atomic>
#include <mutex>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {

const StateFile<ControlPlaneSettings> kSettingsFile{state_files::control_plane_settings,
                                                  default_control_plane_settings};

// Environment switches and resets made by this process. Changed only under the settings lock.
std::atomic<std::uint64_t> environment_switches{0};

// A stored address that is not accepted reads as the local development address.
ControlPlaneSettings accepted(ControlPlaneSettings stored) {
  auto address = normalize_control_plane_api_url(stored.api_url);
  stored.api_url = address ? *address : std::string(kLocalControlPlaneApiUrl);
  return stored;
}

// The settings under a lock the caller holds.
std::expected<ControlPlaneSettings, std::string> read_held(const StateLock& held) {
  auto stored = kSettingsFile.read(held);
  if (!stored) return stored;
  return accepted(std::move(*stored));
}

}  // namespace

ControlPlaneSettings default_control_plane_settings() {
  ControlPlaneSettings s;
  s.api_url = std::string(kLocalControlPlaneApiUrl);
  return s;
}

std::expected<std::string, std::string> normalize_control_plane_api_url(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (t.empty()) return std::unexpected("Control plane API URL cannot be empty.");
  auto parsed = url::parse(t);
  if (!parsed) return std::unexpected(fmt("Control plane API URL is invalid: {}", parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected("Control plane API URL must use http or https.");
  if (!parsed->host || parsed->host->empty()) return std::unexpected("Control plane API URL must include a host.");
  return std::string(t);
}

std::expected<bool, std::string> is_local_control_plane_api_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(fmt("Control plane API URL is invalid: {}", parsed.error()));
  const auto& host = parsed->host;
  bool loopback = host && (*host == "localhost" || *host == "127.0.0.1" || *host == "[::1]");
  return loopback && url::port_or_default(*parsed) == 8787;
}

std::expected<ControlPlaneSettings, std::string> read_control_plane_settings() {
  auto stored = kSettingsFile.read();
  if (!stored) return stored;
  return accepted(std::move(*stored));
}

std::expected<HeldControlPlaneSettings, std::string> hold_control_plane_settings() {
  auto held = kSettingsFile.lock();
  if (!held) return std::unexpected(held.error());
  auto settings = read_held(*held);
  if (!settings) return std::unexpected(settings.error());
  return HeldControlPlaneSettings{std::move(*held), std::move(*settings)};
}

std::expected<void, std::string> write_control_plane_settings(const ControlPlaneSettings& settings) {
  return kSettingsFile.write(settings);
}

std::expected<ControlPlaneSettings, std::string> control_plane_settings_for_request(
    const std::optional<std::string>& api_url) {
  auto started = read_request_settings(api_url);
  if (!started) return std::unexpected(started.error());
  return std::move(started->settings);
}

std::expected<RequestSettings, std::string> read_request_settings(const std::optional<std::string>& api_url) {
  // Counted before the read: a switch between the two makes the command fail later rather
  // than write over the new environment.
  const std::uint64_t switches = environment_switches.load();
  auto stored = read_control_plane_settings();
  if (!stored) return std::unexpected(stored.error());
  RequestSettings out{*stored, stored->api_url, stored->event_sync_baseline_at, switches};
  if (api_url) {
    auto accepted = normalize_control_plane_api_url(*api_url);
    if (!accepted) return std::unexpected(accepted.error());
    out.settings.api_url = std::move(*accepted);
  }
  return out;
}

std::expected<ControlPlaneSettings, std::string> store_request_settings(
    AppState& state, const RequestSettings& started, const std::function<void(ControlPlaneSettings&)>& change,
    const std::function<std::expected<void, std::string>()>& before_write) {
  auto held = kSettingsFile.lock();
  if (!held) return std::unexpected(held.error());
  auto current = read_held(*held);
  if (!current) return current;
  if (current->api_url != started.stored_api_url || current->event_sync_baseline_at != started.stored_baseline_at ||
      environment_switches.load() != started.switches_seen)
    return std::unexpected(std::string(kSettingsChangedMessage));
  const bool address_changes = started.settings.api_url != current->api_url;
  current->api_url = started.settings.api_url;
  change(*current);
  if (before_write) {
    if (auto ok = before_write(); !ok) return std::unexpected(ok.error());
  }
  if (address_changes) {
    if (auto out = sign_out_locally(state); !out) return std::unexpected(out.error());
  }
  if (auto w = kSettingsFile.write(*held, *current); !w) return std::unexpected(w.error());
  return current;
}

std::expected<ControlPlaneSettings, std::string> save_control_plane_api_url(AppState& state, std::string_view api_url) {
  auto held = kSettingsFile.lock();
  if (!held) return std::unexpected(held.error());
  auto settings = read_held(*held);
  if (!settings) return settings;
  auto address = normalize_control_plane_api_url(api_url);
  if (!address) return std::unexpected(address.error());
  if (*address != settings->api_url) {
    if (auto out = sign_out_locally(state); !out) return std::unexpected(out.error());
  }
  settings->api_url = std::move(*address);
  if (auto w = kSettingsFile.write(*held, *settings); !w) return std::unexpected(w.error());
  return settings;
}

std::expected<ControlPlaneSettings, std::string> switch_control_plane_environment(std::string_view api_url,
                                                                                  AppState& state, bool force) {
  // Held to the end, so no agent command or sign-in stores anything for the old control
  // plane half-way through the switch.
  auto held = kSettingsFile.lock();
  if (!held) return std::unexpected(held.error());
  auto settings = read_held(*held);
  if (!settings) return settings;
  auto address = normalize_control_plane_api_url(api_url);
  if (!address) return std::unexpected(address.error());
  const std::uint64_t now = unix_timestamp();
  if (*address == settings->api_url && !force) {
    if (auto w = kSettingsFile.write(*held, *settings); !w) return std::unexpected(w.error());
    return settings;
  }
  environment_switches.fetch_add(1);
  if (auto out = sign_out_locally(state); !out) return std::unexpected(out.error());
  for (const StateFileSpec* file : state_files::all()) {
    if (file->owner != StateOwner::ControlPlane) continue;
    if (auto removed = remove_state_file(*file); !removed) return std::unexpected(removed.error());
  }
  ControlPlaneSettings next;
  next.api_url = std::move(*address);
  next.event_sync_baseline_at = now;
  if (auto w = kSettingsFile.write(*held, next); !w) return std::unexpected(w.error());
  return next;
}

}  // namespace bv
