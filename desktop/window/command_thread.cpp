#include "desktop/window/command_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "desktop/shell/dispatcher.hpp"

namespace bv {

// One thread that runs its tasks one at a time in order; a task may hand itself on instead of
// running (see CommandThread::post).
struct CommandThread::Line {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool closed = false;

  static std::shared_ptr<Line> start(const char* name) {
    auto line = std::make_shared<Line>();
    // Detached: a command still running when the window host goes keeps the line alive.
    std::thread([line, name] { line->work(name); }).detach();
    return line;
  }

  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex);
      if (closed) return;
      tasks.push_back(std::move(task));
    }
    wake.notify_one();
  }

  // Waits until every task it holds has ended. Only the line of commands feeds the other lines,
  // and it is the one waiting, so nothing new arrives meanwhile. A line that goes away drops the
  // marker, which ends the wait as well.
  void drain() {
    auto ended = std::make_shared<std::promise<void>>();
    std::future<void> done = ended->get_future();
    push([ended] { ended->set_value(); });
    done.wait();
  }

  void close() {
    std::deque<std::function<void()>> dropped;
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
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A command answers its own failures; nothing may end the thread.
      }
      task = nullptr;  // its answer goes out before the next command starts
      lock.lock();
    }
  }
};

CommandThread::~CommandThread() {
  if (line_) line_->close();
  if (executions_) executions_->close();
  if (scans_) scans_->close();
}

void CommandThread::post(Lane lane, std::function<void()> task) {
  if (!line_) line_ = Line::start("commands");
  auto& side = lane == Lane::Scans || lane == Lane::AfterScans ? scans_ : executions_;
  switch (lane) {
    case Lane::InOrder:
      line_->push(std::move(task));
      return;
    case Lane::Apart:
      line_->push([task = std::move(task)]() mutable { spawn_detached(std::move(task)); });
      return;
    case Lane::Executions:
    case Lane::Scans:
      if (!side) side = Line::start(lane == Lane::Scans ? "scans" : "executions");
      line_->push([side, task = std::move(task)]() mutable { side->push(std::move(task)); });
      return;
    case Lane::AfterExecutions:
    case Lane::AfterScans:
      line_->push([side, task = std::move(task)]() mutable {
        if (side) side->drain();
        task();
      });
      return;
  }
}

}  // namespace bv
