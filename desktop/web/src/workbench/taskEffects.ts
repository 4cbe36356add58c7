// The reload rules of the active task: each stage's saved record is fetched again whenever one of
// its keys changes, and reset when one of its inputs is missing. Nothing runs in mock mode.
import type { WorkbenchContext } from './context';
import { useLiveEffect } from './liveEffect';
import {
  loadFeedbackFixPatchPreview,
  loadFeedbackFixProposal,
  loadFeedbackWorkPlan,
  loadPushState,
} from './prHandlers';
import {
  loadChangeSummary,
  loadFileContext,
  loadImplementationProposal,
  loadPatchPreview,
  loadWorkPlan,
  refreshBranchPreflight,
} from './stageHandlers';
import { clearGroup, type GroupName, type WorkbenchState } from './state';
import { findTrustCandidate, loadLinkedWorkspace, loadWorkspaceTrust, refreshApprovalInbox, resetStageOnly } from './taskHandlers';

export function useTaskEffects(ctx: WorkbenchContext, state: WorkbenchState, mock: boolean) {
  const task = state.tasks.active;
  const taskId = task?.projectItemId ?? null;
  const branchName = task?.branchName ?? null;
  const { workspace, scan, trust } = state.workspace;
  const workspaceId = workspace?.id ?? null;
  const scanTime = scan?.generatedAt ?? null;
  const mainBranch = state.project.policy?.mainBranch ?? null;
  const plan = state.plan.plan;
  const pack = state.context.pack;
  const proposal = state.proposal.proposal;
  const feedback = state.prFeedback.result;
  const feedbackPlan = state.feedbackPlan.plan;
  const fix = state.feedbackFix.proposal;
  const userId = ctx.userId;

  /** A rule: with its inputs it loads, without them it resets its own stage. */
  const rule = (present: boolean, group: GroupName, load: (live: () => boolean) => Promise<unknown>) => (live: () => boolean) => {
    if (mock) return;
    if (present) void load(live);
    else resetStageOnly(ctx, group);
  };

  useLiveEffect(
    (live) => {
      if (mock) return;
      const current = ctx.get().tasks.active;
      if (!current) ctx.set((s) => clearGroup(s, 'workspace'));
      else void loadLinkedWorkspace(ctx, current, live);
    },
    [taskId, mock, userId],
  );
  useLiveEffect(
    (live) => {
      if (!mock && workspaceId == null) void findTrustCandidate(ctx, live);
    },
    [workspaceId, trust?.workspaceId, trust?.trustedForLocalExecution, mock, userId],
  );
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (workspaceId == null) ctx.set((s) => ({ ...s, workspace: { ...s.workspace, trust: null } }));
      else void loadWorkspaceTrust(ctx, workspaceId, true, live);
    },
    [workspaceId, mock],
  );
  useLiveEffect(
    rule(taskId != null && workspaceId != null && scanTime != null, 'branch', (live) =>
      refreshBranchPreflight(ctx, true, live),
    ),
    [taskId, branchName, workspaceId, scanTime, mainBranch, mock],
  );
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (taskId != null && workspaceId != null) void refreshApprovalInbox(ctx, true, live);
      else ctx.set((s) => ({ ...s, approvals: { ...s.approvals, items: [], previews: [], records: [] } }));
    },
    [taskId, workspaceId, mock],
  );
  const scanned = taskId != null && workspaceId != null && scanTime != null;
  useLiveEffect(rule(scanned, 'plan', (live) => loadWorkPlan(ctx, true, live)), [taskId, workspaceId, scanTime, mock]);
  useLiveEffect(
    rule(taskId != null && workspaceId != null && plan != null, 'context', (live) => loadFileContext(ctx, true, live)),
    [taskId, workspaceId, plan?.id, plan?.generatedAt, mock],
  );
  useLiveEffect(
    rule(taskId != null && workspaceId != null && plan != null && pack != null, 'proposal', (live) =>
      loadImplementationProposal(ctx, true, live),
    ),
    [taskId, workspaceId, plan?.id, plan?.generatedAt, pack?.generatedAt, mock],
  );
  useLiveEffect(
    rule(taskId != null && workspaceId != null && proposal != null, 'patch', (live) => loadPatchPreview(ctx, true, live)),
    [taskId, workspaceId, proposal?.id, proposal?.generatedAt, proposal?.queuedActionId, mock],
  );
  useLiveEffect(rule(scanned, 'validation', (live) => loadChangeSummary(ctx, true, live)), [taskId, workspaceId, scanTime, mock]);
  useLiveEffect(rule(scanned, 'push', (live) => loadPushState(ctx, true, live)), [taskId, workspaceId, scanTime, mock]);
  useLiveEffect(
    rule(taskId != null && workspaceId != null && feedback?.pullRequest != null, 'feedbackPlan', (live) =>
      loadFeedbackWorkPlan(ctx, live),
    ),
    [
      taskId,
      workspaceId,
      feedback?.pullRequest?.number,
      feedback?.pullRequest?.headSha,
      feedback?.checks?.state,
      feedback?.reviews?.decision,
      mock,
    ],
  );
  useLiveEffect(
    rule(scanned && feedbackPlan != null, 'feedbackFix', (live) => loadFeedbackFixProposal(ctx, live)),
    [taskId, workspaceId, scanTime, feedbackPlan?.id, feedbackPlan?.generatedAt, mock],
  );
  useLiveEffect(
    rule(scanned && feedbackPlan != null && fix != null, 'feedbackPatch', (live) => loadFeedbackFixPatchPreview(ctx, live)),
    [taskId, workspaceId, scanTime, feedbackPlan?.id, feedbackPlan?.generatedAt, fix?.id, fix?.generatedAt, fix?.queuedActionId, mock],
  );
}
