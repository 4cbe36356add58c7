#pragma once
// The feedback work plan: the review feedback of the active task's pull request (its check runs,
// reviews, inline comments and the control plane's warnings) turned into a local plan of
// signals, files to read first, steps, validation commands, risks and blockers. Deterministic;
// no AI and no workspace change. The command stores it (one per user, task and workspace) and
// audits it; the feedback fix proposal starts from it.

#include <expected>
#include <string>
#include <vector>

#include "core/active_task_records.hpp"
#include "core/github_records.hpp"
#include "core/pull_request_records.hpp"
#include "core/scan_records.hpp"

namespace bv {

// The signals of the feedback, in order: warnings, runs that did not pass (failed or pending),
// change requests, inline comments; one "clear" signal when none of those exists, the checks
// pass and the review decision is approved.
std::vector<ActiveTaskFeedbackSignal> feedback_signals(const GitHubPullRequestFeedbackResult& feedback);

// The files to read first: the commented paths that are safe workspace-relative paths, then the
// scanner's targets, each path once (its first reason kept), at most 8.
std::vector<ActiveTaskWorkPlanFileTarget> feedback_file_targets(const GitHubPullRequestFeedbackResult& feedback,
                                                                const WorkspaceScanResult& scan);

// The plan, or the first failure: the scan's workspace id, a feedback without pull request, the
// task's project item id, the task's user id. Reads no file and writes nothing.
std::expected<ActiveTaskFeedbackWorkPlan, std::string> draft_active_task_feedback_work_plan(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const GitHubPullRequestFeedbackResult& feedback);

// Drafts, stores (replacing the plan of the same id, newest first, at most 100) and audits.
std::expected<ActiveTaskFeedbackWorkPlan, std::string> github_active_task_feedback_work_plan_draft(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const GitHubPullRequestFeedbackResult& feedback);

}  // namespace bv
