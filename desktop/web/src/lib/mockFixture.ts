import type {
  ActiveTaskChangeSummary,
  ActiveTaskPullRequestProposal,
  ActiveTaskPushPreflight,
  GitBranchPreflightResult,
  GitHubActiveTask,
  GitHubActiveTaskWorkspaceLink,
  GitHubAppConnectionStatus,
  GitHubProjectAutomationPolicy,
  GitHubProjectSummary,
  GitHubReadyTask,
  GitHubRepositorySelection,
  GitHubRepositorySummary,
  GitHubTaskRule,
  NativeRecord,
} from './records';
import type {
  ActionQueueItem,
  ActiveTaskFileContextPack,
  ActiveTaskImplementationProposal,
  ActiveTaskPatchPreview,
  ActiveTaskWorkPlan,
  AiProviderReadiness,
  ExecutionPreview,
  ProjectCommand,
  WorkspaceScanResult,
  WorkspaceSummary,
  WorkspaceTrust,
} from './schemas';
import {
  branchPreflight,
  changeSummary,
  draftIdentity,
  executionPreview,
  pullRequestOperation,
  pullRequestProposal,
  pushPreflight,
  queueItem as queued,
  type StageSubject,
} from './stageRecords.js';

const ORG = 'northwind-labs';
const REPO = 'payments-api';
const FULL_NAME = `${ORG}/${REPO}`;
const BOT = 'brimvale-bot';
const ISSUE = 412;
const ISSUE_TITLE = 'Webhook handler drops events with body > 1MB';
const BRANCH = 'work/412-webhook-handler-drops-events-with-body-1mb';
const PROJECT_ITEM = 'PVTI_mock_412';
const WORKSPACE_ID = 'ws-5f1c2a9b7e3d4c61';
const WORKSPACE_PATH = `/home/dana/src/${REPO}`;

export type MockFixture = ReturnType<typeof buildMockFixture>;

/** One consistent set of records for every screen, dated relative to the clock at the call. */
export function buildMockFixture(userId: string, now = Date.now()) {
  const t = Math.floor(now / 1000);
  const s = t - 480;

  const connection = {
    installationId: 51_820_733,
    verificationStatus: 'verified',
    connectedAt: t - 3600,
    verifiedAt: t - 3540,
    accountLogin: ORG,
    accountType: 'Organization',
    repositorySelection: 'selected',
    lastVerificationError: null,
  };

  const aiReadiness: AiProviderReadiness = {
    config: { version: 1, mode: 'bringYourOwn', hostedProvider: 'codex', updatedAt: t - 3600 },
    status: 'ready',
    activeProvider: 'codex',
    canDraftWithAi: true,
    accountAuthenticated: true,
    missing: [],
    message: 'Codex account session is ready.',
    runtimeDetails: {
      runtimeName: 'codex-cli',
      runtimeVersion: '0.48.0-alpha.3',
      runtimeHomePath: '/home/dana/.codex',
      accountEmail: 'dana@northwind-labs.dev',
      organizationName: 'Northwind Labs',
      organizationId: 'org-7Hq2Lk',
      defaultModel: 'gpt-5-codex',
      sessionExpiresAt: t + 518_400,
      lastCall: { completedAt: t - 120, latencyMs: 412, tokens: 1840 },
    },
  };

  const repositories: GitHubRepositorySummary[] = [
    {
      id: 700_101,
      owner: ORG,
      name: REPO,
      fullName: FULL_NAME,
      private: true,
      htmlUrl: `https://github.com/${FULL_NAME}`,
      defaultBranch: 'main',
      description: 'Payments API and webhook service',
      archived: false,
      disabled: false,
    },
    {
      id: 700_102,
      owner: ORG,
      name: 'web-app',
      fullName: `${ORG}/web-app`,
      private: true,
      htmlUrl: `https://github.com/${ORG}/web-app`,
      defaultBranch: 'main',
      description: 'Customer web app',
      archived: false,
      disabled: false,
    },
  ];
  const first = repositories[0];
  const selectedRepository: GitHubRepositorySelection = {
    id: first.id,
    owner: first.owner,
    name: first.name,
    fullName: first.fullName,
    htmlUrl: first.htmlUrl,
    private: first.private,
    defaultBranch: first.defaultBranch,
    selectedAt: t - 1800,
  };

  const options = [
    { id: 'opt-ready', name: 'Ready' },
    { id: 'opt-progress', name: 'In Progress' },
    { id: 'opt-review', name: 'In Review' },
    { id: 'opt-done', name: 'Done' },
  ];
  const projects: GitHubProjectSummary[] = [
    {
      id: 'PVT_mock_7',
      number: 7,
      title: 'Payments Platform',
      url: `https://github.com/orgs/${ORG}/projects/7`,
      statusField: { id: 'PVTSSF_mock_status', name: 'Status', options },
    },
  ];

  const automationPolicy: GitHubProjectAutomationPolicy = {
    projectId: 'PVT_mock_7',
    projectTitle: 'Payments Platform',
    statusFieldId: 'PVTSSF_mock_status',
    statusFieldName: 'Status',
    readyStatusOptionId: 'opt-ready',
    readyStatusName: 'Ready',
    inProgressStatusOptionId: 'opt-progress',
    inProgressStatusName: 'In Progress',
    reviewStatusOptionId: 'opt-review',
    reviewStatusName: 'In Review',
    doneStatusOptionId: 'opt-done',
    doneStatusName: 'Done',
    mainBranch: 'main',
    branchNamePattern: 'work/{issueNumber}-{issueSlug}',
    assigneeLogin: BOT,
    pullRequestMode: 'gated',
    pullRequestDraft: true,
    reviewTransitionMode: 'afterPullRequest',
    doneTransitionMode: 'afterPullRequestMerge',
    updatedAt: t - 1500,
  };

  const githubStatus: GitHubAppConnectionStatus & NativeRecord = {
    status: 'connected',
    appConfigured: true,
    verificationConfigured: true,
    connection,
    selectedRepository,
    automationPolicy,
    message: `GitHub App verified on ${ORG} with selected repositories.`,
  };

  const taskRules: GitHubTaskRule[] = [
    { id: 'repo-scope', label: 'Repository scope', description: `Issue belongs to ${FULL_NAME}.` },
    { id: 'project-status', label: 'Ready status', description: 'Project item Status is Ready.' },
    { id: 'assignee-filter', label: 'Assignee', description: `Issue is assigned to @${BOT}.` },
  ];

  const readyTasks: GitHubReadyTask[] = [
    {
      projectItemId: 'PVTI_mock_418',
      repositoryFullName: FULL_NAME,
      number: 418,
      title: 'Retry idempotency keys after 409 from the ledger',
      statusName: 'Ready',
      assignees: [BOT],
      labels: ['bug', 'payments'],
      updatedAt: t - 7200,
      branchName: 'work/418-retry-idempotency-keys-after-409',
      url: `https://github.com/${FULL_NAME}/issues/418`,
    },
    {
      projectItemId: 'PVTI_mock_397',
      repositoryFullName: FULL_NAME,
      number: 397,
      title: 'Document webhook signature rotation',
      statusName: 'Ready',
      assignees: [BOT],
      labels: ['docs'],
      updatedAt: t - 86_400,
      branchName: 'work/397-document-webhook-signature-rotation',
      url: `https://github.com/${FULL_NAME}/issues/397`,
    },
  ];

  const activeTask: GitHubActiveTask = {
    userId,
    projectItemId: PROJECT_ITEM,
    projectId: 'PVT_mock_7',
    projectTitle: 'Payments Platform',
    repositoryFullName: FULL_NAME,
    number: ISSUE,
    title: ISSUE_TITLE,
    issueBody: 'Stripe retries webhooks whose body exceeds 1 MB; our handler rejects them with 413 and the event is lost.',
    url: `https://github.com/${FULL_NAME}/issues/${ISSUE}`,
    state: 'open',
    statusName: 'In Progress',
    statusOptionId: 'opt-progress',
    assigneeLogin: BOT,
    labels: ['bug', 'webhooks', 'p1'],
    branchName: BRANCH,
    updatedAt: t - 720,
    claimedAt: t - 720,
  };

  const subject: StageSubject = {
    userId,
    projectItemId: PROJECT_ITEM,
    workspaceId: WORKSPACE_ID,
    repositoryFullName: FULL_NAME,
    issueNumber: ISSUE,
    issueTitle: ISSUE_TITLE,
    branchName: BRANCH,
    remoteUrl: `git@github.com:${FULL_NAME}.git`,
  };

  const activeTaskWorkspaceLink: GitHubActiveTaskWorkspaceLink = {
    userId,
    projectItemId: PROJECT_ITEM,
    workspaceId: WORKSPACE_ID,
    workspacePath: WORKSPACE_PATH,
    linkedAt: t - 600,
  };
  const activeTaskWorkspace: WorkspaceSummary = {
    id: WORKSPACE_ID,
    path: WORKSPACE_PATH,
    name: REPO,
    isGitRepo: true,
    lastOpenedAt: t - 600,
  };

  const testCommand: ProjectCommand = {
    id: 'npm-test',
    kind: 'test',
    label: 'Run tests',
    command: 'npm test',
    source: 'package.json',
    invocation: { executable: 'npm', args: ['test'], workingDir: null },
  };
  const typecheckCommand: ProjectCommand = {
    id: 'npm-typecheck',
    kind: 'lint',
    label: 'Type check',
    command: 'npm run typecheck',
    source: 'package.json',
    invocation: { executable: 'npm', args: ['run', 'typecheck'], workingDir: null },
  };

  const activeTaskScan: WorkspaceScanResult = {
    workspaceId: WORKSPACE_ID,
    rootPath: WORKSPACE_PATH,
    generatedAt: s,
    profile: {
      systemType: 'apiService',
      repositoryShape: 'monorepo',
      recommendedSpecialization: 'backend',
      confidence: 86,
      summary: 'TypeScript API service with Express webhooks and a Postgres ledger.',
      signals: ['express routes', 'stripe webhooks', 'vitest suite'],
    },
    fingerprint: { fileCount: 3, totalBytes: 9_214, hash: 'fnv1a:8c41e02d9b7a1f36' },
    freshness: {
      status: 'fresh',
      checkedAt: s,
      reason: 'Cached scan matches the current file-count, size, and modification fingerprint.',
    },
    files: [
      { path: 'src/webhooks/stripe.ts', language: 'TypeScript', sizeBytes: 4_210 },
      { path: 'src/server.ts', language: 'TypeScript', sizeBytes: 2_904 },
      { path: 'package.json', language: 'JSON', sizeBytes: 2_100 },
    ],
    git: {
      branch: 'main',
      hasUncommittedChanges: false,
      remoteUrl: `git@github.com:${FULL_NAME}.git`,
      remoteHost: 'github.com',
    },
    languages: [
      { language: 'TypeScript', fileCount: 2, totalBytes: 7_114 },
      { language: 'JSON', fileCount: 1, totalBytes: 2_100 },
      { language: 'Markdown', fileCount: 0, totalBytes: 0 },
    ],
    packageManagers: ['npm'],
    frameworks: ['Express', 'Stripe', 'Vitest'],
    scripts: [
      { source: 'package.json', name: 'test', command: 'vitest run' },
      { source: 'package.json', name: 'typecheck', command: 'tsc --noEmit' },
      { source: 'package.json', name: 'dev', command: 'tsx watch src/server.ts' },
    ],
    commands: [testCommand, typecheckCommand],
    configFiles: ['package.json', 'tsconfig.json'],
    importantFiles: ['src/webhooks/stripe.ts', 'src/server.ts'],
    risks: [{ level: 'medium', message: 'Webhook handlers change money movement; keep the patch narrow.' }],
    limits: { maxFiles: 900, reached: false },
  };

  const activeTaskWorkspaceTrust: WorkspaceTrust = {
    workspaceId: WORKSPACE_ID,
    trustedForLocalExecution: true,
    trustedAt: t - 540,
    updatedAt: t - 540,
  };

  const activeTaskBranchPreflight: GitBranchPreflightResult = branchPreflight(subject, {
    baseBehindCount: 2,
    warnings: ['Local main is 2 commits behind origin/main; the branch starts from origin/main.'],
    checkedAt: s + 30,
  });

  const planId = `plan-mock-${ISSUE}`;
  const proposalActionId = `action-mock-${ISSUE}-proposal`;
  const patchActionId = `action-mock-${ISSUE}-patch`;
  const patchedFiles = ['src/webhooks/stripe.ts', 'src/server.ts'];

  const queueItem = (
    id: string,
    kind: ActionQueueItem['action']['kind'],
    title: string,
    description: string,
    status: ActionQueueItem['status'],
    createdAt: number,
    extra: Partial<ActionQueueItem['action']> = {},
  ): ActionQueueItem =>
    queued(
      { id, planId, workspaceId: WORKSPACE_ID, status, createdAt, updatedAt: status === 'approved' ? s + 150 : createdAt },
      { title, description, kind, risk: kind === 'readOnly' ? 'low' : 'medium', ...extra },
    );

  const activeTaskActions: ActionQueueItem[] = [
    queueItem(
      proposalActionId,
      'readOnly',
      `Approve implementation proposal for issue #${ISSUE}`,
      `Review-approved implementation proposal for issue #${ISSUE} on branch ${BRANCH}.`,
      'approved',
      s + 120,
    ),
    queueItem(
      patchActionId,
      'fileWrite',
      `Apply patch preview for issue #${ISSUE}`,
      `Apply reviewed patch preview for issue #${ISSUE} on branch ${BRANCH}. File scope: ${patchedFiles.join(', ')}.`,
      'pending',
      s + 240,
    ),
    queueItem(
      `action-mock-${ISSUE}-validation`,
      'shellCommand',
      `Run validation for issue #${ISSUE}: Run tests`,
      `Run the scanner-detected test command on branch ${BRANCH}.`,
      'pending',
      s + 320,
      { commandInvocation: testCommand.invocation },
    ),
    queueItem(
      `action-mock-${ISSUE}-pr`,
      'remoteChange',
      `Create draft pull request for issue #${ISSUE}`,
      `Open a draft pull request from ${BRANCH} into main through the GitHub App.`,
      'pending',
      s + 380,
      {
        risk: 'high',
        githubOperation: pullRequestOperation(subject, { title: `#${ISSUE}: raise Stripe webhook body limit` }),
      },
    ),
  ];

  const activeTaskPreviews: ExecutionPreview[] = activeTaskActions.map((item) =>
    executionPreview(item, {
      localExecutionAllowed: item.status !== 'denied',
      localCommandTimeoutSecs: 600,
      previewLines:
        item.action.kind === 'fileWrite'
          ? patchedFiles.map((path) => `Would modify ${path}`)
          : item.action.kind === 'remoteChange'
            ? ['Would create a draft pull request via GitHub App', 'Would leave merge and final Done transition to later gates']
            : [`Would execute: ${item.action.title}`],
      generatedAt: s + 400,
    }),
  );

  const validationCommands = [
    { label: 'Run tests', command: 'npm test', kind: 'test' as const, source: 'package.json' },
    { label: 'Type check', command: 'npm run typecheck', kind: 'lint' as const, source: 'package.json' },
  ];

  const activeTaskWorkPlan: ActiveTaskWorkPlan = {
    ...draftIdentity(subject, `plan-${ISSUE}-mock`),
    issueTitle: ISSUE_TITLE,
    issueUrl: activeTask.url as string,
    issueBodySummary: 'Webhook bodies above 1 MB are rejected with 413 and never processed.',
    objective: 'Accept Stripe webhook bodies up to 5 MB without weakening signature checks.',
    contextSummary: 'Express JSON parser limit is set globally in src/server.ts; the webhook route reads the raw body.',
    branchName: BRANCH,
    fileTargets: [
      { path: 'src/webhooks/stripe.ts', reason: 'Raw body parser for the webhook route.' },
      { path: 'src/server.ts', reason: 'Global JSON limit that applies before the route.' },
      { path: 'test/webhooks.test.ts', reason: 'Cover a 2 MB signed event.' },
    ],
    steps: [
      { id: 'step-1', title: 'Raise the webhook body limit', detail: 'Give the route its own 5 MB raw parser.', tone: 'success' },
      { id: 'step-2', title: 'Keep the global limit', detail: 'Other routes stay at 1 MB.', tone: 'warning' },
      { id: 'step-3', title: 'Add a regression test', detail: 'A signed 2 MB event is accepted.', tone: 'success' },
    ],
    validationCommands,
    risks: ['Larger bodies raise memory use per request.'],
    blockers: [],
    source: 'aiProvider',
    aiProvider: 'codex',
    aiModel: 'gpt-5-codex',
    generatedAt: s,
  };

  const activeTaskFileContextPack: ActiveTaskFileContextPack = {
    ...draftIdentity(subject, `context-${ISSUE}-mock`),
    files: activeTaskWorkPlan.fileTargets.map((target, index) => ({
      path: target.path,
      reason: target.reason,
      byteCount: [4_210, 2_904, 1_180][index],
      lineCount: [126, 88, 41][index],
      language: 'TypeScript',
      summary: ['Stripe webhook route and signature check.', 'Server set-up and parsers.', 'Webhook tests.'][index],
      signals: index === 0 ? ['express.raw', 'constructEvent'] : [],
    })),
    skipped: [],
    limits: { maxFiles: 8, maxBytesPerFile: 60_000, maxTotalBytes: 180_000 },
    generatedAt: s + 45,
  };

  const activeTaskImplementationProposal: ActiveTaskImplementationProposal = {
    ...draftIdentity(subject, `proposal-${ISSUE}-mock`),
    issueTitle: ISSUE_TITLE,
    branchName: BRANCH,
    summary: 'Give the webhook route its own 5 MB raw parser and keep the global 1 MB JSON limit.',
    files: [
      {
        path: 'src/webhooks/stripe.ts',
        intent: 'Use a 5 MB raw parser on the webhook route.',
        expectedChanges: ['express.raw limit 5mb'],
        risk: 'medium',
        newFile: false,
      },
      {
        path: 'src/server.ts',
        intent: 'Mount the webhook router before the global JSON parser.',
        expectedChanges: ['router order'],
        risk: 'low',
        newFile: false,
      },
    ],
    validationCommands,
    risks: ['Route order matters; a later parser would consume the raw body.'],
    blockers: [],
    source: 'aiProvider',
    aiProvider: 'codex',
    aiModel: 'gpt-5-codex',
    queuedActionId: proposalActionId,
    queuedAt: s + 120,
    generatedAt: s + 90,
  };

  const activeTaskPatchPreview: ActiveTaskPatchPreview = {
    ...draftIdentity(subject, `patch-${ISSUE}-mock`),
    issueTitle: ISSUE_TITLE,
    branchName: BRANCH,
    implementationProposalId: activeTaskImplementationProposal.id,
    implementationActionId: proposalActionId,
    summary: 'Raise the webhook body limit to 5 MB on its own route.',
    files: [
      {
        path: 'src/webhooks/stripe.ts',
        changeType: 'modify',
        summary: 'Raw parser limit 5mb.',
        unifiedDiff:
          '--- a/src/webhooks/stripe.ts\n+++ b/src/webhooks/stripe.ts\n@@ -12,3 +12,3 @@\n export const stripeWebhook = Router();\n-stripeWebhook.use(express.raw({ type: "application/json" }));\n+stripeWebhook.use(express.raw({ type: "application/json", limit: "5mb" }));\n',
        risk: 'medium',
      },
      {
        path: 'src/server.ts',
        changeType: 'modify',
        summary: 'Mount the webhook router first.',
        unifiedDiff:
          '--- a/src/server.ts\n+++ b/src/server.ts\n@@ -8,4 +8,4 @@\n const app = express();\n-app.use(express.json({ limit: "1mb" }));\n app.use("/webhooks/stripe", stripeWebhook);\n+app.use(express.json({ limit: "1mb" }));\n',
        risk: 'low',
      },
    ],
    validationCommands,
    risks: [],
    blockers: [],
    source: 'aiProvider',
    aiProvider: 'codex',
    aiModel: 'gpt-5-codex',
    queuedActionId: patchActionId,
    queuedAt: s + 240,
    generatedAt: s + 180,
  };

  const activeTaskChangeSummary: ActiveTaskChangeSummary = changeSummary(subject, {
    changedFiles: [
      { path: 'src/webhooks/stripe.ts', status: 'modified', additions: 1, deletions: 1 },
      { path: 'src/server.ts', status: 'modified', additions: 1, deletions: 1 },
    ],
    validationCommands: activeTaskScan.commands,
    commitMessage: `#${ISSUE}: raise Stripe webhook body limit`,
    warnings: ['Run validation before committing; the change touches money movement.'],
    generatedAt: s + 300,
  });

  const activeTaskPushPreflight: ActiveTaskPushPreflight = pushPreflight(subject, { checkedAt: s + 330 });

  const activeTaskPushPrProposal: ActiveTaskPullRequestProposal = pullRequestProposal(subject, `pr-proposal-${ISSUE}-mock`, {
    title: `#${ISSUE}: raise Stripe webhook body limit`,
    body: `Fixes #${ISSUE}.\n\n## Summary\n- Webhook route parses raw bodies up to 5 MB\n- Global JSON limit stays at 1 MB\n- Regression test for a signed 2 MB event\n`,
    warnings: ['Validation has not run on this branch yet.'],
    generatedAt: s + 360,
  });

  return {
    aiReadiness,
    githubStatus,
    repositories,
    selectedRepository,
    projects,
    automationPolicy,
    taskRules,
    readyTasks,
    activeTask,
    polledAt: t - 90,
    activeTaskWorkspaceLink,
    activeTaskWorkspace,
    activeTaskScan,
    activeTaskWorkspaceTrust,
    activeTaskBranchPreflight,
    activeTaskActions,
    activeTaskPreviews,
    activeTaskWorkPlan,
    activeTaskFileContextPack,
    activeTaskImplementationProposal,
    activeTaskPatchPreview,
    activeTaskChangeSummary,
    activeTaskPushPreflight,
    activeTaskPushPrProposal,
  };
}
