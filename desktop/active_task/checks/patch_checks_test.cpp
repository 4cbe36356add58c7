// Patch preview checks: structure and headers, the patch text, the dry run with real git, and
// the blocker operations.
#include "desktop/active_task/checks/patch_checks.hpp"

#include <gtest/gtest.h>

#include "desktop/git/git_patch.hpp"
#include "tests/support/dash_line_diffs.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/pipeline_fixtures.hpp"

namespace bv {
namespace {

using namespace pipeline_test;

const std::string kHunk = "@@ -1 +1 @@\n-a\n+b\n";

std::string check(const ActiveTaskPatchPreview& preview) {
  auto r = validate_patch_preview_for_apply(preview);
  return r ? std::string() : r.error();
}

TEST(PatchPreviewValidation, FileDiffHeaders) {
  struct Case {
    std::string name, path, diff, error;  // error empty: valid
  };
  std::vector<Case> cases = {
      {"git header", "a.txt", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n" + kHunk, ""},
      {"new file", "a.txt", "--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1 @@\n+b\n", ""},
      {"crlf lines", "a.txt", "--- a/a.txt\r\n+++ b/a.txt\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n", ""},
      {"tab after path", "a.txt", "--- a/a.txt\t2024-01-01\n+++ b/a.txt\t2024-01-01\n" + kHunk, ""},
      {"plain mode change", "a.txt", "diff --git a/a.txt b/a.txt\nindex 1234567..89abcde 100644\n--- a/a.txt\n+++ b/a.txt\n" + kHunk, ""},
      {"removed line that began with two hyphens", "a.sql",
       "--- a/a.sql\n+++ b/a.sql\n@@ -1,2 +1,1 @@\n--- a comment\n select 1;\n", ""},
      {"blank", "a.txt", " \n\t\n", "patch diff for a.txt is empty"},
      {"no headers", "a.txt", kHunk, "patch diff for a.txt is missing reviewable file headers"},
      {"lone minus header", "a.txt", "--- a/a.txt\n" + kHunk, "patch diff for a.txt is missing reviewable file headers"},
      {"one path", "a.txt", "diff --git a/a.txt\n" + kHunk, "patch diff for a.txt has an invalid git header"},
      {"no prefix", "a.txt", "--- a.txt\n+++ b/a.txt\n" + kHunk, "patch diff path a.txt must use a/ or b/ prefixes"},
      {"other file", "a.txt", "--- /dev/null\n+++ b/other.txt\n" + kHunk,
       "patch diff path other.txt does not match queued file a.txt"},
      {"second file", "a.txt", "diff --git a/a.txt b/b.txt\n" + kHunk,
       "patch diff path b.txt does not match queued file a.txt"},
      {"long other file", "a.txt", "--- /dev/null\n+++ b/" + std::string(5000, 'x') + "\n" + kHunk,
       "patch diff path " + std::string(200, 'x') + "\u2026 does not match queued file a.txt"},
      {"git metadata", "a.txt", "--- a/.git/config\n+++ b/.git/config\n" + kHunk,
       "patch file path .git/config cannot target .git metadata"},
      {"climbs out", "a.txt", "--- a/../a.txt\n+++ b/../a.txt\n" + kHunk,
       "patch file path ../a.txt must stay inside the workspace"},
      {"rename", "a.txt", "diff --git a/a.txt b/a.txt\nsimilarity index 90%\nrename from a.txt\nrename to b.txt\n",
       "patch diff for a.txt uses an unsupported git header"},
      {"copy", "a.txt", "diff --git a/a.txt b/a.txt\ncopy from c.txt\ncopy to a.txt\n",
       "patch diff for a.txt uses an unsupported git header"},
      {"binary", "a.txt", "diff --git a/a.txt b/a.txt\nGIT binary patch\nliteral 0\n",
       "patch diff for a.txt uses an unsupported git header"},
      {"binary files line", "a.txt", "diff --git a/a.txt b/a.txt\nBinary files a/a.txt and b/a.txt differ\n",
       "patch diff for a.txt uses an unsupported git header"},
      {"symbolic link", "a.txt", "diff --git a/a.txt b/a.txt\nnew file mode 120000\n--- /dev/null\n+++ b/a.txt\n",
       "patch diff for a.txt uses an unsupported git header"},
      {"submodule", "a.txt", "diff --git a/a.txt b/a.txt\nindex 1234567..89abcde 160000\n",
       "patch diff for a.txt uses an unsupported git header"},
      {"mode to link", "a.txt", "diff --git a/a.txt b/a.txt\nold mode 100644\nnew mode 120000\n",
       "patch diff for a.txt uses an unsupported git header"},
      // Names as git writes them: bare with spaces, quoted with C escapes, a TAB after the name.
      {"spaces", "docs/1. hero/Hero.vue",
       "diff --git a/docs/1. hero/Hero.vue b/docs/1. hero/Hero.vue\n--- a/docs/1. hero/Hero.vue\t\n"
       "+++ b/docs/1. hero/Hero.vue\t\n" + kHunk, ""},
      {"quoted non-ASCII", "a \u00e1.html",
       "diff --git \"a/a \\303\\241.html\" \"b/a \\303\\241.html\"\n--- \"a/a \\303\\241.html\"\t\n"
       "+++ \"b/a \\303\\241.html\"\t\n" + kHunk, ""},
      {"quoted escapes", "t\tq\"b\a\x01",
       "diff --git \"a/t\\tq\\\"b\\a\\001\" \"b/t\\tq\\\"b\\a\\001\"\n"
       "--- \"a/t\\tq\\\"b\\a\\001\"\n+++ \"b/t\\tq\\\"b\\a\\001\"\n" + kHunk, ""},
      {"edge spaces and dashes", " -- a ",
       "diff --git a/ -- a  b/ -- a \n--- a/ -- a \t\n+++ b/ -- a \t\n" + kHunk, ""},
      {"name that contains b/", "x b/y", "diff --git a/x b/y b/x b/y\n--- a/x b/y\t\n+++ b/x b/y\t\n" + kHunk, ""},
      {"suffix after a space", "src/greet.js", "--- /dev/null\n+++ b/src/greet.js evil.sh\n" + kHunk,
       "patch diff path src/greet.js evil.sh does not match queued file src/greet.js"},
      {"suffix after a no-break space", "src/greet.js", "--- /dev/null\n+++ b/src/greet.js\u00a0evil.sh\n" + kHunk,
       "patch diff path src/greet.js\u00a0evil.sh does not match queued file src/greet.js"},
      {"quoted suffix", "src/greet.js", "--- /dev/null\n+++ \"b/src/greet.js\\302\\240evil.sh\"\n" + kHunk,
       "patch diff path src/greet.js\u00a0evil.sh does not match queued file src/greet.js"},
      {"suffix after the git header's names", "a.txt", "diff --git a/a.txt b/a.txt c/evil.sh\n" + kHunk,
       "patch diff for a.txt has an invalid git header"},
      {"text after a quoted name", "a.txt", "--- a/a.txt\n+++ \"b/a.txt\" evil\n" + kHunk,
       "patch diff for a.txt has an invalid git header"},
      {"bad escape", "a.txt", "diff --git \"a/a\\q.txt\" \"b/a\\q.txt\"\n" + kHunk,
       "patch diff for a.txt has an invalid git header"},
      {"unclosed quote", "a.txt", "--- \"a/a.txt\n+++ b/a.txt\n" + kHunk, "patch diff for a.txt has an invalid git header"},
      {"space time stamp", "a.txt", "--- a/a.txt 2024-01-01\n+++ b/a.txt\n" + kHunk,
       "patch diff path a.txt 2024-01-01 does not match queued file a.txt"},
      {"legacy rename", "a.txt", "diff --git a/a.txt b/a.txt\nrename old a.txt\nrename new b.txt\n",
       "patch diff for a.txt uses an unsupported git header"},
      {"similarity", "a.txt", "diff --git a/a.txt b/a.txt\nsimilarity index 100%\n",
       "patch diff for a.txt uses an unsupported git header"},
      {"dissimilarity", "a.txt", "diff --git a/a.txt b/a.txt\ndissimilarity index 90%\n" + kHunk,
       "patch diff for a.txt uses an unsupported git header"},
      {"plain new file", "a.txt", "diff --git a/a.txt b/a.txt\nnew file mode 100755\n--- /dev/null\n+++ b/a.txt\n" + kHunk,
       ""},
      // A hunk's lines go as far as its counts; only then can a header begin.
      {"a removed '-- ' line and an added '++ ' line", "a.sql", "--- a/a.sql\n+++ b/a.sql\n@@ -1 +1 @@\n--- x\n+++ y\n", ""},
      {"hunk lines that look like another file's header", "a.sql",
       "--- a/a.sql\n+++ b/a.sql\n@@ -1,2 +1,2 @@\n--- a/b.sql\n+++ b/b.sql\n x\n", ""},
      {"a file header after the counts", "a.sql",
       "--- a/a.sql\n+++ b/a.sql\n@@ -1 +1 @@\n--- x\n+++ y\n--- /dev/null\n+++ b/b.sql\n@@ -0,0 +1 @@\n+z\n",
       "patch diff path b.sql does not match queued file a.sql"},
      {"a git header inside the counts", "a.sql",
       "--- a/a.sql\n+++ b/a.sql\n@@ -1,3 +1,3 @@\n--- x\ndiff --git a/a.sql b/b.sql\n",
       "patch diff for a.sql has a hunk at line 3 whose line counts do not match its lines"},
      {"a binary patch inside the counts", "a.sql",
       "--- a/a.sql\n+++ b/a.sql\n@@ -1,3 +1,3 @@\n--- x\nGIT binary patch\n",
       "patch diff for a.sql has a hunk at line 3 whose line counts do not match its lines"},
      {"a binary patch after the counts", "a.sql", "--- a/a.sql\n+++ b/a.sql\n" + kHunk + "GIT binary patch\n",
       "patch diff for a.sql uses an unsupported git header"},
      // The layout: the diff begins with its header, hunks end by their counts inside the diff,
      // nothing else stands outside them but empty lines at the end.
      {"empty lines at the end", "a.txt", "--- a/a.txt\n+++ b/a.txt\n" + kHunk + "\n\r\n", ""},
      {"a line before the header", "a.txt", "+evil\n--- a/a.txt\n+++ b/a.txt\n" + kHunk,
       "patch diff for a.txt must begin with its file header, but its line 1 is \"+evil\""},
      {"empty lines before the header", "a.txt", "\n\r\n--- a/a.txt\n+++ b/a.txt\n" + kHunk, ""},
      {"a line after empty lines before the header", "a.txt", "\n+evil\n--- a/a.txt\n+++ b/a.txt\n" + kHunk,
       "patch diff for a.txt must begin with its file header, but its line 2 is \"+evil\""},
      {"a format-patch signature", "a.txt", "--- a/a.txt\n+++ b/a.txt\n" + kHunk + "-- \n2.43.0\n\n", ""},
      {"a signature line without a version", "a.txt", "--- a/a.txt\n+++ b/a.txt\n" + kHunk + "-- \n",
       "patch diff for a.txt has line 6 outside its hunks: \"-- \""},
      {"git's own rename header", "a.txt",
       "diff --git a/a.txt b/b.txt\nsimilarity index 90%\nrename from a.txt\nrename to b.txt\n--- a/a.txt\n"
       "+++ b/b.txt\n" + kHunk,
       "patch diff path b.txt does not match queued file a.txt"},
      // A file is named once; git would apply a second header's hunks on top of the first's.
      {"the file's header again", "a.txt", "--- a/a.txt\n+++ b/a.txt\n" + kHunk + "--- a/a.txt\n+++ b/a.txt\n" + kHunk,
       "patch diff for a.txt names its file again at line 6, but a file may appear once per preview"},
      {"a mode change, then the file's hunk", "a.txt",
       "diff --git a/a.txt b/a.txt\nold mode 100644\nnew mode 100755\ndiff --git a/a.txt b/a.txt\n--- a/a.txt\n"
       "+++ b/a.txt\n" + kHunk,
       "patch diff for a.txt names its file again at line 4, but a file may appear once per preview"},
      // /dev/null names no file: git would write one called "dev/null".
      {"/dev/null on both sides", "dev/null", "--- /dev/null\n+++ /dev/null\n@@ -0,0 +1 @@\n+x\n",
       "patch diff for dev/null names /dev/null on both sides of its file header, so it names no file"},
      {"/dev/null on both sides with time stamps", "dev/null",
       "--- /dev/null\t2024-01-01\n+++ /dev/null\t2024-01-01\n@@ -0,0 +1 @@\n+x\n",
       "patch diff for dev/null names /dev/null on both sides of its file header, so it names no file"},
      {"/dev/null in a git header", "dev/null", "diff --git /dev/null b/dev/null\n--- /dev/null\n+++ b/dev/null\n"
       "@@ -0,0 +1 @@\n+x\n",
       "patch diff for dev/null has an invalid git header"},
      {"a file called dev/null", "dev/null", "--- a/dev/null\n+++ b/dev/null\n" + kHunk, ""},
      {"a new file called dev/null", "dev/null", "--- /dev/null\n+++ b/dev/null\n@@ -0,0 +1 @@\n+x\n", ""},
      {"a no-newline marker before the header", "a.txt",
       "\\ No newline at end of file\ndiff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n" + kHunk,
       "patch diff for a.txt must begin with its file header, but its line 1 is \"\\\\ No newline at end of file\""},
      {"a mode line before the header", "a.txt", "new mode 100755\ndiff --git a/a.txt b/a.txt\n",
       "patch diff for a.txt must begin with its file header, but its line 1 is \"new mode 100755\""},
      {"names without a hunk", "a.txt", "--- a/a.txt\n+++ b/a.txt\n",
       "patch diff for a.txt has a file header at line 1 that no hunk follows"},
      {"names in a git header without a hunk", "a.txt", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n\n",
       "patch diff for a.txt has a file header at line 2 that no hunk follows"},
      {"names of another file without a hunk", "a.txt", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/b.txt\n",
       "patch diff path b.txt does not match queued file a.txt"},
      {"a leading zero", "a.txt", "--- a/a.txt\n+++ b/a.txt\n@@ -01 +1 @@\n-a\n+b\n",
       "patch diff for a.txt has a hunk header at line 3 that cannot be read: \"@@ -01 +1 @@\""},
      {"a count of ten digits", "a.txt", "--- a/a.txt\n+++ b/a.txt\n" + kHunk + "@@ -5 +5,1000000000 @@\n+x\n",
       "patch diff for a.txt has a hunk header at line 6 that cannot be read: \"@@ -5 +5,1000000000 @@\""},
      {"a hunk that runs past the end", "a.txt", "--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n-a\n+b\n",
       "patch diff for a.txt has a hunk at line 3 whose line counts do not match its lines"},
      {"a left-over line", "a.txt", "--- a/a.txt\n+++ b/a.txt\n" + kHunk + "+c\n",
       "patch diff for a.txt has line 6 outside its hunks: \"+c\""},
      {"a long left-over line", "a.txt", "--- a/a.txt\n+++ b/a.txt\n" + kHunk + "+" + std::string(500, 'x') + "\n",
       "patch diff for a.txt has line 6 outside its hunks: \"+" + std::string(76, 'x') + "...\""},
      {"an empty line before a left-over line", "a.txt", "--- a/a.txt\n+++ b/a.txt\n" + kHunk + "\n+c\n",
       "patch diff for a.txt has line 6 outside its hunks: \"\""},
      {"a line in a git header", "a.txt", "diff --git a/a.txt b/a.txt\nhello\n--- a/a.txt\n+++ b/a.txt\n" + kHunk,
       "patch diff for a.txt has line 2 outside its hunks: \"hello\""},
  };
  for (const char* mode : {"0120000", "120644", "0160000", "160644", "0", "40000", "1o0644", "-100644"}) {
    cases.push_back({std::string("new file mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nnew file mode ") + mode + "\n--- /dev/null\n+++ b/a.txt\n" + kHunk,
                     "patch diff for a.txt uses an unsupported git header"});
    cases.push_back({std::string("index mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nindex 1234567..89abcde ") + mode + "\n" + kHunk,
                     "patch diff for a.txt uses an unsupported git header"});
  }
  // What git reads as no mode at all (the number followed by anything but a space, a TAB or a
  // carriage return) is no mode of a regular file; what follows such white space is not read.
  for (const char* mode : {"100755junk", "100755\v", "100755\f", "100755\u00a0x", "100755/x", ""}) {
    cases.push_back({std::string("new mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nold mode 100644\nnew mode ") + mode + "\n",
                     "patch diff for a.txt uses an unsupported git header"});
  }
  for (const char* mode : {"100755 junk", " 100755", "100755\t# exec", "\v100755", "100755 ", "100755 (executable)"}) {
    cases.push_back({std::string("new mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nold mode 100644\nnew mode ") + mode + "\n", ""});
    cases.push_back({std::string("new file mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nnew file mode ") + mode + "\n--- /dev/null\n+++ b/a.txt\n" + kHunk,
                     ""});
  }
  // A regular file's mode other than git's two: git would write 100644 or 100755 instead.
  for (const char* mode : {"100700", "100600", "100664", "0100644", "00100755", "100000"}) {
    const std::string refused = std::string("patch diff for a.txt gives the mode ") + mode +
                                ", but a file's mode must be 100644 or 100755";
    cases.push_back({std::string("new mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nold mode 100644\nnew mode ") + mode + "\n", refused});
    cases.push_back({std::string("old mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nold mode ") + mode + "\nnew mode 100644\n", refused});
    cases.push_back({std::string("new file mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nnew file mode ") + mode + "\n--- /dev/null\n+++ b/a.txt\n" + kHunk,
                     refused});
    cases.push_back({std::string("deleted file mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\ndeleted file mode ") + mode + "\n--- a/a.txt\n+++ /dev/null\n" +
                         "@@ -1 +0,0 @@\n-a\n",
                     refused});
    // An "index " line's mode is none of the result's: git checks only the file's type.
    cases.push_back({std::string("index mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nindex 1234567..89abcde ") + mode + "\n" + kHunk, ""});
  }
  for (const char* mode : {"100644", "100755"}) {
    cases.push_back({std::string("mode ") + mode, "a.txt",
                     std::string("diff --git a/a.txt b/a.txt\nold mode 100644\nnew mode ") + mode + "\nindex 1234567..89abcde " +
                         mode + "\n--- a/a.txt\n+++ b/a.txt\n" + kHunk,
                     ""});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(patch_preview("ws-1", {file_change(c.path, c.diff)})), c.error);
  }
}

// A file may appear once per preview: each further diff of it would be applied on top of the
// ones before, which the review does not show.
TEST(PatchPreviewValidation, AFileAppearsOncePerPreview) {
  const std::string a = "--- a/a.txt\n+++ b/a.txt\n" + kHunk;
  const std::string b = "--- a/b.txt\n+++ b/b.txt\n" + kHunk;
  const std::string twice = "patch diff for a.txt names a file that an earlier diff of the preview names, but a file "
                            "may appear once per preview";
  EXPECT_EQ(check(patch_preview("ws-1", {file_change("a.txt", a), file_change("b.txt", b)})), "");
  EXPECT_EQ(check(patch_preview("ws-1", {file_change("a.txt", a), file_change("a.txt", a)})), twice);
  EXPECT_EQ(check(patch_preview("ws-1", {file_change("a.txt", a), file_change("b.txt", b), file_change("a.txt", a)})),
            twice);
  // A mode-only diff of the file and then its content diff, each as git writes it.
  EXPECT_EQ(check(patch_preview("ws-1", {file_change("a.txt", "diff --git a/a.txt b/a.txt\nold mode 100644\nnew mode 100755\n"),
                                         file_change("a.txt", "diff --git a/a.txt b/a.txt\n" + a)})),
            twice);
}

TEST(PatchPreviewValidation, PreviewChecksComeInOrder) {
  const std::string good = "--- a/a.txt\n+++ b/a.txt\n" + kHunk;
  auto blocked = patch_preview("ws-1", {});
  blocked.blockers = {"First.", "Second."};
  EXPECT_EQ(check(blocked), "Patch preview still has blockers: First. Second.");
  EXPECT_EQ(check(patch_preview("ws-1", {})), "Patch preview has no file diffs to apply.");
  auto repository = patch_preview("ws-1", {file_change("a.txt", good)});
  repository.repository_full_name = "widget";
  EXPECT_EQ(check(repository), "expected repository must use owner/repo format");
  auto branch = patch_preview("ws-1", {file_change("a.txt", good)});
  branch.branch_name = "  ";
  EXPECT_EQ(check(branch), "patch branch cannot be empty");
  branch.branch_name = "bad..name";
  EXPECT_TRUE(check(branch).starts_with("patch branch is not a valid Git branch name")) << check(branch);
  EXPECT_EQ(check(patch_preview("ws-1", {file_change("a.txt", good), file_change("dir/../b.txt", good)})),
            "patch file path dir/../b.txt must stay inside the workspace");
  // A backslash is part of a file's name here: the path passes, and its diff must name it.
  EXPECT_EQ(check(patch_preview("ws-1", {file_change("a.txt", good), file_change("dir\\b.txt", good)})),
            "patch diff path a.txt does not match queued file dir\\b.txt");
}

TEST(PatchPreviewText, KeepsEveryDiffWholeAndEndsEachWithOneLineFeed) {
  auto text = combined_patch_preview_diff({file_change("a", "one\n \n"), file_change("b", "two"),
                                           file_change("c", "three\n\n")});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "one\n \ntwo\nthree\n\n");
  EXPECT_EQ(combined_patch_preview_diff({file_change("a", "x"), file_change("b", " \n ")}).error(),
            "patch diff for b is empty");
}

TEST(PatchPreviewBlockers, AppendTruncateAndDropRepeats) {
  auto preview = patch_preview("ws-1", {});
  preview.blockers = {"First.", " "};
  add_patch_preview_blocker(preview, " First. ");
  EXPECT_EQ(preview.blockers, std::vector<std::string>{"First."});
  add_patch_preview_blocker(preview, std::string(800, 'x'));
  ASSERT_EQ(preview.blockers.size(), 2u);
  EXPECT_EQ(preview.blockers[1], std::string(697, 'x') + "...");
}

TEST(PatchPreviewRanges, WholeFileHunkRanges) {
  EXPECT_EQ(format_diff_range(0), "0,0");
  EXPECT_EQ(format_diff_range(1), "1");
  EXPECT_EQ(format_diff_range(12), "1,12");
}

// One file change of a table row.
struct FileDiff {
  std::string path;
  ActiveTaskPatchChangeType type;
  std::string diff;
};

std::vector<ActiveTaskPatchFileChange> file_changes(const std::vector<FileDiff>& files) {
  std::vector<ActiveTaskPatchFileChange> out;
  for (const auto& f : files) {
    out.push_back(file_change(f.path, f.diff));
    out.back().change_type = f.type;
  }
  return out;
}

// The refusal "its hunk line counts are wrong" as a table row expects it.
std::string wrong_counts(const std::string& path, int added, int removed, int git_added, int git_removed) {
  return "patch diff for " + path + " shows " + std::to_string(added) + " added and " + std::to_string(removed) +
         " removed lines, but git would apply " + std::to_string(git_added) + " added and " +
         std::to_string(git_removed) + " removed; its hunk line counts are wrong";
}

// The refusal of a line outside a diff's hunks as a table row expects it.
std::string outside(const std::string& path, int line, const std::string& text) {
  return "patch diff for " + path + " has line " + std::to_string(line) + " outside its hunks: \"" + text + "\"";
}

// A row of the line count tables.
struct CountCase {
  std::string name;
  std::vector<FileDiff> files;
  std::string error;                    // empty: accepted
  std::optional<std::string> listing;  // the executor's listing check alone, when it differs
};

class PatchApplyCheckTest : public ::testing::Test {
 protected:
  test::GitSandbox box;
  fs::path repo = box.clone("work");

  // Runs each row through the queue's check (validate, combine, dry run) and the executor's
  // listing check with real git; neither changes the working tree.
  void expect_judged(const std::vector<CountCase>& cases) {
    const std::string before = box.git(repo, {"status", "--porcelain", "--untracked-files=all"});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      const auto files = file_changes(c.files);
      auto checked = validate_patch_preview_against_workspace(patch_preview("ws-1", files), repo);
      EXPECT_EQ(checked ? std::string() : checked.error(), c.error);
      auto listed = check_patch_listing(files, repo, *combined_patch_preview_diff(files));
      EXPECT_EQ(listed ? std::string() : listed.error(), c.listing.value_or(c.error));
    }
    EXPECT_EQ(box.git(repo, {"status", "--porcelain", "--untracked-files=all"}), before);
  }
};

TEST_F(PatchApplyCheckTest, HunkEndingInAnEmptyContextLineApplies) {
  box.commit_file(repo, "notes.txt", "one\ntwo\n\n", "Notes");
  const std::string diff = "diff --git a/notes.txt b/notes.txt\n--- a/notes.txt\n+++ b/notes.txt\n"
                           "@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n \n";
  auto preview = patch_preview("ws-1", {file_change("notes.txt", diff)});
  auto checked = validate_patch_preview_against_workspace(preview, repo);
  EXPECT_TRUE(checked) << checked.error();
  auto applied = run_git_apply_patch(repo, *combined_patch_preview_diff(preview.files));
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->exit_code, 0) << applied->stderr_text;
  EXPECT_EQ(test::read_file(repo / "notes.txt"), "one\nTWO\n\n");
}

TEST_F(PatchApplyCheckTest, ADiffThatDoesNotApplyGivesGitsDetailAndChangesNothing) {
  auto preview = patch_preview("ws-1", {file_change("README.md", whole_file_diff("README.md", {"# other"}, {"# new"}))});
  auto checked = validate_patch_preview_against_workspace(preview, repo);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().starts_with("error: patch failed: README.md:1")) << checked.error();
  EXPECT_EQ(test::read_file(repo / "README.md"), "# widget\n");
}

// git's own reading of a patch, judged against the preview's files: the second line of defence
// behind the header checks, fed here with patches that the header checks would already refuse.
TEST_F(PatchApplyCheckTest, GitsListingMustTouchExactlyThePreviewsFiles) {
  using Type = ActiveTaskPatchChangeType;
  const std::string link_body = "--- /dev/null\n+++ b/link\n@@ -0,0 +1 @@\n+/etc\n\\ No newline at end of file\n";
  const std::string deletion = "diff --git a/README.md b/README.md\ndeleted file mode 100644\n--- a/README.md\n"
                               "+++ /dev/null\n@@ -1 +0,0 @@\n-# widget\n";
  const std::string gadget = whole_file_diff("README.md", {"# widget"}, {"# gadget"});
  struct Case {
    std::string name;
    std::vector<FileDiff> files;
    std::string error;  // empty: accepted
  };
  const std::string link_refused = "patch diff for link uses an unsupported git header";
  const std::string readme = "patch diff for README.md uses an unsupported git header";
  const std::vector<Case> cases = {
      {"symbolic link", {{"link", Type::create, "diff --git a/link b/link\nnew file mode 120000\n" + link_body}},
       link_refused},
      {"link, leading zero", {{"link", Type::create, "diff --git a/link b/link\nnew file mode 0120000\n" + link_body}},
       link_refused},
      {"link, permission bits", {{"link", Type::create, "diff --git a/link b/link\nnew file mode 120644\n" + link_body}},
       link_refused},
      {"submodule",
       {{"link", Type::create,
         "diff --git a/link b/link\nnew file mode 0160000\n--- /dev/null\n+++ b/link\n@@ -0,0 +1 @@\n"
         "+Subproject commit 1234567890123456789012345678901234567890\n"}},
       link_refused},
      {"mode to link",
       {{"README.md", Type::modify, "diff --git a/README.md b/README.md\nold mode 100644\nnew mode 120000\n"}}, readme},
      {"legacy rename",
       {{"README.md", Type::modify, "diff --git a/README.md b/README.md\nrename old README.md\nrename new NOTES.md\n"}},
       readme},
      {"rename",
       {{"README.md", Type::modify,
         "diff --git a/README.md b/NOTES.md\nsimilarity index 100%\nrename from README.md\nrename to NOTES.md\n"}},
       readme},
      {"copy",
       {{"NOTES.md", Type::create,
         "diff --git a/README.md b/NOTES.md\nsimilarity index 100%\ncopy from README.md\ncopy to NOTES.md\n"}},
       "patch diff for NOTES.md uses an unsupported git header"},
      {"name with a suffix",
       {{"src/greet.js", Type::create, "--- /dev/null\n+++ b/src/greet.js evil.sh\n@@ -0,0 +1 @@\n+x\n"}},
       "patch diff path src/greet.js evil.sh does not match queued file src/greet.js"},
      {"deletion of a modified file", {{"README.md", Type::modify, deletion}},
       "patch diff for README.md deletes the file, but the preview does not mark it as deleted"},
      {"deletion", {{"README.md", Type::delete_, deletion}}, ""},
      // The change type is what git does to the file, in both directions.
      {"an edit marked as a deletion", {{"README.md", Type::delete_, gadget}},
       "patch diff for README.md does not delete the file, but the preview marks it as deleted"},
      {"an edit marked as a creation", {{"README.md", Type::create, gadget}},
       "patch diff for README.md does not create the file, but the preview marks it as created"},
      {"a creation marked as an edit",
       {{"NOTES.md", Type::modify, "diff --git a/NOTES.md b/NOTES.md\nnew file mode 100644\n--- /dev/null\n"
                                   "+++ b/NOTES.md\n@@ -0,0 +1 @@\n+x\n"}},
       "patch diff for NOTES.md creates the file, but the preview does not mark it as created"},
      {"a creation without a git header marked as an edit",
       {{"NOTES.md", Type::modify, "--- /dev/null\n+++ b/NOTES.md\n@@ -0,0 +1 @@\n+x\n"}},
       "patch diff for NOTES.md creates the file, but the preview does not mark it as created"},
      {"a creation marked as a deletion",
       {{"NOTES.md", Type::delete_, "--- /dev/null\n+++ b/NOTES.md\n@@ -0,0 +1 @@\n+x\n"}},
       "patch diff for NOTES.md does not delete the file, but the preview marks it as deleted"},
      {"a deletion marked as a creation", {{"README.md", Type::create, deletion}},
       "patch diff for README.md deletes the file, but the preview does not mark it as deleted"},
      {"a deletion without a git header", {{"README.md", Type::delete_, "--- a/README.md\n+++ b/README.md\n@@ -1 +0,0 @@\n-# widget\n"}},
       ""},
      {"a mode change marked as a creation",
       {{"README.md", Type::create, "diff --git a/README.md b/README.md\nold mode 100644\nnew mode 100755\n"}},
       "patch diff for README.md does not create the file, but the preview marks it as created"},
      {"a file the patch leaves alone", {{"README.md", Type::modify, gadget}, {"NOTES.md", Type::create, ""}},
       "patch diff for NOTES.md would not change the workspace"},
      {"quoted names",
       {{"t\tq\"b\n", Type::create,
         "diff --git \"a/t\\tq\\\"b\\n\" \"b/t\\tq\\\"b\\n\"\nnew file mode 100755\n--- /dev/null\n"
         "+++ \"b/t\\tq\\\"b\\n\"\n@@ -0,0 +1 @@\n+x\n"},
        {"README.md", Type::modify, gadget}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each file with its own diff; the patch is those diffs one after the other.
    std::string patch;
    for (const auto& f : c.files) patch += f.diff;
    auto listed = check_patch_listing(file_changes(c.files), repo, patch);
    EXPECT_EQ(listed ? std::string() : listed.error(), c.error);
  }
  EXPECT_EQ(test::read_file(repo / "README.md"), "# widget\n");
  EXPECT_EQ(box.git(repo, {"status", "--porcelain"}), "");
}

// git reads a hunk only as far as its header counts and passes over what follows the last one,
// so a diff whose hunk counts are too small would show more than git writes: the lines after the
// counts are refused as standing outside the hunks. Each table row runs the queue's check
// (validate, combine, dry run) and the executor's listing check alone with real git, which counts
// only the hunks' lines as git does; where git cannot read a patch, the listing check leaves it
// to the apply run that follows.
TEST_F(PatchApplyCheckTest, EachFilesLinesMustBeTheOnesGitCounts) {
  using Type = ActiveTaskPatchChangeType;
  box.commit_file(repo, "ten.txt", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "Ten");
  box.commit_file(repo, "tail.txt", "a\nb", "No final line feed");
  box.commit_file(repo, "gone.txt", "x\ny\n", "Gone");
  box.commit_file(repo, "notes.sql", "-- a comment\nselect 1;\n", "Notes");
  box.commit_file(repo, "crlf.txt", "a\r\nb\r\n", "Windows line endings");
  const std::string ten = "diff --git a/ten.txt b/ten.txt\n--- a/ten.txt\n+++ b/ten.txt\n";
  const std::string tail = "--- a/tail.txt\n+++ b/tail.txt\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n";
  const std::string gone = "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n";
  const std::string created = "diff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n";
  const std::vector<CountCase> cases = {
      {"counts right", {{"ten.txt", Type::modify, ten + "@@ -1,2 +1,3 @@\n 1\n+one and a half\n 2\n"}}, ""},
      {"last hunk with extra + lines",
       {{"ten.txt", Type::modify, ten + "@@ -1,2 +1,3 @@\n 1\n+one and a half\n 2\n+extra\n+more\n"}},
       outside("ten.txt", 8, "+extra"), ""},
      {"last hunk with extra - lines",
       {{"ten.txt", Type::modify, ten + "@@ -1,2 +1,3 @@\n 1\n+one and a half\n 2\n-3\n"}},
       outside("ten.txt", 8, "-3"), ""},
      {"two hunks, counts right",
       {{"ten.txt", Type::modify,
         ten + "@@ -1,2 +1,3 @@\n 1\n+one and a half\n 2\n@@ -8,3 +9,3 @@\n 8\n-9\n+nine\n 10\n"}},
       ""},
      {"last of two hunks too short",
       {{"ten.txt", Type::modify,
         ten + "@@ -1,2 +1,3 @@\n 1\n+one and a half\n 2\n@@ -8,3 +9,3 @@\n 8\n-9\n+nine\n 10\n+eleven\n"}},
       outside("ten.txt", 13, "+eleven"), ""},
      {"a middle hunk too short",
       {{"ten.txt", Type::modify,
         ten + "@@ -1,2 +1,3 @@\n 1\n+one and a half\n 2\n+extra\n@@ -8,3 +9,3 @@\n 8\n-9\n+nine\n 10\n"}},
       outside("ten.txt", 8, "+extra"), ""},
      {"removed line that began with two hyphens",
       {{"notes.sql", Type::modify, "--- a/notes.sql\n+++ b/notes.sql\n@@ -1,2 +1 @@\n--- a comment\n select 1;\n"}},
       ""},
      {"several files, counts right",
       {{"ten.txt", Type::modify, ten + "@@ -10 +10 @@\n-10\n+ten\n"},
        {"new.txt", Type::create, created + "@@ -0,0 +1,2 @@\n+a\n+b\n"}},
       ""},
      {"several files, the second too short",
       {{"ten.txt", Type::modify, ten + "@@ -10 +10 @@\n-10\n+ten\n"},
        {"new.txt", Type::create, created + "@@ -0,0 +1 @@\n+a\n+b\n"}},
       outside("new.txt", 7, "+b"), ""},
      {"no-newline markers", {{"tail.txt", Type::modify, tail + "+B\n\\ No newline at end of file\n"}}, ""},
      {"a line after the no-newline marker",
       {{"tail.txt", Type::modify, tail + "+B\n\\ No newline at end of file\n+C\n"}}, outside("tail.txt", 9, "+C"), ""},
      {"a line before the no-newline marker",
       {{"tail.txt", Type::modify, tail + "+B\n+C\n\\ No newline at end of file\n"}}, outside("tail.txt", 8, "+C"), ""},
      {"crlf lines",
       {{"crlf.txt", Type::modify, "--- a/crlf.txt\r\n+++ b/crlf.txt\r\n@@ -1,2 +1,2 @@\r\n-a\r\n+A\r\n b\r\n+c\r\n"}},
       outside("crlf.txt", 7, "+c"), ""},
      {"a new file", {{"new.txt", Type::create, created + "@@ -0,0 +1,2 @@\n+a\n+b\n"}}, ""},
      {"a new file with an extra line", {{"new.txt", Type::create, created + "@@ -0,0 +1,2 @@\n+a\n+b\n+c\n"}},
       outside("new.txt", 8, "+c"), ""},
      {"a deleted file", {{"gone.txt", Type::delete_, gone + "@@ -1,2 +0,0 @@\n-x\n-y\n"}}, ""},
      {"a deleted file with an extra line", {{"gone.txt", Type::delete_, gone + "@@ -1 +0,0 @@\n-x\n-y\n"}},
       outside("gone.txt", 7, "-y"), ""},
      {"a renamed file",
       {{"gone.txt", Type::modify,
         "diff --git a/gone.txt b/kept.txt\nsimilarity index 50%\nrename from gone.txt\nrename to kept.txt\n"
         "--- a/gone.txt\n+++ b/kept.txt\n@@ -1,2 +1,2 @@\n x\n-y\n+Y\n"}},
       "patch diff path kept.txt does not match queued file gone.txt",
       "patch diff for gone.txt uses an unsupported git header"},
  };
  expect_judged(cases);
  EXPECT_EQ(test::read_file(repo / "ten.txt"), "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n");
}

// A removed "-- " line and an added "++ " line read "--- x" and "+++ y": inside a hunk's counts
// they are its lines, and after them they are lines outside the hunks, refused, unless a hunk
// header follows and makes them a file header.
TEST_F(PatchApplyCheckTest, DashLinesAreHunkLinesAsFarAsTheCountsGo) {
  using Type = ActiveTaskPatchChangeType;
  box.commit_file(repo, "comments.sql", "-- one\nselect 1;\n-- two\nselect 2;\n", "Comments");
  const std::string names = "--- a/comments.sql\n+++ b/comments.sql\n";
  const std::string first = "--- one\n+++ ONE\n select 1;\n";
  const std::string second = "--- two\n+++ TWO\n select 2;\n";
  expect_judged({
      {"counts right", {{"comments.sql", Type::modify, names + "@@ -1,4 +1,4 @@\n" + first + second}}, ""},
      {"too short, the lines after it look like a file header",
       {{"comments.sql", Type::modify, names + "@@ -1,2 +1,2 @@\n" + first + second}},
       outside("comments.sql", 7, "--- two"), ""},
      {"too short, the lines after it name the file",
       {{"comments.sql", Type::modify,
         names + "@@ -1,2 +1,2 @@\n" + first + "--- a/comments.sql\n+++ b/comments.sql\n select 2;\n"}},
       outside("comments.sql", 7, "--- a/comments.sql"), ""},
      {"another file's header after the counts",
       {{"comments.sql", Type::modify,
         names + "@@ -1,2 +1,2 @@\n" + first + "--- /dev/null\n+++ b/other.sql\n@@ -0,0 +1 @@\n+x\n"}},
       "patch diff path other.sql does not match queued file comments.sql"},
      {"too long", {{"comments.sql", Type::modify, names + "@@ -1,5 +1,5 @@\n" + first + second}},
       "patch diff for comments.sql has a hunk at line 3 whose line counts do not match its lines", ""},
  });
}

// Git's own diffs of such lines pass every check: their headers, their line counts against git's
// numstat, and the dry run.
TEST_F(PatchApplyCheckTest, GitsOwnDiffsOfDashLinesPassEveryCheck) {
  for (const auto& change : test::dash_line_changes()) {
    SCOPED_TRACE(change.name);
    const test::GitsDiff gits = test::gits_diff_of(box, repo, change);
    auto file = file_change(change.path, gits.diff);
    if (!change.before) file.change_type = ActiveTaskPatchChangeType::create;
    const auto preview = patch_preview("ws-1", {file});
    EXPECT_EQ(check(preview), "");
    const DiffLineCounts shown = diff_line_counts(gits.diff);
    EXPECT_EQ(std::to_string(shown.added) + "\t" + std::to_string(shown.removed) + "\t" + change.path + "\n",
              gits.numstat);
    auto checked = validate_patch_preview_against_workspace(preview, repo);
    EXPECT_TRUE(checked) << checked.error();
  }
}

// Git's own diffs of several files, each file's diff as git writes it for that file alone: joined
// they are git's diff of the whole change, and they pass every check; each file's lines are the
// ones git's numstat counts for it.
TEST_F(PatchApplyCheckTest, GitsOwnDiffsOfSeveralFilesPassEveryCheck) {
  using Type = ActiveTaskPatchChangeType;
  for (const auto& change : test::multi_file_changes()) {
    SCOPED_TRACE(change.name);
    const test::GitsDiffs gits = test::gits_diffs_of(box, repo, change);
    std::vector<ActiveTaskPatchFileChange> files;
    for (size_t i = 0; i < change.files.size(); ++i) {
      const auto& edit = change.files[i];
      SCOPED_TRACE(edit.path);
      files.push_back(file_change(edit.path, gits.files[i].diff));
      files.back().change_type = !edit.before ? Type::create : !edit.after ? Type::delete_ : Type::modify;
      const DiffLineCounts shown = diff_line_counts(gits.files[i].diff);
      EXPECT_EQ(std::to_string(shown.added) + "\t" + std::to_string(shown.removed) + "\t" + edit.path + "\n",
                gits.files[i].numstat);
    }
    EXPECT_EQ(combined_patch_preview_diff(files).value_or(""), gits.whole);
    const auto preview = patch_preview("ws-1", files);
    EXPECT_EQ(check(preview), "");
    auto checked = validate_patch_preview_against_workspace(preview, repo);
    EXPECT_TRUE(checked) << checked.error();
  }
  EXPECT_EQ(box.git(repo, {"status", "--porcelain"}), "");
}

// The judgement alone: the lines a file's diffs show against git's count, summed over every
// place each names the file; a binary patch has no count to compare.
TEST(PatchListingJudgement, ComparesEachFilesLinesWithGitsCount) {
  const std::string hunk = "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n-a\n+b\n+c\n";
  struct Case {
    std::string name;
    std::vector<std::string> diffs;  // all of a.txt
    std::vector<std::optional<DiffLineCounts>> counts;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"equal", {hunk}, {DiffLineCounts{2, 1}}, ""},
      {"fewer", {hunk}, {DiffLineCounts{1, 1}}, wrong_counts("a.txt", 2, 1, 1, 1)},
      {"two patches of the file in one diff", {hunk + hunk}, {DiffLineCounts{2, 1}, DiffLineCounts{2, 1}}, ""},
      {"the file twice in the preview", {hunk, hunk}, {DiffLineCounts{4, 2}}, ""},
      {"binary", {hunk}, {std::nullopt}, "patch diff for a.txt uses an unsupported git header"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ActiveTaskPatchFileChange> files;
    for (const auto& diff : c.diffs) files.push_back(file_change("a.txt", diff));
    GitApplyListing listing;
    listing.paths.assign(c.counts.size(), "a.txt");
    listing.counts = c.counts;
    auto judged = judge_patch_listing(files, listing);
    EXPECT_EQ(judged ? std::string() : judged.error(), c.error);
  }
}

// In a folder inside the repository, a preview's paths are the folder's: git's diff of
// "notes.txt" there checks against "sub/notes.txt", and "sub/notes.txt" would be "sub/sub/notes.txt".
TEST_F(PatchApplyCheckTest, AFolderInsideTheRepositoryReadsThePreviewsPathsAsItsOwn) {
  box.commit_file(repo, "sub/notes.txt", "one\n", "Notes");
  auto preview = patch_preview("ws-1", {file_change("notes.txt", whole_file_diff("notes.txt", {"one"}, {"two"}))});
  auto checked = validate_patch_preview_against_workspace(preview, repo / "sub");
  EXPECT_TRUE(checked) << checked.error();
  auto nested = patch_preview("ws-1", {file_change("sub/notes.txt", whole_file_diff("sub/notes.txt", {"one"}, {"two"}))});
  EXPECT_FALSE(validate_patch_preview_against_workspace(nested, repo / "sub"));
}

TEST_F(PatchApplyCheckTest, DraftBlockerOnlyForAFreshDraftThatDoesNotApply) {
  const std::string applies = whole_file_diff("README.md", {"# widget"}, {"# gadget"});
  auto fine = patch_preview("ws-1", {file_change("README.md", applies)});
  add_patch_preview_apply_check_blocker(fine, repo);
  EXPECT_TRUE(fine.blockers.empty());

  auto blank = patch_preview("ws-1", {file_change("README.md", "  ")});
  add_patch_preview_apply_check_blocker(blank, repo);
  EXPECT_EQ(blank.blockers, std::vector<std::string>{
                                "Patch preview does not apply cleanly to the current workspace: patch diff for "
                                "README.md is empty"});

  auto already = patch_preview("ws-1", {file_change("README.md", "  ")});
  already.blockers = {"Drafted without AI."};
  add_patch_preview_apply_check_blocker(already, repo);
  EXPECT_EQ(already.blockers, std::vector<std::string>{"Drafted without AI."});

  auto empty = patch_preview("ws-1", {});
  add_patch_preview_apply_check_blocker(empty, repo);
  EXPECT_TRUE(empty.blockers.empty());
}

}  // namespace
}  // namespace bv
