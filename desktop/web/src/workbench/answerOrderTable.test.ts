import { afterEach, describe, expect, it, vi } from 'vitest';
import type { GitHubProjectAutomationPolicy, GitHubProjectSummary, WorkspaceSummary } from '../lib/records';
import type { ActiveTaskPatchPreview, ExecutionPolicy } from '../lib/schemas';
import { draftIdentity, pullRequestProposal, pushPreflight } from '../lib/stageRecords.js';
import { item, readiness, scan, signedOutReadiness, subject, T, task } from '../testing/fixtures';
import { stubBridge, workbenchContext } from '../testing/workbench';
import { loadAiProviderSetup } from './aiHandlers';
import { always, type WorkbenchContext } from './context';
import { setLocalExecution, loadExecutionPolicy } from './policyHandlers';
import {
  draftPullRequestProposal,
  loadPushState,
  refreshProposalAfterPush,
  refreshPullRequestFeedback,
  refreshPullRequestStatus,
  unclaimTask,
} from './prHandlers';
import {
  claimTask,
  connectionPollTick,
  loadGitHubAppStatus,
  loadGitHubConnectionMode,
  loadPersonalGitHubStatus,
  loadProjects,
  loadRepositories,
  pollTasks,
  saveGitHubConnectionMode,
  saveProjectStatusSetup,
  selectRepository,
} from './setupHandlers';
import { loadChangeSummary, loadPatchPreview, queuePatchPreview } from './stageHandlers';
import { initialWorkbenchState, type WorkbenchState } from './state';
import { loadLinkedWorkspace, loadWorkspaceTrust, pickWorkspace, refreshApprovalInbox, saveWorkspaceTrust } from './taskHandlers';

/** One native answer: a value (sent as its JSON text) or a rejection with this text. */
type Reply = { value: unknown } | { error: string };

/**
 * Loads of one kind sent one after another whose first answers (the commands in `held`) the test
 * hands out in a chosen order; every other command answers at once. `newest` is what the page
 * shows once the newest request's answer is in.
 */
type Overlap = {
  name: string;
  start?: (state: WorkbenchState) => WorkbenchState;
  held: string[];
  replies: Record<string, (call: number, args: Record<string, unknown>) => Reply>;
  requests: ((ctx: WorkbenchContext) => Promise<unknown>)[];
  shown: (state: WorkbenchState) => unknown;
  newest: unknown;
  busy: (state: WorkbenchState) => boolean;
  /** What the native side holds at the end: the last value the page sent with `command`, which must be `newest`. */
  stored?: { command: string; value: (args: Record<string, unknown>) => unknown; newest: unknown };
};

/** Lets every answer already given run through to the page (a load may send several commands in turn). */
const flush = async () => {
  for (let round = 0; round < 10; round++) await new Promise((resolve) => setTimeout(resolve, 0));
};

function orders(count: number): number[][] {
  if (count === 0) return [[]];
  return orders(count - 1).flatMap((order) =>
    Array.from({ length: count }, (_, at) => [...order.slice(0, at), count - 1, ...order.slice(at)]),
  );
}

async function answerIn(load: Overlap, order: number[]) {
  const held: (() => void)[] = [];
  const calls = new Map<string, number>();
  let stored: unknown = undefined;
  stubBridge(({ command, args }) => {
    const call = (calls.get(command) ?? 0) + 1;
    calls.set(command, call);
    if (command === load.stored?.command) stored = load.stored.value(args);
    const reply = load.replies[command]?.(call, args) ?? { value: null };
    const answer = () =>
      'error' in reply ? Promise.reject(new Error(reply.error)) : Promise.resolve(JSON.stringify(reply.value));
    if (!load.held.includes(command)) return answer();
    return new Promise<string>((resolve, reject) => held.push(() => void answer().then(resolve, reject)));
  });
  const start = initialWorkbenchState();
  const ctx = workbenchContext(load.start ? load.start(start) : start);
  const sent: Promise<unknown>[] = [];
  for (const send of load.requests) {
    sent.push(send(ctx));
    await flush();
  }
  expect(held).toHaveLength(load.requests.length);
  // Each request runs to its end before the next answer is handed out.
  for (const index of order) {
    held[index]();
    await sent[index];
  }
  return { state: ctx.get(), stored };
}

const policy = { assigneeLogin: 'octo', projectId: 'P_1', mainBranch: 'main' } as GitHubProjectAutomationPolicy;
const withPolicy = (state: WorkbenchState): WorkbenchState => ({ ...state, project: { ...state.project, policy } });
const withTask = (state: WorkbenchState): WorkbenchState => ({ ...withPolicy(state), tasks: { ...state.tasks, active: task } });
const summary = (id: string): WorkspaceSummary => ({ id, path: `/repos/${id}`, name: id, isGitRepo: true, lastOpenedAt: 1 });
const linked = (state: WorkbenchState): WorkbenchState => ({
  ...withTask(state),
  workspace: { ...state.workspace, workspace: summary('ws-1') },
});
const poll = (activeTask: typeof task | null) => ({
  connection: null,
  automationPolicy: policy,
  assigneeLogin: 'octo',
  rules: [],
  tasks: [],
  activeTask,
  polledAt: 1,
  message: activeTask ? 'One active task.' : 'No tasks ready.',
});
const link = (id: string) => ({ userId: 'user-7', projectItemId: task.projectItemId, workspaceId: id, workspacePath: `/repos/${id}`, linkedAt: 1 });
const changes = (files: string[]) => ({
  changedFiles: files.map((path) => ({ path, status: 'modified', additions: 1, deletions: 0 })),
  validationCommands: [],
  commitMessage: 'Fix it',
  blockers: [],
  warnings: [],
  generatedAt: 1,
});
/** A workspace load: the link's answer per call, the folder it opens and its cached scan. */
const linkLoad = (answers: Reply[]) => ({
  github_active_task_workspace_link_get: (call: number) => answers[call - 1],
  workspace_open: () => ({ value: summary('ws-linked') }),
  workspace_scan_cached: () => ({ value: scan() }),
});

const board = (activeTask: unknown, message = 'Board answered.') => ({ connection: null, automationPolicy: policy, activeTask, message });
const claimable = { ...task, projectItemId: 'ITEM_12', number: 12, title: 'Add rate limits', assignees: ['octo'], labels: [] };
const appStatus = (status: string) => ({
  status,
  appConfigured: true,
  verificationConfigured: true,
  connection: status === 'connected' ? { installationId: 42, verificationStatus: 'verified' } : null,
  message: `GitHub App ${status}.`,
});
const personalStatus = (status: string) => ({
  status,
  configured: true,
  connection: status === 'connected' ? { login: 'octo' } : null,
  message: `Personal GitHub ${status}.`,
});
const repository = (id: number) => ({ id, owner: 'acme', name: `repo-${id}`, fullName: `acme/repo-${id}`, defaultBranch: 'main' });
const executionPolicy = (mode: ExecutionPolicy['mode']): ExecutionPolicy => ({
  version: 1,
  mode,
  requireApprovalFor: ['fileWrite', 'shellCommand', 'gitOperation', 'remoteChange'],
  localCommandTimeoutSecs: 120,
  updatedAt: T,
});
const board12: GitHubProjectSummary = {
  id: 'P_1',
  title: 'Roadmap',
  statusField: {
    id: 'F_1',
    name: 'Status',
    options: ['Todo', 'In Progress', 'In Review', 'Done'].map((name, index) => ({ id: `O_${index}`, name })),
  },
} as GitHubProjectSummary;
const savedPolicy = (assigneeLogin: string) =>
  ({
    ...policy,
    projectId: 'P_1',
    readyStatusOptionId: 'O_0',
    inProgressStatusOptionId: 'O_1',
    reviewStatusOptionId: 'O_2',
    doneStatusOptionId: 'O_3',
    branchNamePattern: 'work/{issueNumber}-{issueSlug}',
    assigneeLogin,
  }) as GitHubProjectAutomationPolicy;
const withProjectForm = (state: WorkbenchState): WorkbenchState => ({
  ...state,
  repositories: { ...state.repositories, selected: repository(11) as never },
  project: {
    ...state.project,
    projects: [board12],
    projectId: 'P_1',
    readyOptionId: 'O_0',
    inProgressOptionId: 'O_1',
    reviewOptionId: 'O_2',
    assigneeLogin: 'mona',
  },
});
const patchPreview = (queuedActionId: string | null): ActiveTaskPatchPreview =>
  ({
    ...draftIdentity(subject, 'patch-9'),
    issueTitle: task.title,
    branchName: task.branchName,
    implementationProposalId: 'proposal-9',
    implementationActionId: '',
    summary: 'Bound the loop.',
    files: [{ path: 'src/retry.ts', changeType: 'modify', summary: 'Stop.', unifiedDiff: '@@ -1 +1 @@\n-a\n+b\n', risk: 'low' }],
    validationCommands: [],
    risks: [],
    blockers: [],
    source: 'aiProvider',
    aiProvider: 'codex',
    aiModel: 'gpt-5-codex',
    queuedActionId,
    queuedAt: queuedActionId ? T : null,
    generatedAt: T - 100,
  }) as ActiveTaskPatchPreview;
const withPatch = (state: WorkbenchState): WorkbenchState => ({
  ...linked(state),
  proposal: { ...state.proposal, proposal: { id: 'proposal-9' } as never },
  patch: { ...state.patch, preview: patchPreview(null) },
});
const NOT_PUSHED = `Branch ${task.branchName} has not been pushed to origin yet. Queue and run the push action before creating a pull request.`;
const proposalBefore = pullRequestProposal(subject, 'pr-proposal-9', { generatedAt: T - 80, blockers: [NOT_PUSHED] });
const proposalAfter = pullRequestProposal(subject, 'pr-proposal-9', { generatedAt: T - 5, blockers: [] });
const withHeldProposal = (state: WorkbenchState): WorkbenchState => ({
  ...linked(state),
  push: { ...state.push, proposal: { ...proposalBefore, title: 'Bound the retry loop (#9)' } },
});
const pushLoad = (proposal: unknown) => ({
  github_active_task_push_preflight: () => ({ value: pushPreflight(subject, { remoteBranchExists: true }) }),
  github_active_task_pr_proposal_get: () => ({ value: proposal }),
});

const overlaps: Overlap[] = [
  {
    name: 'two task polls: the older says no active task',
    start: withPolicy,
    held: ['github_project_tasks_poll'],
    replies: { github_project_tasks_poll: (call) => ({ value: poll(call === 1 ? null : task) }) },
    requests: [(ctx) => pollTasks(ctx, true), (ctx) => pollTasks(ctx, false)],
    shown: (s) => s.tasks.active?.projectItemId ?? null,
    newest: task.projectItemId,
    busy: (s) => s.tasks.busy,
  },
  {
    name: 'two task polls: the older fails',
    start: withPolicy,
    held: ['github_project_tasks_poll'],
    replies: { github_project_tasks_poll: (call) => (call === 1 ? { error: 'GitHub is down' } : { value: poll(task) }) },
    requests: [(ctx) => pollTasks(ctx, true), (ctx) => pollTasks(ctx, true)],
    shown: (s) => [s.tasks.active?.projectItemId ?? null, s.tasks.pollFailure?.message ?? null],
    newest: [task.projectItemId, null],
    busy: (s) => s.tasks.busy,
  },
  {
    name: 'a poll sent before a claim',
    start: withPolicy,
    held: ['github_project_tasks_poll', 'github_project_task_claim'],
    replies: {
      github_project_tasks_poll: () => ({ value: poll(null) }),
      github_project_task_claim: () => ({ value: { connection: null, automationPolicy: policy, activeTask: task, message: 'Claimed #9.' } }),
    },
    requests: [(ctx) => pollTasks(ctx, true), (ctx) => claimTask(ctx, { ...task, assignees: ['octo'], labels: [] } as never)],
    shown: (s) => s.tasks.active?.projectItemId ?? null,
    newest: task.projectItemId,
    busy: (s) => s.tasks.busy || s.tasks.claimingId != null,
  },
  {
    name: 'two workspace loads: the older fails',
    start: withTask,
    held: ['github_active_task_workspace_link_get'],
    replies: linkLoad([{ error: 'store is locked' }, { value: link('ws-linked') }]),
    requests: [(ctx) => loadLinkedWorkspace(ctx, task), (ctx) => loadLinkedWorkspace(ctx, task)],
    shown: (s) => [s.workspace.workspace?.id ?? null, s.workspace.tone],
    newest: ['ws-linked', 'success'],
    busy: (s) => s.workspace.busy,
  },
  {
    name: 'two workspace loads: the newer fails',
    start: withTask,
    held: ['github_active_task_workspace_link_get'],
    replies: linkLoad([{ value: link('ws-linked') }, { error: 'store is locked' }]),
    requests: [(ctx) => loadLinkedWorkspace(ctx, task), (ctx) => loadLinkedWorkspace(ctx, task)],
    shown: (s) => [s.workspace.workspace?.id ?? null, s.workspace.message],
    newest: [null, 'store is locked'],
    busy: (s) => s.workspace.busy,
  },
  {
    name: 'a workspace load that fails, sent before a folder is picked',
    start: withTask,
    held: ['github_active_task_workspace_link_get', 'workspace_pick_folder'],
    replies: {
      github_active_task_workspace_link_get: () => ({ error: 'store is locked' }),
      workspace_pick_folder: () => ({ value: summary('ws-picked') }),
      github_active_task_workspace_link_save: () => ({ value: link('ws-picked') }),
      workspace_scan: () => ({ value: scan() }),
    },
    requests: [(ctx) => loadLinkedWorkspace(ctx, task), (ctx) => pickWorkspace(ctx)],
    shown: (s) => [s.workspace.workspace?.id ?? null, s.workspace.link?.workspaceId ?? null],
    newest: ['ws-picked', 'ws-picked'],
    busy: (s) => s.workspace.busy,
  },
  {
    name: 'a pull request status sent before an Unclaim that answers first',
    start: linked,
    held: ['github_active_task_pr_status_refresh', 'github_project_task_unclaim'],
    replies: {
      github_active_task_pr_status_refresh: () => ({ value: { ...board(task), pullRequest: null, doneTransitioned: false } }),
      github_project_task_unclaim: () => ({ value: board(null, 'Moved #9 back to Ready.') }),
      github_project_tasks_poll: () => ({ value: poll(null) }),
    },
    requests: [(ctx) => refreshPullRequestStatus(ctx, true), unclaimTask],
    shown: (s) => s.tasks.active?.projectItemId ?? null,
    newest: null,
    busy: (s) => s.prStatus.busy || s.push.busy || s.patch.busy,
  },
  {
    name: 'a pull request feedback sent before a claim of another task that answers first',
    start: linked,
    held: ['github_active_task_pr_feedback_refresh', 'github_project_task_claim'],
    replies: {
      github_active_task_pr_feedback_refresh: () => ({ value: { ...board(task), pullRequest: null } }),
      github_project_task_claim: () => ({ value: board({ ...task, projectItemId: 'ITEM_12', number: 12 }, 'Claimed #12.') }),
    },
    requests: [(ctx) => refreshPullRequestFeedback(ctx, true), (ctx) => claimTask(ctx, claimable as never)],
    shown: (s) => s.tasks.active?.projectItemId ?? null,
    newest: 'ITEM_12',
    busy: (s) => s.prFeedback.busy || s.tasks.claimingId != null,
  },
  {
    name: 'two App connection status loads: the older says not connected',
    held: ['github_connection_status'],
    replies: { github_connection_status: (call) => ({ value: appStatus(call === 1 ? 'notConnected' : 'connected') }) },
    requests: [(ctx) => loadGitHubAppStatus(ctx), (ctx) => loadGitHubAppStatus(ctx)],
    shown: (s) => [s.github.appStatus?.status, s.github.message],
    newest: ['connected', 'GitHub App connected.'],
    busy: (s) => s.github.busy,
  },
  {
    name: 'an App status load and a poll tick of the connect timer',
    held: ['github_connection_status'],
    replies: { github_connection_status: (call) => ({ value: appStatus(call === 1 ? 'pending' : 'connected') }) },
    requests: [(ctx) => loadGitHubAppStatus(ctx), (ctx) => connectionPollTick(ctx, false, Date.now(), always)],
    shown: (s) => [s.github.appStatus?.status, s.github.message],
    newest: ['connected', 'GitHub App connected.'],
    busy: (s) => s.github.busy,
  },
  {
    name: 'two poll ticks of the Personal GitHub timer, and a load',
    held: ['github_personal_connection_status'],
    replies: {
      github_personal_connection_status: (call) => ({ value: personalStatus(call < 3 ? 'pending' : 'connected') }),
    },
    requests: [
      (ctx) => connectionPollTick(ctx, true, Date.now(), always),
      (ctx) => connectionPollTick(ctx, true, Date.now(), always),
      (ctx) => loadPersonalGitHubStatus(ctx),
    ],
    shown: (s) => [s.github.personalStatus?.status, s.github.message],
    newest: ['connected', 'Personal GitHub connected.'],
    busy: (s) => s.github.busy,
  },
  {
    name: 'a connection mode load and a save',
    held: ['github_connection_mode_get', 'github_connection_mode_save'],
    replies: {
      github_connection_mode_get: () => ({ value: { mode: 'organizationApp', updatedAt: T } }),
      github_connection_mode_save: () => ({ value: { mode: 'personalAuthorization', updatedAt: T } }),
    },
    requests: [(ctx) => loadGitHubConnectionMode(ctx), (ctx) => saveGitHubConnectionMode(ctx, 'personalAuthorization')],
    shown: (s) => s.github.mode,
    newest: 'personalAuthorization',
    busy: (s) => s.github.modeBusy,
  },
  {
    name: 'a repository list load and a selection',
    held: ['github_repositories_list', 'github_repository_select'],
    replies: {
      github_repositories_list: () => ({
        value: { connection: null, repositories: [repository(11), repository(12)], selectedRepository: repository(11), message: '2 repositories.' },
      }),
      github_repository_select: () => ({ value: { connection: null, selectedRepository: repository(12), message: 'Selected.' } }),
    },
    requests: [(ctx) => loadRepositories(ctx), (ctx) => selectRepository(ctx, 12)],
    shown: (s) => [s.repositories.selected?.id, s.repositories.chosenId],
    newest: [12, '12'],
    busy: (s) => s.repositories.busy,
  },
  {
    name: 'a Projects load and a save of the Project Status setup',
    start: withProjectForm,
    held: ['github_projects_list', 'github_project_automation_save'],
    replies: {
      github_projects_list: () => ({
        value: { connection: null, projects: [board12], automationPolicy: savedPolicy('octo'), preferredAssigneeLogin: 'octo', message: '1 Project.' },
      }),
      github_project_automation_save: () => ({
        value: { connection: null, automationPolicy: savedPolicy('mona'), preferredAssigneeLogin: 'mona', message: 'Saved.' },
      }),
    },
    requests: [(ctx) => loadProjects(ctx), saveProjectStatusSetup],
    shown: (s) => [s.project.policy?.assigneeLogin, s.project.assigneeLogin],
    newest: ['mona', 'mona'],
    busy: (s) => s.project.busy,
  },
  {
    name: 'an execution policy load and the switch to run approved actions',
    held: ['execution_policy_get', 'execution_policy_save'],
    replies: {
      execution_policy_get: () => ({ value: executionPolicy('dryRunOnly') }),
      execution_policy_save: () => ({ value: executionPolicy('approvedLocal') }),
    },
    requests: [(ctx) => loadExecutionPolicy(ctx), (ctx) => setLocalExecution(ctx, true)],
    shown: (s) => s.executionPolicy.policy?.mode,
    newest: 'approvedLocal',
    busy: (s) => s.executionPolicy.busy,
  },
  {
    name: 'a patch preview load sent before the preview is queued',
    start: withPatch,
    held: ['github_active_task_patch_preview_get', 'github_active_task_patch_preview_queue'],
    replies: {
      github_active_task_patch_preview_get: () => ({ value: patchPreview(null) }),
      github_active_task_patch_preview_queue: () => ({ value: item('act-patch', { status: 'pending' }) }),
      action_queue_list: () => ({ value: [] }),
      execution_preview_list: () => ({ value: [] }),
      execution_record_list: () => ({ value: [] }),
    },
    requests: [(ctx) => loadPatchPreview(ctx, true), queuePatchPreview],
    shown: (s) => s.patch.preview?.queuedActionId,
    newest: 'act-patch',
    busy: (s) => s.patch.busy,
  },
  {
    name: 'a push state load sent before the PR proposal is drafted',
    start: linked,
    held: ['github_active_task_pr_proposal_get', 'github_active_task_pr_proposal_draft'],
    replies: { ...pushLoad(proposalBefore), github_active_task_pr_proposal_draft: () => ({ value: proposalAfter }) },
    requests: [(ctx) => loadPushState(ctx, true), draftPullRequestProposal],
    shown: (s) => [s.push.proposal?.generatedAt, s.push.proposal?.blockers],
    newest: [proposalAfter.generatedAt, []],
    busy: (s) => s.push.busy,
  },
  {
    name: 'a push state load sent before the proposal is drafted again after the push',
    start: withHeldProposal,
    held: ['github_active_task_pr_proposal_get', 'github_active_task_pr_proposal_draft'],
    replies: { ...pushLoad(proposalBefore), github_active_task_pr_proposal_draft: () => ({ value: proposalAfter }) },
    requests: [(ctx) => loadPushState(ctx, true), refreshProposalAfterPush],
    shown: (s) => [s.push.proposal?.blockers, s.push.proposal?.title, s.push.proposal?.body],
    newest: [[], 'Bound the retry loop (#9)', proposalBefore.body],
    busy: (s) => s.push.busy,
  },
  {
    // After the push: the page drafts the proposal again and, as the scan moved, loads the push
    // state. The draft's answer is newer than the proposal the load read, not than its preflight.
    name: 'a push state load sent after the push, while the proposal is drafted again',
    start: (state) => ({
      ...withHeldProposal(state),
      push: { ...withHeldProposal(state).push, preflight: pushPreflight(subject, { remoteBranchExists: false }) },
    }),
    held: ['github_active_task_pr_proposal_draft', 'github_active_task_push_preflight'],
    replies: { ...pushLoad(proposalBefore), github_active_task_pr_proposal_draft: () => ({ value: proposalAfter }) },
    requests: [refreshProposalAfterPush, (ctx) => loadPushState(ctx, true)],
    shown: (s) => [s.push.preflight?.remoteBranchExists, s.push.proposal?.blockers, s.push.proposal?.title],
    newest: [true, [], 'Bound the retry loop (#9)'],
    busy: (s) => s.push.busy,
  },
  {
    name: 'two push state loads: the older finds the branch not on origin yet',
    start: linked,
    held: ['github_active_task_push_preflight'],
    replies: {
      ...pushLoad(proposalAfter),
      github_active_task_push_preflight: (call) => ({ value: pushPreflight(subject, { remoteBranchExists: call > 1 }) }),
    },
    requests: [(ctx) => loadPushState(ctx, true), (ctx) => loadPushState(ctx, true)],
    shown: (s) => s.push.preflight?.remoteBranchExists,
    newest: true,
    busy: (s) => s.push.busy,
  },
  {
    name: 'a workspace load that would reuse a trusted checkout, sent before a folder is picked',
    start: withTask,
    held: ['workspace_recent', 'workspace_pick_folder'],
    replies: {
      github_active_task_workspace_link_get: () => ({ value: null }),
      workspace_recent: () => ({ value: [summary('ws-trusted')] }),
      workspace_trust_get: (_, args) => ({
        value: { workspaceId: args.workspaceId, trustedForLocalExecution: true, trustedAt: T, updatedAt: T },
      }),
      workspace_open: () => ({ value: summary('ws-trusted') }),
      workspace_scan: () => ({ value: scan() }),
      workspace_pick_folder: () => ({ value: summary('ws-picked') }),
      github_active_task_workspace_link_save: (_, args) => ({ value: link(String(args.workspaceId)) }),
    },
    requests: [(ctx) => loadLinkedWorkspace(ctx, task), pickWorkspace],
    shown: (s) => [s.workspace.workspace?.id ?? null, s.workspace.link?.workspaceId ?? null],
    newest: ['ws-picked', 'ws-picked'],
    busy: (s) => s.workspace.busy,
    stored: { command: 'github_active_task_workspace_link_save', value: (args) => args.workspaceId, newest: 'ws-picked' },
  },
  {
    name: 'a workspace trust load sent before the workspace is trusted',
    start: linked,
    held: ['workspace_trust_get', 'workspace_trust_save'],
    replies: {
      workspace_trust_get: () => ({ value: { workspaceId: 'ws-1', trustedForLocalExecution: false, trustedAt: null, updatedAt: T } }),
      workspace_trust_save: () => ({ value: { workspaceId: 'ws-1', trustedForLocalExecution: true, trustedAt: T, updatedAt: T } }),
      action_queue_list: () => ({ value: [] }),
      execution_preview_list: () => ({ value: [] }),
      execution_record_list: () => ({ value: [] }),
    },
    requests: [(ctx) => loadWorkspaceTrust(ctx, 'ws-1', false), (ctx) => saveWorkspaceTrust(ctx, true)],
    shown: (s) => s.workspace.trust?.trustedForLocalExecution,
    newest: true,
    busy: (s) => s.workspace.trustBusy,
  },
  {
    name: 'three change summary loads',
    start: linked,
    held: ['github_active_task_changes_get'],
    replies: { github_active_task_changes_get: (call) => ({ value: changes(['a.js', 'b.js', 'c.js'].slice(0, call)) }) },
    requests: [(ctx) => loadChangeSummary(ctx, true), (ctx) => loadChangeSummary(ctx, true), (ctx) => loadChangeSummary(ctx, false)],
    shown: (s) => s.validation.summary?.changedFiles.map((file) => file.path),
    newest: ['a.js', 'b.js', 'c.js'],
    busy: (s) => s.validation.busy,
  },
  {
    name: 'two change summary loads: the older fails',
    start: linked,
    held: ['github_active_task_changes_get'],
    replies: { github_active_task_changes_get: (call) => (call === 1 ? { error: 'git failed' } : { value: changes(['a.js']) }) },
    requests: [(ctx) => loadChangeSummary(ctx, true), (ctx) => loadChangeSummary(ctx, true)],
    shown: (s) => [s.validation.summary?.changedFiles.length ?? null, s.validation.message],
    newest: [1, null],
    busy: (s) => s.validation.busy,
  },
  {
    name: 'two approval inbox refreshes',
    start: linked,
    held: ['action_queue_list'],
    replies: {
      action_queue_list: (call) => ({ value: call === 1 ? [item('act-validate')] : [item('act-validate'), item('act-commit')] }),
      execution_preview_list: () => ({ value: [] }),
      execution_record_list: () => ({ value: [] }),
    },
    requests: [(ctx) => refreshApprovalInbox(ctx, true), (ctx) => refreshApprovalInbox(ctx, true)],
    shown: (s) => s.approvals.items.map((i) => i.id),
    newest: ['act-validate', 'act-commit'],
    busy: (s) => s.approvals.busy,
  },
  {
    name: 'two AI readiness reads (only the newest request counts)',
    held: ['ai_provider_config_get'],
    replies: { ai_provider_config_get: (call) => ({ value: call === 1 ? signedOutReadiness : readiness() }) },
    requests: [(ctx) => loadAiProviderSetup(ctx), (ctx) => loadAiProviderSetup(ctx)],
    shown: (s) => s.ai.readiness?.status,
    newest: 'ready',
    busy: (s) => s.ai.busy,
  },
];

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('overlapping loads end in the newest request answer, whatever order the answers come in', () => {
  for (const load of overlaps)
    for (const order of orders(load.requests.length))
      it(`${load.name}, answered in the order ${order.map((index) => index + 1).join(', ')}`, async () => {
        const { state, stored } = await answerIn(load, order);
        expect(load.shown(state)).toEqual(load.newest);
        expect(load.busy(state)).toBe(false);
        if (load.stored) expect(stored).toEqual(load.stored.newest);
      });
});

describe('a stage is busy while any of its loads runs', () => {
  it('stays busy when an older load answers while a newer one still runs', async () => {
    const held: (() => void)[] = [];
    stubBridge(() => new Promise<string>((resolve) => held.push(() => resolve(JSON.stringify(changes(['a.js']))))));
    const ctx = workbenchContext(linked(initialWorkbenchState()));
    const older = loadChangeSummary(ctx, true);
    const newer = loadChangeSummary(ctx, true);
    await flush();
    held[0]();
    await older;
    expect(ctx.get().validation.busy).toBe(true);
    held[1]();
    await newer;
    expect(ctx.get().validation.busy).toBe(false);
  });

  it('stays busy when the newer load answers first and the older one still runs', async () => {
    const held: (() => void)[] = [];
    stubBridge(() => new Promise<string>((resolve) => held.push(() => resolve(JSON.stringify(poll(task))))));
    const ctx = workbenchContext(withPolicy(initialWorkbenchState()));
    const older = pollTasks(ctx, true);
    const newer = pollTasks(ctx, true);
    await flush();
    held[1]();
    await newer;
    expect(ctx.get().tasks.busy).toBe(true);
    held[0]();
    await older;
    expect(ctx.get().tasks.busy).toBe(false);
  });
});
