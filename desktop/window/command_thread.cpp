#include "desktop/window/command_thread.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace bv {

struct CommandThread::Line {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  bool closed = false;

  void work() {
    pthread_setname_np(pthread_self(), "commands");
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
  if (!line_) return;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(line_->mutex);
    line_->closed = true;
    dropped.swap(line_->tasks);
  }
  line_->wake.notify_all();
}

void CommandThread::post(std::function<void()> task) {
  if (!line_) {
    line_ = std::make_shared<Line>();
    // Detached: a command still running when the window host goes keeps the line alive.
    std::thread([line = line_] { line->work(); }).detach();
  }
  {
    std::lock_guard lock(line_->mutex);
    line_->tasks.push_back(std::move(task));
  }
  line_->wake.notify_one();
}

}  // namespace bv
