/*
 * Fills folders below a test root and runs git as a child process with an environment built from
 * scratch. run_git feeds the input from a second thread while the calling thread collects the
 * output, then waits for the child. An empty result means that the child was not started; a
 * failing git still gives a result with its exit code.
 */
#pragma once
// Helpers for the automation unit tests only: file creation and running the real `git` (isolated
// from the user's configuration) as a cross-check.

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/support/temp_home.hpp"

extern char** environ;

namespace bv::testing {

namespace fs = std::filesystem;

using bv::test::TempDir;

// Writes `content` to root/rel, creating the folders on the way.
inline void write_file(const fs::path& root, std::string_view rel, std::string_view content = "") {
  fs::path p = root / fs::path(std::string(rel));
  fs::create_directories(p.parent_path());
  // An existing file is replaced, and binary mode keeps the bytes as given.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline void make_dir(const fs::path& root, std::string_view rel) {
  fs::create_directories(root / fs::path(std::string(rel)));
}

// The exit code stays -1 when the child was ended by a signal.
struct ProcessResult {
  int exit_code = -1;
  std::string out;
};

// Runs `git` with `args`, feeding `input` on standard input. The child sees a private HOME and
// no system or global configuration.
inline std::optional<ProcessResult> run_git(const std::vector<std::string>& args,
                                            const fs::path& home, std::string_view input = "") {
  std::vector<std::string> env_strings = {"HOME=" + home.string(),
                                          "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                          "GIT_CONFIG_NOSYSTEM=1",
                                          "GIT_CONFIG_GLOBAL=" + (home / ".gitconfig").string(),
                                          "GIT_TERMINAL_PROMPT=0",
                                          "GIT_OPTIONAL_LOCKS=0",
                                          "LC_ALL=C"};
  // PATH is the one variable taken over from the caller.
  if (const char* path = std::getenv("PATH")) env_strings.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  // The pointers lead into the strings, so env_strings must not change from here until the spawn.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings = {"git", "-c", "core.fsmonitor=false"};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2];
  int out_pipe[2];
  // Close-on-exec leaves the child with just its two duplicated ends. If it inherited the write
  // end of its own input, it would never see the end of that input.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
  // After the spawn the parent gives up the child's ends; while it held the write end of the
  // output, the read loop below would never end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return std::nullopt;
  }
  // Writing and reading run side by side because pipes hold a limited amount: with large data, git
  // could block on its output while the parent blocked on the input.
  std::thread writer([fd = in_pipe[1], input] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  ProcessResult result;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  // The thread reads through a view of the caller's input, so it must end before this function
  // returns.
  writer.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace bv::testing
