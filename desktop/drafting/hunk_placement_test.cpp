/*
 * Checks the renumbering of drafted hunks twice over one table of cases. First the rewritten text
 * is compared with the expected diff, which for a diff that must be left alone is the drafted text
 * itself. Then real git applies both the drafted and the expected diff to the same file, and the
 * outcomes must be equal. A new case therefore has to hold in both tests: its expected numbers
 * must be right and must not change what git does.
 */
#include "desktop/drafting/hunk_placement.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

// Ends each line with `eol`, the last one too, so a file that must lack its final line feed is
// written as a plain string instead.
std::string lines(const std::vector<std::string>& all, const std::string& eol = "\n") {
  std::string out;
  for (const auto& line : all) out += line + eol;
  return out;
}

// One file header, which the renumbering requires; the case that uses it twice in a diff is
// therefore left unchanged.
const std::string kNames = "--- a/f.txt\n+++ b/f.txt\n";
const std::string kAbcd = lines({"a", "b", "c", "d"});
// "begin", "return 1", "end" at lines 12 to 14.
const std::string kBegin = lines({"x", "y", "z", "w", "v", "u", "t", "s", "r", "q", "p", "begin", "return 1", "end", "o"});

// `file` is the content before the change, and `expected` the complete diff, so counts and any
// text after the closing "@@" are compared as well.
struct PlacementCase {
  const char* name;
  std::string file;
  std::string diff;
  std::string expected;
};

std::vector<PlacementCase> placement_cases() {
  return {
      {"numbers that are right stay", kAbcd, kNames + "@@ -2,2 +2,2 @@\n b\n-c\n+C\n", kNames + "@@ -2,2 +2,2 @@\n b\n-c\n+C\n"},
      {"context found ten lines further", kBegin,
       kNames + "@@ -2,3 +2,3 @@ fn\n begin\n-return 1\n+return 0\n end\n",
       kNames + "@@ -12,3 +12,3 @@ fn\n begin\n-return 1\n+return 0\n end\n"},
      {"a hunk drafted a few lines too far", kBegin, kNames + "@@ -14,3 +14,4 @@\n begin\n-return 1\n+return 0\n+x\n end\n",
       kNames + "@@ -12,3 +12,4 @@\n begin\n-return 1\n+return 0\n+x\n end\n"},
      {"a later hunk follows the lines the earlier one added",
       lines({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}),
       kNames + "@@ -2,2 +2,3 @@\n b\n+B\n c\n@@ -5,3 +5,3 @@\n g\n-h\n+H\n i\n",
       kNames + "@@ -2,2 +2,3 @@\n b\n+B\n c\n@@ -7,3 +8,3 @@\n g\n-h\n+H\n i\n"},
      {"the nearer place wins, further before back", lines({"p", "k", "m", "k", "q", "r", "k", "m", "k", "s"}),
       kNames + "@@ -5,3 +5,3 @@\n k\n-m\n+M\n k\n", kNames + "@@ -7,3 +7,3 @@\n k\n-m\n+M\n k\n"},
      // A hunk without trailing context stands at the end for git: it is moved there only when its
      // old side stands there and nowhere nearer the lines it names.
      {"an insertion without context stays as drafted", kAbcd, kNames + "@@ -2,0 +3 @@\n+X\n",
       kNames + "@@ -2,0 +3 @@\n+X\n"},
      {"a change without trailing context in the middle stays as drafted", kAbcd, kNames + "@@ -2 +2 @@\n-b\n+B\n",
       kNames + "@@ -2 +2 @@\n-b\n+B\n"},
      {"a hunk whose old side ends the file goes to the end", kAbcd, kNames + "@@ -2 +2,2 @@\n d\n+X\n",
       kNames + "@@ -4 +4,2 @@\n d\n+X\n"},
      {"a removal without trailing context at the end", kAbcd, kNames + "@@ -2 +1,0 @@\n-d\n", kNames + "@@ -4 +3,0 @@\n-d\n"},
      {"a hunk of old line 1 stays at the top", lines({"k", "m", "k", "m"}), kNames + "@@ -1,2 +1,2 @@\n k\n-m\n+M\n",
       kNames + "@@ -1,2 +1,2 @@\n k\n-m\n+M\n"},
      {"a last line without a line feed matches only a marked line", "a\nb\nc\nb",
       kNames + "@@ -2 +2 @@\n-b\n\\ No newline at end of file\n+B\n",
       kNames + "@@ -4 +4 @@\n-b\n\\ No newline at end of file\n+B\n"},
      {"carriage returns are matched too", lines({"a", "b", "c", "b", "d"}, "\r\n"),
       kNames + "@@ -2,3 +2,3 @@\n c\r\n-b\r\n+B\r\n d\r\n", kNames + "@@ -3,3 +3,3 @@\n c\r\n-b\r\n+B\r\n d\r\n"},
      {"a new file stays", "", "--- /dev/null\n+++ b/f.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n",
       "--- /dev/null\n+++ b/f.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n"},
      {"context found nowhere leaves the diff", kAbcd, kNames + "@@ -2,2 +2,2 @@\n q\n-c\n+C\n",
       kNames + "@@ -2,2 +2,2 @@\n q\n-c\n+C\n"},
      {"a hunk git places above the one before leaves the diff", kAbcd,
       kNames + "@@ -3,2 +3,2 @@\n c\n-d\n+D\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n",
       kNames + "@@ -3,2 +3,2 @@\n c\n-d\n+D\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
      {"a diff with a layout fault is left", kAbcd, kNames + "@@ -9 +9 @@\n-c\n+C\n+D\n", kNames + "@@ -9 +9 @@\n-c\n+C\n+D\n"},
      {"two file headers are left", kAbcd,
       "diff --git a/f.txt b/f.txt\nold mode 100644\nnew mode 100755\n" + kNames + "@@ -1,2 +1,2 @@\n c\n-d\n+D\n" + kNames +
           "@@ -1 +1 @@\n-a\n+A\n",
       "diff --git a/f.txt b/f.txt\nold mode 100644\nnew mode 100755\n" + kNames + "@@ -1,2 +1,2 @@\n c\n-d\n+D\n" + kNames +
           "@@ -1 +1 @@\n-a\n+A\n"},
  };
}

// An EXPECT, not an ASSERT, so one wrong case does not hide the ones after it.
TEST(RenumberDraftedHunks, PutsEachHunkWhereGitWritesIt) {
  for (const auto& c : placement_cases()) EXPECT_EQ(renumber_drafted_hunks(c.diff, c.file), c.expected) << c.name;
}

// git itself writes the renumbered diff as it writes the drafted one: the numbers say where the
// hunks go and change nothing of what git does.
TEST(RenumberDraftedHunks, GitWritesTheRenumberedDiffAsTheDrafted) {
  test::GitSandbox box;
  const std::filesystem::path repo = box.init("placed");
  // Gives whether git applied the diff and what the file then holds. A refused diff gives false
  // and an empty text, so two refusals compare as equal whatever git's messages say.
  const auto git_writes = [&](const PlacementCase& c, const std::string& diff) {
    // Removes what the case or diff before left, since each run must start from the case's own
    // file.
    std::filesystem::remove(repo / "f.txt");
    // A diff from /dev/null creates the file, and git refuses to create one that is already there,
    // so nothing is written for it.
    if (!c.diff.starts_with("--- /dev/null")) test::write_file(repo / "f.txt", c.file);
    test::write_file(box.root() / "patch.diff", diff);
    const auto run = box.git_outcome(repo, {"apply", "--whitespace=nowarn", (box.root() / "patch.diff").string()});
    const bool applied = run.exit_code == 0;
    // Reads the file only when git succeeded and the file exists, because a new file may never
    // have been created.
    return std::pair{applied, applied && std::filesystem::exists(repo / "f.txt") ? test::read_file(repo / "f.txt") : ""};
  };
  for (const auto& c : placement_cases()) EXPECT_EQ(git_writes(c, c.expected), git_writes(c, c.diff)) << c.name;
}

}  // namespace
}  // namespace bv
