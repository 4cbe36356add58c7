/*
 * Runs one approved remote action against the control plane and records how it ended. Control
 * passes from the per-action lock and the closing's list of runs to the checks of the queue item,
 * the operation and the settings, then to the creation, the Review move and the record. A refusal
 * up to and including the creation returns an error and records nothing. After the creation, a
 * failed or skipped move becomes a failed run instead, because the pull request then exists and
 * must be recorded.
 */
#include "desktop/pull_requests/executor.hpp"

#include <limits>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/actions/execution_lock.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/control_plane/settings.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/pull_requests/requests.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/audit.hpp"

namespace bv {

namespace {

using Reply = std::expected<ExecutionResult, std::string>;

Reply refuse(std::string_view message) { return std::unexpected(std::string(message)); }

// The approved pull-request action with that id, or the refusal.
std::expected<ActionQueueItem, std::string> approved_pull_request_action(std::string_view action_id) {
  // The order of the checks decides the message: an unapproved Git action is refused as not
  // approved, before its kind is looked at.
  auto queue = BV_TRY(read_action_queue());
  const ActionQueueItem* item = find_queue_item(queue, action_id);
  if (!item) return std::unexpected(std::string(kPullRequestActionNotQueued));
  if (item->status != ActionQueueStatus::approved) return std::unexpected(std::string(kPullRequestActionNotApproved));
  if (item->action.kind != ActionKind::remoteChange) return std::unexpected(std::string(kPullRequestActionNotRemote));
  if (!item->action.github_operation)
    return std::unexpected(std::string(kPullRequestActionWithoutOperation));
  // The item is copied out because `item` points into the local queue, which ends with this
  // function.
  return *item;
}

// The creation body: the names checked and normalised, the user id and body as stored.
std::expected<GitHubPullRequestCreateRequest, std::string> creation_request(const GitHubOperationInvocation& op) {
  // The first bad field decides the message. " Acme/App.git " becomes "acme/app" and " task/12 "
  // becomes "task/12" before anything is sent.
  auto repository = BV_TRY(normalized_github_repository(op.repository_full_name));
  auto head = BV_TRY(normalized_git_branch_name(op.head_branch, "head branch"));
  auto base = BV_TRY(normalized_git_branch_name(op.base_branch, "base branch"));
  auto title = BV_TRY(normalized_non_empty_string(op.title, "pull request title"));
  return GitHubPullRequestCreateRequest{op.user_id, std::move(repository), std::move(head), std::move(base),
                                        std::move(title), op.body, op.draft};
}

}  // namespace

PullRequestRunOutcome pull_request_run_outcome(bool created, std::int32_t number, std::string_view head_branch,
                                               std::string_view base_branch,
                                               const std::expected<GitHubTaskReviewResult, std::string>& review) {
  PullRequestRunOutcome out;
  out.summary = created ? fmt("Created GitHub pull request #{} from {} into {}.", number, head_branch, base_branch)
                        : fmt("Reused existing GitHub pull request #{} for {} into {}.", number, head_branch,
                              base_branch);
  if (!review) {
    out.status = ExecutionStatus::failed;
    out.summary += " Review transition failed.";
    out.stderr_text = fmt("Pull request was created, but Brimvale could not move the task to Review: {}",
                          review.error());
  } else if (review->transitioned || !review->message.empty()) {
    out.summary += fmt(" {}", review->message);
  }
  return out;
}

std::uint64_t whole_second_duration_ms(std::uint64_t created_at, std::uint64_t completed_at) {
  // Guards the unsigned subtraction: stamps 11 and 10 would otherwise wrap to a huge number
  // instead of giving 0.
  const std::uint64_t seconds = completed_at > created_at ? completed_at - created_at : 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Compares with kMax / 1000 before multiplying, since the product itself could wrap. Up to
  // 18446744073709551 seconds the result still fits.
  return seconds > kMax / 1000 ? kMax : seconds * 1000;
}

std::expected<ExecutionResult, std::string> action_execute_github_pull_request(AppState& state,
                                                                               std::string_view action_id) {
  // Taken before the queue is read and held until the function returns, so two runs of one id
  // cannot both reach the creation.
  auto running = ActionExecutionLock::try_acquire(action_id);
  if (!running) return refuse(kPullRequestActionRunning);
  // The closing waits for this run to end (each exchange is bounded), and starts none.
  const std::stop_token closing = state.window_closing.get_token();
  auto waited_for = state.closing_runs->enter(closing);
  if (!waited_for) return refuse(kNotStartedByClose);

  auto item = approved_pull_request_action(action_id);
  if (!item) return refuse(item.error());
  // Dereferencing is valid because approved_pull_request_action refuses an item without an
  // operation. The reference points into `item`, which lives to the end of the run.
  const GitHubOperationInvocation& operation = *item->action.github_operation;
  auto request = creation_request(operation);
  if (!request) return refuse(request.error());
  auto settings = read_control_plane_settings();
  if (!settings) return refuse(settings.error());

  // Asked again because the closing may have begun during the checks above; this is the last point
  // at which nothing has been sent.
  if (closing.stop_requested()) return refuse(kNotStartedByClose);
  const std::uint64_t created_at = unix_timestamp();
  auto pull_request = create_github_pull_request(settings->api_url, *request);
  if (!pull_request) return refuse(pull_request.error());
  // Closed meanwhile: the pull request exists, and the Review move is not asked for.
  const bool stopped = closing.stop_requested();
  // Starting from an error sends a skipped move down the same path as a refused one in
  // pull_request_run_outcome, which gives the failed status and the reason in `stderr`.
  std::expected<GitHubTaskReviewResult, std::string> review = std::unexpected(std::string(kStoppedByClose));
  if (!stopped) {
    review = move_github_project_task_to_review(settings->api_url,
                                                GitHubTaskReviewRequest{operation.user_id, operation.issue_number});
  }
  const GitHubPullRequestSummary& opened = pull_request->pull_request;
  auto outcome =
      pull_request_run_outcome(pull_request->created, opened.number, request->head_branch, request->base_branch, review);
  // pull_request_run_outcome puts the move's error in `stderr` but not in the summary, so the
  // reason is added here.
  if (stopped) outcome.summary += fmt(" {}", kStoppedByClose);
  const std::uint64_t completed_at = unix_timestamp();

  ActionExecutionRecord record =
      execution_record(*item, ExecutionMode::remoteChange, outcome.status, outcome.summary, created_at, completed_at);
  // The record keeps the operation as it was stored, while the summary uses the normalised branch
  // names.
  record.github_operation = operation;
  record.stdout_text = opened.html_url;
  record.stderr_text = std::move(outcome.stderr_text);
  record.duration_ms = whole_second_duration_ms(created_at, completed_at);
  // Recording comes last, so an error here is answered although the pull request exists. The audit
  // event gets the bare summary, and the answer's message also gets the address.
  return record_execution(action_id, *item, std::move(record), AuditEventKind::executionRemoteChange,
                          outcome.summary, fmt("{} {}", outcome.summary, opened.html_url));
}

}  // namespace bv
