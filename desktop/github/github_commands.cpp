/*
 * Implements the desktop's GitHub commands and registers them under the names and argument keys
 * that callers use. The two connection mode commands go to the functions of connection_mode.hpp;
 * the others each send one request through github_request, made of a control plane route, the user
 * id and, for some, a body from write_compact. The two start commands then also open the address
 * from the answer in the browser. Failures travel back as the error string of a GitHubOutcome, and
 * no state is kept here between calls.
 */
#include "desktop/github/github_commands.hpp"

#include "core/format.hpp"
#include "desktop/github/connection_mode.hpp"
#include "desktop/github/github_requests.hpp"
#include "desktop/github/web_address.hpp"
#include "desktop/shell/app_services.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

namespace {

namespace routes = control_plane_routes;

// An absent address and one that is not an absolute web address both end in this text, so the
// message alone does not tell the two cases apart.
constexpr std::string_view kMissingInstallUrl = "GitHub App start response did not include an installation URL.";
constexpr std::string_view kMissingAuthorizationUrl =
    "Personal GitHub start response did not include an authorization URL.";

// Opens an address from a start answer in the browser. Only an absolute http or https address
// is opened; anything else counts as missing, so a control plane cannot make the desktop open
// a local file, an application or an option-like argument.
std::expected<void, std::string> open_start_address(AppServices& app, const std::optional<std::string>& address,
                                                    std::string_view missing_message) {
  // The test for an absent value has to stay first, because the second operand dereferences the
  // optional. The message arrives as a view and is copied into a string the error can own.
  if (!address || !is_absolute_web_address(*address)) return std::unexpected(std::string(missing_message));
  // A refusal to open keeps the system's own reason behind a fixed prefix, which sets it apart
  // from the missing address message.
  if (auto opened = app.open_with_system(*address); !opened)
    return std::unexpected(fmt("failed to open external URL: {}", opened.error()));
  return {};
}

}  // namespace

// Takes no user id, so the mode is not chosen per user. With no stored file the answer is
// organizationApp with updatedAt 0.
GitHubOutcome<GitHubConnectionModeState> github_connection_mode_get() {
  return read_github_connection_mode();
}

// The mode is already decoded when this runs: an unknown name such as local_private is refused by
// the dispatcher, and the stored file stays as it was.
GitHubOutcome<GitHubConnectionModeState> github_connection_mode_save(GitHubConnectionMode mode) {
  return save_github_connection_mode(mode);
}

// Runs in two steps: ask the control plane to start, then open the install address it returned.
// The caller gets the full answer only if both succeed, or if the App is not configured and there
// is nothing to open.
GitHubOutcome<GitHubAppConnectStartResult> github_connection_start(AppServices& app, std::string user_id) {
  // The id is needed twice in this one call, as the request's user and inside the body. It must
  // not be moved into either, since the order in which arguments are evaluated is unspecified.
  auto result = github_request<GitHubAppConnectStartResult>(routes::github_app_start, user_id,
                                                            write_compact(GitHubAppConnectRequest{user_id}));
  // A failed request and an answer with configured false are both passed on unchanged. Without
  // this exit, an unconfigured App that sends no address would be reported as a missing URL. The
  // check on result comes first because reading configured needs a value.
  if (!result || !result->configured) return result;
  // When opening fails, the answer is dropped and only the error text is returned, even though the
  // control plane has already handled the start request.
  if (auto opened = open_start_address(app, result->install_url, kMissingInstallUrl); !opened)
    return std::unexpected(std::move(opened.error()));
  return result;
}

// Sends no body; the route and the user id are the whole request.
GitHubOutcome<GitHubAppConnectionStatus> github_connection_status(std::string user_id) {
  return github_request<GitHubAppConnectionStatus>(routes::github_app_status, user_id);
}

// Answers with the same record type as github_connection_status, so a caller can handle both
// results alike.
GitHubOutcome<GitHubAppConnectionStatus> github_connection_reset(std::string user_id) {
  return github_request<GitHubAppConnectionStatus>(routes::github_app_reset, user_id);
}

// Follows the steps of github_connection_start with the personal route, and reads
// authorization_url where the other reads install_url. The body reuses GitHubAppConnectRequest, as
// the user id is all it is given.
GitHubOutcome<GitHubPersonalConnectStartResult> github_personal_connection_start(AppServices& app,
                                                                                 std::string user_id) {
  auto result = github_request<GitHubPersonalConnectStartResult>(routes::github_personal_start, user_id,
                                                                 write_compact(GitHubAppConnectRequest{user_id}));
  // Leaves before the address is looked at, for the same reason as in github_connection_start.
  if (!result || !result->configured) return result;
  if (auto opened = open_start_address(app, result->authorization_url, kMissingAuthorizationUrl); !opened)
    return std::unexpected(std::move(opened.error()));
  return result;
}

GitHubOutcome<GitHubPersonalConnectionStatus> github_personal_connection_status(std::string user_id) {
  return github_request<GitHubPersonalConnectionStatus>(routes::github_personal_status, user_id);
}

GitHubOutcome<GitHubRepositoryListResult> github_repositories_list(std::string user_id) {
  return github_request<GitHubRepositoryListResult>(routes::github_repositories, user_id);
}

GitHubOutcome<GitHubRepositorySelectResult> github_repository_select(std::string user_id,
                                                                     std::int64_t repository_id) {
  // The id is copied here, not moved, because the request below still needs it.
  GitHubRepositorySelectRequest body{user_id, repository_id};
  return github_request<GitHubRepositorySelectResult>(routes::github_repository_selection, user_id, write_compact(body));
}

GitHubOutcome<GitHubProjectListResult> github_projects_list(std::string user_id) {
  return github_request<GitHubProjectListResult>(routes::github_projects, user_id);
}

// Sends the whole policy in one request. The mode and transition arguments are plain text,
// forwarded as given, so values such as "gated" or "afterPullRequest" get their meaning elsewhere.
GitHubOutcome<GitHubProjectAutomationSaveResult> github_project_automation_save(std::string user_id, std::string project_id, std::string status_field_id,
    std::string ready_status_option_id, std::string in_progress_status_option_id, std::string review_status_option_id,
    std::optional<std::string> done_status_option_id, std::string main_branch, std::string branch_name_pattern,
    std::string assignee_login, std::string pull_request_mode, bool pull_request_draft,
    std::string review_transition_mode, std::string done_transition_mode) {
  // Values are matched to fields by position, so this order must follow the fields of
  // GitHubProjectAutomationSaveRequest. Nearly all are strings: two swapped neighbours would still
  // compile and be sent under each other's names. user_id is the one string not moved, as it is
  // used again below.
  GitHubProjectAutomationSaveRequest body{user_id,
                                          std::move(project_id),
                                          std::move(status_field_id),
                                          std::move(ready_status_option_id),
                                          std::move(in_progress_status_option_id),
                                          std::move(review_status_option_id),
                                          std::move(done_status_option_id),
                                          std::move(main_branch),
                                          std::move(branch_name_pattern),
                                          std::move(assignee_login),
                                          std::move(pull_request_mode),
                                          pull_request_draft,
                                          std::move(review_transition_mode),
                                          std::move(done_transition_mode)};
  return github_request<GitHubProjectAutomationSaveResult>(routes::github_project_automation, user_id, write_compact(body));
}

GitHubOutcome<GitHubTaskPollResult> github_project_tasks_poll(std::string user_id) {
  return github_request<GitHubTaskPollResult>(routes::github_project_tasks_poll, user_id);
}

// A claim names the task by its project item id, while unclaim and done use an issue number.
GitHubOutcome<GitHubTaskClaimResult> github_project_task_claim(std::string user_id,
                                                               std::string project_item_id) {
  GitHubTaskClaimRequest body{user_id, std::move(project_item_id)};
  return github_request<GitHubTaskClaimResult>(routes::github_task_claim, user_id, write_compact(body));
}

// An empty issue number is forwarded as empty; no default is picked here. The request and result
// types are shared with github_project_task_done, so the route alone tells the two apart.
GitHubOutcome<GitHubTaskReviewResult> github_project_task_unclaim(std::string user_id,
                                                                  std::optional<std::int32_t> issue_number) {
  GitHubTaskReviewRequest body{user_id, issue_number};
  return github_request<GitHubTaskReviewResult>(routes::github_task_unclaim, user_id, write_compact(body));
}

GitHubOutcome<GitHubTaskReviewResult> github_project_task_done(std::string user_id,
                                                               std::optional<std::int32_t> issue_number) {
  GitHubTaskReviewRequest body{user_id, issue_number};
  return github_request<GitHubTaskReviewResult>(routes::github_task_done, user_id, write_compact(body));
}

// Each arg gives the key and type of one handler parameter, in the handler's order. Commands that
// call the control plane run as Async, and the two that only touch the stored mode run as Sync.
void register_github_commands(CommandTable& t) {
  t.add(command<github_connection_mode_get>("github_connection_mode_get", Mode::Sync));
  t.add(command<github_connection_mode_save>("github_connection_mode_save", Mode::Sync,
                                             arg<GitHubConnectionMode>("mode")));

  // The handler's AppServices parameter has no arg here, because it is not something the caller
  // sends.
  t.add(command<github_connection_start>("github_connection_start", Mode::Async, arg<std::string>("userId")));
  t.add(command<github_connection_status>("github_connection_status", Mode::Async, arg<std::string>("userId")));
  t.add(command<github_connection_reset>("github_connection_reset", Mode::Async, arg<std::string>("userId")));
  t.add(command<github_personal_connection_start>("github_personal_connection_start", Mode::Async,
                                                  arg<std::string>("userId")));
  t.add(command<github_personal_connection_status>("github_personal_connection_status", Mode::Async,
                                                   arg<std::string>("userId")));

  t.add(command<github_repositories_list>("github_repositories_list", Mode::Async, arg<std::string>("userId")));
  t.add(command<github_repository_select>("github_repository_select", Mode::Async, arg<std::string>("userId"),
                                          arg<std::int64_t>("repositoryId")));

  t.add(command<github_projects_list>("github_projects_list", Mode::Async, arg<std::string>("userId")));
  // Fourteen args for fourteen parameters, in the same order. The order also shows in errors: with
  // both projectId and pullRequestDraft ill-typed, projectId is the one reported.
  t.add(command<github_project_automation_save>(
      "github_project_automation_save", Mode::Async, arg<std::string>("userId"), arg<std::string>("projectId"),
      arg<std::string>("statusFieldId"), arg<std::string>("readyStatusOptionId"),
      arg<std::string>("inProgressStatusOptionId"), arg<std::string>("reviewStatusOptionId"),
      arg<std::optional<std::string>>("doneStatusOptionId"), arg<std::string>("mainBranch"),
      arg<std::string>("branchNamePattern"), arg<std::string>("assigneeLogin"), arg<std::string>("pullRequestMode"),
      arg<bool>("pullRequestDraft"), arg<std::string>("reviewTransitionMode"), arg<std::string>("doneTransitionMode")));

  t.add(command<github_project_tasks_poll>("github_project_tasks_poll", Mode::Async, arg<std::string>("userId")));
  t.add(command<github_project_task_claim>("github_project_task_claim", Mode::Async, arg<std::string>("userId"),
                                           arg<std::string>("projectItemId")));
  // The optional type lets the caller leave the number out, but a value that is sent must still
  // fit 32 bits: 2147483648 is refused.
  t.add(command<github_project_task_unclaim>("github_project_task_unclaim", Mode::Async, arg<std::string>("userId"),
                                             arg<std::optional<std::int32_t>>("issueNumber")));
  t.add(command<github_project_task_done>("github_project_task_done", Mode::Async, arg<std::string>("userId"),
                                          arg<std::optional<std::int32_t>>("issueNumber")));
}

}  // namespace bv
