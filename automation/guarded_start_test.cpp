// A started program's group is guarded before the program runs: an owner killed the moment the
// start returns leaves nothing running. A start that fails says why, as posix_spawn would, and
// runs nothing.

#include "automation/guarded_start.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/temp_home.hpp"

extern char** environ;

namespace bv {
namespace {

namespace fs = std::filesystem;

// PROGRAM ARGUMENT, with the null device for every stream.
struct Start {
  std::string program;
  std::string argument;
  char* argv[3] = {};
  GuardedStart start;

  Start(std::string program_path, std::string only_argument, const char* cwd = nullptr)
      : program(std::move(program_path)), argument(std::move(only_argument)) {
    argv[0] = program.data();
    argv[1] = argument.data();
    start.program = program.c_str();
    start.argv = argv;
    start.envp = environ;
    start.cwd = cwd;
  }
};

// The keeper (a process of the test's, which adopts the orphans below it) starts the owner; the
// owner starts `sleep 60`, reports its pid, and is killed by SIGKILL at once. The keeper answers
// with its exit status whether the program was ended by a signal, the watcher's (0), or ended
// otherwise (1).
[[noreturn]] void keeper_main() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) ::_exit(2);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) ::_exit(2);
  const pid_t owner = ::fork();
  if (owner < 0) ::_exit(2);
  if (owner == 0) {
    ::close(report[0]);
    Start sleep("/bin/sleep", "60");
    auto child = start_guarded(sleep.start);
    const pid_t pid = child ? child->pid : -1;
    (void)::write(report[1], &pid, sizeof pid);
    ::raise(SIGKILL);
  }
  ::close(report[1]);
  pid_t pid = -1;
  if (::read(report[0], &pid, sizeof pid) != static_cast<ssize_t>(sizeof pid) || pid <= 0) ::_exit(2);
  (void)::waitpid(owner, nullptr, 0);
  // The program is the keeper's now. Unguarded, it would sleep its minute and exit.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(2);
  }
  ::_exit(WIFSIGNALED(status) ? 0 : 1);
}

TEST(GuardedStart, AnOwnerKilledTheMomentTheStartReturnsLeavesNothingRunning) {
  const pid_t keeper = ::fork();
  ASSERT_GE(keeper, 0);
  if (keeper == 0) keeper_main();
  int status = 0;
  ASSERT_EQ(::waitpid(keeper, &status, 0), keeper);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the program outlived its owner";
}

TEST(GuardedStart, AFailedStepAnswersItsErrnoAndRunsNothing) {
  test::TempDir dir;
  const fs::path plain = dir.path() / "plain";
  { std::ofstream(plain) << "not a program\n"; }
  const std::string marker = (dir.path() / "ran").string();
  const std::string missing_dir = (dir.path() / "no-such-dir").string();
  struct Case {
    const char* what;
    std::string program;
    const char* cwd;
    int error;
  };
  const Case cases[] = {
      {"no such program", (dir.path() / "no-such-program").string(), nullptr, ENOENT},
      {"not executable", plain.string(), nullptr, EACCES},
      {"no such working directory", "/usr/bin/touch", missing_dir.c_str(), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Start touch(c.program, marker, c.cwd);
    auto child = start_guarded(touch.start);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), c.error);
    EXPECT_FALSE(fs::exists(marker));
  }
  Start touch("/usr/bin/touch", marker);
  auto child = start_guarded(touch.start);
  ASSERT_TRUE(child) << child.error();
  EXPECT_TRUE(child->guard.has_value());
  int status = 0;
  child->guard.reset();
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace bv
