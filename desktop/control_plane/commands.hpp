#pragma once
// The control plane's and the desktop sign-in's named commands.

namespace bv {

class CommandTable;

void register_control_plane_commands(CommandTable& table);

}  // namespace bv
