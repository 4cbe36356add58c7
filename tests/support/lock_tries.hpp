#pragma once
// Counts the tries of a lock file that found it held: each opens the file and closes it again
// (a holder keeps it open), so a process that waits for the lock, trying again until it is free,
// is seen doing so. Made before the other process comes to the lock.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace bv::test {

class LockTries {
 public:
  explicit LockTries(const std::filesystem::path& lock_file) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0) watching_ = ::inotify_add_watch(fd_, lock_file.c_str(), IN_CLOSE_WRITE) >= 0;
  }
  LockTries(const LockTries&) = delete;
  LockTries& operator=(const LockTries&) = delete;
  ~LockTries() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Waits until `count` tries have found the lock held; false when none comes for a minute (a
  // bound for a test that fails, never reached by one that passes).
  bool await(int count) {
    if (!watching_) return false;
    alignas(inotify_event) char buffer[4096];
    while (seen_ < count) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 60000) != 1) return false;
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; got > 0 && at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->mask & IN_CLOSE_WRITE) ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return true;
  }

 private:
  int fd_;
  bool watching_ = false;
  int seen_ = 0;
};

}  // namespace bv::test
