// Review feedback turned into a fix, from the Push & PR stage: the feedback plan, the fix proposal
// and its approval gate, the fix's patch preview and its file-write gate. The gates are decided,
// and the patch applied, in the approval inbox like every other gate.
import { commands } from '../lib/commands';
import { plural } from '../task/gates';
import { patch, storeAnswer, type WorkbenchContext } from './context';
import { refreshAfterQueueing, reportDraft, resetStage, stageRun } from './taskHandlers';

function taskAndScan(ctx: WorkbenchContext) {
  const state = ctx.get();
  const task = state.tasks.active;
  const scan = state.workspace.scan;
  return task && scan && state.workspace.workspace ? { task, scan } : null;
}

export async function draftFeedbackWorkPlan(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'feedbackPlan', { tone: 'success', message: 'Mock mode keeps review feedback local.' });
  const input = taskAndScan(ctx);
  const feedback = ctx.get().prFeedback.result;
  if (!input || !feedback?.pullRequest)
    return patch(ctx, 'feedbackPlan', {
      tone: 'error',
      message: 'Refresh the pull request feedback of a scanned workspace before drafting a feedback plan.',
    });
  await stageRun(
    ctx,
    'feedbackPlan',
    async () => {
      const plan = await commands.githubActiveTaskFeedbackWorkPlanDraft(input.task, input.scan, feedback);
      resetStage(ctx, 'feedbackFix');
      storeAnswer(ctx, 'feedbackPlan', { plan });
      return {
        tone: plan.blockers.length > 0 ? 'warning' : 'success',
        message: `Drafted and saved the feedback plan for PR #${plan.pullRequestNumber}: ${plural(plan.signals.length, 'signal')}.`,
      };
    },
    'Could not draft the feedback plan.',
  );
}

export async function draftFeedbackFixProposal(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'feedbackFix', { tone: 'success', message: 'Mock mode keeps review feedback local.' });
  const input = taskAndScan(ctx);
  const plan = ctx.get().feedbackPlan.plan;
  if (!input || !plan)
    return patch(ctx, 'feedbackFix', { tone: 'error', message: 'Draft the feedback plan before drafting a fix proposal.' });
  await stageRun(
    ctx,
    'feedbackFix',
    async () => {
      const proposal = await commands.githubActiveTaskFeedbackFixProposalDraft(input.task, input.scan, plan);
      resetStage(ctx, 'feedbackPatch');
      storeAnswer(ctx, 'feedbackFix', { proposal });
      return reportDraft(
        ctx,
        proposal,
        'feedback fix proposal',
        {
          ai: 'Drafted and saved AI-backed feedback fix proposal locally.',
          local: 'Drafted and saved local feedback fix proposal locally.',
        },
        () => commands.githubActiveTaskFeedbackFixProposalGet(proposal),
      );
    },
    'Could not draft the feedback fix proposal.',
  );
}

export async function queueFeedbackFixProposal(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'feedbackFix', { tone: 'success', message: 'Mock mode does not queue real approvals.' });
  const proposal = ctx.get().feedbackFix.proposal;
  if (!proposal)
    return patch(ctx, 'feedbackFix', { tone: 'error', message: 'Draft a feedback fix proposal before queueing its approval.' });
  await stageRun(
    ctx,
    'feedbackFix',
    async () => {
      const queued = await commands.githubActiveTaskFeedbackFixProposalQueue(proposal);
      storeAnswer(ctx, 'feedbackFix', { proposal: { ...proposal, queuedActionId: queued.id, queuedAt: queued.updatedAt } });
      void refreshAfterQueueing(ctx);
      return {
        tone: 'success',
        message: 'Queued the feedback fix approval. Approve it in the approval inbox before drafting its patch.',
      };
    },
    'Could not queue the feedback fix approval.',
  );
}

export async function draftFeedbackFixPatch(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'feedbackPatch', { tone: 'success', message: 'Mock mode keeps review feedback local.' });
  const input = taskAndScan(ctx);
  const proposal = ctx.get().feedbackFix.proposal;
  if (!input || !proposal)
    return patch(ctx, 'feedbackPatch', { tone: 'error', message: 'Draft and approve a feedback fix proposal before drafting its patch.' });
  await stageRun(
    ctx,
    'feedbackPatch',
    async () => {
      const preview = await commands.githubActiveTaskFeedbackFixPatchPreviewDraft(input.task, input.scan, proposal);
      storeAnswer(ctx, 'feedbackPatch', { preview });
      return reportDraft(
        ctx,
        preview,
        'feedback fix patch preview',
        {
          ai: 'Drafted and saved AI-backed feedback fix patch preview locally.',
          local: 'Feedback fix patch preview needs AI before file diffs can be generated.',
        },
        () => commands.githubActiveTaskFeedbackFixPatchPreviewGet(preview),
      );
    },
    'Could not draft the feedback fix patch preview.',
  );
}

export async function queueFeedbackFixPatch(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'feedbackPatch', { tone: 'success', message: 'Mock mode does not queue real patch approvals.' });
  const preview = ctx.get().feedbackPatch.preview;
  if (!preview)
    return patch(ctx, 'feedbackPatch', { tone: 'error', message: 'Draft the feedback fix patch before queueing its approval.' });
  await stageRun(
    ctx,
    'feedbackPatch',
    async () => {
      const queued = await commands.githubActiveTaskFeedbackFixPatchPreviewQueue(preview);
      storeAnswer(ctx, 'feedbackPatch', { preview: { ...preview, queuedActionId: queued.id, queuedAt: queued.updatedAt } });
      void refreshAfterQueueing(ctx);
      return {
        tone: 'success',
        message: 'Queued the feedback fix patch approval. Review it in the approval inbox before any file writes are allowed.',
      };
    },
    'Could not queue the feedback fix patch approval.',
  );
}
