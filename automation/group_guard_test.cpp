// The guard of a child's process group: when the process that holds it ends without letting it
// go, however it ends, the whole group goes with it (the process the child started too); let go,
// it signals nothing. The child is tests/fakes/fork_tree_main.cpp, which starts a process of its
// own and waits with it at a gate that no test opens.

#include "automation/group_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "automation/process.hpp"
#include "tests/support/process_tree.hpp"
#include "tests/support/syscall_filter.hpp"
#include "tests/support/temp_home.hpp"

extern char** environ;

namespace bv {
namespace {

namespace fs = std::filesystem;

// The stand-in's report and gate, both FIFOs.
struct TreeFiles {
  test::TempDir dir;
  fs::path report = dir.path() / "report";
  fs::path gate = dir.path() / "gate";
  TreeFiles() {
    EXPECT_EQ(::mkfifo(report.c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  }
};

// Starts the stand-in the way run_process starts a child: in a session (and group) of its own,
// with none of the test's streams (a stand-in left over by a failing test holds no output of it).
pid_t spawn_tree(const TreeFiles& files) {
  std::string program = test::fork_tree_binary().string();
  std::string report = files.report.string();
  std::string gate = files.gate.string();
  char* argv[] = {program.data(), report.data(), gate.data(), nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

// How the guard's owner ends.
enum class OwnerEnd { killed, group_killed, terminated, interrupted_group, exits };

struct EndCase {
  const char* name;
  OwnerEnd end;
};

// The owner: a process of its own group that starts the stand-in, guards its group, says so
// through `armed`, and ends as the test makes it (its own exit when `go` closes).
pid_t start_owner(const TreeFiles& files, const int (&armed_pipe)[2], const int (&go_pipe)[2]) {
  const pid_t owner = ::fork();
  if (owner != 0) return owner;
  ::close(armed_pipe[0]);
  ::close(go_pipe[1]);
  const int armed = armed_pipe[1];
  const int go = go_pipe[0];
  ::setpgid(0, 0);
  const pid_t tree = spawn_tree(files);
  if (tree < 0) ::_exit(2);
  auto guard = GroupGuard::watch(tree);
  if (!guard) ::_exit(3);
  const char yes = 1;
  if (::write(armed, &yes, 1) != 1) ::_exit(4);
  char byte = 0;
  while (::read(go, &byte, 1) < 0 && errno == EINTR) {
  }
  ::_exit(0);  // without letting the guard go
}

TEST(GroupGuard, TheGroupEndsWithItsOwnerHoweverTheOwnerEnds) {
  const EndCase cases[] = {
      {"SIGKILL to the owner", OwnerEnd::killed},
      {"SIGKILL to the owner's whole group", OwnerEnd::group_killed},
      {"SIGTERM to the owner", OwnerEnd::terminated},
      {"SIGINT to the owner's whole group, as Ctrl+C in a terminal", OwnerEnd::interrupted_group},
      {"the owner exits without letting the guard go", OwnerEnd::exits},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFiles files;
    int armed[2], go[2];
    ASSERT_EQ(::pipe2(armed, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t owner = start_owner(files, armed, go);
    ASSERT_GT(owner, 0);
    ::close(armed[1]);
    ::close(go[0]);

    const auto tree = test::await_fork_tree(files.report, owner);
    ASSERT_TRUE(tree) << "the stand-in reported its processes";
    test::ProcessWatch process(tree->process), child(tree->child);
    char byte = 0;
    ASSERT_EQ(::read(armed[0], &byte, 1), 1) << "the owner guarded the group";
    switch (c.end) {
      case OwnerEnd::killed: ::kill(owner, SIGKILL); break;
      case OwnerEnd::group_killed: ::kill(-owner, SIGKILL); break;
      case OwnerEnd::terminated: ::kill(owner, SIGTERM); break;
      case OwnerEnd::interrupted_group: ::kill(-owner, SIGINT); break;
      case OwnerEnd::exits: ::close(go[1]); go[1] = -1; break;
    }
    ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);

    EXPECT_TRUE(process.ended()) << "the guarded child";
    EXPECT_TRUE(child.ended()) << "the process the child started";
    ::close(armed[0]);
    if (go[1] >= 0) ::close(go[1]);
  }
}

// Reads one value the other side wrote in one piece; false when none came.
template <typename Value>
bool read_value(int fd, Value& value) {
  ssize_t got = -1;
  do {
    got = ::read(fd, &value, sizeof value);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof value);
}

// This process's watchers, as one value that goes through a pipe in one piece (-1: none).
struct WatcherIds {
  pid_t pids[kGroupWatchers] = {-1, -1};
  bool all_running() const { return std::ranges::none_of(pids, [](pid_t pid) { return pid <= 0; }); }
  bool has(pid_t pid) const { return std::ranges::find(pids, pid) != std::end(pids); }
};
WatcherIds watcher_ids() {
  WatcherIds ids;
  const std::vector<pid_t> running = GroupGuard::watcher_pids();
  std::copy_n(running.begin(), std::min(running.size(), kGroupWatchers), ids.pids);
  return ids;
}

// Stops every watcher of this process; false when one does not stop.
bool stop_watchers(const WatcherIds& ids) {
  for (const pid_t pid : ids.pids) {
    siginfo_t info{};
    if (pid <= 0 || ::kill(pid, SIGSTOP) != 0 || ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED) != 0)
      return false;
  }
  return true;
}

// A process's name as the system lists it.
std::string process_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// ---- groups that tell who ended them ------------------------------------------------------------

// The pipe on which a group of `start_group` tells who sent it its first SIGTERM (the read end
// does not block).
struct TermReport {
  int read = -1;
  int write = -1;
};

TermReport term_report() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
  return {ends[0], ends[1]};
}

int g_term_report = -1;

void tell_terminator(int, siginfo_t* info, void*) {
  const pid_t sender = info->si_pid;
  (void)!::write(g_term_report, &sender, sizeof sender);
  ::_exit(0);
}

// What a process of `start_group` does with a SIGTERM.
enum class OnTerm {
  end,   // ends at once (a report: the sender's pid told there first)
  hold,  // keeps it blocked, pending, until a SIGKILL ends the process (`ended_after_term`)
};

// A process that waits for a signal, in a session and group of its own (or, without
// `own_session`, in its parent's); answers its pid once it is set up. With a report, its first
// SIGTERM is told there (the sender's pid) and ends it; SIGKILL ends it unheard.
pid_t start_group(int report = -1, bool own_session = true, OnTerm on_term = OnTerm::end) {
  int made[2];
  if (::pipe2(made, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (own_session) ::setsid();
    if (on_term == OnTerm::hold) {
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      ::sigprocmask(SIG_BLOCK, &term, nullptr);
    } else if (report >= 0) {
      g_term_report = report;
      struct sigaction action {};
      action.sa_sigaction = tell_terminator;
      action.sa_flags = SA_SIGINFO;
      sigemptyset(&action.sa_mask);
      ::sigaction(SIGTERM, &action, nullptr);
    }
    const char yes = 1;
    (void)::write(made[1], &yes, 1);
    for (;;) ::pause();
  }
  ::close(made[1]);
  char yes = 0;
  const bool ok = pid > 0 && read_value(made[0], yes);
  ::close(made[0]);
  return ok ? pid : -1;
}

// Sends the process of `start_group` (the caller's child) a SIGTERM of the caller's own, reaps it
// and answers who sent it the first SIGTERM it heard: the caller when no one did before, 0 when
// it heard none (a SIGKILL ended it first). Every signal the watcher sends is sent once it has
// ended, so after its end this tells whether it signalled the process.
pid_t first_terminator(pid_t process, const TermReport& report) {
  ::kill(process, SIGTERM);
  ::waitpid(process, nullptr, 0);
  pid_t sender = 0;
  if (::read(report.read, &sender, sizeof sender) != static_cast<ssize_t>(sizeof sender)) return 0;
  return sender;
}

// The id /proc knows `pid` by: /proc may belong to another pid namespace than the caller (a test's
// namespace of its own), and a pidfd's description there names the process in the namespace of
// /proc. -1 when it cannot be told.
pid_t proc_pid_of(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
  pid_t seen = -1;
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("Pid:")) seen = static_cast<pid_t>(std::stol(line.substr(4)));
  }
  ::close(pidfd);
  return seen;
}

// The signals still pending for a process, as /proc shows them: those sent to the process and
// those sent to its one thread. An ended process not yet reaped (a zombie) keeps them; none when
// it cannot be read.
std::optional<std::uint64_t> pending_signals(pid_t pid) {
  const pid_t seen = proc_pid_of(pid);
  if (seen <= 0) return std::nullopt;
  std::ifstream status("/proc/" + std::to_string(seen) + "/status");
  std::optional<std::uint64_t> pending;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:"))
      pending = pending.value_or(0) | std::stoull(line.substr(7), nullptr, 16);
  }
  return pending;
}

// How a process of `start_group` holding its SIGTERM (`OnTerm::hold`) ended, asked once it has
// ended and before it is reaped: empty when a SIGTERM came first and then a SIGKILL ended it,
// else what went otherwise. Whoever was slow to run, the SIGTERM stays pending in the ended
// process; and one sent after the SIGKILL would have been dropped, so one pending came first.
std::string ended_after_term(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
    return "it still ran";
  if (info.si_code != CLD_KILLED || info.si_status != SIGKILL) return "it was not ended by SIGKILL";
  const auto pending = pending_signals(pid);
  if (!pending) return "its ended process could not be read";
  if (((*pending >> (SIGTERM - 1)) & 1) == 0) return "it was killed without a SIGTERM first";
  return {};
}

// A descriptor opened for writing only that a group holds is its end mark: whoever lets it go sets
// its file's times to that moment, the watcher once the group has ended after its owner died, or
// when a living owner lets the guard go. A held lock (opened for reading and writing) is closed
// untouched, and only once the mark is set, whichever was held first.
TEST(GroupGuard, AWriteOnlyDescriptorAGroupHoldsIsMarkedWhenItIsLetGo) {
  struct Case {
    const char* name;
    bool owner_dies;
  };
  const Case cases[] = {{"the owner is killed", true}, {"the owner lets the guard go", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path mark = dir.path() / "mark", lock = dir.path() / "lock";
    int armed[2], go[2];
    ASSERT_EQ(::pipe2(armed, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t owner = ::fork();
    if (owner == 0) {
      const int mark_fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      const timespec unset[2] = {};
      if (mark_fd < 0 || lock_fd < 0 || ::futimens(mark_fd, unset) != 0 || ::flock(lock_fd, LOCK_EX) != 0) ::_exit(2);
      // As a run holds them: its working copy's lock first, then the mark.
      GroupHeldDescriptor held_lock(lock_fd), held_mark(mark_fd);
      const pid_t group = start_group();
      auto guard = GroupGuard::watch(group);
      if (group < 0 || !guard) ::_exit(3);
      char byte = 1;
      if (::write(armed[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1) ::_exit(4);
      *guard = GroupGuard();  // let go: the watcher has answered once this returns
      ::kill(group, SIGKILL);
      ::waitpid(group, nullptr, 0);
      if (::write(armed[1], &byte, 1) != 1) ::_exit(5);
      ::_exit(0);
    }
    ASSERT_GT(owner, 0);
    ::close(armed[1]);
    ::close(go[0]);
    char byte = 0;
    ASSERT_EQ(::read(armed[0], &byte, 1), 1) << "the owner guarded the group";
    struct stat lock_before {};
    ASSERT_EQ(::stat(lock.c_str(), &lock_before), 0);
    timespec at_end{};
    ::clock_gettime(CLOCK_REALTIME, &at_end);
    if (c.owner_dies) {
      ::kill(owner, SIGKILL);
    } else {
      ASSERT_EQ(::write(go[1], &byte, 1), 1);
      ASSERT_EQ(::read(armed[0], &byte, 1), 1) << "the owner let the guard go";
    }
    ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
    // The lock is free once the watcher has closed what the group held, the mark set before.
    const int lock_fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock_fd, 0);
    ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
    ::close(lock_fd);
    struct stat mark_after {}, lock_after {};
    ASSERT_EQ(::stat(mark.c_str(), &mark_after), 0);
    ASSERT_EQ(::stat(lock.c_str(), &lock_after), 0);
    const bool marked_after_end = mark_after.st_mtim.tv_sec != at_end.tv_sec
                                      ? mark_after.st_mtim.tv_sec > at_end.tv_sec
                                      : mark_after.st_mtim.tv_nsec >= at_end.tv_nsec;
    const bool lock_untouched = lock_after.st_mtim.tv_sec == lock_before.st_mtim.tv_sec &&
                                lock_after.st_mtim.tv_nsec == lock_before.st_mtim.tv_nsec;
    EXPECT_EQ(std::to_string(marked_after_end) + " " + std::to_string(lock_untouched), "1 1");
    ::close(armed[0]);
    ::close(go[1]);
  }
}

// Two groups guarded, one of them let go: when the owner dies, only the one still guarded goes.
// The group let go is the test's own child, and tells who signalled it.
TEST(GroupGuard, AGroupLetGoIsNeverSignalled) {
  TreeFiles kept_files;
  const TermReport report = term_report();
  const pid_t let_go_group = start_group(report.write);
  ASSERT_GT(let_go_group, 0);
  test::ProcessWatch let_go_end(let_go_group);
  int armed[2];
  ASSERT_EQ(::pipe2(armed, O_CLOEXEC), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    ::close(armed[0]);
    const pid_t kept_tree = spawn_tree(kept_files);
    if (kept_tree < 0) ::_exit(2);
    auto kept = GroupGuard::watch(kept_tree);
    auto let_go = GroupGuard::watch(let_go_group);
    if (!kept || !let_go) ::_exit(3);
    let_go->release();
    const WatcherIds watchers = watcher_ids();
    if (::write(armed[1], &watchers, sizeof watchers) != static_cast<ssize_t>(sizeof watchers)) ::_exit(4);
    ::pause();
    ::_exit(0);
  }
  test::ProcessWatch owner_end(owner);  // a test that fails leaves no owner behind
  ::close(armed[1]);
  const auto kept_tree = test::await_fork_tree(kept_files.report, owner);
  ASSERT_TRUE(kept_tree) << "the stand-in reported its processes";
  test::ProcessWatch kept(kept_tree->child);
  WatcherIds watchers;
  ASSERT_TRUE(read_value(armed[0], watchers)) << "the owner guarded both and let one go";
  ASSERT_TRUE(watchers.all_running());
  ::close(armed[0]);
  // The owner's children, unreaped while the owner lives: the watches hold the watchers themselves.
  test::ProcessWatch first(watchers.pids[0]), second(watchers.pids[1]);
  ::kill(owner, SIGKILL);
  ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);

  ASSERT_TRUE(first.ended() && second.ended()) << "the watchers";
  EXPECT_TRUE(kept.ended()) << "the group still guarded";
  EXPECT_EQ(first_terminator(let_go_group, report), ::getpid()) << "the group let go";
}

// A watcher killed while a group is guarded: the owner starts a new one at once and hands it the
// group. Then, with the owner held stopped (so that it starts no other), the watcher that was
// never killed is killed too, and the owner: the new watcher alone ends the group.
TEST(GroupGuard, AWatcherKilledIsReplacedAndHandedEveryGroup) {
  TreeFiles files;
  int told[2], go[2];
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    ::close(told[0]);
    ::close(go[1]);
    const pid_t tree = spawn_tree(files);
    if (tree < 0) ::_exit(2);
    auto guard = GroupGuard::watch(tree);
    if (!guard) ::_exit(3);
    const WatcherIds first = watcher_ids();
    if (::write(told[1], &first, sizeof first) != static_cast<ssize_t>(sizeof first)) ::_exit(4);
    pid_t killed = -1;
    if (!read_value(go[0], killed)) ::_exit(4);  // the test killed that watcher and saw it end
    // Nothing here asks for the new watcher: it is reported once it is in place, with the group.
    WatcherIds now;
    for (int i = 0; i < 30000 && (!(now = watcher_ids()).all_running() || now.has(killed)); ++i) ::usleep(1000);
    if (::write(told[1], &now, sizeof now) != static_cast<ssize_t>(sizeof now)) ::_exit(4);
    ::pause();
    ::_exit(0);
  }
  test::ProcessWatch owner_end(owner);  // a test that fails leaves no owner behind
  ::close(told[1]);
  ::close(go[0]);
  const auto tree = test::await_fork_tree(files.report, owner);
  ASSERT_TRUE(tree) << "the stand-in reported its processes";
  test::ProcessWatch process(tree->process), child(tree->child);

  WatcherIds first;
  ASSERT_TRUE(read_value(told[0], first)) << "the owner guarded the group";
  ASSERT_TRUE(first.all_running()) << "the owner has every watcher";
  const pid_t killed = first.pids[0], kept = first.pids[1];
  test::ProcessWatch killed_end(killed), kept_end(kept);
  EXPECT_EQ(process_name(killed), "brimvale-guard");
  EXPECT_EQ(process_name(kept), "brimvale-guard");
  ::kill(killed, SIGKILL);
  ASSERT_TRUE(killed_end.ended()) << "the watcher killed";
  ASSERT_EQ(::write(go[1], &killed, sizeof killed), static_cast<ssize_t>(sizeof killed));
  WatcherIds now;
  ASSERT_TRUE(read_value(told[0], now));
  ASSERT_TRUE(now.all_running() && !now.has(killed) && now.has(kept)) << "a new watcher was started";
  const pid_t started = now.pids[0] == kept ? now.pids[1] : now.pids[0];
  test::ProcessWatch started_end(started);
  EXPECT_EQ(process_name(started), "brimvale-guard");

  ASSERT_TRUE(test::stop_process(owner)) << "the owner, held stopped";
  ::kill(kept, SIGKILL);
  ASSERT_TRUE(kept_end.ended()) << "the watcher never killed before";
  EXPECT_FALSE(process.ended(std::chrono::milliseconds(0))) << "the guarded child, while its owner lives";
  ::kill(owner, SIGKILL);
  ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
  EXPECT_TRUE(started_end.ended()) << "the new watcher";
  EXPECT_TRUE(process.ended()) << "the guarded child";
  EXPECT_TRUE(child.ended()) << "the process the child started";
  ::close(told[0]);
  ::close(go[1]);
}

// ---- a group id given to another process -------------------------------------------------------
// In a pid namespace of the test's own, whose first process adopts every orphan in it: an owner
// guards two groups, the leader of one ends, and the owner dies with the leader unreaped while
// the watchers are held stopped. The leader is reaped, its id is given to a new process that
// makes a group of its own, and then the watchers go on. They must kill the group still guarded,
// and leave the group that now has the id alone.

// The namespace's first process answers with one of these, and says why in a line on `why`.
enum ReuseOutcome : int { left_alone = 0, signalled = 1, failed = 2, skipped = 77 };

[[noreturn]] void end_with(int why, int outcome, const std::string& reason) {
  (void)::write(why, reason.data(), reason.size());
  ::_exit(outcome);
}

std::string system_error_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Everything written to `fd` until its last writer closes it (a child's words on why it ended);
// closes `fd`.
std::string read_to_end(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got = 0; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
    else if (errno != EINTR) break;
  }
  ::close(fd);
  return text;
}

struct ReuseIds {
  WatcherIds watchers;
  pid_t leader = -1;  // ended, unreaped
  pid_t kept = -1;    // still running
};

[[noreturn]] void reuse_owner_main(bool without_group_signal, int told, int why) {
  if (without_group_signal && !test::refuse_system_call(SYS_pidfd_send_signal, EINVAL, 3)) {
    end_with(why, skipped, system_error_text("no system call filter"));
  }
  ReuseIds ids;
  ids.leader = start_group();
  ids.kept = start_group(-1, true, OnTerm::hold);
  if (ids.leader < 0 || ids.kept < 0) end_with(why, failed, "the groups did not start");
  auto leader_guard = GroupGuard::watch(ids.leader);
  auto kept_guard = GroupGuard::watch(ids.kept);
  if (!leader_guard || !kept_guard) end_with(why, failed, "the groups were not guarded");
  ::kill(ids.leader, SIGKILL);
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(ids.leader), &info, WEXITED | WNOWAIT) != 0) end_with(why, failed, "no leader's end");
  ids.watchers = watcher_ids();
  if (!stop_watchers(ids.watchers)) end_with(why, failed, "the watchers did not stop");
  if (::write(told, &ids, sizeof ids) != static_cast<ssize_t>(sizeof ids)) ::_exit(failed);
  ::raise(SIGKILL);  // as the window dies: the guards held, the leader unreaped
  ::_exit(failed);
}

// The namespace's first process.
[[noreturn]] void reuse_main(bool without_group_signal, int why) {
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) end_with(why, failed, system_error_text("pipe"));
  const TermReport other_report = term_report();
  const pid_t owner = ::fork();
  if (owner == 0) reuse_owner_main(without_group_signal, told[1], why);
  ::close(told[1]);
  ReuseIds ids;
  const bool told_ids = read_value(told[0], ids);
  int status = 0;
  ::waitpid(owner, &status, 0);
  if (!told_ids) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : failed);
  // The owner's orphans are this process's now. The leader reaped, its id is free.
  if (::waitpid(ids.leader, nullptr, 0) != ids.leader) end_with(why, failed, "the leader was not reaped here");
  const int last_pid = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  const std::string before = std::to_string(ids.leader - 1);
  if (last_pid < 0 || ::write(last_pid, before.data(), before.size()) != static_cast<ssize_t>(before.size())) {
    end_with(why, skipped, system_error_text("the next process id cannot be chosen (ns_last_pid)"));
  }
  ::close(last_pid);
  const pid_t other = start_group(other_report.write);
  if (other != ids.leader) {
    end_with(why, skipped, "the id " + std::to_string(ids.leader) + " was not given again (got " + std::to_string(other) + ")");
  }
  for (const pid_t watcher : ids.watchers.pids) {
    ::kill(watcher, SIGCONT);
    if (::waitpid(watcher, nullptr, 0) != watcher) end_with(why, failed, "a watcher was not reaped here");
  }
  if (const std::string how = ended_after_term(ids.kept); !how.empty()) {
    end_with(why, failed, "the group still guarded was not ended as it should be: " + how);
  }
  ::waitpid(ids.kept, nullptr, 0);
  if (first_terminator(other, other_report) != ::getpid()) {
    end_with(why, signalled, "the group that took the id was signalled");
  }
  ::_exit(left_alone);
}

TEST(GroupGuard, AGroupWhoseIdWasGivenToAnotherIsNeverSignalled) {
  struct Case {
    const char* name;
    bool without_group_signal;
  };
  const Case cases[] = {
      {"as the kernel signals a pidfd's group", false},
      {"a kernel that cannot (before Linux 6.9): by the id while the leader is unreaped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int why[2];
    ASSERT_EQ(::pipe2(why, O_CLOEXEC), 0);
    const pid_t outer = ::fork();
    ASSERT_GE(outer, 0);
    if (outer == 0) {
      ::close(why[0]);
      // As root a pid namespace alone; otherwise inside a user namespace of its own.
      if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
        end_with(why[1], skipped, system_error_text("no pid namespace of its own (unshare)"));
      }
      const pid_t first = ::fork();
      if (first == 0) reuse_main(c.without_group_signal, why[1]);
      if (first < 0) end_with(why[1], failed, system_error_text("fork"));
      ::close(why[1]);
      // A bound for a test that fails: a SIGKILL of the first process ends the whole namespace.
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, first, 0));
      pollfd ended{pidfd, POLLIN, 0};
      if (pidfd < 0 || ::poll(&ended, 1, 60000) != 1) ::kill(first, SIGKILL);
      int status = 0;
      ::waitpid(first, &status, 0);
      ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : failed);
    }
    ::close(why[1]);
    const std::string reason = read_to_end(why[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(outer, &status, 0), outer);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == skipped) GTEST_SKIP() << "no id can be given again here: " << reason;
    EXPECT_EQ(WEXITSTATUS(status), left_alone) << reason;
  }
}

// ---- a group whose leader was reaped ------------------------------------------------------------
// Before Linux 6.9 (simulated by a filter that refuses to signal a pidfd's group): an owner guards
// a group whose leader starts a member and ends; the owner dies while the leader is a zombie and
// the watchers are held stopped, and the keeper, which inherits the leader, reaps it. Let go on,
// the watchers can signal the group neither through the leader's pidfd nor by its id, which is no
// longer the leader's: they must find the member in /proc and end it.

enum ReapedOutcome : int { member_ended = 0, member_lived_on = 1, reaped_failed = 2, reaped_skipped = 77 };

struct ReapedIds {
  WatcherIds watchers;
  pid_t leader = -1;  // ended, unreaped
  pid_t member = -1;  // still running
};

[[noreturn]] void reaped_owner_main(int told, int why) {
  if (!test::refuse_system_call(SYS_pidfd_send_signal, EINVAL, 3)) {
    end_with(why, reaped_skipped, system_error_text("no system call filter"));
  }
  int member_told[2], go[2];
  if (::pipe2(member_told, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) end_with(why, reaped_failed, "pipe");
  ReapedIds ids;
  ids.leader = ::fork();
  if (ids.leader == 0) {
    ::close(go[1]);  // the owner's alone: its close is the leader's cue
    ::setsid();
    const pid_t member = start_group(-1, false, OnTerm::hold);
    (void)::write(member_told[1], &member, sizeof member);
    char byte = 0;
    (void)::read(go[0], &byte, 1);  // until the owner lets it end
    ::_exit(0);
  }
  ::close(go[0]);
  if (ids.leader < 0 || !read_value(member_told[0], ids.member) || ids.member <= 0) {
    end_with(why, reaped_failed, "no member");
  }
  auto guard = GroupGuard::watch(ids.leader);
  if (!guard) end_with(why, reaped_failed, "the group was not guarded");
  ::close(go[1]);
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(ids.leader), &info, WEXITED | WNOWAIT) != 0) {
    end_with(why, reaped_failed, "no leader's end");
  }
  ids.watchers = watcher_ids();
  if (!stop_watchers(ids.watchers)) end_with(why, reaped_failed, "the watchers did not stop");
  if (::write(told, &ids, sizeof ids) != static_cast<ssize_t>(sizeof ids)) ::_exit(reaped_failed);
  ::raise(SIGKILL);  // as the window dies: the guard held, the leader a zombie
  ::_exit(reaped_failed);
}

// The keeper: adopts the owner's orphans, and answers with one of ReapedOutcome.
[[noreturn]] void reaped_keeper_main(int why) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) end_with(why, reaped_failed, system_error_text("subreaper"));
  int told[2];
  if (::pipe2(told, O_CLOEXEC) != 0) end_with(why, reaped_failed, system_error_text("pipe"));
  const pid_t owner = ::fork();
  if (owner == 0) reaped_owner_main(told[1], why);
  ::close(told[1]);
  ReapedIds ids;
  const bool told_ids = read_value(told[0], ids);
  int status = 0;
  ::waitpid(owner, &status, 0);
  if (!told_ids) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : reaped_failed);
  if (::waitpid(ids.leader, nullptr, 0) != ids.leader) end_with(why, reaped_failed, "the leader was not reaped here");
  for (const pid_t watcher : ids.watchers.pids) {
    ::kill(watcher, SIGCONT);
    if (::waitpid(watcher, nullptr, 0) != watcher) end_with(why, reaped_failed, "a watcher was not reaped here");
  }
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(ids.member), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
    ::kill(ids.member, SIGKILL);
    ::waitpid(ids.member, nullptr, 0);
    end_with(why, member_lived_on, "the member still ran once the watchers had ended");
  }
  // The watcher's SIGTERM comes first, then its SIGKILL: the member holds the SIGTERM blocked, so
  // it shows pending however late the member would have run.
  if (const std::string how = ended_after_term(ids.member); !how.empty()) {
    end_with(why, reaped_failed, "the member was not ended as it should be: " + how);
  }
  ::waitpid(ids.member, nullptr, 0);
  ::_exit(member_ended);
}

TEST(GroupGuard, AMemberOfAGroupWhoseLeaderWasReapedStillEndsWithItsOwner) {
  int why[2];
  ASSERT_EQ(::pipe2(why, O_CLOEXEC), 0);
  const pid_t keeper = ::fork();
  ASSERT_GE(keeper, 0);
  if (keeper == 0) {
    ::close(why[0]);
    reaped_keeper_main(why[1]);
  }
  ::close(why[1]);
  const std::string reason = read_to_end(why[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == reaped_skipped) GTEST_SKIP() << reason;
  EXPECT_EQ(WEXITSTATUS(status), member_ended) << reason;
}

// Through run_process, which guards every child: the run's group goes with the process that ran it.
TEST(GroupGuard, EveryRunIsGuarded) {
  TreeFiles files;
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    ProcessSpec spec;
    spec.program = test::fork_tree_binary().string();
    spec.args = {files.report.string(), files.gate.string()};
    // The stand-in reports as soon as it runs: the run lets it run only once its guard is in place.
    (void)run_process(spec);
    ::_exit(0);
  }
  const auto tree = test::await_fork_tree(files.report, owner);
  ASSERT_TRUE(tree) << "the stand-in reported its processes";
  test::ProcessWatch process(tree->process), child(tree->child);
  ::kill(owner, SIGKILL);
  ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);
  EXPECT_TRUE(process.ended()) << "the run's child";
  EXPECT_TRUE(child.ended()) << "the process the child started";
}

// The keeper (a process of the test's, which adopts the orphans below it) runs the stand-in, which
// leaves a process behind in its group holding none of the run's pipes and exits at once. The
// keeper answers with its exit status whether the process left behind ended with the run (0).
[[noreturn]] void leftover_keeper_main(const fs::path& report, const fs::path& gate) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(2);
  ProcessSpec spec;
  spec.program = test::fork_tree_binary().string();
  spec.args = {report.string(), gate.string(), "leave"};
  spec.timeout = std::chrono::seconds(60);  // a bound for a run that fails
  auto run = run_process(spec);
  if (!run || run->exit_code != 0 || run->timed_out) ::_exit(3);
  std::ifstream file(report);
  std::string line;
  if (!std::getline(file, line)) ::_exit(4);
  const auto tree = test::parse_fork_tree(line + "\n");
  if (!tree) ::_exit(4);
  // Left behind, the process is the keeper's: unreaped, its id stays its own. Unended, it would
  // wait at its gate for good.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, tree->child, 0));
  if (pidfd < 0) ::_exit(5);
  pollfd ended{pidfd, POLLIN, 0};
  int ready = 0;
  do {
    ready = ::poll(&ended, 1, 30000);  // a bound for a run that leaves it running
  } while (ready < 0 && errno == EINTR);
  if (ready != 1) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
  ::_exit(ready == 1 ? 0 : 1);
}

TEST(GroupGuard, AProcessARunLeftInItsGroupEndsWithTheRun) {
  test::TempDir dir;
  const fs::path report = dir.path() / "report";
  const fs::path gate = dir.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const pid_t keeper = ::fork();
  ASSERT_GE(keeper, 0);
  if (keeper == 0) leftover_keeper_main(report, gate);
  int status = 0;
  ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the process left behind outlived the run; more: the run failed";
}

}  // namespace
}  // namespace bv
