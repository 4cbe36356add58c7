/*
 * Builds and launches the command that puts a program's login in a terminal window. Candidate
 * names are resolved one by one against the search path, and the first hit gets its argument list
 * and goes to spawn_detached_process.
 */
#include "desktop/shell/terminal.hpp"

#include "automation/process.hpp"
#include "core/format.hpp"
#include "desktop/shell/system_open.hpp"

namespace bv {

std::vector<std::string> terminal_login_argv(const std::filesystem::path& emulator, std::string_view emulator_name,
                                             const std::filesystem::path& program) {
  return {emulator.string(), emulator_name == "gnome-terminal" ? "--" : "-e", program.string(), "login"};
}

std::expected<void, std::string> open_login_terminal(const std::filesystem::path& program,
                                                     std::string_view search_path) {
  for (std::string_view name : kTerminalEmulators) {
    auto emulator = resolve_program(name, search_path);
    if (!emulator) continue;
    // Once a name resolves, its start result is final: a failed start does not move on to the next
    // emulator.
    return spawn_detached_process(terminal_login_argv(*emulator, name, program));
  }
  std::string tried;
  for (std::string_view name : kTerminalEmulators) tried += (tried.empty() ? "" : ", ") + std::string(name);
  return std::unexpected(fmt("no terminal emulator found (tried {})", tried));
}

}  // namespace bv
