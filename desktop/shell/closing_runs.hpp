#pragma once
// The runs, outside the lines of executions and scans, that the application's closing waits for
// as it waits for those lines, so that each has written its record before the process ends (a
// pull request's step, which runs on a worker of its own). Each holds a `Ticket` while it runs; a
// run that would start once the closing has begun gets none and does not start.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace bv {

class ClosingRuns {
 public:
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept : runs_(std::exchange(other.runs_, nullptr)) {}
    Ticket& operator=(Ticket&&) = delete;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() {
      if (runs_ != nullptr) runs_->leave();
    }

   private:
    friend class ClosingRuns;
    explicit Ticket(ClosingRuns* runs) : runs_(runs) {}
    ClosingRuns* runs_;
  };

  // A ticket for a run that starts now; none once `closing` has been requested. The closing
  // requests it before it waits: a run either gets its ticket before the wait begins, or none.
  std::optional<Ticket> enter(const std::stop_token& closing) {
    std::lock_guard lock(mutex_);
    if (closing.stop_requested()) return std::nullopt;
    ++running_;
    return Ticket(this);
  }

  // Waits until no run holds a ticket, or until `deadline`: true when none does.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [&] { return running_ == 0; });
  }

 private:
  void leave() {
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    ended_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  int running_ = 0;
};

}  // namespace bv
