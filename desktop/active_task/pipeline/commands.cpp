/*
 * Makes the pipeline functions callable by name through the command table. Small adapters take the
 * call context and typed arguments, pass the application state on where the function needs it, and
 * hand back its value or error text unchanged. The registration at the end ties each adapter to
 * its public name and to its argument keys, listed in the order of the adapter's parameters after
 * the context. The adapters keep no state of their own, and one of them answers every call with a
 * refusal.
 */
#include "desktop/active_task/pipeline/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/active_task/pipeline/change_summary.hpp"
#include "desktop/active_task/pipeline/execution_preview.hpp"
#include "desktop/active_task/pipeline/file_context.hpp"
#include "desktop/active_task/pipeline/git_queues.hpp"
#include "desktop/active_task/pipeline/patch_executor.hpp"
#include "desktop/active_task/pipeline/pr_proposal.hpp"
#include "desktop/active_task/pipeline/preflights.hpp"
#include "desktop/active_task/pipeline/task_queues.hpp"
#include "desktop/active_task/pipeline/workspace_link.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

namespace {

// The error side is plain text throughout. The second alias is for handlers whose success value is
// a single queued action.
template <class T>
using Result = std::expected<T, std::string>;
using QueueAnswer = Result<ActionQueueItem>;

// The parameters after the context must stay in the order of the arg entries given at
// registration, here task, workspace, plan.
Result<ActiveTaskFileContextPack> file_context_read(CallContext& ctx, GitHubActiveTask task, std::string workspace_id,
                                                    ActiveTaskWorkPlan plan) {
  return github_active_task_file_context_read(ctx.state, task, workspace_id, plan);
}

// The caller names the action by its id only; the patch is not a parameter of this command.
Result<ExecutionResult> execute_patch(CallContext& ctx, std::string action_id) {
  return action_execute_patch(ctx.state, action_id);
}

// Shares its function with the feedback fix variant below. Both take the same record type, so the
// enum value is the only thing that tells the function which command was called.
QueueAnswer patch_preview_queue(CallContext& ctx, ActiveTaskPatchPreview preview) {
  return github_active_task_patch_preview_queue(ctx.state, preview, PatchQueueCommand::patchPreview);
}

QueueAnswer feedback_fix_patch_preview_queue(CallContext& ctx, ActiveTaskPatchPreview preview) {
  return github_active_task_patch_preview_queue(ctx.state, preview, PatchQueueCommand::feedbackFixPatchPreview);
}

// The context stays unnamed because the function called works from the proposal alone and gets no
// application state.
QueueAnswer feedback_fix_proposal_queue(CallContext&, ActiveTaskFeedbackFixProposal proposal) {
  return github_active_task_feedback_fix_proposal_queue(proposal);
}

// Refuses every call with a fixed message. The proposal remains in the signature because the
// command is registered with that argument, but its content is not looked at.
QueueAnswer implementation_proposal_queue(CallContext&, ActiveTaskImplementationProposal) {
  return std::unexpected(std::string(kImplementationProposalsReadOnly));
}

// Three strings in a row: swapping two of them here or at registration would still compile and
// would mix up the ids, so change both places together.
Result<GitHubActiveTaskWorkspaceLink> workspace_link_save(CallContext& ctx, std::string user_id,
                                                          std::string project_item_id, std::string workspace_id) {
  return github_active_task_workspace_link_save(ctx.state, user_id, project_item_id, workspace_id);
}

Result<ActiveTaskChangeSummary> changes_get(CallContext& ctx, GitHubActiveTask task, std::string workspace_id) {
  return active_task_change_summary(ctx.state, task, workspace_id);
}

// The target branch comes before the base branch, here, in the call and at registration. All four
// parameters are strings, so the compiler would not notice a swap.
Result<GitBranchPreflightResult> branch_preflight(CallContext& ctx, std::string workspace_id, std::string target_branch,
                                                  std::string base_branch, std::string expected_repository) {
  return github_active_task_branch_preflight(ctx.state, workspace_id, target_branch, base_branch, expected_repository);
}

Result<ActiveTaskPushPreflight> push_preflight(CallContext& ctx, GitHubActiveTask task, std::string workspace_id) {
  return active_task_push_preflight(ctx.state, task, workspace_id);
}

// Takes the four strings of the branch preflight in the same order, followed by the issue's number
// and title. The success value is a result type of its own, which is why the queue alias is not
// used.
Result<GitBranchQueueResult> branch_queue(CallContext& ctx, std::string workspace_id, std::string target_branch,
                                          std::string base_branch, std::string expected_repository,
                                          std::uint64_t issue_number, std::string issue_title) {
  return github_active_task_branch_queue(ctx.state, workspace_id, target_branch, base_branch, expected_repository,
                                         issue_number, issue_title);
}

// The caller selects the files of the commit by listing their paths; message and list are passed
// on as received.
QueueAnswer commit_queue(CallContext& ctx, GitHubActiveTask task, std::string workspace_id, std::string commit_message,
                         std::vector<std::string> file_paths) {
  return github_active_task_commit_queue(ctx.state, task, workspace_id, commit_message, file_paths);
}

QueueAnswer push_queue(CallContext& ctx, GitHubActiveTask task, std::string workspace_id) {
  return github_active_task_push_queue(ctx.state, task, workspace_id);
}

// The validation to run is chosen by an id, so no command line is accepted as an argument here.
QueueAnswer validation_queue(CallContext& ctx, GitHubActiveTask task, std::string workspace_id, std::string command_id) {
  return github_active_task_validation_queue(ctx.state, task, workspace_id, command_id);
}

// The success value has the type that pr_proposal_queue takes, so a caller can draft a proposal
// with this command and send it back with that one.
Result<ActiveTaskPullRequestProposal> pr_proposal_draft(CallContext& ctx, GitHubActiveTask task,
                                                        std::string workspace_id, bool draft) {
  return github_active_task_pr_proposal_draft(ctx.state, task, workspace_id, draft);
}

QueueAnswer pr_proposal_queue(CallContext&, ActiveTaskPullRequestProposal proposal) {
  return github_active_task_pr_proposal_queue(proposal);
}

// An absent workspace id is handed on as absent and is not turned into an empty string.
Result<std::vector<ExecutionPreview>> preview_list(CallContext& ctx, std::optional<std::string> workspace_id) {
  return execution_preview_list(ctx.state, workspace_id);
}

}  // namespace

// The command names and argument keys are the contract with the callers. They are plain strings,
// so changing one still compiles, and the mismatch shows up only when a command is called.
void register_active_task_pipeline_commands(CommandTable& table) {
  // These two descriptors are reused by many commands below, which keeps the keys for the task and
  // the workspace the same across them.
  const auto task = arg<GitHubActiveTask>("activeTask");
  const auto workspace = arg<std::string>("workspaceId");
  table.add(command<file_context_read>("github_active_task_file_context_read", Mode::Sync, task, workspace,
                                       arg<ActiveTaskWorkPlan>("plan")));
  table.add(command<execute_patch>("action_execute_patch", Mode::Sync, arg<std::string>("actionId")));
  table.add(command<patch_preview_queue>("github_active_task_patch_preview_queue", Mode::Sync,
                                         arg<ActiveTaskPatchPreview>("preview")));
  // The same argument key and type as the previous command; only the handler and the name differ.
  table.add(command<feedback_fix_patch_preview_queue>("github_active_task_feedback_fix_patch_preview_queue",
                                                      Mode::Sync, arg<ActiveTaskPatchPreview>("preview")));
  table.add(command<feedback_fix_proposal_queue>("github_active_task_feedback_fix_proposal_queue", Mode::Sync,
                                                 arg<ActiveTaskFeedbackFixProposal>("proposal")));
  // Registered although its handler refuses every call, so that callers receive that handler's
  // message.
  table.add(command<implementation_proposal_queue>("github_active_task_implementation_proposal_queue", Mode::Sync,
                                                   arg<ActiveTaskImplementationProposal>("proposal")));
  table.add(command<workspace_link_save>("github_active_task_workspace_link_save", Mode::Sync,
                                         arg<std::string>("userId"), arg<std::string>("projectItemId"), workspace));
  table.add(command<changes_get>("github_active_task_changes_get", Mode::Sync, task, workspace));
  table.add(command<branch_preflight>("github_active_task_branch_preflight", Mode::Sync, workspace,
                                      arg<std::string>("targetBranch"), arg<std::string>("baseBranch"),
                                      arg<std::string>("expectedRepository")));
  table.add(command<push_preflight>("github_active_task_push_preflight", Mode::Sync, task, workspace));
  table.add(command<branch_queue>("github_active_task_branch_queue", Mode::Sync, workspace,
                                  arg<std::string>("targetBranch"), arg<std::string>("baseBranch"),
                                  arg<std::string>("expectedRepository"), arg<std::uint64_t>("issueNumber"),
                                  arg<std::string>("issueTitle")));
  table.add(command<commit_queue>("github_active_task_commit_queue", Mode::Sync, task, workspace,
                                  arg<std::string>("commitMessage"), arg<std::vector<std::string>>("filePaths")));
  table.add(command<push_queue>("github_active_task_push_queue", Mode::Sync, task, workspace));
  table.add(command<validation_queue>("github_active_task_validation_queue", Mode::Sync, task, workspace,
                                      arg<std::string>("commandId")));
  table.add(command<pr_proposal_draft>("github_active_task_pr_proposal_draft", Mode::Sync, task, workspace,
                                       arg<bool>("draft")));
  table.add(command<pr_proposal_queue>("github_active_task_pr_proposal_queue", Mode::Sync,
                                       arg<ActiveTaskPullRequestProposal>("proposal")));
  // The optional type has to match the handler's parameter, since this is the one command here
  // whose workspace id may be absent.
  table.add(command<preview_list>("execution_preview_list", Mode::Sync, arg<std::optional<std::string>>("workspaceId")));
}

}  // namespace bv
