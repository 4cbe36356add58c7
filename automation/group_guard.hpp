#pragma once
// A child's process group never outlives this process, however this process ends: a crash, an
// exit in the middle of a run, or a SIGKILL that no handler of ours ever sees. Every child that
// run_process starts (git, the Codex tool, an approved command) is guarded this way while it runs.
//
// One watcher process, forked when the first group is guarded, serves the whole process; it goes by
// the name "brimvale-guard". It holds one end of a socket pair whose other end only this process
// holds (close-on-exec, and the watcher closes every other descriptor it inherited), and keeps the
// table of the groups it guards: each is added once its leader has started and removed when the
// guard is let go, both answered before the call returns. When this process ends (or replaces
// itself with exec), the kernel closes its end; the watcher reads end of file, kills every group
// still in its table with SIGKILL, and leaves.
//
// The watcher signals a group only with proof that it is still the group it was handed: on the
// addition it takes a pidfd of the group's leader, and it signals the group through that pidfd
// (which reaches the members of that very group, whatever became of its id), or, on a kernel
// that cannot do that (before Linux 6.9), by its id only while the pidfd shows the leader
// unreaped (checked at once before the signal), so that the id is not yet free to be given to
// another process.
//
// The watcher sits in a session of its own and ignores the signals a terminal or a kill of this
// process's group sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT), so what ends this process does not end
// the watcher before it has done its work. Between its fork and its end it makes only raw system
// calls, as a child of a multi-threaded process must. This process keeps a table of every group
// it guards too, and a thread of its own waits for the watcher's end: should the watcher be
// killed, a new one is started at once and handed every group still guarded before it takes any
// other request. Only a kill of this process and its watcher in one go (a SIGKILL to both at
// once) leaves the groups unguarded.
//
// Let the guard go before the group's leader is reaped. Out of its reach: a descendant that moved
// itself into another group or session, and a group whose guard was not in place yet when this
// process died. run_process leaves no such moment: its child asks the watcher for its own group
// before its program runs (`lock_for_start`, automation/guarded_start.hpp). A process forked
// without exec does not share its parent's watcher: its first guard starts one of its own.

#include <sys/types.h>

#include <expected>

namespace bv {

class GroupGuard {
 public:
  // Guards process group `group` (its leader has just started) and answers once the watcher has
  // it. Fails with an errno value when no watcher can be started or reached (EAGAIN: its table is
  // full); the group is then not guarded.
  static std::expected<GroupGuard, int> watch(pid_t group);

  // Starts this process's watcher if it has none (it then holds two descriptors, its socket and
  // its pidfd, and a thread that waits for its end, for the life of the process), so that
  // guarding a group started next takes one message and no fork. Fails
  // with an errno value as `watch` does.
  static std::expected<void, int> prepare();

  // This process's watcher, held for one child's start (and started if there was none): the
  // child, sharing this process's memory and holding a copy of its descriptors, asks for its own
  // group with `guard_own_group` before its program runs, and no other thread talks to the watcher
  // meanwhile. Let it go before the guard is adopted or let go: both talk to the watcher.
  class StartLock {
   public:
    StartLock(StartLock&& other) noexcept;
    StartLock& operator=(StartLock&&) = delete;
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;
    ~StartLock();

    int end() const { return end_; }
    // The child had the watcher guard its group `group` (its pid): recorded, so that a new
    // watcher is handed it too.
    void adopted(pid_t group);
    // The child could not reach the watcher: the next start begins with a new one.
    void watcher_lost();

   private:
    friend class GroupGuard;
    explicit StartLock(int end) : end_(end) {}
    int end_ = -1;
    bool held_ = true;
  };
  static std::expected<StartLock, int> lock_for_start();

  // In the child between its start and its program (raw system calls only): asks the watcher at `end`
  // to guard the child's own process group. Answers 0, EAGAIN (its table is full), or ECHILD (the
  // watcher could not be reached).
  static int guard_own_group(int end);
  // The guard of the group that a child had the watcher guard with `guard_own_group` (recorded
  // with `StartLock::adopted`).
  static GroupGuard adopt(pid_t group) { return GroupGuard(group); }

  // This process's watcher, -1 when it has none; for tests and diagnostics.
  static pid_t watcher_pid();

  GroupGuard(GroupGuard&& other) noexcept;
  GroupGuard& operator=(GroupGuard&& other) noexcept;
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;
  // Lets the guard go.
  ~GroupGuard();

  // The group is done with (ended, or killed by its owner): the watcher forgets it, and answers,
  // before this returns. Once only; later calls do nothing.
  void release();

 private:
  explicit GroupGuard(pid_t group) : group_(group) {}
  pid_t group_ = -1;
};

}  // namespace bv
