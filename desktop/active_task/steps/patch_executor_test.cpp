// Queueing and applying patch previews on a real checkout: every refusal leaves the queue, the
// stored previews, the execution records, the audit log and the working tree as they were; a
// patch broken after approval is recorded as failed and blocks its preview.
#include "desktop/active_task/steps/patch_executor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "automation/git_runner.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "tests/support/dash_line_diffs.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/pipeline_fixtures.hpp"
#include "tests/support/process_tree.hpp"
#include "tests/support/stress.hpp"

namespace bv {
namespace {

using namespace pipeline_test;

// The working tree as git sees it: every change, untracked files one by one, and the bytes of
// each changed file.
std::string tree_of(test::GitSandbox& box, const fs::path& repo) {
  std::string out = box.git(repo, {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  out += box.git(repo, {"diff", "--binary"});
  for (const auto& entry : fs::recursive_directory_iterator(repo)) {
    if (entry.path().string().find("/.git") != std::string::npos || !entry.is_regular_file()) continue;
    out += fs::relative(entry.path(), repo).string() + "\n" + test::read_file(entry.path()) + "\n";
  }
  return out;
}

class PatchExecutorTest : public ::testing::Test {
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

  void trust(bool trusted) {
    ok_of(inv.call("workspace_trust_save", {{"workspaceId", ws}, {"trustedForLocalExecution", trusted}}));
  }
  void policy(const std::string& mode) {
    J p = {{"version", 1}, {"mode", mode}, {"requireApprovalFor", J::array()}, {"updatedAt", 0}};
    ok_of(inv.call("execution_policy_save", {{"policy", p}}));
  }
  ActiveTaskPatchPreview readme_preview(std::string after = "Login works.") {
    return patch_preview(ws, {file_change("README.md", whole_file_diff("README.md", {"# widget"}, {"# widget", after}))});
  }
  J queue(const ActiveTaskPatchPreview& preview, std::string command = "github_active_task_patch_preview_queue") {
    return inv.call(command, {{"preview", to_j(preview)}});
  }
  std::string queue_and_approve(const ActiveTaskPatchPreview& preview) {
    J item = ok_of(queue(preview));
    std::string id = item["id"];
    ok_of(inv.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));
    return id;
  }
  J execute(const std::string& id) { return inv.call("action_execute_patch", {{"actionId", id}}); }
  // A drafted hunk whose counts are too small: git would add "# gadget" and leave out "Login works.".
  ActiveTaskPatchPreview miscounted() {
    auto preview = readme_preview();
    preview.files[0].unified_diff =
        "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# widget\n+# gadget\n+Login works.\n";
    return preview;
  }
  const std::string kMiscounted = "patch diff for README.md has line 6 outside its hunks: \"+Login works.\"";

  // Applies git's `diff` of `path` with `git apply` and on the approval road (queued, approved,
  // executed), each from the committed tree; both must leave the same tree, which is committed.
  void expect_applied_as_git_applies(const std::string& path, ActiveTaskPatchChangeType type, const std::string& diff) {
    const fs::path patch_file = box.root() / "patch.diff";
    test::write_file(patch_file, diff);
    reset_tree();
    box.git(repo, {"apply", patch_file.string()});
    const std::string by_git = tree_of(box, repo);
    reset_tree();
    auto preview = patch_preview(ws, {file_change(path, diff)});
    preview.files[0].change_type = type;
    J result = ok_of(execute(queue_and_approve(preview)));
    EXPECT_EQ(result["record"]["status"], "completed") << result.dump();
    EXPECT_EQ(tree_of(box, repo), by_git);
    box.git(repo, {"add", "--all"});
    box.git(repo, {"commit", "--quiet", "-m", "Apply " + path});
  }
  // The same for git's diffs of a change of several files, each file's diff as git writes it for
  // that file alone: `git apply` gets git's diff of the whole change.
  void expect_change_applied_as_git_applies(const test::MultiFileChange& change) {
    using Type = ActiveTaskPatchChangeType;
    const test::GitsDiffs gits = test::gits_diffs_of(box, repo, change);
    const fs::path patch_file = box.root() / "patch.diff";
    test::write_file(patch_file, gits.whole);
    reset_tree();
    box.git(repo, {"apply", patch_file.string()});
    const std::string by_git = tree_of(box, repo);
    reset_tree();
    std::vector<ActiveTaskPatchFileChange> files;
    for (size_t i = 0; i < change.files.size(); ++i) {
      const auto& edit = change.files[i];
      files.push_back(file_change(edit.path, gits.files[i].diff));
      files.back().change_type = !edit.before ? Type::create : !edit.after ? Type::delete_ : Type::modify;
    }
    J result = ok_of(execute(queue_and_approve(patch_preview(ws, files))));
    EXPECT_EQ(result["record"]["status"], "completed") << result.dump();
    EXPECT_EQ(tree_of(box, repo), by_git);
    box.git(repo, {"add", "--all"});
    box.git(repo, {"commit", "--quiet", "-m", "Apply " + change.name});
  }
  void reset_tree() {
    box.git(repo, {"checkout", "--quiet", "--", "."});
    box.git(repo, {"clean", "--quiet", "-fd"});
  }

  // Everything a refusal must leave as it was.
  std::vector<std::string> state() {
    std::vector<std::string> out;
    for (const char* name : {"action-queue.json", "github-active-task-patch-previews.json", "execution-records.json",
                             "audit-events.json"})
      out.push_back(snapshot(data / name));
    out.push_back(box.git(repo, {"status", "--porcelain"}));
    out.push_back(box.git(repo, {"rev-parse", "HEAD"}));
    out.push_back(test::read_file(repo / "README.md"));
    return out;
  }

  // Each preview is refused by both queue commands with its message (the feedback fix's
  // beginning "Feedback fix p…"), and nothing a refusal must keep changes.
  void expect_refused_by_both_queues(const std::vector<std::pair<ActiveTaskPatchPreview, std::string>>& cases) {
    const auto before = state();
    const std::string notes_before = test::read_file(repo / "NOTES.md");
    for (const auto& [preview, message] : cases) {
      SCOPED_TRACE(message);
      EXPECT_EQ(error_of(queue(preview)), message);
      EXPECT_EQ(error_of(queue(preview, "github_active_task_feedback_fix_patch_preview_queue")),
                "Feedback fix p" + message.substr(1));
      EXPECT_EQ(state(), before);
      EXPECT_EQ(test::read_file(repo / "NOTES.md"), notes_before);
    }
  }
};

TEST_F(PatchExecutorTest, QueueRefusalsChangeNothing) {
  auto other = readme_preview();
  other.files[0].unified_diff = whole_file_diff("README.md", {"# gadget"}, {"# other"});
  auto unsupported = readme_preview();
  unsupported.files[0].unified_diff = "diff --git a/README.md b/README.md\nold mode 100644\nnew mode 120000\n";
  auto misnamed = readme_preview();
  misnamed.files[0].unified_diff = whole_file_diff("NOTES.md", {"# widget"}, {"# other"});
  auto blocked = readme_preview();
  blocked.blockers = {"AI provider is not ready."};
  // Too short a hunk, followed by lines that name the file as a header would, with no hunk after
  // them: git passes over them, so they stand outside the hunks.
  auto dashes = readme_preview();
  dashes.files[0].unified_diff =
      "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# widget\n+# gadget\n--- a/README.md\n+++ b/README.md\n";
  auto elsewhere = readme_preview();
  elsewhere.workspace_id = "ws-elsewhere";
  std::vector<std::pair<ActiveTaskPatchPreview, std::string>> cases = {
      {other, "Patch preview cannot be queued: error: patch failed: README.md:1\nerror: README.md: patch does not apply"},
      {miscounted(), "Patch preview cannot be queued: " + kMiscounted},
      {dashes, "Patch preview cannot be queued: patch diff for README.md has line 6 outside its hunks: \"--- "
               "a/README.md\""},
      {unsupported, "Patch preview cannot be queued: patch diff for README.md uses an unsupported git header"},
      {misnamed, "Patch preview cannot be queued: patch diff path NOTES.md does not match queued file README.md"},
      {blocked, "Patch preview cannot be queued: Patch preview still has blockers: AI provider is not ready."},
      {elsewhere, "workspace 'ws-elsewhere' is not open"},
  };
  // Symbolic links and submodules in every spelling git reads, renames and copies in both
  // spellings: each would write somewhere the preview does not name.
  const std::string link_body = "--- /dev/null\n+++ b/link\n@@ -0,0 +1 @@\n+/etc\n\\ No newline at end of file\n";
  for (const char* header : {"new file mode 120000", "new file mode 0120000", "new file mode 120644",
                             "new file mode 0160000", "new file mode 160000", "index 0000000..1234567 120000"}) {
    auto linked = readme_preview();
    linked.files = {file_change("link", "diff --git a/link b/link\n" + std::string(header) + "\n" + link_body)};
    cases.push_back({linked, "Patch preview cannot be queued: patch diff for link uses an unsupported git header"});
  }
  for (const char* headers : {"old mode 100644\nnew mode 0120000\n", "rename old README.md\nrename new NOTES.md\n",
                              "similarity index 100%\nrename from README.md\nrename to NOTES.md\n",
                              "similarity index 100%\ncopy from README.md\ncopy to NOTES.md\n"}) {
    auto moved = readme_preview();
    moved.files[0].unified_diff = "diff --git a/README.md b/README.md\n" + std::string(headers);
    cases.push_back({moved, "Patch preview cannot be queued: patch diff for README.md uses an unsupported git header"});
  }
  for (const char* suffix : {" evil.sh", "\u00a0evil.sh"}) {
    auto suffixed = readme_preview();
    suffixed.files[0].unified_diff =
        "--- a/README.md\n+++ b/README.md" + std::string(suffix) + "\n@@ -1 +1 @@\n-# widget\n+# gadget\n";
    cases.push_back({suffixed, "Patch preview cannot be queued: patch diff path README.md" + std::string(suffix) +
                                   " does not match queued file README.md"});
  }
  auto big_diff = readme_preview();
  big_diff.files[0].unified_diff += "+" + std::string(kMaxQueuedFileDiffBytes, 'x') + "\n";
  cases.push_back({big_diff, "Patch preview cannot be queued: the diff for README.md is larger than 1 MiB"});
  auto big_preview = readme_preview();
  for (int i = 0; i < 9; ++i) {
    const std::string name = "big" + std::to_string(i) + ".txt";
    big_preview.files.push_back(
        file_change(name, whole_file_diff(name, {}, {std::string(kMaxQueuedFileDiffBytes - 1000, 'x')})));
  }
  cases.push_back({big_preview, "Patch preview cannot be queued: the patch preview is larger than 8 MiB"});
  const auto before = state();
  for (const auto& [preview, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(error_of(queue(preview)), message);
    EXPECT_EQ(state(), before);
  }
  EXPECT_EQ(error_of(queue(other, "github_active_task_feedback_fix_patch_preview_queue")),
            "Feedback fix patch preview cannot be queued: error: patch failed: README.md:1\nerror: README.md: patch "
            "does not apply");
  EXPECT_EQ(state(), before);
  EXPECT_EQ(error_of(queue(miscounted(), "github_active_task_feedback_fix_patch_preview_queue")),
            "Feedback fix patch preview cannot be queued: " + kMiscounted);
  EXPECT_EQ(state(), before);
  J malformed = inv.call("github_active_task_patch_preview_queue", {{"preview", {{"id", 1}}}});
  EXPECT_TRUE(error_of(malformed).starts_with("invalid args `preview` for command "
                                              "`github_active_task_patch_preview_queue`: "));
}

// Diffs that git, reading them joined, would read otherwise than the review shows them: each is
// refused by the queue command, naming the file, the line and the fault, and nothing is queued,
// stored or written.
TEST_F(PatchExecutorTest, DiffsThatGitWouldReadAcrossTheSeamsAreNotQueued) {
  box.commit_file(repo, "NOTES.md", "one\ntwo\n", "Notes");
  const std::string readme = "diff --git a/README.md b/README.md\n--- a/README.md\n+++ b/README.md\n";
  const std::string notes = whole_file_diff("NOTES.md", {"one", "two"}, {"one", "TWO"});
  const std::string gadget = readme + "@@ -1 +1 @@\n-# widget\n+# gadget\n";
  auto two_files = [&](std::string first, std::string second) {
    auto preview = readme_preview();
    preview.files = {file_change("README.md", std::move(first)), file_change("NOTES.md", std::move(second))};
    return preview;
  };
  const std::string refused = "Patch preview cannot be queued: patch diff for ";
  const std::vector<std::pair<ActiveTaskPatchPreview, std::string>> cases = {
      {two_files(readme + "@@ -1,4 +1,4 @@\n-# widget\n+# gadget\n", "-evil1\n+evil2\n tail\n" + notes),
       refused + "README.md has a hunk at line 4 whose line counts do not match its lines"},
      {two_files(gadget + "-shown_removed\n+shown_added\n@@ -2,3 +2,3 @@\n", "-evil1\n+evil2\n tail\n" + notes),
       refused + "README.md has line 7 outside its hunks: \"-shown_removed\""},
      {two_files(gadget, "-evil1\n+evil2\n tail\n" + notes),
       refused + "NOTES.md must begin with its file header, but its line 1 is \"-evil1\""},
      {two_files("diff --git a/README.md b/README.md\nold mode 100644\n", "new mode 100755\n" + notes),
       refused + "NOTES.md must begin with its file header, but its line 1 is \"new mode 100755\""},
      {two_files(gadget, "\\ No newline at end of file\n" + notes),
       refused + "NOTES.md must begin with its file header, but its line 1 is \"\\\\ No newline at end of file\""},
      {two_files(gadget, "+evil\n" + notes), refused + "NOTES.md must begin with its file header, but its line 1 is \"+evil\""},
      {two_files(gadget + "-x\n", notes), refused + "README.md has line 7 outside its hunks: \"-x\""},
      {two_files(gadget + "+x\n", notes), refused + "README.md has line 7 outside its hunks: \"+x\""},
      {two_files(gadget + " x\n", notes), refused + "README.md has line 7 outside its hunks: \" x\""},
      {two_files(gadget, notes + "\n+x\n"), refused + "NOTES.md has line 9 outside its hunks: \"\""},
      {two_files(readme + "@@ -1,0000000000000001 +1,0000000000000001 @@\n--- a/README.md\n+++ b/README.md\n", notes),
       refused + "README.md has a hunk header at line 4 that cannot be read: \"@@ -1,0000000000000001 "
                 "+1,0000000000000001 @@\""},
      {two_files(readme + "@@ -1,1000000000000000001 +1,1000000000000000001 @@\n--- a/README.md\n+++ b/README.md\n",
                 notes),
       refused + "README.md has a hunk header at line 4 that cannot be read: \"@@ -1,1000000000000000001 "
                 "+1,1000000000000000001 @@\""},
      {two_files(readme + "@@ -01 +01 @@\n-# widget\n+# gadget\n", notes),
       refused + "README.md has a hunk header at line 4 that cannot be read: \"@@ -01 +01 @@\""},
      {two_files(readme + "@@ -1 +1@@\n-# widget\n+# gadget\n", notes),
       refused + "README.md has a hunk header at line 4 that cannot be read: \"@@ -1 +1@@\""},
      {two_files(gadget + "@@ here @@\n", notes),
       refused + "README.md has a hunk header at line 7 that cannot be read: \"@@ here @@\""},
      {two_files(gadget, "--- a/NOTES.md\n+++ b/NOTES.md\n"), refused + "NOTES.md has a file header at line 1 that no hunk follows"},
  };
  expect_refused_by_both_queues(cases);
}

// What git would do otherwise than the review shows: a file named twice (git applies the second
// diff on top of the first), /dev/null on both sides (git writes "dev/null"), a mode git would
// write otherwise, and a change type that is not what git does to the file. Each is refused at
// queue time, and nothing is queued, stored or written.
TEST_F(PatchExecutorTest, WhatGitWouldWriteOtherwiseIsNotQueued) {
  using Type = ActiveTaskPatchChangeType;
  box.commit_file(repo, "NOTES.md", "one\ntwo\n", "Notes");
  const std::string gadget = whole_file_diff("README.md", {"# widget"}, {"# gadget"});
  const std::string mode_only = "diff --git a/README.md b/README.md\nold mode 100644\nnew mode 100755\n";
  auto preview_of = [&](std::vector<std::tuple<std::string, Type, std::string>> files) {
    auto preview = readme_preview();
    preview.files.clear();
    for (auto& [path, type, diff] : files) {
      preview.files.push_back(file_change(path, diff));
      preview.files.back().change_type = type;
    }
    return preview;
  };
  const std::string refused = "Patch preview cannot be queued: patch diff for ";
  const std::string twice = "README.md names a file that an earlier diff of the preview names, but a file may appear "
                            "once per preview";
  const std::vector<std::pair<ActiveTaskPatchPreview, std::string>> cases = {
      {preview_of({{"README.md", Type::modify, gadget}, {"README.md", Type::modify, gadget}}), refused + twice},
      {preview_of({{"README.md", Type::modify, mode_only},
                   {"NOTES.md", Type::modify, whole_file_diff("NOTES.md", {"one", "two"}, {"one"})},
                   {"README.md", Type::modify, gadget}}),
       refused + twice},
      {preview_of({{"README.md", Type::modify, mode_only + gadget}}),
       refused + "README.md names its file again at line 4, but a file may appear once per preview"},
      {preview_of({{"README.md", Type::modify, gadget + "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-# gadget\n+# x\n"}}),
       refused + "README.md names its file again at line 7, but a file may appear once per preview"},
      {preview_of({{"dev/null", Type::create, "--- /dev/null\n+++ /dev/null\n@@ -0,0 +1 @@\n+x\n"}}),
       refused + "dev/null names /dev/null on both sides of its file header, so it names no file"},
      {preview_of({{"README.md", Type::modify, "diff --git a/README.md b/README.md\nold mode 100644\nnew mode 100700\n"}}),
       refused + "README.md gives the mode 100700, but a file's mode must be 100644 or 100755"},
      {preview_of({{"README.md", Type::delete_, gadget}}),
       refused + "README.md does not delete the file, but the preview marks it as deleted"},
      {preview_of({{"README.md", Type::create, gadget}}),
       refused + "README.md does not create the file, but the preview marks it as created"},
      {preview_of({{"new.txt", Type::modify, whole_file_diff("new.txt", {}, {"x"})}}),
       refused + "new.txt creates the file, but the preview does not mark it as created"},
  };
  expect_refused_by_both_queues(cases);
  EXPECT_FALSE(fs::exists(repo / "dev"));
  EXPECT_FALSE(fs::exists(repo / "new.txt"));
}

// git passes over empty lines before a file's diff and the signature that ends a `git
// format-patch` text: such a diff queues and is written as shown.
TEST_F(PatchExecutorTest, EmptyLinesFirstAndAFormatPatchSignatureQueueAndApply) {
  auto preview = readme_preview();
  preview.files[0].unified_diff = "\n\r\n" + whole_file_diff("README.md", {"# widget"}, {"# gadget"}) + "-- \n2.43.0\n\n";
  J result = ok_of(execute(queue_and_approve(preview)));
  EXPECT_EQ(result["record"]["status"], "completed") << result.dump();
  EXPECT_EQ(test::read_file(repo / "README.md"), "# gadget\n");
}

TEST_F(PatchExecutorTest, QueueingAgainReturnsToPendingAndKeepsCreatedAt) {
  auto preview = readme_preview();
  std::string id = queue_and_approve(preview);
  auto first = read_action_queue();
  ASSERT_TRUE(first && first->size() == 1);
  J again = ok_of(queue(preview));
  EXPECT_EQ(again["id"], id);
  EXPECT_EQ(again["status"], "pending");
  EXPECT_EQ(again["decision"], nullptr);
  EXPECT_EQ(again["createdAt"], (*first)[0].created_at);
  auto stored = read_active_task_patch_previews();
  ASSERT_TRUE(stored && stored->size() == 1);
  EXPECT_EQ((*stored)[0].queued_action_id, id);
  EXPECT_EQ((*stored)[0].queued_at, again["updatedAt"].get<std::uint64_t>());
  EXPECT_EQ(read_action_queue()->size(), 1u);
}

TEST_F(PatchExecutorTest, GatesRefuseInOrderAndChangeNothing) {
  const std::string id = queue_and_approve(readme_preview());
  auto queued = read_action_queue();
  ASSERT_TRUE(queued);
  const ActionQueueItem approved = (*queued)[0];
  auto put_item = [&](std::function<void(ActionQueueItem&)> change) {
    ActionQueueItem item = approved;
    change(item);
    ASSERT_TRUE(write_action_queue({item}));
  };
  auto put_preview = [&](std::function<void(ActiveTaskPatchPreview&)> change) {
    auto preview = readme_preview();
    preview.queued_action_id = id;
    change(preview);
    ASSERT_TRUE(save_active_task_patch_preview(preview));
  };
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string message;
    std::string action_id;
  };
  const std::vector<Case> cases = {
      {"trailing space", [] {}, "Action is not in the approval queue. Draft a patch preview first.", id + " "},
      {"pending", [&] { put_item([](auto& i) { i.status = ActionQueueStatus::pending; }); },
       "Patch action must be approved before file writes.", id},
      {"denied", [&] { put_item([](auto& i) { i.status = ActionQueueStatus::denied; }); },
       "Patch action must be approved before file writes.", id},
      {"not a patch", [&] { put_item([](auto& i) { i.action.title = "Write the file"; }); },
       "Action is not an approved patch preview application.", id},
      {"dry run only", [&] { put_item([](auto&) {}); policy("dryRunOnly"); }, "Patch application is disabled by policy.", id},
      {"untrusted", [&] { policy("approvedLocal"); trust(false); },
       "Workspace must be trusted before Brimvale can apply patch previews there.", id},
      {"no linked preview", [&] { trust(true); put_preview([](auto& p) { p.queued_action_id = "other"; }); },
       std::string(kNoLinkedPatchPreview), id},
      {"blocked preview", [&] { put_preview([](auto& p) { p.blockers = {"Stale."}; }); },
       "Patch preview still has blockers: Stale.", id},
      {"other branch", [&] { put_preview([](auto& p) { p.branch_name = "feature/other"; }); },
       "Patch application requires branch feature/other; current branch is feature/login. Run Branch prep for this "
       "task or switch the checkout to the target branch before applying.",
       id},
      {"detached", [&] { put_preview([](auto&) {}); box.git(repo, {"switch", "--quiet", "--detach"}); },
       "Patch application requires branch feature/login; current branch is detached. Run Branch prep for this task "
       "or switch the checkout to the target branch before applying.",
       id},
      {"dirty", [&] { box.git(repo, {"switch", "--quiet", "feature/login"}); test::write_file(repo / "scratch", "x"); },
       "Working tree is not clean. Commit or stash local changes before applying the approved patch.", id},
      {"no origin", [&] { fs::remove(repo / "scratch"); box.git(repo, {"remote", "remove", "origin"}); },
       "No origin remote was detected. Brimvale cannot verify this checkout belongs to the active GitHub task.", id},
      {"not GitHub", [&] { box.git(repo, {"remote", "add", "origin", "https://gitlab.com/acme/widget.git"}); },
       "Origin remote is not a recognized GitHub URL: https://gitlab.com/acme/widget.git", id},
      {"other repository",
       [&] { box.git(repo, {"remote", "set-url", "origin", "git@github.com:acme/gadget.git"}); },
       "Remote mismatch. This workspace points to acme/gadget, but the patch belongs to acme/widget.", id},
      {"deletes a file it does not mark",
       [&] {
         box.git(repo, {"remote", "set-url", "origin", box.remote_url()});
         put_preview([](auto& p) {
           p.files[0].unified_diff = "diff --git a/README.md b/README.md\ndeleted file mode 100644\n--- a/README.md\n"
                                     "+++ /dev/null\n@@ -1 +0,0 @@\n-# widget\n";
         });
       },
       "patch diff for README.md deletes the file, but the preview does not mark it as deleted", id},
      {"hunk counts too small",
       [&] { put_preview([&](auto& p) { p.files = miscounted().files; }); }, kMiscounted, id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const auto before = state();
    EXPECT_EQ(error_of(execute(c.action_id)), c.message);
    EXPECT_EQ(state(), before);
  }
}

TEST_F(PatchExecutorTest, APatchBrokenAfterApprovalFailsAndBlocksItsPreview) {
  const std::string id = queue_and_approve(readme_preview());
  box.commit_file(repo, "README.md", "# widget v2\n", "Retitle");
  J result = ok_of(execute(id));
  EXPECT_EQ(result["message"], "Patch application finished with status failed.");
  EXPECT_EQ(result["record"]["status"], "failed");
  EXPECT_TRUE(result["record"]["stderr"].get<std::string>().starts_with("git apply --check rejected the patch.\n"))
      << result.dump();
  EXPECT_EQ(result["record"]["summary"].get<std::string>().rfind("Patch preview for issue #7 failed validation or "
                                                                 "application in ", 0),
            0u);
  EXPECT_EQ(test::read_file(repo / "README.md"), "# widget v2\n");
  EXPECT_EQ(box.git(repo, {"status", "--porcelain"}), "");

  auto stored = patch_preview_for_action(id);
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_EQ(stored->blockers.size(), 1u);
  EXPECT_TRUE(stored->blockers[0].starts_with("Patch preview failed local application and must be regenerated before "
                                              "retrying: git apply --check rejected the patch.\nerror: patch failed: "
                                              "README.md:1"))
      << stored->blockers[0];
  EXPECT_EQ(error_of(execute(id)), "Patch preview still has blockers: " + stored->blockers[0]);
  auto records = ok_of(inv.call("execution_record_list", J::object()));
  EXPECT_EQ(records.size(), 1u);
}

// The failure mark goes onto the preview as it is stored when git fails: what a queue or a save
// wrote meanwhile stays, and a preview drafted anew (other file changes) is not the one that
// failed and stays as it is.
TEST_F(PatchExecutorTest, AFailureMarkKeepsWhatWasStoredMeanwhile) {
  const std::string id = queue_and_approve(readme_preview());
  auto applied = patch_preview_for_action(id);
  ASSERT_TRUE(applied) << applied.error();
  const GitCommandOutput failed{"", "error: patch failed: README.md:1", 1, 3};
  const std::string blocker =
      "Patch preview failed local application and must be regenerated before retrying: error: patch failed: "
      "README.md:1";

  ActiveTaskPatchPreview queued_again = *applied;
  queued_again.queued_at = applied->queued_at.value_or(0) + 100;
  queued_again.summary = "Queued again meanwhile.";
  ASSERT_TRUE(save_active_task_patch_preview(queued_again));
  ASSERT_TRUE(mark_patch_preview_apply_failure(*applied, failed));
  auto stored = patch_preview_for_action(id);
  ASSERT_TRUE(stored) << stored.error();
  ActiveTaskPatchPreview expected = queued_again;
  expected.blockers.push_back(blocker);
  EXPECT_EQ(write_compact(*stored), write_compact(expected));

  ActiveTaskPatchPreview drafted_anew = readme_preview("Login works again.");
  ASSERT_TRUE(save_active_task_patch_preview(drafted_anew));
  const std::string before = snapshot(data / "github-active-task-patch-previews.json");
  ASSERT_TRUE(mark_patch_preview_apply_failure(*applied, failed));
  EXPECT_EQ(snapshot(data / "github-active-task-patch-previews.json"), before);
}

// Many processes apply approved patches to one working copy at once, some to one shared file and
// some each to its own: one applies, the others find the tree changed and refuse, and the tree
// holds exactly the change of the one that answered completed. Round after round.
TEST_F(PatchExecutorTest, ManyProcessesApplyingPatchesToOneWorkingCopyLoseNoChange) {
  const int processes = test::stress_size(32, 8);
  const int rounds = test::stress_size(3, 2);
  std::vector<std::string> paths;
  for (int p = 0; p < processes; ++p) paths.push_back(p % 2 == 0 ? "shared.txt" : "own-" + std::to_string(p) + ".txt");
  for (const auto& path : std::set<std::string>(paths.begin(), paths.end()))
    box.commit_file(repo, path, "one\n", "Add " + path);
  std::vector<std::string> actions;
  std::vector<std::string> changed;
  for (int p = 0; p < processes; ++p) {
    changed.push_back("one\nby " + std::to_string(p) + "\n");
    auto preview = patch_preview(ws, {file_change(paths[p], whole_file_diff(paths[p], {"one"}, {"one", "by " + std::to_string(p)}))});
    preview.id = "active-task-patch-preview-" + std::to_string(1000 + p);
    preview.project_item_id = "PVTI_" + std::to_string(1000 + p);
    actions.push_back(queue_and_approve(preview));
  }
  std::vector<std::unique_ptr<test::Invoker>> invokers;
  for (int p = 0; p < processes; ++p) invokers.push_back(std::make_unique<test::Invoker>());

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    for (int p = 0; p < processes; ++p) invokers[p]->start("apply", "action_execute_patch", {{"actionId", actions[p]}});
    std::vector<int> completed;
    for (int p = 0; p < processes; ++p) {
      J answer = invokers[p]->wait("apply");
      if (answer.contains("ok")) {
        EXPECT_EQ(answer["ok"]["record"]["status"], "completed") << answer.dump();
        completed.push_back(p);
      } else {
        EXPECT_EQ(answer["error"],
                  "Working tree is not clean. Commit or stash local changes before applying the approved patch.");
      }
    }
    ASSERT_EQ(completed.size(), 1u);
    const int winner = completed[0];
    EXPECT_EQ(box.git(repo, {"status", "--porcelain"}), " M " + paths[winner] + "\n");
    EXPECT_EQ(test::read_file(repo / paths[winner]), changed[winner]);
    box.git(repo, {"checkout", "--quiet", "--", "."});
  }
  // No preview was marked: no run failed.
  auto previews = read_active_task_patch_previews();
  ASSERT_TRUE(previews);
  for (const auto& preview : *previews) EXPECT_TRUE(preview.blockers.empty()) << preview.id;
}

// Diffs made by git of files whose names git writes bare with spaces (and a TAB after the
// "---"/"+++" names) or in double quotes with C escapes: each is queued, approved and applied,
// and the tree is exactly the one `git apply` makes of the same diff.
TEST_F(PatchExecutorTest, GitsOwnDiffsOfEveryNameFormApplyAsGitApplyDoes) {
  using Type = ActiveTaskPatchChangeType;
  const std::vector<std::pair<std::string, Type>> cases = {
      {"docs/1. hero-section/Hero.vue", Type::modify}, {"playground/a \u00e1.html", Type::modify},
      {"t\tq\"b.txt", Type::modify},                  {"n\u00a0b \u3000.txt", Type::modify},
      {" lead.txt", Type::modify},                     {"trail.txt ", Type::modify},
      {"-- dash.txt", Type::modify},                   {"--- three.txt", Type::modify},
      {"new dir/n\u00e9w \"file\".txt", Type::create}, {"old file.txt", Type::delete_},
  };
  for (const auto& [path, type] : cases) {
    if (type != Type::create) box.commit_file(repo, path, "-- one\ntwo\n", "Add " + path);
  }
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    // The diff, as git writes it.
    if (type == Type::delete_) fs::remove(repo / path);
    else test::write_file(repo / path, "-- one\nTWO\n");
    if (type == Type::create) box.git(repo, {"add", "--intent-to-add", "--", path});
    const std::string diff = box.git(repo, {"diff"});
    if (type == Type::create) box.git(repo, {"rm", "--quiet", "--cached", "--", path});
    expect_applied_as_git_applies(path, type, diff);
  }
}

// Git's diffs that remove lines beginning "-- " and add lines beginning "++ " ("--- x" and
// "+++ y" inside their hunks) apply as `git apply` applies them.
TEST_F(PatchExecutorTest, GitsOwnDiffsOfDashLinesApplyAsGitApplyDoes) {
  for (const auto& change : test::dash_line_changes()) {
    SCOPED_TRACE(change.name);
    const std::string diff = test::gits_diff_of(box, repo, change).diff;
    expect_applied_as_git_applies(change.path,
                                  change.before ? ActiveTaskPatchChangeType::modify : ActiveTaskPatchChangeType::create,
                                  diff);
  }
}

// Git's diffs of several files at once, joined at seams where "-- "/"++ " lines end one file's
// last hunk and begin the next one's first, with new and deleted files, mode changes and a last
// line without a line feed, apply as `git apply` applies git's diff of the whole change.
TEST_F(PatchExecutorTest, GitsOwnDiffsOfSeveralFilesApplyAsGitApplyDoes) {
  for (const auto& change : test::multi_file_changes()) {
    SCOPED_TRACE(change.name);
    expect_change_applied_as_git_applies(change);
  }
}

// A patch that passed the queue's check and that git refuses when it is applied: the record and
// the blocker name the file and the line of its own diff where git stopped, with git's text.
TEST_F(PatchExecutorTest, GitsRefusalAtApplyNamesTheFileAndItsLine) {
  box.commit_file(repo, "NOTES.md", "one\ntwo\n", "Notes");
  const std::string id = queue_and_approve(readme_preview());
  auto preview = readme_preview();  // README.md's diff has 7 lines
  preview.queued_action_id = id;
  preview.files.push_back(file_change(
      "NOTES.md", "diff --git a/NOTES.md b/NOTES.md\n--- a/NOTES.md\n+++ b/NOTES.md\n@@ -1,2 +1,2 @@\n one\n two\n"));
  ASSERT_TRUE(save_active_task_patch_preview(preview));
  const std::string before = tree_of(box, repo);
  J result = ok_of(execute(id));
  EXPECT_EQ(result["record"]["status"], "failed");
  const std::string told = "git apply --check rejected the patch.\npatch diff for NOTES.md is corrupt at its end, "
                           "after its line 6: error: corrupt patch at line 14";
  EXPECT_EQ(result["record"]["stderr"], told);
  EXPECT_EQ(tree_of(box, repo), before);
  auto stored = patch_preview_for_action(id);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->blockers, std::vector<std::string>{
                                  "Patch preview failed local application and must be regenerated before retrying: " +
                                  told});
}

// git checks the whole patch and then writes file by file; here the apply run fails after it
// wrote the files (a `git` first on the search path runs git's apply and then exits with 1, as a
// write that fails midway does).
TEST_F(PatchExecutorTest, APatchThatFailsWhileWritingLeavesTheTreeAsItWas) {
  auto preview = readme_preview();
  preview.files.push_back(file_change("new/deeper/y", whole_file_diff("new/deeper/y", {}, {"y"})));
  preview.files.back().change_type = ActiveTaskPatchChangeType::create;
  const std::string id = queue_and_approve(preview);
  const std::string before = tree_of(box, repo);
  const fs::path git_bin = box.root() / "git-bin";
  test::write_file(git_bin / "git", "#!/bin/sh\ncase \" $* \" in *' apply --whitespace=nowarn - '*) /usr/bin/git \"$@\"; "
                                    "echo 'error: unable to write file new/deeper/y' >&2; exit 1;; esac\n"
                                    "exec /usr/bin/git \"$@\"\n");
  fs::permissions(git_bin / "git", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  test::ScopedEnv failing_git("PATH", git_bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  test::Invoker with_failing_git;
  J result = ok_of(with_failing_git.call("action_execute_patch", {{"actionId", id}}));
  EXPECT_EQ(result["message"], "Patch application finished with status failed.");
  EXPECT_EQ(result["record"]["status"], "failed");
  EXPECT_NE(result["record"]["stderr"].get<std::string>().find("new/deeper/y"), std::string::npos) << result.dump();
  EXPECT_EQ(tree_of(box, repo), before);
  EXPECT_FALSE(fs::exists(repo / "new"));
  auto stored = patch_preview_for_action(id);
  ASSERT_TRUE(stored && stored->blockers.size() == 1);
  EXPECT_TRUE(stored->blockers[0].starts_with("Patch preview failed local application and must be regenerated before "
                                              "retrying: "))
      << stored->blockers[0];
}

// The window closes while `git apply` writes the patch: git is stopped with its group, the tree is
// put back, and the run is recorded as failed, saying why. The stop says nothing against the
// patch: the preview gets no blocker, and applying it again works. The apply is held by a `git`
// first on the search path that hands the apply run (not the check) to the waiting stand-in.
TEST_F(PatchExecutorTest, AnApplyStoppedByTheWindowsCloseIsRecordedAndLeavesThePreviewAppliable) {
  const std::string id = queue_and_approve(readme_preview());
  const std::string before = tree_of(box, repo);
  const fs::path report = box.root() / "tree-report";
  const fs::path gate = box.root() / "tree-gate";
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  const fs::path git_bin = box.root() / "git-bin";
  test::write_file(git_bin / "git", "#!/bin/sh\ncase \" $* \" in *' apply --whitespace=nowarn - '*) exec '" +
                                        test::fork_tree_binary().string() + "' '" + report.string() + "' '" +
                                        gate.string() + "';; esac\nexec /usr/bin/git \"$@\"\n");
  fs::permissions(git_bin / "git", fs::perms::owner_all);

  AppState state;
  std::optional<std::expected<ExecutionResult, std::string>> result;
  {
    const char* path = std::getenv("PATH");
    test::ScopedEnv held_git("PATH", git_bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    std::thread run([&] {
      // As the dispatcher does around every command.
      GitStopScope stop_on_close(state.window_closing.get_token());
      result.emplace(action_execute_patch(state, id));
    });
    const auto tree = test::await_fork_tree(report, ::getpid());
    test::ProcessWatch apply(tree ? tree->process : -1), child(tree ? tree->child : -1);
    state.window_closing.request_stop();
    run.join();
    ASSERT_TRUE(tree) << "the apply run started";
    EXPECT_TRUE(apply.ended()) << "the apply run";
    EXPECT_TRUE(child.ended()) << "the process it started";
  }

  ASSERT_TRUE(result && *result) << (result ? result->error() : "no answer");
  const ActionExecutionRecord& record = (*result)->record;
  EXPECT_EQ((*result)->message, "Patch application finished with status failed.");
  EXPECT_EQ(record.status, ExecutionStatus::failed);
  EXPECT_EQ(record.exit_code, std::nullopt);
  EXPECT_TRUE(record.summary.starts_with("Patch preview for issue #7 failed validation or application in "))
      << record.summary;
  EXPECT_TRUE(record.summary.ends_with(" Brimvale closed while the command was running; the command was stopped."))
      << record.summary;
  EXPECT_EQ(tree_of(box, repo), before);
  auto stored = patch_preview_for_action(id);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(stored->blockers.empty()) << stored->blockers[0];

  J again = ok_of(execute(id));
  EXPECT_EQ(again["record"]["status"], "completed") << again.dump();
  EXPECT_EQ(test::read_file(repo / "README.md"), "# widget\nLogin works.\n");
}

// The window closes while the executor makes its checks, or between its last look at the closing
// and git's start (the thread's stop comes first here, as the closing's own would a moment before
// the executor sees it): nothing ran, so the answer says so, whatever a stopped check answered,
// nothing is recorded, and the working copy stays as it was.
TEST_F(PatchExecutorTest, AClosingJustBeforeGitStartsRecordsNothing) {
  const std::string id = queue_and_approve(readme_preview());
  const std::string before = tree_of(box, repo);
  AppState state;
  std::stop_source closing;
  closing.request_stop();
  GitStopScope stop_on_close(closing.get_token());
  EXPECT_EQ(action_execute_patch(state, id), std::unexpected(std::string(kNotStartedByClose)));
  EXPECT_FALSE(fs::exists(data / "execution-records.json"));
  EXPECT_EQ(tree_of(box, repo), before);
}

// The previews file stays readable: a queue whose stored preview would push the file past the
// state files' 64 MiB is refused before anything is queued.
TEST_F(PatchExecutorTest, AQueueThatWouldOverfillThePreviewsFileChangesNothing) {
  std::vector<ActiveTaskPatchPreview> stored;
  for (int i = 0; i < 8; ++i) {
    auto filler = readme_preview();
    filler.id += "-" + std::to_string(i);
    filler.files[0].unified_diff = std::string(8128 * 1024, 'x');  // 63.5 MiB in all
    stored.push_back(filler);
  }
  // (The message below comes only from a list that was read whole: no need to read it here too.)
  test::write_file(data / "github-active-task-patch-previews.json", write_pretty(stored));
  auto preview = readme_preview();
  preview.files[0].unified_diff = whole_file_diff("README.md", {"# widget"}, {"# widget", std::string(800 * 1024, 'y')});
  const auto before = state();
  const std::string message = error_of(queue(preview));
  EXPECT_TRUE(message.starts_with("failed to write active task patch previews: the file of ")) << message;
  EXPECT_TRUE(message.ends_with(" bytes would exceed 64 MiB")) << message;
  EXPECT_EQ(state(), before);
}

TEST_F(PatchExecutorTest, FeedbackFixWordingFollowsThePreviewNotTheCommand) {
  auto preview = readme_preview();
  preview.id = "active-task-feedback-fix-patch-preview-0000000000000007";
  preview.files.push_back(file_change("NOTES.md", whole_file_diff("NOTES.md", {}, {"Notes."}), ActionRisk::high));
  preview.files.back().change_type = ActiveTaskPatchChangeType::create;
  J item = ok_of(queue(preview));
  EXPECT_EQ(item["action"]["title"], "Apply feedback fix patch preview for issue #7");
  EXPECT_EQ(item["action"]["risk"], "high");
  EXPECT_EQ(item["action"]["description"],
            "Apply reviewed feedback fix patch preview for issue #7 (Fix the login form) on branch feature/login. File "
            "scope: README.md, NOTES.md. This approval is the final gate before local file writes.");
  EXPECT_EQ(item["id"], active_task_patch_action_id(preview));
  EXPECT_EQ(item["planId"], "plan-" + ws + "-" + active_task_patch_action_id(preview));
}

}  // namespace
}  // namespace bv
