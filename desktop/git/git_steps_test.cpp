#include "desktop/git/git_steps.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "automation/git_runner.hpp"
#include "desktop/git/git_queries.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::GitSandbox;
using test::ScopedEnv;
using K = GitOperationKind;
using OptText = std::expected<std::optional<std::string>, std::string>;

// Defaults keep each test down to what it is about: a base of "main", no message and no paths. The
// braces fill the invocation by position, so a field added or moved in that struct has to be
// matched here.
GitOperationInvocation step(K kind, std::string target, std::string base = "main",
                            std::optional<std::string> message = std::nullopt, std::vector<std::string> paths = {}) {
  return GitOperationInvocation{kind, std::move(target), std::move(base), "acme/widget", std::move(message),
                                std::move(paths)};
}

// An error text fails the test but does not end it: the caller gets a default output and its later
// checks still run. `out.error()` is evaluated only when the expectation fails, so it is not asked
// of a result that holds a value.
GitCommandOutput ran(const fs::path& root, const GitOperationInvocation& operation) {
  auto out = run_git_branch_operation(root, operation);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : GitCommandOutput{};
}

// Keeps the "$ git ..." lines and drops what the commands printed, so that tests can compare the
// order of commands without depending on git's wording. "$ git fetch origin\n\n$ git switch
// main\ntext\n" gives the two command lines.
std::vector<std::string> command_lines(const std::string& transcript) {
  std::vector<std::string> lines;
  size_t i = 0;
  while (i < transcript.size()) {
    size_t j = transcript.find('\n', i);
    // A last line without a newline runs to the end of the text; `i` then becomes size + 1, which
    // still ends the loop.
    if (j == std::string::npos) j = transcript.size();
    std::string line = transcript.substr(i, j - i);
    if (line.starts_with("$ git ")) lines.push_back(line);
    // Steps over the newline. On an empty line `j` equals `i`, so the line is empty, is not kept,
    // and the scan still moves on by one.
    i = j + 1;
  }
  return lines;
}

// The result keeps git's trailing newline. Compare it with another `head_of` or with raw `box.git`
// output, not with a bare hash.
std::string head_of(GitSandbox& box, const fs::path& repo, const std::string& rev) {
  return box.git(repo, {"rev-parse", rev});
}

// ---- branch preparation ------------------------------------------------------------------------

TEST(GitBranchPreparation, CreateFromBehindBase) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Origin gains a commit the clone has not fetched, so the fast-forward of main has real work to
  // do and the new branch can be checked to start from the fetched commit.
  box.push_from_elsewhere("main", "r.txt", "r\n");
  auto out = ran(repo, step(K::createBranch, "task/7"));
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(command_lines(out.stdout_text),
            (std::vector<std::string>{"$ git fetch origin", "$ git switch main", "$ git merge --ff-only origin/main",
                                      "$ git switch --create task/7 main"}));
  // The blocks of the transcript are separated by an empty line.
  EXPECT_TRUE(out.stdout_text.starts_with("$ git fetch origin\n\n$ git switch main\n")) << out.stdout_text;
  EXPECT_TRUE(out.stdout_text.ends_with("\n")) << out.stdout_text;
  // The empty line has to stand before the third block too, whatever `git switch main` printed in
  // the block above it.
  EXPECT_NE(out.stdout_text.find("\n\n$ git merge --ff-only origin/main\n"), std::string::npos) << out.stdout_text;
  EXPECT_EQ(git_current_branch(repo), OptText("task/7"));
  // Local main itself was moved forward. The task branch starts from it, so all three names end on
  // the same commit.
  EXPECT_EQ(head_of(box, repo, "main"), head_of(box, repo, "origin/main"));
  EXPECT_EQ(head_of(box, repo, "task/7"), head_of(box, repo, "origin/main"));
  // The new branch tracks nothing.
  EXPECT_EQ(git_upstream_branch(repo), OptText(std::nullopt));
  // stderr holds each talking command's line and what it said.
  EXPECT_TRUE(out.stderr_text.empty() || out.stderr_text.starts_with("$ git ")) << out.stderr_text;
}

TEST(GitBranchPreparation, CreateWithoutLocalBaseTracksOrigin) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // git refuses to delete the branch that is checked out, so the clone leaves main before main is
  // removed.
  box.git(repo, {"switch", "--quiet", "--create", "other"});
  box.git(repo, {"branch", "--quiet", "-D", "main"});
  auto out = ran(repo, step(K::createBranch, "task/7"));
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(command_lines(out.stdout_text),
            (std::vector<std::string>{"$ git fetch origin", "$ git switch --track --create main origin/main",
                                      "$ git merge --ff-only origin/main", "$ git switch --create task/7 main"}));
  // Asks git for the upstream of the recreated main: `--track` must have tied it to origin, in
  // contrast to a task branch, which tracks nothing.
  EXPECT_EQ(box.git(repo, {"rev-parse", "--abbrev-ref", "main@{u}"}), "origin/main\n");
  EXPECT_EQ(git_current_branch(repo), OptText("task/7"));
}

// The fetch itself succeeds here; the refusal comes from the step's own check that origin/develop
// exists. It therefore ends with exit code 1 and before any switch, so the transcript holds the
// fetch alone.
TEST(GitBranchPreparation, BaseMissingOnOrigin) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  auto out = ran(repo, step(K::createBranch, "task/7", "develop"));
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.stdout_text, "$ git fetch origin\n");
  // Only the end of stderr is compared, because output of the fetch may stand before the message.
  EXPECT_TRUE(
      out.stderr_text.ends_with("origin/develop was not found after fetching origin. Check the configured base branch.\n"))
      << out.stderr_text;
  EXPECT_EQ(git_local_branch_exists(repo, "task/7"), false);
}

// One local commit that origin lacks makes main ahead by 1, hence the singular "1 commit" in the
// message. The check comes after the switch to main, as the two recorded commands show, and before
// any merge or creation of the task branch.
TEST(GitBranchPreparation, BaseAheadOfOriginIsRefused) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.commit_file(repo, "a.txt", "a\n", "unpublished");
  auto out = ran(repo, step(K::createBranch, "task/7"));
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(command_lines(out.stdout_text), (std::vector<std::string>{"$ git fetch origin", "$ git switch main"}));
  EXPECT_TRUE(out.stderr_text.ends_with("Local main is ahead of origin/main by 1 commit. Brimvale will not create a "
                                        "task branch from unpublished base commits.\n"))
      << out.stderr_text;
  EXPECT_EQ(git_local_branch_exists(repo, "task/7"), false);
}

// The base is behind origin, but the fast-forward cannot run (an untracked file stands where an
// incoming one would go): the preparation stops there and no task branch is created.
TEST(GitBranchPreparation, BaseThatCannotFastForwardIsRefused) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.push_from_elsewhere("main", "incoming.txt", "from origin\n");
  test::write_file(repo / "incoming.txt", "local and untracked\n");
  auto out = ran(repo, step(K::createBranch, "task/7"));
  // The code is git's own, passed through from the failed merge, so the test asks only that it is
  // not 0.
  EXPECT_NE(out.exit_code, 0);
  EXPECT_EQ(command_lines(out.stdout_text), (std::vector<std::string>{"$ git fetch origin", "$ git switch main",
                                                                      "$ git merge --ff-only origin/main"}));
  // A command that writes to stderr gets its line in that transcript as well, so the reader can
  // tell which command complained.
  EXPECT_NE(out.stderr_text.find("$ git merge --ff-only origin/main\n"), std::string::npos) << out.stderr_text;
  EXPECT_NE(out.stderr_text.find("incoming.txt"), std::string::npos) << out.stderr_text;
  EXPECT_EQ(git_local_branch_exists(repo, "task/7"), false);
  // The switch to main had already happened and is not undone. The local file keeps its content,
  // since git will not overwrite an untracked file in a merge.
  EXPECT_EQ(git_current_branch(repo), OptText("main"));
  EXPECT_EQ(test::read_file(repo / "incoming.txt"), "local and untracked\n");
}

TEST(GitBranchPreparation, SwitchToExistingBranch) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Creates the branch without checking it out, so the step has a switch to make.
  box.git(repo, {"branch", "task/7"});
  auto out = ran(repo, step(K::switchBranch, "task/7"));
  EXPECT_EQ(out.exit_code, 0);
  // A switch runs neither a merge nor a creation. Its line stands in stdout even though git's
  // answer went to stderr, while the silent fetch leaves no block in stderr.
  EXPECT_EQ(command_lines(out.stdout_text), (std::vector<std::string>{"$ git fetch origin", "$ git switch task/7"}));
  // git says "Switched to branch" on its standard error.
  EXPECT_EQ(out.stderr_text, "$ git switch task/7\nSwitched to branch 'task/7'\n");
  EXPECT_EQ(git_current_branch(repo), OptText("task/7"));
}

// The target exists locally and could be switched to without the remote, yet the fetch comes first
// and its failure ends the step. git's fatal code 128 is handed on unchanged, and the clone stays
// on main.
TEST(GitBranchPreparation, FailingFetchStopsTheSwitch) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.git(repo, {"branch", "task/7"});
  box.git(repo, {"remote", "set-url", "origin", (box.root() / "missing.git").string()});
  auto out = ran(repo, step(K::switchBranch, "task/7"));
  EXPECT_EQ(out.exit_code, 128);
  EXPECT_EQ(out.stdout_text, "$ git fetch origin\n");
  EXPECT_TRUE(out.stderr_text.starts_with("$ git fetch origin\nfatal: ")) << out.stderr_text;
  EXPECT_EQ(git_current_branch(repo), OptText("main"));
}

// A remote that asks for a password fails with git's message instead of waiting for someone to
// type it (no terminal prompt, no helper).
TEST(GitRemoteCredentials, FetchAndPushFailInsteadOfPrompting) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  test::FakeControlPlane server;
  ASSERT_TRUE(server.running()) << server.error();
  test::FakeResponse challenge = test::FakeResponse::text(401, "auth required");
  challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"git\"");
  // Every path gets the 401 answer, so both the fetch and the push meet the challenge at their
  // first request.
  server.route("*", "/*", challenge);
  box.git(repo, {"branch", "task/7"});
  box.git(repo, {"remote", "set-url", "origin", server.url("/acme/widget.git")});
  // The surroundings are set against the step: no askpass helper is left to answer for the
  // terminal, and the last of the three explicitly allows prompts. "terminal prompts disabled" can
  // then appear only if the step overrides the inherited setting for the git it starts.
  ScopedEnv askpass("GIT_ASKPASS", std::nullopt);
  ScopedEnv ssh_askpass("SSH_ASKPASS", std::nullopt);
  ScopedEnv prompt("GIT_TERMINAL_PROMPT", "1");

  auto fetch = ran(repo, step(K::switchBranch, "task/7"));
  EXPECT_EQ(fetch.exit_code, 128);
  EXPECT_EQ(command_lines(fetch.stdout_text), std::vector<std::string>{"$ git fetch origin"});
  EXPECT_NE(fetch.stderr_text.find("terminal prompts disabled"), std::string::npos) << fetch.stderr_text;

  // Push goes through its own runner, so passing the fetch check says nothing about it; both ways
  // of reaching the remote need the setting.
  auto push = ran(repo, step(K::push, "task/7"));
  EXPECT_EQ(push.exit_code, 128);
  EXPECT_NE(push.stderr_text.find("terminal prompts disabled"), std::string::npos) << push.stderr_text;
}

TEST(GitBranchPreparation, MissingFolderIsAnError) {
  GitSandbox box;
  // git cannot be started in a folder that does not exist, so there is no exit code to report and
  // the result is an error text. Compare the failing fetch above, where git did run and the result
  // is a value with code 128.
  auto out = run_git_branch_operation(box.root() / "gone", step(K::switchBranch, "task/7"));
  EXPECT_EQ(out, (std::expected<GitCommandOutput, std::string>(std::unexpected(
                     "failed to run Git branch operation: No such file or directory (os error 2)"))));
}

TEST(GitBranchRunner, TranscriptAndFailures) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  GitBranchCommandRunner runner;
  EXPECT_EQ(runner.run(repo, {"rev-parse", "--abbrev-ref", "HEAD"}), true);
  // This query exits with a failure and prints nothing. `run` answers false rather than an error,
  // stdout gains just the command line, and stderr gains nothing.
  EXPECT_EQ(runner.run(repo, {"rev-parse", "--verify", "--quiet", "nope"}), false);
  // The message enters stderr as it is, without a "$ git" line, because no command produced it.
  runner.fail("checked and refused");
  auto out = runner.finish();
  EXPECT_EQ(out.stdout_text, "$ git rev-parse --abbrev-ref HEAD\nmain\n\n$ git rev-parse --verify --quiet nope\n");
  EXPECT_EQ(out.stderr_text, "checked and refused\n");
  EXPECT_EQ(out.exit_code, 1);

  // A runner that ran nothing counts as success with an empty transcript. `finish` changes nothing
  // in the runner, so it can be asked twice.
  GitBranchCommandRunner fresh;
  EXPECT_EQ(fresh.finish().exit_code, 0);
  EXPECT_EQ(fresh.finish().stdout_text, "");
}

// ---- commit ------------------------------------------------------------------------------------

TEST(GitCommit, CommitsOnlyTheApprovedPaths) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // The names are chosen to go wrong if handled loosely: a space, non-ASCII letters in a new
  // folder, and a file called "*", which as a pattern would take in every other file here. Beside
  // them stand an untracked, a staged and a modified file that must stay out of the commit.
  test::write_file(repo / "approved one.txt", "1\n");
  test::write_file(repo / "ünï/two.txt", "2\n");
  test::write_file(repo / "*", "star\n");
  test::write_file(repo / "other.txt", "not approved\n");
  test::write_file(repo / "staged.txt", "staged by hand\n");
  box.git(repo, {"add", "staged.txt"});
  test::write_file(repo / "README.md", "changed but not approved\n");

  // The message starts with a hyphen, so it must reach git in a way that cannot be read as an
  // option.
  auto out = ran(repo, step(K::commit, "main", "main", "-Leading hyphen works", {"approved one.txt", "ünï/two.txt", "*"}));
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_NE(out.stdout_text.find("-Leading hyphen works"), std::string::npos) << out.stdout_text;
  EXPECT_EQ(box.git(repo, {"log", "-1", "--format=%s"}), "-Leading hyphen works\n");
  // Without `core.quotePath=false` git would print the non-ASCII name as quoted octal escapes and
  // the comparison would fail.
  EXPECT_EQ(box.git(repo, {"-c", "core.quotePath=false", "show", "--name-only", "--format=", "HEAD"}),
            "*\napproved one.txt\nünï/two.txt\n");
  // What was staged by hand stays staged, not committed.
  EXPECT_EQ(box.git(repo, {"diff", "--cached", "--name-only"}), "staged.txt\n");
  auto changed = git_changed_files(repo);
  ASSERT_TRUE(changed);
  std::vector<std::string> left;
  for (const auto& f : *changed) left.push_back(f.path + " " + f.status);
  EXPECT_EQ(left, (std::vector<std::string>{"README.md Modified", "other.txt Untracked", "staged.txt Added"}));
}

TEST(GitCommit, PathspecMagicIsLiteral) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  test::write_file(repo / "a.txt", "a\n");
  test::write_file(repo / "b.txt", "b\n");
  // ":/" would mean "the whole tree" to git's pathspec magic; here it names no file.
  auto out = ran(repo, step(K::commit, "main", "main", "magic", {":/"}));
  EXPECT_NE(out.exit_code, 0);
  // A fresh clone has one commit, so a count of 1 means that nothing was committed. The tests
  // below use the same check.
  EXPECT_EQ(box.git(repo, {"rev-list", "--count", "HEAD"}), "1\n");
}

// The change listing names a staged rename by its new path only; committing that path moves the
// file rather than leaving a copy behind.
TEST(GitCommit, StagedRenameIsCommittedAsAMove) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // The new name contains " -> ", the same text git's short status puts between the old and new
  // name of a rename. It must be taken as one path and not be split.
  box.git(repo, {"mv", "README.md", "docs -> README.md"});
  test::write_file(repo / "other.txt", "x\n");
  box.git(repo, {"add", "other.txt"});
  auto out = ran(repo, step(K::commit, "main", "main", "Move readme", {"docs -> README.md"}));
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  // README.md is gone from the commit although only the new name was passed to the step. The next
  // check shows that the unrelated staged file is still staged and not committed.
  EXPECT_EQ(box.git(repo, {"ls-tree", "--name-only", "HEAD"}), "docs -> README.md\n");
  EXPECT_EQ(box.git(repo, {"status", "--porcelain"}), "A  other.txt\n");
}

TEST(GitCommit, DeletedFileIsCommitted) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Deletes the file on disk only, so the index still knows it and the step has to stage the
  // removal itself.
  fs::remove(repo / "README.md");
  auto out = ran(repo, step(K::commit, "main", "main", "Remove readme", {"README.md"}));
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(box.git(repo, {"status", "--porcelain"}), "");
}

TEST(GitCommit, UnknownPathCommitsNothing) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  test::write_file(repo / "a.txt", "a\n");
  // One good path beside a bad one: the step fails as a whole instead of committing the part that
  // could be found.
  auto out = ran(repo, step(K::commit, "main", "main", "msg", {"a.txt", "missing.txt"}));
  EXPECT_NE(out.exit_code, 0);
  // Unlike a branch preparation, which writes its command lines even when it fails, a commit that
  // stops at staging leaves stdout empty.
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_NE(out.stderr_text.find("missing.txt"), std::string::npos) << out.stderr_text;
  EXPECT_EQ(box.git(repo, {"rev-list", "--count", "HEAD"}), "1\n");
}

TEST(GitCommit, FailedAddCommitsNothing) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  test::write_file(repo / "a.txt", "a\n");
  test::write_file(repo / "ignored.log", "x\n");
  // The exclude file makes ignored.log an ignored path. It exists, unlike the missing path in the
  // test above, but `git add` refuses it unless forced and exits with 1; the commit must not go
  // ahead with a.txt alone.
  test::write_file(repo / ".git/info/exclude", "*.log\n");
  auto out = ran(repo, step(K::commit, "main", "main", "msg", {"a.txt", "ignored.log"}));
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_NE(out.stderr_text.find("ignored.log"), std::string::npos) << out.stderr_text;
  EXPECT_EQ(box.git(repo, {"rev-list", "--count", "HEAD"}), "1\n");
}

// A file removed with `git rm` is listed as deleted but is gone from both the working tree and
// the index; committing it records the removal, together with the other approved paths.
TEST(GitCommit, RemovalStagedWithGitRmIsCommitted) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.commit_file(repo, "old.txt", "old\n", "old");
  // Plain `git add old.txt` would now fail, as the name matches neither a file nor an index entry.
  // The step has to manage such a path without losing the new file beside it.
  box.git(repo, {"rm", "--quiet", "old.txt"});
  test::write_file(repo / "new.txt", "new\n");
  auto listed = git_changed_files(repo);
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> paths;
  // The paths come from the change listing itself, which ties the two together: what the listing
  // offers must be something a commit accepts.
  for (const auto& f : *listed) paths.push_back(f.path);
  ASSERT_EQ(paths, (std::vector<std::string>{"new.txt", "old.txt"}));

  auto out = ran(repo, step(K::commit, "main", "main", "Replace old", paths));
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_EQ(box.git(repo, {"show", "--name-status", "--format=", "HEAD"}), "A\tnew.txt\nD\told.txt\n");
  EXPECT_EQ(box.git(repo, {"status", "--porcelain"}), "");
}

TEST(GitCommit, NothingToCommitIsAFailedStep) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // README.md is unchanged, so git runs and declines. That is a normal result with exit code 1,
  // not an error text.
  auto out = ran(repo, step(K::commit, "main", "main", "msg", {"README.md"}));
  EXPECT_EQ(out.exit_code, 1);
}

TEST(GitCommit, Errors) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  test::write_file(repo / "a.txt", "a\n");
  using R = std::expected<GitCommandOutput, std::string>;
  EXPECT_EQ(run_git_commit_operation(repo, step(K::commit, "main", "main", std::nullopt, {"a.txt"})),
            R(std::unexpected("commit message is required for Git commit actions")));
  // With a file already staged, a commit run without any path would take the whole index. The
  // empty list must therefore be turned down before git commits, and the count below confirms that
  // it was.
  box.git(repo, {"add", "a.txt"});
  EXPECT_EQ(run_git_commit_operation(repo, step(K::commit, "main", "main", "m", {})),
            R(std::unexpected("Git commit action requires at least one changed file path")));
  EXPECT_EQ(box.git(repo, {"rev-list", "--count", "HEAD"}), "1\n");
  // Staging is the first thing to start git, so the error names that stage.
  EXPECT_EQ(run_git_commit_operation(box.root() / "gone", step(K::commit, "main", "main", "m", {"a.txt"})),
            R(std::unexpected("failed to stage files for Git commit: No such file or directory (os error 2)")));
}

// A git killed outright in a commit that names its paths can leave its temporary index,
// "next-index-{pid}.lock", in the git folder; the next commit removes those of gits that no longer
// run, and keeps one of a process that runs.
TEST(GitCommit, RemovesTheTemporaryIndexesOfKilledGits) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  // Obtains a process id that surely belonged to a process and no longer does. The child leaves
  // through `_exit`, which skips the exit handlers and buffered output it copied from the test
  // program.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  // The wait is needed, not just tidy: until it is reaped, an ended child still holds its process
  // id and could pass for a running process.
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const fs::path dead = repo / ".git" / ("next-index-" + std::to_string(gone) + ".lock");
  // The test's own id stands for a git that is still at work, whose temporary index must not be
  // pulled away.
  const fs::path live = repo / ".git" / ("next-index-" + std::to_string(::getpid()) + ".lock");
  test::write_file(dead, "DIRC");
  test::write_file(live, "DIRC");
  test::write_file(repo / "a.txt", "a\n");
  auto out = ran(repo, step(K::commit, "main", "main", "Add a", {"a.txt"}));
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  EXPECT_FALSE(fs::exists(dead));
  EXPECT_TRUE(fs::exists(live));
}

// ---- push --------------------------------------------------------------------------------------

TEST(GitPush, PushesHeadToTheTargetAndSetsUpstream) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.git(repo, {"switch", "--quiet", "--create", "task/7"});
  box.commit_file(repo, "a.txt", "a\n", "work");
  auto out = ran(repo, step(K::push, "task/7", "task/7"));
  EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
  // git reports a push on stderr, so the branch name is looked for there even on success.
  EXPECT_NE(out.stderr_text.find("task/7"), std::string::npos) << out.stderr_text;
  // Reads the origin repository directly, so the check does not rest on the clone's own record of
  // what it pushed.
  EXPECT_EQ(box.git(box.origin(), {"rev-parse", "refs/heads/task/7"}), head_of(box, repo, "HEAD"));
  EXPECT_EQ(git_upstream_branch(repo), OptText("origin/task/7"));
}

TEST(GitPush, RejectedPushIsAFailedStep) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.push_from_elsewhere("main", "r.txt", "r\n");
  // Origin has a commit the clone lacks and the clone now has one origin lacks. The push is no
  // fast-forward, and git rejects it with exit code 1.
  box.commit_file(repo, "a.txt", "a\n", "diverged");
  auto out = ran(repo, step(K::push, "main", "main"));
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.stderr_text.find("rejected"), std::string::npos) << out.stderr_text;
}

TEST(GitPush, MissingFolderIsAnError) {
  GitSandbox box;
  EXPECT_EQ(run_git_push_operation(box.root() / "gone", step(K::push, "t", "t")),
            (std::expected<GitCommandOutput, std::string>(
                std::unexpected("failed to run Git push: No such file or directory (os error 2)"))));
}

// ---- summaries ---------------------------------------------------------------------------------

// Once the window has closed (the thread's stop scope), no step starts git: each ends at once,
// stopped, without an exit code, saying that none of it ran, and the repository and origin stay
// as they were.
TEST(GitStepStop, NoStepStartsGitOnceTheWindowHasClosed) {
  GitSandbox box;
  fs::path repo = box.clone("work");
  box.git(repo, {"switch", "--quiet", "--create", "task/7"});
  // Each of the four steps is given something real to do: an unpushed commit, a file to commit, a
  // branch to create and one to switch to. An unchanged repository afterwards then means that they
  // were held back, not that they had no work.
  box.commit_file(repo, "a.txt", "a\n", "Add a");
  test::write_file(repo / "b.txt", "b\n");
  const std::string head = head_of(box, repo, "HEAD");
  std::stop_source closing;
  // The stop is requested before the scope exists, so every step below finds it already set when
  // it begins.
  closing.request_stop();
  GitStopScope stop_on_close(closing.get_token());
  for (const auto& operation : {step(K::createBranch, "task/8"), step(K::switchBranch, "main"),
                                step(K::commit, "task/7", "main", "Add b", {"b.txt"}), step(K::push, "task/7")}) {
    SCOPED_TRACE(static_cast<int>(operation.kind));
    const GitCommandOutput out = ran(repo, operation);
    EXPECT_TRUE(out.stopped);
    EXPECT_TRUE(out.none_started);
    EXPECT_EQ(out.exit_code, std::nullopt);
  }
  EXPECT_EQ(head_of(box, repo, "HEAD"), head);
  EXPECT_EQ(box.git(repo, {"branch", "--show-current"}), "task/7\n");
  // The file is still untracked, so the commit step did not even get as far as staging.
  EXPECT_EQ(box.git(repo, {"status", "--porcelain"}), "?? b.txt\n");
  // Asked through `git_outcome`, since this query is expected to fail: the branch must not exist
  // on origin.
  EXPECT_FALSE(box.git_outcome(box.origin(), {"rev-parse", "--verify", "--quiet", "refs/heads/task/7"}).exit_code == 0);
}

// The window closes while a query between two of a branch preparation's commands runs (held by
// a git that waits at a gate for that query): the preparation ends as stopped, after what it ran,
// whatever the stopped query answered.
TEST(GitStepStop, AStopDuringAQueryBetweenTheCommandsEndsTheStepAsStopped) {
  struct Case {
    const char* query;  // the subcommand the git held at the gate runs
    std::vector<std::string> ran;
  };
  const Case cases[] = {
      {"show-ref", {"$ git fetch origin"}},                      // origin/main exists after the fetch
      {"rev-list", {"$ git fetch origin", "$ git switch main"}},  // main is not ahead of origin/main
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    GitSandbox box;
    fs::path repo = box.clone("work");
    // Puts the clone on a branch other than the base, so the recorded `git switch main` is a real
    // move.
    box.git(repo, {"switch", "--quiet", "--create", "elsewhere"});
    test::TempDir dir;
    const fs::path reached = dir.path() / "reached";
    const fs::path gate = dir.path() / "gate";
    // Two pipes steer the held git. Opening a pipe waits for its other end, so "reached" tells the
    // test that the query is running. Nothing opens "gate" for writing, so the query cannot end by
    // itself.
    ASSERT_EQ(::mkfifo(reached.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const fs::path bin = dir.path() / "bin";
    fs::create_directories(bin);
    // Each argument is compared, because options may stand before the subcommand. `exec` puts
    // `cat` in the place of the shell, so ending that process ends the query. Other commands go to
    // git by its full path; a search through PATH would find this script again.
    test::write_file(bin / "git", "#!/bin/sh\nfor arg in \"$@\"; do\n  if [ \"$arg\" = " + std::string(c.query) +
                                      " ]; then echo > '" + reached.string() + "'; exec cat '" + gate.string() +
                                      "'; fi\ndone\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));

    std::stop_source closing;
    // Starts as an error, so a thread that stored nothing would fail the assertion below. The
    // thread writes it and the test reads it only after the join.
    std::expected<GitCommandOutput, std::string> out = std::unexpected(std::string("not run"));
    std::thread preparation([&] {
      // The scope belongs to the thread that creates it, so it is made here, in the thread that
      // runs the step.
      GitStopScope stop_on_close(closing.get_token());
      out = run_git_branch_operation(repo, step(K::createBranch, "task/8"));
    });
    {
      // The open waits until the script opens its end, and the read until its byte arrives. Only
      // then is the stop requested, which puts it during the query and not before or after it.
      std::ifstream at_gate(reached);
      char byte = 0;
      at_gate.get(byte);
    }
    closing.request_stop();
    // Returns only if the stop really ends the held query; otherwise the preparation would wait at
    // the gate and the test would hang.
    preparation.join();
    ASSERT_TRUE(out) << out.error();
    // `none_started` must be false here, in contrast to the test above, because the fetch at least
    // had run. The recorded commands show how far the step got before the stop.
    EXPECT_TRUE(out->stopped && !out->none_started && command_lines(out->stdout_text) == c.ran)
        << out->stdout_text << out->stderr_text;
  }
}

TEST(GitStepSummary, Sentences) {
  // Filled by position: stdout, stderr, exit code, duration. The 42 and 7 here reappear as "42 ms"
  // and "7 ms", and a missing exit code is written as "none".
  GitCommandOutput done{"", "", 0, 42};
  GitCommandOutput killed{"", "", std::nullopt, 7};
  GitCommandOutput failed{"", "", 128, 3};
  // A commit is reported "on branch", the other three kinds "for branch". The status word is the
  // one passed in by the caller.
  EXPECT_EQ(git_branch_execution_summary(step(K::commit, "task/7"), done, ExecutionStatus::completed),
            "Git commit on branch task/7 finished as completed in 42 ms with exit code 0.");
  EXPECT_EQ(git_branch_execution_summary(step(K::createBranch, "task/7"), failed, ExecutionStatus::failed),
            "Git create branch for branch task/7 finished as failed in 3 ms with exit code 128.");
  EXPECT_EQ(git_branch_execution_summary(step(K::switchBranch, "task/7"), done, ExecutionStatus::completed),
            "Git switch branch for branch task/7 finished as completed in 42 ms with exit code 0.");
  EXPECT_EQ(git_branch_execution_summary(step(K::push, "task/7"), killed, ExecutionStatus::failed),
            "Git push branch for branch task/7 finished as failed in 7 ms with exit code none.");
}

TEST(GitStepSummary, SignalLeavesNoExitCode) {
  GitSandbox box;
  test::TempDir dir;
  // The folder with the fake git comes first in PATH, so it is found before the real one; the
  // working folder therefore need not be a repository.
  ScopedEnv path("PATH", std::string(BRIMVALE_SOURCE_DIR) + "/tests/fakes:" + std::getenv("PATH"));
  ScopedEnv sig("FAKE_GIT_SIGNAL", "KILL");
  auto out = ran(dir.path(), step(K::push, "task/7"));
  EXPECT_EQ(out.exit_code, std::nullopt);
  // The real duration differs from run to run, so the expected sentence is built from the output's
  // own value.
  EXPECT_EQ(git_branch_execution_summary(step(K::push, "task/7"), out, ExecutionStatus::failed),
            "Git push branch for branch task/7 finished as failed in " + std::to_string(out.duration_ms) +
                " ms with exit code none.");
}

}  // namespace
}  // namespace bv
