#pragma once
// The application configuration compiled into the executable: identity, the main window, the
// window shell's permission tables, the updater settings and the embedded front end.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets.hpp"
#include "core/semver.hpp"
#include "core/version.hpp"

namespace bv {

inline constexpr std::string_view kProductName = "Brimvale";

struct WindowSize {
  int width = 0;
  int height = 0;
};

struct WindowConfig {
  std::string label;
  std::string page;  // path of the embedded page, with its query if any
  std::string title;
  WindowSize inner_size;
  std::optional<WindowSize> min_inner_size;
  std::optional<WindowSize> max_inner_size;
  bool center = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
};

struct BuildSettings {
  std::string dev_url;        // the page's local development server
  std::string frontend_dist;  // "../dist", relative to the native project folder
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
};

// A plugin's commands as the window shell knows them; permission names derive from them.
struct PluginManifest {
  std::string plugin;                 // "updater", "core:window", ...
  std::vector<std::string> commands;  // "check", "download_and_install", ...
  std::vector<std::string> default_set;
};

// A capability grants plugin commands ("plugin:updater|check") to windows matching a pattern.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // label patterns; "*" matches any run of characters
  bool local_only = true;
  std::vector<std::string> commands;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  BuildSettings build;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  std::vector<std::string> bundle_icons;
  UpdaterConfig updater;
};

struct ApplicationContext {
  AppConfig config;
  std::span<const EmbeddedAsset> assets;
  std::vector<Capability> capabilities;
  std::vector<PluginManifest> manifests;
  PackageInfo package;
  WindowIcon default_window_icon;
};

// Builds the context from the embedded values; fails only when an embedded value is malformed.
std::expected<ApplicationContext, std::string> build_application_context();

// The window that the configuration declares with `label`, or nullptr.
const WindowConfig* find_window(const ApplicationContext& context, std::string_view label);

// Whether `pattern` ("main", "*", "about-*") matches the window label.
bool window_pattern_matches(std::string_view pattern, std::string_view label);

// Whether a page in the window `window_label` may call the plugin command `command`
// ("plugin:updater|check"). Remote content never may.
bool plugin_command_allowed(const ApplicationContext& context, std::string_view window_label,
                            std::string_view command, bool local_content);

// Permission names that a manifest declares: "allow-x" and "deny-x" per command (underscores
// written as hyphens).
std::vector<std::string> manifest_permissions(const PluginManifest& manifest);

// The default window icon, drawn from the brand mark: `size` by `size` RGBA pixels.
WindowIcon brand_icon(int size);

// The About window's settings (created on demand, never by the configuration).
WindowConfig about_window_config();

// The window's settings for a screen whose work area (the screen less its panels) is `area`: as
// configured where the area holds the configured size; otherwise the window opens at the area's
// size in each direction that does not fit, and its minimum size comes down to what the area
// allows, so that no part of the window lies off the screen.
WindowConfig fitted_to_work_area(WindowConfig config, WindowSize area);

// A rectangle of the screen, in the same units as the window sizes.
struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// What a window manager draws around a window's inner area (its title bar and borders).
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// Where a mapped window goes so that the whole of it, frame included, lies in the work area.
struct FramedPlacement {
  WindowSize inner;      // the inner size
  WindowSize min_inner;  // the minimum inner size
  int x = 0;             // the frame's top left corner on the screen
  int y = 0;
};

// The placement of a window whose frame, `frame` around its inner area, stands at `outer` on a
// screen whose work area is `area`, its minimum inner size `min_inner`: nothing when the frame
// already lies in the area (or no area is known). Otherwise the inner size comes down in each
// direction where the frame does not fit, to the area less the frame, the minimum with it, and the
// frame moves the least that puts it inside the area.
std::optional<FramedPlacement> framed_in_work_area(ScreenRect area, ScreenRect outer, FrameExtents frame,
                                                   WindowSize min_inner);

}  // namespace bv
