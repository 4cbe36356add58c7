#include "desktop/window/gtk_shell.hpp"

#include "desktop/shell/terminal.hpp"
#include "desktop/shell/updater.hpp"
#include "desktop/window/shell_impl.hpp"

namespace bv {

std::expected<std::string, std::string> web_data_directory() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return (*dir / "webview").string();
}

// ---- plugins ---------------------------------------------------------------------------------

ShellPlugin dialog_plugin() {
  return ShellPlugin{"dialog", [](GtkShell&, std::string_view command, const json::Node&, Responder respond) {
                       respond(Answer{false, fmt("plugin:dialog|{} not allowed", command)});
                     }};
}

ShellPlugin process_plugin() {
  return ShellPlugin{"process", [](GtkShell& shell, std::string_view command, const json::Node& args,
                                   Responder respond) {
                       if (command == "exit") {
                         int code = 0;
                         if (const json::Node* c = args.find("code")) {
                           if (c->kind == json::Kind::UInt && c->uint_value <= INT_MAX) code = static_cast<int>(c->uint_value);
                           if (c->kind == json::Kind::Int && c->int_value >= INT_MIN) code = static_cast<int>(c->int_value);
                         }
                         respond(Answer{true, "null"});
                         shell.quit(code);
                         return;
                       }
                       if (command == "restart") {
                         // Comes back only when the program could not be started again.
                         auto restarted = shell.restart();
                         respond(Answer{false, fmt("failed to restart: {}", restarted ? std::string("the program did not start again") : restarted.error())});
                         return;
                       }
                       respond(Answer{false, fmt("plugin:process|{} is not available in this build", command)});
                     }};
}

// ---- GtkShell ----------------------------------------------------------------------------------

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) { impl_->self = this; }
GtkShell::~GtkShell() = default;

void GtkShell::set_menu(MenuBuilder builder) { impl_->menu_builder = std::move(builder); }
void GtkShell::set_menu_event_handler(MenuEventHandler handler) { impl_->menu_handler = std::move(handler); }
void GtkShell::add_plugin(ShellPlugin plugin) { impl_->plugins.push_back(std::move(plugin)); }
void GtkShell::manage(AppState& state) { impl_->state = &state; }
void GtkShell::set_invoke_handler(InvokeHandler handler) { impl_->invoke = std::move(handler); }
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

  // One web context for every window: the embedded assets and the page's own storage. Without
  // a data directory the page still opens, keeping its storage in memory for this run; the
  // commands that need the directory report its absence themselves.
  WebKitWebsiteDataManager* data = nullptr;
  if (auto data_dir = web_data_directory()) {
    const std::string cache_dir = *data_dir + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", data_dir->c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  impl.web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(impl.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(impl.web_context, scheme.c_str(), Impl::serve_asset, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  if (impl.automation) impl.allow_automation();
  // The views never fetch remote content, also not as a download from their context menu.
  g_signal_connect(impl.web_context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
                   nullptr);

  impl.running = true;
  impl.loop = g_main_loop_new(nullptr, FALSE);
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

  g_main_loop_run(impl.loop);
  impl.running = false;
  g_main_loop_unref(impl.loop);
  impl.loop = nullptr;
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
  if (impl_->loop) g_main_loop_quit(impl_->loop);
}

void GtkShell::send_to_channel(std::string_view window_label, std::uint64_t channel, std::string message) {
  struct Delivery {
    Impl* impl;
    std::string label;
    std::string script;
  };
  auto* delivery = new Delivery{impl_.get(), std::string(window_label),
                                fmt("window.__BRIMVALE_CHANNEL__?.({}, {});", channel, message)};
  const auto deliver = [](gpointer data) -> gboolean {
    const auto* d = static_cast<Delivery*>(data);
    ShellWindow* w = d->impl->find(d->label);
    const char* page = w && w->view ? webkit_web_view_get_uri(w->view) : nullptr;
    if (page && is_app_page_uri(page)) {
      webkit_web_view_evaluate_javascript(w->view, d->script.c_str(), static_cast<gssize>(d->script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
    return G_SOURCE_REMOVE;
  };
  // From another thread this queues behind the answers and messages that thread sent before.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver, delivery,
                             [](gpointer data) { delete static_cast<Delivery*>(data); });
}

std::expected<void, std::string> GtkShell::restart() { return updater::restart(updater::installed_executable()); }

}  // namespace bv
