// The rollback of a patch run puts a path back only while it holds what git may have written
// there, and names every path it leaves changed.
#include "desktop/git/patch_rollback.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>

#include "desktop/git/git_patch.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {

// Failures print an outcome as a record words it.
inline void PrintTo(const RollbackOutcome& outcome, std::ostream* out) { *out << "\n" << rollback_lines(outcome); }

namespace {

namespace fs = std::filesystem;
using Kind = PathStanding::Kind;

// The mode here is permission bits without a file type, as path_standing reports a regular file,
// so these values compare equal to standings read from disk.
PathStanding regular(std::string bytes, std::uint32_t permissions = 0644) {
  return PathStanding{.kind = Kind::file, .bytes = std::move(bytes), .mode = permissions};
}
PathStanding symlink_to(std::string target) {
  // A link's standing carries only its type bits, and the target is plain text here: no link is
  // made and nothing is opened.
  return PathStanding{.kind = Kind::link, .bytes = std::move(target), .mode = S_IFLNK};
}
const PathStanding kNothing{};
// Takes a mode as git records it, unlike regular(), which takes permission bits; the judgement
// compares the two by their executable bit. The digest stays unset, so the bytes are compared
// directly.
ShownAtPath shows(std::string bytes, std::uint32_t mode = kRegularFileMode) {
  return ShownAtPath{true, FileState{std::move(bytes), mode}};
}
// Known with no file means that the patch deletes the path, while the constant after it says
// nothing is known. The two lead to different steps once git's write was whole.
const ShownAtPath kShownDeleted{true, std::nullopt};
const ShownAtPath kShownUnknown{};

// Calls the judgement alone, without a disk, and leaves `at_git_end` out, so neither
// changed_after_git nor left_as_git_ended can come up here.
TEST(PatchRollbackStep, PutsBackOnlyWhatGitMayHaveWritten) {
  struct Case {
    const char* name;
    PathStanding before;
    ShownAtPath shown;
    PathStanding now;
    std::optional<FileState> git_left;
    RollbackStep step;
    bool git_whole = false;  // git exited with success
  };
  using Step = RollbackStep;
  // What path_standing reports for a path under "new" when "new" is a link to /tmp: the type bits
  // and the target belong to the folder above, not to the path.
  const PathStanding beyond_link{.kind = Kind::beyond, .bytes = "/tmp", .mode = S_IFLNK, .above = "new"};
  // Neighbouring rows differ in one input, to show which one decides. "two\n" at 0644 is put back,
  // but at 0755 it is not, because the executable bit differs from the shown one. An empty or
  // missing file is put back until `git_whole` is set. In the last row the shown bytes are empty
  // and only the digest can match, so that row fails if the digest is ignored.
  const Case cases[] = {
      {"untouched", regular("one\n"), shows("two\n"), regular("one\n"), std::nullopt, Step::as_before},
      {"the shown result", regular("one\n"), shows("two\n"), regular("two\n"), std::nullopt, Step::put_back},
      {"emptied in the middle of a write", regular("one\n"), shows("two\n"), regular(""), std::nullopt, Step::put_back},
      {"removed in the middle of a write", regular("one\n"), shows("two\n"), kNothing, std::nullopt, Step::put_back},
      {"deleted as shown", regular("one\n"), kShownDeleted, kNothing, std::nullopt, Step::put_back},
      {"created as shown", kNothing, shows("new\n"), regular("new\n"), std::nullopt, Step::put_back},
      {"made executable as shown", regular("one\n"), shows("one\n", kExecutableFileMode), regular("one\n", 0755),
       std::nullopt, Step::put_back},
      {"an editor's save", regular("one\n"), shows("two\n"), regular("two, saved\n"), std::nullopt,
       Step::changed_by_other},
      {"another program's file where git creates one", kNothing, shows("new\n"), regular("mine\n"), std::nullopt,
       Step::changed_by_other},
      {"the shown bytes, made executable by another program", regular("one\n"), shows("two\n"), regular("two\n", 0755),
       std::nullopt, Step::changed_by_other},
      {"the shown result unknown", regular("one\n"), kShownUnknown, regular("two\n"), std::nullopt,
       Step::changed_by_other},
      {"what git was seen to leave", regular("one\n"), shows("two\n"), regular("TWO\n"),
       FileState{"TWO\n", kRegularFileMode}, Step::put_back},
      {"changed since git was seen to leave it", regular("one\n"), shows("two\n"), regular("three\n"),
       FileState{"TWO\n", kRegularFileMode}, Step::changed_by_other},
      {"a link where a file stood", regular("one\n"), shows("two\n"), symlink_to("/etc/passwd"), std::nullopt,
       Step::not_restorable},
      {"a file where a link stood", symlink_to("README.md"), shows("two\n"), regular("two\n"), std::nullopt,
       Step::not_restorable},
      {"no file where a link stood", symlink_to("README.md"), shows("two\n"), kNothing, std::nullopt,
       Step::not_restorable},
      {"a link that stayed", symlink_to("README.md"), shows("two\n"), symlink_to("README.md"), std::nullopt,
       Step::as_before},
      {"a link pointed elsewhere", symlink_to("README.md"), shows("two\n"), symlink_to("/etc"), std::nullopt,
       Step::not_restorable},
      {"a folder above that became a link", kNothing, shows("new\n"), beyond_link, std::nullopt, Step::not_restorable},
      {"deleted by another program after git's whole write", regular("one\n"), shows("two\n"), kNothing, std::nullopt,
       Step::changed_by_other, true},
      {"emptied by another program after git's whole write", regular("one\n"), shows("two\n"), regular(""),
       std::nullopt, Step::changed_by_other, true},
      {"deleted as shown by git's whole write", regular("one\n"), kShownDeleted, kNothing, std::nullopt, Step::put_back,
       true},
      {"the shown result, known by its digest", regular("one\n"),
       ShownAtPath{true, FileState{"", kRegularFileMode}, content_digest("two\n")}, regular("two\n"), std::nullopt,
       Step::put_back},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, as the expectation below is shared by all rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judge_rollback_step(c.before, c.shown, c.now, c.git_left, c.git_whole), c.step);
  }
}

// Once what stood at a path when git ended is known, "another program" is said only of a change
// after that: what git ended with that is not git's known writing is left as git ended.
TEST(PatchRollbackStep, WhatStoodWhenGitEndedTellsAfterFromDuring) {
  // There is no `before` here, since all rows start from the same file, and `git_whole` has no
  // default, so each row must state it.
  struct Case {
    const char* name;
    ShownAtPath shown;
    PathStanding at_end;
    PathStanding now;
    std::optional<FileState> git_left;
    bool git_whole;
    RollbackStep step;
  };
  using Step = RollbackStep;
  const PathStanding before = regular("one\n");
  // The row emptied and then written shows the order of the checks: "two\n" equals the shown
  // result, yet it differs from the empty file git ended with, so it is a later change. The row
  // missing after a whole write is first judged another program's and then renamed to
  // left_as_git_ended, while not_restorable passes through unchanged.
  const Case cases[] = {
      {"the shown result, unchanged since", shows("two\n"), regular("two\n"), regular("two\n"), std::nullopt, true,
       Step::put_back},
      {"the shown result, saved over after git ended", shows("two\n"), regular("two\n"), regular("mine\n"),
       std::nullopt, true, Step::changed_after_git},
      {"the shown result, deleted after git ended", shows("two\n"), regular("two\n"), kNothing, std::nullopt, false,
       Step::changed_after_git},
      {"the shown result, put back as it was by hand after git ended", shows("two\n"), regular("two\n"), before,
       std::nullopt, true, Step::as_before},
      {"otherwise than shown when git ended, unchanged since", shows("two\n"), regular("TWO\n"), regular("TWO\n"),
       std::nullopt, true, Step::left_as_git_ended},
      {"otherwise than shown when git ended, saved over since", shows("two\n"), regular("TWO\n"), regular("mine\n"),
       std::nullopt, true, Step::changed_after_git},
      {"otherwise than shown when git ended, taken for git's", shows("two\n"), regular("TWO\n"), regular("TWO\n"),
       FileState{"TWO\n", kRegularFileMode}, true, Step::put_back},
      {"emptied in the middle of a failed write, unchanged since", shows("two\n"), regular(""), regular(""),
       std::nullopt, false, Step::put_back},
      {"emptied in the middle of a failed write, written since", shows("two\n"), regular(""), regular("two\n"),
       std::nullopt, false, Step::changed_after_git},
      {"missing after git's whole write, unchanged since", shows("two\n"), kNothing, kNothing, std::nullopt, true,
       Step::left_as_git_ended},
      {"a link when git ended, unchanged since", shows("two\n"), symlink_to("/etc"), symlink_to("/etc"), std::nullopt,
       true, Step::not_restorable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // `at_end` turns into a filled optional, so even kNothing means "known to be absent" and not
    // "unknown".
    EXPECT_EQ(judge_rollback_step(before, c.shown, c.now, c.git_left, c.git_whole, c.at_end), c.step);
  }
}

// Every entry below `root` but git's folder: "path: bytes" for a file, "path -> target" for a
// link, "path/" for a folder.
std::string tree_of(const fs::path& root) {
  // The map sorts by path, so the text does not depend on the order in which the directory is
  // listed.
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = fs::relative(it->path(), root).generic_string();
    if (path == ".git") {
      // Without this the iterator would still go down into .git, whose entries have other relative
      // paths and would not be skipped.
      it.disable_recursion_pending();
      continue;
    }
    // Asked before is_directory, which follows links and would show a link to a folder as a
    // folder.
    if (it->is_symlink())
      entries[path] = " -> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      entries[path] = "/";
    else
      entries[path] = ": " + test::read_file(it->path());
  }
  std::string out;
  for (const auto& [path, what] : entries) out += path + what + "\n";
  return out;
}

// A patch of three files, one in a folder it makes, and a link that a patch names, with what
// git writes (or leaves) and what other programs do meanwhile: each path is put back, or left
// and named.
TEST(PatchRollback, NamesWhatItLeavesAndNeverCountsItAsRolledBack) {
  test::TempHome home;
  const fs::path root = home.root() / "work";
  const std::vector<std::string> paths = {"a.txt", "b.txt", "new/n.txt", "link"};
  // Matched to `paths` by index. The last entry shows a file where a link stands, so "link" must
  // stay out of every put_back list.
  const std::vector<ShownAtPath> shown_files = {shows("A\n"), shows("B\n"), shows("N\n"), shows("L\n")};
  auto write = [&](const std::string& path, const std::string& text) { test::write_file(root / path, text); };
  auto relink = [&](const std::string& path, const std::string& target) {
    // create_symlink fails when the name is taken, so the old entry goes first; fs::remove takes
    // away a link itself, not its target.
    fs::remove(root / path);
    fs::create_symlink(target, root / path);
  };
  // Leaves "link" alone, so that path is judged as_before and appears in no list unless a case
  // changes it.
  auto git_writes_all = [&] {
    write("a.txt", "A\n");
    write("b.txt", "B\n");
    write("new/n.txt", "N\n");
  };
  struct Case {
    const char* name;
    // Stands for everything that happens between the snapshot and the rollback; the loop calls it
    // once the starting tree is laid out and recorded.
    std::function<void()> run;
    RollbackOutcome outcome;
  };
  // Lists not named in a row must be empty. In the row cut off midway new/n.txt was absent and
  // still is, so it is as_before and not named. In the last row the folder "new" cannot be removed
  // because theirs.txt is in it; that is no failure, so `failed` stays empty.
  const Case cases[] = {
      {"git wrote every file", git_writes_all, {.put_back = {"a.txt", "b.txt", "new/n.txt"}}},
      {"git was cut off with b.txt emptied and new/n.txt not made",
       [&] {
         write("a.txt", "A\n");
         write("b.txt", "");
       },
       {.put_back = {"a.txt", "b.txt"}}},
      {"an editor saved a.txt after git wrote it",
       [&] {
         git_writes_all();
         write("a.txt", "A, and the editor's line\n");
       },
       {.put_back = {"b.txt", "new/n.txt"}, .changed_by_other = {"a.txt"}}},
      {"another program put a link where git wrote b.txt",
       [&] {
         git_writes_all();
         relink("b.txt", "/etc/hostname");
       },
       {.put_back = {"a.txt", "new/n.txt"}, .not_restorable = {"b.txt"}}},
      {"the link the patch names became a file",
       [&] {
         // The link must go first, or the write would pass through it and change a.txt instead.
         fs::remove(root / "link");
         write("link", "L\n");
       },
       {.not_restorable = {"link"}}},
      {"another program put its own file into the folder git made",
       [&] {
         git_writes_all();
         write("new/theirs.txt", "theirs\n");
       },
       {.put_back = {"a.txt", "b.txt", "new/n.txt"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty root, so files left by the one before cannot reach its
    // snapshot.
    fs::remove_all(root);
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    relink("link", "a.txt");
    const std::string before = tree_of(root);
    // With no list of files read, the snapshot takes the bytes from disk. The folder "new" does
    // not exist yet, so it is recorded as missing and removed later if it is empty.
    const PatchSnapshot snapshot = snapshot_patch_files(root, paths, {});
    c.run();
    // Taken before the rollback changes the tree, and used only in the failure message.
    const std::string during = tree_of(root);
    std::vector<PathStanding> left_by_the_run;
    // Must be read before roll_back runs, since it is what a path left alone is compared with
    // afterwards.
    for (const auto& path : paths) left_by_the_run.push_back(path_standing(root, path));
    // Neither git's leavings nor the standings at its end are passed, and `git_whole` stays false.
    // A save is therefore named in changed_by_other, and the emptied b.txt counts as git's
    // half-done write.
    const RollbackOutcome outcome = roll_back(root, snapshot, shown_files, {});
    // The lists are compared in order, so this also checks that they follow the order of the
    // snapshot's paths.
    EXPECT_EQ(outcome, c.outcome) << "before:\n" << before << "during:\n" << during << "after:\n" << tree_of(root);
    // A path named as left stands as the run left it; every other one as it stood before.
    for (size_t i = 0; i < paths.size(); ++i) {
      // These two are the only lists in which the cases expect a path to be left. One that landed
      // in another list would be held against its snapshot below.
      const bool named = std::ranges::count(outcome.changed_by_other, paths[i]) +
                             std::ranges::count(outcome.not_restorable, paths[i]) >
                         0;
      // The standing includes kind and permission bits, so a file that came back with the right
      // bytes but another mode fails here.
      EXPECT_EQ(path_standing(root, paths[i]), named ? left_by_the_run[i] : snapshot.before[i]) << paths[i];
    }
  }
}

TEST(PatchRollback, TheRecordsLinesNameEachKindOfPath) {
  // Filled by hand, with each list holding something, so the text and the order can be checked
  // without running git.
  const RollbackOutcome outcome{.put_back = {"a.txt", "b.txt"},
                                .changed_by_other = {"c.txt"},
                                .not_restorable = {"link"},
                                .failed = {"d.txt", "new/"},
                                .changed_after_git = {"e.txt"},
                                .left_as_git_ended = {"f.txt", "g.txt"}};
  // The lines follow the order rollback_lines adds them, not that of the fields: what changed
  // after git ended comes before what is not restorable, though it is declared later.
  EXPECT_EQ(rollback_lines(outcome),
            "Rolled back: a.txt, b.txt\n"
            "Changed by another program while the patch was applied, not restored: c.txt\n"
            "Changed by another program after git ended, not restored: e.txt\n"
            "Left as it stood when git ended, not restored: f.txt, g.txt\n"
            "Left changed, not a regular file that the rollback can put back: link\n"
            "Files left changed by the rollback: d.txt, new/");
  EXPECT_FALSE(outcome.whole());
  // left() leaves out the paths put back and keeps the order of the lines; folders keep their
  // closing slash.
  EXPECT_EQ(outcome.left(), (std::vector<std::string>{"c.txt", "e.txt", "f.txt", "g.txt", "link", "d.txt", "new/"}));
  // Each of these two lists alone must make whole() false, even with the others empty.
  EXPECT_FALSE(RollbackOutcome{.left_as_git_ended = {"f.txt"}}.whole());
  EXPECT_FALSE(RollbackOutcome{.changed_after_git = {"e.txt"}}.whole());
  // An outcome that names nothing gives no text at all, not a row of empty headings.
  EXPECT_EQ(rollback_lines(RollbackOutcome{}), "");
}

// git checks a patch whole and writes it file by file: here the third file cannot be written (a
// file stands where its folder would be) after the first two were. The snapshot taken before git
// ran puts every path back, the executable bit and the folder git made included.
TEST(PatchRollback, AWriteThatFailsMidwayIsPutBackWhole) {
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  box.commit_file(repo, "tool.sh", "#!/bin/sh\n", "Tool");
  // The bit is committed as well, so the starting state of tool.sh is executable and the last git
  // status would show its loss.
  fs::permissions(repo / "tool.sh", fs::perms::owner_exec, fs::perm_options::add);
  box.git(repo, {"commit", "--quiet", "-am", "Executable"});
  // The edit is made only to let git write the diff; the checkout below takes it back, so the
  // patch meets the file in its committed state.
  test::write_file(repo / "tool.sh", "#!/bin/sh\necho hi\n");
  std::string patch = box.git(repo, {"diff"});
  box.git(repo, {"checkout", "--quiet", "--", "tool.sh"});
  // Two folders are missing above this file, so the snapshot records "new/deeper" and "new", and
  // the rollback must remove both in that order.
  patch +=
      "diff --git a/new/deeper/y b/new/deeper/y\nnew file mode 100644\n--- /dev/null\n+++ b/new/deeper/y\n"
      "@@ -0,0 +1 @@\n+y\n";
  // README.md is a file, so no folder of that name can be made for x and the write fails there.
  patch +=
      "diff --git a/README.md/x b/README.md/x\nnew file mode 100644\n--- /dev/null\n+++ b/README.md/x\n"
      "@@ -0,0 +1 @@\n+x\n";
  const std::vector<std::string> paths = {"tool.sh", "new/deeper/y", "README.md/x"};
  // For README.md/x the snapshot holds `beyond` with README.md above it. That stays the same
  // through the run, so the path counts as before and does not spoil whole().
  const PatchSnapshot snapshot = snapshot_patch_files(repo, paths, {});
  auto out = run_git_apply_patch(repo, patch);
  ASSERT_TRUE(out) << out.error();
  // The test is about a failed run; if git had succeeded, the checks below would say nothing about
  // one cut short.
  ASSERT_NE(out->exit_code, 0);
  // Makes sure git got past its check and failed while writing. A patch rejected by the check
  // changes no file, and the rollback would then pass without having had anything to do.
  ASSERT_FALSE(out->stderr_text.starts_with("git apply --check rejected the patch.")) << out->stderr_text;
  // `git_whole` keeps its default of false, fitting the failed exit, so a missing or empty file
  // would also be taken for git's and put back.
  const RollbackOutcome outcome =
      roll_back(repo, snapshot, {shows("#!/bin/sh\necho hi\n", kExecutableFileMode), shows("y\n"), shows("x\n")}, {});
  EXPECT_TRUE(outcome.whole()) << rollback_lines(outcome);
  EXPECT_EQ(test::read_file(repo / "tool.sh"), "#!/bin/sh\n");
  EXPECT_TRUE((fs::status(repo / "tool.sh").permissions() & fs::perms::owner_exec) != fs::perms::none);
  // Checks the parent, which can be gone only if "new/deeper" was removed before it.
  EXPECT_FALSE(fs::exists(repo / "new"));
  // Empty output covers the whole tree: content and executable bit as committed, and no temporary
  // or aside file left behind, as those would be listed as untracked.
  EXPECT_EQ(box.git(repo, {"status", "--porcelain", "--untracked-files=all"}), "");
}

}  // namespace
}  // namespace bv
