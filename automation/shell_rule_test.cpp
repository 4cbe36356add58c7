/*
 * Checks the blocked-shell rule on three levels: the verdict on the words as written, the list of
 * programs an invocation starts, and the refusal by the runner with real folders and links. The
 * inv helper builds the invocations, and shell_outcome turns a verdict into a string that a table
 * can hold. The runner tests compare the error text and then look for a marker file that the
 * command would have created, so a late refusal fails too. Links are made in temporary folders,
 * and one test puts such a folder first on PATH.
 */
#include "automation/shell_rule.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "automation/command_runner.hpp"
#include "automation/invocation_rules.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

// The third member of the invocation stays empty, so cases differ in program and arguments alone.
CommandInvocation inv(std::string executable, std::vector<std::string> args = {}) {
  return CommandInvocation{std::move(executable), std::move(args), std::nullopt};
}

// An accepted invocation gives the empty string and a refused one its full message, so a case
// refused for some other reason than the shell rule also fails the comparison.
std::string shell_outcome(const CommandInvocation& invocation) {
  auto checked = validate_command_invocation(invocation);
  return checked ? "" : checked.error().message();
}

// Each way of reaching a shell by name is refused with the rule's message naming the
// executable as given; ordinary commands, and "sh" where it is only an argument, pass.
TEST(ShellRule, ShellsAreRefusedThroughEveryWrapper) {
  // The message ends with the outer executable exactly as given, not with the shell that was
  // found: `nice -n 5 bash` ends in "nice", and "Ksh" keeps its capital letter.
  const std::string refused = "shell executable is blocked by default: ";
  // Many rows depend on which words an option consumes. In `timeout -s KILL -k 1 5s /usr/bin/ksh`,
  // KILL and 1 belong to options and 5s is the duration, so ksh is the command. In `env -i FOO=1
  // -u HOME --chdir=/tmp -- bash`, taking HOME for the command would let bash through as a mere
  // argument.
  struct Case {
    // The allowed rows mark the other side of the border. `env sh=1 make` passes because sh is a
    // variable there, `nice -n 5 make sh` because sh is an argument of make, and bash5 because a
    // name must match as a whole. For git the full key decides, not its section: diff.external is
    // refused, diff.renames is not.
    CommandInvocation invocation;
    std::string expected;  // empty: valid
  } cases[] = {
      // every shell Debian ships, by name
      {inv("dash"), refused + "dash"},
      {inv("busybox", {"sh"}), refused + "busybox"},
      {inv("Ksh"), refused + "Ksh"},
      {inv("mksh"), refused + "mksh"},
      {inv("tcsh"), refused + "tcsh"},
      {inv("csh"), refused + "csh"},
      {inv("rbash"), refused + "rbash"},
      // wrappers are transparent, also nested and with their own options
      {inv("env", {"sh", "-c", "id"}), refused + "env"},
      {inv("env", {"/bin/sh", "-c", "id"}), refused + "env"},
      {inv("env", {"./tools/dash"}), refused + "env"},
      {inv("env", {"-i", "FOO=1", "-u", "HOME", "--chdir=/tmp", "--", "bash"}), refused + "env"},
      {inv("env", {"-S", "sh -c 'id'"}), refused + "env"},
      {inv("env", {"--split-string=FOO=1 \"zsh\" -c id"}), refused + "env"},
      {inv("env", {"-iS", "busybox ash"}), refused + "env"},
      {inv("nice", {"-n", "5", "bash"}), refused + "nice"},
      {inv("nice", {"-10", "sh"}), refused + "nice"},
      {inv("nice", {"--adjustment", "3", "fish"}), refused + "nice"},
      {inv("nohup", {"zsh", "-c", "id"}), refused + "nohup"},
      {inv("timeout", {"5", "sh"}), refused + "timeout"},
      {inv("timeout", {"-s", "KILL", "-k", "1", "5s", "/usr/bin/ksh"}), refused + "timeout"},
      {inv("timeout", {"--signal=TERM", "--foreground", "5", "dash"}), refused + "timeout"},
      {inv("stdbuf", {"-o0", "-e", "L", "sh"}), refused + "stdbuf"},
      {inv("setsid", {"-fw", "bash"}), refused + "setsid"},
      {inv("xargs", {"sh", "-c", "id"}), refused + "xargs"},
      {inv("xargs", {"-0", "-I", "{}", "-n1", "-P4", "csh"}), refused + "xargs"},
      {inv("xargs", {"-i", "dash"}), refused + "xargs"},
      {inv("ENV", {"NICE", "timeout", "1", "nohup", "setsid", "stdbuf", "-oL", "xargs", "sh"}), refused + "ENV"},
      // options the rule cannot read: every later word counts
      {inv("env", {"--unknown", "x", "bash"}), refused + "env"},
      {inv("timeout", {"--sig=KILL", "5", "dash"}), refused + "timeout"},
      // launchers that run a command of their own or a text in a shell
      {inv("find", {".", "-exec", "sh", "-c", "id", ";"}), refused + "find"},
      {inv("find", {".", "-name", "x", "-execdir", "/bin/bash", "-c", "id", "{}", "+"}), refused + "find"},
      {inv("find", {".", "-ok", "env", "dash", ";"}), refused + "find"},
      {inv("find", {".", "-exec", "grep", "x", "{}", ";", "-okdir", "zsh", ";"}), refused + "find"},
      {inv("env", {"find", ".", "-exec", "sh", ";"}), refused + "env"},
      {inv("npm", {"exec", "--", "sh", "-c", "id"}), refused + "npm"},
      {inv("npm", {"x", "--yes", "bash"}), refused + "npm"},
      {inv("npm", {"exec", "-c", "id"}), refused + "npm"},
      {inv("npm", {"exec", "--call=id"}), refused + "npm"},
      {inv("npx", {"-c", "id"}), refused + "npx"},
      {inv("npx", {"--call", "id"}), refused + "npx"},
      {inv("npx", {"-y", "-p", "cowsay", "sh", "-c", "id"}), refused + "npx"},
      {inv("npx", {"--package=x", "--", "dash"}), refused + "npx"},
      {inv("git", {"-c", "alias.x=!id", "x"}), refused + "git"},
      {inv("git", {"-c", "Alias.Status= !touch marker", "status"}), refused + "git"},
      {inv("git", {"-C", "sub", "-c", "core.pager=id", "log"}), refused + "git"},
      {inv("git", {"-c", "core.sshCommand=id", "fetch"}), refused + "git"},
      {inv("git", {"-c", "core.editor=id", "commit"}), refused + "git"},
      {inv("git", {"-c", "core.fsmonitor=id", "status"}), refused + "git"},
      {inv("git", {"-c", "core.hooksPath=hooks", "commit"}), refused + "git"},
      {inv("git", {"-c", "sequence.editor=id", "rebase", "-i"}), refused + "git"},
      {inv("git", {"-c", "diff.external=id", "diff"}), refused + "git"},
      {inv("git", {"-c", "credential.helper=!id", "fetch"}), refused + "git"},
      {inv("git", {"-c", "credential.https://example.com.helper=id", "fetch"}), refused + "git"},
      {inv("git", {"--config-env=alias.x=CMD", "x"}), refused + "git"},
      {inv("git", {"--config-env", "core.pager=PAGER", "log"}), refused + "git"},
      {inv("xargs", {"git", "-c", "alias.x=!id", "x"}), refused + "xargs"},
      {inv("git", {"-c", "diff.x.textconv=id", "log", "-p"}), refused + "git"},
      {inv("git", {"-c", "filter.lfs.smudge=id", "checkout", "."}), refused + "git"},
      {inv("git", {"-c", "merge.ours.driver=id", "merge", "x"}), refused + "git"},
      {inv("git", {"-c", "pager.log=id", "log"}), refused + "git"},
      {inv("git", {"-c", "gpg.program=id", "commit", "-S"}), refused + "git"},
      {inv("git", {"-c", "gpg.ssh.program=id", "commit", "-S"}), refused + "git"},
      {inv("git", {"-c", "core.askpass=id", "fetch"}), refused + "git"},
      {inv("git", {"-c", "remote.origin.uploadpack=id", "fetch"}), refused + "git"},
      {inv("git", {"-c", "protocol.ext.allow=always", "fetch", "ext::id"}), refused + "git"},
      {inv("env", {"GIT_SSH_COMMAND=id", "git", "fetch"}), refused + "env"},
      {inv("env", {"GIT_PAGER=id", "git", "log"}), refused + "env"},
      {inv("env", {"GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=core.pager", "GIT_CONFIG_VALUE_0=id", "git", "log"}),
       refused + "env"},
      // ordinary commands stay allowed
      {inv("npm", {"test"}), ""},
      {inv("npx", {"vitest", "run"}), ""},
      {inv("npm", {"exec", "--", "vitest", "run"}), ""},
      {inv("git", {"status"}), ""},
      {inv("git", {"-c", "alias.st=status", "st"}), ""},
      {inv("git", {"-c", "user.name=x", "commit"}), ""},
      {inv("git", {"-c", "diff.renames=true", "diff"}), ""},
      {inv("git", {"-c", "filter.x=1", "status"}), ""},
      {inv("env", {"GIT_AUTHOR_NAME=x", "git", "commit"}), ""},
      {inv("node", {"-e", "1"}), ""},
      {inv("python3", {"-c", "1"}), ""},
      {inv("perl", {"-e", "1"}), ""},
      {inv("find", {".", "-name", "x"}), ""},
      {inv("find", {".", "-exec", "grep", "-l", "sh", "{}", ";"}), ""},
      {inv("cargo", {"test"}), ""},
      {inv("python3", {"-m", "pytest"}), ""},
      {inv("npm", {"run", "sh"}), ""},
      {inv("env", {"NODE_ENV=test", "npm", "test"}), ""},
      {inv("env", {"sh=1", "make"}), ""},
      {inv("env"), ""},
      {inv("nice", {"-n", "5", "make", "sh"}), ""},
      {inv("timeout", {"60", "cargo", "test"}), ""},
      {inv("timeout", {"5"}), ""},
      {inv("xargs", {"-n", "1", "echo", "bash"}), ""},
      {inv("xargs"), ""},
      {inv("shellcheck", {"sh"}), ""},
      {inv("bash5"), ""},
  };
  // EXPECT inside the loop lets one run report every row that differs instead of ending at the
  // first.
  for (const auto& c : cases) {
    // Many rows share an executable, so a failure prints all the words. The brackets show where an
    // argument begins and ends: `env [-S] [sh -c 'id']` has two arguments, not four.
    std::string words = c.invocation.executable;
    for (const auto& a : c.invocation.args) words += " [" + a + "]";
    EXPECT_EQ(shell_outcome(c.invocation), c.expected) << words;
  }
}

// The launchers are refused by the runner before anything starts: no marker file appears.
TEST(ShellRule, LaunchersNeverReachAShellThroughTheRunner) {
  test::TempDir workspace;
  // Gives `find . -name x` something to match; without a match its -exec action would not run, and
  // the missing marker would prove nothing.
  test::write_file(workspace.path() / "x", "x");
  // The path is relative because the final check looks for the marker in the workspace, the folder
  // handed to the runner.
  const std::string touch = "touch marker";
  // The braced list lives as long as the loop, so the references to its elements stay valid
  // throughout.
  for (const auto& invocation :
       {inv("find", {".", "-name", "x", "-exec", "sh", "-c", touch, ";"}),
        inv("find", {".", "-execdir", "bash", "-c", touch, "{}", "+"}),
        inv("find", {".", "-ok", "dash", "-c", touch, ";"}),
        inv("find", {".", "-okdir", "sh", "-c", touch, ";"}), inv("npm", {"exec", "--", "sh", "-c", touch}),
        inv("npx", {"-c", touch}), inv("npm", {"exec", "--call", touch}),
        inv("git", {"-c", "alias.x=!" + touch, "x"}), inv("git", {"-c", "core.pager=" + touch, "-p", "log"}),
        inv("git", {"-c", "core.fsmonitor=" + touch, "status"})}) {
    auto run = run_command_invocation(workspace.path(), invocation, std::chrono::seconds(10));
    // ASSERT, not EXPECT: the next line reads the error, which is there only when the run was
    // refused.
    ASSERT_FALSE(run) << invocation.executable;
    EXPECT_EQ(run.error().message(), "shell executable is blocked by default: " + invocation.executable);
  }
  // One look after the loop covers all the invocations, since any of them would have left the same
  // file. The message alone would not show that nothing had started before the refusal.
  EXPECT_FALSE(fs::exists(workspace.path() / "marker"));
}

// Pins the exact list and its order, where the tables above see no more than the verdict.
TEST(ShellRule, ProgramsAreFollowedThroughTheWrappers) {
  // A=1 is an assignment, 5 belongs to -n and 3 is the duration of timeout, so none of them is
  // listed. npm is the last program; test is its argument.
  EXPECT_EQ(invoked_programs(inv("env", {"A=1", "nice", "-n", "5", "timeout", "3", "npm", "test"})),
            (std::vector<std::string>{"env", "nice", "timeout", "npm"}));
  // Without a command of its own xargs runs echo, so the list names a program that is not among
  // the arguments.
  EXPECT_EQ(invoked_programs(inv("xargs", {"-r"})), (std::vector<std::string>{"xargs", "echo"}));
  // The blank inside the quotes must not end the word. Otherwise the assignment would stop at
  // `a="1` and `2"` would be listed as the program in place of npm.
  EXPECT_EQ(invoked_programs(inv("env", {"-S", "a=\"1 2\" npm  test"})), (std::vector<std::string>{"env", "npm"}));
  EXPECT_EQ(invoked_programs(inv("git", {"status"})), (std::vector<std::string>{"git"}));
  // Both actions are followed: the ";" closes the first, whose env is itself followed to grep, and
  // the search goes on to wc. The x is an argument of grep and is not listed.
  EXPECT_EQ(invoked_programs(inv("find", {".", "-exec", "env", "grep", "x", ";", "-execdir", "wc", "+"})),
            (std::vector<std::string>{"find", "env", "grep", "wc"}));
  // -y is an option of npm and "--" ends its options, so vitest is the program and run its
  // argument.
  EXPECT_EQ(invoked_programs(inv("npm", {"exec", "-y", "--", "vitest", "run"})),
            (std::vector<std::string>{"npm", "vitest"}));
  // A configured pager counts as a text run in a shell, so "sh" is listed although less is no
  // shell.
  EXPECT_EQ(invoked_programs(inv("git", {"-c", "core.pager=less", "log"})), (std::vector<std::string>{"git", "sh"}));
}

// Names that are no shell's but lead to one (a link on the search path, a relative path) are
// refused by the runner before anything starts.
TEST(ShellRule, ProgramsAreJudgedByTheFileTheyReach) {
  test::TempDir bin;
  test::TempDir workspace;
  fs::create_symlink("/bin/sh", bin.path() / "innocent");    // sh itself links to dash
  // A link to a link: following one step would stop at "innocent", which is no shell's name.
  fs::create_symlink(bin.path() / "innocent", bin.path() / "chain");
  fs::create_directories(workspace.path() / "tools");
  // Found through its relative path ./tools/helper, which is resolved from the workspace and not
  // through the search path.
  fs::create_symlink("/bin/bash", workspace.path() / "tools" / "helper");
  fs::create_symlink("/usr/bin/env", bin.path() / "launcher");
  // The temporary folder makes the links findable by bare name; the system folders after it supply
  // programs such as true and git.
  const std::string search = bin.path().string() + ":/usr/bin:/bin";
  // The false rows show that a link to env is not refused for itself, only for what it starts, and
  // that a program that cannot be found is judged by its written name.
  struct Case {
    CommandInvocation invocation;
    bool shell;
  } cases[] = {
      {inv("innocent"), true},
      {inv("chain", {"-c", "id"}), true},
      {inv("env", {"./tools/helper"}), true},
      {inv("env", {"chain"}), true},
      {inv("launcher", {"innocent"}), true},  // a link to env is a wrapper by the file it reaches
      {inv("launcher", {"git", "status"}), false},
      {inv("true"), false},
      {inv("env", {"no-such-program"}), false},
  };
  for (const auto& c : cases) {
    // Search path and working folder are passed in, so these checks do not depend on the PATH of
    // the test process.
    EXPECT_EQ(resolves_to_shell(c.invocation, search, workspace.path()), c.shell) << c.invocation.executable;
  }

  // The runner takes no search path as an argument, so the same folders are put into the
  // environment for the second half.
  test::ScopedEnv path("PATH", search);
  const fs::path marker = workspace.path() / "marker";
  // Each of these would create the marker if it started, as every chain of links ends in a shell
  // that is given a touch command.
  for (const auto& invocation : {inv("innocent", {"-c", "touch marker"}), inv("env", {"chain", "-c", "touch marker"}),
                                 inv("launcher", {"innocent", "-c", "touch marker"}),
                                 inv("env", {"./tools/helper", "-c", "touch marker"})}) {
    auto run = run_command_invocation(workspace.path(), invocation, std::chrono::seconds(10));
    ASSERT_FALSE(run) << invocation.executable;
    EXPECT_EQ(run.error().message(), "shell executable is blocked by default: " + invocation.executable);
  }
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace bv
