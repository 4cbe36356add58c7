// Decisions in the approval inbox and the runs of approved gates, with the loads that follow them.
import {
  isFeedbackFixApproval,
  isFeedbackFixPatch,
  isPatchApproval,
  relatedApprovalEntries,
  runningMessage,
  runsAfterApproval,
  stageForAction,
  type ApprovalEntry,
} from '../approvals/logic';
import { errorText } from '../lib/bridge';
import { commands, type ApprovalDecisionValue } from '../lib/commands';
import type { ActionQueueItem, ExecutionResult } from '../lib/schemas';
import { nowSeconds } from '../lib/time';
import { busyWhile, patch, type WorkbenchContext } from './context';
import { loadPushState, refreshProposalAfterPush, refreshPullRequestFeedback, refreshPullRequestStatus } from './prHandlers';
import { pollTasks } from './setupHandlers';
import { loadChangeSummary, queueBranchPreparation, refreshBranchPreflight } from './stageHandlers';
import { linkedWorkspace, refreshApprovalInbox } from './taskHandlers';

function decideLocally(ctx: WorkbenchContext, ids: (item: ActionQueueItem) => boolean, decision: ApprovalDecisionValue) {
  const now = nowSeconds();
  patch(ctx, 'approvals', (group) => ({
    items: group.items.map((item) => (ids(item) ? { ...item, status: decision, decision, updatedAt: now } : item)),
  }));
}

/** After approval, a message for a gate that did not run. */
function recordedMessage(item: ActionQueueItem | undefined, decision: ApprovalDecisionValue, answerMessage: string) {
  if (decision === 'denied' || !item) return answerMessage;
  if (item.action.kind === 'shellCommand' && !item.action.commandInvocation)
    return 'Validation approved. Nothing has run yet; click Run validation on the approved gate when you are ready.';
  if (isFeedbackFixApproval(item))
    return 'Feedback fix proposal approved. Nothing is written yet; draft the feedback fix patch in Push & PR.';
  if (item.action.kind === 'remoteChange' && !item.action.githubOperation)
    return 'GitHub action approved. Nothing has been changed on GitHub yet; run the approved gate when you are ready.';
  return 'Approval recorded. Nothing has run yet; execute the approved gate from the Approval Inbox when you are ready.';
}

/**
 * Records a decision. An approved patch is applied and an approved runnable gate run at once, but
 * only when the native side accepted the approval; a refusal shows its message and runs nothing.
 */
export async function submitApproval(ctx: WorkbenchContext, actionId: string, decision: ApprovalDecisionValue) {
  if (ctx.mock()) {
    decideLocally(ctx, (item) => item.id === actionId, decision);
    return patch(
      ctx,
      'approvals',
      decision === 'approved'
        ? { tone: 'success', message: 'Mock approval recorded.' }
        : { tone: 'warning', message: 'Mock denial recorded.' },
    );
  }
  const item = ctx.get().approvals.items.find((candidate) => candidate.id === actionId);
  const approved = decision === 'approved' && item != null;
  const apply = approved && isPatchApproval(item);
  const run = approved && runsAfterApproval(item);
  patch(ctx, 'approvals', { decidingId: actionId, message: null });
  try {
    const answer = await commands.approvalSubmit(actionId, decision);
    // A recorded denial answers `accepted: false` with the denied item; only an answer without
    // the item and without acceptance is a refusal.
    const recorded = answer.accepted || (decision === 'denied' && answer.item != null);
    if (!recorded) {
      patch(ctx, 'approvals', { decidingId: null, tone: 'warning', message: answer.message });
      await refreshApprovalInbox(ctx, true);
      return;
    }
    clearPendingBanner(ctx, item);
    // The approval is recorded: the stages and the cards say so while the gate runs, not "queued".
    if (apply || run) decideLocally(ctx, (candidate) => candidate.id === actionId, 'approved');
    if (apply) {
      patch(ctx, 'approvals', {
        decidingId: null,
        tone: 'success',
        message: 'Patch approved. Applying the saved diff to the linked workspace...',
      });
      await applyPatchAction(ctx, actionId, true);
      return;
    }
    if (run) {
      patch(ctx, 'approvals', { decidingId: null, tone: 'success', message: runningMessage(item) });
      await runApprovedAction(ctx, actionId, item, true);
      return;
    }
    patch(ctx, 'approvals', {
      tone: decision === 'approved' ? 'success' : 'warning',
      message: recordedMessage(item, decision, answer.message),
    });
    await refreshApprovalInbox(ctx, true);
  } catch (error) {
    patch(ctx, 'approvals', { tone: 'error', message: errorText(error, 'Could not submit approval decision.') });
  } finally {
    patch(ctx, 'approvals', { decidingId: null });
  }
}

/** The current pending gates of the task. */
export function pendingEntries(ctx: WorkbenchContext): ApprovalEntry[] {
  const { approvals, tasks } = ctx.get();
  return relatedApprovalEntries(approvals.items, tasks.active).filter(
    (entry) => entry.relation.kind === 'current' && entry.action.status === 'pending',
  );
}

/** Approves every current pending gate, one after the other; nothing is applied or run. */
export async function approveAllPending(ctx: WorkbenchContext) {
  if (ctx.mock()) {
    decideLocally(ctx, (item) => item.status === 'pending', 'approved');
    return patch(ctx, 'approvals', { tone: 'success', message: 'Mock approvals recorded.' });
  }
  if (!ctx.get().tasks.active) return;
  const entries = pendingEntries(ctx);
  if (entries.length === 0) return;
  const done = busyWhile(ctx, 'approvals');
  patch(ctx, 'approvals', { message: null });
  let accepted = 0;
  try {
    for (const entry of entries) {
      patch(ctx, 'approvals', { decidingId: entry.action.id });
      const answer = await commands.approvalSubmit(entry.action.id, 'approved');
      if (!answer.accepted) {
        patch(ctx, 'approvals', { tone: 'warning', message: answer.message });
        return;
      }
      clearPendingBanner(ctx, entry.action);
      accepted++;
    }
    patch(ctx, 'approvals', {
      tone: 'success',
      message: `Approved ${accepted} pending gate${accepted === 1 ? '' : 's'}. Nothing has run yet; execute approved gates from the Approval Inbox when ready.`,
    });
  } catch (error) {
    patch(ctx, 'approvals', { tone: 'error', message: errorText(error, 'Could not approve all pending gates.') });
  } finally {
    patch(ctx, 'approvals', { decidingId: null });
    done();
    await refreshApprovalInbox(ctx, true);
  }
}

/** "Inspect": the task view at the stage that queued the action. */
export function openApprovalStage(ctx: WorkbenchContext, item: ActionQueueItem) {
  ctx.set((state) => ({ ...state, selectedStepId: stageForAction(item), view: { section: 'task' } }));
}

type RunSpec = {
  command: (actionId: string) => Promise<ExecutionResult>;
  mock: string;
  noWorkspace: string | null;
  fallback: string;
  after: (result: ExecutionResult) => Promise<void>;
};

async function runAction(ctx: WorkbenchContext, spec: RunSpec, actionId: string, keepMessage: boolean) {
  if (ctx.mock()) return patch(ctx, 'approvals', { tone: 'warning', message: spec.mock });
  if (spec.noWorkspace && !linkedWorkspace(ctx)) return patch(ctx, 'approvals', { tone: 'error', message: spec.noWorkspace });
  patch(ctx, 'approvals', keepMessage ? { runningId: actionId } : { runningId: actionId, message: null });
  try {
    const queued = ctx.get().approvals.items.find((item) => item.id === actionId);
    const result = await spec.command(actionId);
    patch(ctx, 'approvals', {
      tone: result.record.status === 'completed' ? 'success' : 'error',
      message: result.message,
    });
    clearPendingBanner(ctx, queued);
    await refreshApprovalInbox(ctx, true);
    await spec.after(result);
  } catch (error) {
    patch(ctx, 'approvals', { tone: 'error', message: errorText(error, spec.fallback) });
    await refreshApprovalInbox(ctx, true);
  } finally {
    patch(ctx, 'approvals', { runningId: null });
  }
}

const stageGroups = { branch: 'branch', patch: 'patch', validate: 'validation', pr: 'push' } as const;

/** What a stage said while the action waited ("… requested as act-1 …", "Queued patch approval …"). */
export function isPendingBanner(message: string | null, item: ActionQueueItem): boolean {
  if (message == null) return false;
  return (
    message.includes(item.id) ||
    (isPatchApproval(item) && message.startsWith('Queued patch approval.')) ||
    (isFeedbackFixApproval(item) && message.startsWith('Queued the feedback fix approval.')) ||
    (isFeedbackFixPatch(item) && message.startsWith('Queued the feedback fix patch approval.'))
  );
}

/** The stage that said the action waits for its decision. */
export function bannerGroup(
  item: ActionQueueItem,
): (typeof stageGroups)[keyof typeof stageGroups] | 'feedbackFix' | 'feedbackPatch' | null {
  if (isFeedbackFixApproval(item)) return 'feedbackFix';
  if (isFeedbackFixPatch(item)) return 'feedbackPatch';
  const stage = stageForAction(item);
  return stage in stageGroups ? stageGroups[stage as keyof typeof stageGroups] : null;
}

/**
 * Once the action was decided (approved or denied) or ran, whatever the run's end, its stage no
 * longer says that it waits.
 */
function clearPendingBanner(ctx: WorkbenchContext, item: ActionQueueItem | undefined) {
  const group = item ? bannerGroup(item) : null;
  if (!item || !group) return;
  patch(ctx, group, (value) => (isPendingBanner(value.message, item) ? { message: null } : {}));
}

/**
 * A fresh scan of the linked workspace after a run that changed it; a failed scan is ignored.
 * Answers whether the scan's time moved: then the task's reload rules fetch what follows a scan.
 */
async function rescan(ctx: WorkbenchContext): Promise<boolean> {
  const workspace = linkedWorkspace(ctx);
  if (!workspace) return false;
  try {
    const scan = await commands.workspaceScan(workspace.id);
    if (linkedWorkspace(ctx)?.id !== workspace.id) return false;
    const before = ctx.get().workspace.scan?.generatedAt ?? null;
    patch(ctx, 'workspace', { scan });
    return scan.generatedAt !== before;
  } catch {
    // The stages keep the scan they had.
    return false;
  }
}

/**
 * After a run that changed the workspace: its new scan, and the stages' loads once each. A scan
 * whose time moved sets the reload rules off (the branch preflight, the change summary, the push
 * state with the saved proposal), so they are not asked for a second time here; a scan that did
 * not move, or failed, leaves them to this call.
 */
async function reloadAfterRun(ctx: WorkbenchContext, loads: readonly (() => Promise<unknown>)[]) {
  if (await rescan(ctx)) return;
  await Promise.all(loads.map((load) => load()));
}

export function runGitAction(ctx: WorkbenchContext, actionId: string, keepMessage = false) {
  const queued = ctx.get().approvals.items.find((item) => item.id === actionId);
  return runAction(
    ctx,
    {
      command: commands.actionExecuteGitBranch,
      mock: 'Mock mode does not run Git operations.',
      noWorkspace: 'Link a workspace before running a Git operation.',
      fallback: 'Could not run Git branch operation.',
      after: async (result) => {
        await reloadAfterRun(ctx, [
          () => refreshBranchPreflight(ctx, true),
          () => loadChangeSummary(ctx, true),
          () => loadPushState(ctx, true),
        ]);
        const kind = queued?.action.gitOperation?.kind ?? result.record.gitOperation?.kind;
        if (result.record.status === 'completed' && kind === 'push') await refreshProposalAfterPush(ctx);
        if (result.record.status === 'completed' && kind === 'commit') {
          patch(ctx, 'validation', {
            tone: 'success',
            message: 'Commit created locally. Working tree is clean; Push & PR is the next step.',
          });
          patch(ctx, 'push', {
            tone: 'success',
            message: 'Local commit created. Queue push when you are ready to publish the branch.',
          });
          ctx.set((state) => ({ ...state, selectedStepId: 'pr' }));
        }
      },
    },
    actionId,
    keepMessage,
  );
}

export function applyPatchAction(ctx: WorkbenchContext, actionId: string, keepMessage = false) {
  return runAction(
    ctx,
    {
      command: commands.actionExecutePatch,
      mock: 'Mock mode does not write patch files.',
      noWorkspace: 'Link a workspace before applying a patch.',
      fallback: 'Could not apply patch preview.',
      after: async (result) => {
        await reloadAfterRun(ctx, [() => refreshBranchPreflight(ctx, true), () => loadChangeSummary(ctx, true)]);
        if (result.record.status === 'completed') {
          // The tree changed: what the stage said of the last commit ("Working tree is clean") no longer holds.
          patch(ctx, 'validation', { message: null });
          ctx.set((state) => ({ ...state, selectedStepId: 'validate' }));
        }
      },
    },
    actionId,
    keepMessage,
  );
}

export function runLocalCommandAction(ctx: WorkbenchContext, actionId: string, keepMessage = false) {
  return runAction(
    ctx,
    {
      command: commands.actionExecuteLocal,
      mock: 'Mock mode does not run local commands.',
      noWorkspace: 'Link a workspace before running a local command.',
      fallback: 'Could not run local command.',
      after: async () => {
        await loadChangeSummary(ctx, true);
      },
    },
    actionId,
    keepMessage,
  );
}

export function runPullRequestAction(ctx: WorkbenchContext, actionId: string, keepMessage = false) {
  return runAction(
    ctx,
    {
      command: commands.actionExecuteGithubPullRequest,
      mock: 'Mock mode does not create pull requests.',
      noWorkspace: null,
      fallback: 'Could not create pull request.',
      // The board's poll first: the pull request's own status answer is the later word on the
      // task's status, and the run's "Moved #N to {status}." the last.
      after: async (result) => {
        await loadPushState(ctx, true);
        await pollTasks(ctx, true);
        await refreshPullRequestStatus(ctx, true);
        await refreshPullRequestFeedback(ctx, true);
        if (result.record.status === 'completed') followMovedStatus(ctx, result.message);
      },
    },
    actionId,
    keepMessage,
  );
}

/** The status a run's message says the task moved to ("Moved #13 to In Review."), if it names this task. */
export function movedStatus(message: string, number: number): string | null {
  const match = /\bMoved #(\d+) to ([^.]+?)\.(?:\s|$)/.exec(message);
  return match && Number(match[1]) === number ? match[2].trim() : null;
}

function followMovedStatus(ctx: WorkbenchContext, message: string) {
  patch(ctx, 'tasks', (tasks) => {
    const status = tasks.active ? movedStatus(message, tasks.active.number) : null;
    return tasks.active && status ? { active: { ...tasks.active, statusName: status } } : {};
  });
}

/** Runs an approved gate by its kind. */
export async function runApprovedAction(ctx: WorkbenchContext, actionId: string, item: ActionQueueItem, keepMessage = false) {
  const action = item.action;
  if (action.kind === 'shellCommand' && action.commandInvocation) return runLocalCommandAction(ctx, actionId, keepMessage);
  if (action.kind === 'gitOperation' && action.gitOperation) return runGitAction(ctx, actionId, keepMessage);
  if (action.kind === 'remoteChange' && action.githubOperation) return runPullRequestAction(ctx, actionId, keepMessage);
}

/** "Queue current branch" and "Refresh action": a fresh branch preparation for the task. */
export const queueCurrentBranch = (ctx: WorkbenchContext) => queueBranchPreparation(ctx);
