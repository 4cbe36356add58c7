#include "automation/guarded_start.hpp"
#include "automation/child_calls.hpp"
#include "automation/descriptors.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#ifndef ASAN_UNPOISON_MEMORY_REGION
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

namespace bv {
namespace {

// The child's stack: the child runs on it between its start and its program.
constexpr std::size_t kChildStack = 256 * 1024;

// Between the caller and the child, which shares its memory: the child reads the request and
// writes its outcome before it runs its program or ends; the caller reads it once it is resumed.
struct Shared {
  const GuardedStart* start = nullptr;
  std::span<const int> watcher_ends;
  std::span<const int> held;          // the descriptors the child's group holds
  int error = 0;                      // the errno value of the step that failed
  GroupGuard::OwnGroupAnswer answer;  // what the watchers answered
};

// ---- the child: raw system calls only (automation/child_calls.hpp), from its start to its program
// or its end ----------------------------------------------------------------------------------
// Not instrumented for AddressSanitizer: these frames never return, and the marks they would
// leave on their stack's shadow would outlive it.

[[gnu::no_sanitize_address]] [[noreturn]] void fail(Shared& shared, int error) {
  shared.error = error;
  ::_exit(127);
}

// Puts `from` (else the null device, opened with `flags`) on standard stream `target`. The copy is
// without close-on-exec.
[[gnu::no_sanitize_address]] bool put_stream(int from, int target, int flags) {
  if (from >= 0) return child_calls::dup_to(from, target) == target;
  const int opened = child_calls::open("/dev/null", flags);
  if (opened < 0) return false;
  if (opened == target) return true;
  const bool put = child_calls::dup_to(opened, target) == target;
  child_calls::close(opened);
  return put;
}

// Every signal is blocked from the start on (see `start_guarded`): no handler of this process runs
// in the child, and what is sent meanwhile waits for the program.
[[gnu::no_sanitize_address]] int child_main(void* argument) {
  Shared& shared = *static_cast<Shared*>(argument);
  const GuardedStart& start = *shared.start;
  if (child_calls::setsid() < 0) fail(shared, errno);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) (void)child_calls::set_disposition(signal, SIG_DFL);
  }
  // The watchers' ends stay open until the program runs (they are close-on-exec), out of the way
  // of the streams.
  int ends[kGroupWatchers];
  std::size_t end_count = 0;
  for (const int fd : shared.watcher_ends) {
    ends[end_count] = fd <= STDERR_FILENO ? child_calls::duplicate_above(fd, STDERR_FILENO + 1) : fd;
    if (ends[end_count] < 0) fail(shared, errno);
    ++end_count;
  }
  // The held descriptors go to the watcher after the streams are put in place: none may sit where
  // a stream goes.
  int held[kMaxGroupHeldDescriptors];
  std::size_t held_count = 0;
  for (const int fd : shared.held) {
    held[held_count] = fd <= STDERR_FILENO ? child_calls::duplicate_above(fd, STDERR_FILENO + 1) : fd;
    if (held[held_count] < 0) fail(shared, errno);
    ++held_count;
  }
  constexpr int kFlags[3] = {O_RDONLY, O_WRONLY, O_WRONLY};
  for (int stream = 0; stream < 3; ++stream) {
    if (!put_stream(start.streams[static_cast<std::size_t>(stream)], stream, kFlags[stream])) fail(shared, errno);
  }
  shared.answer = GroupGuard::guard_own_group(std::span<const int>(ends, end_count), std::span<const int>(held, held_count));
  if (shared.answer.error != 0) fail(shared, shared.answer.error);
  // Nothing but the three standard streams reaches the program, whatever other threads opened
  // without close-on-exec (the held descriptors included). The watchers' ends are close-on-exec.
  close_descriptors_from(STDERR_FILENO + 1, std::span<const int>(ends, end_count));
  if (start.cwd != nullptr && child_calls::chdir(start.cwd) != 0) fail(shared, errno);
  sigset_t none;
  sigemptyset(&none);
  child_calls::set_signal_mask(none);
  child_calls::execve(start.program, start.argv, start.envp);
  fail(shared, errno);
}

// Every signal blocked on the calling thread, glibc's own included (as posix_spawn does), while
// the child shares its memory.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &before_, NSIG / 8);
  }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
  ~AllSignalsBlocked() { ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before_, nullptr, NSIG / 8); }

 private:
  sigset_t before_{};
};

// The stack the children of this thread start on, mapped at the first start and kept for the
// thread's life: the thread is suspended while a child runs on it, until the child runs its
// program or ends, so one serves every start. (A fresh mapping for each start cost its pages'
// first-touch faults every time, and they are dear on a virtual machine.)
class ChildStack {
 public:
  ChildStack() = default;
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  ~ChildStack() {
    if (base_ != nullptr) ::munmap(base_, kChildStack);
  }
  // The mapping, made at the first call; none (errno set) when it cannot be made.
  void* get() {
    if (base_ == nullptr) {
      void* mapped = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
      if (mapped == MAP_FAILED) return nullptr;
      base_ = mapped;
    }
    return base_;
  }

 private:
  void* base_ = nullptr;
};

// Starts the child with the watcher held; the caller is resumed once the child runs its program
// or has ended. Answers its pid, or the errno value of the start.
std::expected<pid_t, int> start_child(Shared& shared) {
  thread_local ChildStack child_stack;
  void* stack = child_stack.get();
  if (stack == nullptr) return std::unexpected(errno);
  pid_t pid = -1;
  int error = 0;
  {
    auto lock = GroupGuard::lock_for_start();
    if (!lock) {
      error = lock.error();
    } else {
      shared.watcher_ends = lock->ends();
      shared.held = lock->held();
      {
        AllSignalsBlocked blocked;
        pid = ::clone(child_main, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      &shared);
        error = errno;
      }
      if (pid > 0 && shared.answer.taken) lock->adopted(pid);
      if (pid > 0) lock->watchers_lost(shared.answer);
    }
  }
  ASAN_UNPOISON_MEMORY_REGION(stack, kChildStack);
  if (pid < 0) return std::unexpected(error == 0 ? EAGAIN : error);
  return pid;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<GuardedChild, int> start_guarded(const GuardedStart& start) {
  // Watchers found all gone are replaced once.
  for (int attempt = 0;; ++attempt) {
    Shared shared;
    shared.start = &start;
    auto pid = start_child(shared);
    if (!pid) return std::unexpected(pid.error());
    std::optional<GroupGuard> guard;
    if (shared.answer.taken) guard.emplace(GroupGuard::adopt(*pid));
    if (shared.error == 0) return GuardedChild{*pid, std::move(guard)};
    // Let go before the child is reaped: until then its pid, the group's id, is not given away.
    guard.reset();
    reap(*pid);
    if (shared.answer.error != ECHILD || attempt > 0) return std::unexpected(shared.error);
  }
}

}  // namespace bv
