/*
 * Turns GitHub pull request feedback and a workspace scan into a feedback work plan by fixed
 * rules. Checks, reviews and comments first become signals and file targets; risks, blockers, the
 * summary and the steps are then worked out from the signals, the feedback, the task and the scan,
 * and the parts are moved into one plan. State and decision words are compared as exact strings,
 * so an unknown word matches no rule. Drafting needs a loaded pull request and a project item id,
 * and the last function also hands a successful draft to the save call.
 */
#include "desktop/drafting/feedback_plan.hpp"

#include <algorithm>
#include <array>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/workspace_records.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/drafting/draft_text.hpp"
#include "desktop/drafting/implementation_proposal.hpp"
#include "desktop/drafting/work_plan.hpp"

namespace bv {

namespace {

constexpr size_t kFeedbackFileTargetLimit = 8;
constexpr size_t kInspectListLimit = 3;
constexpr std::string_view kGitHubReviewer = "GitHub reviewer";

using Signal = ActiveTaskFeedbackSignal;
using SignalKind = ActiveTaskFeedbackSignalKind;

// The status is compared without regard to case, while run_passed matches the conclusion exactly.
bool run_complete(const GitHubPullRequestCheckRun& run) { return string_eq_ignore_ascii_case(run.status, "completed"); }

// A complete run whose conclusion is exactly one of GitHub's passing words.
bool run_passed(const GitHubPullRequestCheckRun& run) {
  static constexpr std::array<std::string_view, 3> kPassing = {"success", "neutral", "skipped"};
  return run_complete(run) && run.conclusion &&
         std::find(kPassing.begin(), kPassing.end(), *run.conclusion) != kPassing.end();
}

// A completed run that has not passed counts as failed, including one without a conclusion. A run
// still in progress is neither passed nor failed.
bool run_failed(const GitHubPullRequestCheckRun& run) { return run_complete(run) && !run_passed(run); }

// Expects a run that has not passed. Completion alone selects the failure form, so a passed run
// would be reported as an error; feedback_signals filters those out first. A missing conclusion
// reads "unknown", and path and line stay empty.
Signal run_signal(const GitHubPullRequestCheckRun& run) {
  if (run_complete(run))
    return {SignalKind::checkFailure, run.name,
            fmt("Check completed with conclusion {}.", run.conclusion.value_or("unknown")), WorkPlanTone::error,
            run.details_url, std::nullopt, std::nullopt};
  return {SignalKind::checkPending, run.name, fmt("Check status is {}.", run.status), WorkPlanTone::warning,
          run.details_url, std::nullopt, std::nullopt};
}

// The title starts with the most exact place known: path and line as in "src/a.ts:12", the path
// alone, or a general phrase. A line without a path is left out of the title but still stored in
// the signal.
Signal comment_signal(const GitHubPullRequestReviewComment& comment) {
  std::string where = "PR review comment";
  if (comment.path) where = comment.line ? fmt("{}:{}", *comment.path, *comment.line) : *comment.path;
  return {SignalKind::reviewComment,
          fmt("{} from {}", where, comment.user_login.value_or(std::string(kGitHubReviewer))),
          comment.body_excerpt.value_or("Review comment did not include a body excerpt."),
          WorkPlanTone::warning,
          comment.html_url,
          comment.path,
          comment.line};
}

// The names of the first failed runs and the raw paths of the first commented lines, each at
// most three, joined with ", ".
std::string failed_check_names(const GitHubPullRequestCheckSummary& checks) {
  std::vector<std::string> names;
  for (const auto& run : checks.runs)
    if (names.size() < kInspectListLimit && run_failed(run)) names.push_back(run.name);
  return join_texts(names, ", ");
}

std::string commented_files(const GitHubPullRequestReviewSummary& reviews) {
  std::vector<std::string> paths;
  for (const auto& comment : reviews.comments)
    if (paths.size() < kInspectListLimit && comment.path) paths.push_back(*comment.path);
  return join_texts(paths, ", ");
}

// Collects risks in a fixed order, from check state to branch mismatch, then adds the notes on
// missing signals and missing validation. The final normalisation folds differently worded
// validation notes into one, so the standard sentence can be added without looking for an equal
// entry first.
std::vector<std::string> feedback_risks(const GitHubActiveTask& task, const WorkspaceScanResult& scan,
                                        const GitHubPullRequestFeedbackResult& feedback,
                                        const std::vector<Signal>& signals, bool has_validation) {
  std::vector<std::string> risks;
  if (feedback.checks.state == "pending")
    risks.emplace_back("Some GitHub checks are still pending; wait for final results before drafting a fix if possible.");
  else if (feedback.checks.state == "unavailable")
    risks.emplace_back("GitHub check runs were unavailable, so CI feedback may be incomplete.");
  if (feedback.reviews.decision == "changesRequested" && feedback.reviews.comments.empty())
    risks.emplace_back("A reviewer requested changes, but no inline review comments were returned.");
  // Among the signals built here only review comments carry a path, so feedback from checks alone
  // raises this risk. An empty list raises it too, because none_of is true for no elements.
  if (std::none_of(signals.begin(), signals.end(), [](const Signal& s) { return s.path.has_value(); }))
    risks.emplace_back(
        "PR feedback does not identify exact file paths, so target selection must come from the local scanner and "
        "check logs.");
  // An unknown scan branch is an empty optional, which never equals the task's branch, so a
  // detached workspace lands here as well. This stays a risk, while a pull request for another
  // branch is a blocker.
  if (scan.git.branch != task.branch_name)
    risks.push_back(fmt("Workspace branch is {}, but the PR branch is {}; switch before preparing fixes.",
                        scan.git.branch.value_or("detached or unknown"), task.branch_name));
  risks = dedupe_strings(std::move(risks));
  if (signals.empty())
    risks.emplace_back("No actionable PR feedback was found; fixes should wait for failing checks or reviewer comments.");
  if (!has_validation) risks.emplace_back(kNoValidationCommandRisk);
  return normalize_work_plan_risks(std::move(risks));
}

// Lists what should stop the work: uncommitted local changes, or feedback loaded for a branch
// other than the task's. An empty result means neither applies.
std::vector<std::string> feedback_blockers(const GitHubActiveTask& task, const WorkspaceScanResult& scan,
                                           const GitHubPullRequestSummary& pull_request) {
  std::vector<std::string> blockers;
  if (scan.git.has_uncommitted_changes)
    blockers.emplace_back("Working tree has uncommitted changes. Confirm ownership before planning feedback fixes.");
  if (pull_request.head_branch != task.branch_name)
    blockers.push_back(fmt("Loaded PR feedback is for branch {}, but the active task expects {}.",
                           pull_request.head_branch, task.branch_name));
  return blockers;
}

std::string feedback_summary(const GitHubPullRequestFeedbackResult& feedback, std::int32_t number,
                             const std::vector<Signal>& signals) {
  const auto& checks = feedback.checks;
  const auto& reviews = feedback.reviews;
  // The empty test comes first because all_of is also true for an empty list. The info signal is
  // added only when there is no other, so this branch means it stands alone.
  if (!signals.empty() &&
      std::all_of(signals.begin(), signals.end(), [](const Signal& s) { return s.kind == SignalKind::info; }))
    return fmt("PR #{} has passing checks and no requested changes.", number);
  if (signals.empty() && reviews.review_comment_count == 0 && checks.total_count == 0 && reviews.total_reviews == 0)
    return fmt("PR #{} has no returned checks or review feedback yet.", number);
  // Change requests are counted from the signals, one for each such review; the other three
  // numbers are the feedback's own totals, not a count of the listed entries.
  const auto change_requests =
      std::count_if(signals.begin(), signals.end(), [](const Signal& s) { return s.kind == SignalKind::reviewChange; });
  return fmt(
      "PR #{} feedback needs triage: {} failing checks, {} pending checks, {} change-request reviews, and {} inline "
      "review comments.",
      number, checks.failure_count, checks.pending_count, change_requests, reviews.review_comment_count);
}

std::string inspect_detail(const std::string& failed, const std::string& files) {
  if (!failed.empty() && !files.empty())
    return fmt("Start with failed checks ({}) and review-commented files ({}).", failed, files);
  if (!failed.empty()) return fmt("Start with failed checks: {}.", failed);
  if (!files.empty()) return fmt("Start with review-commented files: {}.", files);
  return "No failed check names or review-commented files were returned; inspect the PR conversation and latest "
         "check summary.";
}

std::string read_targets_detail(const std::string& files, const WorkspaceScanResult& scan) {
  if (!files.empty()) return fmt("Begin with files mentioned in review feedback: {}.", files);
  if (!scan.important_files.empty()) {
    // Taking the smaller of three and the list size keeps the end iterator inside the vector; with
    // two files it stops after the second.
    std::vector<std::string> first(scan.important_files.begin(),
                                   scan.important_files.begin() +
                                       static_cast<std::ptrdiff_t>(std::min(kInspectListLimit, scan.important_files.size())));
    return fmt("No review-commented file paths were returned; begin with scanner targets: {}.", join_texts(first, ", "));
  }
  return "No exact file paths were returned; choose targets from the failing check logs and repository structure.";
}

// Builds the steps in working order: six normally, or seven when check data was unavailable. The
// ids are fixed strings, while texts and tones follow the feedback, the scan and the branch.
std::vector<ActiveTaskWorkPlanStep> feedback_steps(const GitHubActiveTask& task, const WorkspaceScanResult& scan,
                                                   const GitHubPullRequestFeedbackResult& feedback,
                                                   bool has_validation) {
  const std::string failed = failed_check_names(feedback.checks);
  const std::string files = commented_files(feedback.reviews);
  // The total is used instead of the joined names, so the warning tone does not depend on which
  // runs were listed. Pending checks alone leave the step neutral.
  const bool needs_attention = feedback.checks.failure_count > 0 || feedback.reviews.decision == "changesRequested";
  const bool aligned = scan.git.branch == task.branch_name;
  std::vector<ActiveTaskWorkPlanStep> steps;
  steps.push_back({"confirm-feedback-scope", "Confirm feedback scope",
                   fmt("Use PR feedback for GitHub issue #{} only; avoid unrelated cleanup while responding to checks "
                       "or reviewers.",
                       task.number),
                   WorkPlanTone::neutral});
  if (feedback.checks.state == "unavailable")
    steps.push_back({"restore-feedback-access", "Restore check feedback access",
                     "GitHub check details were unavailable; update the GitHub App Checks permission before relying "
                     "on CI feedback.",
                     WorkPlanTone::warning});
  steps.push_back({"inspect-feedback", "Inspect failed checks and review comments", inspect_detail(failed, files),
                   needs_attention ? WorkPlanTone::warning : WorkPlanTone::neutral});
  steps.push_back(
      {"align-local-branch", "Confirm local branch alignment",
       aligned ? fmt("Workspace is on {}; confirm it contains the same commit as the PR before editing.", task.branch_name)
               : fmt("Switch to {} through the approved branch workflow before planning feedback fixes.",
                     task.branch_name),
       aligned ? WorkPlanTone::success : WorkPlanTone::warning});
  steps.push_back({"read-feedback-targets", "Read feedback target files", read_targets_detail(files, scan),
                   WorkPlanTone::neutral});
  steps.push_back({"draft-fix-proposal", "Draft the smallest fix proposal",
                   "Prepare a separate gated fix proposal before any file writes; keep it limited to the failing "
                   "checks and requested review changes.",
                   WorkPlanTone::neutral});
  // The flag is the same one feedback_risks receives, so the warning here goes together with the
  // standard risk on missing validation.
  steps.push_back({"plan-feedback-validation", "Plan validation",
                   has_validation ? "Run the narrowest detected test, lint, or build commands that cover the feedback "
                                    "after the fix is approved."
                                  : "No structured validation command was detected; choose an explicit command before "
                                    "feedback fixes are considered complete.",
                   has_validation ? WorkPlanTone::success : WorkPlanTone::warning});
  return steps;
}

}  // namespace

// Gathers signals in the order warnings, check runs, reviews, inline comments, and keeps the given
// order within each group. The result can be empty, for example when the checks have passed but
// the decision is not yet approved.
std::vector<ActiveTaskFeedbackSignal> feedback_signals(const GitHubPullRequestFeedbackResult& feedback) {
  std::vector<Signal> signals;
  for (const auto& warning : feedback.warnings)
    signals.push_back({SignalKind::permissionWarning, "GitHub feedback permission warning", warning,
                       WorkPlanTone::warning, std::nullopt, std::nullopt, std::nullopt});
  for (const auto& run : feedback.checks.runs)
    if (!run_passed(run)) signals.push_back(run_signal(run));
  for (const auto& review : feedback.reviews.reviews) {
    if (review.state != "changesRequested") continue;
    signals.push_back({SignalKind::reviewChange,
                       fmt("Changes requested by {}", review.user_login.value_or(std::string(kGitHubReviewer))),
                       review.body_excerpt.value_or("Reviewer requested changes without a review body."),
                       WorkPlanTone::error, review.html_url, std::nullopt, std::nullopt});
  }
  for (const auto& comment : feedback.reviews.comments) signals.push_back(comment_signal(comment));
  // The all-clear signal needs an empty list, so a single permission warning is enough to prevent
  // it.
  if (signals.empty() && feedback.checks.state == "passing" && feedback.reviews.decision == "approved") {
    std::optional<std::string> url;
    // The check for a missing pull request is in the drafting function, so a direct caller may
    // come here without one; the link then stays empty.
    if (feedback.pull_request) url = feedback.pull_request->html_url;
    signals.push_back({SignalKind::info, "PR feedback is clear",
                       "Checks are passing and the latest review decision is approved.", WorkPlanTone::success,
                       std::move(url), std::nullopt, std::nullopt});
  }
  return signals;
}

std::vector<ActiveTaskWorkPlanFileTarget> feedback_file_targets(const GitHubPullRequestFeedbackResult& feedback,
                                                                const WorkspaceScanResult& scan) {
  std::vector<ActiveTaskWorkPlanFileTarget> targets;
  for (const auto& comment : feedback.reviews.comments) {
    if (!comment.path) continue;
    // A path that cannot be cleaned gives no target, though its comment still appears among the
    // signals.
    auto path = sanitize_relative_path(*comment.path);
    if (!path) continue;
    push_feedback_file_target(targets, std::move(*path),
                              fmt("Referenced by PR review feedback{}.",
                                  comment.line ? fmt(" at line {}", *comment.line) : std::string()));
  }
  for (auto& target : active_task_file_targets(scan))
    push_feedback_file_target(targets, std::move(target.path), fmt("Fallback scanner target: {}", target.reason));
  // The size test matters because resize would pad a shorter list with empty targets. Three review
  // and seven scanner targets, all distinct, make ten, and the last two scanner ones are dropped.
  if (targets.size() > kFeedbackFileTargetLimit) targets.resize(kFeedbackFileTargetLimit);
  return targets;
}

// Checks its input, computes the parts and then assembles the plan without saving it. Risks and
// summary read the signals, and risks and steps need to know whether validation commands exist, so
// both lists have to be ready first.
std::expected<ActiveTaskFeedbackWorkPlan, std::string> draft_active_task_feedback_work_plan(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const GitHubPullRequestFeedbackResult& feedback) {
  auto workspace_id = BV_TRY(normalized_workspace_id(scan.workspace_id));
  if (!feedback.pull_request)
    return std::unexpected("load PR feedback for an existing pull request before drafting a feedback work plan");
  if (trim(task.project_item_id).empty()) return std::unexpected("active task project item id is required");
  const GitHubPullRequestSummary& pull_request = *feedback.pull_request;

  auto signals = feedback_signals(feedback);
  auto file_targets = feedback_file_targets(feedback, scan);
  auto validation = active_task_validation_commands(scan.commands);
  auto risks = feedback_risks(task, scan, feedback, signals, !validation.empty());
  auto blockers = feedback_blockers(task, scan, pull_request);
  auto summary = feedback_summary(feedback, pull_request.number, signals);
  // The id is made from user, project item and workspace; the pull request number does not enter
  // it. It is built while workspace_id still holds its value, before the move below.
  auto id = BV_TRY(active_task_feedback_work_plan_id(task.user_id, task.project_item_id, workspace_id));
  auto steps = feedback_steps(task, scan, feedback, !validation.empty());

  return ActiveTaskFeedbackWorkPlan{
      .id = std::move(id),
      .user_id = std::string(trim(task.user_id)),
      .project_item_id = std::string(trim(task.project_item_id)),
      .workspace_id = std::move(workspace_id),
      .repository_full_name = task.repository_full_name,
      .issue_number = task.number,
      .issue_title = task.title,
      .branch_name = task.branch_name,
      .pull_request_number = pull_request.number,
      .pull_request_url = pull_request.html_url,
      .summary = std::move(summary),
      .signals = std::move(signals),
      .file_targets = std::move(file_targets),
      .steps = std::move(steps),
      .validation_commands = std::move(validation),
      .risks = std::move(risks),
      .blockers = std::move(blockers),
      .source = ActiveTaskWorkPlanSource::localHeuristic,
      .generated_at = unix_timestamp(),
  };
}

// Drafts and then saves. A failed draft is returned as it is, without reaching the save call; to
// get a plan without storing it, call the drafting function directly.
std::expected<ActiveTaskFeedbackWorkPlan, std::string> github_active_task_feedback_work_plan_draft(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const GitHubPullRequestFeedbackResult& feedback) {
  auto plan = draft_active_task_feedback_work_plan(task, scan, feedback);
  if (!plan) return plan;
  return save_active_task_feedback_work_plan(std::move(*plan));
}

}  // namespace bv
