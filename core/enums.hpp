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

}  // namespace bv
