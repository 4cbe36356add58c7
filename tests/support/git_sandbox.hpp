#pragma once
// Real Git repositories for tests, independent of the machine's Git configuration.
//
// A sandbox holds a temporary HOME and a global Git configuration of its own
// (GIT_CONFIG_GLOBAL, GIT_CONFIG_NOSYSTEM=1: user name and e-mail, default branch "main"), and a
// bare repository that serves as `origin`: the global configuration rewrites the GitHub address
// `remote_url()` to the bare repository through `url.<path>.insteadOf`, so a clone's origin reads
// as a GitHub address while fetch and push really work. Everything is put back and removed with
// the object.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/git_runner.hpp"
#include "tests/support/temp_home.hpp"

namespace bv::test {

struct CommandOutcome {
  std::optional<int> exit_code;  // none after a signal
  std::string out;
  std::string err;
};

// Runs a program with an explicit argument list in `cwd` (no shell), standard input closed.
CommandOutcome run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

// Sets (or, with none, removes) one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Puts a `git` first on PATH for the life of the object that logs its arguments (a line a call)
// in `folder` before it runs /usr/bin/git.
class GitCallLog {
 public:
  explicit GitCallLog(const std::filesystem::path& folder);
  // The calls logged since the last question, and the filter listings among them.
  std::vector<std::string> calls();
  long listings();

 private:
  std::filesystem::path log_;
  ScopedEnv path_;
};

// Makes the git calls of the test's thread trust every workspace for the life of the object, so
// a test sees the git calls exactly as a trusted workspace gets them.
class TrustAllGitWorkspaces {
 public:
  TrustAllGitWorkspaces();

 private:
  GitTrustScope scope_;
};

class GitSandbox {
 public:
  // `repository` is the "owner/repo" of the GitHub address that stands for the bare origin.
  explicit GitSandbox(std::string repository = "acme/widget");
  ~GitSandbox();
  GitSandbox(const GitSandbox&) = delete;
  GitSandbox& operator=(const GitSandbox&) = delete;

  const std::filesystem::path& root() const { return home_.root(); }
  const std::filesystem::path& origin() const { return origin_; }
  // "https://github.com/{repository}.git"
  const std::string& remote_url() const { return remote_url_; }

  // A clone of origin (which holds one commit on main, "README.md") under root()/name.
  std::filesystem::path clone(const std::string& name);
  // An empty repository (no commit, no remote) under root()/name.
  std::filesystem::path init(const std::string& name);

  // Runs git in `dir` and fails the current test unless it exits 0; returns its standard output.
  std::string git(const std::filesystem::path& dir, std::vector<std::string> args);
  // Runs git in `dir` and returns whatever happened.
  CommandOutcome git_outcome(const std::filesystem::path& dir, std::vector<std::string> args);

  // Writes `text` to dir/rel and commits it with `message`.
  void commit_file(const std::filesystem::path& dir, const std::string& rel, const std::string& text,
                   const std::string& message);
  // The repository's own filter `driver` on every file of `repo`; its clean command creates
  // `marker` (which shows that it ran) and passes the content through.
  void filter_every_file(const std::filesystem::path& repo, const std::string& driver,
                         const std::filesystem::path& marker);
  // A commit made in a second clone and pushed to origin's `branch`, so other clones fall behind.
  void push_from_elsewhere(const std::string& branch, const std::string& rel, const std::string& text);

 private:
  TempHome home_;
  std::filesystem::path origin_;
  std::string remote_url_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
  int elsewhere_count_ = 0;
};

}  // namespace bv::test
