#pragma once

namespace bv {
class CommandTable;
// The four AI provider commands and the five drafting commands.
void register_drafting_commands(CommandTable& table);
}  // namespace bv
