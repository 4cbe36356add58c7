/*
 * Registers the synchronous command that asks the app services for the about window and hands
 * their result back unchanged.
 */
#include "desktop/shell/window_commands.hpp"

#include "desktop/shell/app_services.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {
namespace {

std::expected<void, std::string> app_about_open(AppServices& app) { return app.open_about_window(); }

}  // namespace

void register_window_commands(CommandTable& table) {
  table.add(command<app_about_open>("app_about_open", Mode::Sync));
}

}  // namespace bv
