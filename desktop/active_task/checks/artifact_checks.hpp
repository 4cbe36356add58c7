#pragma once
// Before a draft builds on an artifact the page sent back, it checks that the artifact belongs
// to the active task and the scanned workspace, so a stale artifact of another task, issue or
// workspace is refused with a plain message. Every text is trimmed on both sides and compared
// exactly; the issue numbers as integers. None of these change anything.

#include <expected>
#include <string>

#include "core/action_records.hpp"
#include "core/active_task_records.hpp"
#include "core/github_records.hpp"
#include "core/scan_records.hpp"

namespace bv {

// User, project item and workspace first ("… does not match the scanned workspace"), then
// repository, issue number and branch ("… does not match the active GitHub issue").
std::expected<void, std::string> ensure_active_task_plan_matches(const GitHubActiveTask& task,
                                                                 const WorkspaceScanResult& scan,
                                                                 const ActiveTaskWorkPlan& plan);
std::expected<void, std::string> ensure_active_task_implementation_proposal_matches(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskImplementationProposal& proposal);
std::expected<void, std::string> ensure_active_task_feedback_work_plan_matches(const GitHubActiveTask& task,
                                                                               const WorkspaceScanResult& scan,
                                                                               const ActiveTaskFeedbackWorkPlan& plan);
std::expected<void, std::string> ensure_active_task_feedback_fix_proposal_matches(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskFeedbackFixProposal& proposal);

// The approved queue item of the proposal's approval action: it must be queued (its
// `queuedActionId` set and equal to the proposal's own approval action id), be a file-write
// action of the proposal's workspace, and be approved. Reads the action queue.
std::expected<ActionQueueItem, std::string> ensure_feedback_fix_proposal_approved(
    const ActiveTaskFeedbackFixProposal& proposal);

}  // namespace bv
