import { useEffect } from 'react';
import type { StageId } from '../approvals/logic';
import { ActiveTaskHeader } from '../inbox/ActiveTaskHeader';
import type { GitHubActiveTask } from '../lib/records';
import type { WorkbenchState } from '../workbench/state';
import { BranchPreflightPanel, TaskBriefPanel } from './BriefPanels';
import { FeedbackPanels } from './FeedbackPanels';
import { PatchPreviewPanel } from './PatchPanels';
import { FileContextPanel, WorkPlanPanel } from './PlanPanels';
import { ImplementationProposalPanel } from './ProposalPanel';
import { PushPullRequestPanel } from './PushPullRequestPanel';
import { stageStatus } from './parts';
import { StageStrip } from './StageStrip';
import { buildStages, defaultStage, stageFacts, type StageInputs } from './stages';
import { ValidationCommitPanel } from './ValidationCommitPanel';
import { ClaimRecordPanel, WorkspacePanel } from './WorkspacePanels';

/** One callback per operation of the stages. */
export type TaskActions = {
  selectStage(id: StageId): void;
  /** Shows this stage unless one is chosen already (as the page holds it now, not as last drawn). */
  settleStage(id: StageId): void;
  pickWorkspace(): void;
  scanWorkspace(): void;
  saveTrust(trusted: boolean): void;
  refreshPreflight(): void;
  queueBranch(): void;
  setLens(id: string): void;
  setSeed(seed: string): void;
  loadPlan(): void;
  draftPlan(): void;
  loadContext(): void;
  readContext(): void;
  loadProposal(): void;
  draftProposal(): void;
  loadPatch(): void;
  draftPatch(): void;
  queuePatch(): void;
  closeAsDone(): void;
  unclaim(): void;
  refreshChanges(): void;
  queueValidation(commandId: string): void;
  queueCommit(): void;
  setCommitMessage(text: string): void;
  loadPush(): void;
  queuePush(): void;
  draftPr(): void;
  queuePr(): void;
  editPr(change: { title?: string; body?: string }): void;
  refreshPrStatus(): void;
  refreshFeedback(): void;
  draftFeedbackPlan(): void;
  draftFeedbackFix(): void;
  queueFeedbackFix(): void;
  draftFeedbackFixPatch(): void;
  queueFeedbackFixPatch(): void;
};

export function stageInputs(state: WorkbenchState, task: GitHubActiveTask): StageInputs {
  return {
    task,
    workspace: state.workspace.workspace,
    scan: state.workspace.scan,
    trust: state.workspace.trust,
    preflight: state.branch.result,
    plan: state.plan.plan,
    pack: state.context.pack,
    proposal: state.proposal.proposal,
    preview: state.patch.preview,
    summary: state.validation.summary,
    pushPreflight: state.push.preflight,
    prProposal: state.push.proposal,
    prStatus: state.prStatus.result,
    items: state.approvals.items,
    records: state.approvals.records,
  };
}

/** Whether drafting will ask Codex: the readiness says ready, can draft and is signed in. */
export function aiReady(state: WorkbenchState): boolean {
  const readiness = state.ai.readiness;
  return readiness?.status === 'ready' && readiness.canDraftWithAi && readiness.accountAuthenticated;
}

/** The claimed task: its header, the ten stages and the panel of the shown stage. */
export function ActiveTaskView({ state, task, actions }: { state: WorkbenchState; task: GitHubActiveTask; actions: TaskActions }) {
  const inputs = stageInputs(state, task);
  const stages = buildStages(inputs);
  const facts = stageFacts(inputs);
  const fallback = defaultStage(stages).id;
  const selected = state.selectedStepId as StageId | null;
  const shown = selected ?? fallback;

  useEffect(() => {
    if (selected == null) actions.settleStage(fallback);
  }, [selected, fallback, actions]);

  const { workspace: ws, branch, plan, context, proposal, patch, validation, push, prStatus } = state;
  const policy = state.project.policy;
  const branchStage = stages.find((stage) => stage.id === 'branch');

  let panel: React.ReactNode = null;
  switch (shown) {
    case 'claim':
      panel = <ClaimRecordPanel task={task} />;
      break;
    case 'brief':
      panel = <TaskBriefPanel task={task} workspace={ws.workspace} scan={ws.scan} />;
      break;
    case 'branch':
      panel = (
        <BranchPreflightPanel
          task={task}
          workspace={ws.workspace}
          scan={ws.scan}
          trust={ws.trust}
          preflight={branch.result}
          {...stageStatus(branch)}
          highlighted={branchStage?.state !== 'done'}
          onRecheck={actions.refreshPreflight}
          onQueue={actions.queueBranch}
        />
      );
      break;
    case 'plan':
      panel = (
        <WorkPlanPanel
          task={task}
          scan={ws.scan}
          pack={context.pack}
          preflight={branch.result}
          aiReady={aiReady(state)}
          plan={plan.plan}
          lens={plan.lens}
          seed={plan.seed}
          {...stageStatus(plan)}
          onLens={actions.setLens}
          onSeed={actions.setSeed}
          onLoad={actions.loadPlan}
          onDraft={actions.draftPlan}
        />
      );
      break;
    case 'context':
      panel = (
        <FileContextPanel
          plan={plan.plan}
          pack={context.pack}
          {...stageStatus(context)}
          onLoad={actions.loadContext}
          onRead={actions.readContext}
        />
      );
      break;
    case 'proposal':
      panel = (
        <ImplementationProposalPanel
          plan={plan.plan}
          pack={context.pack}
          proposal={proposal.proposal}
          items={state.approvals.items}
          {...stageStatus(proposal)}
          onLoad={actions.loadProposal}
          onDraft={actions.draftProposal}
          onOpenDiff={() => actions.selectStage('patch')}
        />
      );
      break;
    case 'patch':
      panel = (
        <PatchPreviewPanel
          policy={policy}
          preview={patch.preview}
          proposalExists={proposal.proposal != null}
          proposalReady={facts.proposalReady}
          patchAction={facts.patchAction}
          patchRun={facts.patchRun}
          patchExecution={
            facts.patchAction ? (state.approvals.previews.find((entry) => entry.actionId === facts.patchAction?.id) ?? null) : null
          }
          scanAt={ws.scan?.generatedAt ?? null}
          {...stageStatus(patch)}
          onLoad={actions.loadPatch}
          onDraft={actions.draftPatch}
          onQueue={actions.queuePatch}
          onClose={actions.closeAsDone}
          onUnclaim={actions.unclaim}
          onBackToProposal={() => actions.selectStage('proposal')}
        />
      );
      break;
    case 'validate':
      panel = (
        <ValidationCommitPanel
          task={task}
          summary={validation.summary}
          actions={facts.actions}
          records={state.approvals.records}
          {...stageStatus(validation)}
          queueing={validation.queueing}
          runningId={state.approvals.runningId}
          commitMessage={validation.commitMessage}
          onRefresh={actions.refreshChanges}
          onQueueValidation={actions.queueValidation}
          onQueueCommit={actions.queueCommit}
          onCommitMessage={actions.setCommitMessage}
        />
      );
      break;
    case 'pr':
      panel = (
        <PushPullRequestPanel
          task={task}
          policy={policy}
          pullRequestsEnabled={state.project.pullRequestMode !== 'disabled'}
          draftFlag={state.project.pullRequestDraft}
          preflight={push.preflight}
          proposal={push.proposal}
          prStatus={prStatus.result}
          summary={validation.summary}
          facts={facts}
          {...stageStatus(push)}
          preparing={push.preparing}
          statusBusy={prStatus.busy}
          patchBusy={patch.busy}
          statusMessage={prStatus.message}
          statusTone={prStatus.tone}
          onLoad={actions.loadPush}
          onQueuePush={actions.queuePush}
          onDraft={actions.draftPr}
          onQueuePr={actions.queuePr}
          onEdit={actions.editPr}
          onRefreshStatus={actions.refreshPrStatus}
          onClose={actions.closeAsDone}
          onUnclaim={actions.unclaim}
        >
          {(facts.prExists || state.prFeedback.result != null) && (
            <FeedbackPanels
              feedback={{ ...stageStatus(state.prFeedback), result: state.prFeedback.result }}
              plan={{ ...stageStatus(state.feedbackPlan), plan: state.feedbackPlan.plan, read: state.feedbackPlan.read }}
              fix={{ ...stageStatus(state.feedbackFix), proposal: state.feedbackFix.proposal }}
              fixPatch={{ ...stageStatus(state.feedbackPatch), preview: state.feedbackPatch.preview }}
              scanned={ws.scan != null}
              scanAt={ws.scan?.generatedAt ?? null}
              items={state.approvals.items}
              records={state.approvals.records}
              previews={state.approvals.previews}
              onRefresh={actions.refreshFeedback}
              onDraftPlan={actions.draftFeedbackPlan}
              onDraftFix={actions.draftFeedbackFix}
              onQueueFix={actions.queueFeedbackFix}
              onDraftFixPatch={actions.draftFeedbackFixPatch}
              onQueueFixPatch={actions.queueFeedbackFixPatch}
            />
          )}
        </PushPullRequestPanel>
      );
      break;
  }

  return (
    <div className="flex flex-col gap-5">
      <ActiveTaskHeader
        task={task}
        workspaceBusy={ws.busy}
        hasWorkspace={ws.workspace != null}
        onRescan={actions.scanWorkspace}
      />
      <StageStrip stages={stages} shown={shown} onSelect={actions.selectStage} />
      {shown === 'workspace' && (
        <WorkspacePanel
          task={task}
          workspace={ws.workspace}
          scan={ws.scan}
          trust={ws.trust}
          {...stageStatus(ws)}
          trustBusy={ws.trustBusy}
          onPick={actions.pickWorkspace}
          onScan={actions.scanWorkspace}
          onTrust={actions.saveTrust}
        />
      )}
      {panel}
    </div>
  );
}
