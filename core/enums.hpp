#pragma once
// The small enumerations shared across subsystems, written as their names in declared order.

#include <array>
#include <string_view>

namespace bv {

enum class ActionKind { readOnly, fileWrite, shellCommand, gitOperation, remoteChange };
constexpr std::array<std::string_view, 5> enum_names(ActionKind) {
  return {"readOnly", "fileWrite", "shellCommand", "gitOperation", "remoteChange"};
}

enum class ActionRisk { low, medium, high };
constexpr std::array<std::string_view, 3> enum_names(ActionRisk) { return {"low", "medium", "high"}; }

enum class AuditEventKind {
  planDrafted,
  actionQueued,
  approvalSubmitted,
  executionDryRun,
  executionLocalCommand,
  executionGitOperation,
  executionFilePatch,
  executionRemoteChange,
  policyUpdated,
  workspaceTrustUpdated,
};
constexpr std::array<std::string_view, 10> enum_names(AuditEventKind) {
  return {"planDrafted",           "actionQueued",          "approvalSubmitted",  "executionDryRun",
          "executionLocalCommand", "executionGitOperation", "executionFilePatch", "executionRemoteChange",
          "policyUpdated",         "workspaceTrustUpdated"};
}

enum class GitOperationKind { createBranch, switchBranch, commit, push };
constexpr std::array<std::string_view, 4> enum_names(GitOperationKind) {
  return {"createBranch", "switchBranch", "commit", "push"};
}

// How an executed action ended.
enum class ExecutionStatus { completed, failed, timedOut };
constexpr std::array<std::string_view, 3> enum_names(ExecutionStatus) { return {"completed", "failed", "timedOut"}; }

// What became of a cut-off patch run, as a later start recorded it: put back whole; put back but
// for paths another program wrote; left for the user (files that may hold later work not put
// back, the files as they were before the run kept); or its journal could not be followed.
enum class RunInterruption { rolledBack, partlyApplied, leftForYou, journalUnreadable };
constexpr std::array<std::string_view, 4> enum_names(RunInterruption) {
  return {"rolledBack", "partlyApplied", "leftForYou", "journalUnreadable"};
}

enum class GitHubOperationKind { createPullRequest };
constexpr std::array<std::string_view, 1> enum_names(GitHubOperationKind) { return {"createPullRequest"}; }

enum class ProjectCommandKind { install, dev, build, test, lint, format, other };
constexpr std::array<std::string_view, 7> enum_names(ProjectCommandKind) {
  return {"install", "dev", "build", "test", "lint", "format", "other"};
}

enum class IntegrationPreference { github, gitlab, jira };
constexpr std::array<std::string_view, 3> enum_names(IntegrationPreference) { return {"github", "gitlab", "jira"}; }

enum class AiProviderId { mock, brimvale, codex, claude };
constexpr std::array<std::string_view, 4> enum_names(AiProviderId) { return {"mock", "brimvale", "codex", "claude"}; }

enum class AiProviderMode { brimvaleCredits, bringYourOwn };
constexpr std::array<std::string_view, 2> enum_names(AiProviderMode) { return {"brimvaleCredits", "bringYourOwn"}; }

enum class CloudAiProviderId { codex, claude };
constexpr std::array<std::string_view, 2> enum_names(CloudAiProviderId) { return {"codex", "claude"}; }

enum class WorkPlanTone { neutral, success, warning, error };
constexpr std::array<std::string_view, 4> enum_names(WorkPlanTone) { return {"neutral", "success", "warning", "error"}; }

enum class ActiveTaskFeedbackSignalKind { checkFailure, checkPending, reviewChange, reviewComment, permissionWarning, info };
constexpr std::array<std::string_view, 6> enum_names(ActiveTaskFeedbackSignalKind) {
  return {"checkFailure", "checkPending", "reviewChange", "reviewComment", "permissionWarning", "info"};
}

// The tone a feedback work plan gives each kind of signal.
constexpr WorkPlanTone feedback_signal_tone(ActiveTaskFeedbackSignalKind kind) {
  switch (kind) {
    case ActiveTaskFeedbackSignalKind::checkFailure: return WorkPlanTone::error;
    case ActiveTaskFeedbackSignalKind::checkPending: return WorkPlanTone::warning;
    case ActiveTaskFeedbackSignalKind::reviewChange: return WorkPlanTone::error;
    case ActiveTaskFeedbackSignalKind::reviewComment: return WorkPlanTone::warning;
    case ActiveTaskFeedbackSignalKind::permissionWarning: return WorkPlanTone::warning;
    case ActiveTaskFeedbackSignalKind::info: return WorkPlanTone::success;
  }
  return WorkPlanTone::neutral;
}

// Who drafted an active-task artifact. Records read an absent `source` as localHeuristic.
enum class ActiveTaskWorkPlanSource { localHeuristic, aiProvider };
constexpr std::array<std::string_view, 2> enum_names(ActiveTaskWorkPlanSource) {
  return {"localHeuristic", "aiProvider"};
}

// The depth the user asks of a work-plan draft; drafting uses `standard` when none is given.
enum class ActiveTaskWorkPlanLens { surgical, standard, thorough };
constexpr std::array<std::string_view, 3> enum_names(ActiveTaskWorkPlanLens) {
  return {"surgical", "standard", "thorough"};
}

// The display label and the intent text that drafting hands to the AI provider with the lens.
struct ActiveTaskWorkPlanLensText {
  std::string_view label;
  std::string_view intent;
};
constexpr ActiveTaskWorkPlanLensText work_plan_lens_text(ActiveTaskWorkPlanLens lens) {
  switch (lens) {
    case ActiveTaskWorkPlanLens::surgical:
      return {"Surgical", "smallest viable change; avoid broad refactors and add tests only when they are necessary"};
    case ActiveTaskWorkPlanLens::standard:
      return {"Standard",
              "targeted implementation with enough context and focused validation for normal product work"};
    case ActiveTaskWorkPlanLens::thorough:
      return {"Thorough",
              "broader inspection and validation; include adjacent files or tests when they reduce meaningful risk"};
  }
  return {"Standard", "targeted implementation with enough context and focused validation for normal product work"};
}

// What a patch does to one file ("delete" is written `delete_` here, being a C++ keyword).
enum class ActiveTaskPatchChangeType { modify, create, delete_ };
constexpr std::array<std::string_view, 3> enum_names(ActiveTaskPatchChangeType) {
  return {"modify", "create", "delete"};
}

}  // namespace bv
