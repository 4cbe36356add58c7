#pragma once
// The line of the page's synchronous commands, away from the GTK thread so that a long command
// never freezes the window. Commands wait in one line in order of arrival; when its turn comes, a
// command runs on the line's thread, or (one that starts child processes) leaves the line for a
// thread of its own, or (an execution, a scan) joins the line of executions or of scans. A command
// whose order with the executions or the scans matters joins their line behind those it must
// follow, or runs at once when there are none. A quick command sent after a long one therefore
// never waits for it, while every command still starts only after those sent before it in line.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/shell/command_lanes.hpp"

namespace bv {

class CommandThread {
 public:
  CommandThread() = default;
  // Lets the lines go: each finishes the task it is running and drops those not started, and a
  // task that would join a line that has gone is dropped too. Tasks already started apart run to
  // their end.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Lets the lines go, as the destructor does; nothing posted afterwards runs.
  void close();
  // Waits until the task that runs in the line of executions and the one in the line of scans, if
  // any, have ended, or until `deadline`: true when they ended, and afterwards nothing the lines
  // started changes a working copy or holds its lock. Call it after close(), which keeps the next
  // ones from starting. The line of commands and the tasks started apart are not waited for (none
  // of them changes a working copy).
  bool wait_for_side_lines(std::chrono::steady_clock::time_point deadline);

  // Queues `task` behind every task posted before it; the line's thread starts with the first
  // task. When its turn comes, a Lane::InOrder task runs there before the next one starts, a
  // Lane::Apart one starts on a worker thread of its own, and a Lane::Executions or Lane::Scans
  // one joins the line of executions or of scans, which runs them one at a time in turn. A
  // Lane::AfterExecutions or Lane::AfterScans task joins that line too when it holds (queued or
  // running) a task about the same subject or about everything (no subject), or any task when
  // `subject` is none; otherwise it runs in the line at once. Called from one thread (the GTK
  // thread).
  void post(Lane lane, std::function<void()> task, std::optional<std::string> subject = std::nullopt);
  void post(const CommandTurn& turn, std::function<void()> task) { post(turn.lane, std::move(task), turn.subject); }

 private:
  struct Line;
  std::shared_ptr<Line> line_;
  std::shared_ptr<Line> executions_;
  std::shared_ptr<Line> scans_;
};

}  // namespace bv
