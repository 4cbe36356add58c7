#pragma once
// The decision at each turn of a child process's watch (see automation/process.hpp): from what is
// known about the child, its streams and the clock, what the run does next. Pure, so that every
// combination is covered by a table test without starting a process.

#include <chrono>

namespace bv {

struct WatchFacts {
  bool child_ended = false;     // the child has ended (not yet reaped)
  bool outputs_open = false;    // a captured output stream is still open
  bool input_open = false;      // input is still being written
  bool has_deadline = false;    // the run has a time limit
  bool stoppable = false;       // the caller may ask the run to stop
  bool stop_requested = false;  // ... and has asked
  // Time left until the limit (zero or less: reached). Only read with a limit.
  std::chrono::milliseconds until_deadline{0};
  // The longest sleep between two checks of a running child.
  std::chrono::milliseconds interval{25};
};

enum class WatchAction {
  finish,        // the child ended and its output is read to the end
  time_out,      // the limit passed first
  stop,          // the caller asked the run to stop first
  wait_for_end,  // nothing to read or write, no limit and no stop to wait for: block until the child ends
  poll,          // wait for the streams (and the child) for at most `poll_timeout_ms`
};

struct WatchStep {
  WatchAction action = WatchAction::poll;
  // For `poll`: milliseconds to wait at most, -1 for no bound (never while a stop may come).
  int poll_timeout_ms = -1;
  // For `poll`: whether the child's end is one of the things waited for.
  bool watch_child = false;
  bool operator==(const WatchStep&) const = default;
};

WatchStep next_watch_step(const WatchFacts& facts);

}  // namespace bv
