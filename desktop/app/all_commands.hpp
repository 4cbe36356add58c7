#pragma once

namespace bv {
class CommandTable;
// Every subsystem's rows, in one table. Used by the application and by brimvale-invoke.
void register_all_commands(CommandTable& table);
}  // namespace bv
