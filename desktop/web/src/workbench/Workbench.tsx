import { useCallback, useEffect, useMemo, useState } from 'react';
import { ApprovalInboxPage, ApprovalPanel } from '../approvals/ApprovalInbox';
import type { ApprovalActions } from '../approvals/ApprovalCard';
import { approvalCounts } from '../approvals/logic';
import { DeveloperOptions } from '../developer/DeveloperOptions';
import { IdleTaskView } from '../inbox/IdleTaskView';
import { TaskInbox } from '../inbox/TaskInbox';
import { commands } from '../lib/commands';
import {
  APPROVAL_PANEL_KEY,
  ASSIGNEE_MESSAGE,
  GITHUB_CONNECTION_POLL_MS,
  MOCK_MODE_KEY,
  TASK_POLL_MS,
  UPDATE_FEED_OVERRIDE_KEY,
} from '../lib/pageValues';
import type { DesktopAuthSession, GitHubReadyTask } from '../lib/records';
import { applyColorScheme, pageStorage, storedColorScheme, type ColorScheme } from '../lib/theme';
import { SetupWizard } from '../setup/SetupWizard';
import { ActiveTaskView, type TaskActions } from '../task/ActiveTaskView';
import { UpdatePrompt } from '../update/UpdatePrompt';
import * as approvals from './approvalHandlers';
import * as pr from './prHandlers';
import * as feedback from './feedbackHandlers';
import { loadExecutionPolicy, setLocalExecution } from './policyHandlers';
import * as stages from './stageHandlers';
import * as workspace from './taskHandlers';
import { useTaskEffects } from './taskEffects';
import { firstNonBlank, initials } from '../setup/logic';
import { patch, type WorkbenchContext } from './context';
import {
  checkApi,
  forgetTesterAccess,
  loadDeveloperState,
  loadMockFixture,
  registerDevice,
  resetEnvironment,
  resetWorkbench,
  switchEnvironment,
} from './developerHandlers';
import { Frame, type AccountBadge } from './Frame';
import * as setup from './setupHandlers';
import {
  initialWorkbenchState,
  setupStepList,
  type SetupStep,
  type SetupStepId,
  type WorkbenchState,
  type WorkbenchView,
} from './state';
import { useLiveEffect } from './liveEffect';
import { useStore } from './store';
import { ControlPlaneUnreachable, retryControlPlane } from './controlPlaneReach';

export type WorkbenchProps = { session: DesktopAuthSession; onSignOut: () => void };

export function setupSteps(state: WorkbenchState): SetupStep[] {
  const done: Record<SetupStepId, boolean> = {
    ai: state.ai.readiness?.status === 'ready',
    git:
      state.github.appStatus?.connection?.verificationStatus === 'verified' ||
      state.github.personalStatus?.connection != null,
    repo: state.repositories.selected != null,
    project: state.project.policy != null,
  };
  return setupStepList.map((step) => ({ ...step, done: done[step.id] }));
}

/** The account shown in the sidebar's footer. */
export function accountBadge(session: DesktopAuthSession, state: WorkbenchState, mock: boolean): AccountBadge {
  const name = mock
    ? (state.github.appStatus?.connection?.accountLogin ?? 'northwind-labs')
    : firstNonBlank(session.displayName, session.email, session.userId);
  const connection = state.github.appStatus?.connection;
  let detail: string;
  if (connection?.accountLogin) {
    const type = connection.accountType;
    const kind = type == null ? 'account' : type.toLowerCase() === 'organization' ? 'org' : type.toLowerCase();
    detail = `${connection.accountLogin} · ${kind}`;
  } else if (session.email && session.email !== name) {
    detail = session.email;
  } else {
    detail = 'Brimvale account';
  }
  return { name, detail, initials: initials(name) };
}

export function Workbench({ session, onSignOut }: WorkbenchProps) {
  const storage = pageStorage();
  const [state, store] = useStore(initialWorkbenchState);
  const [scheme, setScheme] = useState<ColorScheme>(() => storedColorScheme(storage));
  const [panelOpen, setPanelOpen] = useState(() => storage?.getItem(APPROVAL_PANEL_KEY) !== 'false');
  const [mockSwitch, setMockSwitch] = useState(
    () => session.isTester === true && storage?.getItem(MOCK_MODE_KEY) === 'true',
  );
  const [updateOverride, setUpdateOverride] = useState(() =>
    session.isTester ? (storage?.getItem(UPDATE_FEED_OVERRIDE_KEY) ?? '') : '',
  );
  const tester = session.isTester === true;
  const mock = tester && mockSwitch;
  const userId = session.userId;

  const ctx = useMemo<WorkbenchContext>(
    () => ({ get: store.get, set: store.set, session, userId, mock: () => false }),
    [store, session, userId],
  );
  ctx.mock = () => mock;

  const setView = useCallback((view: WorkbenchView) => store.set((s) => ({ ...s, view })), [store]);

  // ---- stored display preferences -------------------------------------------------------------
  useEffect(() => applyColorScheme(scheme, storage), [scheme, storage]);
  useEffect(() => storage?.setItem(APPROVAL_PANEL_KEY, String(panelOpen)), [panelOpen, storage]);
  useEffect(() => {
    if (!tester && mockSwitch) setMockSwitch(false);
    storage?.setItem(MOCK_MODE_KEY, String(tester && mockSwitch));
  }, [mockSwitch, tester, storage]);
  useEffect(() => {
    if (!tester) {
      if (updateOverride !== '') setUpdateOverride('');
      storage?.removeItem(UPDATE_FEED_OVERRIDE_KEY);
      return;
    }
    const value = updateOverride.trim();
    if (value) storage?.setItem(UPDATE_FEED_OVERRIDE_KEY, value);
    else storage?.removeItem(UPDATE_FEED_OVERRIDE_KEY);
  }, [updateOverride, tester, storage]);

  // ---- loads ----------------------------------------------------------------------------------
  useLiveEffect((live) => void loadDeveloperState(ctx, live), [mock, userId]);
  useLiveEffect((live) => void loadExecutionPolicy(ctx, live), [mock, userId]);

  const activeItemId = state.tasks.active?.projectItemId ?? null;
  useEffect(() => store.set((s) => (s.selectedStepId === null ? s : { ...s, selectedStepId: null })), [activeItemId, store]);

  useEffect(() => {
    if (mock) store.set((s) => loadMockFixture(s, userId));
  }, [mock, state.fixtureGeneration, userId, store]);

  useLiveEffect(
    (live) => {
      if (mock) return;
      void setup.loadGitHubConnectionMode(ctx, live);
      void setup.loadAiProviderSetup(ctx, live);
    },
    [mock, userId],
  );

  const mode = state.github.mode;
  const reachAttempt = state.reach.attempt;
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (mode === 'personalAuthorization') void setup.loadPersonalGitHubStatus(ctx, live);
      else if (mode === 'organizationApp') void setup.loadGitHubAppStatus(ctx, live);
    },
    [mode, mock, userId, reachAttempt],
  );

  const installationId = state.github.appStatus?.connection?.installationId;
  const verification = state.github.appStatus?.connection?.verificationStatus;
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (mode !== 'organizationApp' || verification !== 'verified') setup.clearRepositories(ctx);
      else void setup.loadRepositories(ctx, live);
    },
    [mode, installationId, verification, mock, userId],
  );

  const repositoryId = state.repositories.selected?.id ?? null;
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (mode !== 'organizationApp' || repositoryId == null) setup.resetProjectSetup(ctx);
      else void setup.loadProjects(ctx, live);
    },
    [mode, repositoryId, mock, userId],
  );

  const policy = state.project.policy;
  const assignee = policy?.assigneeLogin ?? null;
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (mode !== 'organizationApp' || repositoryId == null || policy == null) return setup.clearTasks(ctx);
      if (!assignee) {
        setup.clearTasks(ctx);
        patch(ctx, 'tasks', { tone: 'warning', message: ASSIGNEE_MESSAGE });
        return;
      }
      void setup.pollTasks(ctx, true, live);
      const timer = window.setInterval(() => void setup.pollTasks(ctx, true, live), TASK_POLL_MS);
      return () => window.clearInterval(timer);
    },
    [assignee, policy?.projectId, policy?.readyStatusOptionId, mode, repositoryId, mock, userId],
  );

  // The active task's stages load from here; without a task they are cleared.
  useTaskEffects(ctx, state, mock);

  // ---- connection pollers ---------------------------------------------------------------------
  const { appPolling, appPollStartedAt, personalPolling, personalPollStartedAt } = state.github;
  useLiveEffect(
    (live) => {
      if (!appPolling || mode !== 'organizationApp') return;
      const began = appPollStartedAt ?? Date.now();
      const timer = window.setInterval(
        () => void setup.connectionPollTick(ctx, false, began, live),
        GITHUB_CONNECTION_POLL_MS,
      );
      return () => window.clearInterval(timer);
    },
    [appPolling, appPollStartedAt, mode, userId],
  );
  useLiveEffect(
    (live) => {
      if (!personalPolling || mode !== 'personalAuthorization') return;
      const began = personalPollStartedAt ?? Date.now();
      const timer = window.setInterval(
        () => void setup.connectionPollTick(ctx, true, began, live),
        GITHUB_CONNECTION_POLL_MS,
      );
      return () => window.clearInterval(timer);
    },
    [personalPolling, personalPollStartedAt, mode, userId],
  );

  // ---- navigation and developer actions -------------------------------------------------------
  const setMockMode = useCallback(
    (on: boolean) => {
      if (on && !tester) return;
      setMockSwitch(on);
      patch(ctx, 'developer', { tone: 'success', message: on ? 'Safe UI mock mode enabled.' : 'Safe UI mock mode disabled.' });
      if (!on) {
        store.set(resetWorkbench);
        void loadDeveloperState(ctx);
      }
    },
    [ctx, store, tester],
  );
  const developerActions = useMemo(() => ({ setMockMode, signOut: onSignOut }), [setMockMode, onSignOut]);

  const continueFromAiStep = async () => {
    if (await setup.saveAiProviderSetup(ctx)) setView({ section: 'setup', step: 'git' });
  };
  const continueFromRepositoryStep = async () => {
    const chosen = Number(store.get().repositories.chosenId);
    if (!Number.isFinite(chosen) || chosen <= 0) {
      patch(ctx, 'repositories', { message: 'Choose a repository first.' });
      return;
    }
    if (chosen === store.get().repositories.selected?.id) return setView({ section: 'setup', step: 'project' });
    if (await setup.selectRepository(ctx, chosen)) setView({ section: 'setup', step: 'project' });
  };
  const startPollingTasks = async () => {
    if (await setup.saveProjectStatusSetup(ctx)) setView({ section: 'inbox' });
  };
  const openTaskIntake = () => {
    setView({ section: 'inbox' });
    window.setTimeout(() => document.getElementById('task-intake')?.scrollIntoView({ behavior: 'smooth', block: 'start' }));
  };

  // ---- active task and approvals ---------------------------------------------------------------
  const taskActions = useMemo<TaskActions>(
    () => ({
      selectStage: (id) => store.set((s) => ({ ...s, selectedStepId: id })),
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
      readContext: () => void stages.readFileContext(ctx),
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
      draftFeedbackPlan: () => void feedback.draftFeedbackWorkPlan(ctx),
      draftFeedbackFix: () => void feedback.draftFeedbackFixProposal(ctx),
      queueFeedbackFix: () => void feedback.queueFeedbackFixProposal(ctx),
      draftFeedbackFixPatch: () => void feedback.draftFeedbackFixPatch(ctx),
      queueFeedbackFixPatch: () => void feedback.queueFeedbackFixPatch(ctx),
    }),
    [ctx, store],
  );
  const approvalActions = useMemo<ApprovalActions>(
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

  // ---- derived values -------------------------------------------------------------------------
  const steps = setupSteps(state);
  const activeTask = state.tasks.active;
  const { pending: pendingCount, stale: staleCount } = approvalCounts(state.approvals.items, activeTask);
  const approvalLists = {
    task: activeTask,
    items: state.approvals.items,
    previews: state.approvals.previews,
    records: state.approvals.records,
    state: {
      busy: state.approvals.busy,
      decidingId: state.approvals.decidingId,
      runningId: state.approvals.runningId,
      policy: {
        mode: state.executionPolicy.policy?.mode ?? null,
        busy: state.executionPolicy.busy,
        message: state.executionPolicy.message,
        tone: state.executionPolicy.tone,
      },
    },
    pendingCount,
    message: state.approvals.message,
    tone: state.approvals.tone,
    actions: approvalActions,
  };
  const trustCandidate = state.workspace.workspace
    ? { workspace: state.workspace.workspace, trust: state.workspace.trust, busy: state.workspace.trustBusy }
    : { ...state.workspace.candidate, missing: workspace.folderMissing(state, state.workspace.candidate.workspace) };
  const eligibleCount = state.tasks.ready.length;

  const view = state.view;
  let page: React.ReactNode;
  if (view.section === 'setup') {
    page = (
      <SetupWizard
        step={view.step}
        state={state}
        session={session}
        mock={mock}
        onStep={(step) => setView({ section: 'setup', step })}
        ai={{
          test: () => void setup.testAiProvider(ctx),
          connect: () => void setup.connectAiAccount(ctx),
          continue: () => void continueFromAiStep(),
        }}
        github={{
          chooseMode: (value) => void setup.saveGitHubConnectionMode(ctx, value),
          refresh: () => void setup.refreshGitHubConnection(ctx),
          start: () => void setup.startGitHubConnection(ctx),
          reset: () => void setup.resetGitHubConnection(ctx),
        }}
        repository={{
          choose: (id) => patch(ctx, 'repositories', { chosenId: String(id) }),
          filter: (filter) => patch(ctx, 'repositories', { filter }),
          refresh: () => void setup.loadRepositories(ctx),
          continue: () => void continueFromRepositoryStep(),
        }}
        project={{
          chooseProject: (id) => setup.chooseProject(ctx, id),
          change: (change) => patch(ctx, 'project', change),
          startPolling: () => void startPollingTasks(),
        }}
      />
    );
  } else if (view.section === 'inbox') {
    page = (
      <TaskInbox
        state={state}
        pendingApprovals={pendingCount}
        onPoll={() => void setup.pollTasks(ctx, false)}
        onClaim={(task: GitHubReadyTask) => void setup.claimTask(ctx, task)}
        onFilter={(filter) => patch(ctx, 'tasks', { filter })}
        onOpenTask={() => setView({ section: 'task' })}
        onGoToProject={() => setView({ section: 'setup', step: 'project' })}
      />
    );
  } else if (view.section === 'task') {
    page = activeTask ? (
      <ActiveTaskView state={state} task={activeTask} actions={taskActions} />
    ) : (
      <IdleTaskView
        eligible={eligibleCount}
        polledAt={state.tasks.polledAt}
        steps={steps}
        pendingApprovals={pendingCount}
        onOpenTaskIntake={openTaskIntake}
        onOpenApprovals={() => setView({ section: 'approvals' })}
      />
    );
  } else if (view.section === 'approvals') {
    page = <ApprovalInboxPage {...approvalLists} polledAt={state.tasks.polledAt} />;
  } else if (view.section === 'developer') {
    page = (
      <DeveloperOptions
        developer={state.developer}
        mock={mock}
        tester={tester}
        updateOverride={updateOverride}
        onUpdateOverride={setUpdateOverride}
        onSwitch={(apiUrl) => void switchEnvironment(ctx, developerActions, apiUrl)}
        onReset={() => void resetEnvironment(ctx, developerActions)}
        onCheck={() => void checkApi(ctx)}
        onRegister={() => void registerDevice(ctx)}
        onForget={() => void forgetTesterAccess(ctx)}
        onMockMode={setMockMode}
        onResetFixture={() => store.set((s) => ({ ...s, fixtureGeneration: s.fixtureGeneration + 1 }))}
      />
    );
  }

  // An unreachable control plane is said as such, above the page; the inbox and the idle task
  // view, which would claim "no setup" or "no task", give way to it entirely.
  if (state.reach.unreachable && !mock) {
    const unreachable = (
      <ControlPlaneUnreachable
        address={state.developer.settings?.apiUrl ?? null}
        busy={state.reach.busy || state.github.busy}
        onRetry={() => retryControlPlane(ctx)}
      />
    );
    const replaced = view.section === 'inbox' || (view.section === 'task' && !activeTask);
    page = replaced ? unreachable : (
      <div className="flex flex-col gap-4">
        {unreachable}
        {page}
      </div>
    );
  }

  return (
    <Frame
      view={view}
      steps={steps}
      readyCount={eligibleCount}
      activeTask={activeTask}
      pendingCount={pendingCount}
      staleCount={staleCount}
      trustCandidate={trustCandidate}
      mock={mock}
      tester={tester}
      account={accountBadge(session, state, mock)}
      settings={state.developer.settings}
      updateOverride={tester ? updateOverride : ''}
      scheme={scheme}
      panelOpen={panelOpen}
      approvalPanel={<ApprovalPanel {...approvalLists} />}
      updatePill={<UpdatePrompt apiUrl={state.developer.settings?.apiUrl} override={tester ? updateOverride : ''} />}
      onSwitchTrust={(trusted) => void workspace.switchCandidateTrust(ctx, trusted)}
      onView={setView}
      onToggleScheme={() => setScheme((current) => (current === 'dark' ? 'light' : 'dark'))}
      onTogglePanel={() => setPanelOpen((open) => !open)}
      onAbout={() => void commands.appAboutOpen().catch(() => undefined)}
      onSignOut={onSignOut}
    >
      {page}
    </Frame>
  );
}
