#pragma once
// A child's process group never outlives this process, however this process ends: a crash, an
// exit in the middle of a run, or a SIGKILL that no handler of ours ever sees. Every child that
// run_process starts (git, the Codex tool, an approved command) is guarded this way while it runs.
//
// Two watcher processes (kGroupWatchers), forked when the first group is guarded, serve the whole
// process, and each guards every group: each is handed a group, and answers, before the guard is
// in place, and each is told when the guard is let go. What follows says what one watcher does;
// the other does the same, on its own, so that either alone ends the groups. A watcher goes by the
// name "brimvale-guard". It holds one end of a socket pair whose other end only this process
// holds (close-on-exec, and the watcher closes every other descriptor it inherited), and keeps the
// table of the groups it guards: each is added once its leader has started and removed when the
// guard is let go, both answered before the call returns. When this process ends (or replaces
// itself with exec), the kernel closes its end; the watcher reads end of file and ends every group
// still in its table as the application's closing ends a run: SIGTERM (git removes its lock files
// on it), up to three seconds for the groups' leaders to end (watched through their pidfds), then
// SIGKILL. Nothing waits for the watcher, so the grace costs nothing.
//
// A group may hold descriptors too (`GroupHeldDescriptor`: the lock of the working copy its run
// acts on): the watcher is handed a duplicate of each with the group and closes it once the group
// has ended (its leader has exited and, where /proc can tell, no member still runs; a member that
// outlives its SIGKILL, one this process may not signal, is waited for ten seconds at most), or at
// once when the guard is let go. So a lock of this process that dies with it still holds until the
// processes that acted under it are gone, however slow the watcher is to end them. A descriptor
// opened for writing only is an end mark: before closing any descriptor of the group, the watcher
// sets the mark's file times to that moment (the fine-grained wall clock), so the file tells,
// after this process is gone, a time no earlier than the end of the group's leader, and a lock
// held with it is free only once it does. A descriptor opened for reading and writing is a lock
// file: the first watcher that takes the group appends to it the line that names the group (its
// leader's pid, session and start time, automation/group_members.hpp) before it answers the
// addition, so the lock names every group that acted under it even should this process and every
// watcher be killed.
//
// The watcher signals a group only with proof that it is still the group it was handed: on the
// addition it takes a pidfd of the group's leader, and it signals the group through that pidfd
// (which reaches the members of that very group, whatever became of its id). On a kernel that
// cannot do that (before Linux 6.9) it signals the group by its id while the pidfd shows the
// leader unreaped (checked at once before the signal), so that the id is not yet free to be given
// to another process; once the leader has been reaped (its parent died while it was a zombie and
// whoever inherited it reaped it), it finds the members in /proc instead (automation/
// group_members.hpp): the processes of that group and session that started no earlier than the
// leader, each signalled through a descriptor of its own /proc folder. The window left there: should
// every member end and the group's id then be given to a new group (of a new session leader
// with that id) before the watcher looks, it signals that group; the id must come round the
// whole pid space in between. Where /proc is not this process's own pid namespace's, nothing is
// looked up there, and such members are out of reach.
//
// The watcher sits in a session of its own and ignores the signals a terminal or a kill of this
// process's group sends (SIGINT, SIGTERM, SIGHUP, SIGQUIT), so what ends this process does not end
// the watcher before it has done its work. Between its fork and its end it makes only raw system
// calls, as a child of a multi-threaded process must. This process keeps a table of every group
// it guards too, and a thread of its own for each watcher waits for that watcher's end: should a
// watcher be killed, the other still guards every group, and a new one is started at once and
// handed every group still guarded before it takes any other request. So a kill of one watcher
// and of this process, a few milliseconds apart in either order, leaves no group unguarded: the
// other watcher ends them. Only a kill of every watcher and of this process before a new watcher
// has been handed the groups (a SIGKILL to all of them at once) leaves them unguarded. For that,
// a held lock names its groups (below), and whoever takes the lock next ends what is left of them
// before it acts (automation/leftover_groups.hpp).
//
// Let the guard go before the group's leader is reaped. Out of its reach: a descendant that moved
// itself into another group or session, and a group whose guard was not in place yet when this
// process died. run_process leaves no such moment: its child asks the watchers for its own group
// before its program runs (`lock_for_start`, automation/guarded_start.hpp). A process forked
// without exec does not share its parent's watchers: its first guard starts its own.

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <span>
#include <vector>

namespace bv {

// The most descriptors a group holds (`GroupHeldDescriptor`s open at once on one thread).
inline constexpr std::size_t kMaxGroupHeldDescriptors = 4;
// How many watchers guard every group at once.
inline constexpr std::size_t kGroupWatchers = 2;

// While it lives, every group that the thread that made it guards (a child run_process starts, a
// `GroupGuard::watch`) holds the descriptor `fd` too: each watcher is handed a duplicate of it with
// the group, and closes it once the group has ended should this process die first (at once when
// the guard is let go). For a lock (an flock) that must hold until the processes that act under
// it are gone. Let it go on the thread that made it, before the descriptor is closed. At most
// kMaxGroupHeldDescriptors at once on a thread; beyond that, and for -1, it holds nothing.
class GroupHeldDescriptor {
 public:
  GroupHeldDescriptor() = default;
  explicit GroupHeldDescriptor(int fd);
  GroupHeldDescriptor(GroupHeldDescriptor&& other) noexcept;
  GroupHeldDescriptor& operator=(GroupHeldDescriptor&& other) noexcept;
  GroupHeldDescriptor(const GroupHeldDescriptor&) = delete;
  GroupHeldDescriptor& operator=(const GroupHeldDescriptor&) = delete;
  ~GroupHeldDescriptor();

  // The descriptors that the groups the calling thread starts now hold, for work it hands to a
  // thread of its own: that thread holds them too (a GroupHeldDescriptor of each), for as long as
  // the work runs and the descriptors stay open.
  static std::vector<int> held_on_this_thread();

 private:
  void release();
  int fd_ = -1;
};

class GroupGuard {
 public:
  // Guards process group `group` (its leader has just started) and answers once the watchers have
  // it (one at least, should the other not be had now: it is handed the group once it is). Fails
  // with an errno value when no watcher can be started or reached, or EAGAIN when one refused it
  // (its table is full); the group is then not guarded.
  static std::expected<GroupGuard, int> watch(pid_t group);

  // Starts this process's watchers if they are not running (for each it then holds two
  // descriptors, its socket and its pidfd, and a thread that waits for its end, for the life of
  // the process), so that guarding a group started next takes a message to each and no fork.
  // Fails with an errno value as `watch` does.
  static std::expected<void, int> prepare();

  // What the watchers answered a child that asked them for its own group (`guard_own_group`).
  struct OwnGroupAnswer {
    int error = 0;        // 0 (guarded), EAGAIN (a watcher refused it) or ECHILD (none was reached)
    bool taken = false;   // at least one watcher guards the group (let the guard go on an error)
    bool unreachable[kGroupWatchers] = {};  // by the place of its end in `StartLock::ends()`
  };

  // This process's watchers, held for one child's start (and started if there were none): the
  // child, sharing this process's memory and holding a copy of its descriptors, asks them for its
  // own group with `guard_own_group` before its program runs (handing over `held()`, the
  // descriptors the calling thread's groups hold), and no other thread talks to them meanwhile.
  // Let it go before the guard is adopted or let go: both talk to the watchers.
  class StartLock {
   public:
    StartLock(StartLock&& other) noexcept;
    StartLock& operator=(StartLock&&) = delete;
    StartLock(const StartLock&) = delete;
    StartLock& operator=(const StartLock&) = delete;
    ~StartLock();

    // The ends of the watchers that run (at least one, at most kGroupWatchers).
    std::span<const int> ends() const { return {ends_, ends_count_}; }
    // The descriptors the calling thread's groups hold (`GroupHeldDescriptor`), as they were when
    // the lock was taken.
    std::span<const int> held() const { return {held_, held_count_}; }
    // The child had the watchers guard its group `group` (its pid), with `held()`: recorded, so
    // that a new watcher is handed it too.
    void adopted(pid_t group);
    // The watchers the child could not reach are replaced (the next start begins with new ones).
    void watchers_lost(const OwnGroupAnswer& answer);

   private:
    friend class GroupGuard;
    StartLock() = default;
    bool locked_ = true;
    int ends_[kGroupWatchers] = {};
    std::size_t slot_of_[kGroupWatchers] = {};
    std::size_t ends_count_ = 0;
    int held_[kMaxGroupHeldDescriptors] = {};
    std::size_t held_count_ = 0;
  };
  static std::expected<StartLock, int> lock_for_start();

  // In the child between its start and its program (raw system calls only): asks each watcher at
  // `ends` in turn to guard the child's own process group, which holds the `held` descriptors too
  // (the first that takes it names it in the locks among them), and stops at a refusal.
  static OwnGroupAnswer guard_own_group(std::span<const int> ends, std::span<const int> held);
  // The guard of the group that a child had the watchers guard with `guard_own_group` (recorded
  // with `StartLock::adopted`).
  static GroupGuard adopt(pid_t group) { return GroupGuard(group); }

  // This process's watchers that run now; for tests and diagnostics.
  static std::vector<pid_t> watcher_pids();

  // The tests' hold (see `hold_stop_graces`, automation/process.hpp), never called by the
  // product: a watcher started from now on gives the groups' leaders no time bound to end on
  // SIGTERM once this process is gone; it kills the groups once the leaders have ended. Call it
  // before the first group is guarded.
  static void hold_grace();

  // A guard of no group: letting it go does nothing.
  GroupGuard() = default;
  GroupGuard(GroupGuard&& other) noexcept;
  GroupGuard& operator=(GroupGuard&& other) noexcept;
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;
  // Lets the guard go.
  ~GroupGuard();

  // The group is done with (ended, or killed by its owner): the watchers forget it, and answer,
  // before this returns. Once only; later calls do nothing.
  void release();

 private:
  explicit GroupGuard(pid_t group) : group_(group) {}
  pid_t group_ = -1;
};

}  // namespace bv
