import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ActiveTaskChangeSummary, WorkspaceSummary } from '../lib/records';
import { item, task } from '../testing/fixtures';
import { loadChangeSummary } from './stageHandlers';
import { initialWorkbenchState } from './state';
import { stubBridge, workbenchContext } from '../testing/workbench';
import { refreshApprovalInbox } from './taskHandlers';

const workspace = { id: 'ws-1', path: '/repo' } as WorkspaceSummary;

/** A workbench whose bridge holds every answer until the test hands it out, in any order. */
function heldBridge(answer: (command: string, call: number) => unknown) {
  const held: { command: string; release: () => void }[] = [];
  const calls = new Map<string, number>();
  stubBridge(({ command }) => {
    const call = (calls.get(command) ?? 0) + 1;
    calls.set(command, call);
    return new Promise<string>((resolve) =>
      held.push({ command, release: () => resolve(JSON.stringify(answer(command, call))) }),
    );
  });
  const start = initialWorkbenchState();
  const ctx = workbenchContext({ ...start, tasks: { ...start.tasks, active: task }, workspace: { ...start.workspace, workspace } });
  /** Answers the held calls at these indices, in the order given. */
  const release = (calls: number[]) => {
    for (const index of calls) held[index].release();
  };
  return { ctx, held, release };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('answers that arrive out of order', () => {
  it('an older inbox refresh never replaces the lists of a newer one', async () => {
    // The second refresh is sent after a commit was queued: its list holds the commit.
    const { ctx, held, release } = heldBridge((command, call) =>
      command === 'action_queue_list' ? (call === 1 ? [item('act-validate')] : [item('act-validate'), item('act-commit')]) : [],
    );
    const older = refreshApprovalInbox(ctx, true);
    const newer = refreshApprovalInbox(ctx, true);
    await flush();
    expect(held.map((h) => h.command)).toHaveLength(6);
    release([3, 4, 5]);
    await newer;
    release([0, 1, 2]);
    await older;
    expect(ctx.get().approvals.items.map((i) => i.id)).toEqual(['act-validate', 'act-commit']);
  });

  it('answers in the order sent are all taken', async () => {
    const { ctx, release } = heldBridge((command, call) =>
      command === 'action_queue_list' ? [item(`act-${call}`)] : [],
    );
    const first = refreshApprovalInbox(ctx, true);
    const second = refreshApprovalInbox(ctx, true);
    await flush();
    release([0, 1, 2]);
    await first;
    expect(ctx.get().approvals.items.map((i) => i.id)).toEqual(['act-1']);
    release([3, 4, 5]);
    await second;
    expect(ctx.get().approvals.items.map((i) => i.id)).toEqual(['act-2']);
  });

  it('an older change summary never replaces a newer one', async () => {
    const summary = (files: string[]) =>
      ({
        changedFiles: files.map((path) => ({ path, status: 'modified', additions: 1, deletions: 0 })),
        validationCommands: [],
        commitMessage: 'Fix it',
        blockers: [],
        warnings: [],
        generatedAt: 1,
      }) as unknown as ActiveTaskChangeSummary;
    const { ctx, release } = heldBridge((_, call) => summary(call === 1 ? ['a.js'] : ['a.js', 'b.js']));
    const older = loadChangeSummary(ctx, true);
    const newer = loadChangeSummary(ctx, true);
    await flush();
    release([1]);
    await newer;
    release([0]);
    await older;
    expect(ctx.get().validation.summary?.changedFiles.map((f) => f.path)).toEqual(['a.js', 'b.js']);
  });
});
