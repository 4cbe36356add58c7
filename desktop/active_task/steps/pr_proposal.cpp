/*
 * Turns an active task and its push preflight into a stored pull request proposal, and later turns
 * such a proposal into one queued action. Drafting runs preflight, build and save in that order,
 * and an error in an earlier step keeps the later ones from running. The finished title, body and
 * blockers travel inside the record. Queueing works from that record alone, without the
 * application state, so a branch pushed after the draft still counts as blocked until a new draft
 * is built.
 */
#include "desktop/active_task/steps/pr_proposal.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/workspace_records.hpp"
#include "desktop/active_task/checks/preflights.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/active_task/steps/task_queues.hpp"
#include "desktop/git/git_names.hpp"

namespace bv {

namespace {

// Limit for the list of assignees only; the single assignee line is written separately and does
// not count towards it.
constexpr size_t kMaxAssignees = 8;

// The single assignee line is present even without a login, where it reads "unassigned"; the line
// for the whole list is left out when the list comes back empty.
std::vector<std::string> attribution_lines(const GitHubActiveTask& task) {
  std::vector<std::string> lines = {
      "- Opened by: Brimvale GitHub App bot",
      fmt("- On behalf of: Brimvale user `{}`", task.user_id),
      fmt("- GitHub assignee: {}", github_login_markdown(task.assignee_login)),
      fmt("- Project: {}", task.project_title),
      fmt("- Project status: {}", task.status_name),
  };
  std::vector<std::string> assignees = unique_trimmed_strings(task.assignees, kMaxAssignees);
  if (!assignees.empty()) {
    // Rewrites the local vector in place, so the task's own assignees keep their spelling.
    for (auto& login : assignees) login = github_login_markdown(login);
    lines.push_back(fmt("- GitHub assignees: {}", join_texts(assignees, ", ")));
  }
  return lines;
}

}  // namespace

std::string github_login_markdown(std::string_view login) {
  // Trimming comes first, because a leading space would hide the "@" from the loop: " @@octo "
  // becomes "octo" and is returned as "@octo".
  std::string_view rest = trim(login);
  while (rest.starts_with('@')) rest.remove_prefix(1);
  // Tested after the "@"s are gone, so that a login of "@" alone gives "unassigned" and not a bare
  // "@".
  if (rest.empty()) return "unassigned";
  return fmt("@{}", rest);
}

// Lines are held without line ends and joined at the end, so each "" entry shows up as the blank
// line between two sections.
std::string active_task_pull_request_body(const GitHubActiveTask& task, const ActiveTaskPushPreflight& preflight) {
  std::vector<std::string> lines = {
      "## Summary",
      fmt("- Implements GitHub issue #{}: {}", task.number, task.title),
      "",
      "## Scope",
      fmt("- Repository: {}", preflight.repository_full_name),
      fmt("- Branch: {}", preflight.branch_name),
      fmt("- Base: {}", preflight.base_branch),
      "",
      "## Attribution",
  };
  for (auto& line : attribution_lines(task)) lines.push_back(std::move(line));
  // GitHub reads "Closes" with a reference as an instruction to close that issue on merge. A bare
  // "#12" means issue 12 of the pull request's own repository, while a URL also names the
  // repository, so the URL is preferred when there is one.
  lines.insert(lines.end(), {"", "## Validation", "- Add the local validation result before creating or merging this PR.",
                             "", task.url ? fmt("Closes {}", *task.url) : fmt("Closes #{}", task.number)});
  return join_texts(lines, "\n");
}

// Blockers do not make this fail: they are returned inside the proposal, so the caller can show
// the draft together with what holds it back.
std::expected<ActiveTaskPullRequestProposal, std::string> build_active_task_pull_request_proposal(
    const GitHubActiveTask& task, const ActiveTaskPushPreflight& preflight, bool draft) {
  // The id is built from user, project item and workspace only; branch, title and the draft flag
  // play no part in it.
  auto id = BV_TRY(active_task_pull_request_proposal_id(task.user_id, task.project_item_id, preflight.workspace_id));
  ActiveTaskPullRequestProposal p;
  p.id = std::move(id);
  p.user_id = task.user_id;
  p.project_item_id = task.project_item_id;
  p.workspace_id = preflight.workspace_id;
  p.repository_full_name = preflight.repository_full_name;
  p.issue_number = task.number;
  p.issue_title = task.title;
  p.branch_name = preflight.branch_name;
  p.base_branch = preflight.base_branch;
  p.title = fmt("#{} {}", task.number, task.title);
  p.body = active_task_pull_request_body(task, preflight);
  p.draft = draft;
  if (!preflight.remote_branch_exists)
    p.blockers.push_back(fmt("Branch {} has not been pushed to origin yet. Queue and run the push action before "
                             "creating a pull request.",
                             preflight.branch_name));
  // Recognised by the words "Remote mismatch" in the preflight's text, case included, so rewording
  // that message there would silently drop this blocker. Other preflight blockers are not carried
  // into the proposal.
  if (std::any_of(preflight.blockers.begin(), preflight.blockers.end(),
                  [](const std::string& b) { return b.find("Remote mismatch") != std::string::npos; }))
    p.blockers.push_back("Workspace remote does not match the active task repository, so PR creation is blocked.");
  if (!preflight.working_tree_clean)
    p.warnings.push_back(
        "Workspace has uncommitted changes. The PR proposal should be regenerated after commit/push state changes.");
  p.generated_at = unix_timestamp();
  return p;
}

std::expected<ActiveTaskPullRequestProposal, std::string> github_active_task_pr_proposal_draft(
    AppState& state, const GitHubActiveTask& task, std::string_view workspace_id, bool draft) {
  auto preflight = BV_TRY(active_task_push_preflight(state, task, workspace_id));
  // A build error is returned as it is, before anything is saved. A proposal with blockers counts
  // as success here and is stored too.
  auto proposal = build_active_task_pull_request_proposal(task, preflight, draft);
  if (!proposal) return proposal;
  return save_active_task_pull_request_proposal(std::move(*proposal));
}

std::expected<ActionQueueItem, std::string> github_active_task_pr_proposal_queue(
    const ActiveTaskPullRequestProposal& proposal) {
  // Checked before the names, so a blocked proposal reports its blockers even if a name is invalid
  // too. One entry reads "unresolved blocker: ...", two read "unresolved blockers: ...".
  const size_t count = proposal.blockers.size();
  if (count > 0)
    return std::unexpected(fmt("Pull request proposal has unresolved blocker{}: {}", count == 1 ? "" : "s",
                               join_texts(proposal.blockers, " ")));
  // These four calls reject invalid names and supply the normalized forms for the action id; the
  // texts and the GitHub operation below use the proposal's own strings.
  auto workspace = BV_TRY(normalized_workspace_id(proposal.workspace_id));
  auto repository = BV_TRY(normalized_github_repository(proposal.repository_full_name));
  auto head = BV_TRY(normalized_git_branch_name(proposal.branch_name, "head branch"));
  auto base = BV_TRY(normalized_git_branch_name(proposal.base_branch, "base branch"));

  // The hash covers user, repository, head and base, so proposals that differ only in title, body
  // or draft flag get the same action id. Only the GitHub operation is filled in; the command and
  // git slots stay empty.
  ActionProposal action{
      .id = fmt("{}-pull-request-{}", workspace,
                fnv1a64_hex(fmt("{}:{}:{}:{}", proposal.user_id, repository, head, base))),
      .title = fmt("Create pull request for issue #{}", proposal.issue_number),
      .description = fmt("Create a {}pull request for issue #{} ({}) from {} into {} in {}. This is a remote GitHub "
                         "change and does not modify local files.",
                         proposal.draft ? "draft " : "", proposal.issue_number, proposal.issue_title,
                         proposal.branch_name, proposal.base_branch, proposal.repository_full_name),
      .kind = ActionKind::remoteChange,
      .risk = ActionRisk::medium,
      .requires_approval = true,
      .command_invocation = std::nullopt,
      .git_operation = std::nullopt,
      .github_operation = GitHubOperationInvocation{.kind = GitHubOperationKind::createPullRequest,
                                                    .user_id = proposal.user_id,
                                                    .repository_full_name = proposal.repository_full_name,
                                                    .head_branch = proposal.branch_name,
                                                    .base_branch = proposal.base_branch,
                                                    .title = proposal.title,
                                                    .body = proposal.body,
                                                    .draft = proposal.draft,
                                                    .issue_number = proposal.issue_number}};
  return queue_single_active_task_action(
      proposal.workspace_id, std::move(action), fmt("Queue pull request creation for GitHub issue #{}", proposal.issue_number),
      fmt("Pull request creation queued for issue #{} from {} into {}.", proposal.issue_number, proposal.branch_name,
          proposal.base_branch));
}

}  // namespace bv
