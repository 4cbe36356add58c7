#pragma once
// Command rows of the window shell: `app_about_open`, `desktop_update_download` and
// `desktop_update_open_download`.

namespace bv {

class CommandTable;

void register_window_commands(CommandTable& table);

}  // namespace bv
