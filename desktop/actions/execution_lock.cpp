/*
 * Keeps one process-wide set of the action ids being executed, under one mutex. Both ways of
 * taking a lock insert the id, one after waiting for it to leave the set; the destructor erases it
 * and wakes the waiters. The lock is not recursive: a thread that constructs a second one for an
 * id it holds waits for itself.
 */
#include "desktop/actions/execution_lock.hpp"

#include <condition_variable>
#include <mutex>
#include <set>

namespace bv {

namespace {

struct InFlight {
  std::mutex mutex;
  std::condition_variable released;
  std::set<std::string, std::less<>> ids;
};

// Lives for the process: an execution may still end while the process exits.
InFlight& in_flight() {
  static auto* state = new InFlight();
  return *state;
}

}  // namespace

ActionExecutionLock::ActionExecutionLock(std::string_view action_id) : action_id_(action_id) {
  auto& state = in_flight();
  std::unique_lock lock(state.mutex);
  state.released.wait(lock, [&] { return !state.ids.contains(action_id_); });
  state.ids.insert(action_id_);
}

std::unique_ptr<ActionExecutionLock> ActionExecutionLock::try_acquire(std::string_view action_id) {
  auto& state = in_flight();
  std::lock_guard lock(state.mutex);
  if (!state.ids.emplace(action_id).second) return nullptr;
  // The id is already in the set, so this constructor only stores it for the destructor to erase.
  return std::unique_ptr<ActionExecutionLock>(new ActionExecutionLock(action_id, Taken{}));
}

ActionExecutionLock::~ActionExecutionLock() {
  auto& state = in_flight();
  {
    std::lock_guard lock(state.mutex);
    state.ids.erase(action_id_);
  }
  // Waiters for different ids share this condition variable; waking just one could pick a waiter
  // for another id and leave the right one asleep.
  state.released.notify_all();
}

}  // namespace bv
