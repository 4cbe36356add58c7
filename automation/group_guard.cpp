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

// This process's watcher and the groups it guards. Lives for the process: a run may still let its
// guard go while the process exits, and the thread that waits for the watcher's end never stops.
struct Watcher {
  std::mutex mutex;
  std::condition_variable started;  // a watcher was started
  pid_t process = -1;               // the process all this belongs to (a forked copy starts afresh)
  int end = -1;
  pid_t pid = -1;
  int pidfd = -1;                   // the watcher's, until the waiting thread takes it
  int waited_pidfd = -1;            // the one the waiting thread holds
  bool waiting = false;             // the waiting thread runs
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
// inherits its parent's watcher and groups, neither of which is its own, and none of its threads.
void claim(Watcher& w) {
  const pid_t self = ::getpid();
  if (w.process == self) return;
  for (int fd : {w.end, w.pidfd, w.waited_pidfd}) {
    if (fd >= 0) ::close(fd);
  }
  w.end = w.pidfd = w.waited_pidfd = -1;
  w.pid = -1;
  w.waiting = false;
  // The copies of the parent's held descriptors would hold its locks in this process.
  for (const auto& group : w.groups) close_all(group.held);
  w.groups.clear();
  w.process = self;
}

// Under the watcher's mutex: ends and reaps the watcher.
void forget_watcher(Watcher& w) {
  if (w.end >= 0) ::close(w.end);
  if (w.pidfd >= 0) ::close(w.pidfd);
  if (w.pid > 0) {
    ::kill(w.pid, SIGKILL);
    while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  w.end = w.pidfd = -1;
  w.pid = -1;
}

void* wait_for_watchers(void*);

// Under the watcher's mutex: starts the thread that waits for the watcher's end, once per process,
// with every signal blocked.
void start_waiting(Watcher& w) {
  if (w.waiting) return;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  w.waiting = ::pthread_create(&thread, &attributes, wait_for_watchers, nullptr) == 0;
  ::pthread_attr_destroy(&attributes);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Under the watcher's mutex: starts a watcher and hands it every group guarded now, before any
// other request. Answers 0 or an errno value.
int start_watcher(Watcher& w) {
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
  w.end = ends[0];
  w.pid = pid;
  w.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  char ready = 0;
  if (guard_receive(w.end, &ready, 1) != 1) {
    forget_watcher(w);
    return ECHILD;
  }
  for (const auto& group : w.groups) {
    if (guard_request(w.end, GuardOp::add, group.group, group.held) == ECHILD) {
      forget_watcher(w);
      return ECHILD;
    }
  }
  start_waiting(w);
  w.started.notify_all();
  return 0;
}

// The waiting thread: when the watcher ends (killed by someone), it is reaped, and while groups
// are guarded a new one is started at once and handed all of them.
void* wait_for_watchers(void*) {
  Watcher& w = watcher();
  std::unique_lock lock(w.mutex);
  for (;;) {
    if (w.pid <= 0 && !w.groups.empty() && start_watcher(w) != 0) {
      w.started.wait_for(lock, std::chrono::seconds(1));  // no process to be had now: again later
      continue;
    }
    if (w.pidfd < 0) {
      w.started.wait(lock);
      continue;
    }
    const pid_t pid = w.pid;
    const int pidfd = std::exchange(w.pidfd, -1);
    w.waited_pidfd = pidfd;
    lock.unlock();
    pollfd ended{pidfd, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    lock.lock();
    if (w.waited_pidfd == pidfd) {
      ::close(pidfd);
      w.waited_pidfd = -1;
    }
    if (w.pid == pid) forget_watcher(w);
  }
}

// Sends one request and waits for its answer: 0, or an errno value. A watcher that is gone is
// replaced for an addition (and handed every group first); a removal from a watcher that is gone
// has nothing left to do.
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
    if (w.end >= 0 && guard_request(w.end, op, group) == ECHILD) forget_watcher(w);
    return 0;
  }
  const std::span<const int> held(held_here.fds, held_here.count);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (w.end < 0) {
      if (const int error = start_watcher(w); error != 0) return error;
    }
    const int answer = guard_request(w.end, op, group, held);
    if (answer == 0) w.groups.push_back({group, duplicates_of(held)});
    if (answer != ECHILD) return answer;
    forget_watcher(w);
  }
  return ECHILD;
}

}  // namespace

std::expected<void, int> GroupGuard::prepare() {
  auto lock = lock_for_start();
  if (!lock) return std::unexpected(lock.error());
  return {};
}

void GroupGuard::hold_grace() { grace_held.store(true); }

pid_t GroupGuard::watcher_pid() {
  Watcher& w = watcher();
  std::lock_guard lock(w.mutex);
  claim(w);
  return w.pid;
}

GroupGuard::StartLock::StartLock(int end) : end_(end), held_count_(held_here.count) {
  std::copy_n(held_here.fds, held_count_, held_);
}

GroupGuard::StartLock::StartLock(StartLock&& other) noexcept
    : end_(other.end_), locked_(std::exchange(other.locked_, false)), held_count_(other.held_count_) {
  std::copy_n(other.held_, held_count_, held_);
}

GroupGuard::StartLock::~StartLock() {
  if (locked_) watcher().mutex.unlock();
}

void GroupGuard::StartLock::adopted(pid_t group) { watcher().groups.push_back({group, duplicates_of(held())}); }

void GroupGuard::StartLock::watcher_lost() {
  forget_watcher(watcher());
  end_ = -1;
}

std::expected<GroupGuard::StartLock, int> GroupGuard::lock_for_start() {
  Watcher& w = watcher();
  w.mutex.lock();
  claim(w);
  if (w.end < 0) {
    if (const int error = start_watcher(w); error != 0) {
      w.mutex.unlock();
      return std::unexpected(error);
    }
  }
  return StartLock(w.end);
}

int GroupGuard::guard_own_group(int end, std::span<const int> held) {
  return guard_request(end, GuardOp::add, child_calls::getpid(), held);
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
