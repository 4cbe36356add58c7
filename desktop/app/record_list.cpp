// Every record that a header of the product declares, for `brimvale-invoke --records`.

#include "desktop/app/record_list.hpp"

#include "core/action_records.hpp"
#include "core/active_task_pipeline_records.hpp"
#include "core/active_task_plan_records.hpp"
#include "core/active_task_records.hpp"
#include "core/ai_draft_records.hpp"
#include "core/ai_provider_records.hpp"
#include "core/audit_event.hpp"
#include "core/command_invocation.hpp"
#include "core/desktop_auth.hpp"
#include "core/git_records.hpp"
#include "core/github_records.hpp"
#include "core/pull_request_records.hpp"
#include "core/scan_records.hpp"
#include "core/workspace_records.hpp"
#include "desktop/actions/patch_run_journal_file.hpp"
#include "desktop/control_plane/agent.hpp"
#include "desktop/control_plane/event_sync.hpp"
#include "desktop/control_plane/login.hpp"
#include "desktop/control_plane/monitor.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/control_plane/settings.hpp"
#include "desktop/github/connection_records.hpp"
#include "desktop/shell/health.hpp"
#include "desktop/updater/update_download.hpp"
#include "desktop/updater/updater.hpp"

namespace bv {

// Fills the caller's catalogue with the product's records, one C++ type at a time. Each call names
// its record as a template argument, so the selection is fixed at compile time and no record
// object is made or passed here. The function returns nothing and has no branches: all it gathers
// goes into the catalogue it was given by reference, and every run makes the same calls in the
// same order. The list is kept by hand, so a record declared in a new header needs its include
// above and a line here, unless a listed record already contains it. Renaming or deleting a listed
// type stops the build here, so an entry cannot go stale unnoticed.
void list_records(RecordCatalogue& catalogue) {
  // Not the same type as GitOperationInvocation further down, though the names differ by a single
  // word; each is a record of its own and needs its own line.
  catalogue.type_of<GitHubOperationInvocation>();
  catalogue.type_of<ActionProposal>();
  catalogue.type_of<ActionQueueItem>();
  catalogue.type_of<ApprovalResult>();
  catalogue.type_of<ExecutionPolicy>();
  catalogue.type_of<AutomationPlanContext>();
  catalogue.type_of<AutomationPlan>();
  catalogue.type_of<ActionExecutionRecord>();
  catalogue.type_of<ExecutionResult>();
  catalogue.type_of<ActiveTaskChangeSummary>();
  catalogue.type_of<ActiveTaskPushPreflight>();
  catalogue.type_of<ExecutionPreview>();
  catalogue.type_of<ActiveTaskWorkPlanFileTarget>();
  catalogue.type_of<ActiveTaskWorkPlanStep>();
  catalogue.type_of<ActiveTaskWorkPlanCommand>();
  catalogue.type_of<ActiveTaskWorkPlan>();
  catalogue.type_of<ActiveTaskWorkPlanDraftOptions>();
  catalogue.type_of<ActiveTaskFeedbackSignal>();
  catalogue.type_of<ActiveTaskFeedbackWorkPlan>();
  catalogue.type_of<ActiveTaskImplementationFileProposal>();
  catalogue.type_of<ActiveTaskImplementationProposal>();
  catalogue.type_of<ActiveTaskFeedbackFixProposal>();
  catalogue.type_of<ActiveTaskPatchFileChange>();
  catalogue.type_of<ActiveTaskPatchPreview>();
  catalogue.type_of<ActiveTaskFileContextEntry>();
  catalogue.type_of<ActiveTaskFileContextSkipped>();
  catalogue.type_of<ActiveTaskFileContextLimits>();
  catalogue.type_of<ActiveTaskFileContextPack>();
  catalogue.type_of<PatchSourceFile>();
  catalogue.type_of<ActiveTaskPullRequestProposal>();
  catalogue.type_of<GitHubActiveTaskWorkspaceLink>();
  catalogue.type_of<GitBranchQueueResult>();
  // The Ai…Draft types are separate C++ types from the ActiveTask… records with similar names, so
  // listing one does not cover the other: AiWorkPlanStepDraft here and ActiveTaskWorkPlanStep
  // above are two instantiations of type_of. A field added to one of such a pair does not reach
  // the other by itself.
  catalogue.type_of<AiWorkPlanFileTargetDraft>();
  catalogue.type_of<AiWorkPlanStepDraft>();
  catalogue.type_of<AiWorkPlanCommandDraft>();
  catalogue.type_of<AiWorkPlanDraft>();
  catalogue.type_of<AiImplementationFileProposalDraft>();
  catalogue.type_of<AiImplementationProposalDraft>();
  catalogue.type_of<AiPatchFileChangeDraft>();
  catalogue.type_of<AiPatchPreviewDraft>();
  catalogue.type_of<AiProviderConfig>();
  catalogue.type_of<AiProviderRuntimeLastCall>();
  catalogue.type_of<AiProviderRuntimeDetails>();
  catalogue.type_of<AiProviderReadiness>();
  catalogue.type_of<AuditEvent>();
  catalogue.type_of<CommandInvocation>();
  catalogue.type_of<DesktopAuthSession>();
  catalogue.type_of<GitOperationInvocation>();
  catalogue.type_of<GitChangedFileSummary>();
  catalogue.type_of<GitBranchPreflightResult>();
  catalogue.type_of<GitHubRepositorySelection>();
  catalogue.type_of<GitHubProjectAutomationPolicy>();
  catalogue.type_of<GitHubAppInstallationConnection>();
  catalogue.type_of<GitHubActiveTask>();
  catalogue.type_of<GitHubReadyTask>();
  catalogue.type_of<GitHubTaskIntakeRule>();
  catalogue.type_of<GitHubTaskPollResult>();
  catalogue.type_of<GitHubTaskClaimRequest>();
  catalogue.type_of<GitHubTaskClaimResult>();
  catalogue.type_of<GitHubTaskReviewRequest>();
  catalogue.type_of<GitHubTaskReviewResult>();
  catalogue.type_of<WorkspaceFile>();
  catalogue.type_of<LanguageSummary>();
  catalogue.type_of<ScanLimits>();
  catalogue.type_of<ProjectScript>();
  catalogue.type_of<ProjectCommand>();
  catalogue.type_of<GitStatusSummary>();
  catalogue.type_of<WorkspaceRisk>();
  catalogue.type_of<WorkspaceProfile>();
  catalogue.type_of<WorkspaceScanFingerprint>();
  catalogue.type_of<WorkspaceScanFreshness>();
  catalogue.type_of<WorkspaceScanResult>();
  catalogue.type_of<WorkspaceSummary>();
  catalogue.type_of<WorkspaceTrust>();
  catalogue.type_of<OnboardingProfile>();
  catalogue.type_of<ControlPlanePersistenceInfo>();
  catalogue.type_of<ControlPlaneDataBoundary>();
  catalogue.type_of<ControlPlaneCapabilities>();
  catalogue.type_of<ControlPlaneCheckResult>();
  catalogue.type_of<AgentInstallationRegisterRequest>();
  // Two families of answers stand close together here: AgentInstallationRegistrationResult and
  // AgentHeartbeatResult, then ControlPlaneRegistrationResult and ControlPlaneHeartbeatResult.
  // They are four distinct types, so none of these lines is a duplicate that could be dropped.
  catalogue.type_of<AgentInstallationRegistrationResult>();
  catalogue.type_of<AgentHeartbeatRequest>();
  catalogue.type_of<AgentHeartbeatResult>();
  catalogue.type_of<ControlPlaneRegistrationResult>();
  catalogue.type_of<ControlPlaneHeartbeatResult>();
  catalogue.type_of<ControlPlaneEventSyncState>();
  catalogue.type_of<AgentEventRedaction>();
  catalogue.type_of<AgentEventEnvelope>();
  catalogue.type_of<AgentEventIngestResult>();
  catalogue.type_of<ControlPlaneEventSyncResult>();
  catalogue.type_of<DesktopAuthLoginStartResult>();
  catalogue.type_of<DesktopAuthSessionExchangeRequest>();
  catalogue.type_of<DesktopAuthSessionExchangeResult>();
  catalogue.type_of<AgentInstallationSummary>();
  catalogue.type_of<AgentInstallationListResult>();
  catalogue.type_of<AgentEventSummary>();
  catalogue.type_of<AgentEventListResult>();
  catalogue.type_of<ControlPlaneMonitoringSnapshot>();
  catalogue.type_of<DesktopAuthStatus>();
  catalogue.type_of<DeveloperOptionsAccess>();
  catalogue.type_of<ControlPlaneSettings>();
  catalogue.type_of<GitHubConnectionModeState>();
  // Requests and results are listed one by one, because type_of sees only the type it is given:
  // nothing in this list ties a request to its answer. A new command with a record on each side
  // therefore needs two lines, as GitHubRepositorySelectRequest and GitHubRepositorySelectResult
  // have.
  catalogue.type_of<GitHubAppConnectRequest>();
  catalogue.type_of<GitHubAppConnectStartResult>();
  catalogue.type_of<GitHubAppConnectionStatus>();
  catalogue.type_of<GitHubPersonalConnectStartResult>();
  catalogue.type_of<GitHubPersonalConnectionSummary>();
  catalogue.type_of<GitHubPersonalConnectionStatus>();
  catalogue.type_of<GitHubRepositorySummary>();
  catalogue.type_of<GitHubRepositoryListResult>();
  catalogue.type_of<GitHubRepositorySelectRequest>();
  catalogue.type_of<GitHubRepositorySelectResult>();
  catalogue.type_of<GitHubProjectStatusOption>();
  catalogue.type_of<GitHubProjectStatusField>();
  catalogue.type_of<GitHubProjectSummary>();
  catalogue.type_of<GitHubProjectListResult>();
  catalogue.type_of<GitHubProjectAutomationSaveRequest>();
  catalogue.type_of<GitHubProjectAutomationSaveResult>();
  catalogue.type_of<GitHubPullRequestSummary>();
  catalogue.type_of<GitHubPullRequestCreateRequest>();
  catalogue.type_of<GitHubPullRequestCreateResult>();
  catalogue.type_of<GitHubPullRequestStatusRequest>();
  catalogue.type_of<GitHubPullRequestStatusResult>();
  catalogue.type_of<GitHubPullRequestCheckRun>();
  catalogue.type_of<GitHubPullRequestCheckSummary>();
  catalogue.type_of<GitHubPullRequestReview>();
  catalogue.type_of<GitHubPullRequestReviewComment>();
  catalogue.type_of<GitHubPullRequestReviewSummary>();
  catalogue.type_of<GitHubPullRequestFeedbackResult>();
  catalogue.type_of<HealthStatus>();
  catalogue.type_of<DesktopUpdateDownloadResult>();
  // These types live in namespaces of their own, so they keep their qualifier even inside bv.
  // Short names such as Manifest or CheckArgs would not be found without it, while
  // DesktopUpdateDownloadResult just above is visible from bv directly.
  catalogue.type_of<updater::Manifest>();
  catalogue.type_of<updater::UpdateRecord>();
  catalogue.type_of<updater::CheckArgs>();
  catalogue.type_of<updater::DownloadArgs>();
  catalogue.type_of<run_journal::PatchRunJournal>();
}

}  // namespace bv
