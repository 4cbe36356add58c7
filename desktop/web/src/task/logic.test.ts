import { describe, expect, it } from 'vitest';
import type { GitBranchPreflightResult } from '../lib/records';
import type { ProjectCommand, WorkspaceSummary } from '../lib/schemas';
import { branchPreflight } from '../lib/stageRecords.js';
import { gitOp, invocation, item, NOW, prOp, run, scan, subject, T, task } from '../testing/fixtures';
import { branchPreflightRows, briefCommands, formatByteSize, issueBodyExcerpt, stackSummary } from './brief';
import {
  actionMatchesCommand,
  commitAction,
  commitStatus,
  consoleText,
  currentValidationStatus,
  notPushedReason,
  PUSH_NOT_INSPECTED,
  patchQueueBlocker,
  prQueueBlocker,
  pushStateBadge,
  queueableCommand,
  unpublishedText,
  unpublishedWork,
  validationStatus,
} from './gates';
import { buildStages, defaultStage, onTaskBranch, type StageInputs } from './stages';
import { describeWorkspaceMatch, repositoryFromRemoteUrl } from './workspace';

const workspace: WorkspaceSummary = { id: 'ws-1', path: '/home/dana/src/rocket', name: 'rocket', isGitRepo: true, lastOpenedAt: T };

const preflight = (change: Partial<GitBranchPreflightResult> = {}) => branchPreflight(subject, { checkedAt: T, ...change });

const command = (id: string, kind: ProjectCommand['kind'], label: string, line = id, inv = invocation('npm', [id])): ProjectCommand => ({
  id,
  kind,
  label,
  command: line,
  source: 'package.json',
  invocation: inv,
});

describe('repositoryFromRemoteUrl', () => {
  it.each([
    ['https://github.com/Acme/Rocket.git/', 'acme/rocket'],
    ['http://github.com/acme/rocket', 'acme/rocket'],
    ['  git@github.com:acme/rocket.GIT ', 'acme/rocket'],
    ['ssh://git@github.com/acme/tools/rocket.git', 'acme/tools/rocket'],
    ['GIT@GITHUB.COM:Acme/Rocket', 'acme/rocket'],
    ['ssh://github.com/acme/rocket.git', null],
    ['https://gitlab.com/acme/rocket.git', null],
    ['https://github.com/acme', null],
    ['https://github.com//rocket', null],
    ['', null],
  ])('%s reads as %s', (url, expected) => {
    expect(repositoryFromRemoteUrl(url)).toBe(expected);
  });
});

describe('describeWorkspaceMatch', () => {
  const withRemote = (remoteUrl: string | null, dirty = false) =>
    scan({ git: { branch: 'main', hasUncommittedChanges: dirty, remoteUrl, remoteHost: null } });
  it.each([
    [null, null, 'warning', 'Choose the local checkout for this claimed task before preparing local work.'],
    [workspace, null, 'warning', 'Workspace is linked. Run Scan to verify the Git remote and codebase profile.'],
    [workspace, withRemote('  '), 'warning', 'No origin remote was detected. Confirm this folder is the selected GitHub repository before local work.'],
    [workspace, withRemote('ssh://github.com/acme/rocket'), 'error', 'Origin remote is not a recognized GitHub URL: ssh://github.com/acme/rocket'],
    [workspace, withRemote('git@github.com:acme/other.git'), 'error', 'Remote mismatch. This workspace points to acme/other, but the task belongs to acme/rocket.'],
    [workspace, withRemote('https://github.com/ACME/rocket/', true), 'warning', 'Repository matches acme/rocket, but the working tree has uncommitted changes.'],
    [workspace, withRemote('https://github.com/acme/rocket'), 'success', 'Repository matches acme/rocket and the working tree is clean.'],
  ])('%#', (ws, sc, tone, detail) => {
    expect(describeWorkspaceMatch(task, ws, sc)).toEqual({ tone, detail });
  });
});

describe('brief', () => {
  it.each([
    ['a\n\n  b\tc ', 'a b c'],
    ['', 'No issue body was provided. Use the title, repository context, and scanner output to prepare the work plan.'],
    ['x'.repeat(320), 'x'.repeat(320)],
    ['x'.repeat(321), `${'x'.repeat(317)}...`],
    [`${'x'.repeat(316)} ${'y'.repeat(10)}`, `${'x'.repeat(316)}...`],
  ])('issueBodyExcerpt %#', (body, excerpt) => {
    expect(issueBodyExcerpt(body)).toBe(excerpt);
  });

  it('counts and cuts an emoji at the cut as one character', () => {
    const body = `${'x'.repeat(316)}😀😀${'y'.repeat(10)}`;
    const excerpt = issueBodyExcerpt(body);
    expect(excerpt).toBe(`${'x'.repeat(316)}😀...`);
    expect(issueBodyExcerpt(`${'x'.repeat(318)}😀😀`)).toBe(`${'x'.repeat(318)}😀😀`);
  });

  it.each([
    [['React', 'Vite', 'npm', 'Express', 'Zod'], ['npm', 'pnpm', 'yarn', 'bun'], 'React, Vite, npm, Express, pnpm, yarn'],
    [[], [], 'Limited stack signals'],
  ])('stackSummary %#', (frameworks, packageManagers, text) => {
    expect(stackSummary(scan({ frameworks, packageManagers }))).toBe(text);
  });

  it('briefCommands orders by kind, then label, and keeps eight', () => {
    const commands = [
      command('dev', 'dev', 'Dev'),
      command('i', 'install', 'Install'),
      command('b', 'build', 'Build'),
      command('lb', 'lint', 'b lint'),
      command('la', 'lint', 'a lint'),
      ...['T6', 'T5', 'T4', 'T3', 'T2', 'T1'].map((label) => command(label, 'test', label)),
    ];
    expect(briefCommands(scan({ commands })).map((c) => c.id)).toEqual(['T1', 'T2', 'T3', 'T4', 'T5', 'T6', 'la', 'lb']);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [2_621_440, '2.5 MB'],
  ])('formatByteSize(%i) is %s', (bytes, text) => {
    expect(formatByteSize(bytes)).toBe(text);
  });
});

describe('branchPreflightRows', () => {
  const trusted = { workspaceId: 'ws-1', trustedForLocalExecution: true, trustedAt: T, updatedAt: T };
  const rows = (p: GitBranchPreflightResult | null, ws: WorkspaceSummary | null = workspace, sc = scan()) =>
    branchPreflightRows(task, ws, sc, ws ? trusted : null, p).map((row) => [row.title, row.detail, row.status]);

  it('waits for a workspace, then for Re-check', () => {
    expect(rows(null, null, null as never).slice(0, 2)).toEqual([
      ['Local workspace trusted', 'No local checkout linked', 'pending'],
      ['Origin remote matches repo', 'Select and scan a local workspace first.', 'pending'],
    ]);
    expect(rows(null)).toEqual([
      ['Local workspace trusted', '/home/dana/src/rocket', 'pass'],
      ['Origin remote matches repo', 'Run Re-check to inspect the linked checkout.', 'pending'],
      ['Working tree clean', 'Run Re-check to inspect the linked checkout.', 'pending'],
      ['Base branch resolved', 'Run Re-check to inspect the linked checkout.', 'pending'],
      ['Target branch available', task.branchName, 'pending'],
      ['Local branch compared with origin', 'Run Re-check to compare the local base branch with origin.', 'pending'],
    ]);
  });

  it('reads a clean, ready preflight', () => {
    expect(rows(preflight())).toEqual([
      ['Local workspace trusted', '/home/dana/src/rocket', 'pass'],
      ['Origin remote matches repo', 'https://github.com/acme/rocket.git', 'pass'],
      ['Working tree clean', 'No uncommitted changes', 'pass'],
      ['Base branch resolved', 'main · local + origin', 'pass'],
      ['Target branch available', `${task.branchName} does not exist yet`, 'pass'],
      ['Base sync: ahead 0, behind 0', 'Local main matches origin/main.', 'pass'],
    ]);
  });

  it('blocks ahead 2, behind 5 on unpublished base commits', () => {
    expect(rows(preflight({ baseAheadCount: 2, baseBehindCount: 5 }))[5]).toEqual([
      'Base sync: ahead 2, behind 5',
      'Local main has unpublished commits; branch prep is blocked until the base is reconciled.',
      'block',
    ]);
  });

  it('only warns about a dirty tree when the workspace is already on the task branch', () => {
    const p = preflight({ workingTreeClean: false, alreadyPrepared: true, targetBranchExists: true });
    expect(rows(p).slice(2, 5)).toEqual([
      ['Working tree clean', 'Uncommitted changes detected', 'warn'],
      ['Base branch resolved', 'main · local + origin', 'pass'],
      ['Target branch available', `Workspace is already on ${task.branchName}`, 'pass'],
    ]);
    expect(rows(preflight({ workingTreeClean: false }))[2][2]).toBe('block');
  });

  it.each([
    [{ baseBranchExists: false }, 'main · origin only; prep will create local base'],
    [{ baseRemoteExists: false }, 'main · local only; prep will fetch origin'],
    [{ baseBranchExists: false, baseRemoteExists: false }, 'main · not in current refs; prep will fetch origin'],
  ])('base detail %j', (change, detail) => {
    expect(rows(preflight(change))[3]).toEqual(['Base branch resolved', detail, 'warn']);
  });

  it.each([
    [{ baseBehindCount: 3 }, 'Base sync: ahead 0, behind 3', 'Branch prep will fast-forward local main from origin/main.', 'warn'],
    [{ baseAheadCount: null }, 'Base sync with origin/main', 'Base branch comparison was unavailable.', 'warn'],
    [
      { baseAheadCount: null, baseRemoteExists: false },
      'Base sync with origin/main',
      'Branch prep will fetch origin before checking whether main can be synced.',
      'warn',
    ],
  ])('base sync %j', (change, title, detail, status) => {
    expect(rows(preflight(change))[5]).toEqual([title, detail, status]);
  });

  it('names the remote blocker without a remote address, and an existing target branch', () => {
    const p = preflight({
      remoteUrl: null,
      remoteRepository: null,
      targetBranchExists: true,
      blockers: ['Working tree is dirty.', 'No ORIGIN remote was detected.'],
    });
    expect(rows(p)[1]).toEqual(['Origin remote matches repo', 'No ORIGIN remote was detected.', 'block']);
    expect(rows(p)[4]).toEqual(['Target branch available', `${task.branchName} exists locally; prep will switch to it`, 'warn']);
    expect(rows(preflight({ remoteUrl: null, remoteRepository: null }))[1][1]).toBe('No origin remote detected');
  });
});

describe('validation and commit gates', () => {
  const test = command('test', 'test', 'Run tests', 'npm test', invocation('npm', ['test']));
  const lint = command('lint', 'lint', 'Lint', 'npm run lint', invocation('npm', ['run', 'lint']));

  it.each([
    [{ kind: 'shellCommand', commandInvocation: invocation('npm', ['test']) }, true],
    [{ kind: 'shellCommand', commandInvocation: invocation('npm', ['test'], 'pkg') }, false],
    [{ kind: 'shellCommand', commandInvocation: invocation('npm', ['test', '--ci']) }, false],
    [{ kind: 'shellCommand', commandInvocation: invocation('pnpm', ['test']) }, false],
    [{ kind: 'shellCommand', title: 'Run validation', description: 'runs npm test here' }, true],
    [{ kind: 'fileWrite', commandInvocation: invocation('npm', ['test']) }, false],
  ])('actionMatchesCommand %j', (action, expected) => {
    expect(actionMatchesCommand(item('a', { action: action as never }), test)).toBe(expected);
  });

  it('queues again after a failed or denied gate, and skips a pending one', () => {
    const pending = item('v1', { action: { kind: 'shellCommand', commandInvocation: test.invocation } });
    expect(queueableCommand([test, lint], [pending], [])?.id).toBe('lint');
    expect(queueableCommand([test, lint], [{ ...pending, status: 'approved' }], [run('v1', 'failed')])?.id).toBe('test');
    expect(queueableCommand([test, lint], [{ ...pending, status: 'denied' }], [])?.id).toBe('test');
    const lintGate = item('v2', { action: { kind: 'shellCommand', commandInvocation: lint.invocation } });
    expect(queueableCommand([test, lint], [pending, lintGate], [])).toBeNull();
  });

  it.each([
    // [validation run at, patch written at, gate last requested at, queueable again, status]
    ['no patch written since', T - 60, null, T - 300, false, 'passed'],
    ['a patch written before the run', T - 60, T - 100, T - 300, false, 'passed'],
    ['a patch written after the run', T - 60, T - 30, T - 300, true, 'not run since the last change'],
    ['requested again after that', T - 60, T - 30, T - 20, false, 'approved'],
  ])('a passed validation with %s', (_, ranAt, writtenAt, requestedAt, queueable, label) => {
    const gate = item('v1', { status: 'approved', updatedAt: requestedAt, action: { kind: 'shellCommand', commandInvocation: test.invocation } });
    const records = [run('v1', 'completed', ranAt)];
    if (writtenAt != null) records.push(run('p1', 'completed', writtenAt, { mode: 'filePatch' }));
    expect(queueableCommand([test], [gate], records)?.id ?? null).toBe(queueable ? 'test' : null);
    expect(currentValidationStatus(gate, records[0], records).label).toBe(label);
  });

  it.each([
    // [the latest run, the gate's decision after it, the status, whether the command can be requested again]
    ['stopped', 'pending', 'queued', false],
    ['failed', 'pending', 'queued', false],
    ['timedOut', 'pending', 'queued', false],
    ['stopped', 'approved', 'approved', false],
    ['failed', 'denied', 'denied', true],
  ] as const)('a validation whose %s run was followed by a %s decision', (runStatus, status, label, queueable) => {
    const gate = item('v1', { status, updatedAt: T - 20, action: { kind: 'shellCommand', commandInvocation: test.invocation } });
    const last =
      runStatus === 'stopped' ? run('v1', 'failed', T - 60, { summary: STOPPED, exitCode: null }) : run('v1', runStatus, T - 60);
    expect(validationStatus(gate, last).label).toBe(label);
    expect(currentValidationStatus(gate, last, [last]).label).toBe(label);
    expect(queueableCommand([test], [gate], [last])?.id ?? null).toBe(queueable ? 'test' : null);
  });

  const STOPPED = 'Command failed after 4021 ms with exit code none. Brimvale closed while the command was running; the command was stopped.';
  const STOPPED_SHOWN = 'Command failed after 4021 ms with no exit code. Brimvale closed while the command was running; the command was stopped.';
  it.each([
    [null, null, 'not queued', 'not yet committed'],
    ['pending', null, 'queued', 'queued'],
    ['approved', null, 'approved', 'approved'],
    ['denied', null, 'denied', 'denied'],
    ['approved', 'completed', 'passed', 'committed'],
    ['approved', 'failed', 'failed', 'failed'],
    ['approved', 'timedOut', 'timed out', 'timed out'],
    ['approved', 'stopped', 'stopped', 'stopped'],
  ] as const)('status of %s with run %s', (status, runStatus, validation, commit) => {
    const gate = status ? item('g', { status }) : null;
    const last =
      runStatus === 'stopped' ? run('g', 'failed', T, { summary: STOPPED }) : runStatus ? run('g', runStatus) : null;
    expect([validationStatus(gate, last).label, commitStatus(gate, last).label]).toEqual([validation, commit]);
  });

  it.each([
    // [the latest run, whether a run is under way, the lines after the command line]
    ['no run', null, false, ['not run yet']],
    ['a passed run', run('v', 'completed', T, { stdout: '12 tests passed\n' }), false, ['12 tests passed']],
    ['a passed run that printed nothing', run('v', 'completed', T, { summary: 'Command completed.' }), false, ['Command completed.']],
    [
      'a run stopped when Brimvale closed',
      run('v', 'failed', T, { stdout: '> app@1 test\n> node test.js', summary: STOPPED }),
      false,
      ['> app@1 test\n> node test.js', STOPPED_SHOWN],
    ],
    ['a failed run with both outputs', run('v', 'failed', T, { stdout: 'out', stderr: 'err', summary: 'Exit code 1.' }), false, ['out', 'err', 'Exit code 1.']],
    ['a timed-out run', run('v', 'timedOut', T, { stderr: 'still waiting', summary: 'Timed out after 120 s.' }), false, ['still waiting', 'Timed out after 120 s.']],
    ['a run under way after a failed one', run('v', 'failed', T, { stdout: 'out', summary: 'Exit code 1.' }), true, ['running…']],
  ] as const)('the console of %s', (_, last, running, lines) => {
    expect(consoleText(test, last, running)).toBe(['$ npm test', ...lines].join('\n'));
  });

  it('the console of a command asked for again names its last run as the earlier one', () => {
    const last = run('v', 'completed', T, { stdout: '12 tests passed\n' });
    expect(consoleText(test, last, false, true)).toBe('$ npm test\nearlier run, before this request:\n12 tests passed');
  });

  it.each([
    // [the preview's queued gate, the loaded gate, why it cannot be queued]
    ['never queued', null, null, null],
    ['queued, its gate not loaded', 'act-patch', null, 'Patch approval is already queued.'],
    ['queued and pending', 'act-patch', item('act-patch', { status: 'pending' }), 'Patch approval is already queued.'],
    ['queued and approved', 'act-patch', item('act-patch', { status: 'approved' }), 'Patch approval is already queued.'],
    ['queued and denied', 'act-patch', item('act-patch', { status: 'denied' }), null],
    ['queued, another gate denied', 'act-patch', item('act-other', { status: 'denied' }), 'Patch approval is already queued.'],
  ])('a patch preview %s', (_, queuedActionId, gate, blocker) => {
    const preview = { summary: 'Fix.', files: [{ path: 'a.js' }], blockers: [], queuedActionId } as never;
    expect(patchQueueBlocker(preview, gate)).toBe(blocker);
  });

  it('follows the commit gate updated last', () => {
    const older = item('c1', { updatedAt: T - 500, action: { kind: 'gitOperation', gitOperation: gitOp('commit') } });
    const newer = item('c2', { updatedAt: T - 5, action: { kind: 'gitOperation', gitOperation: gitOp('commit') } });
    expect(commitAction([older, newer, item('x')])?.id).toBe('c2');
  });
});

it.each([
  [{ pullRequest: { number: 5, draft: true } }, false, null, 'draft PR open'],
  [{ pullRequest: { number: 5, draft: false } }, false, null, 'PR open'],
  [null, true, null, 'PR gate executed'],
  [null, false, { hasLocalCommits: true, remoteBranchExists: true }, 'local commit, not pushed'],
  [null, false, { hasLocalCommits: false, remoteBranchExists: true }, 'branch pushed'],
  [null, false, { hasLocalCommits: false, remoteBranchExists: false }, 'waiting for commit'],
  [null, false, null, 'not inspected'],
])('pushStateBadge %#', (status, prExecuted, push, label) => {
  expect(pushStateBadge(status as never, { prExecuted }, push as never).label).toBe(label);
});

describe('what the pull request does not hold yet', () => {
  const files = (n: number) => ({ changedFiles: Array.from({ length: n }, (_, i) => ({ path: `f${i}` })) }) as never;
  const pushed = { hasLocalCommits: false, aheadCount: 0 };
  const ahead = (n: number) => ({ hasLocalCommits: true, aheadCount: n });
  it.each([
    // [a pull request exists, the change summary, the push preflight, what it says]
    ['no pull request yet', false, files(2), ahead(1), null],
    ['a fix applied, not committed', true, files(2), ahead(0), '2 changed files not committed'],
    ['one changed file', true, files(1), pushed, '1 changed file not committed'],
    ['a fix committed, not pushed', true, files(0), ahead(1), '1 local commit not pushed'],
    ['two commits not pushed', true, null, ahead(2), '2 local commits not pushed'],
    ['everything pushed', true, files(0), pushed, null],
    ['nothing inspected', true, null, null, null],
  ])('%s', (_, prExists, summary, preflight, text) => {
    const work = unpublishedWork({ prExists }, summary, preflight);
    expect(work ? unpublishedText(work) : null).toBe(text);
    // The badge says it before it says the pull request is open.
    const badge = pushStateBadge({ pullRequest: { number: 41, draft: true } } as never, { prExecuted: true }, null, work);
    expect(badge).toEqual(text ? { label: text, tone: 'warning' } : { label: 'draft PR open', tone: 'success' });
  });
});

describe('why the PR proposal cannot be queued', () => {
  const facts = { prExists: false, prInFlight: false };
  const onOrigin = { remoteBranchExists: true };
  it.each([
    ['a fresh stage before the push', true, facts, { remoteBranchExists: false }, null, notPushedReason('work/9')],
    ['pull requests disabled', false, facts, onOrigin, null, 'Pull request creation is disabled in Project Status.'],
    ['a pull request exists', true, { ...facts, prExists: true }, onOrigin, null, 'A pull request already exists for this branch.'],
    ['one queued', true, { ...facts, prInFlight: true }, onOrigin, null, 'PR approval is already queued.'],
    ['a proposal with blockers', true, facts, onOrigin, { blockers: ['x'] }, 'Resolve the PR blockers before queueing PR approval.'],
    ['pushed, no proposal yet', true, facts, onOrigin, null, null],
    ['push state not inspected', true, facts, null, { blockers: [] }, PUSH_NOT_INSPECTED],
    ['push state not inspected, no proposal', true, facts, null, null, 'Push state has not been inspected for this workspace yet.'],
  ])('%s', (_, enabled, gateFacts, preflight, proposal, reason) => {
    expect(prQueueBlocker({ enabled, facts: gateFacts, preflight, proposal, branch: 'work/9' })).toBe(reason);
  });
  it('names the branch as the native refusal does', () => {
    expect(notPushedReason('work/9')).toBe(
      'Branch work/9 has not been pushed to origin yet. Queue and run the push action before creating a pull request.',
    );
  });
});

describe('stages', () => {
  const empty: StageInputs = {
    task,
    workspace: null,
    scan: null,
    trust: null,
    preflight: null,
    plan: null,
    pack: null,
    proposal: null,
    preview: null,
    summary: null,
    pushPreflight: null,
    prProposal: null,
    prStatus: null,
    items: [],
    records: [],
  };
  const states = (inputs: StageInputs) => buildStages(inputs, NOW).map((stage) => stage.state);

  it('a fresh claim is at the workspace stage with its guidance', () => {
    const stages = buildStages(empty, NOW);
    expect(states(empty)).toEqual(['done', 'current', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending']);
    expect(stages[0].detail).toBe('acme/rocket#9 claimed 2 min ago');
    expect(stages[1].detail).toBe('Choose a checkout and run a read-only scan.');
    expect(defaultStage(stages).id).toBe('workspace');
  });

  it('a scanned workspace with a blocked preflight opens the branch stage', () => {
    const inputs = { ...empty, workspace, scan: scan(), preflight: preflight({ blockers: ['dirty'], canQueue: false }) };
    const stages = buildStages(inputs, NOW);
    expect(states(inputs).slice(1, 5)).toEqual(['done', 'done', 'blocked', 'pending']);
    expect(stages[1].detail).toBe('rocket · main · untrusted');
    expect(stages[3].detail).toBe('createBranch · clean tree');
    expect(defaultStage(stages).id).toBe('branch');
  });

  it('a proposal with a blocker reads blocked, one without files needs file targets', () => {
    const proposal = (change: object) =>
      ({ files: [{ path: 'a', intent: '', expectedChanges: [], risk: 'low', newFile: false }], blockers: [], ...change }) as never;
    const base = { ...empty, workspace, scan: scan(), preflight: preflight(), plan: { steps: [], validationCommands: [] } as never, pack: { files: [1, 2] } as never };
    const blocked = buildStages({ ...base, proposal: proposal({ blockers: ['x'] }) }, NOW)[6];
    expect([blocked.state, blocked.detail]).toEqual(['current', '1 file target(s) · blocked']);
    const noFiles = buildStages({ ...base, proposal: proposal({ files: [] }) }, NOW)[6];
    expect(noFiles.detail).toBe('0 file target(s) · needs file targets');
    expect(buildStages(base, NOW)[5]).toMatchObject({ state: 'done', countLabel: '2', detail: '2 files read · no writes' });
  });

  it('with every stage done the default is the pull request stage', () => {
    const commit = item('c', { status: 'approved', action: { kind: 'gitOperation', gitOperation: gitOp('commit') } });
    const pr = item('p', { status: 'approved', action: { kind: 'remoteChange', githubOperation: prOp() } });
    const inputs: StageInputs = {
      ...empty,
      workspace,
      scan: scan(),
      preflight: preflight({ alreadyPrepared: true, currentBranch: task.branchName }),
      plan: { steps: [1, 2], validationCommands: [1] } as never,
      pack: { files: [1] } as never,
      proposal: { files: [1], blockers: [] } as never,
      preview: { files: [1], queuedActionId: null } as never,
      summary: { changedFiles: [] } as never,
      items: [commit, pr],
      records: [run('c', 'completed'), run('p', 'completed')],
      prStatus: { pullRequest: { number: 31, completionState: 'merged' } } as never,
    };
    const stages = buildStages(inputs, NOW);
    expect(states(inputs)).toEqual(Array(10).fill('done'));
    expect(stages[9].detail).toBe('PR #31 · Merged');
    expect(stages[8].detail).toBe('Local changes were committed. Push and PR gates stay separate.');
    expect(defaultStage(stages).id).toBe('pr');
  });

  it('an open pull request is not done while a review fix is uncommitted or unpushed', () => {
    const commit = item('c', { status: 'approved', action: { kind: 'gitOperation', gitOperation: gitOp('commit') } });
    const push = item('u', { status: 'approved', action: { kind: 'gitOperation', gitOperation: gitOp('push') } });
    const base = {
      ...empty,
      items: [commit, push],
      prStatus: { pullRequest: { number: 31, completionState: 'open' } } as never,
    };
    const fixed = { changedFiles: [{ path: 'src/a.ts' }] } as never;
    const clean = { changedFiles: [] } as never;
    const cases: [string, StageInputs, string, string][] = [
      ['pushed', { ...base, summary: clean, records: [run('c', 'completed', T - 90), run('u', 'completed', T - 80)] },
        'done', 'PR #31 · Open'],
      ['fix applied, not committed', { ...base, summary: fixed, records: [run('c', 'completed', T - 90), run('u', 'completed', T - 80)] },
        'current', 'PR #31 · Open · changes not yet committed'],
      ['fix committed, not pushed', { ...base, summary: clean, records: [run('c', 'completed', T - 70), run('u', 'completed', T - 80)] },
        'current', 'PR #31 · Open · new commit not yet pushed'],
      ['fix pushed', { ...base, summary: clean, records: [run('c', 'completed', T - 70), run('u', 'completed', T - 60)] },
        'done', 'PR #31 · Open'],
    ];
    for (const [name, inputs, state, detail] of cases)
      expect(buildStages(inputs, NOW)[9], name).toMatchObject({ state, detail });
  });

  it('a pull request in flight keeps the last stage current', () => {
    const commit = item('c', { status: 'approved', action: { kind: 'gitOperation', gitOperation: gitOp('commit') } });
    const pr = item('p', { action: { kind: 'remoteChange', githubOperation: prOp() } });
    const inputs = { ...empty, summary: { changedFiles: [] } as never, items: [commit, pr], records: [run('c', 'completed')] };
    expect(buildStages(inputs, NOW)[9]).toMatchObject({ state: 'current', detail: 'Waiting for push and PR gates.' });
    const proposal = { draft: true, baseBranch: 'main' } as never;
    expect(buildStages({ ...inputs, prProposal: proposal }, NOW)[9].detail).toBe('draft PR proposal · main');
  });

  it('the patch stage counts its diffs and names its gate', () => {
    const preview = { files: [1, 2, 3], queuedActionId: 'pa' } as never;
    const stage = buildStages({ ...empty, preview, items: [item('pa', { status: 'approved' })] }, NOW)[7];
    expect(stage).toMatchObject({ countLabel: '3f', detail: '3 diff(s) · Approved', state: 'current', tabLabel: 'Diff' });
    expect(buildStages({ ...empty, preview }, NOW)[7].detail).toBe('3 diff(s) · not queued');
  });
});

describe('onTaskBranch', () => {
  const onBranch = scan({ git: { branch: task.branchName, hasUncommittedChanges: false, remoteUrl: null, remoteHost: null } });
  const onMain = scan();
  it.each([
    ['a preflight that can queue the branch', preflight({ canQueue: true }), null, false],
    ['a preflight on the task branch', preflight({ alreadyPrepared: true, currentBranch: task.branchName }), null, true],
    ['a prepared branch not checked out', preflight({ alreadyPrepared: true, currentBranch: 'main' }), null, false],
    ['no preflight, the scan on the task branch', null, onBranch, true],
    ['no preflight, the scan on main', null, onMain, false],
    ['a newer scan on the branch beats an older preflight', preflight({ checkedAt: T - 60 }), onBranch, true],
    ['a newer preflight off the branch beats an older scan', preflight({ checkedAt: T + 60 }), onBranch, false],
    ['nothing known', null, null, false],
  ])('%s', (_name, pre, sc, expected) => {
    expect(onTaskBranch({ task, scan: sc, preflight: pre })).toBe(expected);
  });

  it('the branch stage is done only on the task branch', () => {
    const base = { task, workspace: null, trust: null, plan: null, pack: null, proposal: null, preview: null, summary: null,
      pushPreflight: null, prProposal: null, prStatus: null, items: [], records: [] };
    const stage = (pre: GitBranchPreflightResult) => buildStages({ ...base, scan: onMain, preflight: pre } as never, NOW)[3].state;
    expect(stage(preflight({ canQueue: true }))).toBe('current');
    expect(stage(preflight({ alreadyPrepared: true, currentBranch: task.branchName }))).toBe('done');
  });
});
