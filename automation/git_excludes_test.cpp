/*
 * Exercises the excludes-file lookup at two levels: the parser alone, on literal configuration
 * text, and the whole path lookup, on files written under a temporary folder. The environment is
 * passed in as a struct, so each case picks its variables without touching the process's own. The
 * steps of the path test build on one another: files written by one stay for the next, so their
 * order matters.
 */
#include "automation/git_excludes.hpp"

#include <gtest/gtest.h>

#include "tests/support/automation_files.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(CoreExcludesFileSetting, ReadsGitConfigSyntax) {
  // C++ escaping sits on top of Git's: four backslashes here are two in the configuration text and
  // one in the value, and a backslash before the newline joins /a and /b into /a/b.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"[core]\n\texcludesFile = ~/.gitignore_global\n", "~/.gitignore_global"},
      {"[CORE]\nEXCLUDESFILE=/abs/path\n", "/abs/path"},
      {"[core] excludesfile = inline\n", "inline"},
      {"[core]\n  excludesFile = \"/with space/x\" ; comment\n", "/with space/x"},
      {"[core]\n  excludesFile = a\\\\b # trailing\n", "a\\b"},
      {"[core]\n  excludesFile = /a\\\n/b\n", "/a/b"},
      {"[core]\n  excludesFile = first\n[core]\n  excludesFile = second\n", "second"},
      {"[core \"sub\"]\n  excludesFile = nope\n", std::nullopt},
      {"[core.sub]\n  excludesFile = nope\n", std::nullopt},
      {"[user]\n  excludesFile = nope\n[core]\n  autocrlf = input\n", std::nullopt},
      {"# [core]\n; excludesFile = nope\n", std::nullopt},
      {"[core]\n  bare\n  excludesFile = after-bool\n", "after-bool"},
      {"[core]\r\n  excludesFile = crlf \r\n", "crlf"},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(core_excludes_file_setting(text), expected) << text;
  }
}

TEST(GlobalExcludesPath, FollowsGitsLookupOrder) {
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path xdg = tmp.path() / "xdg";
  fs::create_directories(home);

  // Nothing configured: the default file under XDG_CONFIG_HOME, else under ~/.config.
  EXPECT_EQ(global_excludes_path({home.string(), xdg.string(), std::nullopt}),
            xdg / "git" / "ignore");
  // An empty XDG_CONFIG_HOME counts as unset; used as a prefix it would not lead to the home
  // directory.
  EXPECT_EQ(global_excludes_path({home.string(), "", std::nullopt}),
            home / ".config" / "git" / "ignore");
  EXPECT_EQ(global_excludes_path({std::nullopt, std::nullopt, std::nullopt}), std::nullopt);

  // The XDG config sets it, ~/.gitconfig overrides it.
  write_file(xdg, "git/config", "[core]\nexcludesFile = /from/xdg\n");
  EXPECT_EQ(global_excludes_path({home.string(), xdg.string(), std::nullopt}), "/from/xdg");
  write_file(home, ".gitconfig", "[core]\nexcludesFile = ~/mine\n");
  EXPECT_EQ(global_excludes_path({home.string(), xdg.string(), std::nullopt}), home / "mine");
  write_file(home, ".gitconfig", "[core]\nexcludesFile = relative/ignore\n");
  EXPECT_EQ(global_excludes_path({home.string(), xdg.string(), std::nullopt}),
            home / "relative" / "ignore");

  // Without XDG_CONFIG_HOME the XDG file is ~/.config/git/config.
  fs::remove(home / ".gitconfig");
  // The removal above is needed because ~/.gitconfig is read later and its relative/ignore would
  // still win.
  write_file(home, ".config/git/config", "[core]\nexcludesFile = /from/dot-config\n");
  EXPECT_EQ(global_excludes_path({home.string(), std::nullopt, std::nullopt}), "/from/dot-config");

  // GIT_CONFIG_GLOBAL replaces both files.
  write_file(tmp.path(), "only.cfg", "[core]\nexcludesFile = /from/env\n");
  EXPECT_EQ(global_excludes_path({home.string(), xdg.string(), (tmp.path() / "only.cfg").string()}),
            "/from/env");
  // none.cfg is never written, yet naming it still shuts out xdg/git/config, which still sets
  // /from/xdg, so the default path is the answer.
  EXPECT_EQ(global_excludes_path({home.string(), xdg.string(), (tmp.path() / "none.cfg").string()}),
            xdg / "git" / "ignore");
}

}  // namespace
}  // namespace bv
