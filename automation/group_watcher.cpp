#include "automation/group_watcher.hpp"
#include "automation/child_calls.hpp"
#include "automation/descriptors.hpp"
#include "automation/group_members.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace bv {
namespace {


// The most groups one watcher guards at once.
constexpr std::size_t kMaxGroups = 4096;
constexpr std::size_t kMaxHeld = kMaxGroupHeldDescriptors;
// pidfd_send_signal's flag for the process group of the pidfd's process (Linux 6.9 on; an older
// kernel refuses it with EINVAL).
constexpr unsigned kSignalProcessGroup = 1U << 2;
// The watcher's process name (at most 15 characters).
constexpr char kWatcherName[] = "brimvale-guard";
// Once this process is gone: how long the groups' leaders have to end on SIGTERM before every
// group is killed, and how often the watcher looks again whether the groups it killed have ended.
constexpr long kTermGraceMs = 3000;
constexpr long kEndCheckMs = 20;
// The longest the watcher waits for the killed groups to end before it lets their descriptors go
// anyway: only a member that this process may not signal (a program that changed its user)
// outlives its SIGKILL.
constexpr long kKilledEndMs = 10000;

// One request to the watcher; it answers each with one byte, 1 (done) or 0 (refused: its table is
// full, or the group's leader or its descriptors could not be held). An addition carries the
// descriptors the group holds (SCM_RIGHTS), and whether the watcher names the group in the locks
// among them.
struct Request {
  GuardOp op{};
  pid_t group = 0;
  bool name_in_locks = false;
};

// Room for the descriptors of one request.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(int) * kMaxHeld);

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

// Sends one request with `held` attached. Raw system calls only.
bool deliver_request(int fd, const Request& message, std::span<const int> held) {
  iovec part{const_cast<Request*>(&message), sizeof message};
  alignas(cmsghdr) char control[kControlSize] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  if (!held.empty()) {
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * held.size());
    cmsghdr* attached = CMSG_FIRSTHDR(&header);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int) * held.size());
    auto* slots = reinterpret_cast<int*>(CMSG_DATA(attached));
    for (std::size_t i = 0; i < held.size(); ++i) slots[i] = held[i];
  }
  for (;;) {
    const ssize_t sent = child_calls::send_message(fd, &header);
    if (sent == static_cast<ssize_t>(sizeof message)) return true;
    if (sent >= 0 || errno != EINTR) return false;
  }
}

int pidfd_for(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// ---- the watcher, in the forked child: raw system calls only, from its fork to its end ---------

// A group in the watcher's table, with a pidfd of its leader and the descriptors it holds.
struct Guarded {
  pid_t group = 0;
  int leader = -1;
  // The leader as /proc showed it on the addition, to find the members once the leader is
  // reaped; none where /proc cannot tell.
  bool identified = false;
  GroupIdentity identity;
  int held[kMaxHeld] = {};
  std::size_t held_count = 0;
  bool ended = false;  // (while ending them) its leader has exited
};

// The watcher's tables, mapped once: too large for the stack of the thread it was forked from.
struct Tables {
  Guarded groups[kMaxGroups];
  pollfd leaders[kMaxGroups];
  std::size_t polled[kMaxGroups];
};

// Sends `signal` to the group that was handed over, and never to another group that now has its
// id.
void signal_group(const Guarded& guarded, int signal) {
  // Through the leader's pidfd: the members of that very group, even once its leader is reaped.
  if (child_calls::pidfd_signal(guarded.leader, signal, kSignalProcessGroup) == 0 || errno != EINVAL) return;
  // A kernel without it: by the id, while the leader is unreaped (a zombie still holds the id).
  if (child_calls::pidfd_signal(guarded.leader, 0, 0) == 0) {
    (void)child_calls::kill(-guarded.group, signal);
    return;
  }
  // The leader reaped: each member that /proc shows, through a descriptor of its own.
  if (guarded.identified) (void)signal_group_members(guarded.identity, signal);
}

// Milliseconds on the monotonic clock.
long long now_ms() {
  timespec now{};
  ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits up to `ms` (without a bound when negative) for one of `count` descriptors; answers how
// many are ready (0 when none).
int wait_for(pollfd* fds, std::size_t count, long long ms) {
  const timespec limit{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  const long ready = ::syscall(SYS_ppoll, fds, count, ms < 0 ? nullptr : &limit, nullptr, 0);
  return ready > 0 ? static_cast<int>(ready) : 0;
}

bool leader_exited(const Guarded& guarded) {
  pollfd exited{guarded.leader, POLLIN, 0};
  return wait_for(&exited, 1, 0) == 1;
}

// Whether the group has ended: its leader has exited and /proc (where it can tell) shows no member
// that still runs.
bool group_ended(const Guarded& guarded) {
  if (!leader_exited(guarded)) return false;
  return !guarded.identified || signal_group_members(guarded.identity, 0) <= 0;
}

// Waits until every leader has exited, or for `grace_ms` at most (without a bound when negative:
// the tests' hold).
void await_leaders(Tables& tables, std::size_t count, long long grace_ms) {
  const long long until = now_ms() + grace_ms;
  for (;;) {
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (tables.groups[i].ended) continue;
      tables.leaders[waiting] = pollfd{tables.groups[i].leader, POLLIN, 0};
      tables.polled[waiting++] = i;
    }
    const long long left = grace_ms < 0 ? -1 : until - now_ms();
    if (waiting == 0 || (grace_ms >= 0 && left <= 0)) return;
    if (wait_for(tables.leaders, waiting, left) == 0) continue;
    for (std::size_t slot = 0; slot < waiting; ++slot) {
      if ((tables.leaders[slot].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
        tables.groups[tables.polled[slot]].ended = true;
    }
  }
}

// A held descriptor opened for writing only is an end mark (see GroupHeldDescriptor): its file's
// times are set to this moment, on the fine-grained wall clock, before it is let go.
void set_end_mark(int fd) {
  const long flags = ::syscall(SYS_fcntl, fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) != O_WRONLY) return;
  timespec times[2] = {};
  if (::syscall(SYS_clock_gettime, CLOCK_REALTIME, &times[0]) != 0) return;
  times[1] = times[0];
  (void)::syscall(SYS_utimensat, fd, nullptr, times, 0);
}

// A held descriptor opened for reading and writing is a lock (see GroupHeldDescriptor).
bool is_lock(int fd) {
  const long flags = ::syscall(SYS_fcntl, fd, F_GETFL);
  return flags >= 0 && (flags & O_ACCMODE) == O_RDWR;
}

void close_held(Guarded& guarded) {
  // Every end mark is set before any descriptor goes: a lock held with a mark is free only once
  // the mark tells the group's end.
  for (std::size_t i = 0; i < guarded.held_count; ++i) set_end_mark(guarded.held[i]);
  for (std::size_t i = 0; i < guarded.held_count; ++i) child_calls::close(guarded.held[i]);
  guarded.held_count = 0;
}

// This process is gone: every group still guarded is asked to end (SIGTERM), its leader given the
// grace to do so (`grace_ms`; no bound when negative), and then killed; the descriptors a group
// holds are let go once it has ended (or after kKilledEndMs; the process's end closes those still
// held).
void end_groups(Tables& tables, std::size_t count, long long grace_ms) {
  for (std::size_t i = 0; i < count; ++i) signal_group(tables.groups[i], SIGTERM);
  await_leaders(tables, count, grace_ms);
  std::size_t left = count;
  for (std::size_t i = 0; i < count; ++i) tables.groups[i].ended = false;
  const long long until = now_ms() + kKilledEndMs;
  for (;;) {
    for (std::size_t i = 0; i < count; ++i) {
      Guarded& guarded = tables.groups[i];
      if (guarded.ended) continue;
      // Again each round: a member that was being started when the last one was sent.
      signal_group(guarded, SIGKILL);
      if (!group_ended(guarded)) continue;
      close_held(guarded);
      guarded.ended = true;
      --left;
    }
    if (left == 0 || now_ms() >= until) return;
    (void)wait_for(nullptr, 0, kEndCheckMs);
  }
}

// Room for a pidfd and the held descriptors of every group below the descriptor limit, as far as
// the hard limit allows.
void make_room_for_descriptors() {
  rlimit limit{};
  if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) != 0) return;
  const rlim_t wanted = std::min<rlim_t>(limit.rlim_max, kMaxGroups * (1 + kMaxHeld) + 64);
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &limit, nullptr);
}

// Reads one request with the descriptors it carries (`held`, `held_count`); false when the owner
// is gone. A request whose descriptors did not all arrive is answered with a refusal.
bool receive_request(int end, Request& message, int (&held)[kMaxHeld], std::size_t& held_count, bool& cut) {
  iovec part{&message, sizeof message};
  alignas(cmsghdr) char control[kControlSize] = {};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got = -1;
  do {
    got = child_calls::receive_message(end, &header, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  held_count = 0;
  cut = (header.msg_flags & MSG_CTRUNC) != 0;
  // One set of descriptors at most: the owner sends no more.
  const cmsghdr* attached = got > 0 ? CMSG_FIRSTHDR(&header) : nullptr;
  if (attached != nullptr && attached->cmsg_level == SOL_SOCKET && attached->cmsg_type == SCM_RIGHTS) {
    const std::size_t count = (attached->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* slots = reinterpret_cast<const int*>(CMSG_DATA(attached));
    for (std::size_t i = 0; i < count && i < kMaxHeld; ++i) held[held_count++] = slots[i];
  }
  return got == static_cast<ssize_t>(sizeof message);
}

bool add_group(Tables& tables, std::size_t& count, const Request& request, bool proc_usable,
               const int (&held)[kMaxHeld], std::size_t held_count) {
  const pid_t group = request.group;
  if (count >= kMaxGroups || group <= 0) return false;
  // The owner keeps the leader unreaped until the answer: the pidfd is of the group's leader.
  const int leader = pidfd_for(group);
  if (leader < 0) return false;
  Guarded& guarded = tables.groups[count++];
  guarded = Guarded{};
  guarded.group = group;
  guarded.leader = leader;
  if (proc_usable) {
    if (auto identity = read_group_identity(group)) {
      guarded.identity = *identity;
      guarded.identified = true;
    }
  }
  for (std::size_t i = 0; i < held_count; ++i) {
    // A lock names the group in its file before the answer (so, for a guarded start, before the
    // group's program runs): whoever takes it next finds the group even once no watcher is left.
    if (request.name_in_locks && guarded.identified && is_lock(held[i]))
      (void)append_group_record(held[i], guarded.identity);
    guarded.held[i] = held[i];
  }
  guarded.held_count = held_count;
  return true;
}

void remove_group(Tables& tables, std::size_t& count, pid_t group) {
  for (std::size_t i = 0; i < count; ++i) {
    Guarded& guarded = tables.groups[i];
    if (guarded.group != group) continue;
    child_calls::close(guarded.leader);
    close_held(guarded);
    guarded = tables.groups[--count];
    return;
  }
}

// Starts with every signal blocked (see `start_watcher`), so nothing sent to the owner's group
// before it is set up can end it. No allocation: its tables are mapped once, at its start.
}  // namespace

[[noreturn]] void guard_watcher_main(int end, bool hold_grace) {
  (void)child_calls::setsid();
  // Ignoring them also discards any of them already pending.
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) (void)child_calls::set_disposition(signal, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  (void)child_calls::set_signal_mask(none);
  (void)::syscall(SYS_prctl, PR_SET_NAME, kWatcherName, 0, 0, 0);
  close_descriptors_from(0, end);
  make_room_for_descriptors();
  void* mapped = reinterpret_cast<void*>(
      ::syscall(SYS_mmap, nullptr, sizeof(Tables), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (mapped == MAP_FAILED) ::_exit(0);  // no "ready": the owner starts no group unguarded
  auto& tables = *static_cast<Tables*>(mapped);  // each entry is set when it is added
  const bool proc_usable = proc_shows_own_namespace();
  const char ready = 1;
  if (!deliver(end, &ready, 1)) ::_exit(0);  // in place: the owner may go on

  std::size_t count = 0;
  for (;;) {
    Request message;
    int held[kMaxHeld];
    std::size_t held_count = 0;
    bool cut = false;
    if (!receive_request(end, message, held, held_count, cut)) break;  // the owner is gone
    char done = 1;
    if (message.op == GuardOp::add && !cut) {
      done = add_group(tables, count, message, proc_usable, held, held_count) ? 1 : 0;
    } else {
      done = message.op == GuardOp::add ? 0 : 1;
      if (message.op == GuardOp::remove) remove_group(tables, count, message.group);
    }
    if (done == 0) {
      for (std::size_t i = 0; i < held_count; ++i) child_calls::close(held[i]);
    }
    if (!deliver(end, &done, 1)) break;
  }
  end_groups(tables, count, hold_grace ? -1 : kTermGraceMs);
  ::_exit(0);
}

ssize_t guard_receive(int fd, void* buffer, std::size_t size) { return receive(fd, buffer, size); }

int guard_request(int end, GuardOp op, pid_t group, std::span<const int> held, bool name_in_locks) {
  const Request message{op, group, name_in_locks};
  char done = 0;
  if (!deliver_request(end, message, held) || receive(end, &done, 1) != 1) return ECHILD;
  return done == 1 ? 0 : EAGAIN;
}

}  // namespace bv
