// The Git status of a scan on real temporary repositories, and its pure parts.

#include "automation/scan_git.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "automation/git_runner.hpp"
#include "automation/process.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

// A temporary HOME without any Git configuration of the user or the system.
class GitStatusTest : public ::testing::Test {
 protected:
  test::TempHome home;
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  test::ScopedEnv global{"GIT_CONFIG_GLOBAL", (home.root() / ".gitconfig").string()};
  test::TempDir dir;

  void git(const fs::path& where, std::vector<std::string> args) {
    std::vector<std::string> full{"-c", "user.name=T", "-c", "user.email=t@example.com", "-c", "init.defaultBranch=main"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = run_process(git_process_spec(where, full));
    ASSERT_TRUE(r && r->exit_code == 0) << args[0] << ": " << (r ? r->stderr_text : r.error().message);
  }
  fs::path repo() { return dir.path() / "repo"; }
  void init_with_commit() {
    fs::create_directories(repo());
    git(repo(), {"init", "-q"});
    test::write_file(repo() / "a.txt", "a");
    git(repo(), {"add", "a.txt"});
    git(repo(), {"commit", "-q", "-m", "first"});
  }
};

TEST_F(GitStatusTest, CleanThenUntrackedWithoutOrigin) {
  init_with_commit();
  EXPECT_EQ(git_status_summary(repo()), (GitStatusSummary{"main", false, std::nullopt, std::nullopt}));
  test::write_file(repo() / "new.txt", "n");
  EXPECT_EQ(git_status_summary(repo()), (GitStatusSummary{"main", true, std::nullopt, std::nullopt}));
}

TEST_F(GitStatusTest, UpstreamAheadGivesTheLocalBranch) {
  init_with_commit();
  git(dir.path(), {"clone", "-q", "--bare", "repo", "origin.git"});
  git(repo(), {"remote", "add", "origin", (dir.path() / "origin.git").string()});
  git(repo(), {"fetch", "-q", "origin"});
  git(repo(), {"branch", "-q", "--set-upstream-to=origin/main"});
  EXPECT_EQ(git_status_summary(repo()).branch, "main");
  for (const char* m : {"second", "third"}) git(repo(), {"commit", "-q", "--allow-empty", "-m", m});
  auto s = git_status_summary(repo());
  EXPECT_EQ(s.branch, "main");
  EXPECT_FALSE(s.has_uncommitted_changes);
  EXPECT_EQ(s.remote_url, (dir.path() / "origin.git").string());
  EXPECT_EQ(s.remote_host, std::nullopt);
}

TEST_F(GitStatusTest, NoCommitsYetAndDetachedHeadAreTakenAsTheyStand) {
  fs::create_directories(repo());
  git(repo(), {"init", "-q"});
  EXPECT_EQ(git_status_summary(repo()).branch, "No commits yet on main");
  test::write_file(repo() / "a.txt", "a");
  git(repo(), {"add", "a.txt"});
  git(repo(), {"commit", "-q", "-m", "first"});
  git(repo(), {"checkout", "-q", "--detach"});
  EXPECT_EQ(git_status_summary(repo()), (GitStatusSummary{"HEAD (no branch)", false, std::nullopt, std::nullopt}));
}

TEST_F(GitStatusTest, OriginHostsAndCredentials) {
  init_with_commit();
  git(repo(), {"remote", "add", "origin", "placeholder"});
  const std::pair<std::string, GitStatusSummary> cases[] = {
      {"https://github.com/acme/app.git", {"main", false, "https://github.com/acme/app.git", "GitHub"}},
      {"git@gitlab.com:acme/app.git", {"main", false, "git@gitlab.com:acme/app.git", "GitLab"}},
      {"ssh://git@bitbucket.org/acme/app.git", {"main", false, "ssh://git@bitbucket.org/acme/app.git", "Bitbucket"}},
      {"https://git.acme.internal/app.git", {"main", false, "https://git.acme.internal/app.git", std::nullopt}},
      {"https://gitlab.com/acme/app.git  ", {"main", false, "https://gitlab.com/acme/app.git", "GitLab"}},
      {"https://GITHUB.COM/acme/app.git", {"main", false, "https://GITHUB.COM/acme/app.git", std::nullopt}},
      {"https://user:ghp_secret@github.com/acme/app.git", {"main", false, "https://github.com/acme/app.git", "GitHub"}},
  };
  for (const auto& [url, expected] : cases) {
    git(repo(), {"remote", "set-url", "origin", url});
    EXPECT_EQ(git_status_summary(repo()), expected) << url;
  }
}

// A url.<base>.insteadOf rewrite (a mirror, a local copy) changes where Git fetches, not which
// repository the checkout belongs to: the scan reports the remote as configured, like the Git
// preflights do.
TEST_F(GitStatusTest, OriginIsReportedAsConfiguredNotAsRewritten) {
  init_with_commit();
  git(repo(), {"remote", "add", "origin", "https://github.com/acme/app.git"});
  git(repo(), {"config", "url." + (dir.path() / "mirror.git").string() + ".insteadOf", "https://github.com/acme/app.git"});
  EXPECT_EQ(git_status_summary(repo()).remote_url, "https://github.com/acme/app.git");
  EXPECT_EQ(git_status_summary(repo()).remote_host, "GitHub");
}

// The status of a scan may write the index it refreshed: after a file was touched (same content,
// new timestamp), the next scans need not hash it again. The other git children of the
// application never write the index on a read.
TEST_F(GitStatusTest, StatusWritesTheRefreshedIndexWhileOtherReadsDoNot) {
  init_with_commit();
  auto index_bytes = [&] {
    std::ifstream in(repo() / ".git" / "index", std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  auto touch = [&](std::time_t when) {
    const timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (repo() / "a.txt").c_str(), times, 0), 0);
  };
  const std::time_t now = std::time(nullptr);

  touch(now - 1000);
  std::string before = index_bytes();
  auto read_only = run_process(git_process_spec(repo(), {"status", "--porcelain=v1"}));
  ASSERT_TRUE(read_only && read_only->exit_code == 0);
  EXPECT_EQ(index_bytes(), before);

  EXPECT_FALSE(git_status_summary(repo()).has_uncommitted_changes);
  EXPECT_NE(index_bytes(), before);
  before = index_bytes();
  EXPECT_FALSE(git_status_summary(repo()).has_uncommitted_changes);
  EXPECT_EQ(index_bytes(), before);  // nothing left to refresh
}

// The walk may find an ignore file that is a named pipe only after the status started: the status
// is stopped then (it has no time limit here, so a status left running would hold the test),
// the origin query still answers, and the problem names the file.
TEST_F(GitStatusTest, AStartedStatusIsStoppedWhenAnIgnoreFileTurnsOutUnreadable) {
  init_with_commit();
  test::TempDir fake;
  const fs::path pid_file = fake.path() / "status-pid";
  test::write_file(fake.path() / "git", "#!/bin/sh\ncase \" $* \" in\n*\" status \"*) echo $$ > '" + pid_file.string() +
                                            ".new'; mv '" + pid_file.string() + ".new' '" + pid_file.string() +
                                            "'; exec sleep 3600;;\n*\" remote.origin.url \"*) echo https://github.com/acme/app.git;;\n"
                                            "*) exit 1;;\nesac\n");
  fs::permissions(fake.path() / "git", fs::perms::owner_all);
  test::ScopedEnv path("PATH", fake.path().string() + ":" + std::getenv("PATH"));

  GitStatusQueries queries(repo(), std::chrono::milliseconds{0});
  while (!fs::exists(pid_file)) std::this_thread::sleep_for(std::chrono::milliseconds{5});
  const GitStatusProbe probe = queries.collect("src/.gitignore");
  EXPECT_EQ(probe.summary, (GitStatusSummary{std::nullopt, false, "https://github.com/acme/app.git", "GitHub"}));
  EXPECT_EQ(probe.problems, (std::vector<std::string>{"Git status was not read because src/.gitignore is not a regular "
                                                      "file. The Git state of this workspace is unknown."}));
  std::string pid = test::read_file(pid_file);
  pid.erase(pid.find_last_not_of('\n') + 1);
  const std::string stat = test::read_file(fs::path("/proc") / pid / "stat");
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << "the status is still running";
}

// The scan's git children on a workspace: for one not trusted, the repository's filter drivers
// are read from its configuration (or, when it includes another file, listed once) and kept from
// running in both queries; for a trusted one nothing is listed.
TEST_F(GitStatusTest, FilterDriversAreListedOncePerScan) {
  init_with_commit();
  const fs::path marker = dir.path() / "filtered";
  git(repo(), {"config", "filter.mark.clean", "touch '" + marker.string() + "'; cat"});
  test::write_file(repo() / ".gitattributes", "* filter=mark\n");
  test::TempDir fake;
  test::GitCallLog log(fake.path());
  auto listings = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.find("--get-regexp ^(filter") != std::string::npos; });
  };
  auto touch_a = [&] { fs::last_write_time(repo() / "a.txt", fs::last_write_time(repo() / "a.txt") + std::chrono::seconds{30}); };

  touch_a();
  EXPECT_EQ(GitStatusQueries(repo()).collect().summary.branch, "main");
  auto read = log.calls();
  EXPECT_EQ(read.size(), 2u) << testing::PrintToString(read);
  EXPECT_EQ(listings(read), 0);
  EXPECT_FALSE(fs::exists(marker)) << "the repository's filter ran in a workspace not trusted";

  git(repo(), {"config", "include.path", "extra.cfg"});
  log.calls();
  touch_a();
  EXPECT_EQ(GitStatusQueries(repo()).collect().summary.branch, "main");
  auto untrusted = log.calls();
  EXPECT_EQ(untrusted.size(), 3u) << testing::PrintToString(untrusted);
  EXPECT_EQ(listings(untrusted), 1);
  EXPECT_FALSE(fs::exists(marker)) << "the repository's filter ran in a workspace not trusted";

  {
    GitTrustScope trust([](const fs::path&) { return true; });
    touch_a();
    EXPECT_EQ(GitStatusQueries(repo()).collect().summary.branch, "main");
  }
  auto trusted = log.calls();
  EXPECT_EQ(trusted.size(), 2u) << testing::PrintToString(trusted);
  EXPECT_EQ(listings(trusted), 0);
  EXPECT_TRUE(fs::exists(marker));
}

TEST_F(GitStatusTest, NotARepositoryAndNoGitGiveEmptyValues) {
  // A folder with a ".git" file that points nowhere is no working copy either, and git must not
  // walk above the temporary folder to find one.
  test::ScopedEnv ceiling{"GIT_CEILING_DIRECTORIES", dir.path().string()};
  fs::create_directories(dir.path() / "plain");
  EXPECT_EQ(git_status_summary(dir.path() / "plain"), GitStatusSummary{});

  init_with_commit();
  test::ScopedEnv no_path{"PATH", (dir.path() / "plain").string()};
  EXPECT_EQ(git_status_summary(repo()), GitStatusSummary{});
}

TEST(GitStatusParts, BranchHeader) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"## main...origin/main [ahead 2]\n", "main"},
      {"## main\n?? x\n", "main"},
      {"## feature/a...origin/feature/a\r\n", "feature/a"},
      {"## \n", ""},
      {"##\n", std::nullopt},
      {" M a.txt\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [out, branch] : cases) EXPECT_EQ(branch_from_status_header(out), branch) << out;
  EXPECT_FALSE(status_lists_changes("## main\n"));
  EXPECT_FALSE(status_lists_changes("## main"));
  EXPECT_TRUE(status_lists_changes("## main\n?? a\n"));
  EXPECT_TRUE(status_lists_changes("## main\n\n"));
}

TEST(GitStatusParts, CredentialsLeaveHttpUrlsOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://user:token@github.com/a/b.git", "https://github.com/a/b.git"},
      {"HTTP://token@example.com:8080/a", "HTTP://example.com:8080/a"},
      {"https://u:p@ss@host/x@y", "https://host/x@y"},
      {"https://host/path@x", "https://host/path@x"},
      {"git@github.com:a/b.git", "git@github.com:a/b.git"},
      {"ssh://git@host/a", "ssh://git@host/a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_url_credentials(in), out) << in;
}

}  // namespace
}  // namespace bv
