#include "desktop/shell/command_lanes.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace bv {
namespace {

// The page awaits each command that leaves the line before it acts on what it did, so none needs
// to finish before a later command starts. Those that leave the line are safe beside any other
// command: state files are locked per file across read-change-write, AppState members each sit
// behind their own mutex, an action's executions hold its ActionExecutionLock, and Codex runs of
// one purpose share a lock. What they are not is ordered: the lines of executions and of scans
// keep the order that their readers rely on.
constexpr std::array<std::pair<std::string_view, Lane>, 34> kOffTheLine{{
    // Executions change the working copy: never two at once.
    {"action_execute_dry_run", Lane::Executions},
    {"action_execute_git_branch", Lane::Executions},
    {"action_execute_local", Lane::Executions},
    {"action_execute_patch", Lane::Executions},
    // Commands that queue actions and start child processes: a scan, git.
    {"agent_draft_plan", Lane::Executions},
    {"command_queue_detected", Lane::Executions},
    {"github_active_task_branch_queue", Lane::Executions},
    {"github_active_task_commit_queue", Lane::Executions},
    {"github_active_task_feedback_fix_patch_preview_queue", Lane::Executions},
    {"github_active_task_patch_preview_queue", Lane::Executions},
    {"github_active_task_push_queue", Lane::Executions},
    {"github_active_task_validation_queue", Lane::Executions},
    // What an execution reads at its start, changed without a child process: decisions, the
    // policy, trust, and the queue itself.
    {"approval_submit", Lane::AfterExecutions},
    {"command_queue_custom", Lane::AfterExecutions},
    // The environment's switch and reset delete what executions read and write (the approval
    // queue, the execution records): after every execution sent before them.
    {"developer_environment_reset", Lane::AfterExecutions},
    {"developer_environment_switch", Lane::AfterExecutions},
    {"execution_policy_save", Lane::AfterExecutions},
    {"github_active_task_feedback_fix_proposal_queue", Lane::AfterExecutions},
    {"github_active_task_implementation_proposal_queue", Lane::AfterExecutions},
    {"github_active_task_pr_proposal_queue", Lane::AfterExecutions},
    {"workspace_trust_save", Lane::AfterExecutions},
    // The scan cache: written by a scan, read and removed after the scans of its workspace.
    {"workspace_scan", Lane::Scans},
    {"workspace_forget", Lane::AfterScans},
    {"workspace_scan_cached", Lane::AfterScans},
    // Git and Codex: they change nothing that an execution or a scan reads.
    {"ai_provider_account_connect", Lane::Apart},
    {"ai_provider_config_get", Lane::Apart},
    {"ai_provider_config_save", Lane::Apart},
    {"ai_provider_connection_test", Lane::Apart},
    {"execution_preview_list", Lane::Apart},
    {"github_active_task_branch_preflight", Lane::Apart},
    {"github_active_task_changes_get", Lane::Apart},
    {"github_active_task_feedback_work_plan_draft", Lane::Apart},
    {"github_active_task_pr_proposal_draft", Lane::Apart},
    {"github_active_task_push_preflight", Lane::Apart},
}};

// The text of the argument `key`, when the command takes that argument and it is one: a key the
// command does not read never narrows what it waits for.
std::optional<std::string> text_argument(const CommandRow& row, const json::Node& args, std::string_view key) {
  if (std::find(row.arg_keys.begin(), row.arg_keys.end(), key) == row.arg_keys.end()) return std::nullopt;
  const json::Node* value = args.is_object() ? args.find(key) : nullptr;
  if (!value || value->kind != json::Kind::String) return std::nullopt;
  return value->text;
}

}  // namespace

Lane command_lane(const CommandRow& row) {
  auto found = std::find_if(kOffTheLine.begin(), kOffTheLine.end(),
                            [&](const auto& entry) { return entry.first == row.name; });
  return found == kOffTheLine.end() ? Lane::InOrder : found->second;
}

CommandTurn command_turn(const CommandRow& row, const json::Node& args) {
  CommandTurn turn{command_lane(row), std::nullopt};
  switch (turn.lane) {
    case Lane::Executions:
    case Lane::AfterExecutions:
      // Executions and decisions find their action by the id exactly as sent.
      turn.subject = text_argument(row, args, "actionId");
      break;
    case Lane::Scans:
    case Lane::AfterScans:
      // Scans and their cache name the workspace by its trimmed id.
      if (auto id = text_argument(row, args, "workspaceId")) turn.subject = std::string(trim(*id));
      break;
    case Lane::InOrder:
    case Lane::Apart:
      break;
  }
  return turn;
}

std::span<const std::pair<std::string_view, Lane>> commands_off_the_line() { return kOffTheLine; }

}  // namespace bv
