/*
 * Checks the git queries in two ways. Tests that call only GitSandbox build real repositories and
 * compare each query's answer with the state just created. The others put a fake `git` ahead of
 * the real one on PATH and dictate its output, exit code or signal through FAKE_GIT_* variables,
 * to pin down results that are hard to provoke for real. ScopedEnv confines each such setting to
 * its block, so the order and nesting of those objects decides what a query sees. Error texts are
 * compared literally, up to the point where git's own wording takes over.
 */
#include "desktop/git/git_queries.hpp"

#include <gtest/gtest.h>

#include "core/codec.hpp"
#include "tests/support/git_sandbox.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::GitSandbox;
using test::ScopedEnv;
using test::write_file;

const std::string kFakes = std::string(BRIMVALE_SOURCE_DIR) + "/tests/fakes";

using OptText = std::expected<std::optional<std::string>, std::string>;

// The fakes folder goes in front so that the name `git` resolves there, and the old PATH follows
// so that other programs are still found. PATH must be set when this is called.
std::string path_with_fake_git() { return kFakes + ":" + std::getenv("PATH"); }

TEST(GitQueries, FreshCloneOnMain) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  EXPECT_EQ(git_current_branch(repo), OptText("main"));
  EXPECT_EQ(git_working_tree_clean(repo), true);
  EXPECT_EQ(git_ref_exists(repo, "refs/remotes/origin/main"), true);
  // A ref that does not exist is an ordinary false, not an error.
  EXPECT_EQ(git_ref_exists(repo, "refs/remotes/origin/never-fetched"), false);
  EXPECT_EQ(git_local_branch_exists(repo, "main"), true);
  EXPECT_EQ(git_local_branch_exists(repo, "feature"), false);
  EXPECT_EQ(git_upstream_branch(repo), OptText("origin/main"));
  EXPECT_EQ(git_origin_remote_url(repo), OptText(box.remote_url()));
  // The clone's main and origin/main are the same commit, so neither side has commits of its own.
  EXPECT_EQ(git_ahead_behind(repo, "refs/remotes/origin/main", "main"), (GitAheadBehind{0, 0}));
}

TEST(GitQueries, RunReadOnlyKeepsTheTrailingNewline) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // The raw runner leaves the newline on, while git_current_branch returns the same name without
  // it.
  EXPECT_EQ(run_git_read_only(repo, "branch", "--show-current"), "main\n");
}

TEST(GitQueries, NoCommitsYet) {
  GitSandbox box;
  fs::path repo = box.init("empty");
  // The unborn branch is still the current branch.
  EXPECT_EQ(git_current_branch(repo), OptText("main"));
  EXPECT_EQ(git_working_tree_clean(repo), true);
  // HEAD already names main, but the branch ref itself appears only with the first commit. A
  // current branch is therefore no proof that the branch exists.
  EXPECT_EQ(git_local_branch_exists(repo, "main"), false);
  EXPECT_EQ(git_upstream_branch(repo), OptText(std::nullopt));
  // A repository made by init has no origin, which counts as no value rather than as a failure.
  EXPECT_EQ(git_origin_remote_url(repo), OptText(std::nullopt));
}

TEST(GitQueries, DetachedHeadHasNoCurrentBranchAndNoUpstream) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Detaching at HEAD keeps the same commit checked out, so only the lost link to a branch can
  // change the answers.
  box.git(repo, {"checkout", "--quiet", "--detach", "HEAD"});
  EXPECT_EQ(git_current_branch(repo), OptText(std::nullopt));
  EXPECT_EQ(git_upstream_branch(repo), OptText(std::nullopt));
}

TEST(GitQueries, BranchWithoutUpstream) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // A branch started from the local main gets no upstream by default, unlike one started from a
  // remote-tracking branch.
  box.git(repo, {"switch", "--quiet", "--create", "feature/x"});
  EXPECT_EQ(git_current_branch(repo), OptText("feature/x"));
  EXPECT_EQ(git_upstream_branch(repo), OptText(std::nullopt));
}

TEST(GitQueries, UntrackedFileMakesTheTreeDirty) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  write_file(repo / "notes.txt", "x\n");
  EXPECT_EQ(git_working_tree_clean(repo), false);
}

TEST(GitQueries, AheadAndBehind) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.commit_file(repo, "one.txt", "1\n", "one");
  box.commit_file(repo, "two.txt", "2\n", "two");
  box.push_from_elsewhere("main", "remote.txt", "r\n");
  // The commit pushed from elsewhere is unknown here until the fetch moves origin/main. Without it
  // the left count would be 0 instead of 1.
  box.git(repo, {"fetch", "--quiet", "origin"});
  // Left only: the remote commit; right only: the two local ones.
  EXPECT_EQ(git_ahead_behind(repo, "refs/remotes/origin/main", "main"), (GitAheadBehind{1, 2}));
}

TEST(GitQueries, AheadBehindOfAnUnknownRevisionNamesTheRange) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  auto r = git_ahead_behind(repo, "refs/remotes/origin/nope", "main");
  ASSERT_FALSE(r);
  // Only the prefix is compared, because the text after "fatal: " is git's own and may differ
  // between versions.
  EXPECT_TRUE(r.error().starts_with("failed to inspect Git commit range refs/remotes/origin/nope...main: fatal: "))
      << r.error();
}

TEST(GitQueries, OutsideARepositoryGitsComplaintFollowsThePrefix) {
  GitSandbox box;
  // The sandbox root is a plain folder outside any repository, so git does start and then
  // complains. The error is the query's prefix followed by what git wrote.
  auto out = run_git_read_only(box.root(), "status", "--porcelain");
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("git inspection failed: fatal: not a git repository")) << out.error();
  auto ref = git_ref_exists(box.root(), "refs/heads/main");
  ASSERT_FALSE(ref);
  EXPECT_TRUE(ref.error().starts_with("failed to inspect Git ref refs/heads/main: fatal: not a git repository"))
      << ref.error();
  auto branch = git_local_branch_exists(box.root(), "main");
  ASSERT_FALSE(branch);
  EXPECT_TRUE(branch.error().starts_with("failed to inspect Git branch main: fatal: ")) << branch.error();
}

TEST(GitQueries, MissingFolderGivesTheSystemError) {
  GitSandbox box;
  fs::path gone = box.root() / "gone";
  // With the folder missing, there is no complaint from git to quote, so the system's error text
  // follows the prefix instead. git_current_branch and git_changed_files share the prefix of
  // run_git_read_only; the other queries below each have their own.
  const std::string cause = "No such file or directory (os error 2)";
  EXPECT_EQ(run_git_read_only(gone, "status", "--porcelain"),
            std::unexpected("failed to run git inspection: " + cause));
  EXPECT_EQ(git_current_branch(gone), std::unexpected("failed to run git inspection: " + cause));
  EXPECT_EQ(git_ref_exists(gone, "refs/heads/x"), std::unexpected("failed to inspect Git ref refs/heads/x: " + cause));
  EXPECT_EQ(git_local_branch_exists(gone, "x"), std::unexpected("failed to inspect Git branch x: " + cause));
  EXPECT_EQ(git_upstream_branch(gone), std::unexpected("failed to inspect Git upstream: " + cause));
  EXPECT_EQ(git_origin_remote_url(gone), std::unexpected("failed to inspect origin remote: " + cause));
  EXPECT_EQ(git_ahead_behind(gone, "a", "b"),
            std::unexpected("failed to inspect Git commit range a...b: " + cause));
  EXPECT_EQ(git_changed_files(gone), std::unexpected("failed to run git inspection: " + cause));
}

TEST(GitQueries, MissingGitProgram) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  test::TempDir empty;
  // PATH now leads only to an empty folder. The clone has to be made before this, while git can
  // still be found.
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(run_git_read_only(repo, "status", "--porcelain"),
            std::unexpected(std::string("failed to run git inspection: No such file or directory (os error 2)")));
  EXPECT_EQ(git_upstream_branch(repo),
            std::unexpected(std::string("failed to inspect Git upstream: No such file or directory (os error 2)")));
}

// Every git child gets `-c core.fsmonitor=false` before its own arguments, takes no optional
// locks and never prompts for credentials (in a trusted workspace: nothing else is added).
TEST(GitQueries, EveryCallDisablesFsmonitorLocksAndPrompts) {
  GitSandbox box;
  test::TrustAllGitWorkspaces trusted;
  test::TempDir dir;
  ScopedEnv path("PATH", path_with_fake_git());
  ScopedEnv log("FAKE_GIT_LOG", (dir.path() / "log").string());
  // The test's own environment says 1, so the 0 in the log shows that the child's value is
  // overridden and not merely inherited.
  ScopedEnv prompt("GIT_TERMINAL_PROMPT", "1");
  ASSERT_TRUE(run_git_read_only(dir.path(), "status", "--porcelain"));
  // The whole log is compared, so an extra argument or a changed order fails the test too.
  EXPECT_EQ(test::read_file(dir.path() / "log"),
            "arg:-c\narg:core.fsmonitor=false\narg:status\narg:--porcelain\n"
            "GIT_OPTIONAL_LOCKS=0\nGIT_TERMINAL_PROMPT=0\n");
}

// What the lookup queries make of the exit codes git may give.
TEST(GitQueries, ExitCodesOfLookups) {
  GitSandbox box;
  test::TempDir dir;
  ScopedEnv path("PATH", path_with_fake_git());
  {
    // Exit code 1 is a plain "no" for these lookups: false for a ref, no value for the upstream
    // and the remote address.
    ScopedEnv code("FAKE_GIT_EXIT", "1");
    EXPECT_EQ(git_ref_exists(dir.path(), "refs/x"), false);
    EXPECT_EQ(git_upstream_branch(dir.path()), std::nullopt);
    EXPECT_EQ(git_origin_remote_url(dir.path()), std::nullopt);
  }
  {
    // Code 128 splits the queries. For the upstream it still means there is none, while for a ref
    // or the origin remote it is a failure that carries git's message without its final newline.
    ScopedEnv code("FAKE_GIT_EXIT", "128");
    ScopedEnv err("FAKE_GIT_STDERR", "fatal: bad\n");
    EXPECT_EQ(git_upstream_branch(dir.path()), std::nullopt);
    EXPECT_EQ(git_ref_exists(dir.path(), "refs/x"), std::unexpected(std::string("failed to inspect Git ref refs/x: fatal: bad")));
    EXPECT_EQ(git_origin_remote_url(dir.path()),
              std::unexpected(std::string("failed to inspect origin remote: fatal: bad")));
  }
  {
    // A corrupt repository making rev-parse exit with another code is a failure.
    ScopedEnv code("FAKE_GIT_EXIT", "2");
    // With nothing on stderr, the message ends after the prefix, with no colon.
    EXPECT_EQ(git_upstream_branch(dir.path()), std::unexpected(std::string("failed to inspect Git upstream")));
    EXPECT_EQ(git_local_branch_exists(dir.path(), "b"), std::unexpected(std::string("failed to inspect Git branch b")));
  }
  {
    // A git ended by a signal is a failure, not an absent ref. Its stderr is only white space,
    // which counts as empty, so nothing follows the prefix.
    ScopedEnv sig("FAKE_GIT_SIGNAL", "TERM");
    ScopedEnv err("FAKE_GIT_STDERR", "  \n");
    EXPECT_EQ(git_ref_exists(dir.path(), "refs/x"), std::unexpected(std::string("failed to inspect Git ref refs/x")));
    EXPECT_EQ(run_git_read_only(dir.path(), "a", "b"), std::unexpected(std::string("git inspection failed")));
  }
  {
    ScopedEnv out("FAKE_GIT_STDOUT", "  origin/main \n");
    EXPECT_EQ(git_upstream_branch(dir.path()), OptText("origin/main"));
    // This replaces the output set above for the rest of the block. A successful run that prints
    // only a blank line gives no value, not an empty string.
    ScopedEnv blank("FAKE_GIT_STDOUT", "\n");
    EXPECT_EQ(git_origin_remote_url(dir.path()), std::nullopt);
    EXPECT_EQ(git_current_branch(dir.path()), std::nullopt);
  }
}

TEST(GitQueries, AheadBehindOutputs) {
  GitSandbox box;
  test::TempDir dir;
  ScopedEnv path("PATH", path_with_fake_git());
  const std::string range = "a...b";
  struct Case {
    std::string output;
    std::expected<GitAheadBehind, std::string> expected;
  };
  // The output is split at white space and only the first two fields count, so "+7 12 99" gives 7
  // and 12. Blank output lacks the ahead count and "4" lacks the behind count. In "+ 1" the first
  // field is a lone sign without digits, hence an invalid digit. 18446744073709551615 is the
  // largest 64-bit value and is accepted; one more is too large.
  const std::vector<Case> cases{
      {"3\t0\n", GitAheadBehind{3, 0}},
      {"+7 12 99\n", GitAheadBehind{7, 12}},
      {"18446744073709551615\t1", GitAheadBehind{UINT64_MAX, 1}},
      {"", std::unexpected("Git commit range a...b did not return ahead count")},
      {"  \n", std::unexpected("Git commit range a...b did not return ahead count")},
      {"4\n", std::unexpected("Git commit range a...b did not return behind count")},
      {"x 1", std::unexpected("failed to parse ahead count for a...b: invalid digit found in string")},
      {"-1 1", std::unexpected("failed to parse ahead count for a...b: invalid digit found in string")},
      {"+ 1", std::unexpected("failed to parse ahead count for a...b: invalid digit found in string")},
      {"1 18446744073709551616",
       std::unexpected("failed to parse behind count for a...b: number too large to fit in target type")},
  };
  for (const auto& c : cases) {
    ScopedEnv out("FAKE_GIT_STDOUT", c.output);
    EXPECT_EQ(git_ahead_behind(dir.path(), "a", "b"), c.expected) << "output: " << c.output;
  }
  ScopedEnv code("FAKE_GIT_EXIT", "128");
  ScopedEnv err("FAKE_GIT_STDERR", "fatal: ambiguous\n");
  // A failed run is reported with git's message, not as a missing count.
  EXPECT_EQ(git_ahead_behind(dir.path(), "a", "b"),
            std::unexpected(std::string("failed to inspect Git commit range a...b: fatal: ambiguous")));
}

TEST(GitQueries, ParseGitCount) {
  EXPECT_EQ(parse_git_count("", 10), std::unexpected(std::string("cannot parse integer from empty string")));
  // The limit is inclusive: 10 passes with a maximum of 10, and 11 below does not.
  EXPECT_EQ(parse_git_count("+10", 10), 10u);
  EXPECT_EQ(parse_git_count("11", 10), std::unexpected(std::string("number too large to fit in target type")));
  EXPECT_EQ(parse_git_count("4294967295", UINT32_MAX), 4294967295u);
  EXPECT_EQ(parse_git_count("4294967296", UINT32_MAX),
            std::unexpected(std::string("number too large to fit in target type")));
  EXPECT_EQ(parse_git_count("1.5", 10), std::unexpected(std::string("invalid digit found in string")));
}

// ---- change listing ----------------------------------------------------------------------------

GitChangedFileSummary entry(std::string path, std::string status, std::optional<std::uint32_t> add = std::nullopt,
                            std::optional<std::uint32_t> del = std::nullopt) {
  // Counts left out stay empty, which is distinct from 0: empty means no line count is available,
  // 0 means no lines were added or removed.
  return GitChangedFileSummary{std::move(path), std::move(status), add, del};
}

TEST(GitChangedFiles, CleanCopyIsEmpty) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // A clean copy gives an empty list, not an error.
  EXPECT_EQ(git_changed_files(repo), std::vector<GitChangedFileSummary>{});
}

TEST(GitChangedFiles, EveryKindOfChange) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // These five files are committed first, so that the later changes have a version in HEAD to
  // differ from.
  write_file(repo / "modified.txt", "1\n2\n3\n");
  write_file(repo / "deleted.txt", "gone\n");
  write_file(repo / "old name.txt", "a\nb\nc\nd\n");
  // The length is given because the data starts with a zero byte; without it the string would be
  // empty.
  write_file(repo / "binary.bin", std::string("\x00\x01\x02", 3));
  write_file(repo / "staged then gone.txt", "");
  box.git(repo, {"add", "."});
  box.git(repo, {"commit", "--quiet", "-m", "files"});

  // Against HEAD, "2" becomes "TWO" (one line added, one removed) and "4" is new, which makes the
  // 2 and 1 expected below.
  write_file(repo / "modified.txt", "1\nTWO\n3\n4\n");
  std::filesystem::remove(repo / "deleted.txt");
  // The new name contains the " -> " that git's plain status output puts between old and new
  // names, so it must come through whole. The content is unchanged, hence counts of 0 and 0.
  box.git(repo, {"mv", "old name.txt", "moved -> here.txt"});
  write_file(repo / "binary.bin", std::string("\x00\x03\x04\x05", 4));
  write_file(repo / "added.txt", "new\nlines\n");
  box.git(repo, {"add", "added.txt"});
  write_file(repo / "b.txt", "untracked\n");
  // By default git status shows a new folder as just "a/"; the listing must name the file inside
  // it.
  write_file(repo / "a/c.txt", "untracked\n");
  // Git by default quotes and escapes names with non-ASCII bytes or quotation marks; the listing
  // must return this name and the next one as they are on disk.
  write_file(repo / "ünïcode näme.txt", "x\n");
  write_file(repo / "say \"hi\".txt", "x\n");
  // Added to the index, then removed from disk: "AD" is Added.
  write_file(repo / "ad.txt", "x\n");
  box.git(repo, {"add", "ad.txt"});
  std::filesystem::remove(repo / "ad.txt");
  // Modified in the index, then removed from disk: "MD" is Deleted.
  write_file(repo / "staged then gone.txt", "changed\n");
  box.git(repo, {"add", "staged then gone.txt"});
  std::filesystem::remove(repo / "staged then gone.txt");

  auto files = git_changed_files(repo);
  ASSERT_TRUE(files) << files.error();
  // The order is by bytes: "a/c.txt" precedes "ad.txt" because "/" sorts below "d", and "ü" comes
  // last because its first UTF-8 byte is above all ASCII. The binary file has no line counts.
  // "staged then gone.txt" was empty in HEAD and is now missing from disk, so its counts are 0 and
  // 0; the line that was only staged does not show.
  const std::vector<GitChangedFileSummary> expected{
      entry("a/c.txt", "Untracked"),
      entry("ad.txt", "Added"),
      entry("added.txt", "Added", 2, 0),
      entry("b.txt", "Untracked"),
      entry("binary.bin", "Modified"),
      entry("deleted.txt", "Deleted", 0, 1),
      entry("modified.txt", "Modified", 2, 1),
      entry("moved -> here.txt", "Renamed", 0, 0),
      entry("say \"hi\".txt", "Untracked"),
      entry("staged then gone.txt", "Deleted", 0, 0),
      entry("ünïcode näme.txt", "Untracked"),
  };
  EXPECT_EQ(*files, expected);
}

TEST(GitChangedFiles, ConflictedFileIsChanged) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.git(repo, {"switch", "--quiet", "--create", "side"});
  box.commit_file(repo, "README.md", "side\n", "side");
  box.git(repo, {"switch", "--quiet", "main"});
  box.commit_file(repo, "README.md", "main\n", "main");
  // Both branches changed README.md in different ways from the same commit, so the merge has to
  // stop. The nonzero exit code confirms that the conflict is really there before the listing is
  // checked.
  EXPECT_NE(box.git_outcome(repo, {"merge", "side"}).exit_code, 0);
  auto files = git_changed_files(repo);
  ASSERT_TRUE(files) << files.error();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].path, "README.md");
  // An unmerged file gets the general word "Changed", not "Modified".
  EXPECT_EQ((*files)[0].status, "Changed");
}

TEST(GitChangedFiles, NoCommitsYetHasNoCounts) {
  GitSandbox box;
  fs::path repo = box.init("empty");
  write_file(repo / "staged.txt", "a\n");
  write_file(repo / "loose.txt", "b\n");
  box.git(repo, {"add", "staged.txt"});
  auto files = git_changed_files(repo);
  ASSERT_TRUE(files) << files.error();
  // There is no HEAD commit to compare with, so even the staged file, which has one line, has no
  // counts. The listing still succeeds.
  EXPECT_EQ(*files, (std::vector<GitChangedFileSummary>{entry("loose.txt", "Untracked"), entry("staged.txt", "Added")}));
}

TEST(GitChangedFiles, RecordsWriteNullCounts) {
  // Missing counts are written as null instead of being left out, and a count of 0 stays 0.
  EXPECT_EQ(write_compact(entry("a b.txt", "Untracked")),
            R"({"path":"a b.txt","status":"Untracked","additions":null,"deletions":null})");
  EXPECT_EQ(write_compact(entry("x", "Modified", 3, 0)), R"({"path":"x","status":"Modified","additions":3,"deletions":0})");
}

TEST(GitChangedFiles, StatusFailureIsReported) {
  GitSandbox box;
  auto files = git_changed_files(box.root());
  ASSERT_FALSE(files);
  // The failure of the status run comes through with the prefix of run_git_read_only, not one of
  // the listing's own.
  EXPECT_TRUE(files.error().starts_with("git inspection failed: fatal: not a git repository")) << files.error();
}

}  // namespace
}  // namespace bv
