/*
 * Compares the identity fields carried by an artifact with the active task and the workspace scan,
 * so that a plan or proposal made for another user, issue, branch or workspace is stopped. One
 * template does the comparison, and thin wrappers for the record types supply the name that opens
 * its error text. The file context pack is treated apart: there a mismatch yields an empty
 * optional instead of an error.
 */
#pragma once
// Whether an artifact the page sends back belongs to the active task and the scanned workspace.

#include <expected>
#include <optional>
#include <string>

#include "core/active_task_records.hpp"
#include "core/github_records.hpp"
#include "core/scan_records.hpp"
#include "core/text.hpp"

namespace bv {

// The user, project item and workspace (trimmed), then the repository, branch (trimmed) and issue
// number of an artifact against the task and the scan.
template <class Artifact>
std::expected<void, std::string> ensure_active_task_artifact_matches(const GitHubActiveTask& task,
                                                                     const WorkspaceScanResult& scan,
                                                                     const Artifact& artifact, std::string_view name) {
  // User and project item are held against the task, the workspace against the scan. This group is
  // tested first, so an artifact that differs in both groups reports the workspace message.
  if (trim(artifact.user_id) != trim(task.user_id) || trim(artifact.project_item_id) != trim(task.project_item_id) ||
      trim(artifact.workspace_id) != trim(scan.workspace_id))
    return std::unexpected(std::string(name) + " does not match the scanned workspace");
  // Blanks around the names are ignored, but a difference in letter case still counts as a
  // mismatch.
  if (trim(artifact.repository_full_name) != trim(task.repository_full_name) ||
      trim(artifact.branch_name) != trim(task.branch_name) || artifact.issue_number != task.number)
    return std::unexpected(std::string(name) + " does not match the active GitHub issue");
  return {};
}

inline std::expected<void, std::string> ensure_active_task_plan_matches(const GitHubActiveTask& task,
                                                                        const WorkspaceScanResult& scan,
                                                                        const ActiveTaskWorkPlan& plan) {
  return ensure_active_task_artifact_matches(task, scan, plan, "active task work plan");
}

inline std::expected<void, std::string> ensure_active_task_implementation_proposal_matches(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskImplementationProposal& proposal) {
  return ensure_active_task_artifact_matches(task, scan, proposal, "implementation proposal");
}

inline std::expected<void, std::string> ensure_active_task_feedback_work_plan_matches(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskFeedbackWorkPlan& plan) {
  return ensure_active_task_artifact_matches(task, scan, plan, "feedback work plan");
}

inline std::expected<void, std::string> ensure_active_task_feedback_fix_proposal_matches(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskFeedbackFixProposal& proposal) {
  return ensure_active_task_artifact_matches(task, scan, proposal, "feedback fix proposal");
}

// The pack when it belongs to the task and the scanned workspace, else none.
inline std::optional<ActiveTaskFileContextPack> matching_active_task_file_context_pack(
    std::optional<ActiveTaskFileContextPack> pack, const GitHubActiveTask& task, const WorkspaceScanResult& scan) {
  // An absent pack and a mismatched one give the same answer, so the caller cannot tell them
  // apart.
  if (!pack) return std::nullopt;
  // The branch takes no part in this comparison, unlike in the template above; user, item,
  // repository, workspace and issue number must all agree.
  if (trim(pack->user_id) != trim(task.user_id) || trim(pack->project_item_id) != trim(task.project_item_id) ||
      trim(pack->repository_full_name) != trim(task.repository_full_name) ||
      trim(pack->workspace_id) != scan.workspace_id || pack->issue_number != task.number)
    return std::nullopt;
  return pack;
}

}  // namespace bv
