/*
 * Connects the updater's functions to the command table. Downloading is registered as asynchronous
 * and opening as synchronous; the open handler validates the path before the app services see it.
 */
#include "desktop/updater/commands.hpp"

#include "core/format.hpp"
#include "core/try.hpp"
#include "desktop/shell/app_services.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/updater/update_download.hpp"

namespace bv {
namespace {

std::expected<void, std::string> desktop_update_open_download_command(AppServices& app, std::string path) {
  auto file = BV_TRY(downloaded_update_file(path));
  // Passes on the path that downloaded_update_file returned, with its folder resolved, rather than
  // the caller's own spelling of it.
  auto opened = app.open_with_system(file.string());
  if (!opened) return std::unexpected(fmt("failed to open downloaded update: {}", opened.error()));
  return {};
}

}  // namespace

void register_updater_commands(CommandTable& table) {
  table.add(command<desktop_update_download>("desktop_update_download", Mode::Async, arg<std::string>("url"),
                                             arg<std::string>("expectedSha256"), arg<std::string>("version")));
  table.add(command<desktop_update_open_download_command>("desktop_update_open_download", Mode::Sync,
                                                          arg<std::string>("path")));
}

}  // namespace bv
