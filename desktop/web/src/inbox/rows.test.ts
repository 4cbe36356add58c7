import { describe, expect, it } from 'vitest';
import type { GitHubActiveTask, GitHubProjectAutomationPolicy, GitHubReadyTask } from '../lib/records';
import { clock } from '../lib/time';
import { buildInboxRows, pollerActivityLabel, pollerActivityLines, pollingSummary } from './rows';

const ready = (number: number, assignees: string[] = ['octo']): GitHubReadyTask => ({
  projectItemId: `item-${number}`,
  repositoryFullName: 'acme/rocket',
  number,
  title: `Issue ${number}`,
  statusName: 'Ready',
  assignees,
  labels: [],
  updatedAt: 100,
  branchName: `work/${number}`,
});

const active: GitHubActiveTask = {
  userId: 'u',
  projectItemId: 'item-9',
  repositoryFullName: 'acme/rocket',
  number: 9,
  title: 'Issue 9',
  branchName: 'work/9',
  statusName: 'In Progress',
  assigneeLogin: null,
  updatedAt: null,
  claimedAt: 50,
};

const policy = {
  projectId: 'p',
  projectTitle: 'Roadmap',
  statusFieldName: 'Status',
  readyStatusOptionId: 'r',
  readyStatusName: 'Ready',
  inProgressStatusOptionId: 'i',
  inProgressStatusName: 'In Progress',
  reviewStatusOptionId: 'v',
  doneStatusOptionId: null,
  mainBranch: 'main',
  branchNamePattern: 'x',
  assigneeLogin: 'octo',
} as GitHubProjectAutomationPolicy;

describe('buildInboxRows', () => {
  it('orders by issue number and marks the active row', () => {
    const rows = buildInboxRows([ready(7), ready(12, [])], active, 3);
    expect(rows.map((row) => [row.id, row.state])).toEqual([
      ['ready-item-12', 'eligible'],
      ['active-item-9', 'active'],
      ['ready-item-7', 'eligible'],
    ]);
    expect(rows[1]).toMatchObject({ updatedAt: 50, labels: [], approvalCount: 3, task: null });
    expect(rows[0]).toMatchObject({ assigneeLogin: null, approvalCount: 0 });
    expect(rows[2].task?.projectItemId).toBe('item-7');
  });
});

describe('pollerActivityLines', () => {
  const t = 1_800_000_000;

  it('writes one line per captured issue and a closing count, each stamped with the time of the poll', () => {
    const rows = buildInboxRows([ready(7), ready(12)], active, 0);
    expect(pollerActivityLines(rows, t, policy)).toEqual([
      `${clock(t)}  polled · captured issue #9 - active (In Progress · @octo)`,
      `${clock(t)}  polled · captured issue #12 - eligible (Ready · @octo) -> claimable`,
      `${clock(t)}  polled · captured issue #7 - eligible (Ready · @octo) -> claimable`,
      `${clock(t)}  polled · 2 eligible / 1 active / 0 skipped`,
    ]);
  });

  it('never stamps a line before the poll that produced it', () => {
    // The first poll of the session: nothing happened before it.
    const rows = buildInboxRows([1, 2, 3, 4].map((n) => ready(n)), active, 0);
    const lines = pollerActivityLines(rows, t, policy, (t + 5) * 1000);
    expect(lines.map((line) => line.slice(0, 8))).toEqual(Array(lines.length).fill(clock(t)));
  });

  it('lists at most three eligible issues and counts them all', () => {
    const rows = buildInboxRows([1, 2, 3, 4].map((n) => ready(n)), null, 0);
    const lines = pollerActivityLines(rows, t, { ...policy, assigneeLogin: null });
    expect(lines).toHaveLength(4);
    expect(lines[0]).toContain('#4 - eligible (Ready · @unassigned)');
    expect(lines[3]).toContain('4 eligible / 0 active / 0 skipped');
  });

  it('writes the empty poll line, and no poll line at all before the first answer', () => {
    expect(pollerActivityLines([], t, policy)).toEqual([`${clock(t)}  polled · 0 new / 0 unchanged / 0 skipped`]);
    expect(pollerActivityLines([], null, policy, t * 1000)).toEqual([`${clock(t)}  no poll answered yet`]);
  });
});

describe('pollerActivityLabel', () => {
  it.each([
    ['never polled', null, null, 'not polled yet'],
    ['a poll answered', 1_800_000_000, null, 'last poll'],
    ['the first poll failed', null, { at: 1_800_000_000, message: 'down' }, 'last poll'],
    ['a poll failed after one answered', 1_800_000_000, { at: 1_800_000_060, message: 'down' }, 'last poll · last answered poll'],
  ])('%s: %s', (_, polledAt, failure, label) => {
    expect(pollerActivityLabel(polledAt, failure)).toBe(label);
  });
});

describe('pollingSummary', () => {
  it('names the project, repository, ready status and assignee', () => {
    expect(pollingSummary(policy, null)).toBe(
      'Polling Roadmap in the selected repository. Eligible = open issue, in Project, Status=Ready, assigned to @octo.',
    );
    expect(pollingSummary({ ...policy, assigneeLogin: null }, { fullName: 'acme/rocket' } as never)).toContain(
      'in acme/rocket. Eligible = open issue, in Project, Status=Ready, assigned to the saved assignee.',
    );
  });
});

describe('a failed poll in the poller activity', () => {
  const at = 1_781_947_800;
  it('leads with the failure and its cause, never "0 new"', () => {
    const lines = pollerActivityLines([], null, null, at * 1000, { at, message: 'failed to poll GitHub tasks: timeout' });
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^\d\d:\d\d:\d\d  poll failed · failed to poll GitHub tasks: timeout$/);
  });
  it('keeps what an earlier poll found below it', () => {
    const lines = pollerActivityLines([], at - 60, null, at * 1000, { at, message: 'down' });
    expect(lines.map((line) => line.slice(10))).toEqual(['poll failed · down', 'polled · 0 new / 0 unchanged / 0 skipped']);
  });
});
