// The fetch commands as the page calls them, through brimvale-invoke, on hand-written files.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/active_task_records.hpp"
#include "tests/support/active_task_samples.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

// The blanks and the tab are deliberate: every call made with these arguments also shows that they
// are trimmed. What remains, u1, PVTI_1 and ws-0123456789abcdef, is the triple whose hash gives
// the digits 47d9e1a8f79885a9 in the expected ids.
const J kTask = {{"userId", " u1 "}, {"projectItemId", "PVTI_1\t"}, {"workspaceId", " ws-0123456789abcdef"}};

// One getter by id: its command, its file and wording, and the first and second stored entry
// with the id its arguments give (the second differs in one text).
struct Getter {
  std::string command;
  std::string file;
  // The words that follow "failed to parse " when the file is damaged. They describe the file, so
  // the two patch preview getters share them.
  std::string wording;
  // The id expected for kTask, written out so that a changed prefix or hash makes the test fail.
  std::string id;
  // Both the entry written to disk and the exact answer expected. The second entry is not kept
  // here; write_lists derives it from this one.
  J first;
};

// Goes through the compact text instead of building the JSON by hand, so the expectation has the
// same fields, in the same order, as the stored form of the record.
template <class T>
J first_with(T record) {
  return J::parse(write_compact(record));
}

// The ids all end in the same 16 digits, because the hash covers only user, project item and
// workspace; the prefix alone separates the kinds. This matters for the two preview getters, which
// read one file and must not answer each other's entry. The getters for pull request proposals and
// workspace links are left out, since they match stored fields and not an id.
std::vector<Getter> getters() {
  return {
      {"github_active_task_work_plan_get", "github-active-task-work-plans.json", "active task work plans",
       "active-task-plan-47d9e1a8f79885a9", first_with(test::sample_work_plan())},
      {"github_active_task_file_context_get", "github-active-task-file-context-packs.json",
       "active task file context packs", "active-task-file-context-47d9e1a8f79885a9",
       first_with(test::sample_file_context_pack())},
      {"github_active_task_implementation_proposal_get", "github-active-task-implementation-proposals.json",
       "active task implementation proposals", "active-task-implementation-47d9e1a8f79885a9",
       first_with(test::sample_implementation_proposal())},
      {"github_active_task_patch_preview_get", "github-active-task-patch-previews.json", "active task patch previews",
       "active-task-patch-preview-47d9e1a8f79885a9", first_with(test::sample_patch_preview())},
      {"github_active_task_feedback_work_plan_get", "github-active-task-feedback-work-plans.json",
       "active task feedback work plans", "active-task-feedback-plan-47d9e1a8f79885a9",
       first_with(test::sample_feedback_work_plan())},
      {"github_active_task_feedback_fix_proposal_get", "github-active-task-feedback-fix-proposals.json",
       "active task feedback fix proposals", "active-task-feedback-fix-47d9e1a8f79885a9",
       first_with(test::sample_feedback_fix_proposal())},
      {"github_active_task_feedback_fix_patch_preview_get", "github-active-task-patch-previews.json",
       "active task patch previews", "active-task-feedback-fix-patch-preview-47d9e1a8f79885a9",
       first_with(test::sample_patch_preview("active-task-feedback-fix-patch-preview-47d9e1a8f79885a9"))},
  };
}

// Hand-written list files: per file, an entry of another id, then for each getter of that file
// its first entry, then its second entry with the same id.
void write_lists(const test::TempHome& home) {
  // Keyed by file name so that getters sharing a file add to one list. The patch previews file
  // ends up with five entries: the foreign one, then two for each of its two getters. The other
  // files get three.
  std::map<std::string, J> files;
  for (const auto& g : getters()) {
    J& list = files[g.file];
    // A file seen for the first time has a null value here, and push_back turns it into an array.
    // The foreign entry is therefore added once per file and always stands first, which catches a
    // getter that answers the first entry without looking at its id.
    if (list.is_null()) {
      J other = g.first;
      other["id"] = "active-task-other";
      list.push_back(other);
    }
    list.push_back(g.first);
    J second = g.first;
    // Only the user differs and the id stays the same, so a getter that took the last match would
    // answer this entry and fail the comparison with first.
    second["userId"] = "second";
    list.push_back(second);
  }
  for (const auto& [file, list] : files) test::write_file(home.data_dir() / file, list.dump(2));
}

TEST(ActiveTaskGetters, NullWithoutFilesAndNoFileCreated) {
  test::TempHome home;
  test::Invoker inv;
  for (const auto& g : getters()) EXPECT_EQ(inv.call(g.command, kTask), J({{"ok", nullptr}})) << g.command;
  EXPECT_EQ(inv.call("github_active_task_pr_proposal_get", kTask), J({{"ok", nullptr}}));
  EXPECT_EQ(inv.call("github_active_task_workspace_link_get", {{"userId", "u1"}, {"projectItemId", "PVTI_1"}}),
            J({{"ok", nullptr}}));
  // Looking something up must not create even the data directory, let alone an empty list file.
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST(ActiveTaskGetters, EachFindsTheFirstOfItsOwnKind) {
  test::TempHome home;
  write_lists(home);
  test::Invoker inv;
  for (const auto& g : getters()) {
    SCOPED_TRACE(g.command);
    J got = inv.call(g.command, kTask);
    // Stops before the lookups below, because indexing a non-const JSON object with a missing key
    // inserts a null instead of failing.
    ASSERT_TRUE(got.contains("ok")) << got;
    EXPECT_EQ(got["ok"]["id"], g.id);
    // The id check cannot tell the two matching entries apart; comparing the whole record can,
    // through its userId.
    EXPECT_EQ(got["ok"], g.first);
  }
  // Another task of the same workspace has nothing stored.
  J other = kTask;
  // The changed item gives another hash, so the id sought is not among the five entries of the
  // file.
  other["projectItemId"] = "PVTI_2";
  EXPECT_EQ(inv.call("github_active_task_patch_preview_get", other), J({{"ok", nullptr}}));
}

TEST(ActiveTaskGetters, PullRequestProposalMatchesItsThreeStoredFields) {
  test::TempHome home;
  const fs::path file = home.data_dir() / "github-active-task-pull-request-proposals.json";
  auto padded = test::sample_pull_request_proposal("active-task-pull-request-proposal-0000000000000000");
  // The arguments are trimmed to "u1" before the comparison, but the stored " u1" is compared as
  // it stands, so this entry is passed over although it comes first.
  padded.user_id = " u1";
  // An id that no hash would give: the answer below can only come from comparing the three fields.
  auto stored = test::sample_pull_request_proposal("not-the-computed-id");
  test::write_file(file, write_pretty(std::vector{padded, stored}));
  test::Invoker inv;
  EXPECT_EQ(inv.call("github_active_task_pr_proposal_get", kTask)["ok"], J::parse(write_compact(stored)));
  // A stored user id with blanks is never found, whatever the page sends.
  test::write_file(file, write_pretty(std::vector{padded}));
  EXPECT_EQ(inv.call("github_active_task_pr_proposal_get", kTask), J({{"ok", nullptr}}));
  J exact = kTask;
  exact["userId"] = " u1";
  EXPECT_EQ(inv.call("github_active_task_pr_proposal_get", exact), J({{"ok", nullptr}}));
  // Case counts.
  exact["userId"] = "U1";
  // This entry was found with "u1" above, so the null answer for "U1" comes from the letter case
  // alone.
  test::write_file(file, write_pretty(std::vector{stored}));
  EXPECT_EQ(inv.call("github_active_task_pr_proposal_get", exact), J({{"ok", nullptr}}));
}

TEST(ActiveTaskGetters, WorkspaceLinkByItsPair) {
  test::TempHome home;
  auto other_item = test::sample_workspace_link("u1", "PVTI_2", 9);
  auto mine = test::sample_workspace_link("u1", "PVTI_1", 5);
  // It has the same pair as mine but stands behind it in the file, so it must not be answered. The
  // changed workspace id makes a wrong choice visible.
  auto older = test::sample_workspace_link("u1", "PVTI_1", 50);
  older.workspace_id = "ws-old";
  test::write_file(home.data_dir() / "github-active-task-workspaces.json", write_pretty(std::vector{other_item, mine, older}));
  test::Invoker inv;
  EXPECT_EQ(inv.call("github_active_task_workspace_link_get", {{"userId", " u1 "}, {"projectItemId", " PVTI_1 "}})["ok"],
            J::parse(write_compact(mine)));
  // PVTI_1 is stored, but under u1: both halves of the pair have to match.
  EXPECT_EQ(inv.call("github_active_task_workspace_link_get", {{"userId", "u2"}, {"projectItemId", "PVTI_1"}}),
            J({{"ok", nullptr}}));
}

struct ArgumentCase {
  std::string command;
  J args;
  // The whole error text, compared exactly.
  std::string message;
};

// Several arguments are blank at once in many cases, so the message shows which check runs first.
// Getters by id check workspace, user, item. The pull request proposal getter checks user, item,
// workspace, which is also not the order of active_task_pull_request_proposal_id. A missing key or
// a value of the wrong type is reported with the names of the argument and the command.
TEST(ActiveTaskGetters, ArgumentFailuresInTheirOrder) {
  test::TempHome home;
  test::Invoker inv;
  const ArgumentCase cases[] = {
      {"github_active_task_work_plan_get", {{"userId", " "}, {"projectItemId", " "}, {"workspaceId", "\t"}},
       "workspace id cannot be empty"},
      {"github_active_task_work_plan_get", {{"userId", " "}, {"projectItemId", " "}, {"workspaceId", "w"}},
       "user id is required for active task work plans"},
      {"github_active_task_work_plan_get", {{"userId", "u"}, {"projectItemId", "  "}, {"workspaceId", "w"}},
       "project item id is required for active task work plans"},
      {"github_active_task_feedback_fix_patch_preview_get",
       {{"userId", "u"}, {"projectItemId", ""}, {"workspaceId", "w"}},
       "project item id is required for active task feedback fix patch previews"},
      {"github_active_task_file_context_get", {{"userId", ""}, {"projectItemId", "i"}, {"workspaceId", "w"}},
       "user id is required for active task file context"},
      {"github_active_task_pr_proposal_get", {{"userId", " "}, {"projectItemId", " "}, {"workspaceId", " "}},
       "user id cannot be empty"},
      {"github_active_task_pr_proposal_get", {{"userId", "u"}, {"projectItemId", " "}, {"workspaceId", " "}},
       "GitHub Project item id cannot be empty"},
      {"github_active_task_pr_proposal_get", {{"userId", "u"}, {"projectItemId", "i"}, {"workspaceId", " "}},
       "workspace id cannot be empty"},
      {"github_active_task_workspace_link_get", {{"userId", "u"}, {"projectItemId", " "}},
       "GitHub Project item id cannot be empty"},
      {"github_active_task_workspace_link_get", {{"userId", ""}, {"projectItemId", " "}}, "user id cannot be empty"},
      {"github_active_task_patch_preview_get", {{"userId", "u"}, {"projectItemId", "i"}},
       "invalid args `workspaceId` for command `github_active_task_patch_preview_get`: command "
       "github_active_task_patch_preview_get missing required key workspaceId"},
      {"github_active_task_workspace_link_get", {{"userId", 5}, {"projectItemId", "i"}},
       "invalid args `userId` for command `github_active_task_workspace_link_get`: invalid type: integer `5`, "
       "expected a string"},
      {"github_active_task_pr_proposal_get", {{"userId", "u"}, {"projectItemId", nullptr}, {"workspaceId", "w"}},
       "invalid args `projectItemId` for command `github_active_task_pr_proposal_get`: invalid type: null, "
       "expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(inv.call(c.command, c.args), J({{"error", c.message}})) << c.command << c.args;
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST(ActiveTaskGetters, DamagedFilesFailWithTheirWordingAndStayUnchanged) {
  test::TempHome home;
  test::Invoker inv;
  for (const auto& g : getters()) {
    SCOPED_TRACE(g.command);
    const fs::path path = home.data_dir() / g.file;
    J bad_element = J::array({g.first, g.first});
    // The first element is whole and has the id sought, yet the call must fail: damage behind a
    // match is not overlooked.
    bad_element[1].erase("generatedAt");
    std::string duplicate = "[" + g.first.dump();
    // Puts a second id just before the closing brace of the dumped object. This is done on the
    // text because a JSON object in memory holds each key once.
    duplicate.insert(duplicate.size() - 1, R"(,"id":"again")");
    duplicate += "]";
    const std::pair<std::string, std::string> cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {duplicate, "duplicate field `id` at line 1 column "},
        {bad_element.dump(), "missing field `generatedAt` at line 1 column "},
    };
    for (const auto& [text, detail] : cases) {
      test::write_file(path, text);
      J got = inv.call(g.command, kTask);
      ASSERT_TRUE(got.contains("error")) << got;
      // A search with rfind from position 0 can match only at the start. The column is left out of
      // the comparison because it depends on the length of the sample.
      EXPECT_EQ(got["error"].get<std::string>().rfind("failed to parse " + g.wording + ": " + detail, 0), 0u)
          << got["error"];
      // A failed read must leave the text as it was, neither repaired nor replaced by an empty
      // list.
      EXPECT_EQ(test::read_file(path), text);
    }
    fs::remove(path);
  }
  const fs::path links = home.data_dir() / "github-active-task-workspaces.json";
  // The missing workspacePath is noticed only when the object closes, and that brace is the 66th
  // character of the line, hence column 66.
  test::write_file(links, R"([{"userId":"u","projectItemId":"i","workspaceId":"w","linkedAt":1}])");
  EXPECT_EQ(inv.call("github_active_task_workspace_link_get", {{"userId", "u"}, {"projectItemId", "i"}}),
            J({{"error", "failed to parse active task workspace links: missing field `workspacePath` at line 1 column 66"}}));
  const fs::path proposals = home.data_dir() / "github-active-task-pull-request-proposals.json";
  // The number 1 is the second character, hence column 2.
  test::write_file(proposals, "[1]");
  EXPECT_EQ(inv.call("github_active_task_pr_proposal_get", kTask),
            J({{"error", "failed to parse active task pull request proposals: invalid type: integer `1`, expected "
                         "struct ActiveTaskPullRequestProposal at line 1 column 2"}}));
}

}  // namespace
}  // namespace bv
