#pragma once
// The system calls a forked child makes between its start and its program (or its end), made
// raw, as glibc's own spawn makes them: none of them is a cancellation point, none takes a lock
// or passes through a sanitizer's interceptor, and none touches the state of the thread whose
// memory a child started with CLONE_VM shares. Each answers as the system call does: a value, or
// -1 with errno set.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace bv::child_calls {

inline int close(int fd) { return static_cast<int>(::syscall(SYS_close, fd)); }

inline ssize_t read(int fd, void* buffer, std::size_t size) {
  return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, size));
}

// A send that never raises SIGPIPE.
inline ssize_t send(int fd, const void* buffer, std::size_t size) {
  return static_cast<ssize_t>(::syscall(SYS_sendto, fd, buffer, size, MSG_NOSIGNAL, nullptr, 0));
}

inline int open(const char* path, int flags) {
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, 0));
}

// `path` below the folder `folder` (a descriptor).
inline int open_at(int folder, const char* path, int flags) {
  return static_cast<int>(::syscall(SYS_openat, folder, path, flags, 0));
}

// A sendmsg that never raises SIGPIPE.
inline ssize_t send_message(int fd, const msghdr* message) {
  return static_cast<ssize_t>(::syscall(SYS_sendmsg, fd, message, MSG_NOSIGNAL));
}

inline ssize_t receive_message(int fd, msghdr* message, int flags) {
  return static_cast<ssize_t>(::syscall(SYS_recvmsg, fd, message, flags));
}

// Sends `signal` to the process (or, with the flag for it, the group) of the pidfd `fd`, which may
// also be a descriptor of the process's /proc folder.
inline int pidfd_signal(int fd, int signal, unsigned flags) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, flags));
}

// Puts a copy of `from` on `target`, without close-on-exec; `from` must differ from `target`.
inline int dup_to(int from, int target) { return static_cast<int>(::syscall(SYS_dup3, from, target, 0)); }

inline int duplicate_above(int fd, int lowest) {
  return static_cast<int>(::syscall(SYS_fcntl, fd, F_DUPFD_CLOEXEC, lowest));
}

inline int chdir(const char* path) { return static_cast<int>(::syscall(SYS_chdir, path)); }
inline pid_t setsid() { return static_cast<pid_t>(::syscall(SYS_setsid)); }
inline pid_t getpid() { return static_cast<pid_t>(::syscall(SYS_getpid)); }
inline int kill(pid_t pid, int signal) { return static_cast<int>(::syscall(SYS_kill, pid, signal)); }

inline int execve(const char* program, char* const* argv, char* const* envp) {
  return static_cast<int>(::syscall(SYS_execve, program, argv, envp));
}

// The calling thread's signal mask (the kernel's part of a sigset_t).
inline int set_signal_mask(const sigset_t& mask) {
  return static_cast<int>(::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, NSIG / 8));
}

// Sets `signal` to the default disposition or to ignored (`handler`: SIG_DFL or SIG_IGN), with the
// record the kernel takes. Ignoring a signal also discards it where it is pending.
#if defined(__x86_64__) || defined(__aarch64__)
struct KernelSigaction {
  void (*handler)(int) = nullptr;
  unsigned long flags = 0;
  void (*restorer)() = nullptr;
  unsigned long mask = 0;
};
inline int set_disposition(int signal, void (*handler)(int)) {
  KernelSigaction action;
  action.handler = handler;
  return static_cast<int>(::syscall(SYS_rt_sigaction, signal, &action, nullptr, sizeof action.mask));
}
#else
#error "the raw sigaction record is written for x86-64 and AArch64"
#endif

}  // namespace bv::child_calls
