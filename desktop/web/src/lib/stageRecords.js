// @ts-check
// Records of an active task's stages and its queued actions, built around one task with the
// values a fresh record has: a clean tree on "main", nothing blocked, nothing queued yet. The mock
// fixture and the browser tests' records both start from these and change what they are about.
// Plain JavaScript, so the browser tests (plain Node) import it as it is.

/**
 * The task a record is about.
 * @typedef {{
 *   userId: string;
 *   projectItemId: string;
 *   workspaceId: string;
 *   repositoryFullName: string;
 *   issueNumber: number;
 *   issueTitle: string;
 *   branchName: string;
 *   remoteUrl: string;
 * }} StageSubject
 */

/** @typedef {import('./records').GitBranchPreflightResult} GitBranchPreflightResult */
/** @typedef {import('./records').ActiveTaskChangeSummary} ActiveTaskChangeSummary */
/** @typedef {import('./records').ActiveTaskPushPreflight} ActiveTaskPushPreflight */
/** @typedef {import('./records').ActiveTaskPullRequestProposal} ActiveTaskPullRequestProposal */
/** @typedef {import('./schemas').ActionQueueItem} ActionQueueItem */
/** @typedef {import('./schemas').ActionProposal} ActionProposal */
/** @typedef {import('./schemas').ExecutionPreview} ExecutionPreview */

/**
 * The keys every drafted record of the task starts with.
 * @param {StageSubject} subject
 * @param {string} id
 */
export const draftIdentity = (subject, id) => ({
  id,
  userId: subject.userId,
  projectItemId: subject.projectItemId,
  workspaceId: subject.workspaceId,
  repositoryFullName: subject.repositoryFullName,
  issueNumber: subject.issueNumber,
});

/**
 * @param {StageSubject} subject
 * @param {Partial<GitBranchPreflightResult>} change
 * @returns {GitBranchPreflightResult}
 */
export const branchPreflight = (subject, change = {}) => ({
  workspaceId: subject.workspaceId,
  currentBranch: 'main',
  targetBranch: subject.branchName,
  baseBranch: 'main',
  baseBranchExists: true,
  baseRemoteExists: true,
  baseAheadCount: 0,
  baseBehindCount: 0,
  targetBranchExists: false,
  workingTreeClean: true,
  remoteUrl: subject.remoteUrl,
  remoteRepository: subject.repositoryFullName,
  expectedRepository: subject.repositoryFullName,
  operation: 'createBranch',
  canQueue: true,
  alreadyPrepared: false,
  blockers: [],
  warnings: [],
  checkedAt: 0,
  ...change,
});

/**
 * The task's working tree with changes, on its branch.
 * @param {StageSubject} subject
 * @param {Partial<ActiveTaskChangeSummary>} change
 * @returns {ActiveTaskChangeSummary}
 */
export const changeSummary = (subject, change = {}) => ({
  workspaceId: subject.workspaceId,
  repositoryFullName: subject.repositoryFullName,
  issueNumber: subject.issueNumber,
  issueTitle: subject.issueTitle,
  branchName: subject.branchName,
  currentBranch: subject.branchName,
  expectedRepository: subject.repositoryFullName,
  remoteRepository: subject.repositoryFullName,
  workingTreeClean: false,
  changedFiles: [],
  validationCommands: [],
  commitMessage: `${subject.issueTitle} (#${subject.issueNumber})`,
  blockers: [],
  warnings: [],
  generatedAt: 0,
  ...change,
});

/**
 * One local commit on the task's branch, not pushed yet.
 * @param {StageSubject} subject
 * @param {Partial<ActiveTaskPushPreflight>} change
 * @returns {ActiveTaskPushPreflight}
 */
export const pushPreflight = (subject, change = {}) => ({
  workspaceId: subject.workspaceId,
  repositoryFullName: subject.repositoryFullName,
  issueNumber: subject.issueNumber,
  issueTitle: subject.issueTitle,
  branchName: subject.branchName,
  baseBranch: 'main',
  currentBranch: subject.branchName,
  expectedRepository: subject.repositoryFullName,
  remoteRepository: subject.repositoryFullName,
  remoteUrl: subject.remoteUrl,
  upstream: null,
  remoteBranchExists: false,
  workingTreeClean: true,
  aheadCount: 1,
  behindCount: 0,
  hasLocalCommits: true,
  canQueue: true,
  blockers: [],
  warnings: [`Remote branch origin/${subject.branchName} does not exist yet. The push will publish it and set upstream.`],
  checkedAt: 0,
  ...change,
});

/**
 * @param {StageSubject} subject
 * @param {string} id
 * @param {Partial<ActiveTaskPullRequestProposal>} change
 * @returns {ActiveTaskPullRequestProposal}
 */
export const pullRequestProposal = (subject, id, change = {}) => ({
  ...draftIdentity(subject, id),
  issueTitle: subject.issueTitle,
  branchName: subject.branchName,
  baseBranch: 'main',
  title: subject.issueTitle,
  body: `Fixes #${subject.issueNumber}.`,
  draft: true,
  blockers: [],
  warnings: [],
  generatedAt: 0,
  ...change,
});

/**
 * A Git operation on the task's branch, based on "main".
 * @param {StageSubject} subject
 * @param {'createBranch' | 'switchBranch' | 'commit' | 'push'} kind
 * @param {object} change
 */
export const gitOperation = (subject, kind, change = {}) => ({
  kind,
  targetBranch: subject.branchName,
  baseBranch: 'main',
  expectedRepository: subject.repositoryFullName,
  commitMessage: null,
  filePaths: [],
  ...change,
});

/**
 * A draft pull request from the task's branch into "main".
 * @param {StageSubject} subject
 * @param {object} change
 */
export const pullRequestOperation = (subject, change = {}) => ({
  kind: /** @type {const} */ ('createPullRequest'),
  userId: subject.userId,
  repositoryFullName: subject.repositoryFullName,
  headBranch: subject.branchName,
  baseBranch: 'main',
  title: subject.issueTitle,
  body: `Fixes #${subject.issueNumber}.`,
  draft: true,
  issueNumber: subject.issueNumber,
  ...change,
});

/**
 * A queued action: pending unless `status` says otherwise, its decision following its status.
 * @param {{ id: string; planId: string; workspaceId: string; status?: ActionQueueItem['status']; createdAt: number; updatedAt: number }} item
 * @param {Partial<ActionProposal> & Pick<ActionProposal, 'title' | 'kind'>} action
 * @returns {ActionQueueItem}
 */
export function queueItem({ id, planId, workspaceId, status = 'pending', createdAt, updatedAt }, action) {
  return {
    id,
    planId,
    workspaceId,
    action: {
      id,
      description: '',
      risk: 'medium',
      requiresApproval: true,
      commandInvocation: null,
      gitOperation: null,
      githubOperation: null,
      ...action,
    },
    status,
    decision: status === 'pending' ? null : status,
    createdAt,
    updatedAt,
  };
}

/**
 * The preview of a queued action in a trusted workspace under the approved-local policy.
 * @param {ActionQueueItem} item
 * @param {Partial<ExecutionPreview>} change
 * @returns {ExecutionPreview}
 */
export const executionPreview = (item, change = {}) => ({
  actionId: item.id,
  planId: item.planId,
  workspaceId: item.workspaceId,
  actionKind: item.action.kind,
  risk: item.action.risk,
  queueStatus: item.status,
  policyMode: 'approvedLocal',
  dryRunAvailable: true,
  localExecutionAllowed: item.status === 'approved',
  localExecutionAvailable: true,
  workspaceTrusted: true,
  localCommandTimeoutSecs: 120,
  blockedReason: null,
  previewLines: [],
  generatedAt: 0,
  ...change,
});
