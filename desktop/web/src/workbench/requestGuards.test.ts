import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ActiveTaskChangeSummary, GitHubActiveTask, WorkspaceSummary } from '../lib/records';
import type { WorkbenchContext } from './context';
import { queuePush } from './prHandlers';
import { queueBranchPreparation, queueCommit, queueValidation } from './stageHandlers';
import { initialWorkbenchState } from './state';
import { stubBridge, workbenchContext } from '../testing/workbench';

const task = { projectItemId: 'ITEM_13', number: 13, title: 'Fix it', branchName: 'work/13' } as GitHubActiveTask;
const workspace = { id: 'ws-1', path: '/repo' } as WorkspaceSummary;
const summary = (changed: number, blockers: string[] = []) =>
  ({
    changedFiles: Array.from({ length: changed }, (_, i) => ({ path: `src/${i}.js`, status: 'modified' })),
    blockers,
    warnings: [],
    validationCommands: [],
    commitMessage: 'Fix it',
    generatedAt: 1,
  }) as unknown as ActiveTaskChangeSummary;

/** A workbench whose bridge records every command it is sent and answers none. */
function workbench(options: { linked: boolean; summary: ActiveTaskChangeSummary | null; commitMessage: string }) {
  const sent: string[] = [];
  stubBridge(({ command }) => {
    sent.push(command);
    return new Promise<string>(() => {});
  });
  const start = initialWorkbenchState();
  const ctx = workbenchContext({
    ...start,
    tasks: { ...start.tasks, active: task },
    workspace: { ...start.workspace, workspace: options.linked ? workspace : null },
    validation: { ...start.validation, summary: options.summary, commitMessage: options.commitMessage },
  });
  return { ctx, sent };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('a request that cannot be sent says why', () => {
  it.each([
    ['no linked workspace', false, summary(1), 'Fix it', 'Link a workspace before requesting commit approval.'],
    ['no change summary (a reload cleared it)', true, null, 'Fix it', 'Load local changes before requesting commit approval.'],
    ['blockers', true, summary(1, ['Merge conflict.']), 'Fix it', 'Resolve validation blockers before requesting commit approval.'],
    ['no changed file', true, summary(0), 'Fix it', 'No local file changes are ready for validation or commit.'],
    ['a blank message', true, summary(2), '   ', 'Write a commit message before requesting commit approval.'],
  ])('commit: %s', async (_, linked, held, commitMessage, message) => {
    const { ctx, sent } = workbench({ linked, summary: held, commitMessage });
    await queueCommit(ctx);
    expect(sent).toEqual([]);
    expect(ctx.get().validation).toMatchObject({ tone: 'error', message, busy: false });
  });

  it('commit: with everything in place the request is sent', async () => {
    const { ctx, sent } = workbench({ linked: true, summary: summary(1), commitMessage: 'Fix it' });
    void queueCommit(ctx);
    await Promise.resolve();
    expect(sent).toEqual(['github_active_task_commit_queue']);
    expect(ctx.get().validation).toMatchObject({ busy: true, queueing: 'commit', message: null });
  });

  it.each([
    ['validation', (ctx: WorkbenchContext) => queueValidation(ctx, 'npm-test'), 'validation', 'Link a workspace before requesting validation approval.'],
    ['push', queuePush, 'push', 'Link a workspace before queueing push.'],
    ['branch preparation', queueBranchPreparation, 'branch', 'Save the project setup before preparing the branch.'],
  ] as const)('%s without a linked workspace', async (_, run, group, message) => {
    const { ctx, sent } = workbench({ linked: false, summary: null, commitMessage: '' });
    await run(ctx);
    expect(sent).toEqual([]);
    expect(ctx.get()[group]).toMatchObject({ tone: 'error', message });
  });
});
