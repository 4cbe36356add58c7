// The page's commands to the native side, one function per command, and the records the browser
// preview answers with where no native shell runs. The transport lives in bridge.ts.

import type { z } from 'zod';
import type { AiProviderConfig, ControlPlaneSettings, ExecutionPolicy } from './schemas';
import { plainSettings } from './settingsCheck';
import type {
  DesktopAuthLoginStartResult,
  DesktopAuthStatus,
  DesktopUpdateDownloadResult,
  DeveloperOptionsAccess,
  DoneTransitionMode,
  ActiveTaskChangeSummary,
  ActiveTaskPullRequestProposal,
  ActiveTaskPushPreflight,
  GitBranchPreflightResult,
  GitHubActiveTask,
  GitHubActiveTaskWorkspaceLink,
  GitHubPullRequestFeedbackResult,
  GitHubPullRequestStatusResult,
  GitHubAppConnectionStatus,
  GitHubAppConnectStartResult,
  GitHubConnectionMode,
  GitHubConnectionModeState,
  GitHubPersonalConnectionStatus,
  GitHubPersonalConnectStartResult,
  GitHubProjectAutomationSaveResult,
  GitHubProjectListResult,
  GitHubRepositoryListResult,
  GitHubRepositorySelectResult,
  GitHubTaskClaimResult,
  GitHubTaskPollResult,
  GitHubTaskReviewResult,
  PullRequestMode,
  ReviewTransitionMode,
} from './records';
import { inNativeShell, invoke } from './bridge';
import { LOCAL_API_URL } from './environments';

// ---------------------------------------------------------------------------------------------
// Browser preview records
// ---------------------------------------------------------------------------------------------

const previewAccess: DeveloperOptionsAccess = { remembered: false, userId: null, grantedAt: null };
let previewSettings: ControlPlaneSettings = {
  apiUrl: LOCAL_API_URL,
  installationId: null,
  registeredAt: null,
  lastCheckedAt: null,
  lastEventSyncedAt: null,
  eventSyncBaselineAt: null,
};

function replacePreviewSettings(apiUrl: string): ControlPlaneSettings {
  previewSettings = {
    apiUrl,
    installationId: null,
    registeredAt: null,
    lastCheckedAt: null,
    lastEventSyncedAt: null,
    eventSyncBaselineAt: Math.floor(Date.now() / 1000),
  };
  return previewSettings;
}

// ---------------------------------------------------------------------------------------------
// Wrappers
// ---------------------------------------------------------------------------------------------

// The schemas (and zod with them) load on the first answer that needs one, so the sign-in screen's
// first paint does not wait for them.
type Schemas = typeof import('./schemas');
type SchemaName = { [K in keyof Schemas]: Schemas[K] extends z.ZodType ? K : never }[keyof Schemas];
type Parsed<K extends SchemaName> = z.infer<Schemas[K]>;
let schemasLoad: Promise<Schemas> | null = null;
const loadSchemas = () =>
  (schemasLoad ??= import('./schemas').catch((error: unknown) => {
    schemasLoad = null; // the next answer asks again
    throw error;
  }));

async function parsed<K extends SchemaName>(schema: K, command: string, args: Record<string, unknown> = {}) {
  const [schemas, answer] = await Promise.all([loadSchemas(), invoke(command, args)]);
  return schemas[schema].parse(answer) as Parsed<K>;
}

async function nullOr<K extends SchemaName>(schema: K, command: string, args: Record<string, unknown>) {
  const [schemas, answer] = await Promise.all([loadSchemas(), invoke(command, args)]);
  return answer === null ? null : (schemas[schema].parse(answer) as Parsed<K>);
}

/** The control-plane settings: read without the schemas when they plainly pass their schema
 *  (settingsCheck.ts), else by the schema itself. */
async function settingsAnswer(command: string, args: Record<string, unknown> = {}): Promise<ControlPlaneSettings> {
  const answer = await invoke(command, args);
  return plainSettings(answer) ?? (await loadSchemas()).ControlPlaneSettingsSchema.parse(answer);
}

async function ignored(command: string, args: Record<string, unknown> = {}): Promise<void> {
  await invoke(command, args);
}

export type SignInIntent = 'signin' | 'signup';
export type ApprovalDecisionValue = 'approved' | 'denied';

export type ProjectAutomationArgs = {
  userId: string;
  projectId: string;
  statusFieldId: string;
  readyStatusOptionId: string;
  inProgressStatusOptionId: string;
  reviewStatusOptionId: string;
  doneStatusOptionId: string | null;
  mainBranch: string;
  branchNamePattern: string;
  assigneeLogin: string;
  pullRequestMode: PullRequestMode;
  pullRequestDraft: boolean;
  reviewTransitionMode: ReviewTransitionMode;
  doneTransitionMode: DoneTransitionMode;
};

type Artifact = { userId: string; projectItemId: string; workspaceId: string };
const artifactArgs = ({ userId, projectItemId, workspaceId }: Artifact) => ({ userId, projectItemId, workspaceId });

/** The page's only road to the native side: one function per command the page sends. */
export const commands = {
  // Application and updates
  async appAboutOpen(): Promise<void> {
    if (!inNativeShell()) {
      const url = `${window.location.origin}${window.location.pathname}?window=about`;
      window.open(url, '_blank', 'width=380,height=300,noopener,noreferrer');
      return;
    }
    await ignored('app_about_open');
  },
  async desktopUpdateDownload(args: {
    expectedSha256: string;
    url: string;
    version: string;
  }): Promise<DesktopUpdateDownloadResult> {
    if (!inNativeShell()) {
      window.open(args.url, '_blank', 'noopener,noreferrer');
      return { path: 'browser-preview', sha256: args.expectedSha256, sizeBytes: 0 };
    }
    return invoke('desktop_update_download', {
      expectedSha256: args.expectedSha256,
      url: args.url,
      version: args.version,
    });
  },
  async desktopUpdateOpenDownload(path: string): Promise<void> {
    if (!inNativeShell()) return;
    await ignored('desktop_update_open_download', { path });
  },

  // Sign-in, developer access and control plane
  authOpenLogin: (intent: SignInIntent = 'signin') =>
    invoke<DesktopAuthLoginStartResult>('auth_open_login', { intent }),
  authStatus: () => invoke<DesktopAuthStatus>('auth_status'),
  authLogout: () => ignored('auth_logout'),
  async developerOptionsAccessGet(): Promise<DeveloperOptionsAccess> {
    if (!inNativeShell()) return previewAccess;
    return invoke('developer_options_access_get');
  },
  async developerOptionsAccessForget(): Promise<DeveloperOptionsAccess> {
    if (!inNativeShell()) return previewAccess;
    return invoke('developer_options_access_forget');
  },
  async developerEnvironmentSwitch(apiUrl: string): Promise<ControlPlaneSettings> {
    if (!inNativeShell()) return replacePreviewSettings(apiUrl);
    return settingsAnswer('developer_environment_switch', { apiUrl });
  },
  async developerEnvironmentReset(): Promise<ControlPlaneSettings> {
    if (!inNativeShell()) return replacePreviewSettings(previewSettings.apiUrl);
    return settingsAnswer('developer_environment_reset');
  },
  async controlPlaneSettingsGet(): Promise<ControlPlaneSettings> {
    if (!inNativeShell()) return previewSettings;
    return settingsAnswer('control_plane_settings_get');
  },
  controlPlaneCheck: (apiUrl: string | null = null) =>
    parsed('ControlPlaneCheckResultSchema', 'control_plane_check', { apiUrl }),
  controlPlaneRegister: (apiUrl: string | null = null) =>
    parsed('ControlPlaneRegistrationResultSchema', 'control_plane_register', { apiUrl }),

  // GitHub connection, repository, project and tasks
  githubConnectionModeGet: () => invoke<GitHubConnectionModeState>('github_connection_mode_get'),
  githubConnectionModeSave: (mode: GitHubConnectionMode) =>
    invoke<GitHubConnectionModeState>('github_connection_mode_save', { mode }),
  githubConnectionStart: (userId: string) => invoke<GitHubAppConnectStartResult>('github_connection_start', { userId }),
  githubConnectionStatus: (userId: string) =>
    invoke<GitHubAppConnectionStatus>('github_connection_status', { userId }),
  githubConnectionReset: (userId: string) => invoke<GitHubAppConnectionStatus>('github_connection_reset', { userId }),
  githubPersonalConnectionStart: (userId: string) =>
    invoke<GitHubPersonalConnectStartResult>('github_personal_connection_start', { userId }),
  githubPersonalConnectionStatus: (userId: string) =>
    invoke<GitHubPersonalConnectionStatus>('github_personal_connection_status', { userId }),
  githubRepositoriesList: (userId: string) => invoke<GitHubRepositoryListResult>('github_repositories_list', { userId }),
  githubRepositorySelect: (userId: string, repositoryId: number) =>
    invoke<GitHubRepositorySelectResult>('github_repository_select', { userId, repositoryId }),
  githubProjectsList: (userId: string) => invoke<GitHubProjectListResult>('github_projects_list', { userId }),
  githubProjectAutomationSave: (a: ProjectAutomationArgs) =>
    invoke<GitHubProjectAutomationSaveResult>('github_project_automation_save', {
      userId: a.userId,
      projectId: a.projectId,
      statusFieldId: a.statusFieldId,
      readyStatusOptionId: a.readyStatusOptionId,
      inProgressStatusOptionId: a.inProgressStatusOptionId,
      reviewStatusOptionId: a.reviewStatusOptionId,
      doneStatusOptionId: a.doneStatusOptionId,
      mainBranch: a.mainBranch,
      branchNamePattern: a.branchNamePattern,
      assigneeLogin: a.assigneeLogin,
      pullRequestMode: a.pullRequestMode,
      pullRequestDraft: a.pullRequestDraft,
      reviewTransitionMode: a.reviewTransitionMode,
      doneTransitionMode: a.doneTransitionMode,
    }),
  githubProjectTasksPoll: (userId: string) => invoke<GitHubTaskPollResult>('github_project_tasks_poll', { userId }),
  githubProjectTaskClaim: (userId: string, projectItemId: string) =>
    invoke<GitHubTaskClaimResult>('github_project_task_claim', { userId, projectItemId }),
  githubProjectTaskDone: (userId: string, issueNumber: number | null = null) =>
    invoke<GitHubTaskReviewResult>('github_project_task_done', { userId, issueNumber }),
  githubProjectTaskUnclaim: (userId: string, issueNumber: number | null = null) =>
    invoke<GitHubTaskReviewResult>('github_project_task_unclaim', { userId, issueNumber }),

  // Active task
  githubActiveTaskWorkspaceLinkGet: (userId: string, projectItemId: string) =>
    invoke<GitHubActiveTaskWorkspaceLink | null>('github_active_task_workspace_link_get', { userId, projectItemId }),
  githubActiveTaskWorkspaceLinkSave: (userId: string, projectItemId: string, workspaceId: string) =>
    invoke<GitHubActiveTaskWorkspaceLink>('github_active_task_workspace_link_save', {
      userId,
      projectItemId,
      workspaceId,
    }),
  githubActiveTaskBranchPreflight: (a: {
    workspaceId: string;
    targetBranch: string;
    baseBranch: string;
    expectedRepository: string;
  }) =>
    invoke<GitBranchPreflightResult>('github_active_task_branch_preflight', {
      workspaceId: a.workspaceId,
      targetBranch: a.targetBranch,
      baseBranch: a.baseBranch,
      expectedRepository: a.expectedRepository,
    }),
  async githubActiveTaskBranchQueue(a: {
    workspaceId: string;
    targetBranch: string;
    baseBranch: string;
    expectedRepository: string;
    issueNumber: number;
    issueTitle: string;
  }) {
    const answer = await parsed('BranchQueueAnswerSchema', 'github_active_task_branch_queue', {
      workspaceId: a.workspaceId,
      targetBranch: a.targetBranch,
      baseBranch: a.baseBranch,
      expectedRepository: a.expectedRepository,
      issueNumber: a.issueNumber,
      issueTitle: a.issueTitle,
    });
    return answer as typeof answer & {
      preflight: GitBranchPreflightResult;
      queuedActionId: string;
      message: string;
    };
  },
  async githubActiveTaskChangesGet(activeTask: GitHubActiveTask, workspaceId: string) {
    const answer = await parsed('ChangeSummaryAnswerSchema', 'github_active_task_changes_get', {
      activeTask,
      workspaceId,
    });
    return answer as ActiveTaskChangeSummary & typeof answer;
  },
  githubActiveTaskValidationQueue: (activeTask: GitHubActiveTask, workspaceId: string, commandId: string) =>
    parsed('ActionQueueItemSchema', 'github_active_task_validation_queue', { activeTask, workspaceId, commandId }),
  githubActiveTaskCommitQueue: (
    activeTask: GitHubActiveTask,
    workspaceId: string,
    commitMessage: string,
    filePaths: string[],
  ) =>
    parsed('ActionQueueItemSchema', 'github_active_task_commit_queue', {
      activeTask,
      workspaceId,
      commitMessage,
      filePaths,
    }),
  githubActiveTaskPushPreflight: (activeTask: GitHubActiveTask, workspaceId: string) =>
    invoke<ActiveTaskPushPreflight>('github_active_task_push_preflight', { activeTask, workspaceId }),
  githubActiveTaskPushQueue: (activeTask: GitHubActiveTask, workspaceId: string) =>
    parsed('ActionQueueItemSchema', 'github_active_task_push_queue', { activeTask, workspaceId }),
  githubActiveTaskPrProposalGet: (a: Artifact) =>
    invoke<ActiveTaskPullRequestProposal | null>('github_active_task_pr_proposal_get', artifactArgs(a)),
  githubActiveTaskPrProposalDraft: (activeTask: GitHubActiveTask, workspaceId: string, draft: boolean) =>
    invoke<ActiveTaskPullRequestProposal>('github_active_task_pr_proposal_draft', { activeTask, workspaceId, draft }),
  githubActiveTaskPrProposalQueue: (proposal: ActiveTaskPullRequestProposal) =>
    parsed('ActionQueueItemSchema', 'github_active_task_pr_proposal_queue', { proposal }),
  githubActiveTaskPrStatusRefresh: (activeTask: GitHubActiveTask, baseBranch: string) =>
    invoke<GitHubPullRequestStatusResult>('github_active_task_pr_status_refresh', { activeTask, baseBranch }),
  githubActiveTaskPrFeedbackRefresh: (activeTask: GitHubActiveTask, baseBranch: string) =>
    invoke<GitHubPullRequestFeedbackResult>('github_active_task_pr_feedback_refresh', { activeTask, baseBranch }),
  githubActiveTaskWorkPlanGet: (a: Artifact) =>
    nullOr('ActiveTaskWorkPlanSchema', 'github_active_task_work_plan_get', artifactArgs(a)),
  githubActiveTaskWorkPlanDraft: (
    activeTask: GitHubActiveTask,
    scan: unknown,
    fileContextPack: unknown = null,
    options: unknown = null,
  ) =>
    parsed('ActiveTaskWorkPlanSchema', 'github_active_task_work_plan_draft', {
      activeTask,
      scan,
      fileContextPack,
      options,
    }),
  githubActiveTaskFileContextGet: (a: Artifact) =>
    nullOr('ActiveTaskFileContextPackSchema', 'github_active_task_file_context_get', artifactArgs(a)),
  githubActiveTaskFileContextRead: (activeTask: GitHubActiveTask, workspaceId: string, plan: unknown) =>
    parsed('ActiveTaskFileContextPackSchema', 'github_active_task_file_context_read', { activeTask, workspaceId, plan }),
  githubActiveTaskImplementationProposalGet: (a: Artifact) =>
    nullOr('ActiveTaskImplementationProposalSchema', 'github_active_task_implementation_proposal_get', artifactArgs(a)),
  githubActiveTaskImplementationProposalDraft: (
    activeTask: GitHubActiveTask,
    scan: unknown,
    plan: unknown,
    fileContextPack: unknown,
  ) =>
    parsed('ActiveTaskImplementationProposalSchema', 'github_active_task_implementation_proposal_draft', {
      activeTask,
      scan,
      plan,
      fileContextPack,
    }),
  githubActiveTaskPatchPreviewGet: (a: Artifact) =>
    nullOr('ActiveTaskPatchPreviewSchema', 'github_active_task_patch_preview_get', artifactArgs(a)),
  githubActiveTaskPatchPreviewDraft: (activeTask: GitHubActiveTask, scan: unknown, implementationProposal: unknown) =>
    parsed('ActiveTaskPatchPreviewSchema', 'github_active_task_patch_preview_draft', {
      activeTask,
      scan,
      implementationProposal,
    }),
  githubActiveTaskPatchPreviewQueue: (preview: unknown) =>
    parsed('ActionQueueItemSchema', 'github_active_task_patch_preview_queue', { preview }),
  githubActiveTaskFeedbackWorkPlanGet: (a: Artifact) =>
    nullOr('ActiveTaskFeedbackWorkPlanSchema', 'github_active_task_feedback_work_plan_get', artifactArgs(a)),
  githubActiveTaskFeedbackWorkPlanDraft: (activeTask: GitHubActiveTask, scan: unknown, feedback: unknown) =>
    parsed('ActiveTaskFeedbackWorkPlanSchema', 'github_active_task_feedback_work_plan_draft', {
      activeTask,
      scan,
      feedback,
    }),
  githubActiveTaskFeedbackFixProposalGet: (a: Artifact) =>
    nullOr('ActiveTaskFeedbackFixProposalSchema', 'github_active_task_feedback_fix_proposal_get', artifactArgs(a)),
  githubActiveTaskFeedbackFixProposalDraft: (activeTask: GitHubActiveTask, scan: unknown, feedbackWorkPlan: unknown) =>
    parsed('ActiveTaskFeedbackFixProposalSchema', 'github_active_task_feedback_fix_proposal_draft', {
      activeTask,
      scan,
      feedbackWorkPlan,
    }),
  githubActiveTaskFeedbackFixProposalQueue: (proposal: unknown) =>
    parsed('ActionQueueItemSchema', 'github_active_task_feedback_fix_proposal_queue', { proposal }),
  githubActiveTaskFeedbackFixPatchPreviewGet: (a: Artifact) =>
    nullOr('ActiveTaskPatchPreviewSchema', 'github_active_task_feedback_fix_patch_preview_get', artifactArgs(a)),
  githubActiveTaskFeedbackFixPatchPreviewDraft: (
    activeTask: GitHubActiveTask,
    scan: unknown,
    feedbackFixProposal: unknown,
  ) =>
    parsed('ActiveTaskPatchPreviewSchema', 'github_active_task_feedback_fix_patch_preview_draft', {
      activeTask,
      scan,
      feedbackFixProposal,
    }),
  githubActiveTaskFeedbackFixPatchPreviewQueue: (preview: unknown) =>
    parsed('ActionQueueItemSchema', 'github_active_task_feedback_fix_patch_preview_queue', { preview }),

  // AI provider
  aiProviderConfigGet: () => parsed('AiProviderReadinessSchema', 'ai_provider_config_get'),
  aiProviderConfigSave: (config: AiProviderConfig) =>
    parsed('AiProviderReadinessSchema', 'ai_provider_config_save', { config }),
  aiProviderConnectionTest: (config: AiProviderConfig) =>
    parsed('AiProviderReadinessSchema', 'ai_provider_connection_test', { config }),
  aiProviderAccountConnect: (provider: 'codex' | 'claude') =>
    parsed('AiProviderReadinessSchema', 'ai_provider_account_connect', { provider }),

  // Workspaces, approvals and execution
  workspaceOpen: (path: string) => parsed('WorkspaceSummarySchema', 'workspace_open', { path }),
  workspacePickFolder: () => nullOr('WorkspaceSummarySchema', 'workspace_pick_folder', {}),
  workspaceRecent: () => parsed('WorkspaceSummaryListSchema', 'workspace_recent'),
  workspaceTrustGet: (workspaceId: string) => parsed('WorkspaceTrustSchema', 'workspace_trust_get', { workspaceId }),
  workspaceTrustSave: (workspaceId: string, trustedForLocalExecution: boolean) =>
    parsed('WorkspaceTrustSchema', 'workspace_trust_save', { workspaceId, trustedForLocalExecution }),
  workspaceScanCached: (workspaceId: string) =>
    nullOr('WorkspaceScanResultSchema', 'workspace_scan_cached', { workspaceId }),
  workspaceScan: (workspaceId: string) => parsed('WorkspaceScanResultSchema', 'workspace_scan', { workspaceId }),
  actionQueueList: (workspaceId: string) =>
    parsed('ActionQueueItemListSchema', 'action_queue_list', { workspaceId }),
  executionRecordList: (workspaceId: string) =>
    parsed('ActionExecutionRecordListSchema', 'execution_record_list', { workspaceId }),
  executionPreviewList: (workspaceId: string) =>
    parsed('ExecutionPreviewListSchema', 'execution_preview_list', { workspaceId }),
  executionPolicyGet: () => parsed('ExecutionPolicySchema', 'execution_policy_get'),
  executionPolicySave: (policy: ExecutionPolicy) => parsed('ExecutionPolicySchema', 'execution_policy_save', { policy }),
  approvalSubmit: (actionId: string, decision: ApprovalDecisionValue) =>
    parsed('ApprovalResultSchema', 'approval_submit', { actionId, decision }),
  actionExecuteLocal: (actionId: string) => parsed('ExecutionResultSchema', 'action_execute_local', { actionId }),
  actionExecuteGitBranch: (actionId: string) =>
    parsed('ExecutionResultSchema', 'action_execute_git_branch', { actionId }),
  actionExecutePatch: (actionId: string) => parsed('ExecutionResultSchema', 'action_execute_patch', { actionId }),
  actionExecuteGithubPullRequest: (actionId: string) =>
    parsed('ExecutionResultSchema', 'action_execute_github_pull_request', { actionId }),
};

export type CommandClient = typeof commands;
