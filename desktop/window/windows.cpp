// The windows and their web views: creation from the window settings, the navigation policy that
// keeps every view on the application's own pages, the first-load hook and WebDriver automation.

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/shell/app_origin.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/system_open.hpp"
#include "desktop/window/shell_impl.hpp"

namespace bv {
namespace {

std::string uri_scheme(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  return ascii_lower(uri.substr(0, colon));
}

// ---- navigation ----

gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: the default
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";

  if (auto it = impl->foreign_loads.find(view); it != impl->foreign_loads.end() && it->second == uri) {
    impl->foreign_loads.erase(it);
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing else loads in an application view. Links to web pages go to the default browser.
  webkit_policy_decision_ignore(decision);
  const std::string scheme = uri_scheme(uri);
  const bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                    webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if ((scheme == "http" || scheme == "https") && link) (void)open_external_url(uri);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The engine's features that reach out to a host before anything is loaded from it. WebKit
// preconnects to the host of a followed link (a name lookup and a connection) as soon as the
// navigation is asked for, before the policy above has turned it away, and resolves the hosts a
// page names in <link rel=dns-prefetch>. The views load nothing but the application's own pages,
// and a web link goes to the browser alone: both are off in every view.
constexpr std::array<std::string_view, 2> kSpeculativeNetworkFeatures = {"LinkPreconnect", "LinkDNSPrefetch"};

void turn_off_speculative_network(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (id && std::ranges::find(kSpeculativeNetworkFeatures, std::string_view(id)) != kSpeculativeNetworkFeatures.end()) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// The view asks to be closed (a WebDriver session that ends closes every window this way): its
// window goes, and with the main window the application.
void on_close(WebKitWebView* view, gpointer) { gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  if (event != WEBKIT_LOAD_FINISHED || impl->ready_fired) return;
  ShellWindow* w = impl->find_by_view(view);
  if (!w || w->label != "main" || !impl->ready_hook) return;
  impl->ready_fired = true;
  g_idle_add(
      [](gpointer p) -> gboolean {
        auto* i = static_cast<GtkShell::Impl*>(p);
        i->ready_hook(*i->self);
        return G_SOURCE_REMOVE;
      },
      impl);
}

// ---- automation ----

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  ShellWindow* main = impl->find("main");
  return main ? main->view : nullptr;
}

// A new WebDriver session is told who it drives and which view its first browsing context is.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  GBox<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), "Brimvale");
  webkit_application_info_set_version(info.get(), 0, 1, 1);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// ---- window state ----

const char* window_label_of(GtkWidget* widget) {
  return static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "brimvale-label"));
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* label = window_label_of(widget);
  if (ShellWindow* w = label ? impl->find(label) : nullptr) {
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return FALSE;
}

void on_window_destroyed(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* label = window_label_of(widget);
  if (!label) return;
  const std::string name = label;
  if (ShellWindow* w = impl->find(name)) impl->foreign_loads.erase(w->view);
  impl->windows.erase(name);
  // The application ends with its main window.
  if (name == "main" && impl->loop) g_main_loop_quit(impl->loop.get());
}

void set_icon(GtkWindow* win, const WindowIcon& icon) {
  if (icon.rgba.empty() || icon.width <= 0) return;
  GBytesRef bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  auto pixbuf = GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
  gtk_window_set_icon(win, pixbuf.get());
}

// The work area (the monitor less its panels and docks) of the monitor a new window opens on: GTK
// centres it on the monitor under the pointer; without a pointer, the primary or else the first
// monitor. Nothing when no monitor is known.
std::optional<WindowSize> opening_work_area(GtkWindow* win) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return WindowSize{area.width, area.height};
}

// The frame the window manager draws around the window (its title bar and borders), as it states
// it in _NET_FRAME_EXTENTS; nothing where no window manager states one.
std::optional<FrameExtents> frame_extents(GdkWindow* window) {
  GdkAtom type = nullptr;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  if (!gdk_property_get(window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                        gdk_atom_intern_static_string("CARDINAL"), 0, 4 * 4, FALSE, &type, &format, &length, &data)) {
    return std::nullopt;
  }
  std::optional<FrameExtents> extents;
  // Four values of 32 bits, asked for as 16 bytes; GDK hands format 32 over as C longs, whatever
  // their width.
  if (data && format == 32 && length == static_cast<gint>(4 * sizeof(long))) {
    const auto* value = reinterpret_cast<const long*>(data);
    extents = FrameExtents{static_cast<int>(value[0]), static_cast<int>(value[1]), static_cast<int>(value[2]),
                           static_cast<int>(value[3])};
  }
  g_free(data);
  return extents;
}

// Once the window manager has framed the window as it opens: the whole window, frame included, is
// held in the work area of the monitor it opened on. The size set before the window was shown is
// its inner size, and a frame around it can reach past the screen's edges. Later maps (the window
// shown again after it was minimised) leave it where the user put it.
gboolean on_window_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* impl = static_cast<GtkShell::Impl*>(data);
  const char* label = window_label_of(widget);
  ShellWindow* w = label ? impl->find(label) : nullptr;
  if (!w || w->placed) return FALSE;
  w->placed = true;
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = window && display ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (!monitor || (gdk_window_get_state(window) & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN))) {
    return FALSE;  // a maximised or full-screen window is the window manager's to place
  }
  const auto frame = frame_extents(window);
  if (!frame) return FALSE;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  GdkRectangle outer{};
  gdk_window_get_frame_extents(window, &outer);
  const auto placed =
      framed_in_work_area({area.x, area.y, area.width, area.height}, {outer.x, outer.y, outer.width, outer.height},
                          *frame, WindowSize{w->min_width, w->min_height});
  if (!placed) return FALSE;
  GtkWindow* win = GTK_WINDOW(widget);
  if (w->min_width > 0 || w->min_height > 0) {
    w->min_width = placed->min_inner.width;
    w->min_height = placed->min_inner.height;
    GdkGeometry geometry{};
    geometry.min_width = w->min_width;
    geometry.min_height = w->min_height;
    int hints = GDK_HINT_MIN_SIZE;
    if (w->max_width > 0 && w->max_height > 0) {
      geometry.max_width = w->max_width;
      geometry.max_height = w->max_height;
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  }
  gtk_window_resize(win, placed->inner.width, placed->inner.height);
  gtk_window_move(win, placed->x, placed->y);
  return FALSE;
}

// The settings are those of the window as configured, fitted to the screen it opens on: a screen
// smaller than the configured size gets a window of its own size, which the page reflows into.
void apply_window_settings(GtkWindow* win, const WindowConfig& configured, ShellWindow& w) {
  const auto area = opening_work_area(win);
  const WindowConfig config = area ? fitted_to_work_area(configured, *area) : configured;
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_role(win, config.label.c_str());
  gtk_window_set_default_size(win, config.inner_size.width, config.inner_size.height);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_keep_above(win, config.always_on_top);
  if (!config.minimizable && !config.maximizable) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
  if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(win), config.inner_size.width, config.inner_size.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (config.min_inner_size) {
    w.min_width = config.min_inner_size->width;
    w.min_height = config.min_inner_size->height;
    geometry.min_width = config.min_inner_size->width;
    geometry.min_height = config.min_inner_size->height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_inner_size) {
    w.max_width = config.max_inner_size->width;
    w.max_height = config.max_inner_size->height;
    geometry.max_width = config.max_inner_size->width;
    geometry.max_height = config.max_inner_size->height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

}  // namespace

ShellWindow* GtkShell::Impl::find(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : &it->second;
}

ShellWindow* GtkShell::Impl::find_by_view(WebKitWebView* view) {
  for (auto& [label, w] : windows) {
    if (w.view == view) return &w;
  }
  return nullptr;
}

ShellWindow* GtkShell::Impl::find_by_content(WebKitUserContentManager* content) {
  for (auto& [label, w] : windows) {
    if (w.content.get() == content) return &w;
  }
  return nullptr;
}

ShellWindow* GtkShell::Impl::active_window() {
  for (auto& [label, w] : windows) {
    if (gtk_window_is_active(GTK_WINDOW(w.window))) return &w;
  }
  return find("main");
}

void GtkShell::Impl::create_web_context() {
  // Without a data directory the page still opens, keeping its storage in memory for this run;
  // the commands that need the directory report its absence themselves.
  GRef<WebKitWebsiteDataManager> data;
  if (auto data_dir = web_data_directory(state ? state->data_dir : data_dir_from_environment())) {
    const std::string cache_dir = *data_dir + "/cache";
    data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data_dir->c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  } else {
    data = GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  }
  web_context = GRef<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data.get()));
  // A small memory cache: the page's document preloads its web fonts while its script loads, and
  // only a cache lets the stylesheet use what was preloaded (without one every resource is
  // fetched again each time it is asked for).
  webkit_web_context_set_cache_model(web_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  register_asset_scheme();
  if (automation) {
    // Before any view exists: a WebDriver session may now drive the views.
    webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
    g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
  // The views never fetch remote content, also not as a download from their context menu.
  g_signal_connect(web_context.get(), "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
                   nullptr);
}

std::expected<ShellWindow*, std::string> GtkShell::Impl::create_window(const WindowConfig& config, bool with_menu) {
  ShellWindow w;
  w.label = config.label;
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w.window) return std::unexpected(std::string("the window could not be created"));
  GtkWindow* win = GTK_WINDOW(w.window);
  apply_window_settings(win, config, w);
  set_icon(win, context.default_window_icon);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(w.window), box);
  if (with_menu) {
    w.menu_bar = build_menu_bar(win);
    gtk_box_pack_start(GTK_BOX(box), w.menu_bar, FALSE, FALSE, 0);
  }

  w.content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  connect_bridge(w.content.get(), w.label);
  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager",
                                        w.content.get(), "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // The views never go back to a page they left: no page is kept for that.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  turn_off_speculative_network(settings);
  // The pages are flat 2D screens: painted without compositing layers, the web process needs far
  // less memory, and a small animation (a spinner) repaints only its own rectangle instead of
  // having the whole page composited again on every frame (which, without a GPU, kept cores busy).
  // A window driven by WebDriver keeps the engine's default: this engine's WebDriver screenshot
  // waits for a composited frame and never answers for a page painted without layers.
  if (!automation) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), this);
  g_signal_connect(w.view, "close", G_CALLBACK(on_close), nullptr);
  g_signal_connect(w.view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), this);
  keep_message_context_in_use(w.view);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w.view), TRUE, TRUE, 0);

  g_object_set_data_full(G_OBJECT(w.window), "brimvale-label", g_strdup(w.label.c_str()), g_free);
  g_signal_connect(w.window, "destroy", G_CALLBACK(on_window_destroyed), this);
  g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect_after(w.window, "map-event", G_CALLBACK(on_window_mapped), this);
  WebKitWebView* view = w.view;
  GtkWidget* window = w.window;
  auto [it, inserted] = windows.emplace(w.label, std::move(w));

  webkit_web_view_load_uri(view, app_page_uri(config.page).c_str());
  if (config.visible) gtk_widget_show_all(window);
  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  if (config.focused) gtk_window_present(win);
  return &it->second;
}

}  // namespace bv
