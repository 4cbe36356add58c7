// Handlers of the last stage: push, the pull request proposal, status and feedback, and finishing
// or releasing the task.
import { errorText } from '../lib/bridge';
import { commands } from '../lib/commands';
import type {
  ActiveTaskPullRequestProposal,
  GitHubActiveTask,
  GitHubProjectAutomationPolicy,
  GitHubTaskReviewResult,
} from '../lib/records';
import { formFromPolicy } from '../setup/logic';
import { plural } from '../task/gates';
import {
  ACTIVE_TASK,
  always,
  busyWhile,
  patch,
  request,
  storeAnswer,
  takeAnswer,
  takeConnection,
  type Live,
  type WorkbenchContext,
} from './context';
import { pollTasks } from './setupHandlers';
import { clearGroup } from './state';
import { refreshAfterQueueing, resetStage, stageLoad, stageRun } from './taskHandlers';

/** The policy's done status name, else "Done"; its ready status name, else "Ready". */
export function doneStatusName(policy: GitHubProjectAutomationPolicy | null): string {
  return policy?.doneStatusName?.trim() || 'Done';
}
export function readyStatusName(policy: GitHubProjectAutomationPolicy | null): string {
  return policy?.readyStatusName?.trim() || 'Ready';
}

/**
 * The proposal to hold after a load: the one held, with the user's edits, while it is the same
 * proposal (same id and time); otherwise the loaded one.
 */
export function keepEditedProposal(
  held: ActiveTaskPullRequestProposal | null,
  loaded: ActiveTaskPullRequestProposal | null,
): ActiveTaskPullRequestProposal | null {
  if (held && loaded && held.id === loaded.id && held.generatedAt === loaded.generatedAt)
    return { ...loaded, title: held.title, body: held.body };
  return loaded;
}

function taskAndWorkspace(ctx: WorkbenchContext) {
  const state = ctx.get();
  const task = state.tasks.active;
  const workspace = state.workspace.workspace;
  return task && workspace ? { task, workspace } : null;
}

/**
 * The push stage holds two records, each with its own ticket: the push preflight, read from the
 * branch by the push state load only, and the PR proposal, which a draft also answers. A draft's
 * answer outranks the proposal of a load still out, never that load's preflight: the load sent
 * after a push is the first to find the branch on origin.
 */
const PUSH_PREFLIGHT = 'push.preflight';
const PUSH_PROPOSAL = 'push.proposal';

export async function loadPushState(ctx: WorkbenchContext, quiet: boolean, live: Live = always) {
  if (ctx.mock()) {
    if (!quiet) patch(ctx, 'push', { tone: 'success', message: 'Mock mode keeps push state in the fixture.' });
    return;
  }
  const input = taskAndWorkspace(ctx);
  if (!input) return resetStage(ctx, 'push');
  const keys = { userId: ctx.userId, projectItemId: input.task.projectItemId, workspaceId: input.workspace.id };
  const proposalInOrder = request(ctx, PUSH_PROPOSAL, 'inOrder');
  await stageLoad(ctx, 'push', {
    quiet,
    live,
    kind: PUSH_PREFLIGHT,
    fetch: () =>
      Promise.all([
        commands.githubActiveTaskPushPreflight(input.task, input.workspace.id),
        commands.githubActiveTaskPrProposalGet(keys),
      ]),
    store: ([preflight, proposal]) => ({
      preflight,
      ...(proposalInOrder() ? { proposal: keepEditedProposal(ctx.get().push.proposal, proposal) } : {}),
    }),
    loud: ([preflight]) => ({
      tone: preflight.blockers.length > 0 ? 'warning' : 'success',
      message: preflight.canQueue
        ? `Ready to queue a push of ${plural(preflight.aheadCount, 'local commit')}.`
        : preflight.blockers.length > 0
          ? preflight.blockers.join(' ')
          : preflight.hasLocalCommits
            ? 'Push state refreshed.'
            : 'Branch has no unpublished local commits to push.',
    }),
    fallback: 'Could not inspect push state.',
    cleared: { preflight: null, proposal: null },
  });
}

export async function queuePush(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'push', { tone: 'success', message: 'Mock mode does not queue real pushes.' });
  const input = taskAndWorkspace(ctx);
  if (!input) return patch(ctx, 'push', { tone: 'error', message: 'Link a workspace before queueing push.' });
  const queued = await stageRun(
    ctx,
    'push',
    async () => {
      const item = await commands.githubActiveTaskPushQueue(input.task, input.workspace.id);
      return { tone: 'success', message: `Queued push action ${item.id}. Approve it before publishing the branch.` };
    },
    'Could not queue push.',
    { start: { preparing: 'push' }, end: { preparing: null } },
  );
  if (queued) {
    await refreshAfterQueueing(ctx);
    await loadPushState(ctx, true);
  }
}

async function draftProposal(ctx: WorkbenchContext, task: GitHubActiveTask, workspaceId: string) {
  const draft = ctx.get().project.policy?.pullRequestDraft ?? true;
  const proposal = await commands.githubActiveTaskPrProposalDraft(task, workspaceId, draft);
  storeAnswer(ctx, 'push', { proposal }, PUSH_PROPOSAL);
  return proposal;
}

/**
 * After a completed push: the held proposal's blockers were drafted against the branch as it was
 * before ("has not been pushed to origin yet"). The proposal is drafted again from the pushed
 * branch, and its title and body keep what the user wrote.
 */
export async function refreshProposalAfterPush(ctx: WorkbenchContext) {
  if (ctx.mock()) return;
  const input = taskAndWorkspace(ctx);
  if (!input || !ctx.get().push.proposal) return;
  const done = busyWhile(ctx, 'push');
  try {
    const draft = ctx.get().project.policy?.pullRequestDraft ?? true;
    const drafted = await commands.githubActiveTaskPrProposalDraft(input.task, input.workspace.id, draft);
    const held = ctx.get().push.proposal;
    const words = held && held.id === drafted.id ? { title: held.title, body: held.body } : {};
    storeAnswer(ctx, 'push', { proposal: { ...drafted, ...words } }, PUSH_PROPOSAL);
  } catch (error) {
    patch(ctx, 'push', { tone: 'error', message: errorText(error, 'Could not draft PR proposal.') });
  } finally {
    done();
  }
}

export async function draftPullRequestProposal(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'push', { tone: 'success', message: 'Mock mode uses the fixture PR proposal.' });
  const input = taskAndWorkspace(ctx);
  if (!input) return patch(ctx, 'push', { tone: 'error', message: 'Link a workspace before drafting a PR proposal.' });
  await stageRun(
    ctx,
    'push',
    async () => {
      const proposal = await draftProposal(ctx, input.task, input.workspace.id);
      const blockers = proposal.blockers.length;
      return blockers > 0
        ? { tone: 'warning', message: `Drafted PR proposal, but ${plural(blockers, 'blocker')} remain.` }
        : { tone: 'success', message: 'Drafted PR proposal from the active task and branch state.' };
    },
    'Could not draft PR proposal.',
    { start: { preparing: 'pr' }, end: { preparing: null } },
  );
}

export async function queuePullRequestProposal(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'push', { tone: 'success', message: 'Mock mode does not queue real PR approvals.' });
  const input = taskAndWorkspace(ctx);
  if (!input) return patch(ctx, 'push', { tone: 'error', message: 'Link a workspace before queueing PR approval.' });
  const queued = await stageRun(
    ctx,
    'push',
    async () => {
      const proposal = ctx.get().push.proposal ?? (await draftProposal(ctx, input.task, input.workspace.id));
      const item = await commands.githubActiveTaskPrProposalQueue(proposal);
      return {
        tone: 'success',
        message: `Queued PR action ${item.id}. Approve it before creating or reusing a pull request.`,
      };
    },
    'Could not queue PR approval.',
    { start: { preparing: 'pr-queue' }, end: { preparing: null } },
  );
  if (queued) await refreshAfterQueueing(ctx);
}

/** The policy and connection of a board answer become the page's. */
function takeBoardAnswer(ctx: WorkbenchContext, answer: { automationPolicy?: GitHubProjectAutomationPolicy | null; connection?: unknown }) {
  if (answer.automationPolicy) patch(ctx, 'project', { policy: answer.automationPolicy });
  takeConnection(ctx, answer.connection as never);
}

/** Whether the page still holds the task a request was sent for (not released, finished or replaced since). */
function stillHeld(ctx: WorkbenchContext, task: GitHubActiveTask): boolean {
  return ctx.get().tasks.active?.projectItemId === task.projectItemId;
}

export async function refreshPullRequestStatus(ctx: WorkbenchContext, quiet: boolean) {
  if (ctx.mock()) {
    if (!quiet) patch(ctx, 'prStatus', { tone: 'success', message: 'Mock mode keeps pull request status local.' });
    return null;
  }
  const { tasks, project } = ctx.get();
  if (!tasks.active || !project.policy) {
    resetStage(ctx, 'prStatus');
    return null;
  }
  const task = tasks.active;
  // Both tickets are taken as the request is sent: a claim, Unclaim or Finish that answers
  // meanwhile, or a poll sent later, is a newer word on the task than this answer.
  const inOrder = request(ctx, 'prStatus', 'inOrder');
  const onTask = request(ctx, ACTIVE_TASK, 'inOrder');
  const done = busyWhile(ctx, 'prStatus');
  if (!quiet) patch(ctx, 'prStatus', { message: null });
  try {
    const result = await commands.githubActiveTaskPrStatusRefresh(task, project.policy.mainBranch);
    if (!inOrder() || !stillHeld(ctx, task)) return null;
    patch(ctx, 'prStatus', { result });
    const newest = onTask();
    if (newest) {
      takeBoardAnswer(ctx, result);
      patch(ctx, 'tasks', { active: result.activeTask ?? null });
    }
    const pr = result.pullRequest ?? null;
    if (!quiet)
      patch(ctx, 'prStatus', {
        tone: pr && pr.completionState !== 'closed' ? 'success' : 'warning',
        message: result.message,
      });
    if (!newest) return result;
    if (!result.activeTask && pr?.completionState === 'merged') {
      ctx.set((state) => ({ ...clearGroup(state, 'workspace'), selectedStepId: null, view: { section: 'inbox' } }));
      // The quiet poll words its own answer; the merge's message is the one the inbox keeps.
      await pollTasks(ctx, true);
      patch(ctx, 'tasks', { tone: 'success', message: result.message });
    } else if (result.doneTransitioned && result.activeTask) {
      await pollTasks(ctx, true);
    }
    return result;
  } catch (error) {
    if (inOrder() && stillHeld(ctx, task))
      patch(ctx, 'prStatus', {
        result: null,
        tone: 'error',
        message: errorText(error, 'Could not refresh pull request status.'),
      });
    return null;
  } finally {
    done();
  }
}

export async function refreshPullRequestFeedback(ctx: WorkbenchContext, quiet: boolean) {
  if (ctx.mock()) {
    if (!quiet) patch(ctx, 'prFeedback', { tone: 'success', message: 'Mock mode keeps pull request feedback local.' });
    return null;
  }
  const { tasks, project } = ctx.get();
  if (!tasks.active || !project.policy) {
    resetStage(ctx, 'prFeedback');
    return null;
  }
  const task = tasks.active;
  // Taken as the request is sent, as for the status above.
  const inOrder = request(ctx, 'prFeedback', 'inOrder');
  const onTask = request(ctx, ACTIVE_TASK, 'inOrder');
  const done = busyWhile(ctx, 'prFeedback');
  if (!quiet) patch(ctx, 'prFeedback', { message: null });
  try {
    const result = await commands.githubActiveTaskPrFeedbackRefresh(task, project.policy.mainBranch);
    if (!inOrder() || !stillHeld(ctx, task)) return null;
    patch(ctx, 'prFeedback', { result });
    if (onTask()) {
      takeBoardAnswer(ctx, result);
      if (result.activeTask) patch(ctx, 'tasks', { active: result.activeTask });
    }
    if (!quiet) {
      const checks = result.checks?.state;
      const decision = result.reviews?.decision;
      const tone = !result.pullRequest
        ? 'warning'
        : checks === 'failing' || decision === 'changesRequested'
          ? 'error'
          : (result.warnings?.length ?? 0) > 0 || checks !== 'passing' || decision !== 'approved'
            ? 'warning'
            : 'success';
      patch(ctx, 'prFeedback', { tone, message: result.message });
    }
    return result;
  } catch (error) {
    if (inOrder() && stillHeld(ctx, task))
      patch(ctx, 'prFeedback', {
        result: null,
        tone: 'error',
        message: errorText(error, 'Could not refresh pull request feedback.'),
      });
    return null;
  } finally {
    done();
  }
}

// ---- feedback records, held without a view -----------------------------------------------------

function feedbackKeys(ctx: WorkbenchContext) {
  const input = taskAndWorkspace(ctx);
  return input ? { userId: ctx.userId, projectItemId: input.task.projectItemId, workspaceId: input.workspace.id } : null;
}

async function quietRecord<G extends 'feedbackPlan' | 'feedbackFix' | 'feedbackPatch', V>(
  ctx: WorkbenchContext,
  group: G,
  key: 'plan' | 'proposal' | 'preview',
  fetch: () => Promise<V | null>,
  keep: (value: V) => boolean,
  live: Live,
) {
  // A draft of the record answered meanwhile (`storeAnswer`) is newer than this load's answer.
  const inOrder = request(ctx, group, 'inOrder');
  let value: V | null = null;
  let read = false;
  try {
    const loaded = await fetch();
    value = loaded != null && keep(loaded) ? loaded : null;
    read = true;
  } catch {
    value = null;
  }
  if (live() && inOrder()) patch(ctx, group, (group === 'feedbackPlan' ? { [key]: value, read } : { [key]: value }) as never);
}

export async function loadFeedbackWorkPlan(ctx: WorkbenchContext, live: Live = always) {
  const keys = feedbackKeys(ctx);
  if (!keys) return resetStage(ctx, 'feedbackPlan');
  await quietRecord(ctx, 'feedbackPlan', 'plan', () => commands.githubActiveTaskFeedbackWorkPlanGet(keys), () => true, live);
}

export async function loadFeedbackFixProposal(ctx: WorkbenchContext, live: Live = always) {
  const keys = feedbackKeys(ctx);
  const plan = ctx.get().feedbackPlan.plan;
  if (!keys || !plan) return resetStage(ctx, 'feedbackFix');
  await quietRecord(
    ctx,
    'feedbackFix',
    'proposal',
    () => commands.githubActiveTaskFeedbackFixProposalGet(keys),
    (proposal) => proposal.feedbackWorkPlanId === plan.id,
    live,
  );
}

export async function loadFeedbackFixPatchPreview(ctx: WorkbenchContext, live: Live = always) {
  const keys = feedbackKeys(ctx);
  const proposal = ctx.get().feedbackFix.proposal;
  if (!keys || !proposal) return resetStage(ctx, 'feedbackPatch');
  await quietRecord(
    ctx,
    'feedbackPatch',
    'preview',
    () => commands.githubActiveTaskFeedbackFixPatchPreviewGet(keys),
    (preview) => preview.implementationProposalId === proposal.id,
    live,
  );
}

// ---- finishing --------------------------------------------------------------------------------

function bothStages(ctx: WorkbenchContext, values: { tone?: 'success' | 'warning' | 'error'; message?: string | null }) {
  patch(ctx, 'patch', values);
  patch(ctx, 'push', values);
}

async function finishTask(
  ctx: WorkbenchContext,
  kind: 'done' | 'unclaim',
) {
  const state = ctx.get();
  const task = state.tasks.active;
  const policy = state.project.policy;
  const done = doneStatusName(policy);
  const ready = readyStatusName(policy);
  if (!task)
    return bothStages(ctx, {
      tone: 'error',
      message: kind === 'done' ? 'There is no active task to close.' : 'There is no active task to unclaim.',
    });
  if (ctx.mock()) {
    const mockHandoff =
      kind === 'done'
        ? `Moved preview task #${task.number} to ${done} and cleared the active task.`
        : `Moved preview task #${task.number} back to ${ready} and cleared the active task.`;
    ctx.set((s) => ({
      ...s,
      selectedStepId: null,
      view: { section: 'inbox' },
      tasks: {
        ...s.tasks,
        active: null,
        tone: 'success',
        message: mockHandoff,
      },
    }));
    return;
  }
  if (kind === 'done' && !policy?.doneStatusOptionId)
    return bothStages(ctx, {
      tone: 'warning',
      message: `Project Status setup does not have a ${done} status configured. Unclaim the task instead, or configure a Done status in setup.`,
    });
  const ends = [busyWhile(ctx, 'patch'), busyWhile(ctx, 'push')];
  bothStages(ctx, { message: null });
  try {
    const answer: GitHubTaskReviewResult =
      kind === 'done'
        ? await commands.githubProjectTaskDone(ctx.userId, task.number)
        : await commands.githubProjectTaskUnclaim(ctx.userId, task.number);
    takeAnswer(ctx, ACTIVE_TASK);
    patch(ctx, 'project', { policy: answer.automationPolicy, ...formFromPolicy(answer.automationPolicy) });
    takeConnection(ctx, answer.connection);
    ctx.set((s) => ({
      ...s,
      selectedStepId: null,
      tasks: { ...s.tasks, active: answer.activeTask ?? null },
    }));
    await pollTasks(ctx, true);
    ctx.set((s) => ({
      ...s,
      view: { section: 'inbox' },
      tasks: { ...s.tasks, tone: 'success', message: answer.message },
    }));
  } catch (error) {
    bothStages(ctx, {
      tone: 'error',
      message: errorText(
        error,
        kind === 'done' ? `Could not move this task to ${done}.` : `Could not move this task back to ${ready}.`,
      ),
    });
  } finally {
    for (const end of ends) end();
  }
}

export const closeTaskAsDone = (ctx: WorkbenchContext) => finishTask(ctx, 'done');
export const unclaimTask = (ctx: WorkbenchContext) => finishTask(ctx, 'unclaim');
