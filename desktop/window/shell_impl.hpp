#pragma once
// The inside of the window host, shared by its own files and the test probe. Everything here runs
// on the GTK thread unless said otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/system_open.hpp"
#include "desktop/window/gtk_shell.hpp"

namespace bv {

// ---- small GLib helpers ----------------------------------------------------------------------

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

inline bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `fn` on the GTK thread and waits for it (directly when already there).
template <class R>
R run_on_main(std::function<R()> fn) {
  if (on_main_thread()) return fn();
  struct Call {
    std::function<R()> fn;
    std::promise<R> promise;
  };
  auto* call = new Call{std::move(fn), {}};
  auto future = call->promise.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        c->promise.set_value(c->fn());
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<Call*>(data); });
  return future.get();
}

inline std::string lowercase_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

inline std::string uri_scheme(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  return lowercase_ascii(uri.substr(0, colon));
}


// ---- the shell --------------------------------------------------------------------------------

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* menu_bar = nullptr;
  bool fullscreen = false;
  int min_width = 0;
  int min_height = 0;
};

struct GtkShell::Impl {
  GtkShell* self = nullptr;
  MenuBuilder menu_builder;
  MenuEventHandler menu_handler;
  std::vector<ShellPlugin> plugins;
  AppState* state = nullptr;
  InvokeHandler invoke;
  std::function<void(GtkShell&)> ready_hook;
  bool ready_fired = false;

  ApplicationContext context;
  std::vector<SubmenuSpec> menu;
  WebKitWebContext* web_context = nullptr;
  bool automation = false;
  std::map<std::string, ShellWindow, std::less<>> windows;
  std::atomic<bool> running{false};
  GMainLoop* loop = nullptr;
  int exit_status = 0;
  // Loads allowed once past the navigation policy (tests only).
  std::map<WebKitWebView*, std::string> foreign_loads;

  bool has_plugin(std::string_view name) const {
    for (const ShellPlugin& p : plugins) {
      if (p.name == name) return true;
    }
    return false;
  }

  ShellWindow* find(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : &it->second;
  }

  ShellWindow* find_by_view(WebKitWebView* view) {
    for (auto& [label, w] : windows) {
      if (w.view == view) return &w;
    }
    return nullptr;
  }

  // ---- assets ----

  static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const EmbeddedAsset* asset = nullptr;
    if (uri && is_app_page_uri(uri)) {
      asset = find_asset(impl->context.assets, asset_key_for_path(path ? path : ""));
    }
    std::string bytes;
    int status = 200;
    const char* reason = "OK";
    std::string content_type = "text/plain; charset=utf-8";
    if (!asset) {
      status = 404;
      reason = "Not Found";
      bytes = "not found";
    } else if (auto decoded = decompress_asset(*asset); !decoded) {
      status = 500;
      reason = "Internal Server Error";
      bytes = decoded.error();
    } else {
      bytes = std::move(*decoded);
      content_type = std::string(asset->content_type);
    }
    GBytes* body = g_bytes_new(bytes.data(), bytes.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    const std::string mime = content_type.substr(0, content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
  }

  // ---- the command bridge ----

  // The page's pending call. Its WebKit objects belong to the GTK thread: they are answered and
  // released there, whichever thread lets go of the call last.
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    std::atomic<bool> answered{false};
    ~PendingReply() {
      struct Held {
        WebKitScriptMessageReply* reply;
        JSCContext* js;
        bool answered;
      };
      auto* held = new Held{reply, js, answered.load()};
      const auto release = [](gpointer data) -> gboolean {
        std::unique_ptr<Held> h(static_cast<Held*>(data));
        // A call that nothing answered still settles in the page instead of waiting forever.
        if (h->reply && !h->answered) {
          webkit_script_message_reply_return_error_message(h->reply, "the command ended without an answer");
        }
        if (h->reply) webkit_script_message_reply_unref(h->reply);
        if (h->js) g_object_unref(h->js);
        return G_SOURCE_REMOVE;
      };
      if (on_main_thread()) {
        release(held);
      } else {
        g_main_context_invoke(nullptr, release, held);
      }
    }
  };

  static void deliver(const std::shared_ptr<PendingReply>& pending, const Answer& answer) {
    if (!answer.ok) {
      webkit_script_message_reply_return_error_message(pending->reply, answer.payload.c_str());
      return;
    }
    JSCValue* value = jsc_value_new_from_json(pending->js, answer.payload.c_str());
    if (!value) {
      webkit_script_message_reply_return_error_message(pending->reply, "the answer is not valid JSON");
      return;
    }
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  }

  // A responder that answers the page exactly once, on the GTK thread, whichever thread calls it.
  static Responder responder_for(std::shared_ptr<PendingReply> pending) {
    return [pending](Answer answer) {
      if (pending->answered.exchange(true)) return;
      if (on_main_thread()) {
        deliver(pending, answer);
        return;
      }
      struct Delivery {
        std::shared_ptr<PendingReply> pending;
        Answer answer;
      };
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* d = static_cast<Delivery*>(data);
            deliver(d->pending, d->answer);
            return G_SOURCE_REMOVE;
          },
          new Delivery{pending, std::move(answer)}, [](gpointer data) { delete static_cast<Delivery*>(data); });
    };
  }

  static gboolean on_bridge_message(WebKitUserContentManager* content, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    ShellWindow* window = nullptr;
    for (auto& [label, w] : impl->windows) {
      if (w.content == content) window = &w;
    }
    // Only the application's own pages may call; nothing of the message is read before this.
    const char* page = window && window->view ? webkit_web_view_get_uri(window->view) : nullptr;
    if (!window || !page || !is_app_page_uri(page)) {
      webkit_script_message_reply_return_error_message(reply, std::string(kForeignOriginRefusal).c_str());
      return TRUE;
    }

    auto pending = std::make_shared<PendingReply>();
    pending->reply = webkit_script_message_reply_ref(reply);
    pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
    Responder respond = responder_for(pending);

    GText text(jsc_value_to_json(message, 0));
    auto parsed = json::parse(text ? text.get() : "", json::ParseMode::Value);
    const json::Node* name = parsed ? parsed->find("command") : nullptr;
    if (!parsed || !parsed->is_object() || !name || name->kind != json::Kind::String) {
      respond(Answer{false, "invalid command call: expected an object with a command name and an argument object"});
      return TRUE;
    }
    const json::Node* args = parsed->find("args");
    CallArgs call{args ? *args : json::make_object({}), false};
    impl->dispatch(*window, name->text, std::move(call), std::move(respond));
    return TRUE;
  }

  void dispatch(const ShellWindow& window, const std::string& name, CallArgs call, Responder respond) {
    if (name.starts_with("plugin:")) {
      // The page is local content here: the bridge accepts nothing else.
      if (!plugin_command_allowed(context, window.label, name, true)) {
        respond(Answer{false, fmt("{} not allowed on window \"{}\"", name, window.label)});
        return;
      }
      const size_t bar = name.find('|');
      const std::string plugin = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
      const std::string command = bar == std::string::npos ? std::string() : name.substr(bar + 1);
      for (const ShellPlugin& p : plugins) {
        if (p.name == plugin) {
          p.invoke(*self, command, call.value, std::move(respond));
          return;
        }
      }
      respond(Answer{false, fmt("{} is not available in this build", name)});
      return;
    }
    if (!invoke || !invoke(name, std::move(call), respond)) respond(Answer{false, command_not_found(name)});
  }

  // ---- navigation ----

  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* impl = static_cast<Impl*>(data);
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

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    if (event != WEBKIT_LOAD_FINISHED || impl->ready_fired) return;
    ShellWindow* w = impl->find_by_view(view);
    if (!w || w->label != "main" || !impl->ready_hook) return;
    impl->ready_fired = true;
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* i = static_cast<Impl*>(p);
          i->ready_hook(*i->self);
          return G_SOURCE_REMOVE;
        },
        impl);
  }

  // ---- automation ----

  // Called before any view exists: a WebDriver session may now drive the views, and each new
  // session is told who it drives and which view its first browsing context is.
  void allow_automation() {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Brimvale");
    webkit_application_info_set_version(info, 0, 1, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    auto main = impl->windows.find("main");
    return main == impl->windows.end() ? nullptr : main->second.view;
  }

  // ---- windows ----

  WebKitWebView* make_view(ShellWindow& w) {
    w.content = webkit_user_content_manager_new();
    const std::string internals = fmt(
        "Object.defineProperty(window, '__BRIMVALE_INTERNALS__', {value: Object.freeze({bridge: '{}', window: '{}'}), "
        "configurable: false, enumerable: false, writable: false});",
        kBridgeName, w.label);
    const std::string allow = fmt("{}://{}/*", kAppScheme, kAppHost);
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(internals.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(w.content, script);
    webkit_user_script_unref(script);
    const std::string signal = fmt("script-message-with-reply-received::{}", kBridgeName);
    g_signal_connect(w.content, signal.c_str(), G_CALLBACK(on_bridge_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        w.content, std::string(kBridgeName).c_str(), nullptr);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", w.content, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    return view;
  }

  std::expected<ShellWindow*, std::string> create_window(const WindowConfig& config, bool with_menu) {
    ShellWindow w;
    w.label = config.label;
    w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!w.window) return std::unexpected(std::string("the window could not be created"));
    GtkWindow* win = GTK_WINDOW(w.window);
    gtk_window_set_title(win, config.title.c_str());
    gtk_window_set_role(win, config.label.c_str());
    gtk_window_set_default_size(win, config.inner_size.width, config.inner_size.height);
    gtk_window_set_resizable(win, config.resizable);
    gtk_window_set_decorated(win, config.decorations);
    gtk_window_set_deletable(win, config.closable);
    gtk_window_set_keep_above(win, config.always_on_top);
    if (!config.minimizable && !config.maximizable) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
    if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (!config.resizable) {
      gtk_widget_set_size_request(w.window, config.inner_size.width, config.inner_size.height);
    }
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
      geometry.max_width = config.max_inner_size->width;
      geometry.max_height = config.max_inner_size->height;
      hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    set_icon(win);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(w.window), box);
    if (with_menu) {
      w.menu_bar = build_menu_bar(win);
      gtk_box_pack_start(GTK_BOX(box), w.menu_bar, FALSE, FALSE, 0);
    }
    w.view = make_view(w);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w.view), TRUE, TRUE, 0);

    auto [it, inserted] = windows.emplace(w.label, w);
    ShellWindow* stored = &it->second;
    g_object_set_data_full(G_OBJECT(w.window), "brimvale-label", g_strdup(w.label.c_str()), g_free);
    g_signal_connect(w.window, "destroy", G_CALLBACK(on_window_destroyed), this);
    g_signal_connect(w.window, "window-state-event", G_CALLBACK(on_window_state), this);

    webkit_web_view_load_uri(w.view, app_page_uri(config.page).c_str());
    if (config.visible) gtk_widget_show_all(w.window);
    if (config.maximized) gtk_window_maximize(win);
    if (config.fullscreen) gtk_window_fullscreen(win);
    if (config.focused) gtk_window_present(win);
    return stored;
  }

  void set_icon(GtkWindow* win) {
    const WindowIcon& icon = context.default_window_icon;
    if (icon.rgba.empty() || icon.width <= 0) return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                  icon.width * 4);
    gtk_window_set_icon(win, pixbuf);
    g_object_unref(pixbuf);
    g_bytes_unref(bytes);
  }

  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "brimvale-label"));
    if (ShellWindow* w = label ? impl->find(label) : nullptr) {
      w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    }
    return FALSE;
  }

  static void on_window_destroyed(GtkWidget* widget, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "brimvale-label"));
    if (!label) return;
    const std::string name = label;
    if (ShellWindow* w = impl->find(name)) {
      impl->foreign_loads.erase(w->view);
      if (w->content) g_object_unref(w->content);
    }
    impl->windows.erase(name);
    // The application ends with its main window.
    if (name == "main" && impl->loop) g_main_loop_quit(impl->loop);
  }

  // ---- menu ----

  GtkWidget* build_menu_bar(GtkWindow* win) {
    GtkWidget* bar = gtk_menu_bar_new();
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(win, accel);
    for (const SubmenuSpec& sub : menu) {
      GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
      gtk_widget_set_sensitive(top, sub.enabled);
      GtkWidget* submenu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
      for (const MenuItemSpec& item : sub.items) {
        GtkWidget* entry = nullptr;
        switch (item.kind) {
          case MenuItemSpec::Kind::Separator:
            entry = gtk_separator_menu_item_new();
            break;
          case MenuItemSpec::Kind::Own:
            entry = gtk_menu_item_new_with_label(item.title.c_str());
            g_object_set_data_full(G_OBJECT(entry), "brimvale-menu-id", g_strdup(item.id.c_str()), g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(on_own_item), this);
            break;
          case MenuItemSpec::Kind::Predefined:
            entry = gtk_menu_item_new_with_mnemonic(std::string(predefined_menu_title(item.action)).c_str());
            g_object_set_data(G_OBJECT(entry), "brimvale-action", GINT_TO_POINTER(static_cast<int>(item.action) + 1));
            g_signal_connect(entry, "activate", G_CALLBACK(on_predefined_item), this);
            add_accelerator(entry, accel, item.action);
            break;
        }
        gtk_widget_set_sensitive(entry, item.enabled);
        gtk_menu_shell_append(GTK_MENU_SHELL(submenu), entry);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    g_object_unref(accel);
    return bar;
  }

  static void add_accelerator(GtkWidget* entry, GtkAccelGroup* accel, PredefinedMenuAction action) {
    using A = PredefinedMenuAction;
    guint key = 0;
    GdkModifierType mods = GDK_CONTROL_MASK;
    switch (action) {
      case A::Quit: key = GDK_KEY_q; break;
      case A::CloseWindow: key = GDK_KEY_w; break;
      case A::Fullscreen: key = GDK_KEY_F11; mods = static_cast<GdkModifierType>(0); break;
      default: break;  // editing keys are the web view's own; the items only show them
    }
    if (key) {
      gtk_widget_add_accelerator(entry, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
      return;
    }
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(entry));
    if (!GTK_IS_ACCEL_LABEL(label)) return;
    switch (action) {
      case A::Undo: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_z, GDK_CONTROL_MASK); break;
      case A::Redo:
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_z,
                                  static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
        break;
      case A::Cut: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_x, GDK_CONTROL_MASK); break;
      case A::Copy: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_c, GDK_CONTROL_MASK); break;
      case A::Paste: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_v, GDK_CONTROL_MASK); break;
      case A::SelectAll: gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), GDK_KEY_a, GDK_CONTROL_MASK); break;
      default: break;
    }
  }

  static void on_own_item(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "brimvale-menu-id"));
    if (id && impl->menu_handler) impl->menu_handler(*impl->self, id);
  }

  // The window that a predefined item acts on: the focused application window, else the main one.
  ShellWindow* active_window() {
    for (auto& [label, w] : windows) {
      if (gtk_window_is_active(GTK_WINDOW(w.window))) return &w;
    }
    return find("main");
  }

  static void on_predefined_item(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    const int code = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "brimvale-action"));
    if (code <= 0) return;
    impl->perform(static_cast<PredefinedMenuAction>(code - 1));
  }

  void perform(PredefinedMenuAction action) {
    using A = PredefinedMenuAction;
    ShellWindow* w = active_window();
    const auto edit = [w](const char* command) {
      if (w && w->view) webkit_web_view_execute_editing_command(w->view, command);
    };
    switch (action) {
      case A::Quit: self->quit(0); break;
      case A::CloseWindow:
        if (w) gtk_window_close(GTK_WINDOW(w->window));
        break;
      case A::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
      case A::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
      case A::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
      case A::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
      case A::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
      case A::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
      case A::Fullscreen:
        if (w) w->fullscreen ? gtk_window_unfullscreen(GTK_WINDOW(w->window)) : gtk_window_fullscreen(GTK_WINDOW(w->window));
        break;
      case A::Minimize:
        if (w) gtk_window_iconify(GTK_WINDOW(w->window));
        break;
      case A::Maximize:
        if (w) {
          gtk_window_is_maximized(GTK_WINDOW(w->window)) ? gtk_window_unmaximize(GTK_WINDOW(w->window))
                                                         : gtk_window_maximize(GTK_WINDOW(w->window));
        }
        break;
    }
  }

  // ---- About window ----

  std::expected<void, std::string> open_about() {
    if (!running) return std::unexpected(std::string("failed to open About Brimvale window: the window shell is not running"));
    if (ShellWindow* existing = find("about")) {
      GtkWindow* win = GTK_WINDOW(existing->window);
      gtk_widget_show(existing->window);
      gtk_window_deiconify(win);
      gtk_window_present(win);
      return {};
    }
    auto created = create_window(about_window_config(), false);
    if (!created) return std::unexpected(fmt("failed to open About Brimvale window: {}", created.error()));
    return {};
  }

  // ---- folder chooser ----

  std::optional<std::string> choose_folder(std::string_view title) {
    if (!running || !has_plugin("dialog")) return std::nullopt;
    struct Choice {
      std::promise<std::optional<std::string>> promise;
      bool done = false;
    };
    auto choice = std::make_shared<Choice>();
    auto future = choice->promise.get_future();
    const std::string dialog_title(title);
    run_on_main<bool>([this, choice, dialog_title]() {
      ShellWindow* parent = find("main");
      GtkWidget* dialog = gtk_file_chooser_dialog_new(
          dialog_title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
          "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
      auto* holder = new std::shared_ptr<Choice>(choice);
      g_signal_connect_data(
          dialog, "response",
          G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto& c = *static_cast<std::shared_ptr<Choice>*>(data);
            std::optional<std::string> picked;
            if (response == GTK_RESPONSE_ACCEPT) {
              GText path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d)));
              if (path) picked = std::string(path.get());
            }
            if (!c->done) {
              c->done = true;
              c->promise.set_value(std::move(picked));
            }
            gtk_widget_destroy(GTK_WIDGET(d));
          }),
          holder,
          +[](gpointer data, GClosure*) {
            auto* h = static_cast<std::shared_ptr<Choice>*>(data);
            if (!(*h)->done) {
              (*h)->done = true;
              (*h)->promise.set_value(std::nullopt);
            }
            delete h;
          },
          static_cast<GConnectFlags>(0));
      gtk_widget_show_all(dialog);
      gtk_window_present(GTK_WINDOW(dialog));
      return true;
    });
    return future.get();
  }
};

}  // namespace bv
