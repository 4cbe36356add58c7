#pragma once
// Command rows of the updater: `desktop_update_download` and `desktop_update_open_download`.

namespace bv {

class CommandTable;

void register_updater_commands(CommandTable& table);

}  // namespace bv
