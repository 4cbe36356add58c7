// What the Push & PR stage shows of a pull request's review feedback: the signals read from the
// feedback answer, and the state of the feedback fix (plan, proposal and its gate, patch and its gate).
import type { GitHubPullRequestFeedbackResult } from '../lib/records';
import type {
  ActionExecutionRecord,
  ActionQueueItem,
  ActiveTaskFeedbackFixProposal,
  ActiveTaskPatchPreview,
} from '../lib/schemas';
import { ranForEarlierRequest } from '../approvals/logic';
import { latestRun, plural, runOutcomeWord, runSummaryText, wasStopped } from './gates';

type CheckRun = { name?: unknown; status?: unknown; conclusion?: unknown };
type Review = { state?: unknown; userLogin?: unknown; bodyExcerpt?: unknown };
type ReviewComment = { path?: unknown; line?: unknown; userLogin?: unknown; bodyExcerpt?: unknown };

const textOf = (value: unknown) => (typeof value === 'string' ? value : null);
const listOf = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);
const countOf = (value: unknown) => (typeof value === 'number' ? value : 0);

/**
 * A GitHub state as words for the screen: "changesRequested" reads "changes requested",
 * "REVIEW_REQUIRED" "review required", "timed_out" "timed out"; a word stays as it is.
 */
export function stateWords(value: string): string {
  return value
    .replace(/([a-z0-9])([A-Z])/g, '$1 $2')
    .replace(/[_-]+/g, ' ')
    .trim()
    .toLowerCase();
}

/** The conclusions of a completed check run that count as passing (as the feedback plan counts them). */
const PASSING = ['success', 'neutral', 'skipped'];

export type FeedbackSignals = {
  checksState: string;
  decision: string;
  failing: string[];
  pending: string[];
  changesRequested: string[];
  comments: string[];
  reviewCount: number;
  commentCount: number;
  tone: 'success' | 'warning' | 'error';
};

/**
 * The feedback answer in lines: failing checks ("name · conclusion"), pending checks ("name ·
 * status"), reviews that request changes ("login: excerpt") and inline comments ("path:line ·
 * login: excerpt"); the tone is an error for failing checks or requested changes, a warning for
 * anything else that is not passing and approved.
 */
export function feedbackSignals(result: GitHubPullRequestFeedbackResult): FeedbackSignals {
  const checks = result.checks ?? {};
  const reviews = result.reviews ?? {};
  const runs = listOf<CheckRun>(checks.runs);
  const complete = (run: CheckRun) => textOf(run.status)?.toLowerCase() === 'completed';
  const failing = runs
    .filter((run) => complete(run) && !PASSING.includes(textOf(run.conclusion) ?? ''))
    .map((run) => `${textOf(run.name) ?? 'check'} · ${stateWords(textOf(run.conclusion) ?? 'unknown')}`);
  const pending = runs
    .filter((run) => !complete(run))
    .map((run) => `${textOf(run.name) ?? 'check'} · ${stateWords(textOf(run.status) ?? '')}`);
  const who = (login: unknown) => textOf(login) ?? 'GitHub reviewer';
  const changesRequested = listOf<Review>(reviews.reviews)
    .filter((review) => textOf(review.state) === 'changesRequested')
    .map((review) => `${who(review.userLogin)}: ${textOf(review.bodyExcerpt) ?? 'Changes requested.'}`);
  const comments = listOf<ReviewComment>(reviews.comments).map((comment) => {
    const path = textOf(comment.path);
    const line = typeof comment.line === 'number' ? comment.line : null;
    const where = path ? (line != null ? `${path}:${line}` : path) : 'PR review comment';
    return `${where} · ${who(comment.userLogin)}: ${textOf(comment.bodyExcerpt) ?? ''}`.trim();
  });
  const checksState = textOf(checks.state) ?? 'unavailable';
  const decision = textOf(reviews.decision) ?? 'none';
  const tone =
    failing.length > 0 || checksState === 'failing' || decision === 'changesRequested'
      ? 'error'
      : checksState === 'passing' && decision === 'approved' && (result.warnings?.length ?? 0) === 0
        ? 'success'
        : 'warning';
  return {
    checksState,
    decision,
    failing,
    pending,
    changesRequested,
    comments,
    reviewCount: countOf(reviews.totalReviews),
    commentCount: countOf(reviews.reviewCommentCount),
    tone,
  };
}

/** "{n} failing · {n} pending of {total}" for the checks row. */
export function checksLine(result: GitHubPullRequestFeedbackResult): string {
  const checks = result.checks ?? {};
  return `${stateWords(String(checks.state ?? 'unavailable'))} · ${countOf(checks.failureCount)} failing · ${countOf(
    checks.pendingCount,
  )} pending of ${countOf(checks.totalCount)}`;
}

/**
 * The queued action of an artifact and its latest run, when the approval lists hold them. A run
 * made before the action was queued or decided again belongs to the earlier request, so a gate
 * queued again after a stopped or failed run has no run yet.
 */
export function gateOf(
  queuedActionId: string | null | undefined,
  items: readonly ActionQueueItem[],
  records: readonly ActionExecutionRecord[],
): { action: ActionQueueItem | null; run: ActionExecutionRecord | null } {
  const action = queuedActionId ? (items.find((item) => item.id === queuedActionId) ?? null) : null;
  const run = action ? latestRun(records, action.id) : null;
  return { action, run: action && run && !ranForEarlierRequest(run, action) ? run : null };
}

/** Why the fix proposal cannot be queued, or null when it can. */
export function fixQueueBlocker(proposal: ActiveTaskFeedbackFixProposal | null, gate: ActionQueueItem | null): string | null {
  if (!proposal) return 'Draft a feedback fix proposal first.';
  if (proposal.blockers.length > 0) return 'Resolve the fix proposal blockers before queueing approval.';
  if (proposal.files.length === 0) return 'The fix proposal has no file targets to queue.';
  if (gate && gate.status !== 'denied') return 'Feedback fix approval is already queued.';
  return null;
}

/** Why the fix's patch preview cannot be drafted yet, or null when it can. */
export function fixPatchDraftBlocker(proposal: ActiveTaskFeedbackFixProposal | null, gate: ActionQueueItem | null): string | null {
  if (!proposal) return 'Draft a feedback fix proposal first.';
  if (!proposal.queuedActionId) return 'Queue and approve the feedback fix proposal before drafting its patch.';
  if (gate?.status !== 'approved') return 'Approve the feedback fix proposal in the approval inbox before drafting its patch.';
  return null;
}

/** Why the fix's patch preview cannot be queued, or null when it can. */
export function fixPatchQueueBlocker(preview: ActiveTaskPatchPreview | null): string | null {
  if (!preview) return 'Draft the feedback fix patch first.';
  if (preview.blockers.length > 0) return 'Resolve the patch blockers before queueing approval.';
  if (preview.files.length === 0) return 'The feedback fix patch has no reviewable diffs.';
  if (preview.queuedActionId) return 'Feedback fix patch approval is already queued.';
  return null;
}

/** The gate line of a fix artifact: "{what} {status} · {id}", applied once its run completed. */
export function gateLine(
  what: string,
  gate: { action: ActionQueueItem | null; run: ActionExecutionRecord | null },
  queuedActionId: string | null | undefined,
): { text: string; tone: 'success' | 'warning' | 'error' } | null {
  const { action, run } = gate;
  if (action) {
    if (run?.status === 'completed') return { text: `${what} applied locally from approved gate ${action.id}.`, tone: 'success' };
    if (run)
      return {
        text: `${what} ${runOutcomeWord(run)}: ${runSummaryText(run)}`,
        tone: wasStopped(run) ? 'warning' : 'error',
      };
    const word = { approved: 'Approved', denied: 'Denied', pending: 'Pending' }[action.status];
    return { text: `${what} ${word} · ${action.id}`, tone: action.status === 'denied' ? 'error' : action.status === 'approved' ? 'success' : 'warning' };
  }
  if (queuedActionId) return { text: `${what} queued as ${queuedActionId}; refresh approvals to load its status.`, tone: 'warning' };
  return null;
}

/** "{n} signal(s) · {n} step(s)" of a feedback plan. */
export const planCounts = (signals: number, steps: number) => `${plural(signals, 'signal')} · ${plural(steps, 'step')}`;
