// The settings git reads for a patch, as the check judges them: the last value of each wins, the
// relative names a setting gives are linked from the copies or, leaving the top, refused, and a
// filter that git names failing is named by its setting.
#include "desktop/active_task/checks/git_settings.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

using namespace std::string_literals;

TEST(PatchGitSettings, TheLastValueOfEachSettingWins) {
  const PatchGitSettings read = parse_patch_git_settings(
      "core.attributesfile\n../a\0core.filemode\0filter.Kw.smudge\ntools/kw\0filter.Kw.smudge\n../tools/kw\0"
      "filter.kw.clean\ncat\0filter.x.process\n\0core.attributesfile\n.git/attrs\0core.symlinks\nfalse\0"s);
  EXPECT_EQ(read.attributes_file, ".git/attrs");
  EXPECT_EQ(read.file_mode, "true");  // a key without a value
  EXPECT_EQ(read.symlinks, "false");
  EXPECT_EQ(read.ignore_case, std::nullopt);
  // The driver keeps its letter case; an empty command is none.
  EXPECT_EQ(read.filters, (std::vector<FilterCommand>{{"Kw", "smudge", "../tools/kw"}, {"kw", "clean", "cat"}}));
}

TEST(PatchGitSettings, RelativeNamesAreLinkedOrRefused) {
  PatchGitSettings settings;
  settings.attributes_file = ".git/attrs";
  settings.filters = {{"kw", "smudge", "sh tools/kw.sh --conf=src/kw.conf '%f' \"$HOME/x\" /usr/bin/sed s/x/y/"},
                      {"up", "clean", "../tools/up"},
                      {"lfs", "process", "git-lfs filter-process"}};
  const auto names = setting_names(settings);
  std::vector<std::string> words;
  for (const auto& n : names) words.push_back(n.setting + " " + n.name);
  EXPECT_EQ(words, (std::vector<std::string>{"core.attributesFile .git/attrs", "filter.kw.smudge tools/kw.sh",
                                             "filter.kw.smudge src/kw.conf", "filter.kw.smudge s/x/y/",
                                             "filter.up.clean ../tools/up"}));
  // "src" holds a patch path: its own entry is linked inside the copy of the folder.
  EXPECT_EQ(linked_names(names, {"", "src", "src/main.c"}),
            (std::vector<std::string>{".git", "tools", "src/kw.conf", "s"}));
  EXPECT_EQ(setting_outside_top(names, {"kw"}), std::nullopt) << "the driver up applies to no patch path";
  EXPECT_EQ(setting_outside_top(names, {"up"}),
            "filter.up.clean = ../tools/up leads outside the top of the work tree, from where git finds a relative "
            "name: the check on copies of the patch's files would find another file there than the run, so what git "
            "would write cannot be held against the review; give the setting a full path");
  EXPECT_TRUE(leaves_top("a/../../x"));
  EXPECT_FALSE(leaves_top("a/../x"));
  settings.attributes_file = "./a/../../attrs";
  EXPECT_EQ(setting_outside_top(setting_names(settings), {}).value_or("").substr(0, 60),
            "core.attributesFile = ./a/../../attrs leads outside the top ");
}

TEST(PatchGitSettings, AFailingFilterIsNamedByItsSetting) {
  PatchGitSettings settings;
  settings.filters = {{"kw", "smudge", "tools/kw"}, {"pf", "process", "sh -c \"exit 3\""}, {"pf", "clean", "cat"}};
  struct Case {
    std::string text;
    std::optional<std::string> driver, setting;
  };
  const Case cases[] = {
      {"warning: something else\n", std::nullopt, std::nullopt},
      {"error: cannot fork to run external filter 'tools/kw'\nerror: external filter 'tools/kw' failed\n", "kw",
       "filter.kw.smudge"},
      {"error: initialization for subprocess 'sh -c \"exit 3\"' failed\n", "pf", "filter.pf.process"},
      {"fatal: a.txt: smudge filter pf failed\n", "pf", "filter.pf.process"},
      {"fatal: a.txt: clean filter 'pf' failed\n", "pf", "filter.pf.clean"},
      {"error: external filter 'other' failed 2\n", "other", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto failed = failed_filter_setting(c.text, settings);
    EXPECT_EQ(failed ? std::optional(failed->driver) : std::nullopt, c.driver);
    EXPECT_EQ(failed ? std::optional(failed->setting) : std::nullopt, c.setting);
  }
}

}  // namespace
}  // namespace bv
