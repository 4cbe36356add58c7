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

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/shell/state_file.hpp"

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

// One execution at a time in each working copy, between processes too. Every executor that changes
// the working copy holds it from its first look at the checkout (the clean-tree check, the branch
// preflight) until its record is written: what it checked still holds when it acts, and undoing a
// failed patch never writes over what another execution did. The lock is a lock file in the data
// directory named by the hash of the working copy's real path; it goes when the lock is let go.
class WorkingCopyLock {
 public:
  // Waits until no other execution in `root` holds the lock.
  explicit WorkingCopyLock(const std::filesystem::path& root);

 private:
  StateLock lock_;
};

}  // namespace bv
