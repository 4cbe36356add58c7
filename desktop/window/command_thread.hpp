#pragma once
// The thread that runs the page's synchronous commands: one at a time, in the order they arrived,
// away from the GTK thread so that a long command never freezes the window.

#include <functional>
#include <memory>

namespace bv {

class CommandThread {
 public:
  CommandThread() = default;
  // Lets the thread go: it finishes the task it is running and drops those not started.
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Queues `task` behind every task posted before it; the thread starts with the first task. Called
  // from one thread (the GTK thread).
  void post(std::function<void()> task);

 private:
  struct Line;
  std::shared_ptr<Line> line_;
};

}  // namespace bv
