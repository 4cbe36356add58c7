// The structured command runner against real child processes.
#include "automation/command_runner.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/text.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

CommandInvocation inv(std::string executable, std::vector<std::string> args,
                      std::optional<std::string> working_dir = std::nullopt) {
  return CommandInvocation{std::move(executable), std::move(args), std::move(working_dir)};
}

// The code travels as a single argument after "-c", so quotes and semicolons in it need no shell
// escaping.
CommandInvocation python(std::string code) { return inv("python3", {"-c", std::move(code)}); }

// True while the process exists and has not ended: a zombie waiting for whoever adopted it to
// reap it counts as ended.
bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return false;
  // The program name stands in parentheses and may itself hold spaces or ")", so the last ")" is
  // the one that ends it. In "12 (a) b) S 1" the state is the "S" two characters after that last
  // one.
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  char state = text[close + 2];
  return state != 'Z' && state != 'X';
}

// Waits for a killed process to end: bounded only for one that never does.
bool process_gone(pid_t pid) {
  // 3,000 rounds of 10 ms make about 30 seconds before the wait gives up.
  for (int i = 0; i < 3000; ++i) {
    if (!process_running(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Each test gets a fresh workspace folder and a fixed PATH, so results do not depend on the PATH
// of whoever runs the tests.
class CommandRunnerTest : public ::testing::Test {
 protected:
  // The commands' search path starts with the inherited one: "python3" is the system's, never a
  // version manager's stand-in found first on PATH.
  test::ScopedEnv path{"PATH", "/usr/bin:/bin"};
  test::TempDir workspace;
  // The runner reports canonical paths, so expectations are built from the canonical root; the
  // temporary folder may be reached through a symbolic link.
  fs::path root() const { return fs::canonical(workspace.path()); }
};

// The sizes sit one below, at and one above the cap, then far beyond it. The 1 MiB case is more
// than a pipe holds by default, so the command could not finish if the runner stopped reading at
// the cap. Both streams are written in full, which shows that each has a cap of its own.
TEST_F(CommandRunnerTest, OutputCapKeepsTheFirst65536BytesOfEachStream) {
  struct Case {
    std::size_t bytes;
    std::size_t kept;
  } cases[] = {{65535, 65535}, {65536, 65536}, {65537, 65536}, {1 << 20, 65536}};
  for (const auto& c : cases) {
    auto code = "import sys; sys.stdout.write('a'*" + std::to_string(c.bytes) + "); sys.stderr.write('b'*" +
                std::to_string(c.bytes) + ")";
    auto out = run_command_invocation(workspace.path(), python(code), 30s);
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->stdout_text, std::string(c.kept, 'a')) << c.bytes;
    EXPECT_EQ(out->stderr_text, std::string(c.kept, 'b')) << c.bytes;
    EXPECT_EQ(out->exit_code, 0);
    EXPECT_FALSE(out->timed_out);
  }
}

TEST_F(CommandRunnerTest, InvalidUtf8AndACharacterCutByTheCapBecomeReplacementCharacters) {
  // The doubled backslashes hand printf the octal escapes themselves; it writes the bytes 0xFF and
  // 0xFE, neither of which can occur in UTF-8, so each becomes one U+FFFD.
  auto bad = run_command_invocation(workspace.path(), inv("printf", {"ok\\377\\376end"}), 30s);
  ASSERT_TRUE(bad) << bad.error().message();
  // The literal is split before "end" because "e" is a hexadecimal digit and would otherwise be
  // read as part of the \xBD escape.
  EXPECT_EQ(bad->stdout_text, "ok\xEF\xBF\xBD\xEF\xBF\xBD" "end");

  // 65,535 ASCII bytes and then a two-byte character: only its first byte fits.
  auto cut = run_command_invocation(
      workspace.path(), python("import sys; sys.stdout.buffer.write(b'a'*65535 + '\\u00e9'.encode() + b'tail')"), 30s);
  ASSERT_TRUE(cut) << cut.error().message();
  // The character is encoded as 0xC3 0xA9. Byte 65,536 is the 0xC3, so the cap leaves half a
  // character, which decodes to one U+FFFD, and "tail" is dropped.
  EXPECT_EQ(cut->stdout_text, std::string(65535, 'a') + "\xEF\xBF\xBD");
}

// Neither a non-zero exit nor a death by signal may turn into an error. A missing exit code with
// `timed_out` false is how a caller tells a command's own death by signal from the kill at the
// limit.
TEST_F(CommandRunnerTest, ExitCodesAndSignalsAreResultsNotErrors) {
  auto three = run_command_invocation(workspace.path(), python("import sys; sys.exit(3)"), 30s);
  ASSERT_TRUE(three) << three.error().message();
  EXPECT_EQ(three->exit_code, 3);
  EXPECT_FALSE(three->timed_out);

  auto signalled = run_command_invocation(
      workspace.path(), python("import os, signal; os.kill(os.getpid(), signal.SIGTERM)"), 30s);
  ASSERT_TRUE(signalled) << signalled.error().message();
  EXPECT_EQ(signalled->exit_code, std::nullopt);
  EXPECT_FALSE(signalled->timed_out);
}

TEST_F(CommandRunnerTest, ACommandThatOutlivesTheLimitIsKilledAndReportedAsTimedOut) {
  auto started = std::chrono::steady_clock::now();
  auto out = run_command_invocation(workspace.path(), inv("sleep", {"30"}), 300ms);
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, std::nullopt);
  // The lower bound shows that the kill did not come early. The bound on the elapsed time below is
  // far under the 30 seconds of the sleep, so it holds only if the command was really cut short.
  EXPECT_GE(out->duration_ms, 300u);
  EXPECT_LT(elapsed, 10s);
}

// The command sleeps for 0.4 seconds so that a zero taken as a deadline already reached would show
// up as a timeout with no output.
TEST_F(CommandRunnerTest, ALimitOfZeroWaitsForTheCommand) {
  auto out = run_command_invocation(workspace.path(), python("import time; time.sleep(0.4); print('done')"), 0ms);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text, "done\n");
  EXPECT_GE(out->duration_ms, 400u);
}

TEST_F(CommandRunnerTest, StandardInputIsAtEndOfFile) {
  // Without arguments, cat copies its standard input until the end of file. Were the input left
  // open, it would sit there until the 10-second limit and `timed_out` would be true.
  auto out = run_command_invocation(workspace.path(), inv("cat", {}), 10s);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_FALSE(out->timed_out);
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(out->stdout_text, "");
}

// A Python command that forks a `sleep 60` sharing its output, prints the grandchild's pid and
// then, when `then_sleep`, sleeps itself. Started without the site packages for speed.
CommandInvocation forking_command(bool then_sleep) {
  // The forked child replaces itself with the sleep and so never reaches the code after the
  // conditional. The parent flushes its line at once, since text still in Python's buffer would be
  // lost when the group is killed.
  std::string code =
      "import os, time; p = os.fork(); "
      "os.execvp('sleep', ['sleep', '60']) if p == 0 else print(p, flush=True)";
  // Keeps the command itself alive past the limit; without it only the grandchild is left running.
  if (then_sleep) code += "; time.sleep(60)";
  return inv("python3", {"-S", "-c", code});
}

// Accepts digits and line ends only, so "4321\n" gives 4321 and an error text gives -1. Callers
// must check for a positive number before they go on: `process_gone(-1)` would look for a folder
// that does not exist and report success.
pid_t printed_pid(const CommandRunOutput& out) {
  if (out.stdout_text.empty() || out.stdout_text.find_first_not_of("0123456789\n") != std::string::npos) return -1;
  return static_cast<pid_t>(std::stol(out.stdout_text));
}

// The limits leave a loaded machine time to start Python and print.
TEST_F(CommandRunnerTest, TheWholeGroupIsKilledAtTheLimit) {
  auto started = std::chrono::steady_clock::now();
  auto out = run_command_invocation(workspace.path(), forking_command(true), 6s);
  ASSERT_TRUE(out) << out.error().message();
  // Both sleeps last 60 seconds, so an answer within 30 cannot come from waiting for either of
  // them to end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, std::nullopt);
  pid_t grandchild = printed_pid(*out);
  ASSERT_GT(grandchild, 0) << "no pid printed: " << out->stdout_text << out->stderr_text;
  // The grandchild is not a child of this test and cannot be waited for, hence the polling through
  // /proc.
  EXPECT_TRUE(process_gone(grandchild));
}

TEST_F(CommandRunnerTest, AGrandchildHoldingStdoutCannotHoldTheAnswerPastTheLimit) {
  // The command itself ends at once; its grandchild keeps stdout open for a minute.
  auto started = std::chrono::steady_clock::now();
  auto out = run_command_invocation(workspace.path(), forking_command(false), 6s);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  // The run counts as over only when the output streams are done as well, so the open pipe brings
  // it to the limit although the command has long since exited.
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->exit_code, 0);  // the command's own status is kept
  pid_t grandchild = printed_pid(*out);
  ASSERT_GT(grandchild, 0) << "no pid printed: " << out->stdout_text << out->stderr_text;
  EXPECT_TRUE(process_gone(grandchild));
}

TEST_F(CommandRunnerTest, RunsInTheResolvedWorkingDirectory) {
  fs::create_directories(workspace.path() / "pkg" / "sub");
  auto out = run_command_invocation(workspace.path(), inv("pwd", {}, "pkg/sub"), 10s);
  ASSERT_TRUE(out) << out.error().message();
  // `working_directory` is the runner's own report, while the output of pwd on the next check is
  // what the child saw; both must name the same folder.
  EXPECT_EQ(out->working_directory, (root() / "pkg" / "sub").string());
  EXPECT_EQ(out->stdout_text, (root() / "pkg" / "sub").string() + "\n");

  auto at_root = run_command_invocation(workspace.path(), inv("pwd", {}), 10s);
  ASSERT_TRUE(at_root) << at_root.error().message();
  EXPECT_EQ(at_root->working_directory, root().string());
}

// Each case breaks a different rule, and its command would create a file if it were started. The
// exact messages show which check refused it.
TEST_F(CommandRunnerTest, RefusalsComeBeforeAnythingStarts) {
  test::TempDir outside;
  // The name "escape" looks like an ordinary relative folder; only resolving the link shows that
  // it leads out of the workspace.
  fs::create_directory_symlink(outside.path(), workspace.path() / "escape");
  fs::path marker = workspace.path() / "marker";
  struct Case {
    CommandInvocation invocation;
    std::string message;
  } cases[] = {
      {inv("sh", {"-c", "touch marker"}), "shell executable is blocked by default: sh"},
      {inv("touch", {"mark\ner"}), "command argument contains unsupported control characters: mark\ner"},
      {inv("/usr/bin/touch", {"marker"}), "command executable is not safe for structured execution: /usr/bin/touch"},
      {inv("touch", {"marker"}, "../elsewhere"), "command working directory must stay workspace-relative: ../elsewhere"},
      {inv("touch", {"marker"}, "escape"),
       "command working directory is outside the workspace: " + (root() / "escape").string()},
  };
  for (const auto& c : cases) {
    auto out = run_command_invocation(workspace.path(), c.invocation, 10s);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
  // The marker is looked for in the workspace and in the linked folder, the places where the
  // "touch marker" cases could have left it.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(outside.path() / "marker"));

  // The invocation is valid here, so the refusal comes from the workspace check.
  auto missing = run_command_invocation(workspace.path() / "gone", inv("true", {}), 10s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "workspace path does not exist: " + (workspace.path() / "gone").string());
}

// The invocation passes the validation and the shell test, since a name found nowhere leads to no
// shell. The failure comes from the start itself and carries the system's error number.
TEST_F(CommandRunnerTest, AnExecutableMissingFromTheSearchPathFailsToStart) {
  auto out = run_command_invocation(workspace.path(), inv("brimvale-no-such-tool", {"x"}), 10s);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "failed to start command `brimvale-no-such-tool`: No such file or directory (os error 2)");
}

TEST_F(CommandRunnerTest, TheCommandGetsTheDeveloperSearchPath) {
  test::TempHome home;
  // A program found only under $HOME/.local/bin.
  fs::create_directories(home.root() / ".local" / "bin");
  // The link's name exists nowhere else on the search path, so finding it proves that the entry
  // under HOME is searched and not merely listed.
  fs::create_symlink("/usr/bin/printf", home.root() / ".local" / "bin" / "brimvale-probe");

  auto probe = run_command_invocation(workspace.path(), inv("brimvale-probe", {"found"}), 10s);
  ASSERT_TRUE(probe) << probe.error().message();
  EXPECT_EQ(probe->stdout_text, "found");

  auto env = run_command_invocation(workspace.path(), python("import os; print(os.environ['PATH'], end='')"), 10s);
  ASSERT_TRUE(env) << env.error().message();
  // The expected value is computed in this process under the same PATH and HOME, so equality shows
  // that the child received the string unchanged.
  EXPECT_EQ(env->stdout_text, developer_command_path());
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test: the inherited entries come first, then those under HOME.
  EXPECT_EQ(env->stdout_text.rfind("/usr/bin:/bin:" + home.root().string() + "/.local/bin:", 0), 0u);
}

TEST(DeveloperCommandPath, EntriesInOrderWithoutTestsOrDeduplication) {
  const std::string system = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  const std::string under_home =
      "/home/u/.local/bin:/home/u/.cargo/bin:/home/u/.npm-global/bin:/home/u/.volta/bin:/home/u/.bun/bin:"
      "/home/u/.nvm/current/bin";
  // An unset variable and an empty one are different cases: an unset PATH adds nothing, while an
  // empty PATH adds one empty entry and so a leading ":". With a colon in HOME even the system
  // folders are left out, and the result is PATH alone or an empty string.
  struct Case {
    std::optional<std::string_view> path, home;
    std::string expected;
  } cases[] = {
      {std::nullopt, std::nullopt, system},
      {std::nullopt, "/home/u", under_home + ":" + system},
      {std::nullopt, "/home/u/", under_home + ":" + system},
      {"/usr/bin", std::nullopt, "/usr/bin:" + system},
      {"/a::/b", "/home/u", "/a::/b:" + under_home + ":" + system},
      {"", std::nullopt, ":" + system},
      {"/a:/b", "/home/with:colon", "/a:/b"},
      {std::nullopt, "/home/with:colon", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(developer_command_path_from(c.path, c.home), c.expected)
        << (c.path ? *c.path : "(unset)") << " / " << (c.home ? *c.home : "(unset)");
  }
}

}  // namespace
}  // namespace bv
