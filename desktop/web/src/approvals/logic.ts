// How the approval inbox relates queued actions to the active task, collapses duplicates,
// groups them and words each card.
import type { GitHubActiveTask } from '../lib/records';
import type { ActionExecutionRecord, ActionQueueItem, ExecutionPreview } from '../lib/schemas';
import { shortRelativeTime } from '../lib/time';

export type ApprovalRelation = { kind: 'current' } | { kind: 'stale'; reason: string } | { kind: 'unrelated' };

export type ApprovalEntry = {
  action: ActionQueueItem;
  relation: ApprovalRelation;
  preview: ExecutionPreview | null;
  /** The latest run of the action as it was last queued or decided, or null. */
  execution: ActionExecutionRecord | null;
  /**
   * The latest run when it came before the action was queued again or decided again (a validation
   * asked for again after a fix): it ran for an earlier request, and says nothing of this one.
   */
  earlierRun?: ActionExecutionRecord | null;
};

export type StageId = 'claim' | 'workspace' | 'brief' | 'branch' | 'plan' | 'context' | 'proposal' | 'patch' | 'validate' | 'pr';

/** The item's id, plan id, title and description, lower-cased. */
export function matchText(item: ActionQueueItem): string {
  return [item.id, item.planId, item.action.title, item.action.description].join(' ').toLowerCase();
}

/** "#12" or "issue-12" as a whole number: "#12" does not reference issue 1. */
export function referencesIssue(text: string, issueNumber: number): boolean {
  return new RegExp(`(?:#|issue-)${issueNumber}(?!\\d)`).test(text);
}

function taskKeys(task: GitHubActiveTask) {
  return {
    branch: task.branchName.toLowerCase(),
    repo: task.repositoryFullName.toLowerCase(),
    number: task.number,
  };
}

/** How a queued action stands to the active task. */
export function approvalRelation(item: ActionQueueItem, task: GitHubActiveTask): ApprovalRelation {
  const text = matchText(item);
  const { branch, repo, number } = taskKeys(task);
  const references = referencesIssue(text, number);
  const mentionsBranch = branch !== '' && text.includes(branch);
  const action = item.action;
  const stale = (reason: string): ApprovalRelation => ({ kind: 'stale', reason });
  const current: ApprovalRelation = { kind: 'current' };
  const unrelated: ApprovalRelation = { kind: 'unrelated' };

  if (action.kind === 'gitOperation') {
    const op = action.gitOperation;
    if (!op) {
      if (mentionsBranch) return current;
      if (references)
        return stale(
          `This older Git action references issue #${number}, but it does not include a structured target branch. Queue a fresh branch preparation action for ${task.branchName}.`,
        );
      return unrelated;
    }
    const sameBranch = op.targetBranch.toLowerCase() === branch;
    const sameRepo = op.expectedRepository.toLowerCase() === repo;
    if (sameBranch && sameRepo) return current;
    if (sameBranch)
      return stale(
        `This Git action targets ${op.targetBranch}, but it was prepared for ${op.expectedRepository}. The active task now belongs to ${task.repositoryFullName}.`,
      );
    if (sameRepo && references)
      return stale(
        `This Git action targets ${op.targetBranch}, but the active task now expects ${task.branchName}. Queue a fresh Git action before running it.`,
      );
    if (references)
      return stale(
        `This Git action references issue #${number}, but it was prepared for ${op.expectedRepository}/${op.targetBranch}. Queue a fresh action for ${task.repositoryFullName}/${task.branchName}.`,
      );
    return unrelated;
  }
  if (action.kind === 'remoteChange' && action.githubOperation) {
    const op = action.githubOperation;
    const sameRepo = op.repositoryFullName.toLowerCase() === repo;
    const forIssue = op.issueNumber === number || references;
    if (sameRepo && op.headBranch.toLowerCase() === branch) return current;
    if (sameRepo && forIssue)
      return stale(
        `This GitHub action targets ${op.headBranch}, but the active task now expects ${task.branchName}. Draft a fresh PR proposal before creating a pull request.`,
      );
    if (forIssue)
      return stale(
        `This GitHub action references issue #${number}, but it was prepared for ${op.repositoryFullName}/${op.headBranch}. Draft a fresh PR proposal for ${task.repositoryFullName}/${task.branchName}.`,
      );
    return unrelated;
  }
  return mentionsBranch || references ? current : unrelated;
}

/** Actions with the same key are one gate; the inbox keeps the first (most recently updated). */
export function approvalDedupeKey(item: ActionQueueItem, task: GitHubActiveTask): string {
  const { branch, repo, number } = taskKeys(task);
  const action = item.action;
  const text = matchText(item);
  const taskPart = `${repo}:${branch}:${number}`;
  let key: string;
  if (action.kind === 'gitOperation') {
    const op = action.gitOperation;
    key = op ? `git:${op.kind}:${op.expectedRepository}:${op.targetBranch}` : `git:legacy:${taskPart}`;
  } else if (action.kind === 'remoteChange') {
    const op = action.githubOperation;
    key = op
      ? `github:${op.kind}:${op.repositoryFullName}:${op.headBranch}:${op.baseBranch}`
      : `github:legacy:${taskPart}`;
  } else if (action.kind === 'fileWrite' && text.includes('implementation proposal')) key = `implementation:${taskPart}`;
  else if (action.kind === 'fileWrite' && text.includes('feedback fix proposal')) key = `feedback-fix:${taskPart}`;
  else if (action.kind === 'fileWrite' && text.includes('feedback fix patch preview')) key = `feedback-patch:${taskPart}`;
  else if (action.kind === 'fileWrite' && text.includes('patch preview')) key = `patch:${taskPart}`;
  else key = [action.kind, action.title, repo, branch, number].join(':');
  return key.toLowerCase();
}

/** The record of the action's latest run: the greatest `createdAt`, the first listed on a tie. */
export function latestExecution(
  records: readonly ActionExecutionRecord[],
  actionId: string,
): ActionExecutionRecord | null {
  let latest: ActionExecutionRecord | null = null;
  for (const record of records) {
    if (record.actionId === actionId && (latest == null || record.createdAt > latest.createdAt)) latest = record;
  }
  return latest;
}

/** What the closing of Brimvale adds to the summary of a run it stopped (the run is recorded as failed). */
const STOPPED_BY_CLOSE = 'Brimvale closed while the command was running; the command was stopped.';
/** A record as the words of a run read it; `interrupted` is set on a patch run a kill cut off. */
type RunWords = Pick<ActionExecutionRecord, 'status' | 'summary'> & Partial<Pick<ActionExecutionRecord, 'interrupted'>>;

/** Whether a run ended because Brimvale closed while it ran: its record says failed, but nothing failed. */
export function wasStopped(run: RunWords | null | undefined): boolean {
  return run?.status === 'failed' && run.summary.includes(STOPPED_BY_CLOSE);
}

/**
 * A run's outcome in a word: "failed", "timed out", "stopped" for a run the closing ended, or
 * "interrupted" for a patch run a kill cut off (its record says what became of its files).
 */
export function runOutcomeWord(run: RunWords): string {
  if (wasStopped(run)) return 'stopped';
  if (run.interrupted != null) return 'interrupted';
  return run.status === 'timedOut' ? 'timed out' : run.status;
}

/**
 * A run's summary as the screens print it: a run without an exit code says so in words (its record
 * says "with exit code none"; a few written by one earlier build already say "with no exit code"),
 * and a run the closing stopped says it stopped rather than "finished as failed" (its record keeps
 * "failed").
 */
export function runSummaryText(run: RunWords): string {
  const text = run.summary.replace(/\bwith exit code none\b/g, 'with no exit code');
  return wasStopped(run) ? text.replace(/\bfinished as failed in\b/, 'stopped after') : text;
}

/**
 * Whether a run came before its action was queued again or decided again (a validation asked for
 * again after a stopped run, or after a fix): it ran for an earlier request and says nothing of
 * this one.
 */
export function ranForEarlierRequest(run: Pick<ActionExecutionRecord, 'createdAt'>, item: Pick<ActionQueueItem, 'updatedAt'>): boolean {
  return run.createdAt < item.updatedAt;
}

/** The task's queued actions, unrelated ones dropped and duplicates collapsed, with previews and runs. */
export function relatedApprovalEntries(
  items: readonly ActionQueueItem[],
  task: GitHubActiveTask | null,
  previews: readonly ExecutionPreview[] = [],
  records: readonly ActionExecutionRecord[] = [],
): ApprovalEntry[] {
  if (!task) return [];
  const seen = new Set<string>();
  const entries: ApprovalEntry[] = [];
  for (const action of items) {
    const relation = approvalRelation(action, task);
    if (relation.kind === 'unrelated') continue;
    const key = approvalDedupeKey(action, task);
    if (seen.has(key)) continue;
    seen.add(key);
    const latest = latestExecution(records, action.id);
    const earlier = latest != null && ranForEarlierRequest(latest, action);
    entries.push({
      action,
      relation,
      preview: previews.find((preview) => preview.actionId === action.id) ?? null,
      execution: earlier ? null : latest,
      earlierRun: earlier ? latest : null,
    });
  }
  return entries;
}

export type ApprovalGroups = {
  pending: ApprovalEntry[];
  ready: ApprovalEntry[];
  executed: ApprovalEntry[];
  other: ApprovalEntry[];
};

export function approvalGroups(entries: readonly ApprovalEntry[]): ApprovalGroups {
  const groups: ApprovalGroups = { pending: [], ready: [], executed: [], other: [] };
  for (const entry of entries) {
    const current = entry.relation.kind === 'current';
    const status = entry.action.status;
    if (current && status === 'pending') groups.pending.push(entry);
    else if (current && status === 'approved')
      // Only a completed run is history: an approval-only gate that nothing ran stays ready, with its hint.
      (entry.execution?.status === 'completed' ? groups.executed : groups.ready).push(entry);
    else if (entry.relation.kind === 'stale' || status === 'denied') groups.other.push(entry);
  }
  return groups;
}

/** The frame's counts: pending and stale gates of the task, or every pending item without one. */
export function approvalCounts(items: readonly ActionQueueItem[], task: GitHubActiveTask | null) {
  if (!task) return { pending: items.filter((item) => item.status === 'pending').length, stale: 0 };
  const entries = relatedApprovalEntries(items, task);
  return {
    pending: entries.filter((entry) => entry.relation.kind === 'current' && entry.action.status === 'pending').length,
    stale: entries.filter((entry) => entry.relation.kind === 'stale').length,
  };
}

/** The stage that "Inspect" opens for an action. */
export function stageForAction(item: ActionQueueItem): StageId {
  const text = matchText(item);
  const action = item.action;
  if (text.includes('claim')) return 'claim';
  if (action.kind === 'gitOperation') {
    if (action.gitOperation?.kind === 'commit') return 'validate';
    if (action.gitOperation?.kind === 'push') return 'pr';
    return 'branch';
  }
  if (action.kind === 'shellCommand') return 'validate';
  if (action.kind === 'remoteChange') return 'pr';
  // Review feedback is drafted, queued and applied from the last stage.
  if (action.kind === 'fileWrite' && text.includes('feedback fix')) return 'pr';
  if (action.kind === 'fileWrite' && (text.includes('patch preview') || text.includes('apply patch'))) return 'patch';
  return 'proposal';
}

export function isPatchApproval(item: ActionQueueItem): boolean {
  return item.action.kind === 'fileWrite' && item.action.title.toLowerCase().includes('patch preview');
}

/** The gate of a feedback fix proposal: its approval lets the fix's patch be drafted, and writes nothing. */
export function isFeedbackFixApproval(item: ActionQueueItem): boolean {
  return item.action.kind === 'fileWrite' && item.action.title.toLowerCase().includes('feedback fix proposal');
}

/** The file-write gate of a review fix's patch preview, queued from the last stage. */
export function isFeedbackFixPatch(item: ActionQueueItem): boolean {
  return isPatchApproval(item) && item.action.title.toLowerCase().includes('feedback fix patch preview');
}

/** A gate whose approval is its whole effect: once approved, nothing is left to run. */
export function isApprovalOnly(item: ActionQueueItem): boolean {
  return isFeedbackFixApproval(item);
}

/** Approving this action runs it at once. */
export function runsAfterApproval(item: ActionQueueItem): boolean {
  if (isPatchApproval(item)) return false;
  const action = item.action;
  return (
    (action.kind === 'shellCommand' && action.commandInvocation != null) ||
    (action.kind === 'gitOperation' && action.gitOperation != null) ||
    (action.kind === 'remoteChange' && action.githubOperation != null)
  );
}

const mentionsValidation = (item: ActionQueueItem) => item.action.title.toLowerCase().includes('validation');
const isBranchPrep = (kind: string | undefined) => kind === 'createBranch' || kind === 'switchBranch';

/** The message shown while an approved action starts to run, or null when it does not run. */
export function runningMessage(item: ActionQueueItem): string | null {
  const action = item.action;
  if (action.kind === 'shellCommand')
    return mentionsValidation(item) ? 'Validation approved. Running the command now...' : 'Command approved. Running it now...';
  if (action.kind === 'gitOperation') {
    const kind = action.gitOperation?.kind;
    if (kind === 'commit') return 'Commit approved. Creating the local commit now...';
    if (kind === 'push') return 'Push approved. Publishing the branch now...';
    if (isBranchPrep(kind)) return 'Branch preparation approved. Updating the local checkout now...';
  }
  if (action.kind === 'remoteChange') return 'GitHub action approved. Creating the pull request now...';
  return null;
}

export type CardButton =
  | { kind: 'approve'; label: string }
  | { kind: 'deny'; label: 'Deny' }
  | { kind: 'queueBranch'; label: 'Queue current branch' }
  | { kind: 'runGit'; label: string }
  | { kind: 'runCommand'; label: string }
  | { kind: 'runPullRequest'; label: 'Create PR' }
  | { kind: 'applyPatch'; label: 'Apply patch'; disabled: boolean }
  | { kind: 'refreshAction'; label: 'Refresh action' };

export type ApprovalCardModel = {
  category: string;
  time: string;
  title: string;
  previewLine: string;
  branchLine: string;
  staleReason: string | null;
  blockedReason: string | null;
  /** Ready to run, but the execution policy records approved actions as dry runs only. */
  policyBlocked: boolean;
  approvedHint: string | null;
  /** Why the latest run failed, timed out or stopped (its record's summary), or null. */
  runSummary: string | null;
  /** A stopped run's summary is a warning (nothing failed); a failure's an error. */
  runSummaryTone: 'error' | 'warning';
  /** "Earlier run 6m ago: executed" for a run made before the action was asked for again, or null. */
  earlierRun: string | null;
  buttons: CardButton[];
  status: {
    label: 'Executed' | 'Approved' | 'Failed' | 'Timed out' | 'Stopped' | 'Running';
    tone: 'success' | 'error' | 'warning';
  } | null;
  outline: 'amber' | 'green' | 'red' | 'grey';
  dimmed: boolean;
};

function category(item: ActionQueueItem): string {
  const action = item.action;
  switch (action.kind) {
    case 'gitOperation':
      return action.gitOperation?.kind === 'commit'
        ? 'Git · Commit'
        : action.gitOperation?.kind === 'push'
          ? 'Git · Push'
          : 'Git · Branch';
    case 'remoteChange':
      return 'GitHub mutation';
    case 'shellCommand':
      return 'Local exec';
    case 'fileWrite':
      return 'Local write';
    default:
      return action.title.toLowerCase().includes('claim') ? 'Project mutation' : 'Read-only gate';
  }
}

const pastTenses: Record<string, string> = {
  apply: 'Applied',
  create: 'Created',
  execute: 'Executed',
  inspect: 'Inspected',
  leave: 'Left',
  modify: 'Modified',
  open: 'Opened',
  push: 'Pushed',
  require: 'Required',
  run: 'Ran',
  stage: 'Staged',
  switch: 'Switched',
};

/** "Would create branch to x." as it reads once the action ran: "Created branch x.". */
export function pastTenseLine(line: string): string {
  const branch = /^Would create branch to (.*)$/s.exec(line);
  if (branch) return `Created branch ${branch[1]}`;
  const match = /^Would (\w+)\b(.*)$/s.exec(line);
  if (!match) return line;
  const verb = match[1].toLowerCase();
  const past = pastTenses[verb] ?? `${verb[0].toUpperCase()}${verb.slice(1)}${verb.endsWith('e') ? 'd' : 'ed'}`;
  return `${past}${match[2]}`;
}

function previewLine(entry: ApprovalEntry): string {
  const action = entry.action.action;
  const first = entry.preview?.previewLines[0];
  if (first != null) return entry.execution?.status === 'completed' ? pastTenseLine(first) : first;
  if (action.gitOperation) return `${action.gitOperation.targetBranch} ← ${action.gitOperation.baseBranch}`;
  if (action.githubOperation) {
    const op = action.githubOperation;
    return op.kind === 'createPullRequest' ? `Open ${op.draft ? 'draft ' : ''}PR into ${op.baseBranch}` : op.kind;
  }
  if (action.commandInvocation)
    return [action.commandInvocation.executable, ...action.commandInvocation.args].join(' ').trim();
  return action.description;
}

function branchLine(item: ActionQueueItem, task: GitHubActiveTask): string {
  const action = item.action;
  if (action.gitOperation) return action.gitOperation.targetBranch;
  if (action.githubOperation) return action.githubOperation.headBranch;
  if (task.branchName && action.description.includes(task.branchName)) return task.branchName;
  return `T-${task.number}`;
}

function approveLabel(item: ActionQueueItem): string {
  const action = item.action;
  if (isPatchApproval(item)) return 'Approve & apply';
  if (action.kind === 'shellCommand') return mentionsValidation(item) ? 'Approve & run validation' : 'Approve & run';
  if (action.kind === 'gitOperation') {
    const kind = action.gitOperation?.kind;
    if (kind === 'commit') return 'Approve & commit';
    if (kind === 'push') return 'Approve & push';
    if (isBranchPrep(kind)) return 'Approve & run branch prep';
  }
  if (action.kind === 'remoteChange') return 'Approve & create PR';
  return 'Approve';
}

function approvedHint(item: ActionQueueItem): string {
  const action = item.action;
  if (action.kind === 'shellCommand') return 'Approved only. Run validation to execute the command locally.';
  const git = action.kind === 'gitOperation' ? action.gitOperation?.kind : undefined;
  if (git === 'commit') return 'Approved only. Create commit to write local Git history.';
  if (isBranchPrep(git)) return 'Approved only. Run branch prep to update the local checkout.';
  if (git === 'push') return 'Approved only. Push to update the remote branch.';
  if (isPatchApproval(item)) return 'Approved only. Apply patch to write local files.';
  if (action.kind === 'remoteChange') return 'Approved only. Run this gate to make the GitHub change.';
  return 'Approved only. Execute this gate when you are ready.';
}

/** The outcome of an earlier run, as its card names it. */
function earlierWord(run: ActionExecutionRecord): string {
  return run.status === 'completed' ? 'executed' : runOutcomeWord(run);
}

/** Everything an approval card shows, and its buttons in order (the page offers two more). */
export function approvalCardModel(
  entry: ApprovalEntry,
  task: GitHubActiveTask,
  place: 'page' | 'panel',
  now = Date.now(),
  running = false,
): ApprovalCardModel {
  const item = entry.action;
  const action = item.action;
  const current = entry.relation.kind === 'current';
  const stale = entry.relation.kind === 'stale';
  const status = item.status;
  const completed = entry.execution?.status === 'completed';
  const approvalOnly = current && status === 'approved' && isApprovalOnly(item);
  const readyToRun = current && status === 'approved' && !completed && !approvalOnly;
  const allowed = entry.preview?.localExecutionAllowed === true;
  const page = place === 'page';

  // Asked for again after a run, the request is as old as its last queueing, not as the first one.
  const earlier = entry.earlierRun ?? null;
  const time = stale
    ? `stale ${shortRelativeTime(item.updatedAt, now)}`
    : status === 'pending'
      ? `queued ${shortRelativeTime(earlier ? item.updatedAt : item.createdAt, now)}`
      : `${status} ${shortRelativeTime(item.updatedAt, now)}`;

  const buttons: CardButton[] = [];
  if (current && status === 'pending') buttons.push({ kind: 'approve', label: approveLabel(item) });
  if (status === 'pending' || (stale && status === 'approved' && entry.execution == null))
    buttons.push({ kind: 'deny', label: 'Deny' });
  if (page && stale && action.kind === 'gitOperation' && (!action.gitOperation || isBranchPrep(action.gitOperation.kind)))
    buttons.push({ kind: 'queueBranch', label: 'Queue current branch' });
  if (readyToRun && allowed && action.kind === 'gitOperation' && action.gitOperation) {
    const kind = action.gitOperation.kind;
    const label = isBranchPrep(kind) ? 'Run branch prep' : kind === 'commit' ? 'Create commit' : kind === 'push' ? 'Push' : 'Run Git';
    buttons.push({ kind: 'runGit', label });
  }
  if (readyToRun && allowed && action.kind === 'shellCommand' && action.commandInvocation)
    buttons.push({ kind: 'runCommand', label: mentionsValidation(item) ? 'Run validation' : 'Run command' });
  if (readyToRun && allowed && action.kind === 'remoteChange' && action.githubOperation)
    buttons.push({ kind: 'runPullRequest', label: 'Create PR' });
  if (readyToRun && isPatchApproval(item)) buttons.push({ kind: 'applyPatch', label: 'Apply patch', disabled: !allowed });
  if (page && current && status === 'approved' && action.kind === 'gitOperation' && !action.gitOperation)
    buttons.push({ kind: 'refreshAction', label: 'Refresh action' });

  const execution = entry.execution;
  return {
    category: category(item),
    time,
    title: action.title,
    previewLine: previewLine(entry),
    branchLine: branchLine(item, task),
    staleReason: entry.relation.kind === 'stale' ? entry.relation.reason : null,
    // A preview made before the approval ("waiting for approval") no longer holds once the run is under way.
    blockedReason: readyToRun && !running ? (entry.preview?.blockedReason ?? null) : null,
    policyBlocked:
      readyToRun &&
      entry.preview?.policyMode === 'dryRunOnly' &&
      (isPatchApproval(item) || (runsAfterApproval(item) && action.kind !== 'remoteChange')),
    // "Approved only" is for a gate that never ran: after a failed or stopped run its summary says what holds.
    approvedHint: running
      ? null
      : readyToRun && execution == null
        ? approvedHint(item)
        : approvalOnly
          ? 'Approved. Draft the feedback fix patch in Push & PR; it is applied through its own gate.'
          : null,
    runSummary: execution && execution.status !== 'completed' && !running ? runSummaryText(execution) : null,
    runSummaryTone: wasStopped(execution) ? 'warning' : 'error',
    earlierRun: earlier && !running ? `Earlier run ${shortRelativeTime(earlier.createdAt, now)}: ${earlierWord(earlier)}` : null,
    buttons,
    status: running
      ? { label: 'Running', tone: 'warning' }
      : execution == null
        ? approvalOnly
          ? { label: 'Approved', tone: 'success' }
          : null
        : execution.status === 'completed'
          ? { label: 'Executed', tone: 'success' }
          : wasStopped(execution)
            ? { label: 'Stopped', tone: 'warning' }
            : { label: execution.status === 'failed' ? 'Failed' : 'Timed out', tone: 'error' },
    outline: current && status === 'pending' ? 'amber' : current && status === 'approved' ? 'green' : status === 'denied' ? 'red' : 'grey',
    dimmed: stale,
  };
}
