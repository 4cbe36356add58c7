#pragma once
// How a window runs the page's synchronous commands. They wait in one line in order of arrival;
// a command that starts child processes (a scan, git, Codex, the user's own command) leaves the
// line when its turn comes, so that the commands sent after it never wait for it.

#include <span>
#include <string_view>
#include <utility>

#include "desktop/shell/dispatcher.hpp"

namespace bv {

enum class Lane {
  // Runs in the line: it starts once every command sent before it has answered (or, for one that
  // left the line, started), and sees what they changed.
  InOrder,
  // Starts when its turn in the line comes, on a thread of its own. Two of them may run at once.
  Apart,
  // An execution of an approved action: starts when its turn in the line comes, then runs one at a
  // time in order of arrival with the other executions, never beside another one.
  Executions,
};

// The lane of a synchronous command that waits in line (see waits_in_line).
Lane command_lane(const CommandRow& row);

// The commands that leave the line, with their lanes; every other one runs InOrder.
std::span<const std::pair<std::string_view, Lane>> commands_off_the_line();

}  // namespace bv
