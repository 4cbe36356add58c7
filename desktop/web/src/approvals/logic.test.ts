import { describe, expect, it } from 'vitest';
import { gitOp, invocation, item, NOW, preview, prOp, run, T, task } from '../testing/fixtures';
import {
  approvalCardModel,
  approvalCounts,
  approvalDedupeKey,
  approvalGroups,
  approvalRelation,
  pastTenseLine,
  relatedApprovalEntries,
  runningMessage,
  runOutcomeWord,
  runSummaryText,
  stageForAction,
  wasStopped,
  type ApprovalEntry,
} from './logic';

const other = { expectedRepository: 'acme/other' };

describe('approvalRelation', () => {
  it.each([
    ['Git operation on the task branch and repository', item('a', { action: { kind: 'gitOperation', gitOperation: gitOp('createBranch') } }), 'current', null],
    [
      'Git operation on the task branch of another repository',
      item('a', { action: { kind: 'gitOperation', gitOperation: gitOp('push', other) } }),
      'stale',
      'This Git action targets work/9-fix-the-retry-loop, but it was prepared for acme/other. The active task now belongs to acme/rocket.',
    ],
    [
      'Git operation of the repository on another branch, referencing the issue',
      item('a', { action: { kind: 'gitOperation', title: 'Prepare issue #9', gitOperation: gitOp('createBranch', { targetBranch: 'old/9' }) } }),
      'stale',
      'This Git action targets old/9, but the active task now expects work/9-fix-the-retry-loop. Queue a fresh Git action before running it.',
    ],
    [
      'Git operation elsewhere that references the issue',
      item('issue-9-branch', { action: { kind: 'gitOperation', gitOperation: gitOp('createBranch', { targetBranch: 'x', expectedRepository: 'acme/other' }) } }),
      'stale',
      'This Git action references issue #9, but it was prepared for acme/other/x. Queue a fresh action for acme/rocket/work/9-fix-the-retry-loop.',
    ],
    ['Git operation of another task', item('a', { action: { kind: 'gitOperation', title: 'Prepare #19', gitOperation: gitOp('commit', { targetBranch: 'work/19' }) } }), 'unrelated', null],
    ['legacy Git action naming the branch', item('a', { action: { kind: 'gitOperation', description: 'Switch to WORK/9-fix-the-retry-loop' } }), 'current', null],
    [
      'legacy Git action naming only the issue',
      item('a', { action: { kind: 'gitOperation', title: 'Branch for #9' } }),
      'stale',
      'This older Git action references issue #9, but it does not include a structured target branch. Queue a fresh branch preparation action for work/9-fix-the-retry-loop.',
    ],
    ['legacy Git action of another issue', item('a', { action: { kind: 'gitOperation', title: 'Branch for #90' } }), 'unrelated', null],
    ['pull request of the task branch', item('a', { action: { kind: 'remoteChange', githubOperation: prOp({ repositoryFullName: 'ACME/Rocket' }) } }), 'current', null],
    [
      'pull request of the repository from another head, for the issue',
      item('a', { action: { kind: 'remoteChange', githubOperation: prOp({ headBranch: 'old/9' }) } }),
      'stale',
      'This GitHub action targets old/9, but the active task now expects work/9-fix-the-retry-loop. Draft a fresh PR proposal before creating a pull request.',
    ],
    [
      'pull request of another repository for the issue',
      item('a', { action: { kind: 'remoteChange', githubOperation: prOp({ repositoryFullName: 'acme/other', headBranch: 'h' }) } }),
      'stale',
      'This GitHub action references issue #9, but it was prepared for acme/other/h. Draft a fresh PR proposal for acme/rocket/work/9-fix-the-retry-loop.',
    ],
    ['pull request of another issue', item('a', { action: { kind: 'remoteChange', githubOperation: prOp({ headBranch: 'h', issueNumber: 4 }) } }), 'unrelated', null],
    ['command whose title references the issue', item('a', { action: { kind: 'shellCommand', title: 'Run validation for issue #9: tests' } }), 'current', null],
    ['patch whose id carries the issue', item('action-issue-9-patch', { action: { kind: 'fileWrite' } }), 'current', null],
    ['remote change without an operation, naming nothing', item('a', { action: { kind: 'remoteChange' } }), 'unrelated', null],
  ])('%s', (_, queued, kind, reason) => {
    const relation = approvalRelation(queued, task);
    expect(relation.kind).toBe(kind);
    expect(relation.kind === 'stale' ? relation.reason : null).toBe(reason);
  });
});

describe('approvalDedupeKey', () => {
  it.each([
    [{ kind: 'gitOperation', gitOperation: gitOp('createBranch', { expectedRepository: 'Acme/Rocket' }) }, 'git:createbranch:acme/rocket:work/9-fix-the-retry-loop'],
    [{ kind: 'gitOperation' }, 'git:legacy:acme/rocket:work/9-fix-the-retry-loop:9'],
    [{ kind: 'remoteChange', githubOperation: prOp() }, 'github:createpullrequest:acme/rocket:work/9-fix-the-retry-loop:main'],
    [{ kind: 'remoteChange' }, 'github:legacy:acme/rocket:work/9-fix-the-retry-loop:9'],
    [{ kind: 'fileWrite', title: 'Approve implementation proposal' }, 'implementation:acme/rocket:work/9-fix-the-retry-loop:9'],
    [{ kind: 'fileWrite', title: 'Feedback fix proposal' }, 'feedback-fix:acme/rocket:work/9-fix-the-retry-loop:9'],
    [{ kind: 'fileWrite', title: 'Apply feedback fix patch preview' }, 'feedback-patch:acme/rocket:work/9-fix-the-retry-loop:9'],
    [{ kind: 'fileWrite', title: 'Apply patch preview' }, 'patch:acme/rocket:work/9-fix-the-retry-loop:9'],
    [{ kind: 'shellCommand', title: 'Run Tests' }, 'shellcommand:run tests:acme/rocket:work/9-fix-the-retry-loop:9'],
  ] as const)('%j gives %s', (action, key) => {
    expect(approvalDedupeKey(item('a', { action: action as never }), task)).toBe(key);
  });
});

describe('related entries and groups', () => {
  const branchPrep = (id: string, change = {}) =>
    item(id, { action: { kind: 'gitOperation', gitOperation: gitOp('createBranch') }, ...change });

  it('keeps the first of two branch preparations and counts the hidden ones', () => {
    const items = [
      branchPrep('newer', { updatedAt: T - 10 }),
      branchPrep('older', { updatedAt: T - 900 }),
      item('unrelated', { action: { title: 'Other task #4' } }),
    ];
    const entries = relatedApprovalEntries(items, task);
    expect(entries.map((entry) => entry.action.id)).toEqual(['newer']);
    expect(items.length - entries.length).toBe(2);
    expect(relatedApprovalEntries(items, null)).toEqual([]);
  });

  it('attaches the preview and the latest run, the first listed on equal times', () => {
    const records = [run('newer', 'failed', T - 100), run('newer', 'completed', T - 50), run('newer', 'timedOut', T - 50)];
    const [entry] = relatedApprovalEntries([branchPrep('newer')], task, [preview('x'), preview('newer')], records);
    expect(entry.preview?.actionId).toBe('newer');
    expect(entry.execution?.status).toBe('completed');
  });

  it('groups by relation, status and the latest run', () => {
    const items = [
      branchPrep('pending'),
      item('ready', { status: 'approved', action: { kind: 'shellCommand', title: 'Run validation #9', commandInvocation: invocation() } }),
      item('ran', { status: 'approved', action: { kind: 'remoteChange', githubOperation: prOp() } }),
      // Its approval is all it does: nothing ran, so it stays ready (with its hint and no run button).
      item('fix', { status: 'approved', action: { kind: 'fileWrite', title: 'Approve feedback fix proposal for issue #9' } }),
      item('denied', { status: 'denied', action: { kind: 'fileWrite', title: 'Apply patch preview #9' } }),
      item('stale', { action: { kind: 'gitOperation', gitOperation: gitOp('push', other) } }),
    ];
    const entries = relatedApprovalEntries(items, task, [], [run('ready', 'failed'), run('ran', 'completed')]);
    const ids = (list: ApprovalEntry[]) => list.map((entry) => entry.action.id);
    const groups = approvalGroups(entries);
    expect([ids(groups.pending), ids(groups.ready), ids(groups.executed), ids(groups.other)]).toEqual([
      ['pending'],
      ['ready', 'fix'],
      ['ran'],
      ['denied', 'stale'],
    ]);
    expect(approvalCounts(items, task)).toEqual({ pending: 1, stale: 1 });
    expect(approvalCounts(items, null)).toEqual({ pending: 2, stale: 0 });
  });
});

describe('stageForAction and runningMessage', () => {
  it.each([
    [{ title: 'Approve claim of #9' }, 'claim'],
    [{ kind: 'gitOperation', gitOperation: gitOp('commit') }, 'validate'],
    [{ kind: 'gitOperation', gitOperation: gitOp('push') }, 'pr'],
    [{ kind: 'gitOperation' }, 'branch'],
    [{ kind: 'shellCommand' }, 'validate'],
    [{ kind: 'remoteChange' }, 'pr'],
    [{ kind: 'fileWrite', title: 'Apply patch preview' }, 'patch'],
    [{ kind: 'fileWrite', description: 'apply patch to files' }, 'patch'],
    [{ kind: 'fileWrite', title: 'Implementation proposal' }, 'proposal'],
    [{ kind: 'fileWrite', title: 'Approve feedback fix proposal for issue #9' }, 'pr'],
    [{ kind: 'fileWrite', title: 'Apply feedback fix patch preview for issue #9' }, 'pr'],
    [{ kind: 'readOnly' }, 'proposal'],
  ] as const)('%j opens %s', (action, stage) => {
    expect(stageForAction(item('a', { action: action as never }))).toBe(stage);
  });

  it.each([
    [{ kind: 'shellCommand', title: 'Run validation: tests', commandInvocation: invocation() }, 'Validation approved. Running the command now...'],
    [{ kind: 'shellCommand', commandInvocation: invocation() }, 'Command approved. Running it now...'],
    [{ kind: 'gitOperation', gitOperation: gitOp('commit') }, 'Commit approved. Creating the local commit now...'],
    [{ kind: 'gitOperation', gitOperation: gitOp('switchBranch') }, 'Branch preparation approved. Updating the local checkout now...'],
    [{ kind: 'gitOperation', gitOperation: gitOp('push') }, 'Push approved. Publishing the branch now...'],
    [{ kind: 'remoteChange', githubOperation: prOp() }, 'GitHub action approved. Creating the pull request now...'],
  ] as const)('%j runs with %s', (action, message) => {
    expect(runningMessage(item('a', { action: action as never }))).toBe(message);
  });
});

const STOPPED = 'Local command `npm test` finished as failed in 4021 ms with exit code none. Brimvale closed while the command was running; the command was stopped.';
const STOPPED_SHOWN = 'Local command `npm test` stopped after 4021 ms with no exit code. Brimvale closed while the command was running; the command was stopped.';

describe('how a run reads', () => {
  it.each([
    // [status, the record's summary (one earlier build wrote "no exit code"), whether the closing stopped it, how the screens print it]
    ['completed', 'Local command `npm test` finished as completed in 9 ms with exit code 0.', false, null],
    ['failed', 'Local command `npm test` finished as failed in 9 ms with exit code 1.', false, null],
    ['failed', 'Git push for branch w finished as failed in 7 ms with exit code none.', false, 'Git push for branch w finished as failed in 7 ms with no exit code.'],
    ['failed', STOPPED, true, STOPPED_SHOWN],
    ['failed', STOPPED.replace('with exit code none', 'with no exit code'), true, STOPPED_SHOWN],
    ['failed', 'Patch preview for issue #9 was interrupted while it was applied; it was rolled back.', false, null],
    ['timedOut', 'Local command `npm test` finished as timedOut in 120000 ms with exit code none.', false, 'Local command `npm test` finished as timedOut in 120000 ms with no exit code.'],
  ] as const)('a %s run: %s', (status, summary, stopped, shown) => {
    const record = { status, summary };
    expect([wasStopped(record), runSummaryText(record)]).toEqual([stopped, shown ?? summary]);
    expect(runOutcomeWord(record)).toBe(stopped ? 'stopped' : status === 'timedOut' ? 'timed out' : status);
  });
});

describe('a patch run a kill cut off', () => {
  it.each([
    ['rolledBack', 'Patch preview for issue #9 was interrupted while it was applied; it was rolled back, and its files are as they were before the run.'],
    ['partlyApplied', 'Patch preview for issue #9 was interrupted while it was applied and is left partly applied; not put back: c.txt.'],
    ['leftForYou', 'Patch preview for issue #9 was interrupted while it was applied; the working copy changed since, so nothing was put back.'],
    ['journalUnreadable', 'Patch preview for issue #9 was interrupted while it was applied; its journal cannot be read, so nothing was put back.'],
  ] as const)('%s reads as interrupted, never as stopped', (interrupted, summary) => {
    const record = { status: 'failed', summary, interrupted } as const;
    expect([wasStopped(record), runOutcomeWord(record), runSummaryText(record)]).toEqual([false, 'interrupted', summary]);
  });
});

describe('approvalCardModel', () => {
  const card = (queued: ReturnType<typeof item>, extra: Partial<ApprovalEntry> = {}, place: 'page' | 'panel' = 'page') => {
    const [entry] = relatedApprovalEntries([queued], task);
    return approvalCardModel({ ...entry, ...extra }, task, place, NOW);
  };
  const labels = (model: ReturnType<typeof card>) => model.buttons.map((button) => button.label);
  const approved = (action: object) => item('a #9', { status: 'approved', action: action as never });

  it.each([
    ['pending patch', item('p #9', { action: { kind: 'fileWrite', title: 'Apply patch preview' } }), ['Approve & apply', 'Deny']],
    ['pending validation', item('v #9', { action: { kind: 'shellCommand', title: 'Run validation', commandInvocation: invocation() } }), ['Approve & run validation', 'Deny']],
    ['pending command', item('v #9', { action: { kind: 'shellCommand', commandInvocation: invocation() } }), ['Approve & run', 'Deny']],
    ['pending commit', item('c', { action: { kind: 'gitOperation', gitOperation: gitOp('commit') } }), ['Approve & commit', 'Deny']],
    ['pending branch prep', item('b', { action: { kind: 'gitOperation', gitOperation: gitOp('createBranch') } }), ['Approve & run branch prep', 'Deny']],
    ['pending push', item('u', { action: { kind: 'gitOperation', gitOperation: gitOp('push') } }), ['Approve & push', 'Deny']],
    ['pending pull request', item('r', { action: { kind: 'remoteChange', githubOperation: prOp() } }), ['Approve & create PR', 'Deny']],
    ['pending read-only gate', item('x #9'), ['Approve', 'Deny']],
    ['stale pending push', item('s', { action: { kind: 'gitOperation', gitOperation: gitOp('push', other) } }), ['Deny']],
    ['stale pending branch prep', item('s', { action: { kind: 'gitOperation', gitOperation: gitOp('createBranch', other) } }), ['Deny', 'Queue current branch']],
    ['stale approved legacy Git action', item('s #9', { status: 'approved', action: { kind: 'gitOperation' } }), ['Deny', 'Queue current branch']],
    ['approved legacy Git action', item('s', { status: 'approved', action: { kind: 'gitOperation', description: task.branchName } }), ['Refresh action']],
    ['denied current action', item('d #9', { status: 'denied' }), []],
  ])('%s offers %j', (_, queued, expected) => {
    expect(labels(card(queued))).toEqual(expected);
  });

  it.each([
    ['branch prep', { kind: 'gitOperation', gitOperation: gitOp('switchBranch') }, 'Run branch prep', 'Approved only. Run branch prep to update the local checkout.'],
    ['commit', { kind: 'gitOperation', gitOperation: gitOp('commit') }, 'Create commit', 'Approved only. Create commit to write local Git history.'],
    ['push', { kind: 'gitOperation', gitOperation: gitOp('push') }, 'Push', 'Approved only. Push to update the remote branch.'],
    ['validation', { kind: 'shellCommand', title: 'Run validation', commandInvocation: invocation() }, 'Run validation', 'Approved only. Run validation to execute the command locally.'],
    ['command', { kind: 'shellCommand', commandInvocation: invocation() }, 'Run command', 'Approved only. Run validation to execute the command locally.'],
    ['pull request', { kind: 'remoteChange', githubOperation: prOp() }, 'Create PR', 'Approved only. Run this gate to make the GitHub change.'],
    ['patch', { kind: 'fileWrite', title: 'Apply patch preview' }, 'Apply patch', 'Approved only. Apply patch to write local files.'],
  ])('an approved %s offers %s with its hint', (_, action, label, hint) => {
    const model = card(approved(action), { preview: preview('a #9') });
    expect(labels(model)).toEqual([label]);
    expect(model.approvedHint).toBe(hint);
    expect(model.outline).toBe('green');
  });

  it('hides the run button when local execution is not allowed but keeps a disabled patch button', () => {
    const blocked = preview('a #9', { localExecutionAllowed: false, blockedReason: 'Workspace must be marked trusted.' });
    const command = card(approved({ kind: 'shellCommand', commandInvocation: invocation() }), { preview: blocked });
    expect(labels(command)).toEqual([]);
    expect(command.blockedReason).toBe('Workspace must be marked trusted.');
    const patch = card(approved({ kind: 'fileWrite', title: 'Apply patch preview' }), { preview: blocked });
    expect(patch.buttons).toEqual([{ kind: 'applyPatch', label: 'Apply patch', disabled: true }]);
  });

  it.each([
    ['a Git operation', { kind: 'gitOperation', gitOperation: gitOp('commit') }, true],
    ['a command', { kind: 'shellCommand', commandInvocation: invocation() }, true],
    ['a patch', { kind: 'fileWrite', title: 'Apply feedback fix patch preview' }, true],
    ['a pull request, which the policy does not hold back', { kind: 'remoteChange', githubOperation: prOp() }, false],
    ['a feedback fix proposal, which runs nothing', { kind: 'fileWrite', title: 'Approve feedback fix proposal' }, false],
  ])('the dry-run policy blocks %s: %s', (_, action, blocked) => {
    const dryRun = preview('a #9', { policyMode: 'dryRunOnly', localExecutionAllowed: false, blockedReason: 'disabled by policy.' });
    expect(card(approved(action), { preview: dryRun }).policyBlocked).toBe(blocked);
    expect(card(approved(action), { preview: preview('a #9') }).policyBlocked).toBe(false);
    // Nothing is blocked once it ran, nor while it waits for approval.
    expect(card(approved(action), { preview: dryRun, execution: run('a #9', 'completed') }).policyBlocked).toBe(false);
    expect(card(item('a #9', { action: action as never }), { preview: dryRun }).policyBlocked).toBe(false);
  });

  it('a failed run keeps the run button and shows Failed; a completed one shows Executed only', () => {
    const action = { kind: 'shellCommand', title: 'Run validation', commandInvocation: invocation() };
    const failed = card(approved(action), { preview: preview('a #9'), execution: run('a #9', 'failed') });
    expect([labels(failed), failed.status]).toEqual([['Run validation'], { label: 'Failed', tone: 'error' }]);
    const done = card(approved(action), { preview: preview('a #9'), execution: run('a #9', 'completed') });
    expect([labels(done), done.status, done.approvedHint]).toEqual([[], { label: 'Executed', tone: 'success' }, null]);
  });

  it.each([
    // [the latest run, whether it runs again now, the card's status, the reason it shows]
    ['none', null, false, null, null],
    ['none, running now', null, true, 'Running', null],
    ['completed', 'completed', false, 'Executed', null],
    ['failed', 'failed', false, 'Failed', 'Run failed.'],
    ['timed out', 'timedOut', false, 'Timed out', 'Run timedOut.'],
    ['failed, running again now', 'failed', true, 'Running', null],
    ['stopped when Brimvale closed', 'stopped', false, 'Stopped', STOPPED_SHOWN],
  ] as const)('a validation gate whose latest run is %s', (_, runStatus, running, status, reason) => {
    const entry = { ...relatedApprovalEntries([approved({ kind: 'shellCommand', title: 'Run validation', commandInvocation: invocation() })], task)[0] };
    const before = preview('a #9', { blockedReason: 'Action is waiting for approval.' });
    const last =
      runStatus === 'stopped' ? run('a #9', 'failed', T - 60, { summary: STOPPED }) : runStatus ? run('a #9', runStatus) : null;
    const model = approvalCardModel({ ...entry, preview: before, execution: last }, task, 'panel', NOW, running);
    expect([model.status?.label ?? null, model.runSummary]).toEqual([status, reason]);
    if (running) expect([model.approvedHint, model.blockedReason]).toEqual([null, null]);
    // "Approved only" is for a gate that never ran; a stopped run is no failure.
    if (last && !running) expect(model.approvedHint).toBeNull();
    expect(model.runSummaryTone).toBe(runStatus === 'stopped' ? 'warning' : 'error');
    expect(model.status?.tone ?? null).toBe(
      status == null ? null : { Running: 'warning', Executed: 'success', Failed: 'error', 'Timed out': 'error', Stopped: 'warning' }[status],
    );
  });

  it('a validation asked for again after a fix is new: its last run is named as the earlier one', () => {
    const validation = { kind: 'shellCommand', title: 'Run validation', commandInvocation: invocation() } as const;
    const ranBefore = run('v #9', 'completed', T - 360);
    // Queued at T - 600, ran at T - 360, asked for again at T - 120.
    const again = item('v #9', { createdAt: T - 600, updatedAt: T - 120, action: validation });
    const [entry] = relatedApprovalEntries([again], task, [preview('v #9', { previewLines: ['Would run structured command: npm test.'] })], [ranBefore]);
    expect([entry.execution, entry.earlierRun]).toEqual([null, ranBefore]);
    expect(approvalGroups([entry]).pending).toEqual([entry]);
    const model = approvalCardModel(entry, task, 'panel', NOW);
    expect([model.time, model.previewLine, model.status, model.earlierRun]).toEqual([
      'queued 2m ago',
      'Would run structured command: npm test.',
      null,
      'Earlier run 6m ago: executed',
    ]);
    expect(model.buttons.map((button) => button.label)).toEqual(['Approve & run validation', 'Deny']);

    // Approved again and not yet run: ready to run, not history.
    const [approvedAgain] = relatedApprovalEntries([{ ...again, status: 'approved', updatedAt: T - 60 }], task, [preview('v #9')], [ranBefore]);
    expect(approvalGroups([approvedAgain]).ready).toEqual([approvedAgain]);
    // Its own run, once made, is the card's run again.
    const ranNow = run('v #9', 'failed', T - 30, { summary: STOPPED });
    const [after] = relatedApprovalEntries([{ ...again, status: 'approved', updatedAt: T - 60 }], task, [], [ranBefore, ranNow]);
    expect([after.execution, after.earlierRun ?? null]).toEqual([ranNow, null]);
  });

  it('an approved feedback fix proposal has nothing to run: no run button, blocked reason or policy block', () => {
    const dryRun = preview('a #9', { policyMode: 'dryRunOnly', localExecutionAllowed: false, blockedReason: 'disabled by policy.' });
    const model = card(approved({ kind: 'fileWrite', title: 'Approve feedback fix proposal for issue #9' }), { preview: dryRun });
    expect([labels(model), model.status, model.blockedReason, model.policyBlocked, model.approvedHint]).toEqual([
      [],
      { label: 'Approved', tone: 'success' },
      null,
      false,
      'Approved. Draft the feedback fix patch in Push & PR; it is applied through its own gate.',
    ]);
  });

  it('the panel leaves out the page-only buttons', () => {
    const stale = item('s #9', { status: 'approved', action: { kind: 'gitOperation' } });
    expect(labels(card(stale, {}, 'panel'))).toEqual(['Deny']);
  });

  it.each([
    ['a Git operation', { kind: 'gitOperation', gitOperation: gitOp('createBranch') }, 'Git · Branch', 'work/9-fix-the-retry-loop ← main'],
    ['a pull request', { kind: 'remoteChange', githubOperation: prOp() }, 'GitHub mutation', 'Open draft PR into main'],
    ['a command', { kind: 'shellCommand', commandInvocation: invocation('npm', ['run', 'lint']) }, 'Local exec', 'npm run lint'],
    ['a file write', { kind: 'fileWrite', description: 'Write files for #9' }, 'Local write', 'Write files for #9'],
    ['a claim', { title: 'Claim #9' }, 'Project mutation', ''],
  ])('words %s', (_, action, category, line) => {
    const model = card(item('a #9', { action: action as never }));
    expect([model.category, model.previewLine, model.time]).toEqual([category, line, 'queued 10m ago']);
  });

  it('prefers the preview line, and names the branch or the task', () => {
    const model = card(item('a #9'), { preview: preview('a #9', { previewLines: ['Would modify src/a.ts', 'x'] }) });
    expect([model.previewLine, model.branchLine]).toEqual(['Would modify src/a.ts', 'T-9']);
    const named = card(item('a', { action: { description: `on ${task.branchName}` } }));
    expect(named.branchLine).toBe(task.branchName);
  });

  it('dims a stale card and dates it by its update', () => {
    const model = card(item('s', { action: { kind: 'gitOperation', gitOperation: gitOp('push', other) } }));
    expect([model.time, model.dimmed, model.outline]).toEqual(['stale 5m ago', true, 'grey']);
  });
});

describe('executed cards', () => {
  const card = (queued: ReturnType<typeof item>, extra: Partial<ApprovalEntry> = {}) => {
    const [entry] = relatedApprovalEntries([queued], task);
    return approvalCardModel({ ...entry, ...extra }, task, 'page', NOW);
  };
  it.each([
    ['Would create branch to work/9-fix.', 'Created branch work/9-fix.'],
    ['Would switch branch to work/9-fix.', 'Switched branch to work/9-fix.'],
    ['Would push local commits on a to origin/a.', 'Pushed local commits on a to origin/a.'],
    ['Would run structured command: npm test.', 'Ran structured command: npm test.'],
    ['Would stage only 2 reviewed file paths.', 'Staged only 2 reviewed file paths.'],
    ['Would apply the saved unified diff.', 'Applied the saved unified diff.'],
    ['Would modify src/a.ts', 'Modified src/a.ts'],
    ['Would open a pull request', 'Opened a pull request'],
    ['Opened #31', 'Opened #31'],
  ])('%j reads %j once it ran', (line, past) => {
    expect(pastTenseLine(line)).toBe(past);
  });

  it('a completed run turns the card\u2019s preview line to the past tense, a failed one does not', () => {
    const previewed = preview('a #9', { previewLines: ['Would create branch to work/9-fix.'] });
    const done = card(item('a #9', { status: 'approved' }), { preview: previewed, execution: run('a #9', 'completed') });
    expect(done.previewLine).toBe('Created branch work/9-fix.');
    const failed = card(item('a #9', { status: 'approved' }), { preview: previewed, execution: run('a #9', 'failed') });
    expect(failed.previewLine).toBe('Would create branch to work/9-fix.');
  });
});
