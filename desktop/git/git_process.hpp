#pragma once
// The one way this folder starts `git`, through the shared child-process layer
// (`git_process_spec` + `run_process`): an explicit argument list (never a shell), the working
// directory given (or the process's own), standard input closed or carrying the given bytes,
// both outputs captured whole, no time limit. Every call gets `-c core.fsmonitor=false` and the
// environment changes GIT_OPTIONAL_LOCKS=0 and GIT_TERMINAL_PROMPT=0, so a read takes no
// optional locks and a remote that wants a password fails instead of waiting for a prompt.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bv::git_detail {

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

  bool succeeded() const { return exit_code && *exit_code == 0; }
};

struct GitRunError {
  // false: git could not be started; true: it started but watching it failed.
  bool started = false;
  // The operating system's error text ("No such file or directory (os error 2)").
  std::string cause;
};

std::expected<GitRun, GitRunError> run_git(const std::optional<std::filesystem::path>& root,
                                           std::vector<std::string> args,
                                           std::optional<std::string> stdin_data = std::nullopt);

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string decode(const std::string& bytes);

}  // namespace bv::git_detail
