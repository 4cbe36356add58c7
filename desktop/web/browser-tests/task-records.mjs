// Native answers of the active task's stages and the approval inbox. `taskScript()` is a user
// who claimed task #9 and linked, scanned and trusted its checkout, with every stage record
// drafted; a test overrides the commands it is about.
import {
  branchPreflight,
  changeSummary as changeSummaryOf,
  draftIdentity,
  executionPreview,
  gitOperation,
  pullRequestOperation,
  pullRequestProposal,
  pushPreflight as pushPreflightOf,
  queueItem,
} from '../src/lib/stageRecords.js';
import { nav, tab } from './harness.mjs';
import { activeTask, connection, NOW, policy, poll, setUpScript, T } from './records.mjs';

export const BRANCH = 'work/9-fix-the-retry-loop';
export const REPO = 'acme/rocket';
export const WS = 'ws-rocket';

const subject = {
  userId: 'user-7',
  projectItemId: 'ITEM_9',
  workspaceId: WS,
  repositoryFullName: REPO,
  issueNumber: 9,
  issueTitle: 'Fix the retry loop',
  branchName: BRANCH,
  remoteUrl: `https://github.com/${REPO}.git`,
};
const identity = (id) => draftIdentity(subject, id);

export const workspace = (id = WS, path = '/home/dana/src/rocket', name = 'rocket') => ({
  id,
  path,
  name,
  isGitRepo: true,
  lastOpenedAt: T - 600,
});

export const trust = (workspaceId = WS, trusted = true) => ({
  workspaceId,
  trustedForLocalExecution: trusted,
  trustedAt: trusted ? T - 500 : null,
  updatedAt: T - 500,
});

export const link = (workspaceId = WS, workspacePath = '/home/dana/src/rocket') => ({
  userId: 'user-7',
  projectItemId: 'ITEM_9',
  workspaceId,
  workspacePath,
  linkedAt: T - 400,
});

export const command = (id, kind, label, line, args) => ({
  id,
  kind,
  label,
  command: line,
  source: 'package.json',
  invocation: { executable: 'npm', args, workingDir: null },
});

export const testCommand = command('npm-test', 'test', 'Run tests', 'npm test', ['test']);
export const lintCommand = command('npm-lint', 'lint', 'Lint', 'npm run lint', ['run', 'lint']);

export const scan = (change = {}) => ({
  workspaceId: WS,
  rootPath: '/home/dana/src/rocket',
  generatedAt: T - 300,
  profile: {
    systemType: 'apiService',
    repositoryShape: 'singleProject',
    recommendedSpecialization: 'backend',
    confidence: 82,
    summary: 'API service in TypeScript with Vitest.',
    signals: ['package.json'],
  },
  fingerprint: { fileCount: 1284, totalBytes: 2_621_440, hash: 'f00d' },
  freshness: { status: 'fresh', checkedAt: T - 300, reason: 'Fresh.' },
  files: [
    { path: 'src/retry.ts', language: 'TypeScript', sizeBytes: 2100 },
    { path: 'src/client.ts', language: 'TypeScript', sizeBytes: 3400 },
  ],
  git: { branch: 'main', hasUncommittedChanges: false, remoteUrl: `https://github.com/${REPO}.git`, remoteHost: 'github.com' },
  languages: [{ language: 'TypeScript', fileCount: 2, totalBytes: 5500 }],
  packageManagers: ['npm'],
  frameworks: ['Express', 'Vitest'],
  scripts: [],
  commands: [testCommand, lintCommand],
  configFiles: ['package.json'],
  importantFiles: ['src/retry.ts'],
  risks: [{ level: 'medium', message: 'Retries touch every outbound call.' }],
  limits: { maxFiles: 5000, reached: false },
  ...change,
});

export const preflight = (change = {}) => branchPreflight(subject, { baseBehindCount: 2, checkedAt: T - 200, ...change });

const planCommand = { label: 'Run tests', command: 'npm test', kind: 'test', source: 'package.json' };

export const workPlan = (change = {}) => ({
  ...identity('plan-9'),
  issueTitle: 'Fix the retry loop',
  issueUrl: `https://github.com/${REPO}/issues/9`,
  issueBodySummary: 'Retries never stop after a 503.',
  objective: 'Stop retrying after the configured attempts.',
  contextSummary: 'The retry loop lives in src/retry.ts.',
  branchName: BRANCH,
  fileTargets: [
    { path: 'src/retry.ts', reason: 'The loop itself.' },
    { path: 'src/client.ts', reason: 'Calls the loop.' },
  ],
  steps: [
    { id: 's1', title: 'Count attempts', detail: 'Keep the attempt number.', tone: 'success' },
    { id: 's2', title: 'Stop at the limit', detail: 'Throw the last error.', tone: 'warning' },
  ],
  validationCommands: [planCommand],
  risks: ['Callers may rely on endless retries.'],
  blockers: [],
  source: 'aiProvider',
  aiProvider: 'codex',
  aiModel: 'gpt-5-codex',
  generatedAt: T - 250,
  ...change,
});

export const contextPack = (files = 2, change = {}) => ({
  ...identity('context-9'),
  files: [
    {
      path: 'src/retry.ts',
      reason: 'The loop itself.',
      byteCount: 2100,
      lineCount: 64,
      language: 'TypeScript',
      summary: 'Retries a call with backoff.',
      signals: ['while (true)', 'setTimeout'],
    },
    {
      path: 'src/client.ts',
      reason: 'Calls the loop.',
      byteCount: 3400,
      lineCount: 120,
      language: 'TypeScript',
      summary: 'HTTP client.',
      signals: [],
    },
  ].slice(0, files),
  skipped: [],
  limits: { maxFiles: 8, maxBytesPerFile: 60000, maxTotalBytes: 180000 },
  generatedAt: T - 240,
  ...change,
});

export const proposal = (change = {}) => ({
  ...identity('proposal-9'),
  issueTitle: 'Fix the retry loop',
  branchName: BRANCH,
  summary: 'Bound the retry loop by the configured attempts.',
  files: [
    { path: 'src/retry.ts', intent: 'Stop after maxAttempts.', expectedChanges: ['attempt counter', 'throw last error'], risk: 'medium', newFile: false },
  ],
  validationCommands: [planCommand],
  risks: [],
  blockers: [],
  source: 'aiProvider',
  aiProvider: 'codex',
  aiModel: 'gpt-5-codex',
  queuedActionId: null,
  queuedAt: null,
  generatedAt: T - 230,
  ...change,
});

/** A whole-file rewrite of src/retry.ts that changes one line of six. */
export const rewriteDiff = [
  '--- a/src/retry.ts',
  '+++ b/src/retry.ts',
  '@@ -1,6 +1,6 @@',
  '-export async function retry(call, options) {',
  '-  let attempt = 0;',
  '-  while (true) {',
  '-    attempt += 1;',
  '-    try { return await call(); } catch (error) { await wait(attempt); }',
  '-  }',
  '+export async function retry(call, options) {',
  '+  let attempt = 0;',
  '+  while (attempt < options.maxAttempts) {',
  '+    attempt += 1;',
  '+    try { return await call(); } catch (error) { await wait(attempt); }',
  '+  }',
  '',
].join('\n');

export const hunkDiff = [
  '--- a/src/client.ts',
  '+++ b/src/client.ts',
  '@@ -10,3 +10,4 @@ export function client() {',
  '   const options = defaults();',
  '-  return retry(send, options);',
  '+  options.maxAttempts ??= 5;',
  '+  return retry(send, options);',
  ' }',
  '',
].join('\n');

export const patchPreview = (change = {}) => ({
  ...identity('patch-9'),
  issueTitle: 'Fix the retry loop',
  branchName: BRANCH,
  implementationProposalId: 'proposal-9',
  implementationActionId: '',
  summary: 'Bound the loop and default the attempts to five.',
  files: [
    { path: 'src/retry.ts', changeType: 'modify', summary: 'Stop after maxAttempts.', unifiedDiff: rewriteDiff, risk: 'medium' },
    { path: 'src/client.ts', changeType: 'modify', summary: 'Default to five attempts.', unifiedDiff: hunkDiff, risk: 'low' },
  ],
  validationCommands: [planCommand],
  risks: [],
  blockers: [],
  source: 'aiProvider',
  aiProvider: 'codex',
  aiModel: 'gpt-5-codex',
  queuedActionId: null,
  queuedAt: null,
  generatedAt: T - 220,
  ...change,
});

export const changeSummary = (change = {}) =>
  changeSummaryOf(subject, {
    changedFiles: [
      { path: 'src/retry.ts', status: 'modified', additions: 1, deletions: 1 },
      { path: 'src/client.ts', status: 'modified', additions: 1, deletions: 0 },
    ],
    validationCommands: [testCommand, lintCommand],
    generatedAt: T - 100,
    ...change,
  });

export const pushPreflight = (change = {}) => pushPreflightOf(subject, { checkedAt: T - 90, ...change });

export const prProposal = (change = {}) =>
  pullRequestProposal(subject, 'pr-proposal-9', {
    body: 'Fixes #9.\n\n- Bound the retry loop\n',
    generatedAt: T - 80,
    ...change,
  });

// ---- queue, previews and runs -------------------------------------------------------------------

export const gitOp = (kind, change = {}) => gitOperation(subject, kind, change);

export const prOp = (change = {}) => pullRequestOperation(subject, change);

export const queued = (id, kind, title, change = {}, status = 'pending') =>
  queueItem(
    { id, planId: 'plan-q', workspaceId: WS, status, createdAt: T - 600, updatedAt: T - 120 },
    { title, description: `For issue #9 on ${BRANCH}.`, kind, ...change },
  );

export const branchPrep = (status = 'pending', id = 'act-branch') =>
  queued(id, 'gitOperation', 'Prepare branch for issue #9', { gitOperation: gitOp('createBranch') }, status);
export const patchGate = (status = 'pending', id = 'act-patch') =>
  queued(id, 'fileWrite', 'Apply patch preview for issue #9', {}, status);
export const validationGate = (status = 'pending', id = 'act-test') =>
  queued(id, 'shellCommand', 'Run validation for issue #9: Run tests', { commandInvocation: testCommand.invocation }, status);
export const commitGate = (status = 'pending', id = 'act-commit') =>
  queued(id, 'gitOperation', 'Commit changes for issue #9', { gitOperation: gitOp('commit') }, status);
export const pushGate = (status = 'pending', id = 'act-push') =>
  queued(id, 'gitOperation', 'Push branch for issue #9', { gitOperation: gitOp('push') }, status);
export const prGate = (status = 'pending', id = 'act-pr') =>
  queued(id, 'remoteChange', 'Create draft pull request for issue #9', { githubOperation: prOp() }, status);
export const staleGate = (id = 'act-stale') =>
  queued(id, 'gitOperation', 'Prepare branch for issue #9 in a fork', {
    gitOperation: gitOp('createBranch', { expectedRepository: 'acme/rocket-fork' }),
  });

export const preview = (item, change = {}) => executionPreview(item, { risk: 'medium', generatedAt: T - 60, ...change });

export const runRecord = (actionId, status, change = {}) => ({
  id: `run-${actionId}-${status}`,
  actionId,
  planId: 'plan-q',
  workspaceId: WS,
  mode: 'localCommand',
  status,
  summary: status === 'completed' ? 'Command completed.' : 'Command failed with exit code 1.',
  createdAt: T - 30,
  completedAt: T - 29,
  commandInvocation: null,
  gitOperation: null,
  githubOperation: null,
  exitCode: status === 'completed' ? 0 : 1,
  stdout: status === 'completed' ? '12 tests passed' : '1 test failed',
  stderr: null,
  durationMs: 900,
  ...change,
});

export const executionResult = (actionId, status, message, change = {}) => ({
  actionId,
  message,
  record: runRecord(actionId, status, change),
});

export const approvalAnswer = (actionId, accepted = true, message = 'Approval recorded.') => ({
  actionId,
  accepted,
  message,
  item: null,
});

/** The queue answers: items, with their previews and runs. */
export const queue = (items, records = [], previews = items.map((item) => preview(item))) => ({
  action_queue_list: { value: items },
  execution_preview_list: { value: previews },
  execution_record_list: { value: records },
});

/** Task #9 claimed, its checkout linked, scanned and trusted, every stage record drafted. */
export function taskScript(change = {}) {
  return {
    ...setUpScript({ tasks: poll([], activeTask()) }),
    github_active_task_workspace_link_get: { value: link() },
    workspace_open: { value: workspace() },
    workspace_scan_cached: { value: scan() },
    workspace_scan: { value: scan({ generatedAt: T - 5 }) },
    workspace_trust_get: { value: trust() },
    workspace_recent: { value: [workspace()] },
    github_active_task_branch_preflight: { value: preflight() },
    ...queue([]),
    github_active_task_work_plan_get: { value: workPlan() },
    github_active_task_file_context_get: { value: contextPack() },
    github_active_task_implementation_proposal_get: { value: proposal() },
    github_active_task_patch_preview_get: { value: patchPreview() },
    github_active_task_changes_get: { value: changeSummary() },
    github_active_task_push_preflight: { value: pushPreflight() },
    github_active_task_pr_proposal_get: { value: prProposal() },
    ...change,
  };
}

// ---- review feedback of the open pull request and its fix ---------------------------------------

export const pullRequestSummary = {
  id: 901,
  number: 41,
  state: 'open',
  draft: true,
  title: 'Fix the retry loop (#9)',
  htmlUrl: `https://github.com/${REPO}/pull/41`,
  headBranch: BRANCH,
  baseBranch: 'main',
  headSha: 'c0ffee1234567',
  mergedAt: null,
  closedAt: null,
  completionState: 'draft',
};

/** The status answer of the task's pull request #31, open as a draft. */
export const openPrStatus = () => ({
  connection: connection(),
  automationPolicy: policy(),
  pullRequest: { ...pullRequestSummary, id: 931, number: 31, htmlUrl: `https://github.com/${REPO}/pull/31` },
  activeTask: activeTask(),
  doneTransitioned: false,
  message: 'PR #31 is open as a draft.',
});

/** The feedback answer: one failing and one pending check, changes requested, one inline comment. */
export const feedbackResult = (change = {}) => ({
  connection: connection(),
  automationPolicy: policy(),
  pullRequest: pullRequestSummary,
  activeTask: null,
  checks: {
    state: 'failing',
    totalCount: 3,
    successCount: 1,
    pendingCount: 1,
    failureCount: 1,
    neutralCount: 0,
    skippedCount: 0,
    runs: [
      { name: 'lint', status: 'completed', conclusion: 'success', detailsUrl: null, startedAt: T - 70, completedAt: T - 60 },
      { name: 'unit tests', status: 'completed', conclusion: 'failure', detailsUrl: null, startedAt: T - 70, completedAt: T - 50 },
      { name: 'e2e', status: 'in_progress', conclusion: null, detailsUrl: null, startedAt: T - 40, completedAt: null },
    ],
  },
  reviews: {
    decision: 'changesRequested',
    totalReviews: 1,
    reviewCommentCount: 1,
    reviews: [{ id: 1, state: 'changesRequested', userLogin: 'mona', bodyExcerpt: 'Please stop at the limit.', htmlUrl: null, submittedAt: T - 30 }],
    comments: [
      { id: 2, userLogin: 'mona', path: 'src/retry.ts', line: 3, bodyExcerpt: 'This loop never ends.', htmlUrl: null, createdAt: T - 30 },
    ],
  },
  warnings: [],
  message: 'PR #41 has 1 failing check and requested changes.',
  ...change,
});

export const feedbackPlan = (change = {}) => ({
  ...identity('feedback-plan-9'),
  issueTitle: 'Fix the retry loop',
  branchName: BRANCH,
  pullRequestNumber: 41,
  pullRequestUrl: `https://github.com/${REPO}/pull/41`,
  summary: 'Address 3 feedback signals on PR #41.',
  signals: [
    { kind: 'checkFailure', title: 'unit tests', detail: 'Check completed with conclusion failure.', tone: 'error', url: null, path: null, line: null },
    { kind: 'reviewChange', title: 'Changes requested by mona', detail: 'Please stop at the limit.', tone: 'error', url: null, path: null, line: null },
    { kind: 'reviewComment', title: 'src/retry.ts:3 from mona', detail: 'This loop never ends.', tone: 'warning', url: null, path: 'src/retry.ts', line: 3 },
  ],
  fileTargets: [{ path: 'src/retry.ts', reason: 'Named by a review comment.' }],
  steps: [{ id: 'fix', title: 'Fix the loop', detail: 'Stop at maxAttempts.', tone: 'warning' }],
  validationCommands: [],
  risks: [],
  blockers: [],
  source: 'localHeuristic',
  generatedAt: T - 20,
  ...change,
});

export const feedbackFix = (change = {}) => ({
  ...identity('feedback-fix-9'),
  issueTitle: 'Fix the retry loop',
  branchName: BRANCH,
  pullRequestNumber: 41,
  pullRequestUrl: `https://github.com/${REPO}/pull/41`,
  feedbackWorkPlanId: 'feedback-plan-9',
  summary: 'Stop the loop at maxAttempts as the review asks.',
  files: [{ path: 'src/retry.ts', intent: 'Bound the loop.', expectedChanges: ['loop condition'], risk: 'low', newFile: false }],
  validationCommands: [],
  risks: [],
  blockers: [],
  source: 'aiProvider',
  aiProvider: 'codex',
  aiModel: 'Codex CLI',
  queuedActionId: null,
  queuedAt: null,
  generatedAt: T - 15,
  ...change,
});

export const feedbackFixPatch = (change = {}) =>
  patchPreview({
    ...identity('active-task-feedback-fix-patch-preview-9'),
    implementationProposalId: 'feedback-fix-9',
    implementationActionId: 'act-fix',
    summary: 'Bound the loop by maxAttempts.',
    files: [{ path: 'src/retry.ts', changeType: 'modify', summary: 'Stop after maxAttempts.', unifiedDiff: rewriteDiff, risk: 'low' }],
    aiModel: 'Codex CLI',
    generatedAt: T - 10,
    ...change,
  });

export const fixGate = (status = 'pending', id = 'act-fix') =>
  queued(id, 'fileWrite', 'Approve feedback fix proposal for issue #9', {}, status);
export const fixPatchGate = (status = 'pending', id = 'act-fix-patch') =>
  queued(id, 'fileWrite', 'Apply feedback fix patch preview for issue #9', {}, status);

/** The app opened on task #9 with `script`, at the named stage tab when one is given. */
export async function openTask(app, script, { stage, scheme = 'dark' } = {}) {
  const page = await app.open({ script, scheme, clock: NOW });
  await nav(page, /Active task/).click();
  await page.getByRole('heading', { name: /#9\s*Fix the retry loop/ }).waitFor();
  if (stage) await tab(page, stage).click();
  return page;
}
