#pragma once
// The pull request executor: runs one approved pull-request action of the approval queue. It asks
// the control plane to open the pull request (or to hand back the one of the same branches),
// then always asks it to move the task's project item to Review, and records the run as one
// execution record and one audit event. Approval alone lets it run: neither the execution
// policy nor the workspace's trust is read, and the workspace is never touched. The queue item
// never changes, so a later run sends the same creation again and adds another record.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/action_records.hpp"
#include "core/github_records.hpp"

namespace bv {

struct AppState;

inline constexpr std::string_view kPullRequestActionNotQueued =
    "Action is not in the approval queue. Draft a pull request proposal first.";
inline constexpr std::string_view kPullRequestActionNotApproved =
    "Pull request action must be approved before GitHub changes.";
inline constexpr std::string_view kPullRequestActionNotRemote = "Action is not a remote GitHub change.";
inline constexpr std::string_view kPullRequestActionWithoutOperation =
    "Action does not have a structured GitHub operation.";
inline constexpr std::string_view kPullRequestActionRunning = "Pull request action is already running.";

// How one run ended, before it is recorded.
struct PullRequestRunOutcome {
  ExecutionStatus status = ExecutionStatus::completed;
  std::string summary;
  std::optional<std::string> stderr_text;
};

// The summary of a run from the creation's answer (created or reused, number, the normalised
// branches) and what the Review move answered. A failed move still completes the run's work:
// the status is `failed`, the summary says so and `stderr` carries the move's message. A move
// that transitioned, or that answered a message, adds " {message}" (so a transition without a
// message leaves one trailing space).
PullRequestRunOutcome pull_request_run_outcome(bool created, std::int32_t number, std::string_view head_branch,
                                               std::string_view base_branch,
                                               const std::expected<GitHubTaskReviewResult, std::string>& review);

// Milliseconds between two whole-second stamps: 0 when `completed_at` is earlier, saturating.
std::uint64_t whole_second_duration_ms(std::uint64_t created_at, std::uint64_t completed_at);

// The command. A second call for an `action_id` whose run is still in flight is refused with
// kPullRequestActionRunning before anything is read or sent; other ids run side by side.
//
// The application's closing (`AppState::window_closing`) waits for the run (`AppState::
// closing_runs`), whose exchanges are each bounded by the client's time limit, and no exchange
// starts once it has begun: closed before the creation is sent, the run answers
// kNotStartedByClose and records nothing; closed while the creation is on its way, the pull
// request is recorded as the answer tells, the Review move is not asked for and the run is
// `failed`: its summary ends " Review transition failed. " and kStoppedByClose, its `stderr`
// "Pull request was created, but Brimvale could not move the task to Review: " and
// kStoppedByClose.
std::expected<ExecutionResult, std::string> action_execute_github_pull_request(AppState& state,
                                                                               std::string_view action_id);

}  // namespace bv
