import type {
  DeveloperOptionsAccess,
  DoneTransitionMode,
  GitHubActiveTask,
  GitHubActiveTaskWorkspaceLink,
  GitHubAppConnectionStatus,
  GitHubConnectionMode,
  GitHubPersonalConnectionStatus,
  GitHubProjectAutomationPolicy,
  GitHubProjectSummary,
  GitHubReadyTask,
  GitHubRepositorySelection,
  GitHubRepositorySummary,
  GitHubTaskRule,
  ActiveTaskChangeSummary,
  ActiveTaskPullRequestProposal,
  ActiveTaskPushPreflight,
  GitBranchPreflightResult,
  GitHubPullRequestFeedbackResult,
  GitHubPullRequestStatusResult,
  PullRequestMode,
  ReviewTransitionMode,
} from '../lib/records';
import type {
  ActionExecutionRecord,
  ActionQueueItem,
  ActiveTaskFeedbackFixProposal,
  ActiveTaskFeedbackWorkPlan,
  ActiveTaskFileContextPack,
  ActiveTaskImplementationProposal,
  ActiveTaskPatchPreview,
  ActiveTaskWorkPlan,
  AiProviderReadiness,
  ControlPlaneSettings,
  ExecutionPolicy,
  ExecutionPreview,
  WorkspaceScanResult,
  WorkspaceSummary,
  WorkspaceTrust,
} from '../lib/schemas';

export type Tone = 'success' | 'warning' | 'error';

export type SetupStepId = 'ai' | 'git' | 'repo' | 'project';

/** The setup steps in their order, with the labels of the sidebar and the wizard's footer. */
export const setupStepList: { id: SetupStepId; label: string }[] = [
  { id: 'ai', label: 'AI Provider' },
  { id: 'git', label: 'GitHub Integration' },
  { id: 'repo', label: 'Repository' },
  { id: 'project', label: 'Project Status' },
];

/** A setup step as the sidebar and the idle view show it. */
export type SetupStep = { id: SetupStepId; label: string; done: boolean };

export type WorkbenchView =
  | { section: 'setup'; step: SetupStepId }
  | { section: 'inbox' }
  | { section: 'task' }
  | { section: 'approvals' }
  | { section: 'developer' };

/** What every stage group carries besides its values. */
type Status = { busy: boolean; message: string | null; tone: Tone };
const status = (): Status => ({ busy: false, message: null, tone: 'warning' });

export const DEFAULT_BRANCH_PATTERN = 'work/{issueNumber}-{issueSlug}';

export function initialGroups() {
  return {
    developer: { settings: null as ControlPlaneSettings | null, access: null as DeveloperOptionsAccess | null, ...status() },
    ai: {
      readiness: null as AiProviderReadiness | null,
      /** The last read of the readiness failed, so none is held; a later answer clears it. */
      readFailed: false,
      busy: false,
      testing: false,
      message: null as string | null,
      hostedProvider: 'codex' as const,
    },
    github: {
      mode: 'organizationApp' as GitHubConnectionMode,
      modeBusy: false,
      appStatus: null as GitHubAppConnectionStatus | null,
      personalStatus: null as GitHubPersonalConnectionStatus | null,
      busy: false,
      message: null as string | null,
      /** The message when a GitHub command failed: it shows in the error tone whatever the connection. */
      failedMessage: null as string | null,
      appPolling: false,
      appPollStartedAt: null as number | null,
      personalPolling: false,
      personalPollStartedAt: null as number | null,
    },
    repositories: {
      list: [] as GitHubRepositorySummary[],
      selected: null as GitHubRepositorySelection | null,
      chosenId: '',
      filter: '',
      busy: false,
      message: null as string | null,
    },
    project: {
      projects: [] as GitHubProjectSummary[],
      projectId: '',
      readyOptionId: '',
      inProgressOptionId: '',
      reviewOptionId: '',
      doneOptionId: '',
      assigneeLogin: '',
      preferredAssigneeLogin: '',
      baseBranch: 'main',
      branchPattern: DEFAULT_BRANCH_PATTERN,
      pullRequestMode: 'gated' as PullRequestMode,
      pullRequestDraft: true,
      reviewTransitionMode: 'afterPullRequest' as ReviewTransitionMode,
      doneTransitionMode: 'manual' as DoneTransitionMode,
      policy: null as GitHubProjectAutomationPolicy | null,
      busy: false,
      message: null as string | null,
    },
    tasks: {
      ready: [] as GitHubReadyTask[],
      active: null as GitHubActiveTask | null,
      rules: [] as GitHubTaskRule[],
      filter: 'all' as 'all' | 'eligible' | 'skipped' | 'active',
      busy: false,
      claimingId: null as string | null,
      message: null as string | null,
      tone: 'warning' as Tone,
      polledAt: null as number | null,
      /** What the last poll answered: a claim or a release since changes `ready` and `active`, never this. */
      polled: null as { ready: GitHubReadyTask[]; active: GitHubActiveTask | null } | null,
      /** The last poll's failure (when, in Unix seconds, and why) until a poll succeeds. */
      pollFailure: null as { at: number; message: string } | null,
    },
    workspace: {
      link: null as GitHubActiveTaskWorkspaceLink | null,
      workspace: null as WorkspaceSummary | null,
      scan: null as WorkspaceScanResult | null,
      trust: null as WorkspaceTrust | null,
      trustBusy: false,
      candidate: { workspace: null as WorkspaceSummary | null, trust: null as WorkspaceTrust | null, busy: false },
      /** Folders of remembered workspaces that could not be opened (moved or deleted). */
      missingPaths: [] as string[],
      ...status(),
    },
    branch: { result: null as GitBranchPreflightResult | null, ...status() },
    /** Whether the control plane answered; `attempt` counts the user's retries. */
    reach: { unreachable: false, busy: false, attempt: 0 },
    approvals: {
      items: [] as ActionQueueItem[],
      previews: [] as ExecutionPreview[],
      records: [] as ActionExecutionRecord[],
      decidingId: null as string | null,
      runningId: null as string | null,
      ...status(),
    },
    /** The machine's execution policy: whether approved actions may run here. */
    executionPolicy: { policy: null as ExecutionPolicy | null, ...status() },
    plan: { plan: null as ActiveTaskWorkPlan | null, lens: 'standard', seed: '', ...status() },
    context: { pack: null as ActiveTaskFileContextPack | null, ...status() },
    proposal: { proposal: null as ActiveTaskImplementationProposal | null, ...status() },
    patch: { preview: null as ActiveTaskPatchPreview | null, ...status() },
    validation: {
      summary: null as ActiveTaskChangeSummary | null,
      queueing: null as string | null,
      commitMessage: '',
      ...status(),
    },
    push: {
      preflight: null as ActiveTaskPushPreflight | null,
      proposal: null as ActiveTaskPullRequestProposal | null,
      preparing: null as 'push' | 'pr' | 'pr-queue' | null,
      ...status(),
    },
    prStatus: { result: null as GitHubPullRequestStatusResult | null, ...status() },
    prFeedback: { result: null as GitHubPullRequestFeedbackResult | null, ...status() },
    /** `read`: the saved plan was asked for and the answer came (none saved when `plan` is null). */
    feedbackPlan: { plan: null as ActiveTaskFeedbackWorkPlan | null, read: false, ...status() },
    feedbackFix: { proposal: null as ActiveTaskFeedbackFixProposal | null, ...status() },
    feedbackPatch: { preview: null as ActiveTaskPatchPreview | null, ...status() },
  };
}

export type WorkbenchGroups = ReturnType<typeof initialGroups>;
export type GroupName = keyof WorkbenchGroups;

export type WorkbenchState = WorkbenchGroups & {
  view: WorkbenchView;
  selectedStepId: string | null;
  fixtureGeneration: number;
};

/**
 * The shown stage belongs to the active task it was chosen for: a change that sets another task,
 * or none, clears it in the same step. The same task answered again (a poll, a status refresh)
 * keeps what the user picked.
 */
export function stageFollowsTask(before: WorkbenchState, after: WorkbenchState): WorkbenchState {
  const was = before.tasks.active?.projectItemId ?? null;
  const is = after.tasks.active?.projectItemId ?? null;
  return was === is || after.selectedStepId === null ? after : { ...after, selectedStepId: null };
}

export function initialWorkbenchState(): WorkbenchState {
  return { ...initialGroups(), view: { section: 'setup', step: 'ai' }, selectedStepId: null, fixtureGeneration: 0 };
}

/** The groups that clearing a group clears after it. */
export const clearChain: Partial<Record<GroupName, GroupName[]>> = {
  project: ['tasks'],
  workspace: ['branch', 'approvals', 'plan'],
  plan: ['context'],
  context: ['proposal'],
  proposal: ['patch'],
  patch: ['validation'],
  validation: ['push'],
  push: ['prStatus'],
  prStatus: ['prFeedback'],
  prFeedback: ['feedbackPlan'],
  feedbackPlan: ['feedbackFix'],
  feedbackFix: ['feedbackPatch'],
};

/** Returns the state with the group back at its initial values, and every group after it. */
export function clearGroup<S extends WorkbenchGroups>(state: S, name: GroupName): S {
  const fresh = initialGroups();
  let next: S = { ...state, [name]: fresh[name] };
  if (name === 'project') {
    next = {
      ...next,
      project: {
        ...fresh.project,
        preferredAssigneeLogin: state.project.preferredAssigneeLogin,
        busy: state.project.busy,
      },
    };
  } else if (name === 'tasks') {
    next = { ...next, tasks: { ...fresh.tasks, filter: state.tasks.filter, busy: state.tasks.busy } };
  }
  for (const after of clearChain[name] ?? []) next = clearGroup(next, after);
  return next;
}

/** The names of the groups that clearing `name` clears, itself first. */
export function clearedBy(name: GroupName): GroupName[] {
  return [name, ...(clearChain[name] ?? []).flatMap(clearedBy)];
}

/**
 * The group back at its initial values, without the groups after it. The reload rules use it: a
 * later stage has a rule of its own that notices when its input went missing, while stages that
 * do not depend on this one (the change summary and push state depend on the scan only) keep
 * what they loaded.
 */
export function resetGroup<S extends WorkbenchGroups>(state: S, name: GroupName): S {
  return { ...state, [name]: initialGroups()[name] };
}
