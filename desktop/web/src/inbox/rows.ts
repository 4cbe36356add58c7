import type {
  GitHubActiveTask,
  GitHubProjectAutomationPolicy,
  GitHubReadyTask,
  GitHubRepositorySelection,
} from '../lib/records';
import { clock } from '../lib/time';

export type InboxRow = {
  id: string;
  number: number;
  title: string;
  repositoryFullName: string;
  statusName: string;
  branchName: string;
  assigneeLogin: string | null;
  updatedAt: number | null;
  labels: string[];
  state: 'active' | 'eligible' | 'skipped';
  task: GitHubReadyTask | null;
  approvalCount: number;
  skipReason: string | null;
};

/** The active row and one eligible row per ready task, highest issue number first. */
export function buildInboxRows(
  ready: GitHubReadyTask[],
  active: GitHubActiveTask | null,
  pendingApprovals: number,
): InboxRow[] {
  const rows: InboxRow[] = ready.map((task) => ({
    id: `ready-${task.projectItemId}`,
    number: task.number,
    title: task.title,
    repositoryFullName: task.repositoryFullName,
    statusName: task.statusName,
    branchName: task.branchName,
    assigneeLogin: task.assignees[0] ?? null,
    updatedAt: task.updatedAt,
    labels: task.labels,
    state: 'eligible',
    task,
    approvalCount: 0,
    skipReason: null,
  }));
  if (active) {
    rows.push({
      id: `active-${active.projectItemId}`,
      number: active.number,
      title: active.title,
      repositoryFullName: active.repositoryFullName,
      statusName: active.statusName,
      branchName: active.branchName,
      assigneeLogin: active.assigneeLogin,
      updatedAt: active.updatedAt ?? active.claimedAt,
      labels: active.labels ?? [],
      state: 'active',
      task: null,
      approvalCount: pendingApprovals,
      skipReason: null,
    });
  }
  return rows.sort((a, b) => b.number - a.number);
}

export function pollingSummary(
  policy: GitHubProjectAutomationPolicy,
  repository: GitHubRepositorySelection | null,
): string {
  const fullName = repository?.fullName ?? 'the selected repository';
  const assignee = policy.assigneeLogin ? `@${policy.assigneeLogin}` : 'the saved assignee';
  return `Polling ${policy.projectTitle} in ${fullName}. Eligible = open issue, in Project, Status=${policy.readyStatusName}, assigned to ${assignee}.`;
}

/** What the poller activity box holds: the last poll, and the last answered one when the last poll failed. */
export function pollerActivityLabel(polledAt: number | null, failure: { at: number; message: string } | null): string {
  if (failure && polledAt != null) return 'last poll · last answered poll';
  if (failure || polledAt != null) return 'last poll';
  return 'not polled yet';
}

/** The lines of the poller activity box, newest first. */
export function pollerActivityLines(
  rows: InboxRow[],
  polledAt: number | null,
  policy: GitHubProjectAutomationPolicy | null,
  now = Date.now(),
  failure: { at: number; message: string } | null = null,
): string[] {
  // A failed poll leads, with its cause; what an earlier poll found follows it.
  if (failure) {
    const failed = `${clock(failure.at)}  poll failed · ${failure.message}`;
    return polledAt == null ? [failed] : [failed, ...pollerActivityLines(rows, polledAt, policy, now)];
  }
  // Before the first answer there is nothing to tell of a poll.
  if (polledAt == null) return [`${clock(Math.floor(now / 1000))}  no poll answered yet`];
  const t = polledAt;
  const policyLogin = policy?.assigneeLogin || null;
  const lines: string[] = [];
  const activeRow = rows.find((row) => row.state === 'active');
  if (activeRow) {
    const login = activeRow.assigneeLogin || policyLogin || 'unassigned';
    lines.push(`${clock(t)}  polled · captured issue #${activeRow.number} - active (${activeRow.statusName} · @${login})`);
  }
  const eligible = rows.filter((row) => row.state === 'eligible');
  // Every line comes from the last poll and carries its time.
  eligible.slice(0, 3).forEach((row) => {
    lines.push(
      `${clock(t)}  polled · captured issue #${row.number} - eligible (${policy?.readyStatusName ?? ''} · @${policyLogin ?? 'unassigned'}) -> claimable`,
    );
  });
  if (lines.length === 0) return [`${clock(t)}  polled · 0 new / 0 unchanged / 0 skipped`];
  lines.push(`${clock(t)}  polled · ${eligible.length} eligible / ${activeRow ? 1 : 0} active / 0 skipped`);
  return lines;
}
