import { describe, expect, it } from 'vitest';
import type { GitHubPullRequestFeedbackResult } from '../lib/records';
import { checksLine, feedbackSignals, fixPatchDraftBlocker, fixQueueBlocker, gateLine, gateOf } from './feedback';
import { item, run, T } from '../testing/fixtures';

const result = (checks: object, reviews: object, warnings: string[] = []): GitHubPullRequestFeedbackResult => ({
  connection: null,
  automationPolicy: null,
  pullRequest: { number: 41 },
  checks,
  reviews,
  warnings,
  message: '',
});
const runOf = (name: string, status: string, conclusion: string | null = null) => ({ name, status, conclusion });
const passing = { state: 'passing', runs: [runOf('lint', 'completed', 'success')] };
const approved = { decision: 'approved', reviews: [], comments: [] };

describe('feedbackSignals', () => {
  it.each([
    ['passing and approved', passing, approved, [], { failing: [], pending: [], tone: 'success' }],
    [
      'a failed, a skipped and a running check',
      {
        state: 'failing',
        runs: [runOf('unit', 'completed', 'failure'), runOf('docs', 'COMPLETED', 'skipped'), runOf('e2e', 'queued')],
      },
      approved,
      [],
      { failing: ['unit · failure'], pending: ['e2e · queued'], tone: 'error' },
    ],
    ['a complete run without conclusion fails', { state: 'failing', runs: [runOf('unit', 'completed')] }, approved, [], { failing: ['unit · unknown'], pending: [], tone: 'error' }],
    ['only pending', { state: 'pending', runs: [runOf('e2e', 'in_progress')] }, approved, [], { failing: [], pending: ['e2e · in progress'], tone: 'warning' }],
    ['a warning', passing, approved, ['The App cannot read checks.'], { failing: [], pending: [], tone: 'warning' }],
    ['no review yet', passing, { decision: 'none', reviews: [], comments: [] }, [], { failing: [], pending: [], tone: 'warning' }],
  ])('%s', (_, checks, reviews, warnings, expected) => {
    const signals = feedbackSignals(result(checks, reviews, warnings));
    expect({ failing: signals.failing, pending: signals.pending, tone: signals.tone }).toEqual(expected);
  });

  it('lists requested changes and inline comments with their file and line', () => {
    const signals = feedbackSignals(
      result(passing, {
        decision: 'changesRequested',
        reviews: [
          { id: 1, state: 'changesRequested', userLogin: 'mona', bodyExcerpt: 'Stop at the limit.' },
          { id: 2, state: 'approved', userLogin: 'hubot' },
        ],
        comments: [
          { id: 3, userLogin: 'mona', path: 'src/retry.ts', line: 3, bodyExcerpt: 'Never ends.' },
          { id: 4, path: 'README.md', bodyExcerpt: 'Typo.' },
          { id: 5, bodyExcerpt: 'General.' },
        ],
      }),
    );
    expect(signals.changesRequested).toEqual(['mona: Stop at the limit.']);
    expect(signals.comments).toEqual([
      'src/retry.ts:3 · mona: Never ends.',
      'README.md · GitHub reviewer: Typo.',
      'PR review comment · GitHub reviewer: General.',
    ]);
    expect(signals.tone).toBe('error');
  });

  it('reads an answer without checks or reviews as unavailable', () => {
    const signals = feedbackSignals({ connection: null, automationPolicy: null, message: '' });
    expect([signals.checksState, signals.decision, signals.tone]).toEqual(['unavailable', 'none', 'warning']);
    expect(checksLine({ connection: null, automationPolicy: null, message: '', checks: { state: 'failing', failureCount: 2, pendingCount: 1, totalCount: 5 } })).toBe(
      'failing · 2 failing · 1 pending of 5',
    );
  });
});

describe('the fix gates', () => {
  const proposal = (change: object = {}) =>
    ({ blockers: [], files: [{ path: 'a.ts' }], queuedActionId: null, ...change }) as never;

  it.each([
    ['no proposal', null, null, 'Draft a feedback fix proposal first.'],
    ['blockers', proposal({ blockers: ['x'] }), null, 'Resolve the fix proposal blockers before queueing approval.'],
    ['no files', proposal({ files: [] }), null, 'The fix proposal has no file targets to queue.'],
    ['queued and pending', proposal(), item('g'), 'Feedback fix approval is already queued.'],
    ['denied earlier', proposal(), item('g', { status: 'denied' }), null],
    ['ready', proposal(), null, null],
  ])('queueing the proposal: %s', (_, value, gate, expected) => {
    expect(fixQueueBlocker(value, gate)).toBe(expected);
  });

  it.each([
    ['never queued', proposal(), null, 'Queue and approve the feedback fix proposal before drafting its patch.'],
    ['pending', proposal({ queuedActionId: 'g' }), item('g'), 'Approve the feedback fix proposal in the approval inbox before drafting its patch.'],
    ['gate not loaded', proposal({ queuedActionId: 'g' }), null, 'Approve the feedback fix proposal in the approval inbox before drafting its patch.'],
    ['approved', proposal({ queuedActionId: 'g' }), item('g', { status: 'approved' }), null],
  ])('drafting the patch: %s', (_, value, gate, expected) => {
    expect(fixPatchDraftBlocker(value, gate)).toBe(expected);
  });

  it('words the patch gate from its action and latest run', () => {
    const gate = item('g', { status: 'approved' });
    expect(gateLine('Fix patch', { action: gate, run: null }, 'g')).toEqual({ text: 'Fix patch Approved · g', tone: 'success' });
    expect(gateLine('Fix patch', { action: gate, run: run('g', 'completed') }, 'g')?.text).toBe('Fix patch applied locally from approved gate g.');
    expect(gateLine('Fix patch', { action: gate, run: run('g', 'failed') }, 'g')?.tone).toBe('error');
    expect(gateLine('Fix patch', { action: null, run: null }, 'g')?.text).toBe('Fix patch queued as g; refresh approvals to load its status.');
    expect(gateLine('Fix patch', { action: null, run: null }, null)).toBeNull();
  });

  const ROLLED_BACK =
    'Patch preview for issue #9 was interrupted while it was applied; it was rolled back, and its files are as they were before the run.';
  it.each([
    // [the gate's status, queued or decided after its latest run, that run, the gate's line]
    ['pending', 'interrupted', { text: 'Fix patch Pending · g', tone: 'warning' }],
    ['pending', 'failed', { text: 'Fix patch Pending · g', tone: 'warning' }],
    ['pending', 'timedOut', { text: 'Fix patch Pending · g', tone: 'warning' }],
    ['approved', 'interrupted', { text: 'Fix patch Approved · g', tone: 'success' }],
  ] as const)('a patch gate %s again after its %s run', (status, runStatus, line) => {
    const gate = item('g', { status, updatedAt: T - 20 });
    const last =
      runStatus === 'interrupted'
        ? run('g', 'failed', T - 60, { mode: 'filePatch', summary: ROLLED_BACK, interrupted: 'rolledBack' })
        : run('g', runStatus, T - 60, { mode: 'filePatch' });
    expect(gateLine('Fix patch', gateOf('g', [gate], [last]), 'g')).toEqual(line);
  });
});
