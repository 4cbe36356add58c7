#pragma once
// The inside of the window host, shared by its own files and the test probe. Each concern lives in
// a file of its own: the asset scheme (asset_scheme.cpp), the command bridge (bridge.cpp), the
// windows and their views (windows.cpp), the menu (menu.cpp), the About window and the folder
// chooser (dialogs.cpp) and the plugins (plugins.cpp). Everything here runs on the GTK thread
// unless said otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/window/command_thread.hpp"
#include "desktop/window/glib_support.hpp"
#include "desktop/window/gtk_shell.hpp"

namespace bv {

// The longest the window's closing waits for the executions and scans that still run.
inline constexpr std::chrono::seconds kCloseWait{10};

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;    // the toplevel: GTK owns it until it is destroyed
  WebKitWebView* view = nullptr;  // inside the window, which owns it
  GRef<WebKitUserContentManager> content;
  GtkWidget* menu_bar = nullptr;
  bool fullscreen = false;
  int min_width = 0;
  int min_height = 0;
  int max_width = 0;  // none when 0
  int max_height = 0;
  bool placed = false;  // held in the work area, frame included, once it was first shown
};

using MainLoopRef = GBox<GMainLoop, g_main_loop_unref>;

struct GtkShell::Impl {
  GtkShell* self = nullptr;

  // ---- configuration ----
  MenuBuilder menu_builder;
  MenuEventHandler menu_handler;
  std::vector<ShellPlugin> plugins;
  AppState* state = nullptr;
  const Dispatcher* dispatcher = nullptr;
  std::function<void(GtkShell&)> ready_hook;
  bool ready_fired = false;
  bool automation = false;

  // ---- while running ----
  ApplicationContext context;
  std::vector<SubmenuSpec> menu;
  GRef<WebKitWebContext> web_context;
  std::map<std::string, ShellWindow, std::less<>> windows;
  std::atomic<bool> running{false};
  MainLoopRef loop;
  int exit_status = 0;
  // The line of the page's synchronous commands (see CommandThread).
  CommandThread commands;
  // Loads allowed once past the navigation policy (tests only).
  std::map<WebKitWebView*, std::string> foreign_loads;

  // ---- windows (windows.cpp) ----
  ShellWindow* find(std::string_view label);
  ShellWindow* find_by_view(WebKitWebView* view);
  ShellWindow* find_by_content(WebKitUserContentManager* content);
  // The one web context of every view: the page's storage, the asset scheme, no downloads.
  void create_web_context();
  std::expected<ShellWindow*, std::string> create_window(const WindowConfig& config, bool with_menu);
  // The window that a predefined menu item acts on: the focused application window, else the main one.
  ShellWindow* active_window();

  // ---- the asset scheme (asset_scheme.cpp) ----
  void register_asset_scheme();

  // ---- the command bridge (bridge.cpp) ----
  // Lets the page of the window's view call commands through window.webkit.messageHandlers.brimvale.
  void connect_bridge(WebKitUserContentManager* content, std::string_view window_label);
  void dispatch(const ShellWindow& window, const std::string& name, CallArgs call, Responder respond);
  // Keeps the JavaScript context that the view's script messages arrive in from being torn down
  // and made anew while the view lives.
  void keep_message_context_in_use(WebKitWebView* view);
  // Once the event loop has ended: hides the windows, drops the commands that wait in line, stops
  // the processes of every running command (an execution's command or git, a scan's git) and
  // waits for the execution and the scan that still run, and for a pull request's step
  // (AppState::closing_runs), so that each has written its record and let its working copy go
  // before the process ends. The wait lasts at most kCloseWait (no bound under the tests' hold,
  // `stop_graces_held`): what still runs then is left to the guard, which ends its process groups
  // with the process.
  void finish_commands();

  // ---- menu (menu.cpp) ----
  GtkWidget* build_menu_bar(GtkWindow* win);
  void perform(PredefinedMenuAction action);

  // ---- dialogs (dialogs.cpp) ----
  std::expected<void, std::string> open_about();
  // Any thread but the GTK one: blocks until the user picks a folder or cancels.
  std::optional<std::string> choose_folder(std::string_view title);

  bool has_plugin(std::string_view name) const;
};

}  // namespace bv
