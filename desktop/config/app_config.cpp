/*
 * Builds the desktop shell's configuration in code and answers questions about it. One constant
 * table of plugin commands feeds both the plugin manifests and the single capability of the
 * application context, and the permission check later searches that capability to decide whether a
 * window may call a command. Separate helpers draw the icon pixel by pixel and fit window sizes
 * and positions to a screen's work area. The functions here keep no state of their own besides
 * that table.
 */
#include "app_config.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/try.hpp"

#ifndef BRIMVALE_UPDATER_ENDPOINT
// A build can define any of these four macros itself to replace the default. The double-braced
// parts are passed on unchanged in the updater's endpoint list.
#define BRIMVALE_UPDATER_ENDPOINT \
  "https://brimvale.vardon.dev/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"
#endif
#ifndef BRIMVALE_UPDATER_PUBKEY
#define BRIMVALE_UPDATER_PUBKEY                                                                            \
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTNDNzBDRTgwNUI2RUMwMgpSV1FDN0xZRjZBekg0OWZLN0Fr" \
  "UGJ5b0wzY0llc2pBVE1vMWU3RVlPcnVYZmRKYklYUnlVckt6Zgo="
#endif
#ifndef BRIMVALE_APP_IDENTIFIER
#define BRIMVALE_APP_IDENTIFIER "dev.vardon.brimvale"
#endif
#ifndef BRIMVALE_DEV_URL
#define BRIMVALE_DEV_URL "http://localhost:5173"
#endif

namespace bv {
namespace {

using Commands = std::vector<std::string>;

// Granted plugin commands, per plugin, as the window shell names them.
struct PluginCommands {
  const char* plugin;  // name used in "plugin:{name}|{command}"
  // Name the manifest is filed under; it differs from `plugin` for the core ones, as in "core:app"
  // against "app".
  const char* manifest;
  // These reach the capability as well as the manifest's default set, so adding a name here lets
  // the main window call it.
  Commands granted;
  // Listed in the manifest but not in the capability, so plugin_command_allowed() refuses them.
  Commands ungranted;
};

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. A plugin may have an empty granted list, as "dialog" does: it still gets a
// manifest, with an empty default set.
const std::vector<PluginCommands>& plugin_commands() {
  static const std::vector<PluginCommands> table = {
      {"app", "core:app",
       {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener", "shell_version"},
       {"app_hide", "app_show", "set_app_theme", "set_dock_visibility", "fetch_data_store_identifiers",
        "remove_data_store", "default_window_icon"}},
      {"event", "core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"image", "core:image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu", "core:menu",
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
        "set_as_app_menu", "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
        "text", "set_text", "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked",
        "set_icon"},
       {}},
      {"path", "core:path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"process", "process", {"exit", "restart"}, {}},
      {"resources", "core:resources", {"close"}, {}},
      {"tray", "core:tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
        "set_temp_dir_path", "set_icon_as_template", "set_show_menu_on_left_click"},
       {}},
      {"updater", "updater", {"check", "download", "install", "download_and_install"}, {}},
      {"webview", "core:webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_webview", "create_webview_window", "webview_close", "set_webview_size", "set_webview_position",
        "set_webview_focus", "set_webview_zoom", "print", "reparent", "clear_all_browsing_data", "webview_hide",
        "webview_show"}},
      {"window", "core:window",
       {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
        "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
        "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
        "is_always_on_top", "internal_toggle_maximize"},
       {"create", "close", "destroy", "set_size", "set_position", "set_min_size", "set_max_size", "hide", "show",
        "set_focus", "set_title", "maximize", "unmaximize", "minimize", "unminimize", "set_fullscreen",
        "start_dragging", "set_always_on_top", "center", "set_resizable"}},
      {"dialog", "dialog", {}, {"ask", "confirm", "message", "open", "save"}},
  };
  return table;
}

// Permission names use hyphens where command names use underscores: "emit_to" becomes "emit-to".
// The commands in the capability keep their underscores.
std::string hyphenated(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Draws the brand mark (two rings with centre dots on a 32-unit grid) with simple coverage
// anti-aliasing: cyan centred at (12, 20), amber at (20, 12).
void paint_ring(std::vector<std::uint8_t>& rgba, int size, double cx, double cy, const std::uint8_t rgb[3]) {
  // Pixels per grid unit: a size of 64 gives 2, so the mark keeps its proportions at every size.
  const double scale = size / 32.0;
  constexpr int kSamples = 4;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit in the middle of their sub-cells, at 0.125, 0.375, 0.625 and 0.875 of the
          // pixel, and are then converted to grid units to be compared with the centre.
          const double px = (x + (sx + 0.5) / kSamples) / scale;
          const double py = (y + (sy + 0.5) / kSamples) / scale;
          const double d = std::hypot(px - cx, py - cy);
          // The ring covers distances from 7.8 to 10.2 units, the dot everything up to 2.4. A
          // sample counts once at most, so `covered` stays within 0 to 16.
          if (std::abs(d - 9.0) <= 1.2 || d <= 2.4) ++covered;
        }
      }
      if (covered == 0) continue;
      const double alpha = static_cast<double>(covered) / (kSamples * kSamples);
      std::uint8_t* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      // The buffer holds colours that are not multiplied by their alpha. What lies beneath
      // therefore counts with its own alpha times the share left uncovered, and the sum is divided
      // by the resulting alpha. With 8 of 16 samples covered over an opaque pixel, alpha is 0.5
      // and the result stays opaque; a red of 246 over 0 becomes 123.
      const double under = p[3] / 255.0;
      const double out_alpha = alpha + under * (1 - alpha);
      for (int c = 0; c < 3; ++c) {
        const double blended = (rgb[c] * alpha + p[c] * under * (1 - alpha)) / (out_alpha > 0 ? out_alpha : 1);
        p[c] = static_cast<std::uint8_t>(std::lround(blended));
      }
      p[3] = static_cast<std::uint8_t>(std::lround(out_alpha * 255));
    }
  }
}

}  // namespace

// Returns `size` by `size` pixels of four bytes each, fully transparent where nothing is drawn.
// The centres lie about 11.3 units apart, less than two outer radii of 10.2, so the rings cross;
// amber is painted second and ends up on top there.
WindowIcon brand_icon(int size) {
  WindowIcon icon{size, size, std::vector<std::uint8_t>(static_cast<size_t>(size) * size * 4, 0)};
  static constexpr std::uint8_t kCyan[3] = {0x00, 0x9c, 0xa6};
  static constexpr std::uint8_t kAmber[3] = {0xf6, 0xc1, 0x4b};
  paint_ring(icon.rgba, size, 12, 20, kCyan);
  paint_ring(icon.rgba, size, 20, 12, kAmber);
  return icon;
}

// This window is not part of the context's window list, so find_window() does not find it there.
// Its label also matches no window of the default capability, which leaves it without plugin
// commands.
WindowConfig about_window_config() {
  WindowConfig about;
  about.label = "about";
  about.page = "index.html?window=about";
  about.title = "About Brimvale";
  about.inner_size = {380, 300};
  about.center = true;
  about.resizable = false;
  about.minimizable = false;
  about.maximizable = false;
  about.closable = true;
  return about;
}

// An area without a positive width and height leaves the configuration unchanged. Otherwise each
// dimension is capped on its own: 1680 by 940 in an area of 1280 by 700 becomes 1280 by 700. The
// minimum of 1360 by 720 shrinks to the same size, since it would otherwise stay larger than the
// area.
WindowConfig fitted_to_work_area(WindowConfig config, WindowSize area) {
  if (area.width <= 0 || area.height <= 0) return config;
  const auto fit = [&](WindowSize size) {
    return WindowSize{std::min(size.width, area.width), std::min(size.height, area.height)};
  };
  config.inner_size = fit(config.inner_size);
  if (config.min_inner_size) config.min_inner_size = fit(*config.min_inner_size);
  return config;
}

// `outer` includes the frame, while `min_inner` and the resulting inner sizes do not. No value
// means that there is nothing to change: the window already lies wholly inside, or one of the
// rectangles is empty.
std::optional<FramedPlacement> framed_in_work_area(ScreenRect area, ScreenRect outer, FrameExtents frame,
                                                   WindowSize min_inner) {
  if (area.width <= 0 || area.height <= 0 || outer.width <= 0 || outer.height <= 0) return std::nullopt;
  const bool inside = outer.x >= area.x && outer.y >= area.y && outer.x + outer.width <= area.x + area.width &&
                      outer.y + outer.height <= area.y + area.height;
  if (inside) return std::nullopt;
  const int across = frame.left + frame.right;
  const int down = frame.top + frame.bottom;
  FramedPlacement placement;
  // The cap applies to the outer size, and the frame is taken off afterwards. An outer height of
  // 968 in an area of 900 with 28 of frame gives an inner height of 872. The lower bound of 1
  // keeps the size positive when the frame alone fills the area.
  placement.inner = {std::max(1, std::min(outer.width, area.width) - across),
                     std::max(1, std::min(outer.height, area.height) - down)};
  // The minimum may not exceed the new inner size, or the two would contradict each other.
  placement.min_inner = {std::min(min_inner.width, placement.inner.width),
                         std::min(min_inner.height, placement.inner.height)};
  // The least move: the frame's near edge stays where it is unless the far edge would still lie
  // outside the area.
  const auto place = [](int at, int size, int start, int length) {
    // A window 800 wide at 1000 in an area from 0 to 1440 moves to 640. The outer max has the last
    // word, so if the window is still longer than the area, its near edge lies at the start of the
    // area and the far edge sticks out.
    return std::max(start, std::min(at, start + length - size));
  };
  // The frame is added back because the position is that of the outer rectangle.
  placement.x = place(outer.x, placement.inner.width + across, area.x, area.width);
  placement.y = place(outer.y, placement.inner.height + down, area.y, area.height);
  return placement;
}

// Fails only if the application's version does not parse or the development address has the wrong
// scheme; both are checked before anything is filled in.
std::expected<ApplicationContext, std::string> build_application_context() {
  ApplicationContext context;

  auto version = BV_TRY(parse_semantic_version(kAppVersion));
  // The development address must at least be an http(s) address with a host.
  const std::string_view dev_url = BRIMVALE_DEV_URL;
  if (!dev_url.starts_with("http://") && !dev_url.starts_with("https://")) {
    return std::unexpected("invalid development address " + std::string(dev_url));
  }

  AppConfig& config = context.config;
  config.product_name = std::string(kProductName);
  config.version = version;
  config.identifier = BRIMVALE_APP_IDENTIFIER;
  config.build = {std::string(dev_url), "../dist"};

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = std::string(kProductName);
  main.inner_size = {1680, 940};
  main.min_inner_size = WindowSize{1360, 720};
  main.center = true;
  config.windows.push_back(std::move(main));

  config.content_security_policy = std::nullopt;
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
  config.updater.endpoints = {BRIMVALE_UPDATER_ENDPOINT};
  config.updater.pubkey = BRIMVALE_UPDATER_PUBKEY;

  context.assets = embedded_assets();

  Capability capability;
  capability.identifier = "default";
  // The entries are patterns for window_pattern_matches(); without a star this one matches the
  // label "main" alone.
  capability.windows = {"main"};
  capability.local_only = true;
  for (const PluginCommands& plugin : plugin_commands()) {
    for (const std::string& command : plugin.granted) {
      // plugin_command_allowed() compares whole strings, so callers must pass this exact form, for
      // example "plugin:event|listen".
      capability.commands.push_back("plugin:" + std::string(plugin.plugin) + "|" + command);
    }
    PluginManifest manifest;
    manifest.plugin = plugin.manifest;
    manifest.commands = plugin.granted;
    // The manifest knows granted and ungranted commands alike; only the default set below is
    // limited to the granted ones.
    manifest.commands.insert(manifest.commands.end(), plugin.ungranted.begin(), plugin.ungranted.end());
    for (const std::string& command : plugin.granted) manifest.default_set.push_back("allow-" + hyphenated(command));
    context.manifests.push_back(std::move(manifest));
  }
  context.capabilities.push_back(std::move(capability));

  context.package = {"brimvale-desktop", version, "Vardon", "Brimvale desktop shell"};
  context.default_window_icon = brand_icon(32);
  return context;
}

// Returns the first window with this label, or null if there is none. The pointer leads into the
// context's own list, so it is valid only while the context lives and that list is not changed.
const WindowConfig* find_window(const ApplicationContext& context, std::string_view label) {
  for (const WindowConfig& window : context.config.windows) {
    if (window.label == label) return &window;
  }
  return nullptr;
}

// The whole label has to match, and an empty pattern matches only an empty label. With "a*c" and
// "abcc" the star first takes "b", the "c" then matches too early with one character left over,
// and the retry lets the star take "bc" so that the last "c" fits.
bool window_pattern_matches(std::string_view pattern, std::string_view label) {
  // Glob with "*" only; iterative backtracking over the last star.
  size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    // The star is tested before the plain comparison, so that a star in the label is not taken as
    // its literal match.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Gives the last star one more character and tries the rest of the pattern again from there.
      // Earlier stars need no retry, since a later star can take up whatever they leave.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end match nothing at all; any other leftover character means the label was
  // too short.
  return p == pattern.size();
}

// One capability has to meet all conditions by itself: content, window and command are not
// combined across several. If none does, the command is refused, which also covers unknown names.
bool plugin_command_allowed(const ApplicationContext& context, std::string_view window_label,
                            std::string_view command, bool local_content) {
  for (const Capability& capability : context.capabilities) {
    if (capability.local_only && !local_content) continue;
    const bool window_ok = std::any_of(capability.windows.begin(), capability.windows.end(),
                                       [&](const std::string& p) { return window_pattern_matches(p, window_label); });
    if (!window_ok) continue;
    if (std::find(capability.commands.begin(), capability.commands.end(), command) != capability.commands.end()) {
      return true;
    }
  }
  return false;
}

// Gives two names for each command, granted or not, in the manifest's order: "emit_to" yields
// "allow-emit-to" and then "deny-emit-to".
std::vector<std::string> manifest_permissions(const PluginManifest& manifest) {
  std::vector<std::string> names;
  for (const std::string& command : manifest.commands) {
    names.push_back("allow-" + hyphenated(command));
    names.push_back("deny-" + hyphenated(command));
  }
  return names;
}

}  // namespace bv
