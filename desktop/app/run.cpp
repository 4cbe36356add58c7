#include "desktop/app/run.hpp"

#include <curl/curl.h>
#include <gio/gio.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/app/all_commands.hpp"
#include "desktop/shell/app_menu.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/updater/updater.hpp"
#include "desktop/window/gtk_shell.hpp"
#include "desktop/workspace/trust.hpp"

namespace bv {
namespace {

// One line on standard error.
void write_line(std::string line) {
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

[[noreturn]] void fail_startup(const std::string& message) {
  write_line(message);
  std::exit(kStartupFailureStatus);
}

struct ContextJob {
  const std::function<std::expected<ApplicationContext, std::string>()>* build = nullptr;
  std::optional<std::expected<ApplicationContext, std::string>> result;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "app-context");
  try {
    job->result.emplace((*job->build)());
  } catch (const std::exception& e) {
    job->result.emplace(std::unexpected(std::string(e.what())));
  } catch (...) {
    job->result.emplace(std::unexpected(std::string("it ended abnormally")));
  }
  return nullptr;
}

// Keeps WebKit's WebDriver door on this machine: closed without automation, on a loopback
// address with it.
void guard_inspector_server(bool automation) {
  if (!automation) {
    for (const char* name : kInspectorServerVariables) ::unsetenv(name);
    return;
  }
  for (const char* name : kInspectorServerVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    if (auto fault = inspector_address_fault(name, value)) {
      write_line(*fault);
      std::exit(kAutomationRefusedStatus);
    }
  }
  write_line("Brimvale runs with --automation: this window is remote-controlled by a WebDriver session.");
}

}  // namespace

std::optional<std::string> inspector_address_fault(std::string_view name, std::string_view value) {
  const auto refused = [&] {
    return fmt("{} must name a loopback address and a port (127.0.0.1:PORT or [::1]:PORT) under --automation, "
               "not \"{}\"",
               name, echoed(value));
  };
  const size_t colon = value.rfind(':');
  if (colon == std::string_view::npos) return refused();
  std::string_view host = value.substr(0, colon);
  const std::string_view port = value.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return refused();
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return refused();  // an IPv6 address goes in brackets
  }
  GInetAddress* address = g_inet_address_new_from_string(std::string(host).c_str());
  const bool loopback = address != nullptr && g_inet_address_get_is_loopback(address);
  if (address != nullptr) g_object_unref(address);
  if (!loopback) return refused();
  return std::nullopt;
}

StartupOptions startup_options_from_args(int argc, const char* const* argv) {
  StartupOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  return options;
}

void run(StartupOptions options) {
  guard_inspector_server(options.automation);
  // Writes to closed pipes and sockets fail with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Where the program was started from, noted before an update can replace the file.
  (void)updater::installed_executable();

  // 1. The window shell with its default settings.
  GtkShell shell;
  // 2. The application menu.
  shell.set_menu([] { return std::expected<std::vector<SubmenuSpec>, std::string>(brimvale_app_menu()); });
  // 3. The menu event handler: only "brimvale-about" acts; a failure to open is dropped.
  shell.set_menu_event_handler([](GtkShell& s, std::string_view id) {
    if (is_about_menu_event(id)) (void)s.open_about_window();
  });
  // 4. The shell plugins.
  shell.add_plugin(dialog_plugin());
  shell.add_plugin(process_plugin());
  shell.add_plugin(updater_plugin(options.update_executable));
  // 5. The managed state.
  AppState state;
  state.data_dir = data_dir_from_environment();
  state.git_trust = git_trust_in(state.data_dir);
  shell.manage(state);
  // 6. The command dispatcher.
  CommandTable table;
  register_all_commands(table);
  Dispatcher dispatcher(table, state, shell);
  shell.set_dispatcher(dispatcher);
  if (options.on_ready) shell.set_ready_hook(options.on_ready);
  shell.set_automation(options.automation);

  // 7. The application context, built on a thread of its own with an 8 MiB stack.
  ContextJob job;
  job.build = &options.build_context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStackBytes);
  pthread_t thread{};
  const int rc = options.create_thread(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail_startup(fmt("unable to create thread with 8MiB stack: {}", os_error_text(rc)));
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->has_value()) {
    fail_startup(fmt("the generated application context failed during its creation: {}",
                     job.result ? job.result->error() : std::string("it ended abnormally")));
  }

  // 8. Hand the context to the shell and run until the application quits.
  auto status = shell.run(std::move(**job.result));
  if (!status) fail_startup(fmt("error while running Brimvale application: {}", status.error()));
  // A command that outlived the closing's wait still runs on a detached thread: ending the
  // process runs no static destructor under it. The guard ends its process groups.
  std::fflush(nullptr);
  ::_exit(*status);
}

}  // namespace bv
