#pragma once
// Opening a terminal window that runs one program's sign-in ("PROGRAM login"), for tools that
// sign in interactively. The first terminal emulator found on the search path is started
// detached, without a shell in between.

#include <array>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace bv {

// Tried in this order.
inline constexpr std::array<std::string_view, 4> kTerminalEmulators = {"x-terminal-emulator", "gnome-terminal",
                                                                       "konsole", "xterm"};

// The emulator's argument list: "-e PROGRAM login", or "-- PROGRAM login" for gnome-terminal.
std::vector<std::string> terminal_login_argv(const std::filesystem::path& emulator, std::string_view emulator_name,
                                             const std::filesystem::path& program);

// Starts the first emulator of `search_path` (entries separated by ":") on "PROGRAM login" and
// does not wait for it. Fails with "no terminal emulator found (tried ...)" or the system's
// description of a failed start.
std::expected<void, std::string> open_login_terminal(const std::filesystem::path& program,
                                                     std::string_view search_path);

}  // namespace bv
