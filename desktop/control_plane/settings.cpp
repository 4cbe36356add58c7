/*
 * Reads, checks and changes the stored control plane settings. Stored addresses are normalised on
 * the way in, so later comparisons work on the accepted form. The functions that save, store or
 * switch take the settings lock, re-read, sign the user out if the address moves, and write last.
 * A request works without that lock: read_request_settings records the environment it began in,
 * and store_request_settings refuses to write if that has changed since. A counter kept in this
 * process marks switches that the stored values alone cannot tell apart.
 */
#include "desktop/control_plane/settings.hpp"

#include <atomic>
#include <mutex>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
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
  // Only the returned copy changes; the other fields are kept and the file stays as it is.
  stored.api_url = address ? *address : std::string(kLocalControlPlaneApiUrl);
  return stored;
}

// The settings under a lock the caller holds.
std::expected<ControlPlaneSettings, std::string> read_held(const StateLock& held) {
  auto stored = BV_TRY(kSettingsFile.read(held));
  return accepted(std::move(stored));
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
  auto stored = BV_TRY(kSettingsFile.read());
  return accepted(std::move(stored));
}

std::expected<HeldControlPlaneSettings, std::string> hold_control_plane_settings() {
  auto held = BV_TRY(kSettingsFile.lock());
  auto settings = BV_TRY(read_held(held));
  return HeldControlPlaneSettings{std::move(held), std::move(settings)};
}

std::expected<void, std::string> write_control_plane_settings(const ControlPlaneSettings& settings) {
  return kSettingsFile.write(settings);
}

std::expected<ControlPlaneSettings, std::string> control_plane_settings_for_request(
    const std::optional<std::string>& api_url) {
  auto started = BV_TRY(read_request_settings(api_url));
  return std::move(started.settings);
}

std::expected<RequestSettings, std::string> read_request_settings(const std::optional<std::string>& api_url) {
  // Counted before the read: a switch between the two makes the command fail later rather
  // than write over the new environment.
  const std::uint64_t switches = environment_switches.load();
  auto stored = BV_TRY(read_control_plane_settings());
  // The stored address is noted before the requested one replaces it below, because
  // store_request_settings compares it with the file, not with the address the request used.
  RequestSettings out{stored, stored.api_url, stored.event_sync_baseline_at, switches};
  if (api_url) {
    auto accepted = BV_TRY(normalize_control_plane_api_url(*api_url));
    out.settings.api_url = std::move(accepted);
  }
  return out;
}

std::expected<ControlPlaneSettings, std::string> store_request_settings(
    AppState& state, const RequestSettings& started, const std::function<void(ControlPlaneSettings&)>& change,
    const std::function<std::expected<void, std::string>()>& before_write) {
  auto held = BV_TRY(kSettingsFile.lock());
  auto current = BV_TRY(read_held(held));
  // Any one difference is enough. A forced reset keeps the address, and one within the same second
  // keeps the baseline too, which leaves only the counter to show it.
  if (current.api_url != started.stored_api_url || current.event_sync_baseline_at != started.stored_baseline_at ||
      environment_switches.load() != started.switches_seen)
    return std::unexpected(std::string(kSettingsChangedMessage));
  const bool address_changes = started.settings.api_url != current.api_url;
  current.api_url = started.settings.api_url;
  // Applied to the settings just read under the lock, so fields another command stored in the
  // meantime survive.
  change(current);
  if (before_write) {
    BV_TRY(before_write());
  }
  // Signing out comes after before_write, so its failure leaves the session alone, and ahead of
  // the write, so a failed sign-out leaves the old address in place.
  if (address_changes) {
    BV_TRY(sign_out_locally(state));
  }
  BV_TRY(kSettingsFile.write(held, current));
  return current;
}

std::expected<ControlPlaneSettings, std::string> save_control_plane_api_url(AppState& state, std::string_view api_url) {
  auto held = BV_TRY(kSettingsFile.lock());
  auto settings = BV_TRY(read_held(held));
  // Checked before the sign-out, so a refused address does not end the session.
  auto address = BV_TRY(normalize_control_plane_api_url(api_url));
  if (address != settings.api_url) {
    BV_TRY(sign_out_locally(state));
  }
  settings.api_url = std::move(address);
  BV_TRY(kSettingsFile.write(held, settings));
  return settings;
}

std::expected<ControlPlaneSettings, std::string> switch_control_plane_environment(std::string_view api_url,
                                                                                  AppState& state, bool force) {
  // Held to the end, so no agent command or sign-in stores anything for the old control
  // plane half-way through the switch.
  auto held = BV_TRY(kSettingsFile.lock());
  auto settings = BV_TRY(read_held(held));
  auto address = BV_TRY(normalize_control_plane_api_url(api_url));
  const std::uint64_t now = unix_timestamp();
  if (address == settings.api_url && !force) {
    // Nothing moves, but the write still replaces a stored address that was not accepted and was
    // read as the local one.
    BV_TRY(kSettingsFile.write(held, settings));
    return settings;
  }
  // Counted before anything is removed, so a command already under way is refused even if the
  // switch fails part-way.
  environment_switches.fetch_add(1);
  BV_TRY(sign_out_locally(state));
  for (const StateFileSpec* file : state_files::all()) {
    if (file->owner != StateOwner::ControlPlane) continue;
    // The first failure ends the switch: files already removed stay removed, and the settings
    // still name the old address.
    BV_TRY(remove_state_file(*file));
  }
  // Starts from an empty record, so the installation id, the registration time and the check and
  // sync times do not carry over.
  ControlPlaneSettings next;
  next.api_url = std::move(address);
  next.event_sync_baseline_at = now;
  BV_TRY(kSettingsFile.write(held, next));
  return next;
}

template struct codec::RecordCodec<ControlPlaneSettings>;

}  // namespace bv
