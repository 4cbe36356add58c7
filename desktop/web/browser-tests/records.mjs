// Native answers the browser tests script the fake shell with. Each is a function so a test can
// change its copy freely.

export const LOCAL = 'http://127.0.0.1:8787';
export const STAGING = 'https://api.staging.brimvale.app';
export const NOW = Date.UTC(2026, 5, 20, 9, 30, 0);
export const T = NOW / 1000;

/** The keys of the project automation save, in the order the page sends them (also the walk's in the real window). */
export const automationSaveKeys = Object.freeze([
  'userId',
  'projectId',
  'statusFieldId',
  'readyStatusOptionId',
  'inProgressStatusOptionId',
  'reviewStatusOptionId',
  'doneStatusOptionId',
  'mainBranch',
  'branchNamePattern',
  'assigneeLogin',
  'pullRequestMode',
  'pullRequestDraft',
  'reviewTransitionMode',
  'doneTransitionMode',
]);

export const session = (change = {}) => ({
  userId: 'user-7',
  email: 'dana@example.com',
  displayName: 'Dana Scully',
  isTester: false,
  ...change,
});

export const settings = (apiUrl = LOCAL) => ({
  apiUrl,
  installationId: null,
  registeredAt: null,
  lastCheckedAt: null,
  lastEventSyncedAt: null,
  eventSyncBaselineAt: null,
});

export const access = (remembered = false) => ({
  remembered,
  userId: remembered ? 'user-7' : null,
  grantedAt: remembered ? T - 100 : null,
});

export const idle = () => ({ status: 'idle', session: null, error: null });
export const signedIn = (change) => ({ status: 'authenticated', session: session(change), error: null });

export const readiness = (change = {}) => ({
  config: { version: 1, mode: 'bringYourOwn', hostedProvider: 'codex', updatedAt: T - 600 },
  status: 'ready',
  activeProvider: 'codex',
  canDraftWithAi: true,
  accountAuthenticated: true,
  missing: [],
  message: 'Codex account status check succeeded.',
  runtimeDetails: {
    runtimeName: 'codex-cli',
    runtimeVersion: 'v0.48.0',
    runtimeHomePath: '/home/dana/.codex',
    accountEmail: 'dana@example.com',
    organizationName: 'Acme',
    organizationId: 'org-1',
    defaultModel: 'gpt-5-codex',
    sessionExpiresAt: T + 90 * 60,
    lastCall: { completedAt: T - 300, latencyMs: 1412, tokens: 18400 },
  },
  ...change,
});

export const notReady = () =>
  readiness({
    status: 'needsConfiguration',
    canDraftWithAi: false,
    accountAuthenticated: false,
    missing: ['Codex CLI is not signed in.', 'Run Connect Codex to sign in.'],
    message: 'Codex is not signed in with a ChatGPT account session. Click Connect Codex and complete browser sign-in.',
    runtimeDetails: null,
  });

export const connection = (change = {}) => ({
  installationId: 4242,
  verificationStatus: 'verified',
  connectedAt: T - 3600,
  accountLogin: 'acme',
  accountType: 'Organization',
  repositorySelection: 'selected',
  lastVerificationError: null,
  ...change,
});

export const appStatus = (change = {}) => ({
  status: 'connected',
  appConfigured: true,
  verificationConfigured: true,
  connection: connection(),
  message: 'GitHub App verified on acme with selected repositories.',
  ...change,
});

export const notConnected = () =>
  appStatus({ status: 'notConnected', connection: null, message: 'No GitHub App installation is connected.' });

export const repo = (id, name, change = {}) => ({
  id,
  owner: 'acme',
  name,
  fullName: `acme/${name}`,
  private: true,
  htmlUrl: `https://github.com/acme/${name}`,
  defaultBranch: 'main',
  description: `${name} service`,
  archived: false,
  disabled: false,
  ...change,
});

export const selection = (r, selectedAt = T - 60) => ({
  id: r.id,
  owner: r.owner,
  name: r.name,
  fullName: r.fullName,
  htmlUrl: r.htmlUrl,
  private: r.private,
  defaultBranch: r.defaultBranch,
  selectedAt,
});

export const repositories = (selected = null, list = [repo(11, 'rocket'), repo(12, 'launchpad', { archived: true })]) => ({
  appConfigured: true,
  verificationConfigured: true,
  connection: connection(),
  repositories: list,
  selectedRepository: selected,
  message: `${list.length} repositories available.`,
});

export const project = (names = ['Todo', 'In Progress', 'In Review', 'Done']) => ({
  id: 'PVT_1',
  title: 'Rocket Roadmap',
  statusField: { id: 'FIELD_1', name: 'Status', options: names.map((name, i) => ({ id: `OPT_${i}`, name })) },
});

export const policy = (change = {}) => ({
  projectId: 'PVT_1',
  projectTitle: 'Rocket Roadmap',
  statusFieldId: 'FIELD_1',
  statusFieldName: 'Status',
  readyStatusOptionId: 'OPT_0',
  readyStatusName: 'Todo',
  inProgressStatusOptionId: 'OPT_1',
  inProgressStatusName: 'In Progress',
  reviewStatusOptionId: 'OPT_2',
  reviewStatusName: 'In Review',
  doneStatusOptionId: 'OPT_3',
  doneStatusName: 'Done',
  mainBranch: 'main',
  branchNamePattern: 'work/{issueNumber}-{issueSlug}',
  assigneeLogin: 'octo',
  pullRequestMode: 'gated',
  pullRequestDraft: true,
  reviewTransitionMode: 'afterPullRequest',
  doneTransitionMode: 'manual',
  ...change,
});

export const projects = (automationPolicy = null, list = [project()]) => ({
  connection: connection(),
  projects: list,
  automationPolicy,
  preferredAssigneeLogin: 'octo',
  message: `${list.length} Project available.`,
});

export const readyTask = (number, title, change = {}) => ({
  projectItemId: `ITEM_${number}`,
  repositoryFullName: 'acme/rocket',
  number,
  title,
  statusName: 'Todo',
  assignees: ['octo'],
  labels: ['bug', 'api', 'p2', 'extra'],
  updatedAt: T - 3600,
  branchName: `work/${number}-x`,
  ...change,
});

export const activeTask = (number = 9, title = 'Fix the retry loop') => ({
  userId: 'user-7',
  projectItemId: `ITEM_${number}`,
  issueId: `I_${number}`,
  projectId: 'PVT_rocket',
  statusOptionId: 'opt-progress',
  projectTitle: 'Rocket Roadmap',
  repositoryFullName: 'acme/rocket',
  number,
  title,
  url: `https://github.com/acme/rocket/issues/${number}`,
  statusName: 'In Progress',
  assigneeLogin: 'octo',
  labels: ['bug'],
  branchName: `work/${number}-fix-the-retry-loop`,
  updatedAt: null,
  claimedAt: T - 120,
});

export const poll = (tasks = [], active = null, change = {}) => ({
  connection: connection(),
  automationPolicy: policy(),
  assigneeLogin: 'octo',
  rules: [],
  tasks,
  activeTask: active,
  polledAt: T - 30,
  message: `${tasks.length} eligible tasks.`,
  ...change,
});

/** The answers of a user who finished setup: verified App, selected repository, saved policy. */
/** The machine's execution policy; approved actions run here unless `mode` is "dryRunOnly". */
export const executionPolicy = (mode = 'approvedLocal', updatedAt = T - 800) => ({
  version: 1,
  mode,
  requireApprovalFor: ['fileWrite', 'shellCommand', 'gitOperation', 'remoteChange'],
  localCommandTimeoutSecs: 120,
  updatedAt,
});

export function setUpScript({ tester = false, tasks = poll([readyTask(12, 'Add rate limits'), readyTask(7, 'Fix the retry loop')]) } = {}) {
  const rocket = repo(11, 'rocket');
  return {
    auth_status: { value: signedIn({ isTester: tester }) },
    developer_options_access_get: { value: access(tester) },
    control_plane_settings_get: { value: settings() },
    github_connection_mode_get: { value: { mode: 'organizationApp', updatedAt: T - 900 } },
    ai_provider_config_get: { value: readiness() },
    github_connection_status: { value: appStatus() },
    github_repositories_list: { value: repositories(selection(rocket)) },
    github_projects_list: { value: projects(policy()) },
    github_project_tasks_poll: { value: tasks },
    execution_policy_get: { value: executionPolicy() },
  };
}
