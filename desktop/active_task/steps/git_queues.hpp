#pragma once
// Queueing the task's next Git or validation step for approval: preparing the branch,
// committing chosen files, pushing the branch, running one detected validation command. Each
// re-checks the workspace with the matching preflight and refuses while anything blocks; nothing
// runs until the user approves the queued action.
//
// Action ids: "{workspace}-git-branch-{hash of the target branch}", "{workspace}-commit-{hash}",
// "{workspace}-push-{hash}", "{workspace}-validation-{hash}" (FNV-1a 64, 16 hex digits), the
// commit's hash over "{userId}:{projectItemId}:{branchName}:{paths joined with |}", the push's
// over "{userId}:{projectItemId}:{branchName}", the validation's over those and the command id.
// The commit message is not part of the key: queueing the same files again replaces the item.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_records.hpp"
#include "core/active_task_records.hpp"
#include "core/github_records.hpp"

namespace bv {

struct AppState;

std::expected<GitBranchQueueResult, std::string> github_active_task_branch_queue(
    AppState& state, std::string_view workspace_id, std::string_view target_branch, std::string_view base_branch,
    std::string_view expected_repository, std::uint64_t issue_number, std::string_view issue_title);

std::expected<ActionQueueItem, std::string> github_active_task_commit_queue(AppState& state,
                                                                            const GitHubActiveTask& task,
                                                                            std::string_view workspace_id,
                                                                            std::string_view commit_message,
                                                                            const std::vector<std::string>& file_paths);

std::expected<ActionQueueItem, std::string> github_active_task_push_queue(AppState& state, const GitHubActiveTask& task,
                                                                          std::string_view workspace_id);

std::expected<ActionQueueItem, std::string> github_active_task_validation_queue(AppState& state,
                                                                                const GitHubActiveTask& task,
                                                                                std::string_view workspace_id,
                                                                                std::string_view command_id);

}  // namespace bv
