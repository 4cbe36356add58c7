/*
 * Gathers a fresh picture of the task's workspace and turns it into a summary with blockers,
 * warnings and a commit message. task_workspace settles the folder, branch and repository first;
 * the scan and three git reads then fill the facts, and change_summary_blockers judges those facts
 * without touching the repository. A read that fails ends the call with its error, whereas a
 * blocker is reported inside a successful summary.
 */
#include "desktop/active_task/checks/change_summary.hpp"

#include "automation/scan.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/workspace_records.hpp"
#include "desktop/active_task/checks/task_workspace.hpp"
#include "desktop/active_task/checks/validation_commands.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_preflight.hpp"
#include "desktop/git/git_queries.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

std::string active_task_commit_message(const GitHubActiveTask& task) {
  auto message = normalized_commit_message(fmt("Implement issue #{}: {}", task.number, task.title));
  if (message) return std::move(*message);
  // Built from the number alone, so nothing in the title can spoil it.
  return fmt("Implement issue #{}", task.number);
}

std::vector<std::string> change_summary_blockers(const ChangeSummaryFacts& facts, std::string_view expected_repository,
                                                 std::string_view task_branch) {
  std::vector<std::string> blockers;
  std::optional<std::string> remote;
  // Stays empty both without an origin and with one that gives no GitHub repository;
  // origin_remote_error gets the URL to tell the two apart.
  if (facts.origin_url) remote = github_repository_from_remote(*facts.origin_url);
  if (!remote) {
    blockers.push_back(origin_remote_error(facts.origin_url, OriginErrorForm::brief));
  } else if (*remote != expected_repository) {
    blockers.push_back(fmt("Remote mismatch. This workspace points to {}, but the task belongs to {}.", *remote,
                           expected_repository));
  }
  // "detached" is only wording for the message. The condition below tests the optional as well, so
  // a detached HEAD is refused even if the task branch is itself called "detached".
  const std::string current = facts.current_branch.value_or("detached");
  if (!facts.current_branch || current != task_branch)
    blockers.push_back(fmt("Current branch is {}, but this task expects {}.", current, task_branch));
  if (facts.changed_files.empty()) blockers.push_back("No local file changes were detected to validate or commit.");
  return blockers;
}

std::expected<ActiveTaskChangeSummary, std::string> active_task_change_summary(AppState& state,
                                                                               const GitHubActiveTask& task,
                                                                               std::string_view workspace_id) {
  const auto target = BV_TRY(task_workspace(state, task, workspace_id));
  auto scan = scan_working_copy(target.workspace_id, target.folder);
  if (!scan) return std::unexpected(scan.error().message());

  const GitPath root(target.folder);
  ChangeSummaryFacts facts;
  facts.current_branch = BV_TRY(git_current_branch(root));
  facts.origin_url = BV_TRY(git_origin_remote_url(root));
  facts.changed_files = BV_TRY(git_changed_files(root));
  facts.validation_commands = active_task_validation_project_commands(scan->commands);

  ActiveTaskChangeSummary summary;
  summary.workspace_id = target.workspace_id;
  summary.repository_full_name = task.repository_full_name;
  summary.issue_number = task.number;
  summary.issue_title = task.title;
  summary.branch_name = target.branch;
  summary.current_branch = facts.current_branch;
  summary.expected_repository = target.repository;
  if (facts.origin_url) summary.remote_repository = github_repository_from_remote(*facts.origin_url);
  // The blockers and the clean flag read `facts`, so both have to be worked out before its lists
  // are moved into the summary below.
  summary.blockers = change_summary_blockers(facts, target.repository, target.branch);
  summary.working_tree_clean = facts.changed_files.empty();
  summary.changed_files = std::move(facts.changed_files);
  summary.validation_commands = std::move(facts.validation_commands);
  // Asks the summary's list, as the one in `facts` has been moved from. Having no command is a
  // warning, while having no changes is a blocker.
  if (summary.validation_commands.empty())
    summary.warnings.push_back("No scanner-detected test, lint, build, or format command is available.");
  summary.commit_message = active_task_commit_message(task);
  summary.generated_at = unix_timestamp();
  return summary;
}

}  // namespace bv
