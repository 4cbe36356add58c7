/*
 * Builds records that agree on user, project item, repository, issue and branch, and wraps the
 * harness calls that prepare a workspace for them. to_j() turns a record into JSON, and ok_of()
 * and error_of() unwrap an answer by its "ok" or "error" key. These checks are EXPECTs: a wrong
 * answer marks the test as failed but lets it run on with an empty value. A workspace is opened
 * before it is trusted, because trust is saved under the id that opening returns.
 */
#pragma once
// Shared fixtures of the pipeline tests: the active task "Acme/Widget" #7 on feature/login, its
// artifacts for one workspace, files written into a workspace, and the harness's JSON.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/active_task_records.hpp"
#include "core/codec.hpp"
#include "core/github_records.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv::pipeline_test {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

// With the defaults it matches work_plan() and patch_preview(), whose repository and branch are
// fixed; another repository or branch gives a task that differs from both. The url does not follow
// the argument.
inline GitHubActiveTask task(std::string repository = "Acme/Widget", std::string branch = "feature/login") {
  GitHubActiveTask t;
  t.user_id = "user-1";
  t.project_item_id = "PVTI_7";
  t.issue_id = "I_7";
  t.repository_full_name = std::move(repository);
  t.number = 7;
  t.title = "Fix the login form";
  t.url = "https://github.com/Acme/Widget/issues/7";
  t.status_name = "In progress";
  t.status_option_id = "opt-1";
  t.assignee_login = "octocat";
  t.branch_name = std::move(branch);
  t.project_id = "PVT_1";
  t.project_title = "Roadmap";
  t.claimed_at = 1700000000;
  return t;
}

// The identifying fields repeat those of task() by hand, so a change there has to be made here and
// in patch_preview() too.
inline ActiveTaskWorkPlan work_plan(const std::string& workspace, std::vector<ActiveTaskWorkPlanFileTarget> targets) {
  ActiveTaskWorkPlan p;
  p.id = "active-task-plan-x";
  p.user_id = "user-1";
  p.project_item_id = "PVTI_7";
  p.workspace_id = workspace;
  p.repository_full_name = "Acme/Widget";
  p.issue_number = 7;
  p.issue_title = "Fix the login form";
  p.branch_name = "feature/login";
  p.file_targets = std::move(targets);
  p.generated_at = 1700000000;
  return p;
}

inline ActiveTaskPatchFileChange file_change(std::string path, std::string diff,
                                             ActionRisk risk = ActionRisk::low) {
  ActiveTaskPatchFileChange c;
  c.path = std::move(path);
  c.change_type = ActiveTaskPatchChangeType::modify;
  // Reads c.path, not the parameter, which was moved from above.
  c.summary = "Change " + c.path;
  c.unified_diff = std::move(diff);
  c.risk = risk;
  return c;
}

inline ActiveTaskPatchPreview patch_preview(const std::string& workspace, std::vector<ActiveTaskPatchFileChange> files) {
  ActiveTaskPatchPreview p;
  p.id = "active-task-patch-preview-0000000000000007";
  p.user_id = "user-1";
  p.project_item_id = "PVTI_7";
  p.workspace_id = workspace;
  p.repository_full_name = "Acme/Widget";
  p.issue_number = 7;
  p.issue_title = "Fix the login form";
  p.branch_name = "feature/login";
  p.implementation_proposal_id = "active-task-implementation-0000000000000007";
  // The action id starts with the workspace id: for "w1" it is
  // "w1-implementation-0000000000000007", with the same digits at its end as the proposal id.
  p.implementation_action_id = workspace + "-implementation-0000000000000007";
  p.summary = "Greets the user.";
  p.files = std::move(files);
  p.generated_at = 1700000000;
  return p;
}

// The diff that changes `path` from `before` to `after` (whole-file texts of a few lines, each
// ending in a line feed; no `before` lines creates the file), as git writes it.
inline std::string whole_file_diff(const std::string& path, const std::vector<std::string>& before,
                                   const std::vector<std::string>& after) {
  // A hunk range leaves out a count of one: 0 lines give "0,0", 1 gives "1" and 3 give "1,3".
  // Creating a file of two lines thus has the hunk head "@@ -0,0 +1,2 @@".
  auto range = [](size_t n) { return n == 0 ? std::string("0,0") : n == 1 ? std::string("1") : "1," + std::to_string(n); };
  std::string d = "diff --git a/" + path + " b/" + path + "\n";
  d += before.empty() ? "new file mode 100644\n--- /dev/null\n" : "--- a/" + path + "\n";
  d += "+++ b/" + path + "\n@@ -" + range(before.size()) + " +" + range(after.size()) + " @@\n";
  // The old lines are removed as a block and the new ones added after them, without context, so a
  // line found in both texts appears twice. An empty `after` leaves an empty file, since the
  // header still names b/path.
  for (const auto& l : before) d += "-" + l + "\n";
  for (const auto& l : after) d += "+" + l + "\n";
  return d;
}

// Goes through the codec's own writer, so the keys and their order are the ones it writes, and
// ordered_json keeps that order.
inline J to_j(const auto& record) { return J::parse(write_compact(record)); }

inline std::string error_of(const J& answer) {
  EXPECT_TRUE(answer.contains("error")) << answer.dump();
  // Asked again because the EXPECT does not return, and operator[] on a const object must not be
  // given an absent key.
  return answer.contains("error") ? answer["error"].get<std::string>() : std::string();
}

// Without "ok" the result is a JSON null; looking up a key in a non-const copy of it gives null
// again, so the caller's own comparison fails instead of the process.
inline J ok_of(const J& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.contains("ok") ? answer["ok"] : J();
}

inline std::string open_workspace(test::Invoker& inv, const fs::path& path) {
  J opened = inv.call("workspace_open", {{"path", path.string()}});
  EXPECT_TRUE(opened.contains("ok")) << opened.dump();
  // An answer without "ok" gives an empty id, which the caller's later calls then carry.
  return opened.contains("ok") ? opened["ok"]["id"].get<std::string>() : std::string();
}

// Lets approved actions run in the data directory `inv` uses.
inline void allow_approved_local_runs(test::Invoker& inv) {
  J policy = {{"version", 1}, {"mode", "approvedLocal"}, {"requireApprovalFor", J::array()}, {"updatedAt", 0}};
  // ok_of() is used for its check alone: a refused save fails the test here, not at some later
  // run.
  ok_of(inv.call("execution_policy_save", {{"policy", policy}}));
}

// Opens `path` as a workspace, trusts it for local runs and lets approved actions run there.
inline std::string open_trusted_workspace(test::Invoker& inv, const fs::path& path) {
  std::string id = open_workspace(inv, path);
  // Trust names one workspace, whereas the policy call that follows names none.
  ok_of(inv.call("workspace_trust_save", {{"workspaceId", id}, {"trustedForLocalExecution", true}}));
  allow_approved_local_runs(inv);
  return id;
}

// The file's bytes, or "<missing>".
inline std::string snapshot(const fs::path& path) {
  // The marker tells an absent file from an empty one, so comparing two snapshots also shows a
  // file created or deleted in between.
  return fs::exists(path) ? test::read_file(path) : std::string("<missing>");
}

}  // namespace bv::pipeline_test
