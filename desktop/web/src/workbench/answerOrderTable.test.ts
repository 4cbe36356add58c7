import { afterEach, describe, expect, it, vi } from 'vitest';
import type { GitHubProjectAutomationPolicy, WorkspaceSummary } from '../lib/records';
import { item, readiness, scan, signedOutReadiness, task } from '../testing/fixtures';
import { stubBridge, workbenchContext } from '../testing/workbench';
import { loadAiProviderSetup } from './aiHandlers';
import type { WorkbenchContext } from './context';
import { claimTask, pollTasks } from './setupHandlers';
import { loadChangeSummary } from './stageHandlers';
import { initialWorkbenchState, type WorkbenchState } from './state';
import { loadLinkedWorkspace, pickWorkspace, refreshApprovalInbox } from './taskHandlers';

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
  replies: Record<string, (call: number) => Reply>;
  requests: ((ctx: WorkbenchContext) => Promise<unknown>)[];
  shown: (state: WorkbenchState) => unknown;
  newest: unknown;
  busy: (state: WorkbenchState) => boolean;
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
  stubBridge(({ command }) => {
    const call = (calls.get(command) ?? 0) + 1;
    calls.set(command, call);
    const reply = load.replies[command]?.(call) ?? { value: null };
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
  return ctx.get();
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
        const state = await answerIn(load, order);
        expect(load.shown(state)).toEqual(load.newest);
        expect(load.busy(state)).toBe(false);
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
