// The codec against nlohmann-json's dump, byte for byte: the other records of core/: audit, git,
// GitHub tasks, scans, workspaces, AI drafts.

#include "tests/codec_differential.hpp"

#include "core/ai_draft_records.hpp"
#include "core/ai_provider_records.hpp"
#include "core/audit_event.hpp"
#include "core/command_invocation.hpp"
#include "core/desktop_auth.hpp"
#include "core/git_records.hpp"
#include "core/github_records.hpp"
#include "core/scan_records.hpp"
#include "core/workspace_records.hpp"

namespace bv::codec_differential {
namespace {

using Records = RecordList<
    AuditEvent, CommandInvocation, DesktopAuthSession, GitOperationInvocation, GitChangedFileSummary,
    GitBranchPreflightResult, GitHubRepositorySelection, GitHubProjectAutomationPolicy,
    GitHubAppInstallationConnection, GitHubActiveTask, GitHubReadyTask, GitHubTaskIntakeRule,
    GitHubTaskPollResult, GitHubTaskClaimRequest, GitHubTaskClaimResult, GitHubTaskReviewRequest,
    GitHubTaskReviewResult, WorkspaceFile, LanguageSummary, ScanLimits, ProjectScript, ProjectCommand,
    GitStatusSummary, WorkspaceRisk, WorkspaceProfile, WorkspaceScanFingerprint, WorkspaceScanFreshness,
    WorkspaceScanResult, WorkspaceSummary, WorkspaceTrust, OnboardingProfile, AiProviderConfig,
    AiProviderRuntimeLastCall, AiProviderRuntimeDetails, AiProviderReadiness, AiWorkPlanFileTargetDraft,
    AiWorkPlanStepDraft, AiWorkPlanCommandDraft, AiWorkPlanDraft, AiImplementationFileProposalDraft,
    AiImplementationProposalDraft, AiPatchFileChangeDraft, AiPatchPreviewDraft>;

TEST(CodecDifferential, CoreRecordsWriteTheBytesOfTheTreeDump) { check_all(Records{}); }

}  // namespace

std::set<std::string> core_record_names() { return names_of(Records{}); }

}  // namespace bv::codec_differential
