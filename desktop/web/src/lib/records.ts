import type { ProjectCommand } from './schemas';

// Shapes of the native answers that reach the screens as the native side sent them (no schema):
// only the keys the screens read are typed here.

export type DesktopAuthSession = {
  userId: string;
  email: string | null;
  displayName: string | null;
  isTester: boolean;
  [key: string]: unknown;
};

/** What starting a browser sign-in answers: the address, and `openError` (why) only when the
 *  browser could not be opened. */
export type DesktopAuthLoginStartResult = { loginUrl: string; openError?: string };

export type DesktopAuthStatus = {
  status: 'idle' | 'waiting' | 'authenticated' | 'error' | string;
  session: DesktopAuthSession | null;
  error: string | null;
};

export type DeveloperOptionsAccess = { remembered: boolean; userId: string | null; grantedAt: number | null };

export type GitHubConnectionMode = 'organizationApp' | 'personalAuthorization' | 'localPrivate';
export type GitHubConnectionModeState = { mode: GitHubConnectionMode; updatedAt: number };

export type GitHubAppInstallationConnection = {
  installationId: number;
  verificationStatus: string;
  connectedAt: number;
  accountLogin: string | null;
  accountType: string | null;
  repositorySelection: string | null;
  lastVerificationError?: string | null;
  [key: string]: unknown;
};

export type GitHubAppConnectionStatus = {
  status: string;
  appConfigured: boolean;
  verificationConfigured: boolean;
  connection: GitHubAppInstallationConnection | null;
  message: string;
};

export type GitHubAppConnectStartResult = {
  configured: boolean;
  installUrl: string | null;
  setupUrl: string | null;
  state: string | null;
  message: string;
};

export type GitHubPersonalConnectionSummary = {
  login: string;
  name: string | null;
  scope: string | null;
  expiresAt: number | null;
  [key: string]: unknown;
};

export type GitHubPersonalConnectionStatus = {
  status: string;
  configured: boolean;
  connection: GitHubPersonalConnectionSummary | null;
  message: string;
};

export type GitHubPersonalConnectStartResult = {
  configured: boolean;
  authorizationUrl: string | null;
  callbackUrl: string | null;
  state: string | null;
  message: string;
};

export type GitHubRepositorySummary = {
  id: number;
  owner: string;
  name: string;
  fullName: string;
  private: boolean;
  htmlUrl: string;
  defaultBranch: string | null;
  description: string | null;
  archived: boolean;
  disabled: boolean;
};

export type GitHubRepositorySelection = {
  id: number;
  owner: string;
  name: string;
  fullName: string;
  htmlUrl: string;
  private: boolean;
  defaultBranch: string | null;
  selectedAt: number;
};

export type GitHubRepositoryListResult = {
  appConfigured: boolean;
  verificationConfigured: boolean;
  connection: GitHubAppInstallationConnection | null;
  repositories: GitHubRepositorySummary[];
  selectedRepository: GitHubRepositorySelection | null;
  message: string;
};

export type GitHubRepositorySelectResult = {
  connection: GitHubAppInstallationConnection | null;
  selectedRepository: GitHubRepositorySelection;
  message: string;
};

export type GitHubProjectStatusOption = { id: string; name: string };
export type GitHubProjectStatusField = { id: string; name: string; options: GitHubProjectStatusOption[] };
export type GitHubProjectSummary = {
  id: string;
  title: string;
  statusField: GitHubProjectStatusField | null;
  [key: string]: unknown;
};

export type PullRequestMode = 'gated' | 'disabled';
export type ReviewTransitionMode = 'afterPullRequest' | 'manual';
export type DoneTransitionMode = 'afterPullRequestMerge' | 'manual';

export type GitHubProjectAutomationPolicy = {
  projectId: string;
  projectTitle: string;
  statusFieldId?: string;
  statusFieldName: string;
  readyStatusOptionId: string;
  readyStatusName: string;
  inProgressStatusOptionId: string;
  inProgressStatusName: string;
  reviewStatusOptionId: string;
  reviewStatusName?: string | null;
  doneStatusOptionId: string | null;
  doneStatusName?: string | null;
  mainBranch: string;
  branchNamePattern: string;
  assigneeLogin: string | null;
  pullRequestMode?: PullRequestMode;
  pullRequestDraft?: boolean;
  reviewTransitionMode?: ReviewTransitionMode;
  doneTransitionMode?: DoneTransitionMode;
  [key: string]: unknown;
};

export type GitHubProjectListResult = {
  connection: GitHubAppInstallationConnection | null;
  projects: GitHubProjectSummary[];
  automationPolicy: GitHubProjectAutomationPolicy | null;
  preferredAssigneeLogin: string | null;
  message: string;
};

export type GitHubProjectAutomationSaveResult = {
  connection: GitHubAppInstallationConnection | null;
  automationPolicy: GitHubProjectAutomationPolicy;
  preferredAssigneeLogin: string | null;
  message: string;
};

export type GitHubReadyTask = {
  projectItemId: string;
  repositoryFullName: string;
  number: number;
  title: string;
  statusName: string;
  assignees: string[];
  labels: string[];
  updatedAt: number | null;
  branchName: string;
  [key: string]: unknown;
};

export type GitHubActiveTask = {
  userId: string;
  projectItemId: string;
  repositoryFullName: string;
  number: number;
  title: string;
  branchName: string;
  statusName: string;
  assigneeLogin: string | null;
  labels?: string[] | null;
  updatedAt: number | null;
  claimedAt: number;
  url?: string | null;
  projectTitle?: string | null;
  issueBody?: string | null;
  state?: string | null;
  [key: string]: unknown;
};

export type GitHubTaskRule = { id: string; label: string; description: string };

export type GitHubTaskPollResult = {
  connection: GitHubAppInstallationConnection | null;
  automationPolicy: GitHubProjectAutomationPolicy | null;
  assigneeLogin: string | null;
  rules: GitHubTaskRule[];
  tasks: GitHubReadyTask[];
  activeTask: GitHubActiveTask | null;
  polledAt: number;
  message: string;
};

export type GitHubTaskClaimResult = {
  connection: GitHubAppInstallationConnection | null;
  automationPolicy: GitHubProjectAutomationPolicy;
  activeTask: GitHubActiveTask;
  message: string;
};

export type GitHubTaskReviewResult = {
  connection: GitHubAppInstallationConnection;
  automationPolicy: GitHubProjectAutomationPolicy;
  activeTask: GitHubActiveTask | null;
  transitioned: boolean;
  message: string;
};

export type GitHubActiveTaskWorkspaceLink = {
  userId: string;
  projectItemId: string;
  workspaceId: string;
  workspacePath: string;
  linkedAt: number;
  [key: string]: unknown;
};

/** The read-only check before the task's branch is prepared. */
export type GitBranchPreflightResult = {
  workspaceId: string;
  currentBranch: string | null;
  targetBranch: string;
  baseBranch: string;
  baseBranchExists: boolean;
  baseRemoteExists: boolean;
  baseAheadCount: number | null;
  baseBehindCount: number | null;
  targetBranchExists: boolean;
  workingTreeClean: boolean;
  remoteUrl: string | null;
  remoteRepository: string | null;
  expectedRepository: string;
  operation: string;
  canQueue: boolean;
  alreadyPrepared: boolean;
  blockers: string[];
  warnings: string[];
  checkedAt: number;
  [key: string]: unknown;
};

export type GitChangedFileSummary = {
  path: string;
  status: string;
  additions?: number | null;
  deletions?: number | null;
  [key: string]: unknown;
};

/** The working tree's changes with the suggested commit message; its commands are parsed. */
export type ActiveTaskChangeSummary = {
  workspaceId: string;
  branchName: string;
  changedFiles: GitChangedFileSummary[];
  validationCommands: ProjectCommand[];
  commitMessage: string;
  blockers: string[];
  warnings: string[];
  generatedAt: number;
  [key: string]: unknown;
};

export type ActiveTaskPushPreflight = {
  workspaceId: string;
  branchName: string;
  baseBranch: string;
  remoteBranchExists: boolean;
  aheadCount: number;
  hasLocalCommits: boolean;
  canQueue: boolean;
  blockers: string[];
  warnings: string[];
  checkedAt: number;
  [key: string]: unknown;
};

/** The drafted pull request; the page edits its title and body and sends it back whole. */
export type ActiveTaskPullRequestProposal = {
  id: string;
  branchName: string;
  baseBranch: string;
  title: string;
  body: string;
  draft: boolean;
  blockers: string[];
  warnings: string[];
  generatedAt: number;
  [key: string]: unknown;
};

export type GitHubPullRequestSummary = {
  number: number;
  state?: string | null;
  draft?: boolean | null;
  title?: string | null;
  htmlUrl?: string | null;
  headSha?: string | null;
  completionState?: string | null;
  [key: string]: unknown;
};

/** The pull request status answer, passed on as the control plane sent it. */
export type GitHubPullRequestStatusResult = {
  connection: GitHubAppInstallationConnection | null;
  automationPolicy: GitHubProjectAutomationPolicy | null;
  pullRequest?: GitHubPullRequestSummary | null;
  activeTask?: GitHubActiveTask | null;
  doneTransitioned?: boolean;
  message: string;
  [key: string]: unknown;
};

export type GitHubPullRequestFeedbackResult = {
  connection: GitHubAppInstallationConnection | null;
  automationPolicy: GitHubProjectAutomationPolicy | null;
  pullRequest?: GitHubPullRequestSummary | null;
  activeTask?: GitHubActiveTask | null;
  checks?: { state?: string | null; [key: string]: unknown } | null;
  reviews?: { decision?: string | null; [key: string]: unknown } | null;
  warnings?: string[];
  message: string;
  [key: string]: unknown;
};

export type DesktopUpdateDownloadResult = { path: string; sha256: string; sizeBytes: number };

/** A record handed back to the native side exactly as it came. */
export type NativeRecord = Record<string, unknown>;
