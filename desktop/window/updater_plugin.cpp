// The updater plugin of the window: reads the page's arguments, runs the update on a thread of
// its own, and answers (and feeds the page's progress channel) on the GTK thread. Plugin
// commands are granted to the main window only, so that is the window it feeds.

#include <memory>
#include <thread>

#include "core/format.hpp"
#include "core/version.hpp"
#include "desktop/updater/updater.hpp"
#include "desktop/window/gtk_shell.hpp"

namespace bv {
namespace {

template <class Args>
std::expected<Args, std::string> read_args(std::string_view command, const json::Node& args) {
  auto read = read_value<Args>(args);
  if (!read) return std::unexpected(fmt("invalid args for plugin:updater|{}: {}", command, read.error()));
  return read;
}

Answer answer_of(const std::expected<std::string, std::string>& result) {
  return result ? Answer{true, *result} : Answer{false, result.error()};
}

}  // namespace

ShellPlugin updater_plugin(std::filesystem::path executable) {
  // Made at the first call, from the application context the shell runs with.
  auto page = std::make_shared<std::shared_ptr<updater::PageUpdater>>();
  return ShellPlugin{
      "updater", [page, executable](GtkShell& shell, std::string_view command, const json::Node& args, Responder respond) {
        if (!*page) {
          const UpdaterConfig& config = shell.context().config.updater;
          *page = std::make_shared<updater::PageUpdater>(
              updater::Settings{config.endpoints, std::string(kAppVersion), updater::machine_arch()}, config.pubkey,
              executable.empty() ? updater::installed_executable() : executable);
        }
        std::shared_ptr<updater::PageUpdater> current = *page;
        if (command == "check") {
          auto read = read_args<updater::CheckArgs>(command, args);
          if (!read) return respond(Answer{false, read.error()});
          const std::chrono::milliseconds timeout =
              read->timeout ? std::chrono::milliseconds(*read->timeout) : updater::kDefaultCheckTimeout;
          std::thread([current, timeout, respond] { respond(answer_of(current->check(timeout))); }).detach();
          return;
        }
        if (command == "download_and_install") {
          auto read = read_args<updater::DownloadArgs>(command, args);
          if (!read) return respond(Answer{false, read.error()});
          const updater::DownloadArgs call = *read;
          GtkShell* window = &shell;
          std::thread([current, call, window, respond] {
            const auto progress = [&](const updater::DownloadEvent& event) {
              if (call.on_event) window->send_to_channel("main", *call.on_event, updater::event_json(event));
            };
            const auto installed = current->download_and_install(
                call.rid,
                call.timeout ? std::chrono::milliseconds(*call.timeout) : updater::kDefaultDownloadTimeout, progress);
            respond(installed ? Answer{true, "null"} : Answer{false, installed.error()});
          }).detach();
          return;
        }
        respond(Answer{false, fmt("plugin:updater|{} is not available in this build", command)});
      }};
}

}  // namespace bv
