#include "automation/group_guard.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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

// The watcher, in the forked child: only async-signal-safe calls from here to its end. It starts
// with every signal blocked (see `watch`), so nothing sent to the owner's group before it is set
// up can end it.
[[noreturn]] void watch_group(int end, pid_t group) {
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
  char byte = 0;
  ssize_t got = 0;
  do {
    got = ::read(end, &byte, 1);
  } while (got < 0 && errno == EINTR);
  // End of file (or a broken socket): the owner is gone without letting the guard go.
  if (got != 1) ::kill(-group, SIGKILL);
  ::_exit(0);
}

// Reads one byte; false on end of file or an error.
bool receive_byte(int fd) {
  char byte = 0;
  for (;;) {
    const ssize_t got = ::read(fd, &byte, 1);
    if (got == 1) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

std::expected<GroupGuard, int> GroupGuard::watch(pid_t group) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return std::unexpected(errno);
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t watcher = ::fork();
  if (watcher == 0) watch_group(ends[1], group);
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::close(ends[1]);
  if (watcher < 0) {
    ::close(ends[0]);
    return std::unexpected(fork_error);
  }
  GroupGuard guard(watcher, ends[0]);
  // Answers once the watcher is in place: in a session of its own, deaf to the owner's signals.
  if (!receive_byte(ends[0])) return std::unexpected(ECHILD);
  return guard;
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
