/*
 * Fills the caller's command table by handing it to two registration functions in turn.
 */
#include "desktop/drafting/commands.hpp"

namespace bv {

void register_ai_provider_commands(CommandTable& table);
void register_draft_commands(CommandTable& table);

void register_drafting_commands(CommandTable& table) {
  register_ai_provider_commands(table);
  register_draft_commands(table);
}

}  // namespace bv
