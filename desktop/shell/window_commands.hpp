#pragma once
// Command rows of the window shell: `app_about_open`.

namespace bv {

class CommandTable;

void register_window_commands(CommandTable& table);

}  // namespace bv
