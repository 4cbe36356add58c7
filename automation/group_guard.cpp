#include "automation/group_guard.hpp"
#include "automation/child_calls.hpp"
#include "automation/descriptors.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace bv {
namespace {

// The most groups one watcher guards at once.
constexpr std::size_t kMaxGroups = 4096;
// pidfd_send_signal's flag for the process group of the pidfd's process (Linux 6.9 on; an older
// kernel refuses it with EINVAL).
constexpr unsigned kSignalProcessGroup = 1U << 2;
// The watcher's process name (at most 15 characters).
constexpr char kWatcherName[] = "brimvale-guard";

enum Op : int { add = 1, remove = 2 };

// One request to the watcher; it answers each with one byte, 1 (done) or 0 (refused: its table is
// full, or the group's leader could not be held).
struct Request {
  int op = 0;
  pid_t group = 0;
};

// Reads one message; its size, or -1.
ssize_t receive(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = child_calls::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool deliver(int fd, const void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t sent = child_calls::send(fd, buffer, size);
    if (sent == static_cast<ssize_t>(size)) return true;
    if (sent >= 0 || errno != EINTR) return false;
  }
}

// Sends one request and reads its answer: 0, EAGAIN (refused) or ECHILD (the watcher is gone).
// Raw system calls only: a starting child makes it too.
int request(int end, Op op, pid_t group) {
  const Request message{op, group};
  char done = 0;
  if (!deliver(end, &message, sizeof message) || receive(end, &done, 1) != 1) return ECHILD;
  return done == 1 ? 0 : EAGAIN;
}

int pidfd_for(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// ---- the watcher, in the forked child: raw system calls only, from its fork to its end ---------

// A group in the watcher's table, with a pidfd of its leader.
struct Guarded {
  pid_t group = 0;
  int leader = -1;
};

int signal_through(int pidfd, int signal, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, flags));
}

// Kills the group that was handed over, and never another group that now has its id.
void kill_group(const Guarded& guarded) {
  // Through the leader's pidfd: the members of that very group, even once its leader is reaped.
  if (signal_through(guarded.leader, SIGKILL, kSignalProcessGroup) == 0 || errno != EINVAL) return;
  // A kernel without it: by the id, while the leader is unreaped (a zombie still holds the id).
  if (signal_through(guarded.leader, 0, 0) == 0) (void)child_calls::kill(-guarded.group, SIGKILL);
}

// Room for a pidfd per group below the descriptor limit, as far as the hard limit allows.
void make_room_for_pidfds() {
  rlimit limit{};
  if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kMaxGroups + 16);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &limit, nullptr);
}

bool add_group(Guarded* groups, std::size_t& count, pid_t group) {
  if (count >= kMaxGroups || group <= 0) return false;
  // The owner keeps the leader unreaped until the answer: the pidfd is of the group's leader.
  const int leader = pidfd_for(group);
  if (leader < 0) return false;
  groups[count++] = Guarded{group, leader};
  return true;
}

void remove_group(Guarded* groups, std::size_t& count, pid_t group) {
  for (std::size_t i = 0; i < count; ++i) {
    if (groups[i].group != group) continue;
    child_calls::close(groups[i].leader);
    groups[i] = groups[--count];
    return;
  }
}

// Starts with every signal blocked (see `start_watcher`), so nothing sent to the owner's group
// before it is set up can end it. No allocation: its table is on its stack.
[[noreturn]] void watcher_main(int end) {
  (void)child_calls::setsid();
  // Ignoring them also discards any of them already pending.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) (void)child_calls::set_disposition(signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  (void)child_calls::set_signal_mask(none);
  (void)::syscall(SYS_prctl, PR_SET_NAME, kWatcherName, 0, 0, 0);
  close_descriptors_from(0, end);
  make_room_for_pidfds();
  const char ready = 1;
  if (!deliver(end, &ready, 1)) ::_exit(0);  // in place: the owner may go on

  Guarded groups[kMaxGroups];
  std::size_t count = 0;
  for (;;) {
    Request message;
    if (receive(end, &message, sizeof message) != static_cast<ssize_t>(sizeof message)) break;  // the owner is gone
    char done = 1;
    if (message.op == Op::add) {
      done = add_group(groups, count, message.group) ? 1 : 0;
    } else if (message.op == Op::remove) {
      remove_group(groups, count, message.group);
    }
    if (!deliver(end, &done, 1)) break;
  }
  for (std::size_t i = 0; i < count; ++i) kill_group(groups[i]);
  ::_exit(0);
}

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
  std::vector<pid_t> groups;        // every group guarded now, to hand to a new watcher
};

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
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid = ::fork();
  if (pid == 0) watcher_main(ends[1]);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[1]);
  if (pid < 0) {
    ::close(ends[0]);
    return fork_error;
  }
  w.end = ends[0];
  w.pid = pid;
  w.pidfd = pidfd_for(pid);
  char ready = 0;
  if (receive(w.end, &ready, 1) != 1) {
    forget_watcher(w);
    return ECHILD;
  }
  for (pid_t group : w.groups) {
    if (request(w.end, Op::add, group) == ECHILD) {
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
int ask(Op op, pid_t group) {
  Watcher& w = watcher();
  std::lock_guard lock(w.mutex);
  claim(w);
  if (op == Op::remove) {
    if (auto found = std::ranges::find(w.groups, group); found != w.groups.end()) w.groups.erase(found);
    if (w.end >= 0 && request(w.end, op, group) == ECHILD) forget_watcher(w);
    return 0;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (w.end < 0) {
      if (const int error = start_watcher(w); error != 0) return error;
    }
    const int answer = request(w.end, op, group);
    if (answer == 0) w.groups.push_back(group);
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

pid_t GroupGuard::watcher_pid() {
  Watcher& w = watcher();
  std::lock_guard lock(w.mutex);
  claim(w);
  return w.pid;
}

GroupGuard::StartLock::StartLock(StartLock&& other) noexcept
    : end_(other.end_), held_(std::exchange(other.held_, false)) {}

GroupGuard::StartLock::~StartLock() {
  if (held_) watcher().mutex.unlock();
}

void GroupGuard::StartLock::adopted(pid_t group) { watcher().groups.push_back(group); }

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

int GroupGuard::guard_own_group(int end) { return request(end, Op::add, child_calls::getpid()); }

std::expected<GroupGuard, int> GroupGuard::watch(pid_t group) {
  if (group <= 0) return std::unexpected(EINVAL);
  if (const int error = ask(Op::add, group); error != 0) return std::unexpected(error);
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
  (void)ask(Op::remove, group_);
  group_ = -1;
}

}  // namespace bv
