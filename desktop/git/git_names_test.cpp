/*
 * Pins down how repository names, remote URLs, branch names, commit messages, commit paths and
 * whole Git steps are cleaned, and the error texts their refusals carry. The plain text rules run
 * as tables of input and expected result, compared as whole values, so a wrong message fails just
 * as a wrong verdict does. Branch name checks go through a git process, which ties their tests to
 * process-wide state: PATH, a stop request and the current folder. The final tests put complete
 * steps through normalisation, which combines the single checks, and through their JSON form.
 */
#include "desktop/git/git_names.hpp"

#include <gtest/gtest.h>

#include <stop_token>

#include "automation/git_runner.hpp"
#include "core/codec.hpp"
#include "tests/support/git_sandbox.hpp"

namespace bv {
namespace {

using test::ScopedEnv;
using Expect = std::expected<std::string, std::string>;

// Shared by the repository table and the whole-step table, which thereby also shows that a step
// passes this error on unchanged.
const std::string kFormat = "expected repository must use owner/repo format";

// The ".git" ending is taken off repeatedly, so "owner/repo.git.git" gives "owner/repo", and
// ".git" alone leaves nothing and is refused. Exactly two non-empty parts must remain. The
// non-ASCII row needs full Unicode lower-casing; an ASCII-only version would return it unchanged
// in part.
TEST(GitHubRepositoryName, Normalisation) {
  const std::vector<std::pair<std::string, Expect>> cases{
      {"Owner/Repo.git", "owner/repo"},
      {"  owner/repo \n", "owner/repo"},
      {"owner/repo.git.git", "owner/repo"},
      {"ÄCME/Ünit", "äcme/ünit"},
      {"owner/repo/extra", std::unexpected(kFormat)},
      {"owner/", std::unexpected(kFormat)},
      {"/repo", std::unexpected(kFormat)},
      {"repo", std::unexpected(kFormat)},
      {"", std::unexpected(kFormat)},
      {".git", std::unexpected(kFormat)},
  };
  // The input is streamed into the failure message because every row fails at this same source
  // line.
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalized_github_repository(input), expected) << input;
}

// Matching is strict about the front of the URL and lenient about its end. Scheme and host must be
// in lower case, and a user name is refused on https but required as "git@" on ssh. Trailing
// slashes go before the ".git" ending does, so "widget.git/" still yields "widget".
TEST(GitHubRepositoryName, FromRemoteUrl) {
  using Opt = std::optional<std::string>;
  const std::vector<std::pair<std::string, Opt>> cases{
      {"git@github.com:Acme/Widget.git", "acme/widget"},
      {"ssh://git@github.com/acme/widget.git", "acme/widget"},
      {"https://github.com/acme/widget.git", "acme/widget"},
      {"https://github.com/acme/widget.git/", "acme/widget"},
      {"https://github.com/acme/widget//", "acme/widget"},
      {"http://github.com/acme/widget", "acme/widget"},
      {"  https://github.com/ACME/widget \n", "acme/widget"},
      {"https://user@github.com/acme/widget.git", std::nullopt},
      {"https://GitHub.com/acme/widget.git", std::nullopt},
      {"HTTPS://github.com/acme/widget.git", std::nullopt},
      {"https://git.example.com/acme/widget.git", std::nullopt},
      {"git@gitlab.com:acme/widget.git", std::nullopt},
      {"/srv/git/widget.git", std::nullopt},
      {"https://github.com/acme/widget/tree/main", std::nullopt},
      {"https://github.com/acme", std::nullopt},
      {"ssh://github.com/acme/widget.git", std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(github_repository_from_remote(url), expected) << url;
}

// Needs a real git on PATH. The blank rows show that trimming comes before the emptiness test, and
// that the label passed in opens the message.
TEST(GitBranchName, CheckedByGit) {
  EXPECT_EQ(normalized_git_branch_name("  feature/x  ", "target branch"), Expect("feature/x"));
  EXPECT_EQ(normalized_git_branch_name("", "target branch"), Expect(std::unexpected("target branch cannot be empty")));
  EXPECT_EQ(normalized_git_branch_name(" \t", "base branch"), Expect(std::unexpected("base branch cannot be empty")));
  auto dots = normalized_git_branch_name("a..b", "target branch");
  // Stops the test here on an unexpected success, since calling error() on an expected that holds
  // a value is undefined behaviour.
  ASSERT_FALSE(dots);
  EXPECT_TRUE(dots.error().starts_with("target branch is not a valid Git branch name: fatal: ")) << dots.error();
  // Git's own complaint has to be carried into the error, so the refused name appears in it.
  EXPECT_NE(dots.error().find("a..b"), std::string::npos) << dots.error();
  EXPECT_FALSE(normalized_git_branch_name("has space", "target branch"));
  EXPECT_FALSE(normalized_git_branch_name("ends.lock", "target branch"));
}

// With no git to be found, the two answers show the order of the checks. " -x" still gets its own
// message, so trimming and the hyphen test come before any process starts; "main" passes them and
// fails on the start itself.
TEST(GitBranchName, HyphenIsRefusedWithoutRunningGit) {
  // Declared before the PATH override and therefore destroyed after it, so PATH does not point at
  // a removed folder.
  test::TempDir empty;
  ScopedEnv path("PATH", empty.path().string());
  EXPECT_EQ(normalized_git_branch_name(" -x", "target branch"),
            Expect(std::unexpected("target branch cannot start with '-'")));
  EXPECT_EQ(normalized_git_branch_name("main", "base branch"),
            Expect(std::unexpected("failed to validate base branch: No such file or directory (os error 2)")));
}

// Puts the test tree's own git first and only on PATH and asks it for exit code 1. The expected
// text ends without a colon and detail, which is the form used when git refuses but says nothing.
TEST(GitBranchName, RefusalWithoutGitMessage) {
  test::TempDir dir;
  ScopedEnv path("PATH", std::string(BRIMVALE_SOURCE_DIR) + "/tests/fakes");
  ScopedEnv code("FAKE_GIT_EXIT", "1");
  EXPECT_EQ(normalized_git_branch_name("x", "target branch"),
            Expect(std::unexpected("target branch is not a valid Git branch name")));
}

// A check the window's closing stopped is no verdict on the name: the name checked again later,
// in the same process, is judged by git.
Expect checked_while_closing(std::string_view name) {
  static std::stop_source closing;  // static: g++ 12 at -Og takes a local one for uninitialised
  // Requested before the scope below takes the token, so the check meets a stop that is already in
  // force and the outcome does not depend on timing. A stop request cannot be withdrawn, which is
  // why the scope must end for later checks to work.
  closing.request_stop();
  // Lasts until this function returns; the second check in the test below is made outside it.
  GitStopScope stop_on_close(closing.get_token());
  return normalized_git_branch_name(name, "target branch");
}

// Both checks use one name, and it occurs in no other test here, so an answer kept from elsewhere
// cannot hide a stopped check that was wrongly stored as a refusal.
TEST(GitBranchName, AStoppedCheckIsNotRememberedAsARefusal) {
  auto stopped = checked_while_closing("checked-while-closing");
  ASSERT_FALSE(stopped);
  // The "failed to validate" wording marks a check that could not be completed, as opposed to "is
  // not a valid Git branch name", which is git's verdict.
  EXPECT_TRUE(stopped.error().starts_with("failed to validate target branch: ")) << stopped.error();
  EXPECT_EQ(normalized_git_branch_name("checked-while-closing", "target branch"), Expect("checked-while-closing"));
}

// The check runs in whatever folder the application was started from, which may be a
// repository where "@{-1}" names the branch checked out before.
TEST(GitBranchName, ShorthandForAnotherBranchIsRefused) {
  test::GitSandbox box;
  auto repo = box.clone("work");
  // Creating "previous" and then returning to "main" is what gives "@{-1}" a meaning: it names the
  // branch left last.
  box.git(repo, {"switch", "--quiet", "--create", "previous"});
  box.git(repo, {"switch", "--quiet", "main"});
  // Confirms the premise before testing on it: git accepts the shorthand here and prints another
  // name. Without this, the refusal below could come merely from a repository in which "@{-1}"
  // means nothing.
  ASSERT_EQ(box.git(repo, {"check-ref-format", "--branch", "@{-1}"}), "previous\n");
  // The current folder belongs to the whole process. Both results are therefore stored first and
  // the folder put back before anything is compared, so that later tests do not run inside the
  // sandbox.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(repo);
  auto shorthand = normalized_git_branch_name("@{-1}", "target branch");
  auto plain = normalized_git_branch_name("previous", "target branch");
  std::filesystem::current_path(cwd);
  // Git's success alone is not enough for acceptance: it answered with "previous", which is not
  // the name that was given.
  EXPECT_EQ(shorthand, Expect(std::unexpected("target branch is not a valid Git branch name")));
  // The control case: in the same folder an ordinary name of an existing branch still passes.
  EXPECT_EQ(plain, Expect("previous"));
}

// Calls the pure check with a fixed remote list, so no repository is needed. The accepted rows sit
// just beside the refused ones: "originals/x" starts like "origin" but lacks the slash, and
// "fork/x" is not under the remote "fork.x", while "fork.x/y" is.
TEST(GitBranchName, NamesThatDeceiveAreNotSafe) {
  const std::vector<std::string> remotes = {"origin", "upstream", "fork.x"};
  const std::string unsafe = " is not a safe branch name";
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"feature/issue-12", std::nullopt},
      {"work/13-fix", std::nullopt},
      {"Ünïcode-ok", std::nullopt},
      {"originals/x", std::nullopt},
      {"fork/x", std::nullopt},
      {"@x", std::nullopt},
      {"refs/heads/evil", "target branch refs/heads/evil" + unsafe},
      {"refs/remotes/origin/main", "target branch refs/remotes/origin/main" + unsafe},
      {"origin/main", "target branch origin/main" + unsafe},
      {"upstream/x", "target branch upstream/x" + unsafe},
      {"fork.x/y", "target branch fork.x/y" + unsafe},
      {"@", "target branch @" + unsafe},
      {"a\u202Eb", "target branch a\\u{202e}b" + unsafe},   // right-to-left override
      {"a\u2066b", "target branch a\\u{2066}b" + unsafe},   // left-to-right isolate
      {"a\u200Eb", "target branch a\\u{200e}b" + unsafe},   // left-to-right mark
      {"a\u00ADb", "target branch a\\u{ad}b" + unsafe},     // soft hyphen (format)
      {"a\uFEFFb", "target branch a\\u{feff}b" + unsafe},   // zero-width no-break space
      {"a\u2010b", "target branch a\\u{2010}b" + unsafe},   // hyphen
      {"a\u2013b", "target branch a\\u{2013}b" + unsafe},   // en dash
      {"a\u2212b", "target branch a\\u{2212}b" + unsafe},   // minus sign
      {"a\uFF0Db", "target branch a\\u{ff0d}b" + unsafe},   // fullwidth hyphen-minus
      {"\u00e9t\u00e9\u2011x", "target branch \\u{e9}t\\u{e9}\\u{2011}x" + unsafe},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(unsafe_branch_name(name, "target branch", remotes), expected) << name;
  EXPECT_EQ(unsafe_branch_name("origin/x", "base branch", {}), "base branch origin/x" + unsafe) << "origin always counts";
}

// Trimming comes first, so " \n " counts as empty and not as holding a control character, whereas
// a line feed inside the text is refused. Bidirectional marks are refused but the zero-width
// joiner passes, as emoji sequences need it; this is looser than the branch name rule.
TEST(CommitMessage, Normalisation) {
  // Past the limit the message is shortened, not refused: 200 characters become 177 plus "...",
  // which is 180 again. Exactly 180 stay as they are.
  const std::string long_message(200, 'm');
  const std::vector<std::pair<std::string, Expect>> cases{
      {"  Fix the parser  ", "Fix the parser"},
      {"", std::unexpected("commit message cannot be empty")},
      {" \n ", std::unexpected("commit message cannot be empty")},
      {"line one\nline two", std::unexpected("commit message cannot contain control characters")},
      {"tab\there", std::unexpected("commit message cannot contain control characters")},
      {"bell\x7f", std::unexpected("commit message cannot contain control characters")},
      {"c1 \xc2\x85 control", std::unexpected("commit message cannot contain control characters")},
      {"Fix \u202Etxt.exe", std::unexpected("commit message cannot contain control characters")},
      {"isolate \u2067x\u2069", std::unexpected("commit message cannot contain control characters")},
      {"mark \u200F", std::unexpected("commit message cannot contain control characters")},
      {"arabic mark \u061C", std::unexpected("commit message cannot contain control characters")},
      {"emoji \U0001F468\u200D\U0001F4BB joiner", "emoji \U0001F468\u200D\U0001F4BB joiner"},
      {"dash \u2014 fine", "dash \u2014 fine"},
      {"Ünïcode ok \xc2\xa9", "Ünïcode ok \xc2\xa9"},
      {long_message, std::string(177, 'm') + "..."},
      {std::string(180, 'k'), std::string(180, 'k')},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalized_commit_message(input), expected) << input;
}

// Duplicates are found after cleaning, so "src/a.rs" and "./src/a.rs" become one entry, and the
// remaining order is that of the input. One bad path fails the whole list. A backslash is kept as
// part of the name, not turned into a separator.
TEST(CommitPaths, Normalisation) {
  using Paths = std::expected<std::vector<std::string>, std::string>;
  // The limit of 240 applies to the cleaned path: "./" plus 240 characters is 242 long as given
  // and still accepted. At 241 the path is refused, and the error quotes its first 200 characters
  // and an ellipsis.
  const std::string at_limit(240, 'p');
  const std::string over_limit(241, 'p');
  const std::vector<std::pair<std::vector<std::string>, Paths>> cases{
      {{"src/a.rs", "./src/a.rs", " src/b.rs "}, std::vector<std::string>{"src/a.rs", "src/b.rs"}},
      {{"*", ":/"}, std::vector<std::string>{"*", ":/"}},
      {{at_limit}, std::vector<std::string>{at_limit}},
      {{"./" + at_limit}, std::vector<std::string>{at_limit}},
      // Over the limit: refused, never cut into the name of another file.
      {{"ok.txt", over_limit}, std::unexpected("Git file path " + std::string(200, 'p') + "\u2026 is not safe")},
      {{"../outside.txt"}, std::unexpected("Git file path ../outside.txt is not safe")},
      {{" /etc/passwd "}, std::unexpected("Git file path /etc/passwd is not safe")},
      {{"  "}, std::unexpected("Git file path  is not safe")},
      {{".git/config"}, std::unexpected("patch file path .git/config cannot target .git metadata")},
      {{"a\\b.txt"}, std::vector<std::string>{"a\\b.txt"}},
      {{}, std::unexpected("Git commit action requires at least one changed file path")},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_git_file_paths(input), expected) << (input.empty() ? "(none)" : input.front());
  }
}

// Fills the aggregate by position, so the argument order here must follow the field order of
// GitOperationInvocation; target, base and repository are all strings and a swap would still
// compile.
GitOperationInvocation op(GitOperationKind kind, std::string target, std::string base, std::string repo,
                          std::optional<std::string> message = std::nullopt, std::vector<std::string> paths = {}) {
  return GitOperationInvocation{kind, std::move(target), std::move(base), std::move(repo), std::move(message),
                                std::move(paths)};
}

// What is required depends on the kind. Push and commit take a blank base from the target, so
// "task/1" with "" gives base "task/1", while creating a branch refuses a blank base. Push also
// drops a message and paths it was given; commit demands both.
TEST(GitOperation, Normalisation) {
  using K = GitOperationKind;
  using Result = std::expected<GitOperationInvocation, std::string>;
  const std::vector<std::pair<GitOperationInvocation, Result>> cases{
      {op(K::createBranch, " task/1 ", " main ", " Acme/Widget.git "), op(K::createBranch, "task/1", "main", "acme/widget")},
      {op(K::createBranch, "task/1", " ", "acme/widget"), std::unexpected("base branch cannot be empty")},
      {op(K::switchBranch, "-x", "main", "acme/widget"), std::unexpected("target branch cannot start with '-'")},
      {op(K::push, "task/1", "", "acme/widget", "msg", {"a.txt"}), op(K::push, "task/1", "task/1", "acme/widget")},
      {op(K::push, "task/1", "main", "acme/widget"), op(K::push, "task/1", "main", "acme/widget")},
      {op(K::push, "task/1", "", "acme"), std::unexpected(kFormat)},
      {op(K::commit, "task/1", "", "acme/widget", " Fix it ", {"./a.txt", "a.txt", "b c.txt"}),
       op(K::commit, "task/1", "task/1", "acme/widget", "Fix it", {"a.txt", "b c.txt"})},
      {op(K::commit, "task/1", "", "acme/widget", std::nullopt, {"a.txt"}),
       std::unexpected("commit message is required for Git commit actions")},
      {op(K::commit, "task/1", "", "acme/widget", "two\nlines", {"a.txt"}),
       std::unexpected("commit message cannot contain control characters")},
      {op(K::commit, "task/1", "", "acme/widget", "ok", {}),
       std::unexpected("Git commit action requires at least one changed file path")},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalized_git_operation(input), expected) << write_compact(input);
  }
}

TEST(GitOperationRecord, ReadAndWrite) {
  // An unknown key is ignored, and the message and path list may be absent, becoming none and
  // empty.
  auto read = read_text<GitOperationInvocation>(
      R"({"kind":"push","targetBranch":"t","baseBranch":"b","expectedRepository":"o/r","extra":1})");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->commit_message, std::nullopt);
  EXPECT_TRUE(read->file_paths.empty());

  // Unlike those two, the base branch must be present in the JSON, even though normalisation can
  // fill in a blank one.
  auto missing = read_text<GitOperationInvocation>(R"({"kind":"push","targetBranch":"t","expectedRepository":"o/r"})");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("missing field `baseBranch`")) << missing.error();

  for (const char* kind : {"create_branch", "CreateBranch"}) {
    // The JSON's own outer braces stand single in this format string, so fmt must treat only the
    // "{}" pair as a placeholder.
    auto bad = read_text<GitOperationInvocation>(
        fmt(R"({"kind":"{}","targetBranch":"t","baseBranch":"b","expectedRepository":"o/r"})", kind));
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with(fmt("unknown variant `{}`", kind))) << bad.error();
  }

  // A repeated key is an error even when both values agree, so no rule about which one wins is
  // needed.
  auto twice = read_text<GitOperationInvocation>(
      R"({"kind":"push","kind":"push","targetBranch":"t","baseBranch":"b","expectedRepository":"o/r"})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().starts_with("duplicate field `kind`")) << twice.error();

  auto value = op(GitOperationKind::switchBranch, "t", "b", "o/r");
  // A missing message is written as null and an empty path list as [], not left out; key order is
  // fixed as well, since the text is compared whole.
  EXPECT_EQ(write_compact(value),
            R"({"kind":"switchBranch","targetBranch":"t","baseBranch":"b","expectedRepository":"o/r",)"
            R"("commitMessage":null,"filePaths":[]})");
  EXPECT_EQ(write_pretty(op(GitOperationKind::commit, "t", "t", "o/r", "m", {"a"})),
            "{\n  \"kind\": \"commit\",\n  \"targetBranch\": \"t\",\n  \"baseBranch\": \"t\",\n"
            "  \"expectedRepository\": \"o/r\",\n  \"commitMessage\": \"m\",\n  \"filePaths\": [\n    \"a\"\n  ]\n}");
}

}  // namespace
}  // namespace bv
