#include "desktop/window/command_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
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
}

void CommandThread::post(Lane lane, std::function<void()> task) {
  if (!line_) line_ = Line::start("commands");
  switch (lane) {
    case Lane::InOrder:
      line_->push(std::move(task));
      return;
    case Lane::Apart:
      line_->push([task = std::move(task)]() mutable { spawn_detached(std::move(task)); });
      return;
    case Lane::Executions:
      if (!executions_) executions_ = Line::start("executions");
      line_->push([executions = executions_, task = std::move(task)]() mutable { executions->push(std::move(task)); });
      return;
  }
}

}  // namespace bv
