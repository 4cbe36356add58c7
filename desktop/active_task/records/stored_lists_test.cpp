/*
 * Exercises the stored lists through their public functions and checks the resulting files in a
 * temporary data directory. Each test creates that directory first, then either saves records or
 * writes a file by hand to set up a state that a save would not leave, such as duplicates, damage
 * or too many entries. It then compares order, size, error text or exact bytes with values worked
 * out from the replace, sort and cap rules. The audit log is read alongside where a save is
 * expected to append to it or to stop before it.
 */
#include "desktop/active_task/records/stored_lists.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "desktop/shell/audit.hpp"
#include "tests/support/active_task_samples.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::sample_patch_preview;
using test::sample_work_plan;
using test::sample_workspace_link;

// One list file: its name, its wording in messages, and its reader (answering the entry count).
struct ListCase {
  std::string file;
  std::string wording;
  std::function<std::expected<size_t, std::string>()> count;
};

// Reduces a reader to its entry count, so that readers with different record types fit into one
// table. An error passes through unchanged.
template <class F>
std::function<std::expected<size_t, std::string>()> counting(F read) {
  // `read` is captured by value because the returned function outlives this call.
  return [read]() -> std::expected<size_t, std::string> {
    auto list = read();
    if (!list) return std::unexpected(list.error());
    return list->size();
  };
}

// File names and wordings are spelled out rather than taken from the file declarations, so a
// change to a declaration makes the test fail.
std::vector<ListCase> list_cases() {
  return {
      {"github-active-task-work-plans.json", "active task work plans", counting(read_active_task_work_plans)},
      {"github-active-task-file-context-packs.json", "active task file context packs",
       counting(read_active_task_file_context_packs)},
      {"github-active-task-implementation-proposals.json", "active task implementation proposals",
       counting(read_active_task_implementation_proposals)},
      {"github-active-task-patch-previews.json", "active task patch previews",
       counting(read_active_task_patch_previews)},
      {"github-active-task-feedback-work-plans.json", "active task feedback work plans",
       counting(read_active_task_feedback_work_plans)},
      {"github-active-task-feedback-fix-proposals.json", "active task feedback fix proposals",
       counting(read_active_task_feedback_fix_proposals)},
      {"github-active-task-pull-request-proposals.json", "active task pull request proposals",
       counting(read_active_task_pull_request_proposals)},
      {"github-active-task-workspaces.json", "active task workspace links", counting(read_active_task_workspace_links)},
  };
}

TEST(ActiveTaskLists, EveryReaderWithItsFileAndWording) {
  test::TempDataDir home;
  for (const auto& c : list_cases()) {
    SCOPED_TRACE(c.file);
    const fs::path path = home.data_dir() / c.file;
    // Comparing a std::expected with a value is false when it holds an error, so this checks
    // success and the count together.
    EXPECT_EQ(c.count(), 0u);
    // Reading must not create the missing file.
    EXPECT_FALSE(fs::exists(path));
    test::write_file(path, "[]");
    EXPECT_EQ(c.count(), 0u);
    // An empty file is not treated like a missing one: it is no valid JSON, so the read fails.
    test::write_file(path, "");
    EXPECT_EQ(c.count().error(), "failed to parse " + c.wording + ": EOF while parsing a value at line 1 column 0");
    // Valid JSON whose element lacks its fields. Only the start of the message is compared,
    // because the first missing field depends on the record type; rfind with position 0 matches at
    // the start or not at all.
    test::write_file(path, "[{}]");
    EXPECT_EQ(c.count().error().rfind("failed to parse " + c.wording + ": missing field `", 0), 0u) << c.count().error();
    // The file has to go before a directory can take its name.
    fs::remove(path);
    // A path that exists but is a directory must give an error, not the empty list of a missing
    // file.
    fs::create_directories(path);
    EXPECT_EQ(c.count().error(), "failed to read " + c.wording + ": not a regular file");
    fs::remove(path);
  }
}

// The ids and times of a stored list, in stored order.
template <class T>
std::vector<std::pair<std::string, std::uint64_t>> ids_and_times(const std::vector<T>& list) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  for (const auto& e : list) out.emplace_back(e.id, e.generated_at);
  return out;
}

fs::path previews_file(const test::TempDataDir& home) { return home.data_dir() / "github-active-task-patch-previews.json"; }

TEST(ActiveTaskLists, SaveReplacesEveryEqualIdAndOrdersNewestFirst) {
  test::TempDataDir home;
  // A hand-edited file: two entries with one id, an unknown key, out of order.
  Json stored = Json::array();
  for (auto [id, at] : std::vector<std::pair<std::string, std::uint64_t>>{{"a", 10}, {"b", 30}, {"a", 20}, {"c", 20}}) {
    Json e = to_json(sample_patch_preview(id, at));
    // The reader accepts the unknown key but the typed record has no place for it, which is what
    // the check on `later` further down relies on.
    e["later"] = {{"x", 1}};
    stored.push_back(e);
  }
  // Writing the text directly bypasses the save, which would have removed the duplicate and sorted
  // the entries.
  test::write_file(previews_file(home), dump_pretty(stored));

  // Traced: dropping a/10 and a/20 leaves b/30, c/20; the new a/20 goes in front, and the stable
  // sort then moves only b/30 ahead of it.
  auto saved = save_active_task_patch_preview(sample_patch_preview("a", 20));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, sample_patch_preview("a", 20));
  auto list = read_active_task_patch_previews();
  ASSERT_TRUE(list) << list.error();
  // Both old "a" entries are gone; the new one leads the other entry of its time.
  EXPECT_EQ(ids_and_times(*list), (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 30}, {"a", 20}, {"c", 20}}));
  // The save rewrites the whole list from typed records, so the key is gone from "b" and "c" as
  // well, although neither was being saved.
  EXPECT_EQ(test::read_file(previews_file(home)).find("later"), std::string::npos);

  // Saving "c" again at the same time puts it before "a".
  ASSERT_TRUE(save_active_task_patch_preview(sample_patch_preview("c", 20)));
  // "c" was last; it is removed and put in front, and the sort moves only "b" ahead of it, so it
  // now precedes "a".
  EXPECT_EQ(ids_and_times(*read_active_task_patch_previews()),
            (std::vector<std::pair<std::string, std::uint64_t>>{{"b", 30}, {"c", 20}, {"a", 20}}));
  // Both preview kinds share the file and never replace each other.
  ASSERT_TRUE(save_active_task_patch_preview(sample_patch_preview("active-task-feedback-fix-patch-preview-1", 5)));
  ASSERT_TRUE(save_active_task_patch_preview(sample_patch_preview("active-task-patch-preview-1", 5)));
  // Three entries from before plus these two, whose ids differ although their times are equal.
  EXPECT_EQ(read_active_task_patch_previews()->size(), 5u);
}

TEST(ActiveTaskLists, CapOfOneHundredSparesTheSavedRecord) {
  test::TempDataDir home;
  // 105 hand-edited entries, newest last: the next save sorts, then keeps 100.
  std::vector<ActiveTaskPatchPreview> stored;
  // The times run from 100 for p0 to 204 for p104, so sorting newest first reverses this order.
  for (std::uint64_t i = 0; i < 105; ++i) stored.push_back(sample_patch_preview("p" + std::to_string(i), 100 + i));
  test::write_file(previews_file(home), write_pretty(stored));

  // Older than every stored entry: it stays, and the oldest others go.
  auto saved = save_active_task_patch_preview(sample_patch_preview("new", 1));
  ASSERT_TRUE(saved) << saved.error();
  auto list = *read_active_task_patch_previews();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front().id, "p104");
  // The save makes 106 entries, so six must go: p0 to p5, since "new" is spared. Index k then
  // holds p(104 - k), which puts p6 at 98 and leaves 99 for "new".
  EXPECT_EQ(list[98].id, "p6");
  EXPECT_EQ(list.back().id, "new");

  // Equal to the oldest stored time: the new record stays ahead of it and that older one goes.
  ASSERT_TRUE(save_active_task_patch_preview(sample_patch_preview("tie", 1)));
  // Before trimming the end of the list was p6, "tie", "new", 101 entries in all. The last one is
  // dropped, and "new" has no protection now because only the record being saved is spared.
  list = *read_active_task_patch_previews();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list[98].id, "p6");
  EXPECT_EQ(list.back().id, "tie");
  EXPECT_EQ(find_active_task_artifact(list, "new"), nullptr);
  // p5 went with the first save; the second one removed "new" alone.
  EXPECT_EQ(find_active_task_artifact(list, "p5"), nullptr);
}

TEST(ActiveTaskLists, SaveWritesExactPrettyBytes) {
  test::TempDataDir home;
  // The values cover the formatting cases: a negative number, a non-ASCII letter, a line break
  // inside a string, a boolean, an empty list and a list with one entry.
  ActiveTaskPullRequestProposal p{.id = "pr",
                                  .user_id = "u",
                                  .project_item_id = "i",
                                  .workspace_id = "w",
                                  .repository_full_name = "o/r",
                                  .issue_number = -1,
                                  .issue_title = "t",
                                  .branch_name = "b",
                                  .base_branch = "main",
                                  .title = "T",
                                  .body = "é\n",
                                  .draft = true,
                                  .blockers = {},
                                  .warnings = {"w"},
                                  .generated_at = 7};
  ASSERT_TRUE(save_active_task_pull_request_proposal(p));
  // The expected text fixes the key order and the two-space indent. It also fixes that an empty
  // array stays on one line, that é is written as itself while the line break is escaped, and that
  // no newline follows the closing bracket.
  EXPECT_EQ(test::read_file(home.data_dir() / "github-active-task-pull-request-proposals.json"),
            "[\n  {\n    \"id\": \"pr\",\n    \"userId\": \"u\",\n    \"projectItemId\": \"i\",\n"
            "    \"workspaceId\": \"w\",\n    \"repositoryFullName\": \"o/r\",\n    \"issueNumber\": -1,\n"
            "    \"issueTitle\": \"t\",\n    \"branchName\": \"b\",\n    \"baseBranch\": \"main\",\n"
            "    \"title\": \"T\",\n    \"body\": \"é\\n\",\n    \"draft\": true,\n    \"blockers\": [],\n"
            "    \"warnings\": [\n      \"w\"\n    ],\n    \"generatedAt\": 7\n  }\n]");
  ASSERT_TRUE(save_active_task_workspace_link(sample_workspace_link()));
  EXPECT_EQ(test::read_file(home.data_dir() / "github-active-task-workspaces.json"),
            "[\n  {\n    \"userId\": \"u1\",\n    \"projectItemId\": \"PVTI_1\",\n"
            "    \"workspaceId\": \"ws-0123456789abcdef\",\n    \"workspacePath\": \"/home/u/app\",\n"
            "    \"linkedAt\": 1700000000\n  }\n]");
}

TEST(ActiveTaskLists, ThreeKindsAppendTheirDraftedEvent) {
  test::TempDataDir home;
  // The three records have different times, 1234 to 1236, so each event's `created_at` shows which
  // record it came from.
  auto plan = sample_work_plan("active-task-plan-47d9e1a8f79885a9", 1234);
  ASSERT_TRUE(save_active_task_work_plan(plan));
  auto feedback = test::sample_feedback_work_plan("active-task-feedback-plan-47d9e1a8f79885a9", 1235);
  // A negative issue number shows that the value goes into the message with its sign, as "#-3".
  feedback.issue_number = -3;
  ASSERT_TRUE(save_active_task_feedback_work_plan(feedback));
  auto fix = test::sample_feedback_fix_proposal("active-task-feedback-fix-47d9e1a8f79885a9", 1236);
  ASSERT_TRUE(save_active_task_feedback_fix_proposal(fix));
  // Queueing saves the proposal again, and that save appends its event too.
  ASSERT_TRUE(save_active_task_feedback_fix_proposal(fix));
  // No event for the other kinds.
  ASSERT_TRUE(save_active_task_implementation_proposal(test::sample_implementation_proposal()));
  ASSERT_TRUE(save_active_task_patch_preview(sample_patch_preview()));
  ASSERT_TRUE(save_active_task_file_context_pack(test::sample_file_context_pack()));
  ASSERT_TRUE(save_active_task_pull_request_proposal(test::sample_pull_request_proposal()));
  ASSERT_TRUE(save_active_task_workspace_link(sample_workspace_link()));

  auto events = read_audit_events();
  ASSERT_TRUE(events) << events.error();
  // One event for the work plan, one for the feedback work plan and two for the fix proposal saved
  // twice.
  ASSERT_EQ(events->size(), 4u);
  struct Expected {
    std::string id_pattern, plan_id, message;
    std::uint64_t at;
  };
  // The rows are in reverse order of saving, since the log is read newest first. Each pattern is
  // the event prefix, then the record's own id with its 16 hex digits, then a number; both prefix
  // and id begin with "active-task", so those words appear twice.
  const Expected expected[] = {
      {"^active-task-feedback-fix-proposal-active-task-feedback-fix-[0-9a-f]{16}-[0-9]+$", fix.id,
       "Drafted PR feedback fix proposal for issue #42.", 1236},
      {"^active-task-feedback-fix-proposal-active-task-feedback-fix-[0-9a-f]{16}-[0-9]+$", fix.id,
       "Drafted PR feedback fix proposal for issue #42.", 1236},
      {"^active-task-feedback-work-plan-active-task-feedback-plan-[0-9a-f]{16}-[0-9]+$", feedback.id,
       "Drafted PR feedback work plan for issue #-3.", 1235},
      {"^active-task-work-plan-active-task-plan-[0-9a-f]{16}-[0-9]+$", plan.id,
       "Drafted active task work plan for issue #42.", 1234},
  };
  for (size_t i = 0; i < 4; ++i) {
    const auto& e = (*events)[i];
    EXPECT_TRUE(std::regex_match(e.id, std::regex(expected[i].id_pattern))) << e.id;
    EXPECT_EQ(e.kind, AuditEventKind::planDrafted);
    EXPECT_EQ(e.workspace_id, "ws-0123456789abcdef");
    EXPECT_EQ(e.plan_id, expected[i].plan_id);
    EXPECT_EQ(e.action_id, std::nullopt);
    EXPECT_EQ(e.message, expected[i].message);
    EXPECT_EQ(e.created_at, expected[i].at);
  }
  // These two events come from the same record with the same time, so their ids can differ only in
  // the trailing number.
  EXPECT_NE((*events)[0].id, (*events)[1].id);
}

TEST(ActiveTaskLists, UnreadableAuditLogFailsTheSaveAfterTheListIsWritten) {
  test::TempDataDir home;
  // An unfinished object makes the audit log unparsable while the work plan list is still missing
  // and so reads as empty.
  test::write_file(home.data_dir() / "audit-events.json", "{");
  auto saved = save_active_task_work_plan(sample_work_plan());
  ASSERT_FALSE(saved);
  // The message names the audit events, which shows that the list step had already passed.
  EXPECT_EQ(saved.error(), "failed to parse audit events: EOF while parsing an object at line 1 column 1");
  auto list = read_active_task_work_plans();
  ASSERT_TRUE(list);
  // The plan is stored although the save reported a failure: the list is not rolled back when the
  // event cannot be appended.
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->front(), sample_work_plan());
}

TEST(ActiveTaskLists, DamagedListStopsTheSaveWithNothingWritten) {
  test::TempDataDir home;
  const fs::path path = home.data_dir() / "github-active-task-work-plans.json";
  std::vector<ActiveTaskWorkPlan> stored{sample_work_plan("a"), sample_work_plan("b")};
  Json damaged = to_json(stored);
  // Only the second entry is damaged, so this also shows that one bad element fails the whole read
  // instead of being skipped.
  damaged[1].erase("objective");
  const std::string text = dump_pretty(damaged);
  test::write_file(path, text);
  auto saved = save_active_task_work_plan(sample_work_plan("c"));
  ASSERT_FALSE(saved);
  // Only the start is compared, which leaves the line and column in the message open.
  EXPECT_EQ(saved.error().rfind("failed to parse active task work plans: missing field `objective` at line ", 0), 0u)
      << saved.error();
  // The damaged text must survive byte for byte, since writing a list without the bad entry would
  // lose its data.
  EXPECT_EQ(test::read_file(path), text);
  // The save stopped before its audit step, so not even an empty log was created.
  EXPECT_FALSE(fs::exists(home.data_dir() / "audit-events.json"));
}

TEST(ActiveTaskLists, LinkSaveReplacesItsPairInFrontAndKeepsTwoHundred) {
  test::TempDataDir home;
  ASSERT_TRUE(save_active_task_workspace_link(sample_workspace_link("u", "i", 50)));
  ASSERT_TRUE(save_active_task_workspace_link(sample_workspace_link("u", "j", 60)));
  ASSERT_TRUE(save_active_task_workspace_link(sample_workspace_link("v", "i", 70)));
  // Relinking u/i to another workspace with an older clock: one link for the pair, in front.
  auto relinked = sample_workspace_link("u", "i", 10);
  // The workspace is not part of the pair that identifies a link, so changing it must still
  // replace the old u/i link.
  relinked.workspace_id = "ws-b";
  relinked.workspace_path = "/b";
  ASSERT_EQ(save_active_task_workspace_link(relinked), relinked);
  auto links = *read_active_task_workspace_links();
  // The stored order was v/i, u/j, u/i. Removing u/i and putting the new link in front gives u/i,
  // v/i, u/j, although its time of 10 is the oldest.
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[0], relinked);
  EXPECT_EQ(links[1], sample_workspace_link("v", "i", 70));
  EXPECT_EQ(links[2], sample_workspace_link("u", "j", 60));

  std::vector<GitHubActiveTaskWorkspaceLink> full;
  // Fills the list exactly to the cap with item-0 to item-199, so the next save has to drop one.
  for (int i = 0; i < 200; ++i) full.push_back(sample_workspace_link("u", "item-" + std::to_string(i), 1));
  ASSERT_TRUE(write_active_task_workspace_links(full));
  ASSERT_TRUE(save_active_task_workspace_link(sample_workspace_link("u", "new", 0)));
  links = *read_active_task_workspace_links();
  ASSERT_EQ(links.size(), 200u);
  EXPECT_EQ(links.front().project_item_id, "new");
  // The new link makes 201, and the cut takes item-199 from the back. The time 0 of "new" plays no
  // part, because links are not sorted.
  EXPECT_EQ(links.back().project_item_id, "item-198");
  // The writer keeps whatever it is given.
  full.push_back(sample_workspace_link("u", "extra", 1));
  ASSERT_TRUE(write_active_task_workspace_links(full));
  // 201 links come back, one over the cap, so the reader does not trim either.
  EXPECT_EQ(read_active_task_workspace_links()->size(), 201u);
}

TEST(ActiveTaskLists, ConcurrentSavesLoseNothing) {
  test::TempDataDir home;
  // 6 times 5 gives 30 records per list, well under the cap of 100, so a missing entry can only be
  // a lost save and not a trimmed one.
  constexpr int kThreads = 6, kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The directory is looked up on the main thread and carried into each worker, which enters it
    // through DataDirScope. `t` is captured by value because the loop goes on changing it.
    threads.emplace_back([t, dir = current_data_dir()] {
      DataDirScope scope(dir);
      for (int i = 0; i < kEach; ++i) {
        // Thread and index together make the id unique, so no save replaces another's record. The
        // times do repeat across threads.
        auto id = "p-" + std::to_string(t) + "-" + std::to_string(i);
        EXPECT_TRUE(save_active_task_patch_preview(sample_patch_preview(id, static_cast<std::uint64_t>(i))));
        // This save also appends to the audit log, so the threads compete for that file as well as
        // for the two lists.
        EXPECT_TRUE(save_active_task_work_plan(sample_work_plan(id, static_cast<std::uint64_t>(i))));
      }
    });
  }
  for (auto& t : threads) t.join();
  auto previews = read_active_task_patch_previews();
  ASSERT_TRUE(previews) << previews.error();
  EXPECT_EQ(previews->size(), static_cast<size_t>(kThreads * kEach));
  auto plans = read_active_task_work_plans();
  ASSERT_TRUE(plans) << plans.error();
  EXPECT_EQ(plans->size(), static_cast<size_t>(kThreads * kEach));
  // Only the work plan saves append an event, so the log holds 30 and not 60.
  EXPECT_EQ(read_audit_events()->size(), static_cast<size_t>(kThreads * kEach));
  // Records of equal time come in whatever order the threads saved them, so only a non-increasing
  // time can be checked.
  for (size_t i = 1; i < previews->size(); ++i)
    EXPECT_GE((*previews)[i - 1].generated_at, (*previews)[i].generated_at);
}

}  // namespace
}  // namespace bv
