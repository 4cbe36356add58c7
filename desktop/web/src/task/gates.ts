// What the stages read from the queued actions and their runs, and the labels of drafted records.
import { latestExecution, ranForEarlierRequest, relatedApprovalEntries, runSummaryText, wasStopped } from '../approvals/logic';

export { runOutcomeWord, runSummaryText, wasStopped } from '../approvals/logic';
import type {
  ActiveTaskChangeSummary,
  ActiveTaskPullRequestProposal,
  ActiveTaskPushPreflight,
  GitHubActiveTask,
  GitHubPullRequestStatusResult,
} from '../lib/records';
import type {
  ActionExecutionRecord,
  ActionQueueItem,
  ActiveTaskPatchPreview,
  ActiveTaskWorkPlan,
  ExecutionPreview,
  ProjectCommand,
} from '../lib/schemas';

export type Tone = 'success' | 'warning' | 'error' | 'neutral';

type Provenance = Pick<ActiveTaskWorkPlan, 'source' | 'aiProvider' | 'aiModel'>;

function providerLabel(record: Provenance): string {
  const name = record.aiProvider === 'claude' ? 'Claude' : record.aiProvider === 'codex' ? 'Codex' : 'AI provider';
  return record.aiModel ? `${name} · ${record.aiModel}` : name;
}

/** Who drafted a plan or proposal: the AI provider and model, else the local heuristic. */
export function planSourceLabel(record: Provenance): string {
  return record.source === 'aiProvider' ? providerLabel(record) : 'Local heuristic';
}

/** Who drafted a patch preview, or why the AI did not. */
export function patchSourceLabel(preview: ActiveTaskPatchPreview): string {
  if (preview.source === 'aiProvider') return providerLabel(preview);
  const blockers = preview.blockers.join(' ').toLowerCase();
  if (blockers.includes('codex runtime timed out')) return 'Codex timed out';
  if (blockers.includes('ai patch preview failed') || blockers.includes('ai provider is not ready')) return 'AI fallback';
  return 'Local heuristic';
}

/**
 * Why the AI did not draft a record that fell back to the local draft: the cause taken from its
 * "AI … failed: {cause}." line (a risk, or a patch preview's blocker), or null when no run failed.
 */
export function aiFailureCause(record: Pick<ActiveTaskWorkPlan, 'source' | 'risks' | 'blockers'>): string | null {
  if (record.source === 'aiProvider') return null;
  for (const line of [...record.risks, ...record.blockers]) {
    const match = /^AI [\w ]+? failed: ([\s\S]*?)\.?(?: Brimvale generated a local deterministic fallback\.)?$/.exec(line);
    if (match) return match[1].trim().replace(/\.$/, '');
  }
  return null;
}

/** Whether a record is the local fallback of a draft whose AI was not ready (signed out, no tool). */
export function aiNotReady(record: Pick<ActiveTaskWorkPlan, 'source' | 'risks' | 'blockers'>): boolean {
  return record.source !== 'aiProvider' && [...record.risks, ...record.blockers].some((line) => line.startsWith('AI provider is not ready'));
}

/**
 * What the task's store holds after a draft answered: the answer itself, an AI draft of the same
 * artifact saved earlier (a local fallback never replaces one), or unknown (the store could not be
 * read, or holds neither).
 */
export type StoredDraft = 'answer' | 'aiDraft' | 'unknown';

type Stored = { id: string; source: string; generatedAt: number };

/** Judges what is stored from the answer and the record the store gives back for its id. */
export function storedDraft(answer: Stored, stored: Stored | null | undefined): StoredDraft {
  if (answer.source === 'aiProvider') return 'answer';
  if (!stored || stored.id !== answer.id) return 'unknown';
  if (stored.source === 'aiProvider') return 'aiDraft';
  return stored.generatedAt === answer.generatedAt ? 'answer' : 'unknown';
}

const KEPT = 'an AI draft saved earlier for this task is kept and can be loaded again.';

/**
 * What a stage says after a draft: why Codex did not draft it (a failed run with its cause, or a
 * runtime that is not ready), as a warning, and what the store holds now; a draft stored as
 * answered keeps the stage's own words (`drafted`) unless its AI run failed.
 */
export function draftReport(
  record: Pick<ActiveTaskWorkPlan, 'source' | 'risks' | 'blockers'>,
  what: string,
  drafted: { tone: 'success' | 'warning'; message: string },
  stored: StoredDraft = 'answer',
): { tone: 'success' | 'warning'; message: string } {
  const cause = aiFailureCause(record);
  if (cause != null) {
    const held = stored === 'aiDraft' ? `; ${KEPT}` : stored === 'answer' ? ', saved for this task.' : '.';
    return { tone: 'warning', message: `Codex could not draft the ${what}: ${cause}. This is the local fallback${held}` };
  }
  if (!aiNotReady(record) || stored === 'answer') return drafted;
  const held = stored === 'aiDraft' ? `; ${KEPT}` : '.';
  return { tone: 'warning', message: `Codex is not ready, so the ${what} shown is the local fallback${held}` };
}

export const APPLY_CHECK_FAILED = 'Patch preview does not apply cleanly to the current workspace';

/**
 * What the page knows of whether the patch applies to the working tree as it is now. The draft's
 * own `git apply --check` counts until the next scan or apply; after that only the queued
 * action's execution preview, made since, speaks for the current tree.
 */
export function patchApplyState(
  preview: Pick<ActiveTaskPatchPreview, 'blockers' | 'generatedAt'>,
  scanAt: number | null,
  execution: Pick<ExecutionPreview, 'blockedReason' | 'generatedAt'> | null,
  applied: boolean,
): { label: string; tone: Tone } | null {
  if (applied || preview.blockers.length > 0) return null;
  if (execution && (scanAt == null || execution.generatedAt >= scanAt)) {
    if (execution.blockedReason?.startsWith(APPLY_CHECK_FAILED))
      return { label: 'Does not apply to the current tree', tone: 'warning' };
    if (execution.blockedReason == null) return { label: 'Applies cleanly', tone: 'success' };
  }
  if (scanAt == null || preview.generatedAt >= scanAt) return { label: 'Applies cleanly', tone: 'success' };
  return { label: 'Not re-checked since the last scan', tone: 'neutral' };
}

/** The queued actions that the approval inbox relates to the task as current, deduplicated. */
export function currentActions(items: readonly ActionQueueItem[], task: GitHubActiveTask | null): ActionQueueItem[] {
  return relatedApprovalEntries(items, task)
    .filter((entry) => entry.relation.kind === 'current')
    .map((entry) => entry.action);
}

export const latestRun = latestExecution;

const sameInvocationDir = (a: string | null, b: string | null) => (a ?? null) === (b ?? null);

/** Whether a queued shell command runs this project command. */
export function actionMatchesCommand(item: ActionQueueItem, command: ProjectCommand): boolean {
  const action = item.action;
  if (action.kind !== 'shellCommand') return false;
  const mine = action.commandInvocation;
  const theirs = command.invocation;
  if (mine && theirs)
    return (
      mine.executable === theirs.executable &&
      sameInvocationDir(mine.workingDir, theirs.workingDir) &&
      mine.args.length === theirs.args.length &&
      mine.args.every((arg, index) => arg === theirs.args[index])
    );
  return `${action.title} ${action.description}`.includes(command.command);
}

export type StatusWord = { label: string; tone: Tone };

/**
 * A gate's word: its run's outcome, else its decision. A run made before the gate was queued or
 * decided again belongs to the earlier request, so the newer decision speaks ("queued" for a
 * validation asked for again after a stopped or failed run).
 */
function runOrDecision(
  item: ActionQueueItem | null,
  latest: ActionExecutionRecord | null,
  done: string,
  none: StatusWord,
): StatusWord {
  const run = item && latest && ranForEarlierRequest(latest, item) ? null : latest;
  if (run?.status === 'completed') return { label: done, tone: 'success' };
  if (wasStopped(run)) return { label: 'stopped', tone: 'warning' };
  if (run?.status === 'failed' && run.interrupted != null) return { label: 'interrupted', tone: 'error' };
  if (run?.status === 'failed') return { label: 'failed', tone: 'error' };
  if (run?.status === 'timedOut') return { label: 'timed out', tone: 'error' };
  if (item?.status === 'approved') return { label: 'approved', tone: 'warning' };
  if (item?.status === 'pending') return { label: 'queued', tone: 'warning' };
  if (item?.status === 'denied') return { label: 'denied', tone: 'error' };
  return none;
}

/**
 * Whether the last commit holds everything: it completed and the working tree has no change since
 * (a patch applied after it, such as a review fix, waits for its own commit). Without a loaded
 * change summary the completed commit stands.
 */
export function commitHoldsChanges(
  committed: boolean,
  summary: Pick<ActiveTaskChangeSummary, 'changedFiles'> | null,
): boolean {
  return committed && (summary == null || summary.changedFiles.length === 0);
}

/** "passed", "failed", "queued" … of a validation command. */
export function validationStatus(item: ActionQueueItem | null, run: ActionExecutionRecord | null): StatusWord {
  return runOrDecision(item, run, 'passed', { label: 'not queued', tone: 'neutral' });
}

export function commitStatus(item: ActionQueueItem | null, run: ActionExecutionRecord | null): StatusWord {
  return runOrDecision(item, run, 'committed', { label: 'not yet committed', tone: 'warning' });
}

/** The first current action that runs the command. */
export function commandAction(actions: readonly ActionQueueItem[], command: ProjectCommand): ActionQueueItem | null {
  return actions.find((item) => actionMatchesCommand(item, command)) ?? null;
}

/**
 * The first command without a live gate: never queued, denied, or whose latest run failed or
 * checked files written since; a gate queued or approved after its last run is live.
 */
export function queueableCommand(
  commands: readonly ProjectCommand[],
  actions: readonly ActionQueueItem[],
  records: readonly ActionExecutionRecord[],
): ProjectCommand | null {
  const changedAt = lastFileWriteAt(records);
  for (const command of commands) {
    const item = commandAction(actions, command);
    if (!item || item.status === 'denied') return command;
    const run = latestRun(records, item.id);
    // Queued or approved since its last run: the request waits for its decision or its run.
    if (!run || ranForEarlierRequest(run, item)) continue;
    if (run.status === 'failed' || run.status === 'timedOut') return command;
    if (ranBefore(run, changedAt)) return command;
  }
  return null;
}

/** When a patch was last written to the workspace (a completed patch run), or null. */
export function lastFileWriteAt(records: readonly ActionExecutionRecord[]): number | null {
  const writes = records.filter((record) => record.mode === 'filePatch' && record.status === 'completed');
  return writes.length === 0 ? null : Math.max(...writes.map((record) => record.createdAt));
}

const ranBefore = (run: ActionExecutionRecord, changedAt: number | null) => changedAt != null && run.createdAt < changedAt;

/**
 * The status of a validation command as of the current files: a run made before the last patch
 * write checked other files, so it counts no more ("not run since the last change" until the
 * command is requested again).
 */
export function currentValidationStatus(
  item: ActionQueueItem | null,
  run: ActionExecutionRecord | null,
  records: readonly ActionExecutionRecord[],
): StatusWord {
  if (!run || !ranBefore(run, lastFileWriteAt(records))) return validationStatus(item, run);
  if (item && item.updatedAt > run.createdAt) return validationStatus(item, null);
  return { label: 'not run since the last change', tone: 'warning' };
}

const gitKind = (item: ActionQueueItem) => (item.action.kind === 'gitOperation' ? item.action.gitOperation?.kind : undefined);

/** The task's commit gate: the one updated last. */
export function commitAction(actions: readonly ActionQueueItem[]): ActionQueueItem | null {
  let latest: ActionQueueItem | null = null;
  for (const item of actions) {
    if (gitKind(item) === 'commit' && (latest == null || item.updatedAt > latest.updatedAt)) latest = item;
  }
  return latest;
}

/** What a gate's word is while its approved run is under way. */
export const RUNNING: StatusWord = { label: 'running', tone: 'warning' };

/**
 * The command line and the output of its latest run, one item per line. A run that failed or timed
 * out ends with its summary, which says why (a test's failure, the time limit, or a run stopped
 * when Brimvale closed); a run under way says so instead of the output of the run before it.
 */
export function consoleText(
  command: ProjectCommand,
  run: ActionExecutionRecord | null,
  running = false,
  earlier = false,
): string {
  const lines = [`$ ${command.command}`];
  if (running) lines.push('running…');
  else if (!run) lines.push('not run yet');
  else {
    // Asked for again since: the output is of the run before, not of this request.
    if (earlier) lines.push('earlier run, before this request:');
    const out = run.stdout?.trim() ?? '';
    const err = run.stderr?.trim() ?? '';
    if (out) lines.push(out);
    if (err) lines.push(err);
    if ((!out && !err) || run.status === 'failed' || run.status === 'timedOut') lines.push(runSummaryText(run));
  }
  return lines.join('\n');
}

export function changedFileTone(status: string): 'error' | 'success' | 'info' | 'neutral' {
  const lower = status.toLowerCase();
  if (lower.includes('delete')) return 'error';
  if (lower.includes('untracked') || lower.includes('add')) return 'success';
  if (lower.includes('rename')) return 'info';
  return 'neutral';
}

/** Facts of the current actions that the stages and the finish card read. */
export function gateFacts(
  actions: readonly ActionQueueItem[],
  records: readonly ActionExecutionRecord[],
  prStatus: GitHubPullRequestStatusResult | null,
) {
  const runOf = (item: ActionQueueItem) => latestRun(records, item.id);
  const unfinished = (item: ActionQueueItem) => item.status !== 'denied' && runOf(item) == null;
  const commit = commitAction(actions);
  const pullRequests = actions.filter((item) => item.action.kind === 'remoteChange');
  const prExecuted = pullRequests.some((item) => runOf(item)?.status === 'completed');
  const lastDone = (kind: string) => {
    const times = actions
      .filter((item) => gitKind(item) === kind)
      .map((item) => runOf(item))
      .filter((run) => run?.status === 'completed')
      .map((run) => run!.createdAt);
    return times.length === 0 ? null : Math.max(...times);
  };
  const lastCommitAt = lastDone('commit');
  const lastPushAt = lastDone('push');
  return {
    committed: commit != null && runOf(commit)?.status === 'completed',
    prExecuted,
    prInFlight: pullRequests.some(unfinished),
    pushInFlight: actions.some((item) => gitKind(item) === 'push' && unfinished(item)),
    prExists: prStatus?.pullRequest != null || prExecuted,
    /** A commit completed after the last completed push: the pull request does not hold it yet. */
    commitUnpushed: lastCommitAt != null && lastPushAt != null && lastCommitAt > lastPushAt,
  };
}

export type GateFacts = ReturnType<typeof gateFacts>;

/** "Merged", "Closed without merge", "Draft", else "Open". */
export function completionLabel(state: string | null | undefined): string {
  if (state === 'merged') return 'Merged';
  if (state === 'closed') return 'Closed without merge';
  if (state === 'draft') return 'Draft';
  return 'Open';
}

/**
 * What the pull request does not hold yet, once it exists: files changed since the last commit
 * (an applied review fix), else local commits that origin lacks, with their count.
 */
export type Unpublished = { kind: 'uncommitted' | 'unpushed'; count: number };

export function unpublishedWork(
  facts: Pick<GateFacts, 'prExists'>,
  summary: Pick<ActiveTaskChangeSummary, 'changedFiles'> | null,
  preflight: Pick<ActiveTaskPushPreflight, 'hasLocalCommits' | 'aheadCount'> | null,
): Unpublished | null {
  if (!facts.prExists) return null;
  const files = summary?.changedFiles.length ?? 0;
  if (files > 0) return { kind: 'uncommitted', count: files };
  if (preflight && (preflight.hasLocalCommits || preflight.aheadCount > 0))
    return { kind: 'unpushed', count: Math.max(1, preflight.aheadCount) };
  return null;
}

/** "2 changed files not committed", "1 local commit not pushed". */
export function unpublishedText(work: Unpublished): string {
  return work.kind === 'uncommitted'
    ? `${plural(work.count, 'changed file')} not committed`
    : `${plural(work.count, 'local commit')} not pushed`;
}

/** The branch is not on origin yet: the pull request cannot be queued. */
export const notPushedReason = (branch: string) =>
  `Branch ${branch} has not been pushed to origin yet. Queue and run the push action before creating a pull request.`;

/** The push stage without a push preflight. */
export const PUSH_NOT_INSPECTED = 'Push state has not been inspected for this workspace yet.';

/** Why the pull request proposal cannot be queued now, or null when it can. */
export function prQueueBlocker(input: {
  enabled: boolean;
  facts: Pick<GateFacts, 'prExists' | 'prInFlight'>;
  preflight: Pick<ActiveTaskPushPreflight, 'remoteBranchExists'> | null;
  proposal: Pick<ActiveTaskPullRequestProposal, 'blockers'> | null;
  branch: string;
}): string | null {
  if (!input.enabled) return 'Pull request creation is disabled in Project Status.';
  if (input.facts.prExists) return 'A pull request already exists for this branch.';
  if (input.facts.prInFlight) return 'PR approval is already queued.';
  // Until the push state is read, whether the branch is on origin is unknown.
  if (!input.preflight) return PUSH_NOT_INSPECTED;
  if (!input.preflight.remoteBranchExists) return notPushedReason(input.branch);
  // A proposal drafted before the push names the branch as not pushed; now that the push preflight
  // finds it on origin, that blocker no longer holds (a stored proposal read back after the redraft
  // may still carry it), and the queue drafts the proposal again anyway.
  const blockers = (input.proposal?.blockers ?? []).filter((b) => b !== notPushedReason(input.branch));
  if (blockers.length > 0) return 'Resolve the PR blockers before queueing PR approval.';
  return null;
}

export function pushStateBadge(
  prStatus: GitHubPullRequestStatusResult | null,
  facts: Pick<GateFacts, 'prExecuted'>,
  preflight: ActiveTaskPushPreflight | null,
  unpublished: Unpublished | null = null,
): StatusWord {
  if (unpublished) return { label: unpublishedText(unpublished), tone: 'warning' };
  const pr = prStatus?.pullRequest;
  if (pr) return { label: pr.draft ? 'draft PR open' : 'PR open', tone: 'success' };
  if (facts.prExecuted) return { label: 'PR gate executed', tone: 'success' };
  if (preflight) {
    if (preflight.hasLocalCommits) return { label: 'local commit, not pushed', tone: 'warning' };
    if (preflight.remoteBranchExists) return { label: 'branch pushed', tone: 'success' };
    return { label: 'waiting for commit', tone: 'neutral' };
  }
  return { label: 'not inspected', tone: 'neutral' };
}

/** A preview without files whose summary says the code already does what the issue asks. */
export function isNoPatchNeeded(preview: ActiveTaskPatchPreview | null): boolean {
  if (!preview || preview.files.length > 0) return false;
  const summary = preview.summary.toLowerCase();
  return ['no patch is needed', 'no patch needed', 'already implements'].some((phrase) => summary.includes(phrase));
}

/**
 * Why a patch preview cannot be queued, or null when it can. A preview whose gate was denied can
 * be queued again: the queue puts the same gate back to pending.
 */
export function patchQueueBlocker(
  preview: ActiveTaskPatchPreview | null,
  patchAction: Pick<ActionQueueItem, 'id' | 'status'> | null = null,
): string | null {
  if (!preview) return 'Draft a patch preview first.';
  if (isNoPatchNeeded(preview)) return 'This preview determined that no patch is needed.';
  if (preview.blockers.length > 0) return 'Resolve patch preview blockers before queueing approval.';
  if (preview.files.length === 0) return 'The patch preview has no reviewable diffs.';
  const denied = patchAction?.id === preview.queuedActionId && patchAction?.status === 'denied';
  if (preview.queuedActionId && !denied) return 'Patch approval is already queued.';
  return null;
}

/** Why a commit approval cannot be requested, or null when it can. */
export function commitRequestBlocker(
  summary: Pick<ActiveTaskChangeSummary, 'changedFiles' | 'blockers'> | null,
  commitMessage: string,
): string | null {
  if (!summary) return 'Load local changes before requesting commit approval.';
  if (summary.blockers.length > 0) return 'Resolve validation blockers before requesting commit approval.';
  if (summary.changedFiles.length === 0) return 'No local file changes are ready for validation or commit.';
  if (commitMessage.trim() === '') return 'Write a commit message before requesting commit approval.';
  return null;
}

/** "s" unless the count is 1. */
export const plural = (count: number, word: string, many = `${word}s`) => `${count} ${count === 1 ? word : many}`;
