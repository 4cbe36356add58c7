// A unified diff read line by line as git reads it: hunks by their counts, file headers only
// outside them.
#include "desktop/git/git_diff_lines.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bv {
namespace {

// One letter a line: H header, N names, @ hunk header, h hunk, l leftover.
std::string parts_of(std::string_view diff) {
  std::string out;
  for (const DiffLine& line : read_diff_lines(diff)) {
    switch (line.part) {
      case DiffLinePart::header: out += 'H'; break;
      case DiffLinePart::names: out += 'N'; break;
      case DiffLinePart::hunk_header: out += '@'; break;
      case DiffLinePart::hunk: out += 'h'; break;
      case DiffLinePart::leftover: out += 'l'; break;
    }
  }
  return out;
}

TEST(DiffLines, HunksAreReadByTheirCounts) {
  const std::string names = "--- a/a.sql\n+++ b/a.sql\n";
  std::string ten_context;
  for (int i = 0; i < 10; ++i) ten_context += " x\n";
  struct Case {
    std::string name, diff, parts;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"git header and one hunk", "diff --git a/a b/a\nindex 1..2 100644\n" + names + "@@ -1,2 +1,2 @@\n-a\n+b\n c\n",
       "HHNN@hhh"},
      {"a removed '-- ' line and an added '++ ' line", names + "@@ -1 +1 @@\n--- old\n+++ new\n", "NN@hh"},
      {"the pair between context lines", names + "@@ -1,3 +1,3 @@\n a\n--- old\n+++ new\n b\n", "NN@hhhh"},
      {"counts of one are left out", names + "@@ -1 +1 @@\n--- old\n+++ new\n+extra\n", "NN@hhl"},
      {"counts of two digits", names + "@@ -120,12 +130,11 @@\n" + ten_context + "-a\n x\n+b\n",
       "NN@" + std::string(12, 'h') + "l"},
      {"a new file", "--- /dev/null\n+++ b/a.sql\n@@ -0,0 +1,2 @@\n+-- x\n+++ y\n", "NN@hh"},
      {"a deleted file", "--- a/a.sql\n+++ /dev/null\n@@ -1,2 +0,0 @@\n--- x\n-++ y\n", "NN@hh"},
      {"an empty line is context", names + "@@ -1,3 +1,3 @@\n a\n\n-b\n+c\n", "NN@hhhh"},
      {"no-newline markers inside and right after the counts",
       names + "@@ -1 +1 @@\n--- old\n\\ No newline at end of file\n+++ new\n\\ No newline at end of file\n",
       "NN@hhhh"},
      {"lines after the counts", names + "@@ -1 +1 @@\n-a\n+b\n+c\n-d\n x\n", "NN@hhlll"},
      {"a side used up ends the hunk", names + "@@ -1 +1,2 @@\n-a\n-b\n+c\n", "NN@hll"},
      {"a pair after the counts without a hunk header", names + "@@ -1 +1 @@\n-a\n+b\n--- old\n+++ new\n",
       "NN@hhll"},
      {"a pair after the counts with a hunk header",
       names + "@@ -1 +1 @@\n-a\n+b\n--- /dev/null\n+++ b/c.sql\n@@ -0,0 +1 @@\n+x\n", "NN@hhNN@h"},
      {"two hunks, each with the pair at its edge",
       names + "@@ -1,2 +1,2 @@\n--- one\n+++ one\n x\n@@ -9,2 +9,2 @@\n y\n--- two\n+++ two\n", "NN@hhh@hhh"},
      {"a git header inside the counts", names + "@@ -1,3 +1,3 @@\n-a\ndiff --git a/a b/b\n--- a/b\n+++ b/b\n",
       "NN@hHNN"},
      {"a hunk header inside the counts", names + "@@ -1,3 +1,3 @@\n-a\n@@ -5 +5 @@\n-e\n+f\n", "NN@h@hh"},
      {"a hunk header without counts", names + "@@ here @@\n--- old\n+++ new\n x\n", "NN@lll"},
      {"lines before the first hunk", "--- a/a.sql\n-x\n+y\n" + names + "@@ -1 +1 @@\n-a\n+b\n", "HHHNN@hh"},
      {"carriage returns and no last line feed", "--- a/a\r\n+++ b/a\r\n@@ -1 +1 @@\r\n--- x\r\n+++ y", "NN@hh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parts_of(c.diff), c.parts);
  }
}

TEST(DiffLines, KeepEachLinesTextWithoutItsLineEnd) {
  EXPECT_EQ(read_diff_lines("@@ -1 +1 @@\r\n--- x\n+++ y"),
            (std::vector<DiffLine>{{"@@ -1 +1 @@", DiffLinePart::hunk_header},
                                   {"--- x", DiffLinePart::hunk},
                                   {"+++ y", DiffLinePart::hunk}}));
}

}  // namespace
}  // namespace bv
