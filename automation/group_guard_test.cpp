// The guard of a child's process group: when the process that holds it ends without letting it
// go, however it ends, the whole group goes with it (the process the child started too); let go,
// it signals nothing. The child is tests/fakes/fork_tree_main.cpp, which starts a process of its
// own and waits with it at a gate that no test opens.

#include "automation/group_guard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "automation/process.hpp"
#include "tests/support/process_tree.hpp"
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

// Two groups guarded, one of them let go: when the owner dies, only the one still guarded goes.
TEST(GroupGuard, AGroupLetGoIsNeverSignalled) {
  TreeFiles kept_files, let_go_files;
  int armed[2];
  ASSERT_EQ(::pipe2(armed, O_CLOEXEC), 0);
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    ::close(armed[0]);
    const pid_t kept_tree = spawn_tree(kept_files);
    const pid_t let_go_tree = spawn_tree(let_go_files);
    if (kept_tree < 0 || let_go_tree < 0) ::_exit(2);
    auto kept = GroupGuard::watch(kept_tree);
    auto let_go = GroupGuard::watch(let_go_tree);
    if (!kept || !let_go) ::_exit(3);
    let_go->release();
    const char yes = 1;
    if (::write(armed[1], &yes, 1) != 1) ::_exit(4);
    ::pause();
    ::_exit(0);
  }
  ::close(armed[1]);
  const auto kept_tree = test::await_fork_tree(kept_files.report, owner);
  const auto let_go_tree = test::await_fork_tree(let_go_files.report, owner);
  ASSERT_TRUE(kept_tree && let_go_tree) << "the stand-ins reported their processes";
  test::ProcessWatch kept(kept_tree->child), let_go(let_go_tree->child);
  // The group let go outlives the owner: its stand-in is ended with this watch, as its child is.
  test::ProcessWatch let_go_stand_in(let_go_tree->process);
  char byte = 0;
  ASSERT_EQ(::read(armed[0], &byte, 1), 1) << "the owner guarded both and let one go";
  ::close(armed[0]);
  ::kill(owner, SIGKILL);
  ASSERT_EQ(::waitpid(owner, nullptr, 0), owner);

  EXPECT_TRUE(kept.ended()) << "the group still guarded";
  // The watcher kills what it guards at once and leaves: the other group is alive afterwards.
  EXPECT_FALSE(let_go.ended(std::chrono::milliseconds(0))) << "the group let go";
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

}  // namespace
}  // namespace bv
