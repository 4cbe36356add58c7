#pragma once
// How a window runs the page's synchronous commands. They wait in one line in order of arrival;
// a command that starts child processes (a scan, git, Codex, the user's own command) leaves the
// line when its turn comes, so that the commands sent after it never wait for it. Where the order
// of two commands matters, they share a line of their own: the scans, which write the scan cache,
// and the executions of approved actions, which read the approval, the policy and the trust at
// their start and act on them until they have written their record.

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
  // An execution of an approved action, or a command that queues actions (queueing an action
  // again puts it back to pending): starts when its turn in the line comes, then runs one at a
  // time in order of arrival in the line of executions, never beside another one.
  Executions,
  // Changes what an execution reads (a decision, the policy, a workspace's trust, an action queued
  // again): runs in the line once every execution sent before it has ended, so it never lands
  // between the steps of one. The line waits for it.
  AfterExecutions,
  // A scan: starts when its turn in the line comes, then runs in order of arrival in the line of
  // scans, never beside another one.
  Scans,
  // Reads or removes what a scan writes: runs in the line once every scan sent before it has
  // ended. The line waits for it.
  AfterScans,
};

// The lane of a synchronous command that waits in line (see waits_in_line).
Lane command_lane(const CommandRow& row);

// Whether the lane runs its command in the line itself, so that later commands see what it did.
constexpr bool runs_in_line(Lane lane) {
  return lane == Lane::InOrder || lane == Lane::AfterExecutions || lane == Lane::AfterScans;
}

// The commands of every lane but InOrder, with their lanes; every other one runs InOrder.
std::span<const std::pair<std::string_view, Lane>> commands_off_the_line();

}  // namespace bv
