/*
 * Binds the functions behind the action queue, the policy, drafting and the executors to the names
 * callers use, and adds two start tasks that finish what a killed process left undone. Each entry
 * gives the argument keys and types in the order of the function's parameters. The application
 * state that some functions take first is not listed, since it is no argument of the caller's.
 * Names and keys are the contract with callers: changing one here breaks every call that still
 * sends the old one.
 */
#include "desktop/actions/commands.hpp"

#include "desktop/actions/command_actions.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/git_executor.hpp"
#include "desktop/actions/initial_plan_queue.hpp"
#include "desktop/actions/patch_run_journal.hpp"
#include "desktop/actions/policy.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

void register_action_commands(CommandTable& t) {
  // A patch run that a killed process left in the middle of its write is put back and recorded.
  t.add_start_task([](std::stop_token stop) { recover_patch_runs(stop); });
  // A run's audit event that a killed process did not append after its record.
  t.add_start_task([](std::stop_token) { complete_execution_events(); });
  t.add(command<action_queue_list>("action_queue_list", Mode::Sync,
                                           arg<std::optional<std::string>>("workspaceId")));
  t.add(command<approval_submit>("approval_submit", Mode::Sync, arg<std::string>("actionId"),
                                         arg<ApprovalDecision>("decision")));
  t.add(command<read_execution_policy>("execution_policy_get", Mode::Sync));
  t.add(command<save_execution_policy>("execution_policy_save", Mode::Sync, arg<ExecutionPolicy>("policy")));
  t.add(command<execution_record_list>("execution_record_list", Mode::Sync,
                                               arg<std::optional<std::string>>("workspaceId")));
  // Takes an action id and no command: what runs is read from the queued item, so a caller cannot
  // pass in a command that was never queued.
  t.add(command<action_execute_local>("action_execute_local", Mode::Sync, arg<std::string>("actionId")));
  t.add(command<action_execute_dry_run>("action_execute_dry_run", Mode::Sync, arg<std::string>("actionId")));
  t.add(command<action_execute_git_branch>("action_execute_git_branch", Mode::Sync,
                                                  arg<std::string>("actionId")));
  // The goal comes before the workspace id, as in the function. Both are strings, so swapping them
  // would still compile.
  t.add(command<agent_draft_plan>("agent_draft_plan", Mode::Sync, arg<std::string>("goal"),
                                          arg<std::string>("workspaceId")));
  t.add(command<command_queue_detected>("command_queue_detected", Mode::Sync,
                                                arg<std::string>("workspaceId"), arg<std::string>("commandId")));
  t.add(command<command_queue_custom>("command_queue_custom", Mode::Sync, arg<std::string>("workspaceId"),
                                              arg<std::string>("label"), arg<CommandInvocation>("invocation")));
}

}  // namespace bv
