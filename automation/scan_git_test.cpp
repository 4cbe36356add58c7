// The Git status of a scan on real temporary repositories, and its pure parts.

#include "automation/scan_git.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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
