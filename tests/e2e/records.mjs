// The fake control plane's answers for the end-to-end walk: one organisation, one repository,
// one Projects board and one ready issue.
export const USER = 'user-1';

export const selection = {
  id: 7,
  owner: 'acme',
  name: 'app',
  fullName: 'acme/app',
  htmlUrl: 'https://github.com/acme/app',
  private: true,
  defaultBranch: 'main',
  selectedAt: 1700000000,
};

export const policy = {
  projectId: 'PVT_1',
  projectNumber: 3,
  projectTitle: 'Board',
  projectUrl: 'https://github.com/orgs/acme/projects/3',
  statusFieldId: 'F1',
  statusFieldName: 'Status',
  readyStatusOptionId: 'o1',
  readyStatusName: 'Ready',
  inProgressStatusOptionId: 'o2',
  inProgressStatusName: 'In Progress',
  reviewStatusOptionId: 'o3',
  reviewStatusName: 'In Review',
  doneStatusOptionId: 'o4',
  doneStatusName: 'Done',
  mainBranch: 'main',
  branchNamePattern: 'work/{issueNumber}-{issueSlug}',
  updatedAt: 1700000001,
  assigneeLogin: 'octo',
  pullRequestMode: 'gated',
  pullRequestDraft: true,
  reviewTransitionMode: 'afterPullRequest',
  doneTransitionMode: 'manual',
};

export const connection = {
  userId: USER,
  installationId: 42,
  setupAction: 'install',
  verificationStatus: 'verified',
  connectedAt: 1700000002,
  accountLogin: 'acme',
  accountType: 'Organization',
  repositorySelection: 'selected',
  verifiedAt: 1700000003,
  lastVerificationError: null,
};

export const readyTask = {
  projectItemId: 'PVTI_13',
  issueId: 'I_13',
  repositoryFullName: 'acme/app',
  number: 13,
  title: 'Handle empty webhook bodies',
  issueBody: 'Empty bodies crash the handler.',
  url: 'https://github.com/acme/app/issues/13',
  state: 'OPEN',
  statusName: 'Ready',
  statusOptionId: 'o1',
  assignees: ['octo'],
  labels: ['bug'],
  updatedAt: 1700000005,
  branchName: 'work/13-handle-empty-webhook-bodies',
};

export const activeTask = {
  userId: USER,
  projectItemId: 'PVTI_13',
  issueId: 'I_13',
  repositoryFullName: 'acme/app',
  number: 13,
  title: 'Handle empty webhook bodies',
  issueBody: 'Empty bodies crash the handler.',
  url: 'https://github.com/acme/app/issues/13',
  statusName: 'In Progress',
  statusOptionId: 'o2',
  assigneeLogin: 'octo',
  branchName: 'work/13-handle-empty-webhook-bodies',
  projectId: 'PVT_1',
  projectTitle: 'Board',
  claimedAt: 1700000100,
  state: 'OPEN',
  assignees: ['octo'],
  labels: ['bug'],
  updatedAt: 1700000100,
};

const project = {
  id: 'PVT_1',
  number: 3,
  title: 'Board',
  issueBody: 'about',
  url: 'https://github.com/orgs/acme/projects/3',
  closed: false,
  statusField: {
    id: 'F1',
    name: 'Status',
    options: [
      { id: 'o1', name: 'Ready' },
      { id: 'o2', name: 'In Progress' },
      { id: 'o3', name: 'In Review' },
      { id: 'o4', name: 'Done' },
    ],
  },
};

const repository = {
  id: 7,
  owner: 'acme',
  name: 'app',
  fullName: 'acme/app',
  private: true,
  htmlUrl: 'https://github.com/acme/app',
  defaultBranch: 'main',
  description: 'The app',
  archived: false,
  disabled: false,
};

const json = (method, path, body, status = 200) => ({ method, path, status, json: body });

/** The routes of the walk, keyed as the fake control plane wants them. */
export function walkRoutes() {
  return [
    json('POST', '/v1/auth/desktop/session', {
      sessionToken: 'tok-e2e',
      sessionExpiresAt: 4102444800,
      userId: USER,
      email: 'dev@example.com',
      displayName: 'Dana Dev',
      isTester: false,
      authenticatedAt: 1700000000,
    }),
    { method: 'DELETE', path: '/v1/auth/desktop/session', status: 204, body: '' },
    json('GET', '/v1/integrations/github/app/status', {
      status: 'connected',
      appConfigured: true,
      verificationConfigured: true,
      connection,
      message: 'GitHub App verified on acme.',
    }),
    json('GET', '/v1/integrations/github/repositories', {
      appConfigured: true,
      verificationConfigured: true,
      connection,
      repositories: [repository],
      selectedRepository: null,
      message: '1 repository available.',
    }),
    json('POST', '/v1/integrations/github/repository-selection', {
      connection,
      selectedRepository: selection,
      message: 'Repository acme/app selected.',
    }),
    json('GET', '/v1/integrations/github/projects', {
      connection,
      projects: [project],
      automationPolicy: null,
      preferredAssigneeLogin: 'octo',
      message: '1 Project available.',
    }),
    json('POST', '/v1/integrations/github/project-automation', {
      connection,
      automationPolicy: policy,
      preferredAssigneeLogin: 'octo',
      message: 'Project Status setup saved.',
    }),
    json('GET', '/v1/integrations/github/project-tasks', {
      connection,
      automationPolicy: policy,
      assigneeLogin: 'octo',
      rules: [{ id: 'assigned', label: 'Assigned', description: 'Assigned to @octo' }],
      tasks: [readyTask],
      activeTask: null,
      polledAt: 1700000050,
      message: '1 ready task.',
    }),
    json('POST', '/v1/integrations/github/project-tasks/claim', {
      connection,
      automationPolicy: policy,
      activeTask,
      message: 'Claimed #13.',
    }),
  ];
}
