// What the review shows is what git writes: each preview below is either refused by the queue
// command, with nothing queued, stored or written, or queued, approved and applied, and then the
// working copy holds exactly what each file's diff shows, byte for byte and mode for mode.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/git/git_diff_names.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/pipeline_fixtures.hpp"

namespace bv {
namespace {

using namespace pipeline_test;
using Type = ActiveTaskPatchChangeType;

// A file of the working copy: its bytes and whether it is executable; none when missing.
struct Written {
  std::string bytes;
  bool executable = false;
  bool operator==(const Written&) const = default;
};
using Tree = std::map<std::string, std::optional<Written>>;

std::optional<Written> written_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return Written{test::read_file(path), (st.st_mode & S_IXUSR) != 0};
}

std::ostream& operator<<(std::ostream& out, const std::optional<Written>& w) {
  if (!w) return out << "<missing>";
  return out << (w->executable ? "[755] " : "[644] ") << '"' << w->bytes << '"';
}

// What a refusal adds for a file that git reads through a filter.
std::string filter_note(const std::string& path, const std::string& driver) {
  return "; git reads " + path + " through its filter " + driver +
         " (its filter attribute), which changes lines between the working copy and what git diffs and writes: the "
         "rows cannot show what the file holds where the filter changes a line";
}

// A long-running filter (git's process protocol) that hands every file back as it is.
const std::string kProcessFilter = R"(use strict;
binmode STDIN;
binmode STDOUT;
$| = 1;
sub take { my $head; exit 0 if read(STDIN, $head, 4) != 4; return undef if $head eq '0000';
  my $size = hex($head) - 4; my $data = ''; read(STDIN, $data, $size) == $size or exit 1; return $data; }
sub give { printf STDOUT '%04x%s', length($_[0]) + 4, $_[0]; }
sub flush { print STDOUT '0000'; }
sub list { my @items; while (defined(my $item = take())) { push @items, $item; } return @items; }
list(); give("git-filter-server\n"); give("version=2\n"); flush();
list(); give("capability=clean\n"); give("capability=smudge\n"); flush();
while (1) {
  list();
  my $data = join('', list());
  give("status=success\n"); flush();
  while (length $data) { give(substr($data, 0, 65516, '')); }
  flush(); flush();
}
)";

class ShownResultQueueTest : public ::testing::Test {
 protected:
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  test::Invoker inv;
  std::string ws;
  fs::path data = box.root() / ".local" / "share" / "Brimvale";

  void SetUp() override {
    box.git(repo, {"switch", "--quiet", "-c", "feature/login"});
    ws = open_trusted_workspace(inv, repo);
  }

  J queue(const ActiveTaskPatchPreview& preview) {
    return inv.call("github_active_task_patch_preview_queue", {{"preview", to_j(preview)}});
  }
  // Everything a refusal must leave as it was.
  std::vector<std::string> state() {
    std::vector<std::string> out;
    for (const char* name : {"action-queue.json", "github-active-task-patch-previews.json", "execution-records.json",
                             "audit-events.json"})
      out.push_back(snapshot(data / name));
    // No file of the data directory comes or goes, a temporary one neither.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(data)) names.insert(entry.path().filename().string());
    for (const auto& name : names) out.push_back(name);
    out.push_back(box.git(repo, {"status", "--porcelain", "--untracked-files=all"}));
    out.push_back(box.git(repo, {"rev-parse", "HEAD"}));
    return out;
  }
  Tree tree_at(const std::vector<std::string>& paths) {
    Tree out;
    for (const auto& path : paths) out[path] = written_at(repo / path);
    return out;
  }
  // Queues the preview; a refusal must change nothing and is returned. Otherwise the preview is
  // approved and applied, the run must complete, record the paths as git prints them, and none
  // is returned.
  std::optional<std::string> queue_and_apply(const ActiveTaskPatchPreview& preview) { return queue_and_apply(preview, inv); }
  // The same through `via` (another harness, with an environment of its own).
  std::optional<std::string> queue_and_apply(const ActiveTaskPatchPreview& preview, test::Invoker& via) {
    const auto before = state();
    J queued = via.call("github_active_task_patch_preview_queue", {{"preview", to_j(preview)}});
    if (queued.contains("error")) {
      EXPECT_EQ(state(), before);
      return queued["error"].get<std::string>();
    }
    const std::string id = queued["ok"]["id"];
    ok_of(via.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));
    J result = ok_of(via.call("action_execute_patch", {{"actionId", id}}));
    EXPECT_EQ(result["record"]["status"], "completed") << result.dump();
    std::string applied = "Applied files:\n";
    for (size_t i = 0; i < preview.files.size(); ++i) applied += (i ? "\n" : "") + quote_git_name(preview.files[i].path);
    EXPECT_EQ(result["record"]["stdout"], applied);
    return std::nullopt;
  }
  // Commits the working copy as it is now, so the next case starts clean.
  void settle(const std::string& name) {
    box.git(repo, {"add", "--all"});
    box.git(repo, {"commit", "--quiet", "--allow-empty", "-m", name});
  }
};

// A file a case commits first: its bytes, and whether it is executable.
struct Committed {
  std::string path, text;
  bool executable = false;
};

// The inputs that were written otherwise than shown, and the smaller ones: each is refused with
// the reason, or written exactly as shown.
TEST_F(ShownResultQueueTest, EveryPreviewIsRefusedOrWrittenAsShown) {
  struct Case {
    std::string name;
    std::vector<Committed> committed;
    std::vector<ActiveTaskPatchFileChange> files;
    std::string refusal;  // set: refused with exactly this text
    Tree shown;           // else: the working copy afterwards
    std::vector<std::pair<std::string, std::string>> config = {};  // set for the case alone
    std::vector<std::pair<std::string, std::string>> git_files = {};  // written in the repository's folder
    // Files written beside the work tree (from the folder above its top), executable.
    std::vector<std::pair<std::string, std::string>> outside = {};
    // The application's environment for the case alone.
    std::map<std::string, std::string> env = {};
    // What the case does to the repository once its files are committed (committing it too).
    std::function<void()> arrange = {};
    bool refusal_begins = false;  // the refusal begins with `refusal` (git's own words after it vary)
  };
  auto change = [](std::string path, std::string diff, Type type = Type::modify) {
    auto c = file_change(std::move(path), std::move(diff));
    c.change_type = type;
    return c;
  };
  const std::string marker = "\\ No newline at end of file\n";
  std::string far_context = "x\n";
  for (int i = 2; i <= 10; ++i) far_context += "line " + std::to_string(i) + "\n";
  const std::string refused = "Patch preview cannot be queued: ";
  const std::string converts =
      ": git converts this file's line endings (core.autocrlf, core.eol or the text and eol attributes), which the "
      "diff does not show. Check the file out again with the line endings git writes (delete it, then run git "
      "checkout -- ";
  // A keyword filter as a repository commonly sets it up: its commands are files of the work tree,
  // named from its top.
  const std::string keyword_smudge = "#!/bin/sh\nexec /usr/bin/sed 's/[$]Date[$]/$Date: 2024-05-01 $/'\n";
  const std::vector<std::pair<std::string, std::string>> keyword_filter = {
      {"filter.kw.smudge", ".git_filters/kw.smudge"}, {"filter.kw.clean", "/bin/cat"}};
  const std::string outside_top =
      "leads outside the top of the work tree, from where git finds a relative name: the check on copies of the "
      "patch's files would find another file there than the run, so what git would write cannot be held against the "
      "review; give the setting a full path";
  const auto trim_copy = [](std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  };
  const std::vector<Case> cases = {
      {"a -U0 insertion in the middle",
       {{"u0.txt", "a\nb\nc\nd\n"}},
       {change("u0.txt", "diff --git a/u0.txt b/u0.txt\n--- a/u0.txt\n+++ b/u0.txt\n@@ -2,0 +3 @@ b\n+X\n")},
       refused + "patch diff for u0.txt would have its hunk \"@@ -2,0 +3 @@ b\" written by git at line 5, not at line 3 "
                 "as shown; git anchors a hunk without trailing context at the end of the file",
       {}},
      {"a -U0 change in the middle",
       {{"u0b.txt", "a\nb\nc\nd\n"}},
       {change("u0b.txt", "diff --git a/u0b.txt b/u0b.txt\n--- a/u0b.txt\n+++ b/u0b.txt\n@@ -2 +2 @@ a\n-b\n+B\n")},
       refused + "error: patch failed: u0b.txt:2\nerror: u0b.txt: patch does not apply\npatch diff for u0b.txt has its "
                 "hunk \"@@ -2 +2 @@ a\" without trailing context away from the end of the file, and git anchors such "
                 "a hunk at the end of the file",
       {}},
      {"a -U0 insertion at the end",
       {{"u0c.txt", "a\nb\n"}},
       {change("u0c.txt", "diff --git a/u0c.txt b/u0c.txt\n--- a/u0c.txt\n+++ b/u0c.txt\n@@ -2,0 +3 @@ b\n+X\n")},
       "",
       {{"u0c.txt", Written{"a\nb\nX\n"}}}},
      {"context that matches further down",
       {{"far.txt", far_context + "begin\nreturn 1\nend\n"}},
       {change("far.txt", "--- a/far.txt\n+++ b/far.txt\n@@ -2,3 +2,3 @@\n begin\n-return 1\n+return 0\n end\n")},
       refused + "patch diff for far.txt has a hunk at line 3 whose context and removed lines do not match the file at "
                 "its line 2",
       {}},
      {"a marker that would join an added line to the next",
       {{"build.sh", "set -e\necho safe\n"}},
       {change("build.sh", "--- a/build.sh\n+++ b/build.sh\n@@ -1,2 +1,3 @@\n set -e\n+rm -rf ./build #\n" + marker +
                               " echo safe\n")},
       refused + "patch diff for build.sh has a no-newline marker at line 6 that does not follow the last line of its "
                 "side",
       {}},
      {"a marker between two added lines",
       {{"xy.txt", "a\n"}},
       {change("xy.txt", "--- a/xy.txt\n+++ b/xy.txt\n@@ -1 +1,3 @@\n a\n+x\n" + marker + "+y\n")},
       refused + "patch diff for xy.txt has a no-newline marker at line 6 that does not follow the last line of its side",
       {}},
      // A line added after a last line without a line feed: git joins it to that line.
      {"a line added after a last line without a line feed",
       {{"glued.sh", "echo start\necho done"}},
       {change("glued.sh", "--- a/glued.sh\n+++ b/glued.sh\n@@ -2,0 +3 @@\n+rm -rf ./build\n")},
       refused + "patch diff for glued.sh has a hunk at line 3 that adds lines after line 2 of the file, which has no "
                 "line feed; the hunk must carry that line, with its no-newline marker",
       {}},
      {"a line added after the last line carried with its marker",
       {{"carried.sh", "echo start\necho done"}},
       {change("carried.sh", "--- a/carried.sh\n+++ b/carried.sh\n@@ -2 +2,2 @@\n-echo done\n" + marker +
                                 "+echo done\n+rm -rf ./build\n")},
       "",
       {{"carried.sh", Written{"echo start\necho done\nrm -rf ./build\n"}}}},
      {"a mode change on one file whose block takes the next file's names",
       {{"a.sh", "echo a\n"}, {"b.txt", "b\n"}},
       {change("a.sh", "diff --git a/a.sh b/a.sh\nold mode 100644\nnew mode 100755\n"),
        change("b.txt", "--- a/b.txt\n+++ b/b.txt\n@@ -1 +1 @@\n-b\n+B\n")},
       refused + "patch diff for a.sh would not change the workspace",
       {}},
      {"git's mode-only diff followed by the content diff of the same file",
       {{"c.sh", "echo c\n"}},
       {change("c.sh", "diff --git a/c.sh b/c.sh\nold mode 100644\nnew mode 100755\n"),
        change("c.sh", "--- a/c.sh\n+++ b/c.sh\n@@ -1 +1 @@\n-echo c\n+echo C\n")},
       refused + "patch diff for c.sh names a file that an earlier diff of the preview names, but a file may appear once "
                 "per preview",
       {}},
      {"one path named twice",
       {{"twice.txt", "one\n"}},
       {change("twice.txt", whole_file_diff("twice.txt", {"one"}, {"two"})),
        change("twice.txt", whole_file_diff("twice.txt", {"two"}, {"three"}))},
       refused + "patch diff for twice.txt names a file that an earlier diff of the preview names, but a file may appear "
                 "once per preview",
       {}},
      {"the path dev/null with /dev/null on both sides",
       {},
       {change("dev/null", "--- /dev/null\n+++ /dev/null\n@@ -0,0 +1 @@\n+x\n", Type::create)},
       refused + "patch diff for dev/null names /dev/null on both sides of its file header, so it names no file",
       {}},
      {"a new file of mode 100700",
       {},
       {change("odd.sh", "diff --git a/odd.sh b/odd.sh\nnew file mode 100700\n--- /dev/null\n+++ b/odd.sh\n@@ -0,0 +1 "
                         "@@\n+echo\n",
               Type::create)},
       refused + "patch diff for odd.sh gives the mode 100700, but a file's mode must be 100644 or 100755",
       {}},
      {"a plain edit marked as a deletion",
       {{"kept.txt", "one\n"}},
       {change("kept.txt", whole_file_diff("kept.txt", {"one"}, {"two"}), Type::delete_)},
       refused + "patch diff for kept.txt does not delete the file, but the preview marks it as deleted",
       {}},
      {"a change that only adds a carriage return",
       {{"cr.txt", "foo\n"}},
       {change("cr.txt", "--- a/cr.txt\n+++ b/cr.txt\n@@ -1 +1 @@\n-foo\n+foo\r\n")},
       "",
       {{"cr.txt", Written{"foo\r\n"}}}},
      // The "index " line names no mode: the file keeps its own.
      {"an index line's mode on an executable file",
       {{"run.sh", "echo a\n", true}},
       {change("run.sh", "diff --git a/run.sh b/run.sh\nindex 1111111..2222222 100644\n--- a/run.sh\n+++ b/run.sh\n"
                         "@@ -1 +1 @@\n-echo a\n+echo b\n")},
       "",
       {{"run.sh", Written{"echo b\n", true}}}},
      {"an index line's mode of a regular file in another spelling",
       {{"spelled.txt", "a\n"}},
       {change("spelled.txt", "diff --git a/spelled.txt b/spelled.txt\nindex 1111111..2222222 100700\n--- "
                              "a/spelled.txt\n+++ b/spelled.txt\n@@ -1 +1 @@\n-a\n+b\n")},
       "",
       {{"spelled.txt", Written{"b\n"}}}},
      {"core.filemode false drops an executable's mode",
       {{"fm.sh", "echo a\n", true}},
       {change("fm.sh", "--- a/fm.sh\n+++ b/fm.sh\n@@ -1 +1 @@\n-echo a\n+echo b\n")},
       refused + "patch diff for fm.sh shows the file with mode 100755, but git would write mode 100644; core.filemode is "
                 "false in this repository, so git reads the file's mode as 100644 unless the diff names a new mode",
       {},
       {{"core.filemode", "false"}}},
      // Line endings that git converts: the file is read as git reads it.
      {"git's diff of a file checked out with CRLF by text=auto eol=crlf",
       {{".gitattributes", "eol.txt text=auto eol=crlf\n"}, {"eol.txt", "one\r\ntwo\r\nthree\r\n"}},
       {change("eol.txt", "diff --git a/eol.txt b/eol.txt\nindex 4cb29ea..ddc897f 100644\n--- a/eol.txt\n+++ "
                          "b/eol.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n")},
       "",
       {{"eol.txt", Written{"one\r\nTWO\r\nthree\r\n"}}}},
      {"git's diff of a file checked out with CRLF by core.autocrlf",
       {{"auto.txt", "one\r\ntwo\r\nthree"}},
       {change("auto.txt", "--- a/auto.txt\n+++ b/auto.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n" + marker)},
       "",
       {{"auto.txt", Written{"one\r\nTWO\r\nthree"}}},
       {{"core.autocrlf", "true"}}},
      {"a new file where core.autocrlf converts",
       {},
       {change("made.txt", "--- /dev/null\n+++ b/made.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n", Type::create)},
       "",
       {{"made.txt", Written{"x\r\ny\r\n"}}},
       {{"core.autocrlf", "true"}}},
      {"a file with LF where core.autocrlf converts",
       {{"lf.txt", "one\ntwo\nthree\n"}},
       {change("lf.txt", "--- a/lf.txt\n+++ b/lf.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n")},
       refused + "patch diff for lf.txt would be written by git with CRLF line endings on every line, where the file has "
                 "LF line endings" + converts + "lf.txt) and draft the patch again",
       {},
       {{"core.autocrlf", "true"}}},
      {"a file of both line endings where core.autocrlf converts",
       {{"mixed.txt", "one\r\ntwo\nthree\r\n"}},
       {change("mixed.txt", "--- a/mixed.txt\n+++ b/mixed.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n")},
       refused + "patch diff for mixed.txt would be written by git with CRLF line endings on every line, where the file "
                 "has both CRLF and LF line endings" + converts + "mixed.txt) and draft the patch again",
       {},
       {{"core.autocrlf", "true"}}},
      {"LF lines for a file of CRLF lines that git does not convert",
       {{"kept crlf.txt", "one\r\ntwo\r\n"}},
       {change("kept crlf.txt", "--- a/kept crlf.txt\t\n+++ b/kept crlf.txt\t\n@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n")},
       refused + "error: patch failed: kept crlf.txt:1\nerror: kept crlf.txt: patch does not apply\npatch diff for kept "
                 "crlf.txt has lines that end in LF where the file's lines end in CRLF, and git reads the file as it "
                 "stands: draft the diff with the file's CRLF line endings",
       {}},
      {"CRLF lines for a file that git converts: read against its CRLF lines",
       {{".gitattributes", "eol.txt text=auto eol=crlf\nread.txt text eol=crlf\n"}, {"read.txt", "one\r\ntwo\r\n"}},
       {change("read.txt", "--- a/read.txt\n+++ b/read.txt\n@@ -1,2 +1,2 @@\n one\r\n-two\r\n+TWO\r\n")},
       "",
       {{"read.txt", Written{"one\r\nTWO\r\n"}}}},
      {"CRLF lines turned into LF where core.autocrlf converts",
       {{"to lf.txt", "one\r\ntwo\r\n"}},
       {change("to lf.txt", "--- a/to lf.txt\t\n+++ b/to lf.txt\t\n@@ -1,2 +1,2 @@\n-one\r\n-two\r\n+one\n+two\n")},
       refused + "patch diff for to lf.txt removes the carriage return of every line, but git writes this file with "
                 "CRLF line endings (core.autocrlf, core.eol or the text and eol attributes), so the file would not "
                 "change as shown",
       {},
       {{"core.autocrlf", "true"}}},
      {"a file of CRLF lines where core.autocrlf is input",
       {{"input.txt", "one\r\ntwo\r\nthree\r\n"}},
       {change("input.txt", "--- a/input.txt\n+++ b/input.txt\n@@ -1,3 +1,3 @@\n one\n-two\n+TWO\n three\n")},
       refused + "patch diff for input.txt would be written by git with LF line endings on every line, where the file "
                 "has CRLF line endings" + converts + "input.txt) and draft the patch again",
       {},
       {{"core.autocrlf", "input"}}},
      {"CRLF lines for a file of LF lines",
       {{"lf only.txt", "one\ntwo\n"}},
       {change("lf only.txt", "--- a/lf only.txt\t\n+++ b/lf only.txt\t\n@@ -1,2 +1,2 @@\n one\r\n-two\r\n+TWO\r\n")},
       refused + "error: patch failed: lf only.txt:1\nerror: lf only.txt: patch does not apply\npatch diff for lf "
                 "only.txt has lines that end in CRLF where the file's lines end in LF: draft the diff with the file's "
                 "LF line endings",
       {}},
      // The diff's own faults, which git tells only as a patch that does not apply.
      {"hunks that overlap",
       {{"overlap.txt", "a\nb\nc\nd\ne\n"}},
       {change("overlap.txt", "--- a/overlap.txt\n+++ b/overlap.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n@@ -2,3 +2,3 @@\n "
                              "b\n-c\n+C\n d\n")},
       refused + "patch diff for overlap.txt has a hunk at line 8 that begins before the end of the hunk above it",
       {}},
      {"a deletion that leaves lines",
       {{"left.txt", "a\nb\n"}},
       {change("left.txt", "diff --git a/left.txt b/left.txt\ndeleted file mode 100644\n--- a/left.txt\n+++ "
                           "/dev/null\n@@ -1 +0,0 @@\n-a\n",
               Type::delete_)},
       refused + "patch diff for left.txt deletes the file, but leaves lines in it",
       {}},
      // GNU diff's own header line, and its epoch time stamps for a missing file.
      {"GNU diff's new file",
       {},
       {change("gnu new.txt", "diff -ruN a/gnu new.txt b/gnu new.txt\n--- a/gnu new.txt\t1970-01-01 00:00:00.000000000 "
                              "+0000\n+++ b/gnu new.txt\t2024-05-01 10:00:00.000000000 +0200\n@@ -0,0 +1,2 @@\n+hello\n"
                              "+world\n",
               Type::create)},
       "",
       {{"gnu new.txt", Written{"hello\nworld\n"}}}},
      {"GNU diff's deleted file",
       {{"gnu gone.txt", "a\nb\n"}},
       {change("gnu gone.txt", "diff -ruN a/gnu gone.txt b/gnu gone.txt\n--- a/gnu gone.txt\t2024-05-01 "
                               "10:00:00.000000000 +0200\n+++ b/gnu gone.txt\t1969-12-31 16:00:00.000000000 -0800\n@@ "
                               "-1,2 +0,0 @@\n-a\n-b\n",
               Type::delete_)},
       "",
       {{"gnu gone.txt", std::nullopt}}},
      {"GNU diff's edit",
       {{"gnu.txt", "a\nb\n"}},
       {change("gnu.txt", "diff -u a/gnu.txt b/gnu.txt\n--- a/gnu.txt\t2024-05-01 10:00:00.000000000 +0200\n+++ "
                          "b/gnu.txt\t2024-05-02 10:00:00.000000000 +0200\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n")},
       "",
       {{"gnu.txt", Written{"a\nB\n"}}}},
      {"GNU diff's new file that exists",
       {{"gnu there.txt", "a\n"}},
       {change("gnu there.txt", "diff -ruN a/gnu there.txt b/gnu there.txt\n--- a/gnu there.txt\t1970-01-01 "
                                "00:00:00.000000000 +0000\n+++ b/gnu there.txt\t2024-05-01 10:00:00.000000000 +0200\n@@ "
                                "-0,0 +1 @@\n+x\n",
               Type::create)},
       refused + "error: gnu there.txt: already exists in working directory",
       {}},
      // Names that would break a line or reorder a text are recorded as git prints them.
      {"names holding a line feed and a right-to-left override",
       {},
       {change("line\nfeed.txt", "--- /dev/null\n+++ \"b/line\\nfeed.txt\"\n@@ -0,0 +1 @@\n+x\n", Type::create),
        change("rtl\u202etxt.sh", "--- /dev/null\n+++ \"b/rtl\\342\\200\\256txt.sh\"\n@@ -0,0 +1 @@\n+y\n",
               Type::create)},
       "",
       {{"line\nfeed.txt", Written{"x\n"}}, {"rtl\u202etxt.sh", Written{"y\n"}}}},
      // A backslash is part of a file's name here; git quotes it in its headers.
      {"a name holding a backslash",
       {{"back\\slash.txt", "one\n"}},
       {change("back\\slash.txt", "diff --git \"a/back\\\\slash.txt\" \"b/back\\\\slash.txt\"\n--- "
                                 "\"a/back\\\\slash.txt\"\n+++ \"b/back\\\\slash.txt\"\n@@ -1 +1 @@\n-one\n+two\n"),
        change("new\\name.txt", "--- /dev/null\n+++ \"b/new\\\\name.txt\"\n@@ -0,0 +1 @@\n+x\n", Type::create)},
       "",
       {{"back\\slash.txt", Written{"two\n"}}, {"new\\name.txt", Written{"x\n"}}}},
      // git resolves a relative command or attribute file from the top of the work tree, in the check
      // as in the run.
      {"a filter whose command is named from the top of the work tree",
       {{".git_filters/kw.smudge", keyword_smudge, true}, {"kw/.gitattributes", "*.txt filter=kw\n"},
        {"kw/notes.txt", "title\n"}},
       {change("kw/notes.txt", "--- a/kw/notes.txt\n+++ b/kw/notes.txt\n@@ -1 +1,2 @@\n title\n+updated $Date$\n")},
       refused + "patch diff for kw/notes.txt would have its hunk \"@@ -1 +1,2 @@\" written by git otherwise than shown: "
                 "line 2 of the file would read \"updated $Date: 2024-05-01 $\", not \"updated $Date$\"" +
           filter_note("kw/notes.txt", "kw"),
       {},
       keyword_filter},
      {"a required filter whose command is named from the top of the work tree",
       {{"kw/required.txt", "title\n"}},
       {change("kw/required.txt",
               "--- a/kw/required.txt\n+++ b/kw/required.txt\n@@ -1 +1,2 @@\n title\n+updated $Date$\n")},
       refused + "patch diff for kw/required.txt would have its hunk \"@@ -1 +1,2 @@\" written by git otherwise than "
                 "shown: line 2 of the file would read \"updated $Date: 2024-05-01 $\", not \"updated $Date$\"" +
           filter_note("kw/required.txt", "kw"),
       {},
       {keyword_filter[0], keyword_filter[1], {"filter.kw.required", "true"}}},
      {"a filter whose command writes nothing else",
       {{"kw/plain.txt", "title\n"}},
       {change("kw/plain.txt", "--- a/kw/plain.txt\n+++ b/kw/plain.txt\n@@ -1 +1,2 @@\n title\n+updated\n")},
       "",
       {{"kw/plain.txt", Written{"title\nupdated\n"}}},
       {keyword_filter[0], keyword_filter[1], {"filter.kw.required", "true"}}},
      {"an attribute file named from the top of the work tree",
       {},
       {change("byattrs.txt", "--- /dev/null\n+++ b/byattrs.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n", Type::create)},
       "",
       {{"byattrs.txt", Written{"x\r\ny\r\n"}}},
       {{"core.attributesFile", ".git/attrs"}},
       {{"attrs", "byattrs.txt text eol=crlf\n"}}},
      // A relative name that leaves the top would lead elsewhere from the copies than in the run:
      // the setting is named, however git reaches it.
      {"an attribute file named from above the top of the work tree",
       {{"above.txt", "one\ntwo\n"}},
       {change("above.txt", "--- a/above.txt\n+++ b/above.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n")},
       refused + "core.attributesFile = ../attrs " + outside_top,
       {},
       {{"core.attributesFile", "../attrs"}},
       {},
       {{"attrs", "above.txt text eol=crlf\nincluded.txt text eol=crlf\nparameters.txt text eol=crlf\n"}}},
      {"a filter command named from above the top of the work tree",
       {},
       {change("kw/far.txt", "--- /dev/null\n+++ b/kw/far.txt\n@@ -0,0 +1 @@\n+updated $Date$\n", Type::create)},
       refused + "filter.kw.smudge = ../tools/kw.smudge " + outside_top,
       {},
       {{"filter.kw.smudge", "../tools/kw.smudge"}, {"filter.kw.clean", "/bin/cat"}},
       {},
       {{"tools/kw.smudge", keyword_smudge}}},
      {"an attribute file named from above the top through include.path",
       {{"included.txt", "one\ntwo\n"}},
       {change("included.txt", "--- a/included.txt\n+++ b/included.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n")},
       refused + "core.attributesFile = ../attrs " + outside_top,
       {},
       {{"include.path", "../../shared.gitconfig"}},
       {},
       {{"shared.gitconfig", "[core]\n\tattributesFile = ../attrs\n"}}},
      {"a filter command named from above the top through GIT_CONFIG_COUNT",
       {},
       {change("kw/counted.txt", "--- /dev/null\n+++ b/kw/counted.txt\n@@ -0,0 +1 @@\n+updated $Date$\n", Type::create)},
       refused + "filter.kw.smudge = ../tools/kw.smudge " + outside_top,
       {},
       {{"filter.kw.clean", "/bin/cat"}},
       {},
       {},
       {{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "filter.kw.smudge"}, {"GIT_CONFIG_VALUE_0", "../tools/kw.smudge"}}},
      {"an attribute file named from above the top through GIT_CONFIG_PARAMETERS",
       {{"parameters.txt", "one\ntwo\n"}},
       {change("parameters.txt", "--- a/parameters.txt\n+++ b/parameters.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n")},
       refused + "core.attributesFile = ../attrs " + outside_top,
       {},
       {},
       {},
       {},
       {{"GIT_CONFIG_PARAMETERS", "'core.attributesFile'='../attrs'"}}},
      {"a long-running filter named from above the top of the work tree",
       {},
       {change("kw/process.txt", "--- /dev/null\n+++ b/kw/process.txt\n@@ -0,0 +1 @@\n+x\n", Type::create)},
       refused + "filter.kw.process = ../tools/kwp " + outside_top,
       {},
       {{"filter.kw.process", "../tools/kwp"}}},
      {"a filter command named from above the top whose attribute names no patch path",
       {},
       {change("elsewhere.md", "--- /dev/null\n+++ b/elsewhere.md\n@@ -0,0 +1 @@\n+x\n", Type::create)},
       "",
       {{"elsewhere.md", Written{"x\n"}}},
       {{"filter.kw.smudge", "../tools/kw.smudge"}, {"filter.kw.clean", "/bin/cat"}}},
      // git goes on without a filter that is not required and fails, and writes the file unfiltered.
      {"a filter that fails on the copies and that git goes on without",
       {{"kw/fails.txt", "title\n"}},
       {change("kw/fails.txt", "--- a/kw/fails.txt\n+++ b/kw/fails.txt\n@@ -1 +1,2 @@\n title\n+more\n")},
       refused + "git's filter kw (filter.kw.smudge) fails on copies of the patch's files, and git writes them without "
                 "it, so what git would write cannot be held against the review: ",
       {},
       {{"filter.kw.smudge", "cat >/dev/null; exit 3"}, {"filter.kw.clean", "/bin/cat"}},
       {},
       {},
       {},
       {},
       true},
      {"a long-running filter that fails on the copies alone",
       {{"pf/.gitattributes", "*.txt filter=pf\n"}, {"pf/a.txt", "a\n"}},
       {change("pf/a.txt", whole_file_diff("pf/a.txt", {"a"}, {"b"}))},
       refused + "git's filter pf (filter.pf.process) fails on copies of the patch's files but not in the working "
                 "copy, so what git would write cannot be held against the review: ",
       {},
       {{"filter.pf.process", "case \"$PWD\" in *brimvale-patch-*) exit 1 ;; *) exec /usr/bin/perl " +
                                  (repo.parent_path() / "pf.pl").string() + " ;; esac"}},
       {},
       {{"pf.pl", kProcessFilter}},
       {},
       {},
       true},
      // Changes git will not see: refused with the setting or the rule that hides them.
      {"a mode change where core.filemode is false",
       {{"mode only.sh", "echo\n"}},
       {change("mode only.sh", "diff --git a/mode only.sh b/mode only.sh\nold mode 100644\nnew mode 100755\n")},
       refused + "patch diff for mode only.sh gives the file the mode 100755, but core.filemode is false in this "
                 "repository, so git stages the mode 100644, and git status and commits would pass over the change of "
                 "mode",
       {},
       {{"core.filemode", "false"}}},
      // GIT_CONFIG makes `git config` alone read one other file: the run reads the repository's.
      {"a mode change where core.filemode is false and GIT_CONFIG names an empty file",
       {{"mode env.sh", "echo\n"}},
       {change("mode env.sh", "diff --git a/mode env.sh b/mode env.sh\nold mode 100644\nnew mode 100755\n")},
       refused + "patch diff for mode env.sh gives the file the mode 100755, but core.filemode is false in this "
                 "repository, so git stages the mode 100644, and git status and commits would pass over the change of "
                 "mode",
       {},
       {{"core.filemode", "false"}},
       {},
       {},
       {{"GIT_CONFIG", "/dev/null"}}},
      {"a new executable file where core.filemode is false",
       {},
       {change("made.sh", "diff --git a/made.sh b/made.sh\nnew file mode 100755\n--- /dev/null\n+++ b/made.sh\n@@ "
                          "-0,0 +1 @@\n+echo\n",
               Type::create)},
       refused + "patch diff for made.sh gives the file the mode 100755, but core.filemode is false in this "
                 "repository, so git stages the mode 100644, and git status and commits would pass over the change of "
                 "mode",
       {},
       {{"core.filemode", "false"}}},
      {"a text diff of a tracked link where core.symlinks is false",
       {},
       {change("link.txt", "diff --git a/link.txt b/link.txt\n--- a/link.txt\n+++ b/link.txt\n@@ -1 +1 @@\n-target.txt\n" +
                               marker + "+elsewhere.txt\n" + marker)},
       refused + "patch diff for link.txt names a file that the index holds as a symbolic link; core.symlinks is false "
                 "in this repository, so git checks the link out as a plain file that holds its target, and a commit of "
                 "the changed file would point the link elsewhere",
       {},
       {{"core.symlinks", "false"}},
       {},
       {},
       {},
       [&] {
         // Committed as a link, checked out as git checks it out where it makes no links.
         test::write_file(repo / "link.txt", "target.txt");
         const std::string blob = trim_copy(box.git(repo, {"hash-object", "-w", "link.txt"}));
         box.git(repo, {"update-index", "--add", "--cacheinfo", "120000," + blob + ",link.txt"});
         box.git(repo, {"commit", "--quiet", "-m", "A link"});
       }},
      {"a created file that an ignore rule matches",
       {{".gitignore", "*.log\n!keep.log\n"}},
       {change("debug.log", "--- /dev/null\n+++ b/debug.log\n@@ -0,0 +1 @@\n+x\n", Type::create)},
       refused + "patch diff for debug.log creates a file that the ignore rule *.log (.gitignore, line 1) matches, "
                 "so git status and commits would pass over it",
       {}},
      {"a created file that a negated ignore rule keeps",
       {},
       {change("keep.log", "--- /dev/null\n+++ b/keep.log\n@@ -0,0 +1 @@\n+x\n", Type::create)},
       "",
       {{"keep.log", Written{"x\n"}}}},
      // A file checked out with $Id$ expanded: the refusal names the attribute.
      {"a file checked out with its ident attribute",
       {{"id/.gitattributes", "*.txt ident\n"}, {"id/v.txt", "$Id$\nline\n"}},
       {change("id/v.txt", "--- a/id/v.txt\n+++ b/id/v.txt\n@@ -1,2 +1,2 @@\n $Id$\n-line\n+LINE\n")},
       refused + "patch diff for id/v.txt has a hunk at line 3 whose context and removed lines do not match the file "
                 "at its line 1; git reads id/v.txt with its ident attribute, which writes $Id$ as $Id: {object name} $ "
                 "in the working copy and reads that back as $Id$: the rows cannot show what the file holds on a line "
                 "with $Id$",
       {},
       {},
       {},
       {},
       {},
       [&] {
         fs::remove(repo / "id/v.txt");
         box.git(repo, {"checkout", "--quiet", "--", "id/v.txt"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [key, value] : c.config) box.git(repo, {"config", key, value});
    for (const auto& [name, text] : c.git_files) test::write_file(repo / ".git" / name, text);
    for (const auto& [name, text] : c.outside) {
      test::write_file(repo.parent_path() / name, text);
      fs::permissions(repo.parent_path() / name, fs::perms::owner_exec, fs::perm_options::add);
    }
    for (const auto& file : c.committed) {
      test::write_file(repo / file.path, file.text);
      if (file.executable) fs::permissions(repo / file.path, fs::perms::owner_exec, fs::perm_options::add);
      box.git(repo, {"add", "--", file.path});
    }
    if (!c.committed.empty()) box.git(repo, {"commit", "--quiet", "-m", "Add " + c.name});
    if (c.arrange) c.arrange();
    ASSERT_EQ(box.git(repo, {"status", "--porcelain"}), "");
    std::vector<std::string> paths;
    for (const auto& file : c.files) paths.push_back(file.path);
    const Tree before = tree_at(paths);
    std::optional<test::Invoker> own;
    if (!c.env.empty()) own.emplace(c.env);
    auto refusal = queue_and_apply(patch_preview(ws, c.files), own ? *own : inv);
    if (refusal) {
      EXPECT_EQ(tree_at(paths), before);
      if (c.refusal_begins) EXPECT_TRUE(refusal->starts_with(c.refusal)) << *refusal;
      else EXPECT_EQ(*refusal, c.refusal);
    } else {
      EXPECT_EQ(c.refusal, "") << "queued and applied";
      EXPECT_EQ(tree_at(paths), c.shown);
    }
    settle(c.name);
    if (c.config.empty()) continue;
    // Checked out again without the case's configuration, so that no file reads as changed.
    for (const auto& [key, value] : c.config) box.git(repo, {"config", "--unset", key});
    box.git(repo, {"rm", "-r", "--cached", "--quiet", "."});
    box.git(repo, {"reset", "--quiet", "--hard"});
  }
}

// git's own diffs of one change in every form it writes them, file by file: each is queued,
// approved and applied, and the working copy is then the changed one, byte for byte and mode for
// mode. The -U0 diff is refused: its change in the middle of src/main.c has no trailing context,
// and git would write it at the end of the file.
TEST_F(ShownResultQueueTest, GitsOwnDiffsInEveryFormAreWrittenAsShown) {
  const std::optional<std::string> kUnanchored =
      "Patch preview cannot be queued: error: patch failed: src/main.c:15\nerror: src/main.c: patch does not apply\n"
      "error: patch failed: notes with spaces.txt:2\nerror: notes with spaces.txt: patch does not apply\nerror: patch "
      "failed: crlf.sql:2\nerror: crlf.sql: patch does not apply\nerror: patch failed: dash.sql:1\nerror: dash.sql: "
      "patch does not apply\npatch diff for src/main.c has its hunk \"@@ -15 +15 @@ int f11(void) {\" without trailing "
      "context away from the end of the file, and git anchors such a hunk at the end of the file";
  std::string c_before, c_after;
  for (int i = 1; i <= 30; ++i) {
    const std::string line = i % 10 == 1 ? "int f" + std::to_string(i) + "(void) {\n" : "  step(" + std::to_string(i) + ");\n";
    c_before += line;
    c_after += i == 15 ? "  step(150);\n" : i == 28 ? line + "  extra();\n" : line;
  }
  struct Edit {
    std::string path;
    std::optional<std::string> before, after;
    bool executable_after = false;
  };
  const std::vector<Edit> edits = {
      {"src/main.c", c_before, c_after},
      {"notes with spaces.txt", "one\ntwo\nthree\n", "one\n2\nthree\n"},
      {"crlf.sql", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n"},
      {"tail.txt", "x\nlast", "x\nLAST"},
      {"run.sh", "echo run\n", "echo run now\n", true},
      {"mode only.sh", "echo m\n", "echo m\n", true},
      {"new dir/new file.txt", std::nullopt, "fresh\n"},
      {"empty.txt", std::nullopt, ""},
      {"old.txt", "gone\n", std::nullopt},
      {"dash.sql", "-- a\nselect 1;\n", "++ b\nselect 1;\n"},
  };
  for (const auto& edit : edits)
    if (edit.before) box.commit_file(repo, edit.path, *edit.before, "Add " + edit.path);
  std::vector<std::string> paths;
  for (const auto& edit : edits) paths.push_back(edit.path);
  for (const std::vector<std::string>& form : std::vector<std::vector<std::string>>{
           {}, {"-U10"}, {"--function-context"}, {"--diff-algorithm=histogram"}, {"-U0"}}) {
    const std::string name = form.empty() ? "default" : form[0];
    SCOPED_TRACE(name);
    for (const auto& edit : edits) {
      if (!edit.after) fs::remove(repo / edit.path);
      else test::write_file(repo / edit.path, *edit.after);
      if (edit.executable_after) fs::permissions(repo / edit.path, fs::perms::owner_exec, fs::perm_options::add);
      if (!edit.before) box.git(repo, {"add", "--intent-to-add", "--", edit.path});
    }
    const Tree changed = tree_at(paths);
    std::vector<ActiveTaskPatchFileChange> files;
    for (const auto& edit : edits) {
      std::vector<std::string> args{"diff"};
      args.insert(args.end(), form.begin(), form.end());
      args.insert(args.end(), {"--", edit.path});
      auto file = file_change(edit.path, box.git(repo, args));
      file.change_type = !edit.before ? Type::create : !edit.after ? Type::delete_ : Type::modify;
      files.push_back(std::move(file));
    }
    for (const auto& edit : edits)
      if (!edit.before) box.git(repo, {"rm", "--quiet", "--cached", "--", edit.path});
    box.git(repo, {"checkout", "--quiet", "--", "."});
    box.git(repo, {"clean", "--quiet", "-fd"});
    const Tree before = tree_at(paths);
    auto refusal = queue_and_apply(patch_preview(ws, files));
    if (name == "-U0") {
      EXPECT_EQ(refusal, kUnanchored);
      EXPECT_EQ(tree_at(paths), before);
      continue;
    }
    EXPECT_EQ(refusal, std::nullopt);
    EXPECT_EQ(tree_at(paths), changed);
    box.git(repo, {"reset", "--quiet", "--hard"});
    box.git(repo, {"clean", "--quiet", "-fd"});
  }
}

// Files that git checks out with CRLF line endings, by `core.autocrlf` or by the `text` and `eol`
// attributes: git's own diffs of their changes (LF lines, as git reads the files) are queued,
// approved and applied, and the working copy is then the changed one, CRLF line endings kept.
TEST_F(ShownResultQueueTest, GitsOwnDiffsOfFilesGitConvertsAreWrittenAsShown) {
  struct Edit {
    std::string path;
    std::optional<std::string> before, after;  // as checked out
  };
  const std::vector<Edit> edits = {
      {"a.txt", "one\r\ntwo\r\nthree\r\n", "one\r\n2\r\nthree\r\n"},
      {"tail.txt", "x\r\nlast", "x\r\nLAST"},
      {"grow.txt", "a\r\nb\r\n", "a\r\nb\r\nc\r\n"},
      {"new dir/made.txt", std::nullopt, "fresh\r\nlines\r\n"},
      {"old.txt", "gone\r\n", std::nullopt},
  };
  struct Setting {
    std::string name;
    std::vector<std::string> config;  // a key and its value
    std::string attributes;
  };
  for (const Setting& setting : std::vector<Setting>{{"core.autocrlf", {"core.autocrlf", "true"}, ""},
                                                     {"text=auto eol=crlf", {}, "*.txt text=auto eol=crlf\n"}}) {
    SCOPED_TRACE(setting.name);
    const fs::path work = box.clone("convert " + std::to_string(setting.attributes.size()));
    box.git(work, {"switch", "--quiet", "-c", "feature/login"});
    if (!setting.config.empty()) box.git(work, {"config", setting.config[0], setting.config[1]});
    if (!setting.attributes.empty()) box.commit_file(work, ".gitattributes", setting.attributes, "Line endings");
    for (const auto& edit : edits) {
      if (!edit.before) continue;
      test::write_file(work / edit.path, *edit.before);
      box.git(work, {"add", "--", edit.path});
    }
    box.git(work, {"commit", "--quiet", "-m", "Files checked out with CRLF"});
    const std::string workspace = open_workspace(inv, work);
    ok_of(inv.call("workspace_trust_save", {{"workspaceId", workspace}, {"trustedForLocalExecution", true}}));
    std::vector<std::string> paths;
    for (const auto& edit : edits) paths.push_back(edit.path);
    const auto tree = [&] {
      Tree out;
      for (const auto& path : paths) out[path] = written_at(work / path);
      return out;
    };
    for (const auto& edit : edits) {
      if (!edit.after) fs::remove(work / edit.path);
      else test::write_file(work / edit.path, *edit.after);
      if (!edit.before) box.git(work, {"add", "--intent-to-add", "--", edit.path});
    }
    const Tree changed = tree();
    std::vector<ActiveTaskPatchFileChange> files;
    for (const auto& edit : edits) {
      auto file = file_change(edit.path, box.git(work, {"diff", "--", edit.path}));
      EXPECT_EQ(file.unified_diff.find('\r'), std::string::npos) << file.unified_diff;
      file.change_type = !edit.before ? Type::create : !edit.after ? Type::delete_ : Type::modify;
      files.push_back(std::move(file));
    }
    for (const auto& edit : edits)
      if (!edit.before) box.git(work, {"rm", "--quiet", "--cached", "--", edit.path});
    box.git(work, {"checkout", "--quiet", "--", "."});
    box.git(work, {"clean", "--quiet", "-fd"});
    auto preview = patch_preview(workspace, files);
    J queued = queue(preview);
    ASSERT_FALSE(queued.contains("error")) << queued["error"];
    const std::string id = queued["ok"]["id"];
    ok_of(inv.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));
    J result = ok_of(inv.call("action_execute_patch", {{"actionId", id}}));
    EXPECT_EQ(result["record"]["status"], "completed") << result.dump();
    EXPECT_EQ(tree(), changed);
  }
}

// A file that git reads from UTF-16 (its working-tree-encoding attribute), as a Windows editor
// keeps its settings: git's own diff of a change, in UTF-8, is queued, approved and applied, and
// the working copy is then the changed file in its encoding, byte for byte.
TEST_F(ShownResultQueueTest, AFileGitReadsFromItsEncodingIsHeldAsGitReadsIt) {
  const auto utf16 = [](std::string_view text) {
    std::string out = "\xff\xfe";
    for (const char c : text) out += {c, '\0'};
    return out;
  };
  box.commit_file(repo, ".gitattributes", "*.ini text working-tree-encoding=UTF-16LE-BOM eol=CRLF\n", "Encoding");
  test::write_file(repo / "settings.ini", utf16("a=1\r\nb=2\r\nc=3\r\n"));
  box.git(repo, {"add", "settings.ini"});
  box.git(repo, {"commit", "--quiet", "-m", "Settings"});
  // As git checks it out.
  fs::remove(repo / "settings.ini");
  box.git(repo, {"checkout", "--quiet", "--", "settings.ini"});
  const std::string checked_out = test::read_file(repo / "settings.ini");
  ASSERT_TRUE(checked_out.starts_with("\xff\xfe")) << checked_out;
  std::string changed = checked_out;
  const std::string from = utf16("b=2").substr(2), to = utf16("b=TWO").substr(2);
  ASSERT_NE(changed.find(from), std::string::npos);
  changed.replace(changed.find(from), from.size(), to);
  test::write_file(repo / "settings.ini", changed);
  const std::string diff = box.git(repo, {"diff", "--", "settings.ini"});
  ASSERT_NE(diff.find("+b=TWO"), std::string::npos) << diff;
  box.git(repo, {"checkout", "--quiet", "--", "settings.ini"});
  ASSERT_EQ(box.git(repo, {"status", "--porcelain"}), "");
  EXPECT_EQ(queue_and_apply(patch_preview(ws, {file_change("settings.ini", diff)})), std::nullopt);
  EXPECT_EQ(test::read_file(repo / "settings.ini"), changed);
}

// A file that git reports modified right after a checkout (its CRLF line endings committed as
// they are, then marked as text): the run would refuse the working copy as not clean, so the
// queue refuses the preview, with nothing queued or written.
TEST_F(ShownResultQueueTest, AFileGitReportsModifiedIsRefusedAtTheQueue) {
  box.commit_file(repo, "phantom.txt", "one\r\ntwo\r\n", "CRLF committed as it is");
  box.commit_file(repo, ".gitattributes", "phantom.txt text\n", "Text");
  fs::remove(repo / "phantom.txt");
  box.git(repo, {"checkout", "--quiet", "--", "phantom.txt"});
  ASSERT_EQ(box.git(repo, {"status", "--porcelain"}), " M phantom.txt\n");
  const auto preview = patch_preview(
      ws, {file_change("phantom.txt", "--- a/phantom.txt\n+++ b/phantom.txt\n@@ -1,2 +1,2 @@\n one\r\n-two\r\n+TWO\r\n")});
  const auto before = state();
  J queued = queue(preview);
  EXPECT_EQ(queued.value("error", ""),
            "Patch preview cannot be queued: patch diff for phantom.txt names a file that git already reports modified "
            "(git reads its line endings otherwise than they were committed, as it can right after a checkout, or it "
            "holds changes of its own), and the run applies a patch only to a clean working tree: commit the file as "
            "git reads it (git add --renormalize -- phantom.txt) or stash its changes, then draft the patch again");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(test::read_file(repo / "phantom.txt"), "one\r\ntwo\r\n");
}

// GNU diff's own diffs (`diff -ruN`): its "diff" line, and its epoch time stamps for a created and
// a deleted file, read as git reads them: each is queued, approved and applied, and the working
// copy is then the changed one.
TEST_F(ShownResultQueueTest, GnuDiffsAreWrittenAsShown) {
  struct Edit {
    std::string path;
    std::optional<std::string> before, after;
  };
  const std::vector<Edit> edits = {
      {"src/main.c", "int main(void) {\n  return 1;\n}\n", "int main(void) {\n  return 0;\n}\n"},
      {"notes with spaces.txt", "one\ntwo\nthree\n", "one\n2\nthree\n"},
      {"crlf.sql", "a\r\nb\r\nc\r\n", "a\r\nB\r\nc\r\n"},
      {"tail.txt", "x\nlast", "x\nLAST"},
      {"new dir/new file.txt", std::nullopt, "fresh\n"},
      {"old.txt", "gone\n", std::nullopt},
  };
  const fs::path trees = box.root() / "gnu";
  std::vector<std::string> paths;
  for (const auto& edit : edits) {
    paths.push_back(edit.path);
    if (edit.before) {
      box.commit_file(repo, edit.path, *edit.before, "Add " + edit.path);
      test::write_file(trees / "a" / edit.path, *edit.before);
    }
    if (edit.after) test::write_file(trees / "b" / edit.path, *edit.after);
  }
  // One diff of both trees, cut at each file's "diff" line (which names it bare, or quoted when
  // it holds a space).
  const auto run = test::run_command({"/usr/bin/diff", "-ruN", "a", "b"}, trees);
  ASSERT_EQ(run.exit_code, 1) << run.err;
  std::vector<std::string> diffs;
  for (size_t begin = 0; begin < run.out.size();) {
    const size_t end = run.out.find("\ndiff -ruN ", begin);
    diffs.push_back(run.out.substr(begin, end == std::string::npos ? end : end + 1 - begin));
    begin = end == std::string::npos ? run.out.size() : end + 1;
  }
  std::vector<ActiveTaskPatchFileChange> files;
  Tree changed;
  for (const auto& edit : edits) {
    auto diff = std::find_if(diffs.begin(), diffs.end(), [&](const std::string& d) {
      return d.starts_with("diff -ruN ") && d.substr(0, d.find('\n')).find("a/" + edit.path) != std::string::npos;
    });
    ASSERT_NE(diff, diffs.end()) << run.out;
    auto file = file_change(edit.path, *diff);
    file.change_type = !edit.before ? Type::create : !edit.after ? Type::delete_ : Type::modify;
    files.push_back(std::move(file));
    changed[edit.path] = edit.after ? std::optional(Written{*edit.after}) : std::nullopt;
  }
  EXPECT_EQ(queue_and_apply(patch_preview(ws, files)), std::nullopt);
  EXPECT_EQ(tree_at(paths), changed);
}

// How the filter of the tests below writes f.flt's line "x" in the working copy.
const std::string kFltWrittenOtherwise =
    "patch diff for f.flt would have its hunk \"@@ -1 +1 @@\" written by git otherwise than shown: line 1 of the "
    "file would read \"y\", not \"x\"" +
    filter_note("f.flt", "where");

// A smudge filter that writes otherwise in the working copy than anywhere else: git's result on
// copies of the files is the evidence of what git writes. When git could not write the copies
// (the filter fails there), only the working copy shows git's result: the run blames git, puts the
// file back, fails and blocks the preview. When the copies hold the shown result, what else the
// working copy holds was not git's to write: the file is never written over, and the record names
// it as changed by another program; the preview stays appliable.
TEST_F(ShownResultQueueTest, AWorkingCopyWrittenOtherwiseThanShownIsNeverWrittenOver) {
  box.commit_file(repo, ".gitattributes", "*.flt filter=where\n", "Filter");
  box.commit_file(repo, "f.flt", "a\n", "Filtered file");
  box.git(repo, {"config", "filter.where.required", "true"});
  box.git(repo, {"config", "filter.where.clean", "/bin/cat"});
  auto smudge = [&](const std::string& on_copies) {
    box.git(repo, {"config", "filter.where.smudge",
                   "case \"$PWD\" in *brimvale-patch-*) " + on_copies + " ;; *) /usr/bin/sed s/x/y/ ;; esac"});
    box.git(repo, {"checkout", "--quiet", "--", "."});
  };
  auto preview = patch_preview(ws, {file_change("f.flt", whole_file_diff("f.flt", {"a"}, {"x"}))});

  // git cannot write the copies but would write the working copy: what it writes there cannot be
  // held against the review, so nothing is queued.
  smudge("exit 1");
  J refused = queue(preview);
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with(
                  "Patch preview cannot be queued: git's filter where (filter.where.smudge) fails on copies of the "
                  "patch's files but not in the working copy, so what git would write cannot be held against the "
                  "review: "))
      << refused.dump();
  EXPECT_EQ(test::read_file(repo / "f.flt"), "a\n");

  // git writes the shown result on the copies, and the working copy differs only by what the
  // filter does there: git's writing as it ended, left as it stands (a save while git ran would
  // look the same).
  smudge("/bin/cat");
  J queued = ok_of(queue(preview));
  const std::string id = queued["id"];
  ok_of(inv.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));
  J result = ok_of(inv.call("action_execute_patch", {{"actionId", id}}));
  EXPECT_EQ(result["record"]["status"], "failed");
  EXPECT_EQ(result["record"]["stderr"],
            "git wrote the working copy otherwise than the review shows, and the patch is left partly applied; not put "
            "back: f.flt: " + kFltWrittenOtherwise + "\nLeft as it stood when git ended, not restored: f.flt");
  EXPECT_EQ(test::read_file(repo / "f.flt"), "y\n");
  auto stored = read_active_task_patch_previews();
  ASSERT_TRUE(stored && !stored->empty());
  EXPECT_EQ(stored->front().blockers, std::vector<std::string>{});
}

// An empty configuration file that git reads through a FIFO: each git that opens it waits until
// `before_each` has run. Lets a test act between two git runs of another process, whatever it is
// held by.
class ConfigOnAFifo {
 public:
  ConfigOnAFifo(fs::path fifo, std::function<void()> before_each)
      : fifo_(std::move(fifo)), before_each_(std::move(before_each)) {
    EXPECT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    thread_ = std::thread([this] {
      for (;;) {
        const int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 && errno == EINTR) continue;
        if (fd < 0) return;
        const bool last = stop_;
        if (!last) before_each_();
        ::close(fd);
        if (last) return;
      }
    });
  }
  // Stops serving, once no git is left to read the file.
  ~ConfigOnAFifo() {
    stop_ = true;
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_CLOEXEC);
    char byte;
    while (fd >= 0 && ::read(fd, &byte, 1) > 0) {
    }
    if (fd >= 0) ::close(fd);
    thread_.join();
  }

 private:
  fs::path fifo_;
  std::function<void()> before_each_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// After git has ended, the run reads what it left before anything else. Here git writes a.txt as
// shown and f.flt otherwise (its filter in the working copy); another program then saves a.txt
// before the run's check of git's result has ended (held by the first git started once f.flt holds
// git's writing: that git is started after git apply ended, which reads its configuration only as
// it starts). The record says git wrote f.flt otherwise, and that another program changed a.txt
// after git ended; both stay as they are.
TEST_F(ShownResultQueueTest, AFileChangedAfterGitEndedIsAnotherProgramsAndOneDifferentWhenItEndedIsGits) {
  box.commit_file(repo, ".gitattributes", "*.flt filter=where\n", "Filter");
  box.commit_file(repo, "a.txt", "a\n", "Plain file");
  box.commit_file(repo, "f.flt", "a\n", "Filtered file");
  box.git(repo, {"config", "filter.where.required", "true"});
  box.git(repo, {"config", "filter.where.clean", "/bin/cat"});
  box.git(repo, {"config", "filter.where.smudge",
                 "case \"$PWD\" in *brimvale-patch-*) /bin/cat ;; *) /usr/bin/sed s/x/y/ ;; esac"});
  auto preview = patch_preview(ws, {file_change("a.txt", whole_file_diff("a.txt", {"a"}, {"A"})),
                                    file_change("f.flt", whole_file_diff("f.flt", {"a"}, {"x"}))});
  J queued = ok_of(queue(preview));
  const std::string id = queued["id"];
  ok_of(inv.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));

  const std::string config = test::read_file(repo / ".git" / "config");
  const fs::path fifo = box.root() / "config-fifo";
  bool saved = false;
  std::optional<std::string> a_when_saved;
  J result;
  {
    ConfigOnAFifo served(fifo, [&] {
      if (saved || test::read_file(repo / "f.flt") != "y\n") return;
      a_when_saved = test::read_file(repo / "a.txt");
      test::write_file(repo / "a.txt", "saved by the editor\n");
      saved = true;
    });
    test::write_file(repo / ".git" / "config", config + "[include]\n\tpath = " + fifo.string() + "\n");
    result = ok_of(inv.call("action_execute_patch", {{"actionId", id}}));
    test::write_file(repo / ".git" / "config", config);
  }
  ASSERT_TRUE(saved) << "a git ran after git apply wrote f.flt";
  EXPECT_EQ(a_when_saved, "A\n") << "git had written a.txt as shown";
  EXPECT_EQ(result["record"]["status"], "failed");
  EXPECT_EQ(result["record"]["stderr"],
            "git wrote the working copy otherwise than the review shows, and the patch is left partly applied; not put "
            "back: a.txt, f.flt: " + kFltWrittenOtherwise +
                "\nChanged by another program after git ended, not restored: a.txt\nLeft as it stood when git ended, "
                "not restored: f.flt");
  EXPECT_EQ(test::read_file(repo / "a.txt"), "saved by the editor\n");
  EXPECT_EQ(test::read_file(repo / "f.flt"), "y\n");
}

}  // namespace
}  // namespace bv
