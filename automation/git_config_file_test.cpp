// Reading the repository's filter drivers from its configuration files: which texts are read and
// what they give, checked against Git's own reading; which repositories are read at all.

#include "automation/git_config_file.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "automation/git_runner.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The drivers Git itself finds in a configuration file, or none when Git cannot read it.
std::optional<Strings> git_file_drivers(test::GitSandbox& box, const fs::path& file) {
  auto listed = box.git_outcome(box.root(), {"config", "--file", file.string(), "--show-scope", "-z", "--name-only",
                                             "--get-regexp", "^filter\\."});
  if (listed.exit_code == 1) return Strings{};
  if (listed.exit_code != 0) return std::nullopt;
  // "command" is the scope of --file: given as the repository's own for the parser.
  std::string local = listed.out;
  for (size_t at = 0; (at = local.find("command", at)) != std::string::npos; at += 5) local.replace(at, 7, "local");
  return repository_filter_drivers(local);
}

// What each text gives, and that a text read here never names fewer drivers than Git reads in it.
TEST(GitConfigFile, OnlyPlainHeadersAreReadAndNoDriverIsMissed) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<Strings> drivers;
  };
  const Case cases[] = {
      {"empty", "", Strings{}},
      {"as git writes it", "[core]\n\tbare = false\n[filter \"lfs\"]\n\tclean = git-lfs clean -- %f\n", Strings{"lfs"}},
      {"capitals, twice", "[FILTER \"Mark\"]\n clean = x\n[Filter \"Mark\"]\nsmudge = y\n[filter \"mark\"]\nclean = z\n",
       Strings{"Mark", "mark"}},
      {"byte order mark", "\xEF\xBB\xBF[filter \"bom\"]\nclean = x\n", Strings{"bom"}},
      {"blanks, comments and CR LF",
       "  \t[filter \"a\"] # note\r\n\tclean = x\r\n[filter\t \"b\"]  ; c\nsmudge = y\n", Strings{"a", "b"}},
      {"dots and brackets in the name", "[filter \"x.y=z]\"]\nclean = x\n", Strings{"x.y=z]"}},
      {"no subsection", "[filter]\nclean = x\n", Strings{}},
      {"comments", "# [filter \"c\"]\n; [filter \"d\"]\n", Strings{}},
      {"a header inside a continued value", "[core]\n\tx = a \\\n[filter \"more\"]\n", Strings{"more"}},
      {"an include", "[include]\npath = x.cfg\n", std::nullopt},
      {"a conditional include", "[includeIf \"gitdir:/x/\"]\npath = y.cfg\n", std::nullopt},
      {"the old subsection form", "[filter.old]\nclean = x\n", std::nullopt},
      {"an escape in the subsection", "[filter \"a\\\"b\"]\nclean = x\n", std::nullopt},
      {"a tab in the subsection", "[filter \"a\tb\"]\nclean = x\n", std::nullopt},
      {"a setting after the header", "[filter \"x\"] clean = x\n", std::nullopt},
      {"a header after a header", "[core] [filter \"y\"]\nclean = x\n", std::nullopt},
      {"no closing bracket", "[filter \"x\"\nclean = x\n", std::nullopt},
      {"no closing quote", "[filter \"x\nclean = x\n", std::nullopt},
      {"an unquoted subsection", "[filter x]\nclean = x\n", std::nullopt},
      {"a NUL byte", std::string("[filter \"n\"]\nclean = x\n\0", 24), std::nullopt},
  };
  test::GitSandbox box;
  const fs::path file = box.root() / "case.cfg";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = config_text_filter_drivers(c.text);
    EXPECT_EQ(read, c.drivers);
    if (!read) continue;
    test::write_file(file, c.text);
    auto git = git_file_drivers(box, file);
    for (const std::string& driver : git.value_or(Strings{}))
      EXPECT_NE(std::find(read->begin(), read->end(), driver), read->end()) << "missed " << driver;
  }
}

// Which texts leave the work tree at the repository's folder; every text read so is one where
// Git itself finds the work tree there.
TEST(GitConfigFile, AWorkTreeMovedOrABareRepositoryIsNeverMissed) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<bool> moves;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"as git writes it", "[core]\n\trepositoryformatversion = 0\n\tbare = false\n\tlogallrefupdates = true\n", false},
      {"bare in other spellings", "[core]\nbare = no\nBare = OFF ; x\nbare=0\nbare =\n", false},
      {"a work tree", "[core]\n\tworktree = /elsewhere\n", true},
      {"a work tree in capitals", "[CORE]\n\tWorkTree = ..\n", true},
      {"a bare repository", "[core]\n\tbare = true\n", true},
      {"bare alone", "[core]\n\tbare\n", true},
      {"a work tree in a continued value", "[core]\n\tx = a \\\n worktree = b\n", true},
      {"a work tree of another section", "[remote \"core\"]\n\tworktree = x\n[core \"x\"]\nworktree = y\n", false},
      {"a quoted bare", "[core]\n\tbare = \"false\"\n", std::nullopt},
      {"an include", "[include]\npath = x.cfg\n", std::nullopt},
      {"a setting after the header", "[core] worktree = x\n", std::nullopt},
  };
  test::GitSandbox box;
  const fs::path repo = box.init("plain");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(config_text_moves_work_tree(c.text), c.moves);
    if (c.moves != false) continue;
    test::write_file(repo / ".git" / "config", c.text);
    EXPECT_EQ(box.git(repo, {"rev-parse", "--show-toplevel"}), fs::canonical(repo).string() + "\n");
  }
}

TEST(GitConfigFile, HeadTextsGitTakes) {
  const std::pair<std::string, bool> cases[] = {
      {"ref: refs/heads/main\n", true},
      {"ref:\trefs/heads/x", true},
      {"ref:refs/heads/x", true},
      {std::string(40, 'a') + "\n", true},
      {"0123456789abcdef0123456789abcdef01234567", true},
      {"ref: heads/main\n", false},
      {"ref: ", false},
      {std::string(39, 'a'), false},
      {"0123456789ABCDEF0123456789abcdef01234567", false},
      {"not a head\n", false},
      {"", false},
  };
  for (const auto& [text, takes] : cases) EXPECT_EQ(head_text_names_a_repository(text), takes) << text;
}

// A plain configuration is read, with no listing; a ".git" folder that Git would pass over for
// the repository above it is not read: its parent's filter is listed and kept from running.
TEST(GitConfigFile, OnlyTheWorkspacesOwnRepositoryIsRead) {
  test::GitSandbox box;
  const fs::path outer = box.clone("outer");
  const fs::path marker = box.root() / "filtered";
  box.filter_every_file(outer, "outer", marker);
  test::GitCallLog logged(box.root());
  auto status = [&](const fs::path& workspace) {
    fs::last_write_time(outer / "README.md", fs::last_write_time(outer / "README.md") + 30s);
    auto run = run_git_call({.workspace = workspace, .args = {"status", "--porcelain"}, .timeout = 60s});
    EXPECT_TRUE(run && run->exit_code == 0) << (run ? run->stderr_text : run.error().message);
  };

  EXPECT_EQ(read_repository_filter_drivers(outer, stamp_git_config(outer)), Strings{"outer"});
  status(outer);
  EXPECT_EQ(logged.listings(), 0);

  struct Case {
    const char* what;
    std::function<void(const fs::path& git)> spoil;
  };
  const Case cases[] = {
      {"HEAD names no ref", [](const fs::path& git) { test::write_file(git / "HEAD", "ref: heads/main\n"); }},
      {"no HEAD", [](const fs::path& git) { fs::remove(git / "HEAD"); }},
      {"no refs", [](const fs::path& git) { fs::remove_all(git / "refs"); }},
      {"objects a file", [](const fs::path& git) {
         fs::remove_all(git / "objects");
         test::write_file(git / "objects", "");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path inner = outer / "inner";
    fs::remove_all(inner);
    box.git(outer, {"init", "--quiet", "inner"});
    box.git(inner, {"config", "filter.inner.clean", "cat"});
    c.spoil(inner / ".git");
    EXPECT_EQ(read_repository_filter_drivers(inner, stamp_git_config(inner)), std::nullopt);
    logged.calls();
    // Asked an hour from now the configuration has long stood, and is still not kept.
    const auto later = std::chrono::system_clock::now() + 1h;
    EXPECT_EQ(guard_git_workspace_at(inner, 60s, {}, later).filter_drivers, Strings{"outer"});
    EXPECT_EQ(guard_git_workspace_at(inner, 60s, {}, later).filter_drivers, Strings{"outer"});
    status(inner);
    EXPECT_EQ(logged.listings(), 3) << "read or kept";
  }
  EXPECT_FALSE(fs::exists(marker)) << "the filter of the repository above ran";

  // A repository named by the environment is asked of Git.
  test::ScopedEnv git_dir("GIT_DIR", (outer / ".git").string());
  EXPECT_EQ(read_repository_filter_drivers(outer, stamp_git_config(outer)), std::nullopt);
}

}  // namespace
}  // namespace bv
