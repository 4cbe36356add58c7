#include "desktop/window/command_thread.hpp"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "desktop/shell/dispatcher.hpp"

namespace bv {

// One thread that runs its tasks one at a time in order; a task may hand itself on instead of
// running (see CommandThread::post). Each task may name its subject, so that a task that must
// follow those about the same thing can tell whether the line holds any.
struct CommandThread::Line {
  using Subject = std::optional<std::string>;
  struct Entry {
    std::function<void()> task;
    Subject subject;
  };
  enum class Turn { Here, Joined, Dropped };

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;  // a task has ended
  std::deque<Entry> tasks;
  std::optional<Subject> running;  // the subject of the task that runs now
  bool closed = false;

  static std::shared_ptr<Line> start(const char* name) {
    auto line = std::make_shared<Line>();
    // Detached: a command still running when the window host goes keeps the line alive.
    std::thread([line, name] { line->work(name); }).detach();
    return line;
  }

  void push(std::function<void()> task, Subject subject = std::nullopt) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      tasks.push_back({std::move(task), std::move(subject)});
    }
    wake.notify_one();
  }

  // Joins the line when it holds a task that one about `subject` must follow; answers Here when
  // it holds none (the caller runs the task itself), and Dropped, letting the task go, once the
  // line has closed: a task that must follow a running one never runs beside it.
  Turn join_behind(std::function<void()>& task, const Subject& subject) {
    {
      std::lock_guard lock(mutex);
      if (closed) {
        task = nullptr;
        return Turn::Dropped;
      }
      if (!holds(subject)) return Turn::Here;
      tasks.push_back({std::move(task), subject});
    }
    wake.notify_one();
    return Turn::Joined;
  }

  void close() {
    std::deque<Entry> dropped;
    {
      std::lock_guard lock(mutex);
      closed = true;
      dropped.swap(tasks);
    }
    wake.notify_all();
  }

  void work(const char* name) {
    pthread_setname_np(pthread_self(), name);
    std::unique_lock lock(mutex);
    while (true) {
      wake.wait(lock, [&] { return closed || !tasks.empty(); });
      if (closed) return;
      Entry entry = std::move(tasks.front());
      tasks.pop_front();
      running = entry.subject;
      lock.unlock();
      try {
        entry.task();
      } catch (...) {
        // A command answers its own failures; nothing may end the thread.
      }
      entry.task = nullptr;  // its answer goes out before the next command starts
      lock.lock();
      running.reset();
      idle.notify_all();
    }
  }

  // Waits until no task runs here, or until `deadline`; with the line closed, none starts again.
  bool wait_idle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return idle.wait_until(lock, deadline, [&] { return !running; });
  }

 private:
  // Under the mutex: whether a queued or running task is about `subject` or about everything
  // (none), or, for none, whether there is any task at all.
  bool holds(const Subject& subject) const {
    auto concerns = [&](const Subject& other) { return !subject || !other || *other == *subject; };
    if (running && concerns(*running)) return true;
    return std::any_of(tasks.begin(), tasks.end(), [&](const Entry& e) { return concerns(e.subject); });
  }
};

CommandThread::~CommandThread() { close(); }

void CommandThread::close() {
  // The line of commands first: it is the one that feeds the others.
  if (line_) line_->close();
  if (executions_) executions_->close();
  if (scans_) scans_->close();
}

bool CommandThread::wait_for_side_lines(std::chrono::steady_clock::time_point deadline) {
  const bool executions_ended = !executions_ || executions_->wait_idle(deadline);
  const bool scans_ended = !scans_ || scans_->wait_idle(deadline);
  return executions_ended && scans_ended;
}

void CommandThread::post(Lane lane, std::function<void()> task, std::optional<std::string> subject) {
  if (!line_) line_ = Line::start("commands");
  const bool scans = lane == Lane::Scans || lane == Lane::AfterScans;
  auto& side = scans ? scans_ : executions_;
  switch (lane) {
    case Lane::InOrder:
      line_->push(std::move(task));
      return;
    case Lane::Apart:
      line_->push([task = std::move(task)]() mutable { spawn_detached(std::move(task)); });
      return;
    case Lane::Executions:
    case Lane::Scans:
      if (!side) side = Line::start(scans ? "scans" : "executions");
      line_->push([side, subject = std::move(subject), task = std::move(task)]() mutable {
        side->push(std::move(task), std::move(subject));
      });
      return;
    case Lane::AfterExecutions:
    case Lane::AfterScans:
      // Only the line of commands feeds the other lines, and it is the one asking, so nothing
      // joins them between the question and the answer.
      line_->push([side, subject = std::move(subject), task = std::move(task)]() mutable {
        if (side && side->join_behind(task, subject) != Line::Turn::Here) return;
        task();
      });
      return;
  }
}

}  // namespace bv
