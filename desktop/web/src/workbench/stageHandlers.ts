// Handlers of the stages from the branch preflight to validation and commit.
import { commands } from '../lib/commands';
import type { ActiveTaskWorkPlan } from '../lib/schemas';
import { preflightTone } from '../task/brief';
import { commitRequestBlocker, isNoPatchNeeded, plural } from '../task/gates';
import { always, patch, storeAnswer, type Live, type WorkbenchContext } from './context';
import { loadPushState, refreshPullRequestFeedback, refreshPullRequestStatus } from './prHandlers';
import { pollTasks } from './setupHandlers';
import { refreshAfterQueueing, reportDraft, resetStage, stageLoad, stageRun } from './taskHandlers';

const artifact = (ctx: WorkbenchContext) => {
  const state = ctx.get();
  const task = state.tasks.active;
  const workspace = state.workspace.workspace;
  return task && workspace ? { task, workspace, keys: { userId: ctx.userId, projectItemId: task.projectItemId, workspaceId: workspace.id } } : null;
};

/**
 * After a draft: the stages drawn from the drafted record are reset with every stage after them,
 * and what the draft does not touch is loaded again at once: the change summary with its
 * validation commands and the push state (they follow the scan, whose time did not move), and the
 * pull request's status and review feedback when they were held. Without these loads the last
 * stages would read "not inspected" until the next scan.
 */
function resetAfterDraft(ctx: WorkbenchContext, name: 'proposal' | 'patch') {
  const held = ctx.get();
  const status = held.prStatus.result != null;
  const feedback = held.prFeedback.result != null;
  resetStage(ctx, name);
  if (ctx.mock() || !held.workspace.scan) return;
  void loadChangeSummary(ctx, true);
  void loadPushState(ctx, true);
  if (status) void refreshPullRequestStatus(ctx, true);
  if (feedback) void refreshPullRequestFeedback(ctx, true);
}

// ---- branch preflight -------------------------------------------------------------------------

function branchArgs(ctx: WorkbenchContext) {
  const state = ctx.get();
  const task = state.tasks.active;
  const workspace = state.workspace.workspace;
  const policy = state.project.policy;
  if (!task || !workspace || !policy) return null;
  return {
    task,
    args: {
      workspaceId: workspace.id,
      targetBranch: task.branchName,
      baseBranch: policy.mainBranch,
      expectedRepository: task.repositoryFullName,
    },
  };
}

export async function refreshBranchPreflight(ctx: WorkbenchContext, quiet: boolean, live: Live = always) {
  if (ctx.mock()) {
    if (!quiet) patch(ctx, 'branch', { tone: 'success', message: 'Mock mode keeps branch preflight local.' });
    return;
  }
  const input = branchArgs(ctx);
  if (!input) return resetStage(ctx, 'branch');
  await stageLoad(ctx, 'branch', {
    quiet,
    live,
    fetch: () => commands.githubActiveTaskBranchPreflight(input.args),
    store: (result) => ({ result }),
    loud: (result) => ({ tone: preflightTone(result), message: 'Branch preflight refreshed.' }),
    fallback: 'Could not inspect branch readiness.',
    cleared: { result: null },
  });
}

export async function queueBranchPreparation(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'branch', { tone: 'success', message: 'Mock mode keeps branch preparation local.' });
  const input = branchArgs(ctx);
  if (!input)
    return patch(ctx, 'branch', {
      tone: 'error',
      message: ctx.get().project.policy
        ? 'Link a workspace before preparing the branch.'
        : 'Save the project setup before preparing the branch.',
    });
  await stageRun(
    ctx,
    'branch',
    async () => {
      const answer = await commands.githubActiveTaskBranchQueue({
        ...input.args,
        issueNumber: input.task.number,
        issueTitle: input.task.title,
      });
      storeAnswer(ctx, 'branch', { result: answer.preflight });
      void refreshAfterQueueing(ctx);
      return { tone: 'success', message: `${answer.message} Action ${answer.queuedActionId} is pending approval.` };
    },
    'Could not queue branch preparation.',
  );
}

// ---- work plan and file context --------------------------------------------------------------

export async function loadWorkPlan(ctx: WorkbenchContext, quiet: boolean, live: Live = always) {
  const input = artifact(ctx);
  if (!input) return resetStage(ctx, 'plan');
  await stageLoad(ctx, 'plan', {
    quiet,
    live,
    fetch: () => commands.githubActiveTaskWorkPlanGet(input.keys),
    store: (plan) => ({ plan }),
    loud: (plan) =>
      plan ? { tone: 'success', message: 'Loaded saved work plan.' } : { tone: 'warning', message: 'No saved work plan yet.' },
    fallback: 'Could not load active task work plan.',
    cleared: { plan: null },
  });
}

export const TASK_CHANGED_MESSAGE = 'The active task changed while polling. Review it before drafting a work plan.';

export async function draftWorkPlan(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'plan', { tone: 'success', message: 'Mock mode uses the fixture work plan.' });
  const state = ctx.get();
  const held = state.tasks.active;
  const scan = state.workspace.scan;
  if (!held || !scan)
    return patch(ctx, 'plan', { tone: 'error', message: 'Scan the linked workspace before drafting a work plan.' });
  await stageRun(
    ctx,
    'plan',
    async () => {
      let task = held;
      if (state.project.policy?.assigneeLogin) {
        const poll = await pollTasks(ctx, true);
        if (poll?.activeTask) {
          if (poll.activeTask.projectItemId !== held.projectItemId)
            return { tone: 'warning', message: TASK_CHANGED_MESSAGE };
          task = poll.activeTask;
        }
      }
      const { plan: group, context } = ctx.get();
      const seed = group.seed.trim();
      const plan: ActiveTaskWorkPlan = await commands.githubActiveTaskWorkPlanDraft(task, scan, context.pack, {
        lens: group.lens,
        seed: seed === '' ? null : seed,
      });
      resetAfterDraft(ctx, 'proposal');
      storeAnswer(ctx, 'plan', { plan });
      return reportDraft(
        ctx,
        plan,
        'work plan',
        {
          ai: 'Drafted and saved AI-backed active task work plan locally.',
          local: 'Drafted and saved local active task work plan locally.',
        },
        () => commands.githubActiveTaskWorkPlanGet(plan),
      );
    },
    'Could not draft active task work plan.',
  );
}

export async function loadFileContext(ctx: WorkbenchContext, quiet: boolean, live: Live = always) {
  const input = artifact(ctx);
  if (!input || !ctx.get().plan.plan) return resetStage(ctx, 'context');
  await stageLoad(ctx, 'context', {
    quiet,
    live,
    fetch: () => commands.githubActiveTaskFileContextGet(input.keys),
    store: (pack) => ({ pack }),
    loud: (pack) =>
      pack
        ? { tone: 'success', message: 'Loaded saved file context pack.' }
        : { tone: 'warning', message: 'No file context pack has been read yet.' },
    fallback: 'Could not load active task file context.',
    cleared: { pack: null },
  });
}

export async function readFileContext(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'context', { tone: 'success', message: 'Mock mode uses fixture file context.' });
  const input = artifact(ctx);
  const plan = ctx.get().plan.plan;
  if (!input || !plan)
    return patch(ctx, 'context', { tone: 'error', message: 'Draft a work plan before reading file context.' });
  await stageRun(
    ctx,
    'context',
    async () => {
      const pack = await commands.githubActiveTaskFileContextRead(input.task, input.workspace.id, plan);
      storeAnswer(ctx, 'context', { pack });
      resetAfterDraft(ctx, 'proposal');
      const count = pack.files.length;
      return count > 0
        ? {
            tone: 'success',
            message: `Read ${count} file context ${count === 1 ? 'summary' : 'summaries'}. Refresh the plan to let Codex use them.`,
          }
        : { tone: 'warning', message: 'No readable file targets were found in the current work plan.' };
    },
    'Could not read active task file context.',
  );
}

// ---- implementation proposal and patch preview ------------------------------------------------

export async function loadImplementationProposal(ctx: WorkbenchContext, quiet: boolean, live: Live = always) {
  const input = artifact(ctx);
  const state = ctx.get();
  if (!input || !state.plan.plan || !state.context.pack) return resetStage(ctx, 'proposal');
  await stageLoad(ctx, 'proposal', {
    quiet,
    live,
    fetch: () => commands.githubActiveTaskImplementationProposalGet(input.keys),
    store: (proposal) => ({ proposal }),
    loud: (proposal) =>
      proposal
        ? { tone: 'success', message: 'Loaded saved implementation proposal.' }
        : { tone: 'warning', message: 'No implementation proposal has been drafted yet.' },
    fallback: 'Could not load implementation proposal.',
    cleared: { proposal: null },
  });
}

export async function draftImplementationProposal(ctx: WorkbenchContext) {
  if (ctx.mock())
    return patch(ctx, 'proposal', { tone: 'success', message: 'Mock mode uses the fixture implementation proposal.' });
  const state = ctx.get();
  const task = state.tasks.active;
  const { scan } = state.workspace;
  const plan = state.plan.plan;
  const pack = state.context.pack;
  if (!task || !scan || !plan || !pack)
    return patch(ctx, 'proposal', {
      tone: 'error',
      message: 'Read file context and refresh the work plan before drafting an implementation proposal.',
    });
  await stageRun(
    ctx,
    'proposal',
    async () => {
      const proposal = await commands.githubActiveTaskImplementationProposalDraft(task, scan, plan, pack);
      resetAfterDraft(ctx, 'patch');
      storeAnswer(ctx, 'proposal', { proposal });
      return reportDraft(
        ctx,
        proposal,
        'implementation proposal',
        {
          ai: 'Drafted and saved AI-backed implementation proposal locally.',
          local: 'Drafted and saved local implementation proposal locally.',
        },
        () => commands.githubActiveTaskImplementationProposalGet(proposal),
      );
    },
    'Could not draft implementation proposal.',
  );
}

export async function loadPatchPreview(ctx: WorkbenchContext, quiet: boolean, live: Live = always) {
  const input = artifact(ctx);
  if (!input || !ctx.get().proposal.proposal) return resetStage(ctx, 'patch');
  await stageLoad(ctx, 'patch', {
    quiet,
    live,
    fetch: () => commands.githubActiveTaskPatchPreviewGet(input.keys),
    store: (preview) => ({ preview }),
    loud: (preview) =>
      preview
        ? { tone: 'success', message: 'Loaded saved patch preview.' }
        : { tone: 'warning', message: 'No patch preview has been drafted yet.' },
    fallback: 'Could not load patch preview.',
    cleared: { preview: null },
  });
}

export async function draftPatchPreview(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'patch', { tone: 'success', message: 'Mock mode uses the fixture patch preview.' });
  const state = ctx.get();
  const task = state.tasks.active;
  const { scan } = state.workspace;
  const proposal = state.proposal.proposal;
  if (!task || !scan || !proposal)
    return patch(ctx, 'patch', {
      tone: 'error',
      message: 'Draft an implementation proposal before drafting a patch preview.',
    });
  await stageRun(
    ctx,
    'patch',
    async () => {
      const preview = await commands.githubActiveTaskPatchPreviewDraft(task, scan, proposal);
      storeAnswer(ctx, 'patch', { preview });
      if (isNoPatchNeeded(preview))
        return { tone: 'success', message: 'Patch preview found no local file changes to apply.' };
      return reportDraft(
        ctx,
        preview,
        'patch preview',
        {
          ai: 'Drafted and saved AI-backed patch preview locally.',
          local: 'Patch preview needs AI before file diffs can be generated.',
        },
        () => commands.githubActiveTaskPatchPreviewGet(preview),
      );
    },
    'Could not draft patch preview.',
  );
}

export async function queuePatchPreview(ctx: WorkbenchContext) {
  if (ctx.mock())
    return patch(ctx, 'patch', { tone: 'success', message: 'Mock mode does not queue real patch approvals.' });
  const preview = ctx.get().patch.preview;
  if (!preview)
    return patch(ctx, 'patch', { tone: 'error', message: 'Draft a patch preview before queueing patch approval.' });
  await stageRun(
    ctx,
    'patch',
    async () => {
      const queued = await commands.githubActiveTaskPatchPreviewQueue(preview);
      storeAnswer(ctx, 'patch', { preview: { ...preview, queuedActionId: queued.id, queuedAt: queued.updatedAt } });
      void refreshAfterQueueing(ctx);
      return {
        tone: 'success',
        message: 'Queued patch approval. Review it in the approval inbox before any file writes are allowed.',
      };
    },
    'Could not queue patch approval.',
  );
}

// ---- validation and commit ---------------------------------------------------------------------

export async function loadChangeSummary(ctx: WorkbenchContext, quiet: boolean, live: Live = always) {
  if (ctx.mock()) {
    if (!quiet)
      patch(ctx, 'validation', { tone: 'success', message: 'Mock mode keeps local change summary in the fixture.' });
    return;
  }
  const input = artifact(ctx);
  if (!input) return resetStage(ctx, 'validation');
  await stageLoad(ctx, 'validation', {
    quiet,
    live,
    fetch: () => commands.githubActiveTaskChangesGet(input.task, input.workspace.id),
    store: (summary) => ({
      summary,
      commitMessage: ctx.get().validation.commitMessage !== '' ? ctx.get().validation.commitMessage : summary.commitMessage,
    }),
    loud: (summary) => {
      const count = summary.changedFiles.length;
      return {
        tone: summary.blockers.length > 0 ? 'warning' : 'success',
        message:
          count > 0
            ? `Loaded ${plural(count, 'changed file')} for validation and commit.`
            : 'No local changes are ready for validation or commit yet.',
      };
    },
    fallback: 'Could not inspect local changes.',
    cleared: { summary: null },
  });
}

export async function queueValidation(ctx: WorkbenchContext, commandId: string) {
  if (ctx.mock())
    return patch(ctx, 'validation', { tone: 'success', message: 'Mock mode does not queue real validation commands.' });
  const input = artifact(ctx);
  if (!input)
    return patch(ctx, 'validation', { tone: 'error', message: 'Link a workspace before requesting validation approval.' });
  await stageRun(
    ctx,
    'validation',
    async () => {
      const queued = await commands.githubActiveTaskValidationQueue(input.task, input.workspace.id, commandId);
      void refreshAfterQueueing(ctx);
      return {
        tone: 'success',
        message: `Validation approval requested as ${queued.id}. Approve it in the Approval Inbox to run the command.`,
      };
    },
    'Could not queue validation.',
    { start: { queueing: commandId }, end: { queueing: null } },
  );
}

export async function queueCommit(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'validation', { tone: 'success', message: 'Mock mode does not queue real commits.' });
  const input = artifact(ctx);
  const { summary, commitMessage } = ctx.get().validation;
  // The button is enabled only when a commit can be requested, but the state may have moved on
  // since the page was drawn (a reload of the change summary): say why nothing was queued.
  if (!input)
    return patch(ctx, 'validation', { tone: 'error', message: 'Link a workspace before requesting commit approval.' });
  const blocker = commitRequestBlocker(summary, commitMessage);
  if (blocker || !summary) return patch(ctx, 'validation', { tone: 'error', message: blocker });
  await stageRun(
    ctx,
    'validation',
    async () => {
      const queued = await commands.githubActiveTaskCommitQueue(
        input.task,
        input.workspace.id,
        commitMessage,
        summary.changedFiles.map((file) => file.path),
      );
      void refreshAfterQueueing(ctx);
      return {
        tone: 'success',
        message: `Commit approval requested as ${queued.id}. Approve it in the Approval Inbox to create the local commit.`,
      };
    },
    'Could not queue local commit.',
    { start: { queueing: 'commit' }, end: { queueing: null } },
  );
}

