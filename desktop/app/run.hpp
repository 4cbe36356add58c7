#pragma once
// Process start-up: builds the window shell with its menu, plugins, managed state and command
// dispatcher, builds the embedded application context on a thread of its own, and runs the
// shell's event loop until the application quits.

#include <pthread.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/config/app_config.hpp"

namespace bv {

class GtkShell;

inline constexpr int kStartupFailureStatus = 101;
inline constexpr size_t kContextThreadStackBytes = 8 * 1024 * 1024;

struct StartupOptions {
  // How the context thread is started (pthread_create, or a stand-in that fails).
  using ThreadCreator = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  ThreadCreator create_thread = pthread_create;
  // What builds the application context on that thread.
  std::function<std::expected<ApplicationContext, std::string>()> build_context = build_application_context;
  // What the updater installs over; empty: this program's own executable. Tests point it elsewhere.
  std::filesystem::path update_executable;
  // Called on the GTK thread once the main window's page has loaded (tests drive the shell here).
  std::function<void(GtkShell&)> on_ready;
  // Started by a WebDriver server: the views may be driven by its automation session.
  bool automation = false;
};

// The exit status when --automation is refused.
inline constexpr int kAutomationRefusedStatus = 2;

// WebKit's inspector server variables, which make it listen on a TCP port for WebDriver.
inline constexpr const char* kInspectorServerVariables[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// Why the inspector server variable `name` may not hold `value` under automation: anything but
// a loopback address (127.0.0.0/8, or ::1 in brackets) and a port. The one line that says so,
// or none. Pure.
std::optional<std::string> inspector_address_fault(std::string_view name, std::string_view value);

// The options the command line asks for: "--automation" (added by WebKitWebDriver) turns on
// automation; other arguments are ignored.
StartupOptions startup_options_from_args(int argc, const char* const* argv);

// Never returns: the process ends with the shell's exit status, or with 101 and one line on
// standard error when start-up fails. Before anything else: without automation the inspector
// server variables are removed, so WebKit opens no port; with automation a variable that names
// no loopback address ends the process with status 2 and one line, and otherwise one line warns
// that the window is remote-controlled.
[[noreturn]] void run(StartupOptions options = {});

}  // namespace bv
