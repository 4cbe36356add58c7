/*
 * Drives the GitHub commands by name with JSON arguments through test::Invoker, so registration
 * and argument decoding are tested together with the handlers. The tests work in a TempHome, whose
 * data directory holds the connection mode file. An answer is an object with either ok or error,
 * and many are compared as exact text, so key order and wording count. The argument tests use only
 * calls that are refused during decoding, so they need no control plane.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

using J = nlohmann::ordered_json;
namespace fs = std::filesystem;

// ---- the connection mode file ------------------------------------------------------------------

TEST(GitHubConnectionMode, MissingFileReadsAsTheDefaultAndCreatesNothing) {
  // Declared before the Invoker, so the temporary home is in place first and, as locals are
  // destroyed in reverse order, outlives it.
  test::TempHome home;
  test::Invoker inv;
  EXPECT_EQ(inv.call("github_connection_mode_get")["ok"].dump(), R"({"mode":"organizationApp","updatedAt":0})");
  // Reading must not even create the data directory, let alone the file.
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST(GitHubConnectionMode, SaveWritesTheFileByteForByteAndGetReturnsIt) {
  test::TempHome home;
  test::Invoker inv;
  J saved = inv.call("github_connection_mode_save", {{"mode", "localPrivate"}});
  // Stops the test with the full answer printed. If ok were missing, the number read from it below
  // would be taken from a null value and throw.
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(saved["ok"]["mode"], "localPrivate");
  std::uint64_t at = saved["ok"]["updatedAt"].get<std::uint64_t>();
  // The exact value cannot be known in advance, so only a lower bound is checked. The value itself
  // is then used to build the expected file text.
  EXPECT_GT(at, 1700000000u);
  // Pins the layout: two spaces of indent, mode before updatedAt, and no newline after the closing
  // brace.
  EXPECT_EQ(test::read_file(home.data_dir() / "github-connection-mode.json"),
            "{\n  \"mode\": \"localPrivate\",\n  \"updatedAt\": " + std::to_string(at) + "\n}");
  EXPECT_EQ(inv.call("github_connection_mode_get")["ok"], saved["ok"]);
  // Saving again rewrites the whole file.
  J again = inv.call("github_connection_mode_save", {{"mode", "personalAuthorization"}});
  // The number comes from the second answer, since it may or may not equal the first one.
  EXPECT_EQ(test::read_file(home.data_dir() / "github-connection-mode.json"),
            "{\n  \"mode\": \"personalAuthorization\",\n  \"updatedAt\": " +
                std::to_string(again["ok"]["updatedAt"].get<std::uint64_t>()) + "\n}");
}

// Covers what the reader accepts and refuses. Extra keys and any key order are fine, a record may
// also be an array in field order, and a mode may be a map with a null value. A missing field, an
// empty file, a mode in the wrong letter case and a negative number are errors.
TEST(GitHubConnectionMode, FilesAreReadByTheRecordRules) {
  test::TempHome home;
  const fs::path file = home.data_dir() / "github-connection-mode.json";
  struct Case {
    std::string content;
    std::string answer;  // {"ok":...} or {"error":...}
  };
  // In the array form position replaces the key: ["localPrivate", 9] is read as mode localPrivate
  // and updatedAt 9.
  const std::vector<Case> cases = {
      {R"({"updatedAt": 7, "extra": [1], "mode": "personalAuthorization"})",
       R"({"ok":{"mode":"personalAuthorization","updatedAt":7}})"},
      {R"(["localPrivate", 9])", R"({"ok":{"mode":"localPrivate","updatedAt":9}})"},
      {R"({"mode": {"organizationApp": null}, "updatedAt": 0})", R"({"ok":{"mode":"organizationApp","updatedAt":0}})"},
      {R"({"mode": "localPrivate"})",
       R"({"error":"failed to parse GitHub connection mode: missing field `updatedAt` at line …"})"},
      {"", R"({"error":"failed to parse GitHub connection mode: EOF while parsing a value at line …"})"},
      {R"({"mode": "PersonalAuthorization", "updatedAt": 0})",
       R"({"error":"failed to parse GitHub connection mode: unknown variant `PersonalAuthorization`, expected one of )"
       R"(`organizationApp`, `personalAuthorization`, `localPrivate` at line …"})"},
      {R"({"mode": "localPrivate", "updatedAt": -1})",
       R"({"error":"failed to parse GitHub connection mode: invalid value: integer `-1`, expected u64 at line …"})"},
  };
  // The file is written before a new Invoker is made for each case, so no case depends on what an
  // earlier one loaded. The trace names the file content when a check fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    test::write_file(file, c.content);
    test::Invoker inv;
    // The reader's own position is not pinned here, only that one is given.
    const std::string got = std::regex_replace(inv.call("github_connection_mode_get").dump(),
                                               std::regex(" at line [0-9]+ column [0-9]+"), " at line …");
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(test::read_file(file), c.content);  // never rewritten by a read
  }
}

TEST(GitHubConnectionMode, ABadModeArgumentIsRefusedAndNothingIsWritten) {
  test::TempHome home;
  const fs::path file = home.data_dir() / "github-connection-mode.json";
  // A valid record with a small updatedAt, so that any save, even one of the same mode, would show
  // up as a change in the text.
  const std::string before = "{\n  \"mode\": \"localPrivate\",\n  \"updatedAt\": 5\n}";
  test::write_file(file, before);
  test::Invoker inv;
  // The name is close to localPrivate but not equal to it; names must match exactly, and the error
  // lists the accepted ones.
  EXPECT_EQ(inv.call("github_connection_mode_save", {{"mode", "local_private"}})["error"],
            "invalid args `mode` for command `github_connection_mode_save`: unknown variant `local_private`, expected "
            "one of `organizationApp`, `personalAuthorization`, `localPrivate`");
  // Called with no arguments at all, which gives the missing key message in place of the unknown
  // variant one.
  EXPECT_EQ(inv.call("github_connection_mode_save")["error"],
            "invalid args `mode` for command `github_connection_mode_save`: command github_connection_mode_save "
            "missing required key mode");
  EXPECT_EQ(test::read_file(file), before);
}

TEST(GitHubConnectionMode, FileSystemFailuresAreReportedAndChangeNothing) {
  test::TempHome home;
  test::Invoker inv;
  const fs::path file = home.data_dir() / "github-connection-mode.json";

  // Something that is not a file where the mode file belongs: reading and saving both fail.
  fs::create_directories(file);
  J read = inv.call("github_connection_mode_get");
  ASSERT_TRUE(read.contains("error")) << read.dump();
  // Only the prefix is compared, because the reason after it comes from the failing file operation
  // and can differ between systems.
  EXPECT_TRUE(read["error"].get<std::string>().starts_with("failed to read GitHub connection mode: ")) << read.dump();
  J saved = inv.call("github_connection_mode_save", {{"mode", "localPrivate"}});
  ASSERT_TRUE(saved.contains("error")) << saved.dump();
  EXPECT_TRUE(saved["error"].get<std::string>().starts_with("failed to write GitHub connection mode: "))
      << saved.dump();
  // The failed save must not have replaced the directory with a file.
  EXPECT_TRUE(fs::is_directory(file));
  // Works only while the directory is empty; fs::remove throws on one with content, so a stray
  // file left by the save would surface here.
  fs::remove(file);

  // A data directory that cannot be made: the mode reads as the default and cannot be saved.
  fs::remove_all(home.data_dir());
  // A plain file now sits where the data directory should be, so no path below it can exist or be
  // created.
  test::write_file(home.data_dir(), "not a folder");
  // This counts as a missing file, not as a read failure, hence the default.
  EXPECT_EQ(inv.call("github_connection_mode_get").dump(), R"({"ok":{"mode":"organizationApp","updatedAt":0}})");
  saved = inv.call("github_connection_mode_save", {{"mode", "localPrivate"}});
  ASSERT_TRUE(saved.contains("error")) << saved.dump();
  // The save fails while making the directory, before it gets to the file, so the prefix differs
  // from the write error above.
  EXPECT_TRUE(saved["error"].get<std::string>().starts_with("failed to create app data directory: ")) << saved.dump();
  EXPECT_EQ(test::read_file(home.data_dir()), "not a folder");
}

// The mode argument follows the same rule as the file: {"personalAuthorization": null} means the
// same as the plain string.
TEST(GitHubConnectionMode, TheModeArgumentTakesTheUnitMapFormToo) {
  test::TempHome home;
  test::Invoker inv;
  J saved = inv.call("github_connection_mode_save", {{"mode", {{"personalAuthorization", nullptr}}}});
  ASSERT_TRUE(saved.contains("ok")) << saved.dump();
  EXPECT_EQ(saved["ok"]["mode"], "personalAuthorization");
  // The map form accepts null as its value and nothing else, so 1 is refused although the name is
  // valid.
  EXPECT_EQ(inv.call("github_connection_mode_save", {{"mode", {{"localPrivate", 1}}}})["error"],
            "invalid args `mode` for command `github_connection_mode_save`: invalid type: integer `1`, expected unit");
  // The refused call has left the first saved record in place.
  EXPECT_EQ(inv.call("github_connection_mode_get")["ok"], saved["ok"]);
}

// ---- arguments ---------------------------------------------------------------------------------

J automation_args() {
  // A full set of valid arguments, apart from doneStatusOptionId, which is optional and left out.
  // Tests copy it and spoil single keys, so the error can only come from those.
  return J::parse(R"({"userId":"user-1","projectId":"PVT_1","statusFieldId":"F1","readyStatusOptionId":"o1",)"
                  R"("inProgressStatusOptionId":"o2","reviewStatusOptionId":"o3","mainBranch":"main",)"
                  R"("branchNamePattern":"task/{number}","assigneeLogin":"octo","pullRequestMode":"gated",)"
                  R"("pullRequestDraft":true,"reviewTransitionMode":"afterPullRequest","doneTransitionMode":"manual"})");
}

TEST(GitHubCommands, IllTypedArgumentsAreRefusedByTheDispatcher) {
  test::TempHome home;
  test::Invoker inv;
  struct Case {
    const char* command;
    J args;
    std::string error;
  };
  // The text "true" must not be converted to a boolean.
  J draft_text = automation_args();
  draft_text["pullRequestDraft"] = "true";
  // Optional means the key may be absent; a value that is present is still checked for its type.
  J done_number = automation_args();
  done_number["doneStatusOptionId"] = 4;
  // Two bad values at once show which is reported: projectId, as it is registered before
  // pullRequestDraft.
  J first_bad = automation_args();
  first_bad["projectId"] = 1;
  first_bad["pullRequestDraft"] = "true";
  // The large numbers are each one above the top of their type: 9223372036854775807 for i64 and
  // 2147483647 for i32. They give "invalid value", while a fraction or a string gives "invalid
  // type". A userId of null is also a type error, distinct from a key that is not there.
  const std::vector<Case> cases = {
      {"github_repository_select", {{"userId", "u"}, {"repositoryId", 1.5}},
       "invalid args `repositoryId` for command `github_repository_select`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"github_repository_select", {{"userId", "u"}, {"repositoryId", "12"}},
       "invalid args `repositoryId` for command `github_repository_select`: invalid type: string \"12\", expected i64"},
      {"github_repository_select", {{"userId", "u"}, {"repositoryId", 9223372036854775808ULL}},
       "invalid args `repositoryId` for command `github_repository_select`: invalid value: integer "
       "`9223372036854775808`, expected i64"},
      {"github_repository_select", {{"userId", "u"}},
       "invalid args `repositoryId` for command `github_repository_select`: command github_repository_select missing "
       "required key repositoryId"},
      {"github_project_task_unclaim", {{"userId", "u"}, {"issueNumber", "12"}},
       "invalid args `issueNumber` for command `github_project_task_unclaim`: invalid type: string \"12\", expected "
       "i32"},
      {"github_project_task_done", {{"userId", "u"}, {"issueNumber", 2147483648LL}},
       "invalid args `issueNumber` for command `github_project_task_done`: invalid value: integer `2147483648`, "
       "expected i32"},
      {"github_project_task_done", {{"userId", "u"}, {"issueNumber", 3.5}},
       "invalid args `issueNumber` for command `github_project_task_done`: invalid type: floating point `3.5`, "
       "expected i32"},
      {"github_project_task_claim", {{"userId", "u"}},
       "invalid args `projectItemId` for command `github_project_task_claim`: command github_project_task_claim "
       "missing required key projectItemId"},
      {"github_project_automation_save", draft_text,
       "invalid args `pullRequestDraft` for command `github_project_automation_save`: invalid type: string \"true\", "
       "expected a boolean"},
      {"github_project_automation_save", done_number,
       "invalid args `doneStatusOptionId` for command `github_project_automation_save`: invalid type: integer `4`, "
       "expected a string"},
      {"github_project_automation_save", first_bad,
       "invalid args `projectId` for command `github_project_automation_save`: invalid type: integer `1`, expected a "
       "string"},
      {"github_project_tasks_poll", {{"userId", nullptr}},
       "invalid args `userId` for command `github_project_tasks_poll`: invalid type: null, expected a string"},
      {"github_connection_start", J::object(),
       "invalid args `userId` for command `github_connection_start`: command github_connection_start missing required "
       "key userId"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Compares the whole answer, so an ok next to the error would fail as well.
    EXPECT_EQ(inv.call(c.command, c.args).dump(), J({{"error", c.error}}).dump());
  }
}

}  // namespace
}  // namespace bv
