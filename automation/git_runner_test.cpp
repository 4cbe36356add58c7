// The git runner's own decisions: which filter drivers a repository defines, what an untrusted
// call is given, and that trust lets the repository's configuration work again.

#include "automation/git_runner.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "automation/git_config_stamp.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

std::string listing(const Strings& fields) {
  std::string out;
  for (const auto& f : fields) out += f + '\0';
  return out;
}

TEST(GitRunner, RepositoryFilterDriversAreTheLocalAndWorktreeOnes) {
  EXPECT_EQ(repository_filter_drivers(listing({"global", "filter.lfs.clean", "global", "filter.lfs.smudge",
                                               "local", "filter.evil.clean", "local", "filter.evil.smudge",
                                               "worktree", "filter.wt.process", "command", "filter.cmd.clean",
                                               "system", "filter.sys.clean", "local", "filter.a.b=c.d.clean",
                                               "local", "filter.bare", "local", "core.fsmonitor"})),
            (Strings{"evil", "wt", "a.b=c.d"}));
  EXPECT_EQ(repository_filter_drivers(""), Strings{});
  EXPECT_EQ(repository_filter_drivers(std::string("local\0filter.x.clean", 19)), Strings{"x"});  // no final NUL
  // Includes of the repository's own files are seen; the user's own are not the repository's.
  EXPECT_TRUE(repository_names_includes(listing({"local", "filter.x.clean", "local", "include.path"})));
  EXPECT_TRUE(repository_names_includes(listing({"worktree", "includeif.onbranch:main.path"})));
  EXPECT_FALSE(repository_names_includes(listing({"global", "include.path", "local", "filter.include.clean"})));
}

// When a listing may be used again: only for a repository at the folder's top whose
// configuration did not change during the listing, includes nothing, and had stood unchanged well
// before the listing began.
TEST(GitConfigStamp, AListingIsKeptOnlyForAPlainSettledConfiguration) {
  using Kind = PathStamp::Kind;
  const auto began = std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000));
  const long long old_ns = 999'000LL * 1'000'000'000LL;
  const long long recent_ns = 999'999LL * 1'000'000'000LL;  // one second before the listing
  auto dir = [](unsigned long long inode) { return PathStamp{Kind::directory, 1, inode, 0, 0, 0}; };
  auto file = [](unsigned long long inode, long long changed_ns, long long modified_ns) {
    return PathStamp{Kind::file, 1, inode, 100, modified_ns, changed_ns};
  };
  const GitConfigStamp plain{.git_dir = dir(2), .head = file(3, old_ns, old_ns), .objects = dir(4), .refs = dir(5),
                             .config = file(6, old_ns, old_ns)};
  auto with = [&](auto change) {
    GitConfigStamp s = plain;
    change(s);
    return s;
  };
  struct Case {
    const char* what;
    GitConfigStamp after;
    bool includes;
    bool kept;
  };
  const Case cases[] = {
      {"plain", plain, false, true},
      {"worktree configuration, settled", with([&](auto& s) { s.worktree_config = file(7, old_ns, old_ns); }), false, true},
      {"includes", plain, true, false},
      {"changed during the listing", with([&](auto& s) { s.config.changed_ns += 1; }), false, false},
      {"recently changed", with([&](auto& s) { s.config = file(6, recent_ns, old_ns); }), false, false},
      {"recently modified", with([&](auto& s) { s.config = file(6, old_ns, recent_ns); }), false, false},
      {"worktree configuration recently changed",
       with([&](auto& s) { s.worktree_config = file(7, recent_ns, old_ns); }), false, false},
      {"worktree configuration no file", with([&](auto& s) { s.worktree_config = dir(7); }), false, false},
      {"no configuration", with([&](auto& s) { s.config = {}; }), false, false},
      {".git is a file", with([&](auto& s) { s.git_dir = file(2, old_ns, old_ns); }), false, false},
      {".git is a link", with([&](auto& s) { s.git_dir.kind = Kind::symlink; }), false, false},
      {"a linked worktree's folder", with([&](auto& s) { s.commondir = file(8, old_ns, old_ns); }), false, false},
      {"no HEAD", with([&](auto& s) { s.head = {}; }), false, false},
      {"HEAD a link", with([&](auto& s) { s.head.kind = Kind::symlink; }), false, true},
      {"no objects", with([&](auto& s) { s.objects = {}; }), false, false},
      {"refs no folder", with([&](auto& s) { s.refs = file(5, old_ns, old_ns); }), false, false},
  };
  for (const Case& c : cases) {
    const GitConfigStamp& before = std::string_view(c.what) == "changed during the listing" ? plain : c.after;
    EXPECT_EQ(git_listing_reusable(before, c.after, c.includes, began), c.kept) << c.what;
  }
}

TEST(GitRunner, AnUntrustedCallTurnsOffWhatTheRepositoryCouldRun) {
  ProcessSpec base = git_process_spec(fs::path("/repo"), {"-C", "/repo", "status", "--porcelain"});
  base.environment = Strings{"PATH=/usr/bin", "GIT_CONFIG_COUNT=2"};
  ProcessSpec spec = untrusted_git_spec(base, {"evil", "a=b"});
  EXPECT_EQ(spec.args, (Strings{"-c", "core.hooksPath=/dev/null", "-c", "status.submoduleSummary=false", "-c",
                                "core.fsmonitor=false", "-C", "/repo", "status", "--ignore-submodules=dirty",
                                "--porcelain"}));
  Strings env;
  for (const auto& change : spec.env_changes)
    if (change.name.starts_with("GIT_CONFIG_")) env.push_back(change.name + "=" + change.value.value_or("<unset>"));
  EXPECT_EQ(env, (Strings{"GIT_CONFIG_KEY_2=filter.evil.clean", "GIT_CONFIG_VALUE_2=",
                          "GIT_CONFIG_KEY_3=filter.evil.smudge", "GIT_CONFIG_VALUE_3=",
                          "GIT_CONFIG_KEY_4=filter.evil.process", "GIT_CONFIG_VALUE_4=",
                          "GIT_CONFIG_KEY_5=filter.evil.required", "GIT_CONFIG_VALUE_5=false",
                          "GIT_CONFIG_KEY_6=filter.a=b.clean", "GIT_CONFIG_VALUE_6=",
                          "GIT_CONFIG_KEY_7=filter.a=b.smudge", "GIT_CONFIG_VALUE_7=",
                          "GIT_CONFIG_KEY_8=filter.a=b.process", "GIT_CONFIG_VALUE_8=",
                          "GIT_CONFIG_KEY_9=filter.a=b.required", "GIT_CONFIG_VALUE_9=false",
                          "GIT_CONFIG_COUNT=10"}));
  // Only the commands that look into submodules get the option, right after their name.
  for (const auto& [args, expected] :
       std::vector<std::pair<Strings, Strings>>{{{"diff", "--numstat", "HEAD"}, {"diff", "--ignore-submodules=dirty", "--numstat", "HEAD"}},
                                                {{"rev-list", "--count", "HEAD"}, {"rev-list", "--count", "HEAD"}},
                                                {{"-c", "x.y=status", "branch"}, {"-c", "x.y=status", "branch"}}}) {
    auto got = untrusted_git_spec(git_process_spec(std::nullopt, args), {}).args;
    EXPECT_EQ(Strings(got.begin() + 6, got.end()), expected);
  }
}

TEST(GitRunner, TimeoutTextNamesTheSubcommand) {
  EXPECT_EQ(git_timeout_text({"-C", "/r", "status", "--porcelain"}, 30s), "git status timed out after 30 seconds");
  EXPECT_EQ(git_timeout_text({"remote", "get-url", "origin"}, 1s), "git remote get-url timed out after 1 second");
  EXPECT_EQ(git_timeout_text({"-c", "a=b", "rev-list"}, 250ms), "git rev-list timed out after 250 ms");
}

// The tests' hold: a git asked to end within a millisecond runs on until it ends by itself. The
// hold is for good, so it is taken in a program of its own (tests/fakes/held_git_probe_main.cpp).
// The git here holds a named pipe open and waits on it; the test opens it for writing only once
// git has stood 200 times its limit, without waiting: had git been killed, no reader would be left
// and the open would fail.
TEST(GitRunner, HeldTimeLimitsLetAGitRunUntilItEnds) {
  test::TempDir fake;
  const fs::path started = fake.path() / "started";
  const fs::path gate = fake.path() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  test::write_file(fake.path() / "git", "#!/bin/sh\nexec 3<> '" + gate.string() + "'\necho $$ > '" + started.string() +
                                            "'\nread line <&3\n");
  fs::permissions(fake.path() / "git", fs::perms::owner_all);
  test::ScopedEnv path("PATH", fake.path().string() + ":" + std::getenv("PATH"));

  const std::string probe = std::string(BRIMVALE_BINARY_DIR) + "/bin/brimvale-held-git-probe";
  char* const argv[] = {const_cast<char*>(probe.c_str()), nullptr};
  pid_t child = -1;
  ASSERT_EQ(::posix_spawn(&child, probe.c_str(), nullptr, nullptr, argv, environ), 0) << probe;
  int status = 0;
  pid_t ended = 0;
  // Bounded only for a fake that never starts.
  for (int i = 0; i < 6000 && !fs::exists(started) && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++i)
    std::this_thread::sleep_for(10ms);
  if (ended == 0) std::this_thread::sleep_for(200ms);
  const int fd = ::open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int opened_errno = errno;
  if (fd >= 0) {
    EXPECT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  }
  if (ended == 0) {
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  EXPECT_GE(fd, 0) << "git was ended before its reader: errno " << opened_errno;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The repository's own filter runs only once its folder is trusted; a configuration git cannot
// read is the answer of the call, which then does not run.
TEST(GitRunner, TrustDecidesWhetherTheRepositoryFiltersRun) {
  test::GitSandbox box;
  const fs::path repo = box.clone("repo");
  const fs::path marker = box.root() / "filtered";
  box.filter_every_file(repo, "mark", marker);
  auto status = [&] {
    fs::last_write_time(repo / "README.md", fs::last_write_time(repo / "README.md") + 30s);
    return run_git_call({.workspace = repo, .args = {"status", "--porcelain"}, .timeout = 60s});
  };

  auto untrusted = status();
  ASSERT_TRUE(untrusted && untrusted->exit_code == 0) << (untrusted ? untrusted->stderr_text : "");
  EXPECT_FALSE(fs::exists(marker));

  fs::path trusted_folder;
  auto trusted = [&] {
    GitTrustScope trust([&](const fs::path& folder) {
      trusted_folder = folder;
      return true;
    });
    return status();
  }();
  ASSERT_TRUE(trusted && trusted->exit_code == 0);
  EXPECT_EQ(trusted_folder, repo);
  EXPECT_TRUE(fs::exists(marker));

  test::write_file(repo / ".git" / "config", test::read_file(repo / ".git" / "config") + "[broken\n");
  auto broken = status();
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->exit_code, 128);
  EXPECT_NE(broken->stderr_text.find("bad config line"), std::string::npos) << broken->stderr_text;
}

// The drivers listed for a workspace serve later calls while its configuration stays as it was;
// a configuration changed in any way is listed again, and its new filter never runs.
TEST(GitRunner, AKeptListingServesUntilTheConfigurationChanges) {
  test::GitSandbox box;
  const fs::path repo = box.clone("repo");
  const fs::path marker = box.root() / "filtered";
  // In the old "[section.subsection]" form, which only Git reads: the drivers are listed.
  const std::string clean = "\tclean = touch '" + marker.string() + "'; cat\n";
  test::write_file(repo / ".git" / "config",
                   test::read_file(repo / ".git" / "config") + "[filter.mark]\n" + clean + "[filter.other]\n" + clean);
  // "zther" names no driver yet.
  test::write_file(repo / ".gitattributes", "* filter=mark\n*.md filter=zther\n");
  test::GitCallLog logged(box.root());
  // Asked an hour from now, the configuration counts as long unchanged.
  const auto later = std::chrono::system_clock::now() + 1h;
  auto drivers = [&] { return guard_git_workspace_at(repo, 60s, {}, later).filter_drivers; };
  auto status = [&] {
    fs::last_write_time(repo / "README.md", fs::last_write_time(repo / "README.md") + 30s);
    auto run = run_git_call({.workspace = repo, .args = {"status", "--porcelain"}, .timeout = 60s});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : "");
  };

  EXPECT_EQ(drivers(), (Strings{"mark", "other"}));
  EXPECT_EQ(drivers(), (Strings{"mark", "other"}));
  status();
  EXPECT_EQ(logged.listings(), 1) << "one listing for all three";

  // Changed in place to the same size: another driver.
  std::string config = test::read_file(repo / ".git" / "config");
  config.replace(config.find(".other]"), 7, ".zther]");
  test::write_file(repo / ".git" / "config", config);
  status();
  EXPECT_EQ(logged.listings(), 1);
  EXPECT_FALSE(fs::exists(marker)) << "a filter of the changed configuration ran";
  EXPECT_EQ(drivers(), (Strings{"mark", "zther"}));

  // A configuration that includes another file is listed every time.
  box.git(repo, {"config", "include.path", "extra.cfg"});
  logged.listings();
  EXPECT_EQ(drivers(), (Strings{"mark", "zther"}));
  EXPECT_EQ(drivers(), (Strings{"mark", "zther"}));
  EXPECT_EQ(logged.listings(), 2);
}

// The calls made on one workspace while a scope is open share one listing; calls on another
// workspace, and calls after the scope, ask for themselves.
TEST(GitRunner, TheCallsOfAScopeShareOneListing) {
  test::GitSandbox box;
  const fs::path repo = box.clone("repo");
  const fs::path other = box.clone("other");
  const fs::path marker = box.root() / "filtered";
  for (const fs::path& r : {repo, other}) {
    box.filter_every_file(r, "mark", marker);
    box.git(r, {"config", "include.path", "extra.cfg"});  // never kept: every listing runs
  }
  test::GitCallLog logged(box.root());
  auto status = [&](const fs::path& r) {
    fs::last_write_time(r / "README.md", fs::last_write_time(r / "README.md") + 30s);
    auto run = run_git_call({.workspace = r, .args = {"status", "--porcelain"}, .timeout = 60s});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : "");
  };
  {
    GitWorkspaceGuardScope scope(repo);
    status(repo);
    status(repo);
    status(repo);
    EXPECT_EQ(logged.listings(), 1);
    status(other);
    status(other);
    EXPECT_EQ(logged.listings(), 2);
  }
  status(repo);
  status(repo);
  EXPECT_EQ(logged.listings(), 2);
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace bv
