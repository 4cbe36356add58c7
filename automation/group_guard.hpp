#pragma once
// A child's process group never outlives this process, however this process ends: a crash, an
// exit in the middle of a run, or a SIGKILL that no handler of ours ever sees. Every child that
// run_process starts (git, the Codex tool, an approved command) is watched this way while it runs.
//
// A guard is a small watcher process, forked before the child starts. It holds one end of a socket
// pair whose other end only this process holds (close-on-exec, and the watcher closes every other
// descriptor it inherited), and blocks reading it. Once the child has started, this process names
// its group; letting the guard go then sends one more message, and the watcher leaves without
// signalling anything. When this process ends first, the kernel closes its end, the watcher reads
// end of file and kills the whole group with SIGKILL, then leaves.
//
// The watcher sits in a session of its own and ignores the signals a terminal or a kill of this
// process's group sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT), so what ends this process does not end
// the watcher before it has done its work. Between its fork and its end it makes only
// async-signal-safe calls, as a child of a multi-threaded process must.
//
// Let the guard go before the group's leader is reaped: until then the group's id cannot be given
// to another process, so the watcher never signals anyone else's group. Out of its reach: a
// descendant that moved itself into another group or session, and a child whose group was not
// named yet when this process died (the moment between the child's start and the one message
// that names it).

#include <sys/types.h>

#include <expected>

namespace bv {

class GroupGuard {
 public:
  // Starts a watcher that guards no group yet, and answers once it is in place. Fails with the
  // errno value of the socket pair or of the fork (ECHILD: the watcher ended at once); nothing is
  // then left behind.
  static std::expected<GroupGuard, int> start();

  // Names the process group to kill should this process end before the guard is let go: once,
  // right after the group's leader has started. Fails with an errno value when the watcher is
  // gone (EINVAL: let go already, or no group).
  std::expected<void, int> watch(pid_t group);

  GroupGuard(GroupGuard&& other) noexcept;
  GroupGuard& operator=(GroupGuard&& other) noexcept;
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;
  // Lets the guard go.
  ~GroupGuard();

  // The group is done with (ended, or killed by its owner): the watcher leaves without signalling
  // anything and is reaped before this returns. Once only; later calls do nothing.
  void release();

  // The watcher's process id while it watches; -1 once released.
  pid_t watcher() const { return watcher_; }

 private:
  GroupGuard(pid_t watcher, int end) : watcher_(watcher), end_(end) {}
  pid_t watcher_ = -1;
  int end_ = -1;
};

}  // namespace bv
