#include "desktop/app/all_commands.hpp"

#include "desktop/shell/dispatcher.hpp"
#include "desktop/shell/health.hpp"
<<<<<<< HEAD
#include "desktop/shell/window_commands.hpp"
=======
#include "desktop/workspace/commands.hpp"
>>>>>>> main

namespace bv {

void register_all_commands(CommandTable& table) {
  register_shell_commands(table);
<<<<<<< HEAD
  register_window_commands(table);
=======
  register_workspace_commands(table);
>>>>>>> main
}

}  // namespace bv
