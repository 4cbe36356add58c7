#include "desktop/control_plane/settings.hpp"

#include <atomic>
#include <mutex>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {

namespace {

constexpr std::string_view kLabel = "control plane settings";

PathResult settings_path() { return app_data_path("control-plane-settings.json"); }

// Environment switches and resets made by this process. Changed only under the settings lock.
std::atomic<std::uint64_t> environment_switches{0};

// Reads the file at `path` (the caller may hold its lock).
std::expected<ControlPlaneSettings, std::string> read_settings_at(const std::filesystem::path& path) {
  auto stored = read_state<ControlPlaneSettings>(path, kLabel, default_control_plane_settings());
  if (!stored) return stored;
  auto accepted = normalize_control_plane_api_url(stored->api_url);
  stored->api_url = accepted ? *accepted : std::string(kLocalControlPlaneApiUrl);
  return stored;
}

// The files and folder that belong to one control plane, in the order the switch deletes them.
struct EnvironmentFile {
  PathResult (*path)();
  std::string_view label;
};
PathResult github_connection_mode_path() { return app_data_path("github-connection-mode.json"); }
const EnvironmentFile kEnvironmentFiles[] = {
    {github_connection_mode_path, "GitHub connection mode"},
    {active_task_workspace_links_path, "active task workspace links"},
    {active_task_work_plans_path, "active task work plans"},
    {active_task_feedback_work_plans_path, "active task feedback work plans"},
    {active_task_file_context_packs_path, "active task file context packs"},
    {active_task_implementation_proposals_path, "active task implementation proposals"},
    {active_task_feedback_fix_proposals_path, "active task feedback fix proposals"},
    {active_task_patch_previews_path, "active task patch previews"},
    {active_task_pull_request_proposals_path, "active task pull request proposals"},
    {action_queue_path, "approval queue"},
    {execution_records_path, "execution records"},
};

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
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  return read_settings_at(*path);
}

std::expected<HeldControlPlaneSettings, std::string> hold_control_plane_settings() {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  auto lock = lock_state_file(*path);
  auto settings = read_settings_at(*path);
  if (!settings) return std::unexpected(settings.error());
  return HeldControlPlaneSettings{std::move(lock), std::move(*settings)};
}

std::expected<void, std::string> write_control_plane_settings(const ControlPlaneSettings& settings) {
  return write_state(settings_path(), kLabel, settings);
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
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  auto lock = lock_state_file(*path);
  auto current = read_settings_at(*path);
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
  if (auto w = write_state(*path, kLabel, *current); !w) return std::unexpected(w.error());
  return current;
}

std::expected<ControlPlaneSettings, std::string> save_control_plane_api_url(AppState& state, std::string_view api_url) {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  auto lock = lock_state_file(*path);
  auto settings = read_settings_at(*path);
  if (!settings) return settings;
  auto accepted = normalize_control_plane_api_url(api_url);
  if (!accepted) return std::unexpected(accepted.error());
  if (*accepted != settings->api_url) {
    if (auto out = sign_out_locally(state); !out) return std::unexpected(out.error());
  }
  settings->api_url = std::move(*accepted);
  if (auto w = write_state(*path, kLabel, *settings); !w) return std::unexpected(w.error());
  return settings;
}

std::expected<ControlPlaneSettings, std::string> switch_control_plane_environment(std::string_view api_url,
                                                                                  AppState& state, bool force) {
  auto path = settings_path();
  if (!path) return std::unexpected(path.error());
  // Held to the end, so no agent command or sign-in stores anything for the old control
  // plane half-way through the switch.
  auto lock = lock_state_file(*path);
  auto settings = read_settings_at(*path);
  if (!settings) return settings;
  auto accepted = normalize_control_plane_api_url(api_url);
  if (!accepted) return std::unexpected(accepted.error());
  const std::uint64_t now = unix_timestamp();
  if (*accepted == settings->api_url && !force) {
    if (auto w = write_state(*path, kLabel, *settings); !w) return std::unexpected(w.error());
    return settings;
  }
  environment_switches.fetch_add(1);
  if (auto out = sign_out_locally(state); !out) return std::unexpected(out.error());
  for (const auto& file : kEnvironmentFiles) {
    auto file_path = file.path();
    if (!file_path) return std::unexpected(file_path.error());
    if (auto removed = remove_file_if_exists(*file_path, file.label); !removed) return std::unexpected(removed.error());
  }
  auto sync_dir = control_plane_event_sync_dir_path();
  if (!sync_dir) return std::unexpected(sync_dir.error());
  if (auto removed = remove_dir_if_exists(*sync_dir, "control plane event sync state"); !removed)
    return std::unexpected(removed.error());
  ControlPlaneSettings next;
  next.api_url = std::move(*accepted);
  next.event_sync_baseline_at = now;
  if (auto w = write_state(*path, kLabel, next); !w) return std::unexpected(w.error());
  return next;
}

}  // namespace bv
