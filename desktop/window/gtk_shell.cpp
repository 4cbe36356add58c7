#include "desktop/window/gtk_shell.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <cstdlib>

#include "automation/process.hpp"
#include "core/format.hpp"
#include "core/try.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/system_open.hpp"
#include "desktop/shell/terminal.hpp"
#include "desktop/updater/updater.hpp"
#include "desktop/window/shell_impl.hpp"

namespace bv {

std::expected<std::string, std::string> web_data_directory(const DataDir& dir) {
  auto folder = BV_TRY(dir.folder);
  return (folder / "webview").string();
}

namespace {

gboolean quit_on_signal(gpointer shell) {
  static_cast<GtkShell*>(shell)->quit(0);
  return G_SOURCE_CONTINUE;
}

void end_graces_on_signal(int) { end_stop_graces(); }

// From the closing's start until the process ends, SIGTERM, SIGHUP and SIGINT neither quit again
// nor, as their default action would, end the process before the runs it stops are recorded: a
// second one (a second Ctrl-C, a supervisor's repeated TERM) only ends the grace of the runs being
// stopped, whose groups are then killed at once. The main loop that dispatched GLib's signal
// sources no longer runs, so this handler takes their place; the sources stay, since removing the
// last one of a signal puts its default action back.
void handle_signals_while_closing() {
  struct sigaction action {};
  action.sa_handler = end_graces_on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) { impl_->self = this; }
GtkShell::~GtkShell() = default;

void GtkShell::set_menu(MenuBuilder builder) { impl_->menu_builder = std::move(builder); }
void GtkShell::set_menu_event_handler(MenuEventHandler handler) { impl_->menu_handler = std::move(handler); }
void GtkShell::add_plugin(ShellPlugin plugin) { impl_->plugins.push_back(std::move(plugin)); }
void GtkShell::manage(AppState& state) { impl_->state = &state; }
void GtkShell::set_dispatcher(const Dispatcher& dispatcher) { impl_->dispatcher = &dispatcher; }
void GtkShell::set_ready_hook(std::function<void(GtkShell&)> hook) { impl_->ready_hook = std::move(hook); }
void GtkShell::set_automation(bool allowed) { impl_->automation = allowed; }
const ApplicationContext& GtkShell::context() const { return impl_->context; }

std::expected<int, std::string> GtkShell::run(ApplicationContext context) {
  Impl& impl = *impl_;
  impl.context = std::move(context);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(fmt("failed to initialise GTK: cannot open display {}",
                               display && *display ? display : "(DISPLAY is not set)"));
  }
  g_set_application_name(impl.context.config.product_name.c_str());
  g_set_prgname("brimvale");

  if (impl.menu_builder) {
    auto menu = impl.menu_builder();
    if (!menu) return std::unexpected(fmt("failed to build the application menu: {}", menu.error()));
    impl.menu = std::move(*menu);
  }
  impl.create_web_context();

  impl.running = true;
  impl.loop.reset(g_main_loop_new(nullptr, FALSE));
  for (const WindowConfig& window : impl.context.config.windows) {
    auto created = impl.create_window(window, window.label == "main");
    if (!created) {
      impl.running = false;
      return std::unexpected(fmt("failed to create window \"{}\": {}", window.label, created.error()));
    }
  }
  if (impl.windows.empty()) {
    impl.running = false;
    return std::unexpected(std::string("the application context declares no window"));
  }

  // A logout, a shutdown or an interrupt (SIGTERM, SIGHUP, SIGINT) ends the application as its
  // Quit does: through the closing below, so that what still runs is stopped and recorded.
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(signal, quit_on_signal, this);
  g_main_loop_run(impl.loop.get());
  handle_signals_while_closing();
  impl.running = false;
  impl.finish_commands();
  impl.loop.reset();
  return impl.exit_status;
}

std::expected<void, std::string> GtkShell::open_about_window() {
  if (!impl_->running) return std::unexpected(std::string("failed to open About Brimvale window: the window shell is not running"));
  return run_on_main<std::expected<void, std::string>>([this] { return impl_->open_about(); });
}

std::optional<std::string> GtkShell::pick_folder(std::string_view title) {
  // The chooser needs the GTK thread free; a call from it would wait for itself.
  if (on_main_thread()) return std::nullopt;
  return impl_->choose_folder(title);
}

std::expected<void, std::string> GtkShell::open_with_system(std::string_view target) {
  return open_target_with_system(target);
}

std::expected<void, std::string> GtkShell::open_sign_in_terminal(const std::filesystem::path& program) {
  const char* path = std::getenv("PATH");
  return open_login_terminal(program, path ? path : "/usr/local/bin:/usr/bin:/bin");
}

void GtkShell::quit(int status) {
  impl_->exit_status = status;
  if (impl_->loop) g_main_loop_quit(impl_->loop.get());
}

void GtkShell::send_to_channel(std::string_view window_label, std::uint64_t channel, std::string message) {
  // From another thread this queues behind the answers and messages that thread sent before.
  post_to_main([impl = impl_.get(), label = std::string(window_label),
                script = fmt("window.__BRIMVALE_CHANNEL__?.({}, {});", channel, message)] {
    ShellWindow* w = impl->find(label);
    const char* page = w && w->view ? webkit_web_view_get_uri(w->view) : nullptr;
    if (page && is_app_page_uri(page)) {
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

std::expected<void, std::string> GtkShell::restart() { return updater::restart(updater::installed_executable()); }

}  // namespace bv
