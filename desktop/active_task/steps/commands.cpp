/*
 * Fills a command table with the rows through which the active-task pipeline is called by name.
 * Each row ties a name string to a function fixed at compile time and to the named, typed
 * arguments of the call. Two small functions are defined here for the rows' sake: one fits a
 * shared queue function to two command names, the other turns implementation proposals down. The
 * other rows point at functions declared elsewhere, so the table passed in is the only thing
 * changed here.
 */
#include "desktop/active_task/steps/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/active_task/checks/change_summary.hpp"
#include "desktop/active_task/checks/preflights.hpp"
#include "desktop/active_task/context/file_context.hpp"
#include "desktop/active_task/steps/execution_preview.hpp"
#include "desktop/active_task/steps/git_queues.hpp"
#include "desktop/active_task/steps/patch_executor.hpp"
#include "desktop/active_task/steps/pr_proposal.hpp"
#include "desktop/active_task/steps/task_queues.hpp"
#include "desktop/active_task/steps/workspace_link.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

namespace {

// One queue step for a patch preview and for the patch that fixes review feedback.
template <PatchQueueCommand Command>
std::expected<ActionQueueItem, std::string> patch_queue(AppState& state, const ActiveTaskPatchPreview& preview) {
  // A row names its function as a template argument and lists just the call's arguments, so the
  // command kind is baked in here. Each instantiation is a function of its own, and a caller
  // cannot pick the kind through the payload.
  return github_active_task_patch_preview_queue(state, preview, Command);
}

// Fails with one fixed message whatever it is given, hence the unnamed parameter. It takes no
// AppState, which shows that a row's function may do without one.
std::expected<ActionQueueItem, std::string> implementation_proposal_queue(const ActiveTaskImplementationProposal&) {
  return std::unexpected(std::string(kImplementationProposalsReadOnly));
}

}  // namespace

// Arguments are listed in the order of the function's parameters, leaving out AppState:
// execution_preview_list(state, workspace_id) is listed with workspaceId alone. Swapping two
// strings such as targetBranch and baseBranch would still compile and would feed the values in the
// wrong way round.
void register_active_task_pipeline_commands(CommandTable& table) {
  // These two descriptors are shared by the rows that take a task or a required workspace, which
  // keeps key and type the same across them.
  const auto task = arg<GitHubActiveTask>("activeTask");
  const auto workspace = arg<std::string>("workspaceId");
  table.add(command<github_active_task_file_context_read>("github_active_task_file_context_read", Mode::Sync, task,
                                                          workspace, arg<ActiveTaskWorkPlan>("plan")));
  // Only the action's id is accepted; the caller hands over neither a diff nor a workspace.
  table.add(command<action_execute_patch>("action_execute_patch", Mode::Sync, arg<std::string>("actionId")));
  table.add(command<patch_queue<PatchQueueCommand::patchPreview>>("github_active_task_patch_preview_queue", Mode::Sync,
                                                                  arg<ActiveTaskPatchPreview>("preview")));
  table.add(command<patch_queue<PatchQueueCommand::feedbackFixPatchPreview>>(
      "github_active_task_feedback_fix_patch_preview_queue", Mode::Sync, arg<ActiveTaskPatchPreview>("preview")));
  table.add(command<github_active_task_feedback_fix_proposal_queue>(
      "github_active_task_feedback_fix_proposal_queue", Mode::Sync, arg<ActiveTaskFeedbackFixProposal>("proposal")));
  table.add(command<implementation_proposal_queue>("github_active_task_implementation_proposal_queue", Mode::Sync,
                                                   arg<ActiveTaskImplementationProposal>("proposal")));
  table.add(command<github_active_task_workspace_link_save>("github_active_task_workspace_link_save", Mode::Sync,
                                                            arg<std::string>("userId"),
                                                            arg<std::string>("projectItemId"), workspace));
  // The command name is not the function's name here, so renaming the function must leave the
  // string alone.
  table.add(command<active_task_change_summary>("github_active_task_changes_get", Mode::Sync, task, workspace));
  table.add(command<github_active_task_branch_preflight>(
      "github_active_task_branch_preflight", Mode::Sync, workspace, arg<std::string>("targetBranch"),
      arg<std::string>("baseBranch"), arg<std::string>("expectedRepository")));
  table.add(command<active_task_push_preflight>("github_active_task_push_preflight", Mode::Sync, task, workspace));
  // Starts with the same four arguments as the branch preflight, in the same order, then adds the
  // issue's number and title.
  table.add(command<github_active_task_branch_queue>(
      "github_active_task_branch_queue", Mode::Sync, workspace, arg<std::string>("targetBranch"),
      arg<std::string>("baseBranch"), arg<std::string>("expectedRepository"), arg<std::uint64_t>("issueNumber"),
      arg<std::string>("issueTitle")));
  table.add(command<github_active_task_commit_queue>("github_active_task_commit_queue", Mode::Sync, task, workspace,
                                                     arg<std::string>("commitMessage"),
                                                     arg<std::vector<std::string>>("filePaths")));
  table.add(command<github_active_task_push_queue>("github_active_task_push_queue", Mode::Sync, task, workspace));
  table.add(command<github_active_task_validation_queue>("github_active_task_validation_queue", Mode::Sync, task,
                                                         workspace, arg<std::string>("commandId")));
  table.add(command<github_active_task_pr_proposal_draft>("github_active_task_pr_proposal_draft", Mode::Sync, task,
                                                          workspace, arg<bool>("draft")));
  // Three rows use the key "proposal", each with a different type.
  table.add(command<github_active_task_pr_proposal_queue>("github_active_task_pr_proposal_queue", Mode::Sync,
                                                          arg<ActiveTaskPullRequestProposal>("proposal")));
  // The workspace may be left out here, so the shared descriptor with its plain string does not
  // fit.
  table.add(command<execution_preview_list>("execution_preview_list", Mode::Sync,
                                            arg<std::optional<std::string>>("workspaceId")));
}

}  // namespace bv
