// Records for the page's unit tests: one active task and builders of queued actions, previews and
// runs around it, and the AI readiness. Only tests import this file.
import type { GitHubActiveTask } from '../lib/records';
import { gitOperation, pullRequestOperation, type StageSubject } from '../lib/stageRecords.js';
import type {
  ActionExecutionRecord,
  ActionProposal,
  ActionQueueItem,
  AiProviderReadiness,
  ExecutionPreview,
  WorkspaceScanResult,
} from '../lib/schemas';

export const T = 1_781_947_800;
export const NOW = T * 1000;

export const task: GitHubActiveTask = {
  userId: 'user-7',
  projectItemId: 'ITEM_9',
  projectTitle: 'Rocket Roadmap',
  repositoryFullName: 'acme/rocket',
  number: 9,
  title: 'Fix the retry loop',
  url: 'https://github.com/acme/rocket/issues/9',
  statusName: 'In Progress',
  assigneeLogin: 'octo',
  branchName: 'work/9-fix-the-retry-loop',
  updatedAt: null,
  claimedAt: T - 120,
};

type ItemChange = Partial<Omit<ActionQueueItem, 'action'>> & { action?: Partial<ActionProposal> };

export function item(id: string, change: ItemChange = {}): ActionQueueItem {
  const { action, ...rest } = change;
  return {
    id,
    planId: 'plan-1',
    workspaceId: 'ws-1',
    status: 'pending',
    decision: null,
    createdAt: T - 600,
    updatedAt: T - 300,
    ...rest,
    action: {
      id,
      title: 'Read the task',
      description: '',
      kind: 'readOnly',
      risk: 'low',
      requiresApproval: true,
      commandInvocation: null,
      gitOperation: null,
      githubOperation: null,
      ...action,
    },
  };
}

// The task as the stage records see it.
export const subject: StageSubject = {
  userId: task.userId,
  projectItemId: task.projectItemId,
  workspaceId: 'ws-1',
  repositoryFullName: task.repositoryFullName,
  issueNumber: task.number,
  issueTitle: task.title,
  branchName: task.branchName,
  remoteUrl: 'https://github.com/acme/rocket.git',
};

export const gitOp = (kind: 'createBranch' | 'switchBranch' | 'commit' | 'push', change: object = {}) =>
  gitOperation(subject, kind, change);

export const prOp = (change: object = {}) => pullRequestOperation(subject, change);

export const invocation = (executable = 'npm', args = ['test'], workingDir: string | null = null) => ({
  executable,
  args,
  workingDir,
});

export function preview(actionId: string, change: Partial<ExecutionPreview> = {}): ExecutionPreview {
  return {
    actionId,
    planId: 'plan-1',
    workspaceId: 'ws-1',
    actionKind: 'readOnly',
    risk: 'low',
    queueStatus: 'approved',
    policyMode: 'approvedLocal',
    dryRunAvailable: true,
    localExecutionAllowed: true,
    localExecutionAvailable: true,
    workspaceTrusted: true,
    localCommandTimeoutSecs: 120,
    blockedReason: null,
    previewLines: [],
    generatedAt: T,
    ...change,
  };
}

export function run(
  actionId: string,
  status: ActionExecutionRecord['status'],
  createdAt = T - 60,
  change: Partial<ActionExecutionRecord> = {},
): ActionExecutionRecord {
  return {
    id: `run-${actionId}-${createdAt}-${status}`,
    actionId,
    planId: 'plan-1',
    workspaceId: 'ws-1',
    mode: 'localCommand',
    status,
    summary: `Run ${status}.`,
    createdAt,
    completedAt: createdAt + 1,
    commandInvocation: null,
    gitOperation: null,
    githubOperation: null,
    exitCode: status === 'completed' ? 0 : 1,
    stdout: null,
    stderr: null,
    durationMs: 1000,
    interrupted: null,
    ...change,
  };
}

export function scan(change: Partial<WorkspaceScanResult> = {}): WorkspaceScanResult {
  return {
    workspaceId: 'ws-1',
    rootPath: '/home/dana/src/rocket',
    generatedAt: T - 30,
    profile: {
      systemType: 'apiService',
      repositoryShape: 'singleProject',
      recommendedSpecialization: 'backend',
      confidence: 80,
      summary: 'API service in TypeScript.',
      signals: [],
    },
    fingerprint: { fileCount: 1234, totalBytes: 2_621_440, hash: 'h' },
    freshness: { status: 'fresh', checkedAt: T - 30, reason: 'Fresh.' },
    files: [],
    git: {
      branch: 'main',
      hasUncommittedChanges: false,
      remoteUrl: 'https://github.com/acme/rocket.git',
      remoteHost: 'github.com',
    },
    languages: [],
    packageManagers: [],
    frameworks: [],
    scripts: [],
    commands: [],
    configFiles: [],
    importantFiles: [],
    risks: [],
    limits: { maxFiles: 5000, reached: false },
    ...change,
  };
}

/** A ready Codex readiness, signed in, with the change applied. */
export function readiness(change: Partial<AiProviderReadiness> = {}): AiProviderReadiness {
  return {
    config: { version: 1, mode: 'bringYourOwn', hostedProvider: 'codex', updatedAt: 0 },
    status: 'ready',
    activeProvider: 'codex',
    canDraftWithAi: true,
    accountAuthenticated: true,
    missing: [],
    message: 'Codex account session is ready.',
    runtimeDetails: null,
    ...change,
  };
}

/** Codex installed but not signed in. */
export const signedOutReadiness = readiness({
  status: 'needsConfiguration',
  canDraftWithAi: false,
  accountAuthenticated: false,
  message: 'Codex is not signed in.',
});
