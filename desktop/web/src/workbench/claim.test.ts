import { afterEach, describe, expect, it, vi } from 'vitest';
import type { GitHubProjectAutomationPolicy, GitHubReadyTask } from '../lib/records';
import { claimTask } from './setupHandlers';
import { initialWorkbenchState } from './state';
import { stubBridge, workbenchContext } from '../testing/workbench';

const task = (number: number) =>
  ({
    projectItemId: `ITEM_${number}`,
    repositoryFullName: 'acme/app',
    number,
    title: `Task ${number}`,
    statusName: 'Ready',
    assignees: ['octo'],
    labels: [],
    updatedAt: null,
    branchName: `work/${number}`,
  }) satisfies GitHubReadyTask;

/** A workbench with a saved policy and two ready tasks, whose bridge holds every claim until released. */
function heldClaims() {
  const policy = { assigneeLogin: 'octo' } as GitHubProjectAutomationPolicy;
  const sent: string[] = [];
  const waiting: (() => void)[] = [];
  stubBridge(({ command, args }) => {
    sent.push(`${command} ${String(args.projectItemId)}`);
    return new Promise<string>((resolve) =>
      waiting.push(() => resolve(JSON.stringify({ automationPolicy: policy, activeTask: null, message: 'Claimed.' }))),
    );
  });
  const start = initialWorkbenchState();
  const ctx = workbenchContext({ ...start, project: { ...start.project, policy }, tasks: { ...start.tasks, ready: [task(7), task(12)] } });
  return { ctx, sent, release: () => waiting.shift()?.() };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('claimTask', () => {
  it('sends no second claim while one is in flight, and the next one once it ended', async () => {
    const { ctx, sent, release } = heldClaims();
    const first = claimTask(ctx, task(12));
    await claimTask(ctx, task(7));
    expect(sent).toEqual(['github_project_task_claim ITEM_12']);
    expect(ctx.get().tasks.claimingId).toBe('ITEM_12');

    release();
    await first;
    expect(ctx.get().tasks.claimingId).toBeNull();
    const next = claimTask(ctx, task(7));
    expect(sent).toEqual(['github_project_task_claim ITEM_12', 'github_project_task_claim ITEM_7']);
    release();
    await next;
  });
});
