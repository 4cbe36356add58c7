#include "automation/group_guard.hpp"
#include "automation/child_calls.hpp"
#include "automation/descriptors.hpp"
#include "automation/group_members.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>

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

enum Op : int { add = 1, remove = 2 };

// One request to the watcher; it answers each with one byte, 1 (done) or 0 (refused: its table is
// full, or the group's leader or its descriptors could not be held). An addition carries the
// descriptors the group holds (SCM_RIGHTS).
struct Request {
  int op = 0;
  pid_t group = 0;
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

// Sends one request and reads its answer: 0, EAGAIN (refused) or ECHILD (the watcher is gone).
// Raw system calls only: a starting child makes it too.
int request(int end, Op op, pid_t group, std::span<const int> held = {}) {
  const Request message{op, group};
  char done = 0;
  if (!deliver_request(end, message, held) || receive(end, &done, 1) != 1) return ECHILD;
  return done == 1 ? 0 : EAGAIN;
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

// Waits up to `ms` for one of `count` descriptors; answers how many are ready (0 when none).
int wait_for(pollfd* fds, std::size_t count, long long ms) {
  const timespec limit{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  const long ready = ::syscall(SYS_ppoll, fds, count, &limit, nullptr, 0);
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

// Waits until every leader has exited, or for `grace_ms` at most.
void await_leaders(Tables& tables, std::size_t count, long long grace_ms) {
  const long long until = now_ms() + grace_ms;
  for (;;) {
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (tables.groups[i].ended) continue;
      tables.leaders[waiting] = pollfd{tables.groups[i].leader, POLLIN, 0};
      tables.polled[waiting++] = i;
    }
    const long long left = until - now_ms();
    if (waiting == 0 || left <= 0) return;
    if (wait_for(tables.leaders, waiting, left) == 0) continue;
    for (std::size_t slot = 0; slot < waiting; ++slot) {
      if ((tables.leaders[slot].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
        tables.groups[tables.polled[slot]].ended = true;
    }
  }
}

void close_held(Guarded& guarded) {
  for (std::size_t i = 0; i < guarded.held_count; ++i) child_calls::close(guarded.held[i]);
  guarded.held_count = 0;
}

// This process is gone: every group still guarded is asked to end (SIGTERM), its leader given the
// grace to do so, and then killed; the descriptors a group holds are let go once it has ended (or
// after kKilledEndMs; the process's end closes those still held).
void end_groups(Tables& tables, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) signal_group(tables.groups[i], SIGTERM);
  await_leaders(tables, count, kTermGraceMs);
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

bool add_group(Tables& tables, std::size_t& count, pid_t group, bool proc_usable, const int (&held)[kMaxHeld],
               std::size_t held_count) {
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
  for (std::size_t i = 0; i < held_count; ++i) guarded.held[i] = held[i];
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
[[noreturn]] void watcher_main(int end) {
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
    if (message.op == Op::add && !cut) {
      done = add_group(tables, count, message.group, proc_usable, held, held_count) ? 1 : 0;
    } else {
      done = message.op == Op::add ? 0 : 1;
      if (message.op == Op::remove) remove_group(tables, count, message.group);
    }
    if (done == 0) {
      for (std::size_t i = 0; i < held_count; ++i) child_calls::close(held[i]);
    }
    if (!deliver(end, &done, 1)) break;
  }
  end_groups(tables, count);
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
  int fds[kMaxHeld] = {};
  std::size_t count = 0;
};
thread_local HeldHere held_here;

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
  for (const auto& group : w.groups) {
    if (request(w.end, Op::add, group.group, group.held) == ECHILD) {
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
    auto found = std::ranges::find(w.groups, group, &Watcher::Group::group);
    if (found != w.groups.end()) {
      close_all(found->held);
      w.groups.erase(found);
    }
    if (w.end >= 0 && request(w.end, op, group) == ECHILD) forget_watcher(w);
    return 0;
  }
  const std::span<const int> held(held_here.fds, held_here.count);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (w.end < 0) {
      if (const int error = start_watcher(w); error != 0) return error;
    }
    const int answer = request(w.end, op, group, held);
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
  return request(end, Op::add, child_calls::getpid(), held);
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

GroupHeldDescriptor::GroupHeldDescriptor(int fd) {
  if (fd < 0 || held_here.count >= kMaxHeld) return;
  held_here.fds[held_here.count++] = fd;
  fd_ = fd;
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
