/*
 * Tests patch runs in three ways: with real git in sandbox repositories, with a scripted git
 * placed first on PATH, and as plain text work without any process. The real repositories show
 * what an apply run leaves on disk and in its output. The scripted git logs the arguments,
 * environment and input it was given, and environment variables set its output, exit code and
 * whether it reads its input. The last tests feed fixed outputs, listings and titles to the
 * functions that parse them or word them.
 */
#include "desktop/git/git_patch.hpp"

#include <gtest/gtest.h>

#include "tests/support/git_sandbox.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::GitSandbox;
using test::ScopedEnv;

// Git's own message follows this text after a line feed, so the tests look for it as a prefix and
// never as the whole of standard error.
const std::string kRejected = "git apply --check rejected the patch.";

// A patch made by git itself: `edit` is applied, the diff taken, and the change undone.
std::string diff_of(GitSandbox& box, const fs::path& repo, const std::string& rel, const std::string& text) {
  test::write_file(repo / rel, text);
  // Without a commit or `git add`, `git diff` compares the file with the index, so the edit has to
  // be still unstaged here.
  std::string patch = box.git(repo, {"diff"});
  // Brings the file back from the index. Without this the change would already be in the work tree
  // and the patch would not apply to it.
  box.git(repo, {"checkout", "--quiet", "--", rel});
  return patch;
}

// Stands for runs that must yield an output, even a rejecting one. When the run gives an error
// instead, the test is marked failed and an empty output is returned, so the caller's later checks
// do not read a missing value.
GitCommandOutput applied(const fs::path& root, std::string_view patch) {
  auto out = run_git_apply_patch(root, patch);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : GitCommandOutput{};
}

TEST(GitApplyPatch, CleanPatchIsApplied) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  std::string patch = diff_of(box, repo, "README.md", "# widget\nmore\n");
  auto out = applied(repo, patch);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_EQ(out.stderr_text, "");
  EXPECT_EQ(test::read_file(repo / "README.md"), "# widget\nmore\n");
  // Git said nothing on success, so the recorded text is made from the paths, with no line feed
  // after the last one.
  EXPECT_EQ(patch_execution_stdout({"README.md"}, out, false), "Applied files:\nREADME.md");
}

TEST(GitApplyPatch, WhitespaceProblemsGiveNoWarnings) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Blanks at the end of an added line are what git warns about by default; `--whitespace=nowarn`
  // on both runs keeps standard error empty while the blanks still reach the file.
  std::string patch = diff_of(box, repo, "README.md", "# widget\ntrailing   \n");
  auto out = applied(repo, patch);
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stderr_text, "");
  EXPECT_EQ(test::read_file(repo / "README.md"), "# widget\ntrailing   \n");
}

TEST(GitApplyPatch, RejectedPatchChangesNothing) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  std::string patch = diff_of(box, repo, "README.md", "# widget\nmore\n");
  // The patch was taken against "# widget", so replacing that line afterwards leaves it nothing to
  // match and the check run fails.
  box.commit_file(repo, "README.md", "something else entirely\n", "move on");
  auto out = applied(repo, patch);
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_TRUE(out.stderr_text.starts_with(kRejected + "\nerror: patch failed: README.md:1")) << out.stderr_text;
  EXPECT_EQ(test::read_file(repo / "README.md"), "something else entirely\n");
  // The detail is trimmed and cut to 600 characters, so the two are equal only while the rejection
  // text is short and has no blanks at its ends.
  EXPECT_EQ(patch_apply_failure_detail(out), out.stderr_text);
  // A failed run keeps git's own output, here empty, and must not list files as applied.
  EXPECT_EQ(patch_execution_stdout({"README.md"}, out, true), "");
}

TEST(GitApplyPatch, EmptyPatchIsRejected) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  auto out = applied(repo, "");
  EXPECT_NE(out.exit_code, 0);
  EXPECT_TRUE(out.stderr_text.starts_with(kRejected + "\n")) << out.stderr_text;
  // The added 1 is the line feed after the prefix, so this asks for at least one character of
  // git's own explanation.
  EXPECT_GT(out.stderr_text.size(), kRejected.size() + 1);
}

TEST(GitApplyPatch, CheckAloneLeavesTheFileAlone) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  std::string patch = diff_of(box, repo, "README.md", "# widget\nmore\n");
  // Runs a single command line, without the apply run that `run_git_apply_patch` adds after a
  // passing check.
  auto out = run_git_apply_command(repo, {"apply", "--check", "--whitespace=nowarn", "-"}, patch);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->exit_code, 0);
  EXPECT_EQ(test::read_file(repo / "README.md"), "# widget\n");
}

TEST(GitApplyPatch, MissingFolderIsAnError) {
  GitSandbox box;
  using R = std::expected<GitCommandOutput, std::string>;
  // When the process cannot start there is no exit code to report, so the result is the error
  // itself and not an output with a failure in it.
  EXPECT_EQ(run_git_apply_patch(box.root() / "gone", "x"),
            R(std::unexpected("failed to start git apply: No such file or directory (os error 2)")));
}

// A git that stops reading before the patch is through never counts as having applied it, even
// when it exits with 0.
TEST(GitApplyPatch, PatchNotHandedOverWholeFailsTheRun) {
  GitSandbox box;
  test::TempDir dir;
  ScopedEnv path("PATH", std::string(BRIMVALE_SOURCE_DIR) + "/tests/fakes:" + std::getenv("PATH"));
  ScopedEnv log("FAKE_GIT_LOG", (dir.path() / "log").string());
  // 8 << 20 is 8388608 bytes, far more than a pipe buffers by default, so the write cannot finish
  // unless the other side reads. This test leaves FAKE_GIT_READ_STDIN unset.
  const std::string patch(8 << 20, 'p');

  auto check = run_git_apply_command(dir.path(), {"apply", "--check", "--whitespace=nowarn", "-"}, patch);
  ASSERT_TRUE(check) << check.error();
  // The scripted git exits with 0 here; the 1 comes from the runner, which turns a success with an
  // incomplete patch into a failure.
  EXPECT_EQ(check->exit_code, 1);
  EXPECT_TRUE(check->stderr_text.starts_with("failed to pass patch to git apply: ")) << check->stderr_text;

  {
    // Lasts until the end of the block, so the exit code case below runs without this message.
    ScopedEnv err("FAKE_GIT_STDERR", "fatal: gave up\n");
    auto out = applied(dir.path(), patch);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_TRUE(out.stderr_text.starts_with(kRejected + "\nfailed to pass patch to git apply: ")) << out.stderr_text;
    // Both texts are kept: the reason for the broken handover comes first, then git's own message
    // without its final line feed.
    EXPECT_TRUE(out.stderr_text.ends_with("\nfatal: gave up")) << out.stderr_text;
  }
  {
    // git's own failure code is kept.
    ScopedEnv code("FAKE_GIT_EXIT", "3");
    auto out = run_git_apply_command(dir.path(), {"apply", "--whitespace=nowarn", "-"}, patch);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exit_code, 3);
  }
}

TEST(GitApplyPatch, PatchReachesGitUnchangedAndCheckComesFirst) {
  GitSandbox box;
  test::TrustAllGitWorkspaces trusted;
  test::TempDir dir;
  ScopedEnv path("PATH", std::string(BRIMVALE_SOURCE_DIR) + "/tests/fakes:" + std::getenv("PATH"));
  ScopedEnv log("FAKE_GIT_LOG", (dir.path() / "log").string());
  // Makes the scripted git read its input to the end, so the patch is handed over whole and shows
  // up in the log after "stdin:".
  ScopedEnv read("FAKE_GIT_READ_STDIN", "1");
  ScopedEnv said("FAKE_GIT_STDOUT", "applied\n");
  auto out = applied(dir.path(), "diff ü\n");
  EXPECT_EQ(out.exit_code, 0);
  EXPECT_EQ(out.stdout_text, "applied\n");
  EXPECT_EQ(patch_execution_stdout({"a"}, out, false), "applied\n");
  // The patch ends in one line feed and the log adds another, hence the two at the end. The
  // non-ASCII letter shows that the bytes pass unchanged.
  const std::string env = "GIT_OPTIONAL_LOCKS=0\nGIT_TERMINAL_PROMPT=0\nstdin:diff ü\n\n";
  // The whole log is compared, which fixes the order of the two runs, their exact arguments and
  // environment. They differ only in `--check`, and both get the same patch.
  EXPECT_EQ(test::read_file(dir.path() / "log"),
            "arg:-c\narg:core.fsmonitor=false\narg:apply\narg:--check\narg:--whitespace=nowarn\narg:-\n" + env +
                "arg:-c\narg:core.fsmonitor=false\narg:apply\narg:--whitespace=nowarn\narg:-\n" + env);
}

TEST(PatchTexts, StdoutSummaryAndDetail) {
  // Holds standard output, standard error, exit code and milliseconds. Output made only of blanks
  // counts as silent, so the path list takes its place.
  GitCommandOutput silent{"  \n", "", 0, 12};
  EXPECT_EQ(patch_execution_stdout({"a.txt", "b/c.txt"}, silent, false), "Applied files:\na.txt\nb/c.txt");
  EXPECT_EQ(patch_execution_stdout({}, silent, false), "Applied files:\n");
  // Each path as git prints it: one that holds a line feed stays one line, one that holds a
  // right-to-left override or a byte outside ASCII shows its bytes.
  EXPECT_EQ(patch_execution_stdout({"a\nb.txt", "x\u202ey.txt", "caf\u00e9 \"q\".txt", "t\tb\\s"}, silent, false),
            "Applied files:\n\"a\\nb.txt\"\n\"x\\342\\200\\256y.txt\"\n\"caf\\303\\251 \\\"q\\\".txt\"\n\"t\\tb\\\\s\"");
  // For a failed run even blank output is returned as it is.
  EXPECT_EQ(patch_execution_stdout({"a.txt"}, silent, true), "  \n");

  EXPECT_EQ(patch_execution_summary(7, 1, silent, false), "Applied patch preview for issue #7 to 1 file in 12 ms.");
  EXPECT_EQ(patch_execution_summary(7, 3, silent, false), "Applied patch preview for issue #7 to 3 files in 12 ms.");
  EXPECT_EQ(patch_execution_summary(7, 0, silent, false), "Applied patch preview for issue #7 to 0 files in 12 ms.");
  EXPECT_EQ(patch_execution_summary(-2, 3, silent, true),
            "Patch preview for issue #-2 failed validation or application in 12 ms.");

  // One hundred characters over the limit: 597 are kept and "..." brings the detail to exactly
  // 600.
  const std::string long_text(700, 'e');
  struct Case {
    GitCommandOutput output;
    std::string detail;
  };
  // The cases follow the order of choice: trimmed standard error, then trimmed standard output
  // when the first is blank, then the exit code, then the lack of one.
  const std::vector<Case> cases{
      {{"out", " err \n", 1, 0}, "err"},
      {{"out", long_text, 1, 0}, std::string(597, 'e') + "..."},
      {{"  out\n", " ", 1, 0}, "out"},
      {{"", "", 2, 0}, "git apply exited with code 2"},
      {{"", "", std::nullopt, 0}, "git apply did not return an exit code"},
  };
  for (const auto& c : cases) EXPECT_EQ(patch_apply_failure_detail(c.output), c.detail);
}

TEST(GitApplyListing, ReadsNamesAndSummaryLines) {
  using namespace std::string_literals;
  using Kind = GitApplySummaryLine::Kind;
  // The literal is split after "bin\0" because "\012" would be read as one octal escape, a line
  // feed. The `s` suffix keeps the NUL bytes, which end each name; the summary starts after the
  // last of them.
  const std::string out = "1\t0\tq\tx\ny\0-\t-\tbin\0" "12\t3\ta b\0"s +
                          " create mode 120644 q\tx\ny\n mode change 100644 => 100755 a b\n"
                          " delete mode 100644 unknown\n rename a => b (90%)\n";
  auto listing = parse_git_apply_listing(out);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->paths, (std::vector<std::string>{"q\tx\ny", "bin", "a b"}));
  EXPECT_EQ(listing->counts, (std::vector<std::optional<DiffLineCounts>>{DiffLineCounts{1, 0}, std::nullopt,
                                                                          DiffLineCounts{12, 3}}));
  ASSERT_EQ(listing->summary.size(), 4u);
  EXPECT_EQ(listing->summary[0].kind, Kind::create);
  // This name holds a tab and a line feed, so the summary cannot simply be cut at line feeds; the
  // names already read tell where the line ends.
  EXPECT_EQ(listing->summary[0].path, "q\tx\ny");
  EXPECT_EQ(listing->summary[0].modes, std::vector<std::uint32_t>{0120644});
  // The type bits 0120000 mark a symbolic link, so permission bits like those of a plain file do
  // not make it a regular one.
  EXPECT_FALSE(is_regular_file_mode(listing->summary[0].modes[0]));
  EXPECT_EQ(listing->summary[1].kind, Kind::modeChange);
  EXPECT_EQ(listing->summary[1].path, "a b");
  EXPECT_EQ(listing->summary[1].modes, (std::vector<std::uint32_t>{0100644, 0100755}));
  EXPECT_EQ(listing->summary[2].kind, Kind::other) << "a name the listing does not hold";
  EXPECT_EQ(listing->summary[3].kind, Kind::rename);
  EXPECT_EQ(listing->summary[3].text, " rename a => b (90%)");
  // A count has to be a number or the "-" of a binary file; "x" makes the whole listing invalid.
  EXPECT_FALSE(parse_git_apply_listing("1\tx\ta\0"s));
  EXPECT_FALSE(parse_git_apply_listing("99999999999999999999\t0\ta\0"s)) << "a count past 64 bits";
  EXPECT_FALSE(parse_git_apply_listing("1\t2\tno terminator"));
  // No output at all is a valid listing without files, distinct from text that cannot be read.
  EXPECT_TRUE(parse_git_apply_listing("") && parse_git_apply_listing("")->paths.empty());
}

TEST(PatchPreviewAction, FileWriteWithPatchPreviewInTheTitle) {
  struct Case {
    ActionKind kind;
    std::string title;
    bool expected;
  };
  // The kind and the phrase must both fit. Letter case does not matter and other text may surround
  // the phrase, but two spaces between the words break the match.
  const std::vector<Case> cases{
      {ActionKind::fileWrite, "Apply patch preview for issue #4", true},
      {ActionKind::fileWrite, "APPLY PATCH PREVIEW", true},
      {ActionKind::fileWrite, "Ünïcode Patch Preview", true},
      {ActionKind::fileWrite, "Apply patch for issue #4", false},
      {ActionKind::fileWrite, "patch  preview", false},
      {ActionKind::shellCommand, "Apply patch preview", false},
      {ActionKind::gitOperation, "Patch preview", false},
  };
  for (const auto& c : cases) {
    ActionQueueItem item;
    item.action.kind = c.kind;
    item.action.title = c.title;
    EXPECT_EQ(is_patch_preview_action(item), c.expected) << c.title;
  }
}

}  // namespace
}  // namespace bv
