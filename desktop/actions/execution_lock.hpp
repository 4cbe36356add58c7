#pragma once
// One execution of an action at a time. Every executor holds its action's lock from the moment it
// reads the queue until it has written its record and audit event, so two executions of the same
// approved action never interleave: the second waits, then reads the queue, the policy and the
// workspace afresh and passes its gates against what the first left behind. Executions of
// different actions do not wait for each other.
//
// An executor that must not queue up behind a running execution (the pull request, whose second
// run would only repeat the same remote request) takes the lock with `try_acquire` and refuses
// when it is held.

#include <memory>
#include <string>
#include <string_view>

namespace bv {

class ActionExecutionLock {
 public:
  // Waits until no execution of `action_id` holds the lock.
  explicit ActionExecutionLock(std::string_view action_id);
  // The lock when no execution of `action_id` (compared byte for byte) holds it; none otherwise.
  // Never waits.
  static std::unique_ptr<ActionExecutionLock> try_acquire(std::string_view action_id);
  ~ActionExecutionLock();
  ActionExecutionLock(const ActionExecutionLock&) = delete;
  ActionExecutionLock& operator=(const ActionExecutionLock&) = delete;

 private:
  struct Taken {};
  ActionExecutionLock(std::string_view action_id, Taken) : action_id_(action_id) {}
  std::string action_id_;
};

}  // namespace bv
