// git's complaints about the joined patch, told as the file and the line of its own diff.
#include "desktop/active_task/checks/joined_patch_lines.hpp"

#include <gtest/gtest.h>

#include "desktop/active_task/checks/patch_checks.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/pipeline_fixtures.hpp"

namespace bv {
namespace {

using namespace pipeline_test;

// git counts the lines of the joined patch; each of its complaints that names one is told as the
// file whose diff holds the line and the line's number in that diff.
TEST(JoinedPatchLines, GitsLineNumbersAreToldAsTheFilesOwn) {
  // B's diff has no final newline on purpose: it holds four newlines, and its unfinished last
  // piece counts as a fifth line. Without that extra count C would start at 11 instead of 12, and
  // each expectation for C below would shift by one.
  const std::vector<ActiveTaskPatchFileChange> files = {
      file_change("A", "diff --git a/A b/A\n--- a/A\n+++ b/A\n@@ -1 +1 @@\n-a\n+A\n"),  // lines 1 to 6
      file_change("B", "--- a/B\n+++ b/B\n@@ -1,2 +1,2 @@\n x\n y"),                      // 7 to 11
      file_change("C", "diff --git a/C b/C\nold mode 100644\nnew mode 100755\n"),           // 12 to 14
  };
  struct Case {
    std::string git, told;
  };
  auto at = [](const std::string& path, int line, const std::string& git) {
    return "patch diff for " + path + " is corrupt at its line " + std::to_string(line) + ": " + git;
  };
  auto after = [](const std::string& path, int line, const std::string& git) {
    return "patch diff for " + path + " is corrupt at its end, after its line " + std::to_string(line) + ": " + git;
  };
  const std::string corrupt = "error: corrupt patch at line ";
  std::vector<Case> cases = {
      {corrupt + "1", at("A", 1, corrupt + "1")},
      {corrupt + "6", at("A", 6, corrupt + "6")},
      {corrupt + "7", after("A", 6, corrupt + "7")},
      {corrupt + "9", at("B", 3, corrupt + "9")},
      {corrupt + "11", at("B", 5, corrupt + "11")},
      {corrupt + "12", after("B", 5, corrupt + "12")},
      {corrupt + "14", at("C", 3, corrupt + "14")},
      {corrupt + "15", after("C", 3, corrupt + "15")},
      {corrupt + "99", after("C", 3, corrupt + "99")},
      {"error: patch with only garbage at line 8", at("B", 2, "error: patch with only garbage at line 8")},
      {"error: patch fragment without header at line 4: @@ -1 +1 @@",
       at("A", 4, "error: patch fragment without header at line 4: @@ -1 +1 @@")},
      {"error: git apply: bad git-diff - expected /dev/null, got a/x on line 2 on line 13",
       at("C", 2, "error: git apply: bad git-diff - expected /dev/null, got a/x on line 2 on line 13")},
      {"error: git diff header lacks filename information when removing 1 leading pathname component (line 13)",
       at("C", 2,
          "error: git diff header lacks filename information when removing 1 leading pathname component (line 13)")},
      {"error: inconsistent header lines 13 and 14", at("C", 2, "error: inconsistent header lines 13 and 14")},
      {"error: invalid mode on line 14: 10x755", at("C", 3, "error: invalid mode on line 14: 10x755")},
      {"git apply --check rejected the patch.\n" + corrupt + "9",
       "git apply --check rejected the patch.\n" + at("B", 3, corrupt + "9")},
      // What names no line of the patch stays as it is.
      {"error: patch failed: at line 3.txt:1\nerror: at line 3.txt: patch does not apply",
       "error: patch failed: at line 3.txt:1\nerror: at line 3.txt: patch does not apply"},
      {corrupt + "x", corrupt + "x"},
      {corrupt + "0", corrupt + "0"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.git);
    EXPECT_EQ(explain_joined_patch_lines(files, c.git), c.told);
  }
  // With no files there is no span to look up, so even a sentence that names a line must come back
  // unchanged.
  EXPECT_EQ(explain_joined_patch_lines({}, corrupt + "3"), corrupt + "3");
}

// Diffs that hold the layout but that git still refuses, naming a line of the joined patch: the
// queue's check names the file and its own line.
TEST(JoinedPatchLines, GitsRefusalAtQueueingNamesTheFileAndItsLine) {
  test::GitSandbox box;
  const fs::path repo = box.clone("work");
  // The hunks below are written against these two committed contents, so the refusals come from
  // the form of a diff and not from context that fails to match.
  box.commit_file(repo, "one.txt", "1\n2\n", "One");
  box.commit_file(repo, "two.txt", "x\ny\n", "Two");
  const std::string one = whole_file_diff("one.txt", {"1", "2"}, {"1", "two"});  // 8 lines
  const std::string three = whole_file_diff("three.txt", {}, {"3"});
  struct Case {
    std::string name;
    std::vector<ActiveTaskPatchFileChange> files;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a hunk without a change, in the middle",
       {file_change("one.txt", one),
        file_change("two.txt", "diff --git a/two.txt b/two.txt\n--- a/two.txt\n+++ b/two.txt\n@@ -1,2 +1,2 @@\n x\n y\n"),
        file_change("three.txt", three)},
       "patch diff for two.txt is corrupt at its end, after its line 6: error: corrupt patch at line 15"},
      {"a new file whose minus header names a file",
       {file_change("one.txt", one),
        file_change("n.txt", "diff --git a/n.txt b/n.txt\nnew file mode 100644\n--- a/n.txt\n+++ b/n.txt\n@@ -0,0 +1 @@\n+n\n")},
       "patch diff for n.txt is corrupt at its line 2: error: git apply: bad git-diff - expected /dev/null on line 10"},
      {"an empty context line with a carriage return",
       {file_change("one.txt", one), file_change("two.txt", "--- a/two.txt\n+++ b/two.txt\n@@ -1,2 +1,2 @@\n-x\n+X\n\r\n"),
        file_change("three.txt", three)},
       "patch diff for two.txt is corrupt at its line 6: error: corrupt patch at line 14"},
  };
  // Taken before any check runs and compared after the last one: a refused patch must leave no
  // change and no stray file. Untracked files are listed one by one, so one left inside a new
  // folder shows too.
  const std::string before = box.git(repo, {"status", "--porcelain", "--untracked-files=all"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = validate_patch_preview_against_workspace(patch_preview("ws-1", c.files), repo);
    // A patch that passes gives an empty string, which equals none of the expected errors, so a
    // missing refusal fails here without reading an error that is not there.
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
  }
  EXPECT_EQ(box.git(repo, {"status", "--porcelain", "--untracked-files=all"}), before);
}

}  // namespace
}  // namespace bv
