// The Workbench's actions as its pages receive them: each starts one handler with the context.
import { useMemo } from 'react';
import type { ApprovalActions } from '../approvals/ApprovalCard';
import type { SetupWizardProps } from '../setup/SetupWizard';
import type { TaskActions } from '../task/ActiveTaskView';
import * as ai from './aiHandlers';
import * as approvals from './approvalHandlers';
import { patch, type WorkbenchContext } from './context';
import * as developer from './developerHandlers';
import * as feedback from './feedbackHandlers';
import { setLocalExecution } from './policyHandlers';
import * as pr from './prHandlers';
import type { Preferences } from './preferences';
import * as setup from './setupHandlers';
import * as stages from './stageHandlers';
import type { WorkbenchView } from './state';
import * as workspace from './taskHandlers';

/**
 * Whether a click comes while the button's own operation still runs: the second click of a double
 * click can arrive before the page has drawn the button disabled, and must send nothing more.
 */
export const stillBusy = (ctx: WorkbenchContext, ...groups: ('context' | 'feedbackPlan' | 'feedbackFix' | 'tasks')[]) =>
  groups.some((group) => ctx.get()[group].busy);

export function useTaskActions(ctx: WorkbenchContext): TaskActions {
  return useMemo<TaskActions>(
    () => ({
      selectStage: (id) => ctx.set((s) => ({ ...s, selectedStepId: id })),
      // The page's own choice runs after a drawing; a stage the user picked meanwhile stays.
      settleStage: (id) => ctx.set((s) => (s.selectedStepId == null ? { ...s, selectedStepId: id } : s)),
      pickWorkspace: () => void workspace.pickWorkspace(ctx),
      scanWorkspace: () => void workspace.scanWorkspace(ctx),
      saveTrust: (trusted) => void workspace.saveWorkspaceTrust(ctx, trusted),
      refreshPreflight: () => void stages.refreshBranchPreflight(ctx, false),
      queueBranch: () => void stages.queueBranchPreparation(ctx),
      setLens: (lens) => patch(ctx, 'plan', { lens }),
      setSeed: (seed) => patch(ctx, 'plan', { seed }),
      loadPlan: () => void stages.loadWorkPlan(ctx, false),
      draftPlan: () => void stages.draftWorkPlan(ctx),
      loadContext: () => void stages.loadFileContext(ctx, false),
      readContext: () => {
        if (!stillBusy(ctx, 'context')) void stages.readFileContext(ctx);
      },
      loadProposal: () => void stages.loadImplementationProposal(ctx, false),
      draftProposal: () => void stages.draftImplementationProposal(ctx),
      loadPatch: () => void stages.loadPatchPreview(ctx, false),
      draftPatch: () => void stages.draftPatchPreview(ctx),
      queuePatch: () => void stages.queuePatchPreview(ctx),
      closeAsDone: () => void pr.closeTaskAsDone(ctx),
      unclaim: () => void pr.unclaimTask(ctx),
      refreshChanges: () => void stages.loadChangeSummary(ctx, false),
      queueValidation: (commandId) => void stages.queueValidation(ctx, commandId),
      queueCommit: () => void stages.queueCommit(ctx),
      setCommitMessage: (commitMessage) => patch(ctx, 'validation', { commitMessage }),
      loadPush: () => void pr.loadPushState(ctx, false),
      queuePush: () => void pr.queuePush(ctx),
      draftPr: () => void pr.draftPullRequestProposal(ctx),
      queuePr: () => void pr.queuePullRequestProposal(ctx),
      editPr: (change) =>
        patch(ctx, 'push', (group) => (group.proposal ? { proposal: { ...group.proposal, ...change } } : {})),
      refreshPrStatus: () => void pr.refreshPullRequestStatus(ctx, false),
      refreshFeedback: () => void pr.refreshPullRequestFeedback(ctx, false),
      draftFeedbackPlan: () => {
        if (!stillBusy(ctx, 'feedbackPlan', 'feedbackFix')) void feedback.draftFeedbackWorkPlan(ctx);
      },
      draftFeedbackFix: () => void feedback.draftFeedbackFixProposal(ctx),
      queueFeedbackFix: () => void feedback.queueFeedbackFixProposal(ctx),
      draftFeedbackFixPatch: () => void feedback.draftFeedbackFixPatch(ctx),
      queueFeedbackFixPatch: () => void feedback.queueFeedbackFixPatch(ctx),
    }),
    [ctx],
  );
}

export function useApprovalActions(ctx: WorkbenchContext): ApprovalActions {
  return useMemo<ApprovalActions>(
    () => ({
      decide: (id, decision) => void approvals.submitApproval(ctx, id, decision),
      queueBranch: () => void approvals.queueCurrentBranch(ctx),
      runGit: (id) => void approvals.runGitAction(ctx, id),
      runCommand: (id) => void approvals.runLocalCommandAction(ctx, id),
      runPullRequest: (id) => void approvals.runPullRequestAction(ctx, id),
      applyPatch: (id) => void approvals.applyPatchAction(ctx, id),
      inspect: (item) => approvals.openApprovalStage(ctx, item),
      approveAll: () => void approvals.approveAllPending(ctx),
      setLocalExecution: (on) => void setLocalExecution(ctx, on),
    }),
    [ctx],
  );
}

type SetupActions = Pick<SetupWizardProps, 'ai' | 'github' | 'repository' | 'project'>;

/** The setup wizard's actions; each step's continue moves on to the next step once it is saved. */
export function setupActions(ctx: WorkbenchContext, setView: (view: WorkbenchView) => void): SetupActions {
  return {
    ai: {
      test: () => void ai.testAiProvider(ctx),
      connect: () => void ai.connectAiAccount(ctx),
      continue: () =>
        void ai.saveAiProviderSetup(ctx).then((saved) => {
          if (saved) setView({ section: 'setup', step: 'git' });
        }),
    },
    github: {
      chooseMode: (value) => void setup.saveGitHubConnectionMode(ctx, value),
      refresh: () => void setup.refreshGitHubConnection(ctx),
      start: () => void setup.startGitHubConnection(ctx),
      reset: () => void setup.resetGitHubConnection(ctx),
    },
    repository: {
      choose: (id) => patch(ctx, 'repositories', { chosenId: String(id) }),
      filter: (filter) => patch(ctx, 'repositories', { filter }),
      refresh: () => void setup.loadRepositories(ctx),
      continue: () => void continueFromRepositoryStep(ctx, setView),
    },
    project: {
      chooseProject: (id) => setup.chooseProject(ctx, id),
      change: (change) => patch(ctx, 'project', change),
      startPolling: () =>
        void setup.saveProjectStatusSetup(ctx).then((saved) => {
          if (saved) setView({ section: 'inbox' });
        }),
    },
  };
}

async function continueFromRepositoryStep(ctx: WorkbenchContext, setView: (view: WorkbenchView) => void) {
  const chosen = Number(ctx.get().repositories.chosenId);
  if (!Number.isFinite(chosen) || chosen <= 0) {
    patch(ctx, 'repositories', { message: 'Choose a repository first.' });
    return;
  }
  if (chosen === ctx.get().repositories.selected?.id) return setView({ section: 'setup', step: 'project' });
  if (await setup.selectRepository(ctx, chosen)) setView({ section: 'setup', step: 'project' });
}

/** The developer options' mock switch; switching it off starts the real state again. */
export function useDeveloperActions(
  ctx: WorkbenchContext,
  prefs: Preferences,
  onSignOut: () => void,
): developer.DeveloperActions {
  const { tester, setMockSwitch } = prefs;
  return useMemo(() => {
    const setMockMode = (on: boolean) => {
      if (on && !tester) return;
      setMockSwitch(on);
      patch(ctx, 'developer', { tone: 'success', message: on ? 'Safe UI mock mode enabled.' : 'Safe UI mock mode disabled.' });
      if (!on) {
        ctx.set(developer.resetWorkbench);
        void developer.loadDeveloperState(ctx);
      }
    };
    return { setMockMode, signOut: onSignOut };
  }, [ctx, tester, setMockSwitch, onSignOut]);
}
