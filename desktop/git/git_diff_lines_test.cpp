// A unified diff read line by line as git reads it: hunks by their counts, file headers only
// outside them.
#include "desktop/git/git_diff_lines.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bv {
namespace {

// One letter a line: H header, N names, @ hunk header, M miscounted hunk header, U unreadable hunk
// header, h hunk, l leftover.
std::string parts_of(std::string_view diff) {
  // One letter goes in for each line that read_diff_lines returns, in their order, so a letter's
  // place in the string is its line's place in the diff. A lost or extra line changes the string's
  // length, and an empty diff gives an empty string.
  std::string out;
  // The loop keeps the returned vector alive until it ends. The lines hold only views of text, so
  // the caller's diff has to outlive the loop too.
  for (const DiffLine& line : read_diff_lines(diff)) {
    // A part without a case here adds no letter and would shift the letters after it, so a new
    // DiffLinePart needs its own letter.
    switch (line.part) {
      case DiffLinePart::header: out += 'H'; break;
      case DiffLinePart::names: out += 'N'; break;
      case DiffLinePart::hunk_header: out += '@'; break;
      // M stands for a header that could be read but whose counts did not come out. The lines it
      // counted before the break still show as h after it.
      case DiffLinePart::miscounted_hunk_header: out += 'M'; break;
      case DiffLinePart::unreadable_hunk_header: out += 'U'; break;
      // A no-newline marker shares this letter with the counted lines: under "@@ -1 +1 @@" a
      // removed line, a marker, an added line and a marker give hhhh, though only two of them use
      // up a count.
      case DiffLinePart::hunk: out += 'h'; break;
      case DiffLinePart::leftover: out += 'l'; break;
    }
  }
  return out;
}

// Each case pairs a diff with the letters parts_of must give for it. To follow one, keep the old
// and new counts still open: "@@ -1 +1,2 @@" opens 1 and 2, "-a" leaves 0 and 2, and "-b" would
// take the old side below zero. The header then turns into M, and "-b" and "+c" are leftovers,
// which gives NNMhll.
TEST(DiffLines, HunksAreReadByTheirCounts) {
  // These two lines are names only if a hunk header follows, so the cases add one as the third
  // line, and the third letter tells how it was read.
  const std::string names = "--- a/a.sql\n+++ b/a.sql\n";
  const std::string marker = "\\ No newline at end of file\n";
  std::string ten_context;
  // Under "@@ -120,12 +130,11 @@" these ten lines leave 2 old and 1 new, "-a" leaves 1 and 1, and
  // " x" uses up both. That makes twelve lines of the hunk, and the "+b" after them is a leftover.
  for (int i = 0; i < 10; ++i) ten_context += " x\n";
  struct Case {
    std::string name, diff, parts;
  };
  // What a pair of "--- " and "+++ " lines becomes depends on what stands before it. Inside the
  // counts it is a removed and an added line; after them, without a hunk header behind it, two
  // leftovers; right after a "diff --git " line, names even without a hunk. So a git header that
  // breaks into a hunk gives NNMhHNN. In the case with sixteen digits the counts would come to 1
  // and take in the pair, but the header is unreadable and the pair is left over.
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
       names + "@@ -1 +1 @@\n--- old\n" + marker + "+++ new\n" + marker, "NN@hhhh"},
      {"lines after the counts", names + "@@ -1 +1 @@\n-a\n+b\n+c\n-d\n x\n", "NN@hhlll"},
      {"a line that would take a side below zero", names + "@@ -1 +1,2 @@\n-a\n-b\n+c\n", "NNMhll"},
      {"the end of the diff before the counts", names + "@@ -1,3 +1,3 @@\n-a\n+b\n", "NNMhh"},
      {"a pair after the counts without a hunk header", names + "@@ -1 +1 @@\n-a\n+b\n--- old\n+++ new\n",
       "NN@hhll"},
      {"a pair after the counts with a hunk header",
       names + "@@ -1 +1 @@\n-a\n+b\n--- /dev/null\n+++ b/c.sql\n@@ -0,0 +1 @@\n+x\n", "NN@hhNN@h"},
      {"two hunks, each with the pair at its edge",
       names + "@@ -1,2 +1,2 @@\n--- one\n+++ one\n x\n@@ -9,2 +9,2 @@\n y\n--- two\n+++ two\n", "NN@hhh@hhh"},
      {"a git header inside the counts", names + "@@ -1,3 +1,3 @@\n-a\ndiff --git a/a b/b\n--- a/b\n+++ b/b\n",
       "NNMhHNN"},
      {"a hunk header inside the counts", names + "@@ -1,3 +1,3 @@\n-a\n@@ -5 +5 @@\n-e\n+f\n", "NNMh@hh"},
      {"a hunk header without counts", names + "@@ here @@\n--- old\n+++ new\n x\n", "NNUlll"},
      {"lines before the first hunk", "--- a/a.sql\n-x\n+y\n" + names + "@@ -1 +1 @@\n-a\n+b\n", "lllNN@hh"},
      {"carriage returns and no last line feed", "--- a/a\r\n+++ b/a\r\n@@ -1 +1 @@\r\n--- x\r\n+++ y", "NN@hh"},
      // The no-newline marker: after a counted line only, and at least 12 characters long.
      {"a marker right after the hunk header", names + "@@ -1 +1 @@\n" + marker + "-a\n+b\n", "NNMlll"},
      {"two markers", names + "@@ -1,2 +1,2 @@\n-a\n" + marker + marker + " b\n+c\n", "NNMhhlll"},
      {"a short marker inside the counts", names + "@@ -1 +1 @@\n-a\n\\ 34567890\n+b\n", "NNMhll"},
      {"a short marker after the counts", names + "@@ -1 +1 @@\n-a\n+b\n\\ 345678901\n", "NN@hhl"},
      {"a marker of 12 characters after the counts", names + "@@ -1 +1 @@\n-a\n+b\n\\ 3456789012\n", "NN@hhh"},
      {"a marker after a hunk that counts nothing", names + "@@ -1,0 +1,0 @@\n" + marker, "NN@l"},
      // Bytes, not characters: "é" is two bytes of UTF-8.
      {"a marker of 12 bytes in 7 characters", names + "@@ -1 +1 @@\n-a\n\\ \u00e9\u00e9\u00e9\u00e9\u00e9\n+b\n", "NN@hhh"},
      {"a marker of 14 bytes in 8 characters", names + "@@ -1 +1 @@\n-a\n+b\n\\ \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\n", "NN@hhh"},
      {"a marker of 10 bytes in 6 characters", names + "@@ -1 +1 @@\n-a\n\\ \u00e9\u00e9\u00e9\u00e9\n+b\n", "NNMhll"},
      // Hunk header numbers: "0", or up to 9 digits without a leading zero.
      {"nine digits", names + "@@ -999999999,0 +999999999 @@\n+x\n", "NN@h"},
      {"ten digits", names + "@@ -1000000000,0 +1 @@\n+x\n", "NNUl"},
      {"sixteen digits", names + "@@ -5,0000000000000001 +5,0000000000000001 @@\n--- a/a.sql\n+++ b/a.sql\n",
       "NNUll"},
      {"nineteen digits", names + "@@ -5,1000000000000000001 +5,1 @@\n-x\n+y\n", "NNUll"},
      {"a leading zero", names + "@@ -01 +1 @@\n-a\n+b\n", "NNUll"},
      {"a leading zero in a count", names + "@@ -1,01 +1 @@\n-a\n+b\n", "NNUll"},
      {"no space before the closing @@", names + "@@ -1 +1@@\n-a\n+b\n", "NNUll"},
      {"a sign missing", names + "@@ 1 +1 @@\n-a\n+b\n", "NNUll"},
      {"text after the closing @@", names + "@@ -1 +1 @@ int main()\n-a\n+b\n", "NN@hh"},
      // git header blocks: git's own header lines, then the names, which a hunk header must follow.
      {"a mode change", "diff --git a/a b/a\nold mode 100644\nnew mode 100755\n", "HHH"},
      {"a rename", "diff --git a/a b/b\nsimilarity index 90%\nrename from a\nrename to b\n", "HHHH"},
      {"a binary patch", "diff --git a/a b/a\nGIT binary patch\nliteral 0\n", "Hll"},
      {"names in a block without a hunk", "diff --git a/a b/a\n--- a/a\n+++ b/a\n", "HNN"},
      {"a header line after the names", "diff --git a/a b/a\n--- a/a\n+++ b/a\nindex 1..2\n", "HNNl"},
      {"a header line outside a block", names + "@@ -1 +1 @@\n-a\n+b\nnew mode 100755\n", "NN@hhl"},
      {"two blocks",
       "diff --git a/a b/a\nold mode 100644\nnew mode 100755\ndiff --git a/a b/a\n--- a/a\n+++ b/a\n@@ -1 +1 @@\n-a\n+b\n",
       "HHHHNN@hh"},
  };
  for (const auto& c : cases) {
    // The trace lasts until the end of this pass of the loop and puts the case's name into a
    // failure message, since the two letter strings alone would not tell which diff was read.
    SCOPED_TRACE(c.name);
    // EXPECT_EQ lets the loop go on after a mismatch, so one run shows each case that fails.
    EXPECT_EQ(parts_of(c.diff), c.parts);
  }
}

// The layout's first fault, judged from the lines' parts.
TEST(DiffLines, TheFirstFaultOfTheLayout) {
  using F = DiffFaultKind;
  const std::string names = "--- a/a\n+++ b/a\n";
  const std::string good = names + "@@ -1 +1 @@\n-a\n+b\n";
  const std::string git_block = "diff --git a/a b/a\nold mode 100644\nnew mode 100755\n";
  struct Case {
    std::string name, diff;
    std::optional<DiffFault> fault;
  };
  const std::vector<Case> cases = {
      {"a hunk", good, std::nullopt},
      {"a git diff", "diff --git a/a b/a\nindex 1..2 100644\n" + good, std::nullopt},
      {"a git header without names", "diff --git a/a b/a\nindex 1..2 100644\n@@ -1 +1 @@\n-a\n+b\n", std::nullopt},
      {"a mode change alone", git_block, std::nullopt},
      {"empty lines at the very end", good + "\n\r\n\n", std::nullopt},
      {"empty lines at the end of a block", git_block + "\n", std::nullopt},
      {"empty lines at the very start", "\n\r\n" + good, std::nullopt},
      {"empty lines at both ends", "\n" + git_block + "\n\n", std::nullopt},
      {"git's own rename header", "diff --git a/a b/b\nsimilarity index 90%\nrename from a\nrename to b\n" + names +
       "@@ -1 +1 @@\n-a\n+b\n", std::nullopt},
      {"a format-patch signature", good + "-- \n2.43.0\n", std::nullopt},
      {"a format-patch signature and empty lines", good + "\n-- \n2.39.2.windows.1\n\n", std::nullopt},
      {"a format-patch signature after a block", git_block + "-- \n2.43.0\n", std::nullopt},
      // The file's header once: git would apply a second one on top of the first.
      {"a mode change, then a hunk of the file", git_block + "diff --git a/a b/a\n" + good,
       DiffFault{F::second_file_header, 4}},
      {"two hunks and the file's header again", good + "@@ -5 +5 @@\n-e\n+f\n" + good,
       DiffFault{F::second_file_header, 9}},
      {"names after a hunk", good + names + "@@ -5 +5 @@\n-e\n+f\n", DiffFault{F::second_file_header, 6}},
      {"a git header twice", "diff --git a/a b/a\ndiff --git a/a b/a\n" + good, DiffFault{F::second_file_header, 2}},
      {"a git header after names", good + "diff --git a/a b/a\n", DiffFault{F::second_file_header, 6}},
      {"a second header after empty lines at the start", "\n" + good + good, DiffFault{F::second_file_header, 7}},
      {"nothing", "", DiffFault{F::no_header, 1}},
      {"a hunk alone", "@@ -1 +1 @@\n-a\n+b\n", DiffFault{F::no_header, 1}},
      {"a lone minus header", "--- a/a\n@@ -1 +1 @@\n-a\n+b\n", DiffFault{F::no_header, 1}},
      {"an added line first", "+evil\n" + good, DiffFault{F::not_begun_by_header, 1}},
      {"a marker first", "\\ No newline at end of file\n" + good, DiffFault{F::not_begun_by_header, 1}},
      {"a mode line first", "new mode 100755\n" + good, DiffFault{F::not_begun_by_header, 1}},
      {"an added line after an empty one", "\n+evil\n" + good, DiffFault{F::not_begun_by_header, 2}},
      {"only empty lines", "\n\r\n", DiffFault{F::no_header, 1}},
      {"names without a hunk after empty lines", "\n" + names, DiffFault{F::names_without_hunk, 2}},
      {"a signature line alone", good + "-- \n", DiffFault{F::outside_hunks, 6}},
      {"a signature without a version", good + "-- \nversion 2\n", DiffFault{F::outside_hunks, 6}},
      {"a signature with two lines", good + "-- \n2.43.0\nmore\n", DiffFault{F::outside_hunks, 6}},
      {"a signature before a hunk line", good + "-- \n2.43.0\n+c\n", DiffFault{F::outside_hunks, 6}},
      {"a removed line '- ' inside the counts, then a signature", names + "@@ -1,2 +1 @@\n-a\n-- \n+b\n-- \n2.43.0\n",
       std::nullopt},
      {"a signature that the counts run into", names + "@@ -1,2 +1 @@\n-a\n-- \n2.43.0\n", DiffFault{F::miscounted_hunk, 3}},
      {"names that no hunk follows", names, DiffFault{F::names_without_hunk, 1}},
      {"names that an empty line follows", names + "\n", DiffFault{F::names_without_hunk, 1}},
      {"names in a block that no hunk follows", "diff --git a/a b/a\n" + names, DiffFault{F::names_without_hunk, 2}},
      {"names in a block, then a header line", "diff --git a/a b/a\n" + names + "index 1..2\n@@ -1 +1 @@\n-a\n+b\n",
       DiffFault{F::names_without_hunk, 2}},
      {"an unreadable hunk header", names + "@@ -01 +1 @@\n-a\n+b\n", DiffFault{F::unreadable_hunk_header, 3}},
      {"an unreadable second hunk header", good + "@@ -5 +5@@\n-e\n+f\n", DiffFault{F::unreadable_hunk_header, 6}},
      {"a hunk that runs past the end", names + "@@ -1,3 +1,3 @@\n-a\n+b\n", DiffFault{F::miscounted_hunk, 3}},
      {"a hunk whose side would go below zero", names + "@@ -1 +1,2 @@\n-a\n-b\n+c\n+d\n",
       DiffFault{F::miscounted_hunk, 3}},
      {"a hunk that runs into the next", names + "@@ -1,2 +1,2 @@\n-a\n+b\n@@ -5 +5 @@\n-e\n+f\n",
       DiffFault{F::miscounted_hunk, 3}},
      {"a removed line left over", good + "-c\n", DiffFault{F::outside_hunks, 6}},
      {"an added line left over", good + "+c\n", DiffFault{F::outside_hunks, 6}},
      {"a context line left over", good + " c\n", DiffFault{F::outside_hunks, 6}},
      {"an empty line before a left-over line", good + "\n+c\n", DiffFault{F::outside_hunks, 6}},
      {"an empty line before the next hunk", good + "\n@@ -5 +5 @@\n-e\n+f\n", DiffFault{F::outside_hunks, 6}},
      {"a line in a header block", "diff --git a/a b/a\nsome text\n" + good, DiffFault{F::outside_hunks, 2}},
      {"an empty line in a header block", "diff --git a/a b/a\n\n" + good, DiffFault{F::outside_hunks, 2}},
      {"a binary patch", "diff --git a/a b/a\nGIT binary patch\nliteral 0\n", DiffFault{F::outside_hunks, 2}},
      {"a mode line after a hunk", good + "old mode 100644\n", DiffFault{F::outside_hunks, 6}},
      {"names after a hunk without one", good + names + " x\n", DiffFault{F::outside_hunks, 6}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fault is judged from what read_diff_lines returns, not from hand-made lines, so a
    // failure here can come from either function; the letters of the test above help to tell
    // which.
    EXPECT_EQ(diff_layout_fault(read_diff_lines(c.diff)), c.fault);
  }
}

// The three lines end in a carriage return and line feed, in a line feed alone, and in nothing. As
// the missing counts are 1, "--- x" and "+++ y" are lines of the hunk, not names.
TEST(DiffLines, KeepEachLinesTextWithoutItsLineEnd) {
  // Both sides hold views of string literals, which last for the whole program, so the texts can
  // still be compared after the call.
  EXPECT_EQ(read_diff_lines("@@ -1 +1 @@\r\n--- x\n+++ y"),
            (std::vector<DiffLine>{{"@@ -1 +1 @@", DiffLinePart::hunk_header},
                                   {"--- x", DiffLinePart::hunk},
                                   {"+++ y", DiffLinePart::hunk}}));
}

}  // namespace
}  // namespace bv
