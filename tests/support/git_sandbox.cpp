#include "tests/support/git_sandbox.hpp"

#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "automation/git_runner.hpp"
#include "automation/process.hpp"

namespace bv::test {

namespace fs = std::filesystem;

CommandOutcome run_command(const std::vector<std::string>& argv, const fs::path& cwd) {
  ProcessSpec spec;
  spec.program = argv.at(0);
  spec.args.assign(argv.begin() + 1, argv.end());
  spec.cwd = cwd;
  CommandOutcome outcome;
  auto result = run_process(spec);
  if (!result) {
    outcome.err = "failed to start " + spec.program + ": " + result.error().message;
    return outcome;
  }
  outcome.exit_code = result->exit_code;
  outcome.out = std::move(result->stdout_text);
  outcome.err = std::move(result->stderr_text);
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

GitCallLog::GitCallLog(const std::filesystem::path& folder)
    : log_(folder / "git-calls"), path_("PATH", (folder / "git-bin").string() + ":" + std::getenv("PATH")) {
  write_file(folder / "git-bin" / "git", "#!/bin/sh\necho \"$*\" >> '" + log_.string() + "'\nexec /usr/bin/git \"$@\"\n");
  std::filesystem::permissions(folder / "git-bin" / "git", std::filesystem::perms::owner_all);
}

std::vector<std::string> GitCallLog::calls() {
  std::vector<std::string> lines;
  std::istringstream in(std::filesystem::exists(log_) ? read_file(log_) : std::string());
  std::filesystem::remove(log_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

long GitCallLog::listings() {
  long n = 0;
  for (const std::string& line : calls())
    if (line.find(" --get-regexp ^(filter|include|includeif)") != std::string::npos) ++n;
  return n;
}

TrustAllGitWorkspaces::TrustAllGitWorkspaces() : scope_([](const std::filesystem::path&) { return true; }) {}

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

void GitSandbox::filter_every_file(const fs::path& repo, const std::string& driver, const fs::path& marker) {
  git(repo, {"config", "filter." + driver + ".clean", "touch '" + marker.string() + "'; cat"});
  write_file(repo / ".gitattributes", "* filter=" + driver + "\n");
}

void GitSandbox::push_from_elsewhere(const std::string& branch, const std::string& rel, const std::string& text) {
  fs::path other = clone("elsewhere-" + std::to_string(++elsewhere_count_));
  git(other, {"checkout", "--quiet", branch});
  commit_file(other, rel, text, "Change from elsewhere");
  git(other, {"push", "--quiet", "origin", branch});
}

}  // namespace bv::test
