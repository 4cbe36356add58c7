#include "desktop/actions/commands.hpp"

#include "desktop/actions/command_actions.hpp"
#include "desktop/actions/drafting.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/git_executor.hpp"
#include "desktop/actions/policy.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

namespace {

std::expected<std::vector<ActionQueueItem>, std::string> action_queue_list_command(
    CallContext&, std::optional<std::string> workspace_id) {
  return action_queue_list(workspace_id);
}

std::expected<ApprovalResult, std::string> approval_submit_command(CallContext&, std::string action_id,
                                                                   ApprovalDecision decision) {
  return approval_submit(action_id, decision);
}

std::expected<ExecutionPolicy, std::string> execution_policy_get(CallContext&) { return read_execution_policy(); }

std::expected<ExecutionPolicy, std::string> execution_policy_save(CallContext&, ExecutionPolicy policy) {
  return save_execution_policy(std::move(policy));
}

std::expected<std::vector<ActionExecutionRecord>, std::string> execution_record_list_command(
    CallContext&, std::optional<std::string> workspace_id) {
  return execution_record_list(workspace_id);
}

std::expected<ExecutionResult, std::string> action_execute_local_command(CallContext& ctx, std::string action_id) {
  return action_execute_local(ctx.state, action_id);
}

std::expected<ExecutionResult, std::string> action_execute_dry_run_command(CallContext&, std::string action_id) {
  return action_execute_dry_run(action_id);
}

std::expected<ExecutionResult, std::string> action_execute_git_branch_command(CallContext& ctx, std::string action_id) {
  return action_execute_git_branch(ctx.state, action_id);
}

std::expected<AutomationPlan, std::string> command_queue_custom_command(CallContext& ctx, std::string workspace_id,
                                                                        std::string label,
                                                                        CommandInvocation invocation) {
  return command_queue_custom(ctx.state, workspace_id, label, invocation);
}

std::expected<AutomationPlan, std::string> command_queue_detected_command(CallContext& ctx, std::string workspace_id,
                                                                          std::string command_id) {
  return command_queue_detected(ctx.state, workspace_id, command_id);
}

std::expected<AutomationPlan, std::string> agent_draft_plan_command(CallContext& ctx, std::string goal,
                                                                    std::string workspace_id) {
  return agent_draft_plan(ctx.state, goal, workspace_id);
}

}  // namespace

void register_action_commands(CommandTable& t) {
  t.add(command<action_queue_list_command>("action_queue_list", Mode::Sync,
                                           arg<std::optional<std::string>>("workspaceId")));
  t.add(command<approval_submit_command>("approval_submit", Mode::Sync, arg<std::string>("actionId"),
                                         arg<ApprovalDecision>("decision")));
  t.add(command<execution_policy_get>("execution_policy_get", Mode::Sync));
  t.add(command<execution_policy_save>("execution_policy_save", Mode::Sync, arg<ExecutionPolicy>("policy")));
  t.add(command<execution_record_list_command>("execution_record_list", Mode::Sync,
                                               arg<std::optional<std::string>>("workspaceId")));
  t.add(command<action_execute_local_command>("action_execute_local", Mode::Sync, arg<std::string>("actionId")));
  t.add(command<action_execute_dry_run_command>("action_execute_dry_run", Mode::Sync, arg<std::string>("actionId")));
  t.add(command<action_execute_git_branch_command>("action_execute_git_branch", Mode::Sync,
                                                  arg<std::string>("actionId")));
  t.add(command<agent_draft_plan_command>("agent_draft_plan", Mode::Sync, arg<std::string>("goal"),
                                          arg<std::string>("workspaceId")));
  t.add(command<command_queue_detected_command>("command_queue_detected", Mode::Sync,
                                                arg<std::string>("workspaceId"), arg<std::string>("commandId")));
  t.add(command<command_queue_custom_command>("command_queue_custom", Mode::Sync, arg<std::string>("workspaceId"),
                                              arg<std::string>("label"), arg<CommandInvocation>("invocation")));
}

}  // namespace bv
