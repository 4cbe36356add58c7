#include "tests/support/git_sandbox.hpp"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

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

namespace {

// The global configuration of a sandbox whose bare origin is `origin`.
std::string sandbox_config(const fs::path& origin, const std::string& remote_url) {
  return "[user]\n\tname = Brimvale Test\n\temail = test@brimvale.invalid\n"
         "[init]\n\tdefaultBranch = main\n"
         "[advice]\n\tdetachedHead = false\n"
         // A commit would otherwise start git's maintenance in a process of its own, every time.
         "[maintenance]\n\tauto = false\n"
         "[url \"" + origin.string() + "\"]\n\tinsteadOf = " + remote_url + "\n";
}

// Runs git in `dir` under the environment as it is; fails the current test unless it exits 0.
void checked_git(const fs::path& dir, std::vector<std::string> args) {
  std::string shown;
  for (const auto& a : args) shown += " " + a;
  args.insert(args.begin(), "git");
  CommandOutcome r = run_command(args, dir);
  EXPECT_EQ(r.exit_code, 0) << "git" << shown << " in " << dir << ": " << r.err;
}

// A sandbox's starting repositories, made by git once for each GitHub address in a process (some
// ten git processes with those of the push, most of what a sandbox costs) and copied into every
// sandbox that asks for the same address: the bare origin holding one commit on main ("README.md", "Initial commit") and
// the seed repository that pushed it. Nothing in them names the folder they live in (the
// address is rewritten by each sandbox's own configuration), so a copy is the repository git
// would have made there; only the commit's time is the first sandbox's. A clone of that origin is
// made there too, for the clones asked for while origin is unchanged. Removed at exit by the
// process that made them (not by a child that exits through the same static destructors).
class SandboxStart {
 public:
  explicit SandboxStart(const std::string& remote_url) : dir_(made_dir()) {
    const fs::path origin = dir_ / "origin.git";
    const fs::path config = dir_ / "gitconfig";
    write_file(config, sandbox_config(origin, remote_url));
    ScopedEnv global("GIT_CONFIG_GLOBAL", config.string());
    checked_git(dir_, {"init", "--bare", "--quiet", origin.string()});
    checked_git(dir_, {"init", "--quiet", "seed"});
    const fs::path seed = dir_ / "seed";
    checked_git(seed, {"remote", "add", "origin", remote_url});
    write_file(seed / "README.md", "# widget\n");
    checked_git(seed, {"add", "--", "README.md"});
    checked_git(seed, {"commit", "--quiet", "-m", "Initial commit"});
    checked_git(seed, {"push", "--quiet", "origin", "main"});
    checked_git(dir_, {"clone", "--quiet", remote_url, "clone"});
    origin_files_ = files_of(origin);
  }
  ~SandboxStart() {
    std::error_code ec;
    if (::getpid() == maker_) fs::remove_all(dir_, ec);
  }
  SandboxStart(const SandboxStart&) = delete;
  SandboxStart& operator=(const SandboxStart&) = delete;

  void copy_to(const fs::path& root) const {
    for (const char* name : {"origin.git", "seed"})
      fs::copy(dir_ / name, root / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // Whether `origin` still holds byte for byte what the sandbox started with (nothing pushed,
  // nothing configured), so that a clone of it is the clone made here.
  bool holds_the_start(const fs::path& origin) const { return files_of(origin) == origin_files_; }

  // A clone of the starting origin; its index's file times are the clone's here, so the caller
  // refreshes it.
  void copy_clone_to(const fs::path& target) const {
    fs::copy(dir_ / "clone", target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

 private:
  // Every entry below `folder` by its relative path: a file's bytes, a link's target, a folder.
  static std::map<std::string, std::string> files_of(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string rel = entry.path().lexically_relative(folder).string();
      if (entry.is_symlink()) files[rel] = "link " + fs::read_symlink(entry.path()).string();
      else if (entry.is_regular_file()) files[rel] = "file " + read_file(entry.path());
      else files[rel] = "other";
    }
    return files;
  }

  static fs::path made_dir() {
    std::string pattern = (fs::temp_directory_path() / "brimvale-sandbox-start-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  pid_t maker_ = ::getpid();
  fs::path dir_;
  std::map<std::string, std::string> origin_files_;
};

const SandboxStart& sandbox_start(const std::string& remote_url) {
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<SandboxStart>> made;
  std::lock_guard lock(guard);
  auto& start = made[remote_url];
  if (!start) start = std::make_unique<SandboxStart>(remote_url);
  return *start;
}

}  // namespace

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
  write_file(config, sandbox_config(origin_, remote_url_));
  setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
  setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  // Repositories live in the temporary folder; git must never look above it.
  setenv("GIT_CEILING_DIRECTORIES", root().parent_path().c_str(), 1);

  // The bare origin with its first commit, and the seed repository that pushed it.
  sandbox_start(remote_url_).copy_to(root());
}

GitSandbox::~GitSandbox() {
  for (const auto& [name, value] : saved_env_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

fs::path GitSandbox::clone(const std::string& name) {
  const fs::path target = root() / name;
  // While origin is as it started, the clone made once with the starting repositories is copied
  // (git clone starts three or four processes, a refresh one): its index is refreshed to the
  // copied files' times, as git's checkout would have written it.
  const SandboxStart& start = sandbox_start(remote_url_);
  if (!fs::exists(target) && start.holds_the_start(origin_)) {
    start.copy_clone_to(target);
    git(target, {"update-index", "-q", "--refresh"});
    return target;
  }
  git(root(), {"clone", "--quiet", remote_url_, name});
  return target;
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
