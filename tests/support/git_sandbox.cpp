#include "tests/support/git_sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

extern char** environ;

namespace bv::test {

namespace fs = std::filesystem;

CommandOutcome run_command(const std::vector<std::string>& argv, const fs::path& cwd) {
  CommandOutcome outcome;
  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    outcome.err = "pipe failed";
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::string dir = cwd.string();
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    outcome.err = "spawn failed";
    return outcome;
  }
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  char buf[8192];
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        which[n] = i;
        p[n++] = {fds[i], POLLIN, 0};
      }
    }
    if (::poll(p, n, -1) < 0) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (!p[k].revents) continue;
      int i = which[k];
      ssize_t r = ::read(fds[i], buf, sizeof buf);
      if (r > 0) {
        sinks[i]->append(buf, static_cast<size_t>(r));
      } else {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* v = std::getenv(name_.c_str())) saved_ = v;
  if (value) setenv(name_.c_str(), value->c_str(), 1);
  else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
  else unsetenv(name_.c_str());
}

GitSandbox::GitSandbox(std::string repository) : remote_url_("https://github.com/" + repository + ".git") {
  for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE",
                           "GIT_CEILING_DIRECTORIES", "GIT_AUTHOR_NAME", "GIT_AUTHOR_EMAIL", "GIT_COMMITTER_NAME",
                           "GIT_COMMITTER_EMAIL", "GIT_LITERAL_PATHSPECS"}) {
    const char* v = std::getenv(name);
    saved_env_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    unsetenv(name);
  }
  fs::path config = root() / "gitconfig";
  origin_ = root() / "origin.git";
  write_file(config, "[user]\n\tname = Brimvale Test\n\temail = test@brimvale.invalid\n"
                     "[init]\n\tdefaultBranch = main\n"
                     "[advice]\n\tdetachedHead = false\n"
                     "[url \"" + origin_.string() + "\"]\n\tinsteadOf = " + remote_url_ + "\n");
  setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  // Repositories live in the temporary folder; git must never look above it.
  setenv("GIT_CEILING_DIRECTORIES", root().parent_path().c_str(), 1);

  git(root(), {"init", "--bare", "--quiet", origin_.string()});
  fs::path seed = init("seed");
  git(seed, {"remote", "add", "origin", remote_url_});
  commit_file(seed, "README.md", "# widget\n", "Initial commit");
  git(seed, {"push", "--quiet", "origin", "main"});
}

GitSandbox::~GitSandbox() {
  for (const auto& [name, value] : saved_env_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

fs::path GitSandbox::clone(const std::string& name) {
  git(root(), {"clone", "--quiet", remote_url_, name});
  return root() / name;
}

fs::path GitSandbox::init(const std::string& name) {
  git(root(), {"init", "--quiet", name});
  return root() / name;
}

CommandOutcome GitSandbox::git_outcome(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  return run_command(args, dir);
}

std::string GitSandbox::git(const fs::path& dir, std::vector<std::string> args) {
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  CommandOutcome r = git_outcome(dir, std::move(args));
  EXPECT_EQ(r.exit_code, 0) << "git" << shown << " in " << dir << ": " << r.err;
  return r.out;
}

void GitSandbox::commit_file(const fs::path& dir, const std::string& rel, const std::string& text,
                             const std::string& message) {
  write_file(dir / rel, text);
  git(dir, {"add", "--", rel});
  git(dir, {"commit", "--quiet", "-m", message});
}

void GitSandbox::push_from_elsewhere(const std::string& branch, const std::string& rel, const std::string& text) {
  fs::path other = clone("elsewhere-" + std::to_string(++elsewhere_count_));
  git(other, {"checkout", "--quiet", branch});
  commit_file(other, rel, text, "Change from elsewhere");
  git(other, {"push", "--quiet", "origin", branch});
}

}  // namespace bv::test
