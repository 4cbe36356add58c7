#include "automation/group_guard.hpp"
#include "automation/descriptors.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <mutex>
#include <utility>

namespace bv {
namespace {

// The most groups one watcher guards at once.
constexpr std::size_t kMaxGroups = 4096;

enum Op : int { add = 1, remove = 2 };

// One request to the watcher; it answers each with one byte, 1 (done) or 0 (its table is full).
struct Request {
  int op = 0;
  pid_t group = 0;
};

// Reads one message; its size, or -1.
ssize_t receive(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool answer(int end, char value) {
  for (;;) {
    if (::send(end, &value, 1, MSG_NOSIGNAL) == 1) return true;
    if (errno != EINTR) return false;
  }
}

// The watcher, in the forked child: only async-signal-safe calls from here to its end (no
// allocation: its table is on its stack). It starts with every signal blocked (see
// `start_watcher`), so nothing sent to the owner's group before it is set up can end it.
[[noreturn]] void watcher_main(int end) {
  (void)::setsid();
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // Ignoring them also discards any of them already pending.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(signal, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  close_descriptors_from(0, end);
  if (!answer(end, 1)) ::_exit(0);  // in place: the owner may go on

  pid_t groups[kMaxGroups];
  std::size_t count = 0;
  for (;;) {
    Request request;
    const ssize_t got = receive(end, &request, sizeof request);
    if (got != static_cast<ssize_t>(sizeof request)) break;  // the owner's end closed: it is gone
    char done = 1;
    if (request.op == Op::add) {
      if (count < kMaxGroups && request.group > 0) {
        groups[count++] = request.group;
      } else {
        done = 0;
      }
    } else if (request.op == Op::remove) {
      for (std::size_t i = 0; i < count; ++i) {
        if (groups[i] != request.group) continue;
        groups[i] = groups[--count];
        break;
      }
    }
    if (!answer(end, done)) break;
  }
  for (std::size_t i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
  ::_exit(0);
}

// This process's watcher. Lives for the process: a run may still let its guard go while the
// process exits.
struct Watcher {
  std::mutex mutex;
  int end = -1;
  pid_t pid = -1;
  pid_t owner = -1;  // the process that started it: a forked copy of this one has none
};

Watcher& watcher() {
  static auto* shared = new Watcher();
  return *shared;
}

// Under the watcher's mutex.
void forget_watcher(Watcher& w) {
  if (w.end >= 0) ::close(w.end);
  // Ours only: a forked copy of this process cannot reap its parent's watcher.
  if (w.pid > 0 && w.owner == ::getpid()) {
    ::kill(w.pid, SIGKILL);
    while (::waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  w.end = -1;
  w.pid = -1;
  w.owner = -1;
}

// Under the watcher's mutex.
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
  w.owner = ::getpid();
  char ready = 0;
  if (receive(w.end, &ready, 1) != 1) {
    forget_watcher(w);
    return ECHILD;
  }
  return 0;
}

// Sends one request and waits for its answer: 0, or an errno value. A watcher that is gone is
// replaced for an addition; a removal from a watcher that is gone has nothing left to do.
int ask(Op op, pid_t group) {
  Watcher& w = watcher();
  std::lock_guard lock(w.mutex);
  if (w.owner != ::getpid()) forget_watcher(w);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (w.end < 0) {
      if (op == Op::remove) return 0;
      if (const int error = start_watcher(w); error != 0) return error;
    }
    const Request request{op, group};
    ssize_t sent = -1;
    do {
      sent = ::send(w.end, &request, sizeof request, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    char done = 0;
    if (sent == static_cast<ssize_t>(sizeof request) && receive(w.end, &done, 1) == 1) return done == 1 ? 0 : EAGAIN;
    forget_watcher(w);
    if (op == Op::remove) return 0;
  }
  return ECHILD;
}

}  // namespace

std::expected<void, int> GroupGuard::prepare() {
  auto lock = lock_for_start();
  if (!lock) return std::unexpected(lock.error());
  return {};
}

GroupGuard::StartLock::StartLock(StartLock&& other) noexcept
    : end_(other.end_), held_(std::exchange(other.held_, false)) {}

GroupGuard::StartLock::~StartLock() {
  if (held_) watcher().mutex.unlock();
}

void GroupGuard::StartLock::watcher_lost() {
  forget_watcher(watcher());
  end_ = -1;
}

std::expected<GroupGuard::StartLock, int> GroupGuard::lock_for_start() {
  Watcher& w = watcher();
  w.mutex.lock();
  if (w.owner != ::getpid()) forget_watcher(w);
  if (w.end < 0) {
    if (const int error = start_watcher(w); error != 0) {
      w.mutex.unlock();
      return std::unexpected(error);
    }
  }
  return StartLock(w.end);
}

int GroupGuard::guard_own_group(int end) {
  const Request request{Op::add, ::getpid()};
  ssize_t sent = -1;
  do {
    sent = ::send(end, &request, sizeof request, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  char done = 0;
  if (sent != static_cast<ssize_t>(sizeof request) || receive(end, &done, 1) != 1) return ECHILD;
  return done == 1 ? 0 : EAGAIN;
}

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
