// A unified diff read line by line as git reads it: hunks by their counts, file headers only
// outside them.
#include "desktop/git/file_diff.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bv {
namespace {

// One letter a line: H header, N names, @ hunk header, M miscounted hunk header, U unreadable hunk
// header, h hunk, l leftover.
std::string parts_of(std::string_view diff) {
  // The answer holds one letter for each line read, in order, so a line that the reader drops,
  // doubles or moves shows up as a wrong length or place in the string, and not just as a wrong
  // part.
  std::string out;
  const FileDiff read = read_file_diff(diff);
  for (const DiffLine& line : read.lines) {
    // There is no default branch: a part added to DiffLinePart without a letter here appends
    // nothing, which leaves the string one letter short instead of hiding the line under another
    // part's letter. A compiler that warns about unhandled enumerators will point here as well.
    switch (line.part) {
      case DiffLinePart::header: out += 'H'; break;
      case DiffLinePart::names: out += 'N'; break;
      case DiffLinePart::hunk_header: out += '@'; break;
      case DiffLinePart::miscounted_hunk_header: out += 'M'; break;
      case DiffLinePart::unreadable_hunk_header: out += 'U'; break;
      case DiffLinePart::hunk: out += 'h'; break;
      case DiffLinePart::leftover: out += 'l'; break;
    }
  }
  return out;
}

// The counts decide before the look of a line does. After "@@ -1 +1 @@" one old and one new line
// are due, so "--- old" is a removed line "-- old" and "+++ new" an added line "++ new". Both
// counts are then zero, and a following "+extra" is left over: "NN@hhl". Reading the pair as file
// names there would split one file's diff in two.
TEST(DiffLines, HunksAreReadByTheirCounts) {
  // These two lines are names outside a git header block only when a line that begins with "@@"
  // follows them. Most cases therefore append a hunk header directly, and their expected letters
  // begin with "NN".
  const std::string names = "--- a/a.sql\n+++ b/a.sql\n";
  // The doubled backslash is one character in the text, so the marker has 27 characters before its
  // line feed, well above the shortest length accepted. Cases about that limit spell out their own
  // marker.
  const std::string marker = "\\ No newline at end of file\n";
  std::string ten_context;
  // Ten context lines use up ten on each side of "@@ -120,12 +130,11 @@", which leaves two old and
  // one new. "-a" takes one old line and " x" the last of both, so twelve lines are counted and
  // "+b" is left over. Reading just the first digit of a count would stop the hunk far too early.
  for (int i = 0; i < 10; ++i) ten_context += " x\n";
  // The name is what a failure prints, the diff is the input, and parts is the expected answer in
  // the letters of parts_of. The rows fill these by position, so the order of the members matters.
  struct Case {
    std::string name, diff, parts;
  };
  // A hunk that breaks off keeps the lines counted so far, and its header turns to M. With "@@ -1
  // +1,2 @@", "-a" uses the one old line; "-b" then finds none left and ends the hunk, so "-b" and
  // "+c" are leftovers: "NNMhll". Two markers in a row break it the same way, because the second
  // does not follow a counted line. With counts of zero no line is counted at all, so even one
  // marker is left over.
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
      // GNU diff's own line before its names, which git passes over.
      {"GNU diff's line", "diff -ruN a/a.sql b/a.sql\n" + names + "@@ -1 +1 @@\n-a\n+b\n", "HNN@hh"},
      {"GNU diff's line before names without a hunk", "diff -ruN a/a.sql b/a.sql\n" + names + "x\n", "llll"},
      {"GNU diff's line before a hunk header", "diff -u a b\n@@ -1 +1 @@\n-a\n+b\n", "l@hh"},
      {"GNU diff's line after a git header line", "diff --git a/a b/a\ndiff -u a b\n" + names + "@@ -1 +1 @@\n-a\n+b\n",
       "HHNN@hh"},
  };
  for (const auto& c : cases) {
    // The trace puts the case's name into each failure message. Without it a mismatch would show
    // two strings of letters and not say which row they belong to.
    SCOPED_TRACE(c.name);
    // EXPECT lets the loop go on after a mismatch, so one run lists all the rows that a change to
    // the reader has altered.
    EXPECT_EQ(parts_of(c.diff), c.parts);
  }
}

// The layout's first fault, judged from the lines' parts.
TEST(DiffLines, TheFirstFaultOfTheLayout) {
  using F = DiffFaultKind;
  // The pair is also used without a hunk after it. Outside a git header block its lines are then
  // leftovers rather than names, yet at the start of a diff the fault is still names_without_hunk,
  // on the line of the "--- " half.
  const std::string names = "--- a/a\n+++ b/a\n";
  const std::string good = names + "@@ -1 +1 @@\n-a\n+b\n";
  const std::string git_block = "diff --git a/a b/a\nold mode 100644\nnew mode 100755\n";
  // A fault is its kind and a line number that counts from 1, with empty lines included. An empty
  // optional means that the layout has no fault.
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
      {"GNU diff's line", "diff -ruN a/a b/a\n" + good, std::nullopt},
      {"GNU diff's line after empty lines", "\ndiff -ruN a/a b/a\n" + good, std::nullopt},
      {"GNU diff's line and names after a hunk", good + "diff -ruN a/a b/a\n" + good, DiffFault{F::second_file_header, 6}},
      {"GNU diff's line inside a git header", "diff --git a/a b/a\ndiff -u a/a b/a\n" + good,
       DiffFault{F::second_file_header, 2}},
      {"a diff line without names", "diff -u a/a b/a\n@@ -1 +1 @@\n-a\n+b\n", DiffFault{F::no_header, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the optionals checks three things at once: whether there is a fault, its kind and
    // its line.
    EXPECT_EQ(read_file_diff(c.diff).fault, c.fault);
  }
}

// What the file header tells git to do with the file: create it, delete it, and the mode it
// names. GNU diff names a missing file by the epoch in its own time zone, which git reads only
// in a diff without a git header, only after the last TAB, and not before a carriage return.
TEST(DiffLines, TheFileHeaderTellsWhatGitDoesToTheFile) {
  // The header is all the text before the hunk. Members that a row leaves out keep their defaults,
  // so a row with just a name and a header expects a plain change: nothing created, nothing
  // deleted and no mode. The modes are octal literals, and dropping the leading zero would make
  // them other numbers.
  struct Case {
    std::string name, header;
    bool creates = false, deletes = false;
    std::optional<std::uint32_t> new_mode;
  };
  // The "+++ " side carries an ordinary date, so the stamp under test is the sole thing that can
  // mark a file as missing. It sits on the old side, where a match means that the file is created.
  const auto stamp_on_minus = [](std::string stamp) { return "--- a/a\t" + stamp + "\n+++ b/a\t2024-05-01 10:00:00 +0200\n"; };
  // A stamp matches when its time minus its zone is the epoch. 16:00 on 31 December at -0800 is 16
  // + 8 = 24 hours, midnight in UTC; 29:00 at +2900 is 29 - 29 = 0. Midnight at +0100 is an hour
  // too early and does not match. Creating and deleting are never both expected: the epoch on both
  // sides creates, while the epoch against /dev/null deletes.
  const std::vector<Case> cases = {
      {"a change", "--- a/a\n+++ b/a\n"},
      {"a new file", "diff --git a/a b/a\nnew file mode 100755\nindex 0000000..1111111\n--- /dev/null\n+++ b/a\n", true,
       false, 0100755},
      {"a deleted file", "diff --git a/a b/a\ndeleted file mode 100644\nindex 1111111..0000000\n--- a/a\n+++ /dev/null\n",
       false, true},
      {"/dev/null with a time stamp", "--- /dev/null\t1970-01-01\n+++ b/a\n", true},
      {"a mode change", "diff --git a/a b/a\nold mode 100644\nnew mode 100755\n--- a/a\n+++ b/a\n", false, false, 0100755},
      {"an index line's mode", "diff --git a/a b/a\nindex 1111111..2222222 100755\n--- a/a\n+++ b/a\n"},
      // git reads the number and passes over what follows a space, a TAB or a carriage return.
      {"a mode with a word after it", "diff --git a/a b/a\nold mode 100644\nnew mode 100755 junk\n--- a/a\n+++ b/a\n", false,
       false, 0100755},
      {"a mode after two spaces", "diff --git a/a b/a\nold mode 100644\nnew mode  100755\n--- a/a\n+++ b/a\n", false, false,
       0100755},
      {"a mode and a comment after a TAB", "diff --git a/a b/a\nold mode 100644\nnew mode 100755\t# exec\n--- a/a\n+++ b/a\n",
       false, false, 0100755},
      {"a new file's mode and a note", "diff --git a/a b/a\nnew file mode 100755 (executable)\n--- /dev/null\n+++ b/a\n", true,
       false, 0100755},
      {"a mode after a vertical tab", "diff --git a/a b/a\nold mode 100644\nnew mode \v100755\n--- a/a\n+++ b/a\n", false,
       false, 0100755},
      // A vertical tab or a no-break space after it is no white space to git: no mode at all.
      {"a mode before a vertical tab", "diff --git a/a b/a\nold mode 100644\nnew mode 100755\v\n--- a/a\n+++ b/a\n"},
      {"a mode before a no-break space", "diff --git a/a b/a\nold mode 100644\nnew mode 100755\u00a0x\n--- a/a\n+++ b/a\n"},
      {"a mode glued to a word", "diff --git a/a b/a\nold mode 100644\nnew mode 100755junk\n--- a/a\n+++ b/a\n"},
      {"GNU diff's new file", "diff -ruN a/a b/a\n" + stamp_on_minus("1970-01-01 00:00:00.000000000 +0000"), true},
      {"GNU diff's deleted file", "diff -ruN a/a b/a\n--- a/a\t2024-05-01 10:00:00 +0200\n+++ b/a\t1970-01-01 00:00:00 +0000\n",
       false, true},
      {"the epoch on both sides", "--- a/a\t1970-01-01 00:00:00 +0000\n+++ b/a\t1970-01-01 00:00:00 +0000\n", true},
      {"the epoch and /dev/null", "--- a/a\t1970-01-01 00:00:00 +0000\n+++ /dev/null\n", false, true},
      {"the epoch west of Greenwich", stamp_on_minus("1969-12-31 16:00:00 -0800"), true},
      {"the epoch with a colon in the zone", stamp_on_minus("1969-12-31 16:00:00.000 -08:00"), true},
      {"the epoch east of Greenwich", stamp_on_minus("1970-01-01 01:30:00 +0130"), true},
      {"the epoch at hour 29", stamp_on_minus("1970-01-01 29:00:00 +2900"), true},
      {"the epoch after two TABs", "--- a/a\tx\t1970-01-01 00:00:00 +0000\n+++ b/a\n", true},
      {"a zero of another zone", stamp_on_minus("1970-01-01 00:00:00 +0100")},
      {"one second after the epoch", stamp_on_minus("1970-01-01 00:00:01 +0000")},
      {"a fraction that is not zero", stamp_on_minus("1970-01-01 00:00:00.0001 +0000")},
      {"a fraction without digits", stamp_on_minus("1970-01-01 00:00:00. +0000")},
      {"an hour of one digit", stamp_on_minus("1970-01-01 0:00:00 +0000")},
      {"a zone of three digits", stamp_on_minus("1970-01-01 00:00:00 +000")},
      {"a zone without its space", stamp_on_minus("1970-01-01 00:00:00+0000")},
      {"text after the zone", stamp_on_minus("1970-01-01 00:00:00 +0000 ")},
      {"text after a last TAB", "--- a/a\t1970-01-01 00:00:00 +0000\tx\n+++ b/a\n"},
      {"the epoch after a space", "--- a/a 1970-01-01 00:00:00 +0000\n+++ b/a\n"},
      {"the epoch before a carriage return", "--- a/a\t1970-01-01 00:00:00 +0000\r\n+++ b/a\r\n"},
      {"the epoch in a git diff", "diff --git a/a b/a\n--- a/a\t1970-01-01 00:00:00 +0000\n+++ b/a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each header gets the same hunk, so that its names are followed by a hunk header and the
    // layout has no fault. The hunk counts one old and one new line even where the file is created
    // or deleted, so these answers must come from the header and not from the counts. The text is
    // a named string because it has to outlive any view that the result keeps into it.
    const std::string text = c.header + "@@ -1 +1 @@\n-a\n+b\n";
    const FileDiff diff = read_file_diff(text);
    // A mode that cannot be read is no fault of the layout: "new mode 100755junk" still begins
    // like a git header line, so the row expects no fault and simply no mode.
    EXPECT_EQ(diff.fault, std::nullopt);
    EXPECT_EQ(diff.creates, c.creates);
    EXPECT_EQ(diff.deletes, c.deletes);
    // An empty optional says that the header sets no mode, which differs from any number. The mode
    // at the end of an index line counts as none here.
    EXPECT_EQ(diff.new_mode, c.new_mode);
  }
}

// A hunk's lines, side by side, each with whether a line feed ends it, and what the reading tells
// of the hunk: its trailing context and the markers.
TEST(DiffLines, HunkLinesAndMarkers) {
  const std::string marker = "\\ No newline at end of file\n";
  // The hunk is written with its header but without the file names, which the loop puts in front.
  // A context line belongs to both sides, so it is expected in old_side and in new_side.
  struct Case {
    std::string name, hunk;
    std::string old_side, new_side;  // each line, "$" after one that no line feed ends
    std::size_t trailing, misplaced, new_marker;
  };
  const std::vector<Case> cases = {
      {"context and changes", "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n", "a|b|c|", "a|B|c|", 1, 0, 0},
      {"no trailing context", "@@ -1,2 +1,2 @@\n a\n-b\n+B\n", "a|b|", "a|B|", 0, 0, 0},
      {"a carriage return kept", "@@ -1 +1 @@\n-b\r\n+B\r\n", "b\r|", "B\r|", 0, 0, 0},
      {"an empty context line", "@@ -1,2 +1,2 @@\n\n-b\n+B\n", "|b|", "|B|", 0, 0, 0},
      {"markers on both sides", "@@ -1 +1 @@\n-b\n" + marker + "+B\n" + marker, "b$|", "B$|", 0, 0, 7},
      {"a marker after context", "@@ -1 +1 @@\n b\n" + marker, "b$|", "b$|", 1, 0, 5},
      {"a marker that joins two added lines", "@@ -1 +1,3 @@\n a\n+x\n" + marker + "+y\n", "a|", "a|x$|y|", 0, 6, 6},
      {"a marker before a context line", "@@ -1,2 +1,2 @@\n-a\n" + marker + "+b\n c\n", "a$|c|", "b|c|", 1, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "--- a/a\n+++ b/a\n" + c.hunk;
    const FileDiff diff = read_file_diff(text);
    // This must be an ASSERT, because hunks[0] on an empty list is undefined behaviour. A failure
    // leaves the whole test, so the rows after it are not run.
    ASSERT_EQ(diff.hunks.size(), 1u);
    const DiffHunk& hunk = diff.hunks[0];
    // Each call starts a new HunkLines at the top of the hunk, so reading the old side does not
    // use up lines of the new one. An empty context line still gives an entry with empty text,
    // shown as a bare "|", and does not end the loop.
    auto side = [&](char which) {
      std::string out;
      HunkLines lines(diff, hunk);
      while (const auto line = lines.next(which)) out += std::string(line->text) + (line->breaks ? "|" : "$|");
      return out;
    };
    // The text of these lines keeps a carriage return, as in "b\r|", since it is part of the
    // file's content. The text of a DiffLine has it taken off.
    EXPECT_EQ(side('-'), c.old_side);
    EXPECT_EQ(side('+'), c.new_side);
    EXPECT_EQ(hunk.trailing_context, c.trailing);
    EXPECT_EQ(hunk.misplaced_marker, c.misplaced);
    EXPECT_EQ(hunk.new_side_marker, c.new_marker);
  }
}

// Three line ends are tried: a carriage return with a line feed, a line feed alone, and none at
// the end of the text. Each text comes out bare, and the flag is true just for the line that had
// the carriage return, so that it is not lost. The diff has no file names, which shows that the
// lines are given even when the layout has a fault.
TEST(DiffLines, KeepEachLinesTextWithoutItsLineEnd) {
  EXPECT_EQ(read_file_diff("@@ -1 +1 @@\r\n--- x\n+++ y").lines,
            (std::vector<DiffLine>{{"@@ -1 +1 @@", DiffLinePart::hunk_header, true},
                                   {"--- x", DiffLinePart::hunk, false},
                                   {"+++ y", DiffLinePart::hunk, false}}));
}

}  // namespace
}  // namespace bv
