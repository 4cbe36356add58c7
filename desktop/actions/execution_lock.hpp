#pragma once
// One execution of an action at a time. Every executor holds its action's lock from the moment it
// reads the queue until it has written its record and audit event, so two executions of the same
// approved action never interleave: the second waits, then reads the queue, the policy and the
// workspace afresh and passes its gates against what the first left behind. Executions of
// different actions do not wait for each other.

#include <string>
#include <string_view>

namespace bv {

class ActionExecutionLock {
 public:
  explicit ActionExecutionLock(std::string_view action_id);
  ~ActionExecutionLock();
  ActionExecutionLock(const ActionExecutionLock&) = delete;
  ActionExecutionLock& operator=(const ActionExecutionLock&) = delete;

 private:
  std::string action_id_;
};

}  // namespace bv
