#pragma once
// The window shell on Linux: GTK 3 windows with WebKitGTK web views that show the embedded front
// end, the application menu, the command bridge between the page and the dispatcher, the shell
// plugins and the window-bound services (About window, folder chooser, system opener).
//
// A GtkShell is configured first (menu, menu event handler, plugins, managed state, command
// dispatcher) without touching GTK; run() then initialises GTK, opens the windows that the
// application context declares and runs the event loop on the calling thread until the
// application quits. Every other member must be called on that thread while run() runs, except
// the AppServices, which may be called from any thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/config/app_config.hpp"
#include "desktop/shell/app_menu.hpp"
#include "desktop/shell/app_origin.hpp"
#include "desktop/shell/app_services.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

struct AppState;
class GtkShell;

// The name under which the page reaches the bridge: window.webkit.messageHandlers.brimvale.
inline constexpr std::string_view kBridgeName = "brimvale";
// The answer to a call from a page that is not one of the application's own.
inline constexpr std::string_view kForeignOriginRefusal =
    "commands are accepted only from the application's own pages";

using MenuBuilder = std::function<std::expected<std::vector<SubmenuSpec>, std::string>()>;
using MenuEventHandler = std::function<void(GtkShell&, std::string_view id)>;

// A shell plugin answers the page's "plugin:{name}|{command}" calls that the permission table of
// the application context lets through. It runs on the GTK thread and answers exactly once.
struct ShellPlugin {
  std::string name;
  std::function<void(GtkShell&, std::string_view command, const json::Node& args, Responder respond)> invoke;
};

// The native dialogs: the folder chooser behind pick_folder(). No page command is granted.
ShellPlugin dialog_plugin();
// "exit" (argument `code`, default 0) and "restart" (runs the program again in place).
ShellPlugin process_plugin();
// The signed in-place update: "check" and "download_and_install" against the application
// context's updater endpoint and key, installing over `executable` (empty: the installed
// executable of this program).
ShellPlugin updater_plugin(std::filesystem::path executable = {});

class GtkShell final : public AppServices {
 public:
  GtkShell();
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // ---- configuration (before run) ----
  void set_menu(MenuBuilder builder);
  void set_menu_event_handler(MenuEventHandler handler);
  void add_plugin(ShellPlugin plugin);
  void manage(AppState& state);
  // The page's commands go to `dispatcher`: a synchronous one waits in line on the window's
  // command thread and runs there, one at a time in order of arrival, so that the window keeps
  // drawing and answering while it runs; an asynchronous one (and a synchronous one that never
  // waits in line) is handed over at once.
  void set_dispatcher(const Dispatcher& dispatcher);
  // Called once on the GTK thread when the main window's page has finished its first load.
  void set_ready_hook(std::function<void(GtkShell&)> hook);
  // Lets a WebDriver server drive the application's views: the web context allows automation,
  // every view is created as controlled by automation, and a new automation session gets the
  // application's name and version and the main window's view.
  void set_automation(bool allowed);

  // Initialises GTK, opens the windows of `context` and runs the event loop until the application
  // quits; answers the exit status, or why the windows or the loop could not be created.
  std::expected<int, std::string> run(ApplicationContext context);

  // ---- window-bound services (any thread) ----
  std::expected<void, std::string> open_about_window() override;
  std::optional<std::string> pick_folder(std::string_view title) override;
  std::expected<void, std::string> open_with_system(std::string_view target) override;
  std::expected<void, std::string> open_sign_in_terminal(const std::filesystem::path& program) override;

  // Calls window.__BRIMVALE_CHANNEL__(channel, message) in the window's page, after every message
  // sent before it from the same thread; `message` is JSON. Dropped when the window is gone or
  // shows no page of the application's own.
  void send_to_channel(std::string_view window_label, std::uint64_t channel, std::string message);

  // ---- while running (GTK thread) ----
  void quit(int status);
  // Replaces the process image with a fresh start of the installed program, with the same
  // arguments; answers why it could not.
  std::expected<void, std::string> restart();
  const ApplicationContext& context() const;

  // The inside, defined only for the window host's own files and its test probe.
  struct Impl;

 private:
  friend class WindowProbe;
  std::unique_ptr<Impl> impl_;
};

// The web view's own data (local storage, caches) under the data directory.
std::expected<std::string, std::string> web_data_directory(const DataDir& dir);

}  // namespace bv
