#include "automation/group_guard.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <utility>

namespace bv {
namespace {

// Closes every descriptor but `keep`. Async-signal-safe.
void close_all_but(int keep) {
  const auto first_above = static_cast<unsigned>(keep) + 1;
  if (keep > 0 && ::close_range(0, static_cast<unsigned>(keep) - 1, 0) != 0) {
    for (int fd = 0; fd < keep; ++fd) ::close(fd);
  }
  if (::close_range(first_above, UINT_MAX, 0) != 0) {
    // Without close_range: the descriptors a process usually has.
    for (int fd = static_cast<int>(first_above); fd < 65536; ++fd) ::close(fd);
  }
}

// Reads one message; its size, or -1.
ssize_t receive(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The watcher, in the forked child: only async-signal-safe calls from here to its end. It starts
// with every signal blocked (see `start`), so nothing sent to the owner's group before it is set
// up can end it.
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
  close_all_but(end);
  // In place: the owner may go on.
  const char ready = 1;
  if (::send(end, &ready, 1, MSG_NOSIGNAL) != 1) ::_exit(0);
  // The group to guard. Anything else (the owner's one-byte release, or its end) means none.
  pid_t group = 0;
  if (receive(end, &group, sizeof group) != static_cast<ssize_t>(sizeof group) || group <= 0) ::_exit(0);
  // Then the owner's release; its end instead means it is gone without letting the guard go.
  char done = 0;
  if (receive(end, &done, 1) != 1) ::kill(-group, SIGKILL);
  ::_exit(0);
}

}  // namespace

std::expected<GroupGuard, int> GroupGuard::start() {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(errno);
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t watcher = ::fork();
  if (watcher == 0) watcher_main(ends[1]);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[1]);
  if (watcher < 0) {
    ::close(ends[0]);
    return std::unexpected(fork_error);
  }
  GroupGuard guard(watcher, ends[0]);
  // Answers once the watcher is in place: in a session of its own, deaf to the owner's signals.
  char ready = 0;
  if (receive(ends[0], &ready, 1) != 1) return std::unexpected(ECHILD);
  return guard;
}

std::expected<void, int> GroupGuard::watch(pid_t group) {
  if (end_ < 0 || group <= 0) return std::unexpected(EINVAL);
  for (;;) {
    if (::send(end_, &group, sizeof group, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof group)) return {};
    if (errno != EINTR) return std::unexpected(errno);
  }
}

GroupGuard::GroupGuard(GroupGuard&& other) noexcept
    : watcher_(std::exchange(other.watcher_, -1)), end_(std::exchange(other.end_, -1)) {}

GroupGuard& GroupGuard::operator=(GroupGuard&& other) noexcept {
  if (this != &other) {
    release();
    watcher_ = std::exchange(other.watcher_, -1);
    end_ = std::exchange(other.end_, -1);
  }
  return *this;
}

GroupGuard::~GroupGuard() { release(); }

void GroupGuard::release() {
  if (end_ >= 0) {
    const char done = 1;
    // A watcher that is gone already cannot take it; MSG_NOSIGNAL keeps that from raising SIGPIPE.
    while (::send(end_, &done, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
    ::close(end_);
    end_ = -1;
  }
  if (watcher_ > 0) {
    // Nothing to wait for (ECHILD) when SIGCHLD is ignored or someone else reaped it.
    while (::waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
    }
    watcher_ = -1;
  }
}

}  // namespace bv
