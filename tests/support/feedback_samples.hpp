/*
 * Builds sample records that agree with one another: the task, the scan and the pull request all
 * name the branch "task/12", so a case that changes one of them makes a mismatch. Each call
 * returns a fresh value that a case may alter freely. The small builders for commands, check runs
 * and review comments supply the entries a case adds.
 */
#pragma once
// Inputs of the feedback work plan for its tests and benchmark: an active task, a scan of its
// workspace on the task's branch, and a quiet feedback answer (a pull request with no run, review,
// comment or warning) that each case adds to.

#include <string>

#include "core/github_records.hpp"
#include "core/json.hpp"
#include "core/pull_request_records.hpp"
#include "core/scan_records.hpp"
#include "tests/support/pull_request_fixtures.hpp"

namespace bv::pr_fixtures {

inline GitHubActiveTask feedback_task() {
  GitHubActiveTask t;
  // The blanks around this id and the next are part of the values, as in the scan's workspace id.
  t.user_id = " user-1 ";
  t.project_item_id = " PVTI_1 ";
  t.issue_id = "I_1";
  t.repository_full_name = "acme/app";
  t.number = 12;
  t.title = "Fix it";
  t.branch_name = "task/12";
  t.claimed_at = 1700000000;
  return t;
}

inline ProjectCommand project_command(ProjectCommandKind kind, std::string label, std::string command) {
  ProjectCommand c;
  // Built before label is moved from below; afterwards its content could not be relied on.
  c.id = "cmd-" + label;
  c.kind = kind;
  c.label = std::move(label);
  c.command = std::move(command);
  c.source = "package.json";
  return c;
}

inline WorkspaceScanResult feedback_scan() {
  WorkspaceScanResult s;
  s.workspace_id = " ws-1 ";
  s.root_path = "/work/app";
  s.git.branch = "task/12";
  s.git.has_uncommitted_changes = false;
  s.commands = {project_command(ProjectCommandKind::test, "test", "npm test")};
  s.important_files = {"README.md", "src/app.ts"};
  s.config_files = {"package.json"};
  return s;
}

inline GitHubPullRequestFeedbackResult quiet_feedback() {
  J f = feedback_result();
  f["checks"] = J::parse(R"({"state":"passing","totalCount":0,"successCount":0,"pendingCount":0,"failureCount":0,)"
                         R"("neutralCount":0,"skippedCount":0,"runs":[]})");
  f["reviews"] = J::parse(R"({"decision":"reviewRequired","totalReviews":0,"reviewCommentCount":0,"reviews":[],)"
                          R"("comments":[]})");
  f["warnings"] = J::array();
  f["pullRequest"]["headBranch"] = "task/12";
  // The edited JSON is written out and read back, so the record comes from the same read_value
  // path as parsed text.
  auto node = json::parse(f.dump(), json::ParseMode::Value);
  return *read_value<GitHubPullRequestFeedbackResult>(*node);
}

inline GitHubPullRequestCheckRun run(std::string name, std::string status, std::optional<std::string> conclusion) {
  // Filled by position, so the order must follow the struct's fields.
  return {std::move(name), std::move(status), std::move(conclusion), "https://ci.example/run", std::nullopt,
          std::nullopt};
}

// Comments made here share the id 601 and one address; a case that needs distinct ones must set
// them itself.
inline GitHubPullRequestReviewComment comment(std::optional<std::string> path, std::optional<std::int32_t> line,
                                              std::optional<std::string> login = "mona",
                                              std::optional<std::string> body = "Rename this.") {
  return {601, std::move(login), std::move(path), line, std::move(body), "https://github.com/c/601", std::nullopt};
}

}  // namespace bv::pr_fixtures
