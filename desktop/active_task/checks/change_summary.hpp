#pragma once
// The change summary of the task's workspace: the changed files with their line counts, the
// validation commands a fresh scan offers, a suggested commit message, and the blockers and
// warnings before a commit. Built anew on every call from read-only git and a fresh scan;
// nothing is stored. The commit and validation queues rebuild it before they queue.

#include <expected>
#include <string>
#include <string_view>

#include "core/active_task_pipeline_records.hpp"
#include "core/github_records.hpp"

namespace bv {

struct AppState;

// "Implement issue #{number}: {title}" as a commit message, or "Implement issue #{number}" when
// the title makes it unusable (a line break or another control character).
std::string active_task_commit_message(const GitHubActiveTask& task);

// What the summary looks at, gathered from git and the scan.
struct ChangeSummaryFacts {
  std::optional<std::string> current_branch;
  std::optional<std::string> origin_url;
  std::vector<GitChangedFileSummary> changed_files;
  std::vector<ProjectCommand> validation_commands;
};

// The blockers, in order: origin remote (missing, not GitHub, another repository; repositories
// compared in their lower-case "owner/repo" form), branch, no changes.
std::vector<std::string> change_summary_blockers(const ChangeSummaryFacts& facts, std::string_view expected_repository,
                                                 std::string_view task_branch);

// `github_active_task_changes_get`.
std::expected<ActiveTaskChangeSummary, std::string> active_task_change_summary(AppState& state,
                                                                               const GitHubActiveTask& task,
                                                                               std::string_view workspace_id);

}  // namespace bv
