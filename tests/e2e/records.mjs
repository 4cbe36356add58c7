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

// The App's start route as the control plane answers a user whose installation is connected:
// configured, with the installation's settings page on GitHub, which the window opens ("Manage on
// GitHub").
export const appStart = {
  configured: true,
  installUrl: 'https://github.com/organizations/acme/settings/installations/42',
  setupUrl: 'https://github.com/apps/brimvale-bot/installations/new',
  state: 'state-e2e',
  message: 'Manage the Brimvale GitHub App installation on acme on GitHub.',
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
/** The route, whose answer also scripts `routes` on the fake control plane: the board moves on. */
const then = (route, ...routes) => ({ ...route, then: routes });
/**
 * The answer's times as the control plane would give them (fake_control_plane.py's `times`): each
 * path set to the time of its clock when the answer is sent, "now" or a marked answer's time.
 * The claim's answer is marked "claimed", so every later answer tells when the task was claimed;
 * the release is marked "released".
 */
const timed = (route, times, mark) => ({ ...route, times, ...(mark ? { mark } : {}) });
/** The times of an answer that carries the claimed task, last changed at the clock `updated`. */
const claimTimes = (updated) => ({ 'activeTask.claimedAt': 'claimed', 'activeTask.updatedAt': updated });

/** The routes of the walk, keyed as the fake control plane wants them; `tester` signs in a tester. */
export function walkRoutes({ tester = false } = {}) {
  return [
    timed(
      json('POST', '/v1/auth/desktop/session', {
        sessionToken: 'tok-e2e',
        sessionExpiresAt: 4102444800,
        userId: USER,
        email: 'dev@example.com',
        displayName: 'Dana Dev',
        isTester: tester,
        authenticatedAt: 1700000000,
      }),
      { authenticatedAt: 'now' },
    ),
    { method: 'DELETE', path: '/v1/auth/desktop/session', status: 204, body: '' },
    json('GET', '/v1/integrations/github/app/status', {
      status: 'connected',
      appConfigured: true,
      verificationConfigured: true,
      connection,
      message: 'GitHub App verified on acme.',
    }),
    json('POST', '/v1/integrations/github/app/start', appStart),
    repositoryList(null),
    then(
      json('POST', '/v1/integrations/github/repository-selection', {
        connection,
        selectedRepository: selection,
        message: 'Repository acme/app selected.',
      }),
      repositoryList(selection),
    ),
    projectList(null),
    then(
      json('POST', '/v1/integrations/github/project-automation', {
        connection,
        automationPolicy: policy,
        preferredAssigneeLogin: 'octo',
        message: 'Project Status setup saved.',
      }),
      projectList(policy),
    ),
    readyPoll(),
    then(
      timed(
        json('POST', '/v1/integrations/github/project-tasks/claim', {
          connection,
          automationPolicy: policy,
          activeTask,
          message: 'Claimed #13.',
        }),
        { 'activeTask.claimedAt': 'now', 'activeTask.updatedAt': 'now' },
        'claimed',
      ),
      pollWith(activeTask),
    ),
    // The release puts the item back to the ready status: the board offers #13 again.
    then(
      timed(
        json('POST', '/v1/integrations/github/project-tasks/unclaim', {
          connection,
          automationPolicy: policy,
          activeTask: null,
          transitioned: true,
          message: 'Moved #13 back to Ready.',
        }),
        {},
        'released',
      ),
      readyPoll(),
    ),
  ];
}

/** The board with #13 ready; once released, the item was last changed when it was released. */
const readyPoll = () =>
  timed(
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
    { polledAt: 'now', 'tasks.0.updatedAt': 'released' },
  );

// The control plane keeps what the setup saved: once selected, the repository list names the
// selection, and once saved, the Projects list carries the policy (a reload finds both again).
const repositoryList = (selected) =>
  json('GET', '/v1/integrations/github/repositories', {
    appConfigured: true,
    verificationConfigured: true,
    connection,
    repositories: [repository],
    selectedRepository: selected,
    message: '1 repository available.',
  });

const projectList = (automationPolicy) =>
  json('GET', '/v1/integrations/github/projects', {
    connection,
    projects: [project],
    automationPolicy,
    preferredAssigneeLogin: 'octo',
    message: '1 Project available.',
  });

// ---- the active task's road: the claimed task's answers, the pull request and its status --------

const pullRequest = (completionState, state = 'open') => ({
  id: 9013,
  number: 31,
  state,
  draft: completionState === 'draft',
  title: 'Handle empty webhook bodies (#13)',
  htmlUrl: 'https://github.com/acme/app/pull/31',
  headBranch: activeTask.branchName,
  baseBranch: 'main',
  headSha: 'abc1230',
  mergedAt: completionState === 'merged' ? 1700000300 : null,
  closedAt: completionState === 'merged' ? 1700000300 : null,
  completionState,
});

/** The board with the task claimed (`active`, last changed at the clock `updated`) or gone
 *  (`null`), polled now. */
export const pollWith = (active, updated = 'claimed') =>
  timed(
    json('GET', '/v1/integrations/github/project-tasks', {
      connection,
      automationPolicy: policy,
      assigneeLogin: 'octo',
      rules: [],
      tasks: [],
      activeTask: active,
      polledAt: 1700000400,
      message: active ? 'Task #13 is active.' : 'No ready tasks.',
    }),
    { polledAt: 'now', ...(active ? claimTimes(updated) : {}) },
  );

/** The answers of the road after the claim: pull request creation, review move, status, feedback.
 *  The board follows as the control plane's would: the task is "In Review" once the review move
 *  is answered, and off the board (Done) once the status answers the merge. */
export function roadRoutes() {
  const review = { ...activeTask, statusName: 'In Review', statusOptionId: 'o3' };
  return [
    json('POST', '/v1/integrations/github/pull-requests', {
      connection,
      pullRequest: pullRequest('draft'),
      created: true,
      message: 'Opened draft pull request #31.',
    }),
    then(
      timed(
        json('POST', '/v1/integrations/github/project-tasks/review', {
          connection,
          automationPolicy: policy,
          activeTask: review,
          transitioned: true,
          message: 'Moved #13 to In Review.',
        }),
        claimTimes('now'),
        'reviewed',
      ),
      pollWith(review, 'reviewed'),
    ),
    {
      method: 'POST',
      path: '/v1/integrations/github/pull-requests/status',
      responses: [
        {
          status: 200,
          json: {
            connection,
            automationPolicy: policy,
            pullRequest: pullRequest('draft'),
            activeTask: review,
            doneTransitioned: false,
            message: 'Pull request #31 is a draft.',
          },
          times: claimTimes('reviewed'),
        },
        {
          status: 200,
          json: {
            connection,
            automationPolicy: policy,
            pullRequest: pullRequest('merged', 'closed'),
            activeTask: null,
            doneTransitioned: true,
            message: 'Pull request #31 merged. Task #13 moved to Done.',
          },
          times: { 'pullRequest.mergedAt': 'now', 'pullRequest.closedAt': 'now' },
          then: [pollWith(null)],
        },
      ],
    },
    timed(json('POST', '/v1/integrations/github/pull-requests/feedback', feedback(review)), claimTimes('reviewed')),
  ];
}

/** The review feedback of pull request #31: a failing test run and changes requested on src/body.js. */
export const feedback = (task = activeTask) => ({
  connection,
  automationPolicy: policy,
  pullRequest: pullRequest('draft'),
  activeTask: task,
  checks: {
    state: 'failing',
    totalCount: 2,
    successCount: 1,
    pendingCount: 0,
    failureCount: 1,
    neutralCount: 0,
    skippedCount: 0,
    runs: [
      { name: 'lint', status: 'completed', conclusion: 'success', detailsUrl: null, startedAt: 1700000200, completedAt: 1700000210 },
      { name: 'test', status: 'completed', conclusion: 'failure', detailsUrl: 'https://github.com/acme/app/actions/runs/5', startedAt: 1700000200, completedAt: 1700000230 },
    ],
  },
  reviews: {
    decision: 'changesRequested',
    totalReviews: 1,
    reviewCommentCount: 1,
    reviews: [
      { id: 71, state: 'changesRequested', userLogin: 'mona', bodyExcerpt: 'A body of spaces still throws.', htmlUrl: null, submittedAt: 1700000240 },
    ],
    comments: [
      { id: 72, userLogin: 'mona', path: 'src/body.js', line: 1, bodyExcerpt: 'Trim the text once and parse the trimmed text.', htmlUrl: null, createdAt: 1700000240 },
    ],
  },
  warnings: [],
  message: 'Pull request #31 has 1 failing check and requested changes.',
});
