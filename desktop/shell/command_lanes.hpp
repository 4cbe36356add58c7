#pragma once
// How a window runs the page's synchronous commands. They wait in one line in order of arrival;
// a command that starts child processes (a scan, git, Codex, the user's own command) leaves the
// line when its turn comes, so that the commands sent after it never wait for it. Where the order
// of two commands matters, they share a line of their own: the scans, which write the scan cache,
// and the executions of approved actions, which read the approval, the policy and the trust at
// their start and act on them until they have written their record. A command that must wait for
// such a line waits in it, never in the line of every command.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

enum class Lane {
  // Runs in the line: it starts once every command sent before it has answered (or, for one that
  // left the line, started), and sees what they changed.
  InOrder,
  // Starts when its turn in the line comes, on a thread of its own. Two of them may run at once.
  Apart,
  // An execution of an approved action, or a command that queues actions and starts child
  // processes (queueing an action again puts it back to pending): starts when its turn in the
  // line comes, then runs one at a time in order of arrival in the line of executions, never
  // beside another one.
  Executions,
  // Changes what an execution reads (a decision, the policy, a workspace's trust, an action queued
  // again) or deletes what it writes (the environment's switch and reset), and starts no child
  // process. When its turn in the line comes and the line of
  // executions holds a command it must follow (see CommandTurn::subject), it joins that line
  // behind them; otherwise it runs in the line at once. Either way the line goes on.
  AfterExecutions,
  // A scan: starts when its turn in the line comes, then runs in order of arrival in the line of
  // scans, never beside another one.
  Scans,
  // Reads or removes what a scan writes: like AfterExecutions, with the line of scans.
  AfterScans,
};

// Where a command waits, and what it is about.
struct CommandTurn {
  Lane lane = Lane::InOrder;
  // What the command acts on in its side line: the action an execution runs or a decision is
  // about (the `actionId` argument, exactly as sent), the workspace a scan or a read of its cache
  // is about (the trimmed `workspaceId`). None stands for everything: a policy or a trust save, a
  // queueing, the environment's switch or reset, a command that does not take that argument or
  // was called without it. A command of an After lane follows those of its side line, queued or
  // running, that are about the same thing or about everything; one about everything follows all
  // of them.
  std::optional<std::string> subject;
};

// The lane of a synchronous command that waits in line (see waits_in_line).
Lane command_lane(const CommandRow& row);

// The lane and the subject of a call of `row` with the argument object `args`.
CommandTurn command_turn(const CommandRow& row, const json::Node& args);

// The commands of every lane but InOrder, with their lanes; every other one runs InOrder.
std::span<const std::pair<std::string_view, Lane>> commands_off_the_line();

}  // namespace bv
