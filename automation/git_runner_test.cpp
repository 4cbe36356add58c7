// The git runner's own decisions: which filter drivers a repository defines, what an untrusted
// call is given, and that trust lets the repository's configuration work again.

#include "automation/git_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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

// The repository's own filter runs only once its folder is trusted; a configuration git cannot
// read is the answer of the call, which then does not run.
TEST(GitRunner, TrustDecidesWhetherTheRepositoryFiltersRun) {
  test::GitSandbox box;
  const fs::path repo = box.clone("repo");
  const fs::path marker = box.root() / "filtered";
  box.git(repo, {"config", "filter.mark.clean", "touch '" + marker.string() + "'; cat"});
  test::write_file(repo / ".gitattributes", "* filter=mark\n");
  auto status = [&] {
    fs::last_write_time(repo / "README.md", fs::last_write_time(repo / "README.md") + 30s);
    return run_git_call({.workspace = repo, .args = {"status", "--porcelain"}, .timeout = 60s});
  };

  auto untrusted = status();
  ASSERT_TRUE(untrusted && untrusted->exit_code == 0) << (untrusted ? untrusted->stderr_text : "");
  EXPECT_FALSE(fs::exists(marker));

  fs::path trusted_folder;
  set_git_workspace_trust([&](const fs::path& folder) {
    trusted_folder = folder;
    return true;
  });
  auto trusted = status();
  set_git_workspace_trust(nullptr);
  ASSERT_TRUE(trusted && trusted->exit_code == 0);
  EXPECT_EQ(trusted_folder, repo);
  EXPECT_TRUE(fs::exists(marker));

  test::write_file(repo / ".git" / "config", test::read_file(repo / ".git" / "config") + "[broken\n");
  auto broken = status();
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->exit_code, 128);
  EXPECT_NE(broken->stderr_text.find("bad config line"), std::string::npos) << broken->stderr_text;
}

}  // namespace
}  // namespace bv
