#pragma once
// The one way this folder starts `git`: through the application's one git runner
// (automation/git_runner.hpp), which gives every call the shared git spec (an explicit argument
// list, never a shell; `-c core.fsmonitor=false`; GIT_OPTIONAL_LOCKS=0 and GIT_TERMINAL_PROMPT=0)
// and, in a workspace the user has not trusted, turns off everything the repository's own
// configuration could make git run. The working directory is the given one (or the process's
// own), standard input is closed or carries the given bytes, both outputs are captured whole.
//
// A read-only query may take at most kGitQueryTimeout; then its git is killed with its process
// group and the call fails with "git {subcommand} timed out after 30 seconds". Calls that change
// the working copy (and may run the user's hooks or reach a remote) pass no limit.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::git_detail {

inline constexpr std::chrono::milliseconds kGitQueryTimeout{30000};
inline constexpr std::chrono::milliseconds kNoGitTimeout{0};

struct GitRun {
  // The exit code when git exited on its own; none when a signal ended it.
  std::optional<int> exit_code;
  // Raw bytes; decode with `utf8_lossy`.
  std::string stdout_bytes;
  std::string stderr_bytes;
  // Set when standard input data was given and not all of it reached git.
  bool stdin_write_failed = false;
  // The system's description of the failed write, when one failed; empty otherwise.
  std::string stdin_error;
  // Set when the run was stopped (the thread's `GitStopScope`) before git was done, or before it
  // started.
  bool stopped = false;
  // Set (with `stopped`) when the stop came before git was started: it did not run.
  bool not_started = false;

  bool succeeded() const { return exit_code && *exit_code == 0; }
};

struct GitRunError {
  // false: git could not be started; true: it started but watching it failed or it timed out.
  bool started = false;
  // The operating system's error text ("No such file or directory (os error 2)"), or the time
  // limit's ("git status timed out after 30 seconds").
  std::string cause;
};

std::expected<GitRun, GitRunError> run_git(const std::optional<std::filesystem::path>& root,
                                           std::vector<std::string> args,
                                           std::optional<std::string> stdin_data = std::nullopt,
                                           std::chrono::milliseconds timeout = kGitQueryTimeout);

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string decode(const std::string& bytes);

// The NUL-separated fields of git's `-z` output, in order (no empty field after a final NUL).
std::vector<std::string_view> split_nul(std::string_view out);

}  // namespace bv::git_detail
