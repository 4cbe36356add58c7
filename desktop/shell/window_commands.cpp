#include "desktop/shell/window_commands.hpp"

#include "core/format.hpp"
#include "desktop/shell/app_services.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/shell/update_download.hpp"

namespace bv {
namespace {

std::expected<void, std::string> app_about_open(CallContext& ctx) { return ctx.app.open_about_window(); }

std::expected<DesktopUpdateDownloadResult, std::string> desktop_update_download_command(
    CallContext&, std::string url, std::string expected_sha256, std::string version) {
  return desktop_update_download(url, expected_sha256, version);
}

std::expected<void, std::string> desktop_update_open_download_command(CallContext& ctx, std::string path) {
  auto file = downloaded_update_file(path);
  if (!file) return std::unexpected(file.error());
  auto opened = ctx.app.open_with_system(file->string());
  if (!opened) return std::unexpected(fmt("failed to open downloaded update: {}", opened.error()));
  return {};
}

}  // namespace

void register_window_commands(CommandTable& table) {
  table.add(command<app_about_open>("app_about_open", Mode::Sync));
  table.add(command<desktop_update_download_command>("desktop_update_download", Mode::Async, arg<std::string>("url"),
                                                     arg<std::string>("expectedSha256"), arg<std::string>("version")));
  table.add(command<desktop_update_open_download_command>("desktop_update_open_download", Mode::Sync,
                                                          arg<std::string>("path")));
}

}  // namespace bv
