#include "desktop/shell/command_lanes.hpp"

#include <algorithm>
#include <array>

namespace bv {
namespace {

// The page awaits each of these before it acts on what it did, so none needs to finish before a
// later command starts. Those that leave the line are safe beside any other command: state files
// are locked per file across read-change-write, AppState members each sit behind their own mutex,
// an action's executions hold its ActionExecutionLock, and Codex runs of one purpose share a lock.
constexpr std::array<std::pair<std::string_view, Lane>, 20> kOffTheLine{{
    // Executions change the working copy: never two at once.
    {"action_execute_dry_run", Lane::Executions},
    {"action_execute_git_branch", Lane::Executions},
    {"action_execute_local", Lane::Executions},
    {"action_execute_patch", Lane::Executions},
    // Scans, git, Codex.
    {"agent_draft_plan", Lane::Apart},
    {"ai_provider_account_connect", Lane::Apart},
    {"ai_provider_connection_test", Lane::Apart},
    {"command_queue_detected", Lane::Apart},
    {"execution_preview_list", Lane::Apart},
    {"github_active_task_branch_preflight", Lane::Apart},
    {"github_active_task_branch_queue", Lane::Apart},
    {"github_active_task_changes_get", Lane::Apart},
    {"github_active_task_commit_queue", Lane::Apart},
    {"github_active_task_feedback_fix_patch_preview_queue", Lane::Apart},
    {"github_active_task_feedback_work_plan_draft", Lane::Apart},
    {"github_active_task_patch_preview_queue", Lane::Apart},
    {"github_active_task_pr_proposal_draft", Lane::Apart},
    {"github_active_task_push_preflight", Lane::Apart},
    {"github_active_task_push_queue", Lane::Apart},
    {"workspace_scan", Lane::Apart},
}};

}  // namespace

Lane command_lane(const CommandRow& row) {
  auto found = std::find_if(kOffTheLine.begin(), kOffTheLine.end(),
                            [&](const auto& entry) { return entry.first == row.name; });
  return found == kOffTheLine.end() ? Lane::InOrder : found->second;
}

std::span<const std::pair<std::string_view, Lane>> commands_off_the_line() { return kOffTheLine; }

}  // namespace bv
