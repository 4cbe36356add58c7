#include "automation/group_guard.hpp"
#include "automation/child_calls.hpp"
#include "automation/group_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace bv {
namespace {

// ---- the owner ---------------------------------------------------------------------------------

// One of this process's watchers.
struct Slot {
  int end = -1;
  pid_t pid = -1;
  int pidfd = -1;         // the watcher's, until the waiting thread takes it
  int waited_pidfd = -1;  // the one the waiting thread holds
  bool waiting = false;   // the waiting thread runs
};

// This process's watchers and the groups they guard. Lives for the process: a run may still let
// its guard go while the process exits, and the threads that wait for the watchers' end never
// stop.
struct Watcher {
  std::mutex mutex;
  std::condition_variable started;  // a watcher was started
  pid_t process = -1;               // the process all this belongs to (a forked copy starts afresh)
  Slot slots[kGroupWatchers];
  // Every group guarded now, with duplicates of the descriptors it holds (close-on-exec), to hand
  // to a new watcher.
  struct Group {
    pid_t group = -1;
    std::vector<int> held;
  };
  std::vector<Group> groups;
};

// The descriptors the groups this thread guards hold (GroupHeldDescriptor).
struct HeldHere {
  int fds[kMaxGroupHeldDescriptors] = {};
  std::size_t count = 0;
};
thread_local HeldHere held_here;

// The tests' hold on the grace of the watchers started from now on (GroupGuard::hold_grace).
std::atomic<bool> grace_held{false};

// The owner's own duplicates of `held`, kept for a new watcher.
std::vector<int> duplicates_of(std::span<const int> held) {
  std::vector<int> copies;
  for (int fd : held) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy >= 0) copies.push_back(copy);
  }
  return copies;
}

void close_all(const std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
}

Watcher& watcher() {
  static auto* shared = new Watcher();
  return *shared;
}

// Under the watcher's mutex: makes the state this process's own. A forked copy of this process
// inherits its parent's watchers and groups, none of which is its own, and none of its threads.
void claim(Watcher& w) {
  const pid_t self = ::getpid();
  if (w.process == self) return;
  for (Slot& slot : w.slots) {
    for (int fd : {slot.end, slot.pidfd, slot.waited_pidfd}) {
      if (fd >= 0) ::close(fd);
    }
    slot = Slot{};
  }
  // The copies of the parent's held descriptors would hold its locks in this process.
  for (const auto& group : w.groups) close_all(group.held);
  w.groups.clear();
  w.process = self;
}

// Under the watcher's mutex: ends and reaps the watcher of `slot`.
void forget_watcher(Watcher& w, std::size_t slot) {
  Slot& s = w.slots[slot];
  if (s.end >= 0) ::close(s.end);
  if (s.pidfd >= 0) ::close(s.pidfd);
  if (s.pid > 0) {
    ::kill(s.pid, SIGKILL);
    while (::waitpid(s.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  s.end = s.pidfd = -1;
  s.pid = -1;
}

void* wait_for_watchers(void* slot);

// Under the watcher's mutex: starts the thread that waits for the end of the watchers of `slot`,
// once per process, with every signal blocked.
void start_waiting(Watcher& w, std::size_t slot) {
  if (w.slots[slot].waiting) return;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  w.slots[slot].waiting =
      ::pthread_create(&thread, &attributes, wait_for_watchers, reinterpret_cast<void*>(slot)) == 0;
  ::pthread_attr_destroy(&attributes);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Under the watcher's mutex: starts the watcher of `slot` and hands it every group guarded now
// (named in their locks already), before any other request. Answers 0 or an errno value.
int start_watcher(Watcher& w, std::size_t slot) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  const bool hold_grace = grace_held.load();
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) guard_watcher_main(ends[1], hold_grace);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return fork_error;
  }
  Slot& s = w.slots[slot];
  s.end = ends[0];
  s.pid = pid;
  s.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  char ready = 0;
  if (guard_receive(s.end, &ready, 1) != 1) {
    forget_watcher(w, slot);
    return ECHILD;
  }
  for (const auto& group : w.groups) {
    if (guard_request(s.end, GuardOp::add, group.group, group.held) == ECHILD) {
      forget_watcher(w, slot);
      return ECHILD;
    }
  }
  start_waiting(w, slot);
  w.started.notify_all();
  return 0;
}

// Under the watcher's mutex: starts every watcher that is missing. Answers 0 when at least one
// runs, else the errno value of the last start.
int start_missing_watchers(Watcher& w) {
  int error = ECHILD;
  bool running = false;
  for (std::size_t slot = 0; slot < kGroupWatchers; ++slot) {
    if (w.slots[slot].end < 0) {
      if (const int failed = start_watcher(w, slot); failed != 0) {
        error = failed;
        continue;
      }
    }
    running = true;
  }
  return running ? 0 : error;
}

// The thread that waits for the watchers of one slot: when one ends (killed by someone), it is
// reaped, and while groups are guarded a new one is started at once and handed all of them. The
// other slot's watcher guards them meanwhile.
void* wait_for_watchers(void* slot_argument) {
  const auto slot = reinterpret_cast<std::size_t>(slot_argument);
  Watcher& w = watcher();
  Slot& s = w.slots[slot];
  std::unique_lock lock(w.mutex);
  for (;;) {
    if (s.pid <= 0 && !w.groups.empty() && start_watcher(w, slot) != 0) {
      w.started.wait_for(lock, std::chrono::seconds(1));  // no process to be had now: again later
      continue;
    }
    if (s.pidfd < 0) {
      w.started.wait(lock);
      continue;
    }
    const pid_t pid = s.pid;
    const int pidfd = std::exchange(s.pidfd, -1);
    s.waited_pidfd = pidfd;
    lock.unlock();
    pollfd ended{pidfd, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    lock.lock();
    if (s.waited_pidfd == pidfd) {
      ::close(pidfd);
      s.waited_pidfd = -1;
    }
    if (s.pid == pid) forget_watcher(w, slot);
  }
}

// Under the watcher's mutex: asks the watcher of `slot` to forget `group`.
void remove_from(Watcher& w, std::size_t slot, pid_t group) {
  if (w.slots[slot].end >= 0 && guard_request(w.slots[slot].end, GuardOp::remove, group) == ECHILD)
    forget_watcher(w, slot);
}

// Under the watcher's mutex: hands `group` to every watcher (a watcher found gone is replaced once,
// and handed every group first); the first that takes it names it in its locks. Answers 0 once
// at least one has it and none refused it; else EAGAIN (a refusal: those that took it forget it
// again), or the errno value of the last watcher that could not be had.
int add_to_watchers(Watcher& w, pid_t group, std::span<const int> held) {
  bool taken[kGroupWatchers] = {};
  bool named = false;
  bool refused = false;
  int error = ECHILD;
  for (std::size_t slot = 0; slot < kGroupWatchers && !refused; ++slot) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (w.slots[slot].end < 0) {
        if (const int failed = start_watcher(w, slot); failed != 0) {
          error = failed;
          break;
        }
      }
      const int answer = guard_request(w.slots[slot].end, GuardOp::add, group, held, !named);
      if (answer == 0) taken[slot] = named = true;
      if (answer == EAGAIN) refused = true;
      if (answer != ECHILD) break;
      forget_watcher(w, slot);
    }
  }
  if (refused) {
    for (std::size_t slot = 0; slot < kGroupWatchers; ++slot) {
      if (taken[slot]) remove_from(w, slot, group);
    }
    return EAGAIN;
  }
  if (!named) return error;
  w.groups.push_back({group, duplicates_of(held)});
  return 0;
}

// Sends one request to every watcher and waits for their answers: 0, or an errno value. A removal
// from a watcher that is gone has nothing left to do.
int ask(GuardOp op, pid_t group) {
  Watcher& w = watcher();
  std::lock_guard lock(w.mutex);
  claim(w);
  if (op == GuardOp::remove) {
    auto found = std::ranges::find(w.groups, group, &Watcher::Group::group);
    if (found != w.groups.end()) {
      close_all(found->held);
      w.groups.erase(found);
    }
    for (std::size_t slot = 0; slot < kGroupWatchers; ++slot) remove_from(w, slot, group);
    return 0;
  }
  return add_to_watchers(w, group, std::span<const int>(held_here.fds, held_here.count));
}

}  // namespace

std::expected<void, int> GroupGuard::prepare() {
  auto lock = lock_for_start();
  if (!lock) return std::unexpected(lock.error());
  return {};
}

void GroupGuard::hold_grace() { grace_held.store(true); }

std::vector<pid_t> GroupGuard::watcher_pids() {
  Watcher& w = watcher();
  std::lock_guard lock(w.mutex);
  claim(w);
  std::vector<pid_t> pids;
  for (const Slot& slot : w.slots) {
    if (slot.pid > 0) pids.push_back(slot.pid);
  }
  return pids;
}

GroupGuard::StartLock::StartLock(StartLock&& other) noexcept
    : locked_(std::exchange(other.locked_, false)),
      ends_count_(other.ends_count_),
      held_count_(other.held_count_) {
  std::copy_n(other.ends_, ends_count_, ends_);
  std::copy_n(other.slot_of_, ends_count_, slot_of_);
  std::copy_n(other.held_, held_count_, held_);
}

GroupGuard::StartLock::~StartLock() {
  if (locked_) watcher().mutex.unlock();
}

void GroupGuard::StartLock::adopted(pid_t group) { watcher().groups.push_back({group, duplicates_of(held())}); }

void GroupGuard::StartLock::watchers_lost(const OwnGroupAnswer& answer) {
  for (std::size_t i = 0; i < ends_count_; ++i) {
    if (answer.unreachable[i]) forget_watcher(watcher(), slot_of_[i]);
  }
}

std::expected<GroupGuard::StartLock, int> GroupGuard::lock_for_start() {
  Watcher& w = watcher();
  w.mutex.lock();
  claim(w);
  if (const int error = start_missing_watchers(w); error != 0) {
    w.mutex.unlock();
    return std::unexpected(error);
  }
  StartLock lock;
  for (std::size_t slot = 0; slot < kGroupWatchers; ++slot) {
    if (w.slots[slot].end < 0) continue;
    lock.ends_[lock.ends_count_] = w.slots[slot].end;
    lock.slot_of_[lock.ends_count_++] = slot;
  }
  lock.held_count_ = held_here.count;
  std::copy_n(held_here.fds, lock.held_count_, lock.held_);
  return lock;
}

GroupGuard::OwnGroupAnswer GroupGuard::guard_own_group(std::span<const int> ends, std::span<const int> held) {
  OwnGroupAnswer answer;
  bool refused = false;
  const pid_t self = child_calls::getpid();
  for (std::size_t i = 0; i < ends.size() && i < kGroupWatchers && !refused; ++i) {
    const int got = guard_request(ends[i], GuardOp::add, self, held, !answer.taken);
    if (got == 0) answer.taken = true;
    refused = got == EAGAIN;
    answer.unreachable[i] = got == ECHILD;
  }
  answer.error = refused ? EAGAIN : answer.taken ? 0 : ECHILD;
  return answer;
}

std::expected<GroupGuard, int> GroupGuard::watch(pid_t group) {
  if (group <= 0) return std::unexpected(EINVAL);
  if (const int error = ask(GuardOp::add, group); error != 0) return std::unexpected(error);
  return GroupGuard(group);
}

GroupGuard::GroupGuard(GroupGuard&& other) noexcept : group_(std::exchange(other.group_, -1)) {}

GroupGuard& GroupGuard::operator=(GroupGuard&& other) noexcept {
  if (this != &other) {
    release();
    group_ = std::exchange(other.group_, -1);
  }
  return *this;
}

GroupGuard::~GroupGuard() { release(); }

void GroupGuard::release() {
  if (group_ <= 0) return;
  (void)ask(GuardOp::remove, group_);
  group_ = -1;
}

GroupHeldDescriptor::GroupHeldDescriptor(int fd) {
  if (fd < 0 || held_here.count >= kMaxGroupHeldDescriptors) return;
  held_here.fds[held_here.count++] = fd;
  fd_ = fd;
}

std::vector<int> GroupHeldDescriptor::held_on_this_thread() {
  return std::vector<int>(held_here.fds, held_here.fds + held_here.count);
}

GroupHeldDescriptor::GroupHeldDescriptor(GroupHeldDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

GroupHeldDescriptor& GroupHeldDescriptor::operator=(GroupHeldDescriptor&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

GroupHeldDescriptor::~GroupHeldDescriptor() { release(); }

void GroupHeldDescriptor::release() {
  if (fd_ < 0) return;
  auto* last = held_here.fds + held_here.count;
  if (auto* found = std::find(held_here.fds, last, fd_); found != last) {
    std::copy(found + 1, last, found);
    --held_here.count;
  }
  fd_ = -1;
}

}  // namespace bv
