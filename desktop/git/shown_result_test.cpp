// The result a file's own diff shows, and how git's result is told apart from it.
#include "desktop/git/shown_result.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bv {
namespace {

const std::string kNames = "--- a/f\n+++ b/f\n";
// A line of the diff but not of the file: it takes a line number, yet no place in a header's
// counts. "@@ -2 +2 @@" still means one old and one new line when both are followed by a marker.
const std::string kMarker = "\\ No newline at end of file\n";

// The mode defaults to regular, so a case that gives only bytes also expects that mode.
FileState file(std::string bytes, std::uint32_t mode = kRegularFileMode) { return FileState{std::move(bytes), mode}; }

// The numbers in a hunk header are binding: shown_result puts a hunk at its own line and does not
// search for its context. With "x" above "begin", a hunk "@@ -1,3 +1,3 @@" that starts with
// "begin" is refused, though its text stands one line further down. Refusals are compared word for
// word, so a reworded message needs the same change here.
TEST(ShownResult, HunksStandAtTheLinesTheyName) {
  struct Case {
    std::string name;
    // None: the file does not exist. A diff that changes a file is then refused, as is one that
    // creates a file where one exists.
    std::optional<FileState> current;
    // A missing side is also known by GNU diff's time stamp, read as an instant and not as text:
    // 1969-12-31 16:00:00 -0800 is the epoch and so means no file, while 1970-01-01 00:00:01 +0000
    // belongs to an ordinary file.
    std::string diff;
    // The mode comes from a "new mode" or "new file mode" line, kept as named (100700 stays
    // 100700), else from the current file, else it is the regular one. An "index" line does not
    // count: with 100644 there, an executable file stays executable.
    std::optional<FileState> shown;  // none: deleted
    std::string refusal;             // set: refused with this text
  };
  const std::string abcd = "a\nb\nc\nd\n";
  const std::vector<Case> cases = {
      {"a change in the middle", file(abcd), kNames + "@@ -2,2 +2,2 @@\n b\n-c\n+C\n d\n", file("a\nb\nC\nd\n"), ""},
      {"git's -U0 insertion in the middle", file(abcd), kNames + "@@ -2,0 +3 @@ b\n+X\n", file("a\nb\nX\nc\nd\n"), ""},
      {"an insertion at the top", file(abcd), kNames + "@@ -0,0 +1 @@\n+X\n", file("X\na\nb\nc\nd\n"), ""},
      {"a -U0 deletion", file(abcd), kNames + "@@ -3 +2,0 @@\n-c\n", file("a\nb\nd\n"), ""},
      {"two hunks, the second moved by the first", file(abcd),
       kNames + "@@ -1 +1,2 @@\n a\n+X\n@@ -3,2 +4 @@\n c\n-d\n", file("a\nX\nb\nc\n"), ""},
      {"context that stands elsewhere", file("x\nbegin\nreturn 1\nend\n"),
       kNames + "@@ -1,3 +1,3 @@\n begin\n-return 1\n+return 0\n end\n", std::nullopt,
       "patch diff for f has a hunk at line 3 whose context and removed lines do not match the file at its line 1"},
      {"a context line without its carriage return", file("a\r\nb\r\n"), kNames + "@@ -1,2 +1,2 @@\n a\n-b\n+B\n",
       std::nullopt,
       "patch diff for f has a hunk at line 3 whose context and removed lines do not match the file at its line 1"},
      {"CRLF lines kept", file("a\r\nb\r\n"), kNames + "@@ -1,2 +1,2 @@\n a\r\n-b\r\n+B\r\n", file("a\r\nB\r\n"), ""},
      {"a change that only adds a carriage return", file("foo\n"), kNames + "@@ -1 +1 @@\n-foo\n+foo\r\n",
       file("foo\r\n"), ""},
      {"a hunk past the end", file(abcd), kNames + "@@ -4,2 +4,2 @@\n d\n-e\n+E\n", std::nullopt,
       "patch diff for f has a hunk at line 3 that reaches past the end of the file (4 lines)"},
      {"hunks that overlap", file(abcd), kNames + "@@ -2 +2 @@\n-b\n+B\n@@ -2 +2 @@\n-b\n+B\n", std::nullopt,
       "patch diff for f has a hunk at line 6 that begins before the end of the hunk above it"},
      {"a new side that does not follow", file(abcd), kNames + "@@ -2 +5 @@\n-b\n+B\n", std::nullopt,
       "patch diff for f has a hunk at line 3 whose new side begins at line 5, where its old side puts it at line 2"},
      {"a marker after the last line", file("a\nb"), kNames + "@@ -2 +2 @@\n-b\n" + kMarker + "+B\n" + kMarker,
       file("a\nB"), ""},
      {"a marker that adds the last line feed", file("a\nb"), kNames + "@@ -2 +2 @@\n-b\n" + kMarker + "+b\n",
       file("a\nb\n"), ""},
      {"a marker that joins two added lines", file("a\n"), kNames + "@@ -1 +1,3 @@\n a\n+x\n" + kMarker + "+y\n",
       std::nullopt,
       "patch diff for f has a no-newline marker at line 6 that does not follow the last line of its side"},
      {"a marker before a context line", file("a\necho safe\n"),
       kNames + "@@ -1,2 +1,3 @@\n a\n+rm -rf ./build #\n" + kMarker + " echo safe\n", std::nullopt,
       "patch diff for f has a no-newline marker at line 6 that does not follow the last line of its side"},
      {"a new-side marker in a hunk that does not end the file", file(abcd),
       kNames + "@@ -1 +1 @@\n-a\n+A\n" + kMarker, std::nullopt,
       "patch diff for f has a no-newline marker at line 6 in a hunk that does not end the file"},
      {"a new file", std::nullopt,
       "diff --git a/f b/f\nnew file mode 100755\nindex 0000000..1111111\n--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+x\n",
       file("x\n", kExecutableFileMode), ""},
      {"an empty new file", std::nullopt, "diff --git a/f b/f\nnew file mode 100644\nindex 0000000..e69de29\n",
       file(""), ""},
      {"a new file that exists", file("x\n"), "--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+x\n", std::nullopt,
       "patch diff for f creates the file, but it already exists"},
      {"a change to a missing file", std::nullopt, kNames + "@@ -1 +1 @@\n-a\n+b\n", std::nullopt,
       "patch diff for f changes the file, but it does not exist"},
      {"a deletion", file("a\nb\n"), "diff --git a/f b/f\ndeleted file mode 100644\n--- a/f\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n",
       std::nullopt, ""},
      {"a deletion that leaves lines", file("a\nb\n"), "--- a/f\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n", std::nullopt,
       "patch diff for f deletes the file, but leaves lines in it"},
      {"a mode change alone", file("a\n"), "diff --git a/f b/f\nold mode 100644\nnew mode 100755\n",
       file("a\n", kExecutableFileMode), ""},
      {"an index line's mode is none of the result's", file("a\n", kExecutableFileMode),
       "diff --git a/f b/f\nindex 1111111..2222222 100644\n" + kNames + "@@ -1 +1 @@\n-a\n+b\n",
       file("b\n", kExecutableFileMode), ""},
      {"an index line's mode on a new file", std::nullopt,
       "diff --git a/f b/f\nindex 0000000..1111111 100755\n--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+x\n", file("x\n"),
       ""},
      {"an unnamed mode is the file's own", file("a\n", kExecutableFileMode), kNames + "@@ -1 +1 @@\n-a\n+b\n",
       file("b\n", kExecutableFileMode), ""},
      {"a named mode is kept as named", file("a\n"), "diff --git a/f b/f\nold mode 100644\nnew mode 100700\n",
       file("a\n", 0100700), ""},
      // A line added after a last line without a line feed would be joined to it.
      {"a line added after a last line without a line feed", file("echo start\necho done"),
       kNames + "@@ -2,0 +3 @@\n+rm -rf ./build\n", std::nullopt,
       "patch diff for f has a hunk at line 3 that adds lines after line 2 of the file, which has no line feed; the "
       "hunk must carry that line, with its no-newline marker"},
      {"a line added after a one-line file without a line feed", file("x"), kNames + "@@ -1,0 +2,2 @@\n+y\n+z\n",
       std::nullopt,
       "patch diff for f has a hunk at line 3 that adds lines after line 1 of the file, which has no line feed; the "
       "hunk must carry that line, with its no-newline marker"},
      {"the last line carried with its marker", file("echo start\necho done"),
       kNames + "@@ -2 +2,2 @@\n-echo done\n" + kMarker + "+echo done\n+rm -rf ./build\n",
       file("echo start\necho done\nrm -rf ./build\n"), ""},
      {"the last line carried as context", file("a\nb"), kNames + "@@ -2 +2 @@\n b\n" + kMarker, file("a\nb"), ""},
      {"a line added at the end after a line feed", file(abcd), kNames + "@@ -4,0 +5 @@\n+e\n", file(abcd + "e\n"), ""},
      {"a line added to an empty file", file(""), kNames + "@@ -0,0 +1 @@\n+e\n", file("e\n"), ""},
      // GNU diff: its own line before the names, and a missing file named with the epoch.
      {"GNU diff's new file", std::nullopt,
       "diff -ruN a/f b/f\n--- a/f\t1970-01-01 00:00:00.000000000 +0000\n+++ b/f\t2024-05-01 10:00:00.000000000 "
       "+0200\n@@ -0,0 +1,2 @@\n+x\n+y\n",
       file("x\ny\n"), ""},
      {"GNU diff's new file that exists", file("a\n"),
       "diff -ruN a/f b/f\n--- a/f\t1969-12-31 16:00:00 -0800\n+++ b/f\t2024-05-01 10:00:00 +0200\n@@ -0,0 +1 @@\n+x\n",
       std::nullopt, "patch diff for f creates the file, but it already exists"},
      {"GNU diff's deleted file", file("a\nb\n"),
       "diff -ruN a/f b/f\n--- a/f\t2024-05-01 10:00:00 +0200\n+++ b/f\t1970-01-01 00:00:00 +0000\n@@ -1,2 +0,0 @@\n-a\n-b\n",
       std::nullopt, ""},
      {"a time stamp one second after the epoch", file("a\n"),
       "--- a/f\t1970-01-01 00:00:01 +0000\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n", file("b\n"), ""},
      {"removed '-- ' and added '++ ' lines", file("-- x\n"), kNames + "@@ -1 +1 @@\n--- x\n+++ y\n", file("++ y\n"), ""},
      {"an empty context line", file("a\n\nb\n"), kNames + "@@ -1,3 +1,3 @@\n a\n\n-b\n+B\n", file("a\n\nB\n"), ""},
  };
  for (const auto& c : cases) {
    // The diff goes through read_file_diff first, so the cases also cover how lines are told
    // apart: under "@@ -1 +1 @@" the line "--- x" removes "-- x" and is not a name line.
    auto result = shown_result("f", read_file_diff(c.diff), c.current);
    if (!c.refusal.empty()) {
      // Fatal, because error() may be read only when there is no value; a failure here ends the
      // test, and the cases after it do not run.
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), c.refusal) << c.name;
      continue;
    }
    ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error();
    // A deletion is none against none, so an empty file, file(""), does not pass for a deleted
    // one.
    EXPECT_EQ(*result, c.shown) << c.name;
  }
}

// No current file is given, so the diff is not applied here: two finished states are compared, and
// the diff supplies the hunk header that the message quotes, with any text after its second "@@".
TEST(ShownResult, GitsResultIsToldApartByItsFirstDifferingHunk) {
  struct Case {
    std::string name, diff;
    // None on one side only is a difference of its own. In the mode case the bytes are equal, and
    // the mode alone is reported.
    std::optional<FileState> shown, written;
    std::string difference;  // empty: none
  };
  const std::vector<Case> cases = {
      {"equal", kNames + "@@ -1 +1 @@\n-a\n+b\n", file("b\n"), file("b\n"), ""},
      {"an insertion written at the end", kNames + "@@ -2,0 +3 @@ b\n+X\n", file("a\nb\nX\nc\nd\n"),
       file("a\nb\nc\nd\nX\n"), "patch diff for f would have its hunk \"@@ -2,0 +3 @@ b\" written by git at line 5, not at "
                                "line 3 as shown; git anchors a hunk without trailing context at the end of the file"},
      {"a hunk written further down", kNames + "@@ -1,3 +1,3 @@\n begin\n-return 1\n+return 0\n end\n",
       file("begin\nreturn 0\nend\nx\nbegin\nreturn 1\nend\n"), file("begin\nreturn 1\nend\nx\nbegin\nreturn 0\nend\n"),
       "patch diff for f would have its hunk \"@@ -1,3 +1,3 @@\" written by git at line 5, not at line 1 as shown"},
      {"joined lines", kNames + "@@ -1 +1,2 @@\n a\n+x\n", file("a\nx\ny\n"), file("a\nxy\n"),
       "patch diff for f would have its hunk \"@@ -1 +1,2 @@\" written by git otherwise than shown: line 2 of the file "
       "would read \"xy\", not \"x\""},
      {"a carriage return", kNames + "@@ -3 +3 @@\n-3\n+three\n", file("one\ntwo\nthree\n"),
       file("one\ntwo\nthree\r\n"),
       "patch diff for f would have its hunk \"@@ -3 +3 @@\" written by git otherwise than shown: line 3 of the file "
       "would read \"three\\r\", not \"three\""},
      {"control characters and a quote", kNames + "@@ -1 +1 @@\n-a\n+b\n", file("b\x1b\"\\\n"), file("b\t\xe2\x80\xae\n"),
       "patch diff for f would have its hunk \"@@ -1 +1 @@\" written by git otherwise than shown: line 1 of the file "
       "would read \"b\\t\\342\\200\\256\", not \"b\\033\\\"\\\\\""},
      {"a mode", kNames + "@@ -1 +1 @@\n-a\n+b\n", file("b\n", kExecutableFileMode), file("b\n"),
       "patch diff for f shows the file with mode 100755, but git would write mode 100644"},
      {"kept", kNames, std::nullopt, file(""), "patch diff for f shows the file deleted, but git would keep it"},
      {"deleted", kNames, file(""), std::nullopt, "patch diff for f shows the file in place, but git would delete it"},
  };
  for (const auto& c : cases) {
    auto difference = shown_result_difference("f", read_file_diff(c.diff), c.shown, c.written);
    // An empty text stands for no difference, so one check serves both kinds of case.
    EXPECT_EQ(difference.value_or(""), c.difference) << c.name;
  }
}


// git's result held against the shown one as git reads the file: its bytes as they are, or its
// CRLF lines read as LF and written back as CRLF (line-ending conversion); git writing line
// endings that the diff does not show is refused, saying so and what to do.
TEST(ShownResult, GitsResultIsJudgedAsGitReadsTheFile) {
  // These cases also give the file before the patch, since the verdict depends on its line
  // endings: the written bytes "one\r\nTWO\r\nthree\r\n" are accepted for a file of CRLF lines and
  // refused for one of LF or mixed lines.
  struct Case {
    std::string name;
    // None: the patch creates the file. LF lines of the diff may then be written as CRLF, but CRLF
    // lines written as LF are refused.
    std::optional<FileState> current;
    std::string diff;
    std::optional<FileState> written;
    std::string refusal;  // empty: written as shown
  };
  // All its lines end in LF. Byte for byte "one" is not "one\r", so this diff fits a CRLF file
  // only when that file's CRLF is read as LF.
  const std::string edit = kNames + "@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n";
  const std::string converts =
      ": git converts this file's line endings (core.autocrlf, core.eol or the text and eol attributes), which the "
      "diff does not show.";
  // Advice for a file that exists. A new file has no copy to check out, so its case ends with
  // advice to draft it with LF instead.
  const std::string check_out = " Check the file out again with the line endings git writes (delete it, then run git "
                                "checkout -- f) and draft the patch again";
  const std::vector<Case> cases = {
      {"bytes as they are", file("one\ntwo\nthree\n"), edit, file("one\nTWO\nthree\n"), ""},
      {"CRLF lines kept as they are", file("one\r\ntwo\r\nthree\r\n"),
       kNames + "@@ -1,3 +1,3 @@\n one\r\n-two\r\n+TWO\r\n three\r\n", file("one\r\nTWO\r\nthree\r\n"), ""},
      {"CRLF lines read as LF and written back", file("one\r\ntwo\r\nthree\r\n"), edit,
       file("one\r\nTWO\r\nthree\r\n"), ""},
      {"a last line without a line feed read through CRLF", file("one\r\ntwo\r\nthree"),
       kNames + "@@ -2,2 +2,2 @@\n-two\n+TWO\n three\n\\ No newline at end of file\n", file("one\r\nTWO\r\nthree"), ""},
      {"a new file written with CRLF", std::nullopt, "--- /dev/null\n+++ b/f\n@@ -0,0 +1,2 @@\n+x\n+y\n",
       file("x\r\ny\r\n"), ""},
      {"CRLF lines written with their mode", file("one\r\ntwo\r\nthree\r\n", kExecutableFileMode), edit,
       file("one\r\nTWO\r\nthree\r\n", kExecutableFileMode), ""},
      {"an LF file written with CRLF", file("one\ntwo\nthree\n"), edit, file("one\r\nTWO\r\nthree\r\n"),
       "patch diff for f would be written by git with CRLF line endings on every line, where the file has LF line "
       "endings" + converts + check_out},
      {"a file of both line endings written with CRLF", file("one\r\ntwo\nthree\r\n"), edit,
       file("one\r\nTWO\r\nthree\r\n"),
       "patch diff for f would be written by git with CRLF line endings on every line, where the file has both CRLF "
       "and LF line endings" + converts + check_out},
      {"a CRLF file written with LF", file("one\r\ntwo\r\nthree\r\n"),
       kNames + "@@ -1,3 +1,3 @@\n one\r\n-two\r\n+TWO\r\n three\r\n", file("one\nTWO\nthree\n"),
       "patch diff for f would be written by git with LF line endings on every line, where the file has CRLF line "
       "endings" + converts + check_out},
      {"a new file's CRLF lines written with LF", std::nullopt, "--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+x\r\n",
       file("x\n"),
       "patch diff for f would be written by git with LF line endings on every line, where the diff gives the file "
       "CRLF line endings" + converts + " Draft the file with LF line endings"},
      {"CRLF lines read as LF, a hunk written elsewhere", file("a\r\nb\r\nc\r\nd\r\n"), kNames + "@@ -2,0 +3 @@\n+X\n",
       file("a\r\nb\r\nc\r\nd\r\nX\r\n"),
       "patch diff for f would have its hunk \"@@ -2,0 +3 @@\" written by git at line 5, not at line 3 as shown; git "
       "anchors a hunk without trailing context at the end of the file"},
      {"CRLF lines read as LF, git's line otherwise", file("a\r\nb\r\n"), kNames + "@@ -1,2 +1,2 @@\n a\n-b\n+B\n",
       file("a\r\nC\r\n"),
       "patch diff for f would have its hunk \"@@ -1,2 +1,2 @@\" written by git otherwise than shown: line 2 of the "
       "file would read \"C\", not \"B\""},
      {"a diff that matches the file in no way", file("a\r\nb\r\n"), kNames + "@@ -1 +1 @@\n-x\n+y\n",
       file("y\r\nb\r\n"),
       "patch diff for f has a hunk at line 3 whose context and removed lines do not match the file at its line 1"},
      {"a mode", file("a\n", kExecutableFileMode), kNames + "@@ -1 +1 @@\n-a\n+b\n", file("b\n"),
       "patch diff for f shows the file with mode 100755, but git would write mode 100644"},
  };
  for (const auto& c : cases) {
    const auto judged = judge_written_result("f", read_file_diff(c.diff), c.current, c.written);
    // The error is read only when the verdict holds no value; of that error, the text alone is
    // compared.
    EXPECT_EQ(judged ? std::string() : judged.error().text, c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace bv
