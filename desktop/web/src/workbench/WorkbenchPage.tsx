// The page in the Workbench's main column for the current view, and the notice above it while the
// control plane cannot be reached.
import type { ReactNode } from 'react';
import { ApprovalInboxPage, type ApprovalListsProps } from '../approvals/ApprovalInbox';
import { DeveloperOptions } from '../developer/DeveloperOptions';
import { IdleTaskView } from '../inbox/IdleTaskView';
import { TaskInbox } from '../inbox/TaskInbox';
import type { GitHubReadyTask } from '../lib/records';
import { SetupWizard } from '../setup/SetupWizard';
import { ActiveTaskView } from '../task/ActiveTaskView';
import { setupActions, stillBusy, useTaskActions } from './actions';
import { patch, type WorkbenchContext } from './context';
import * as developer from './developerHandlers';
import { taskPolling } from './derived';
import { ControlPlaneUnreachable, retryControlPlane } from './controlPlaneReach';
import type { Preferences } from './preferences';
import * as setup from './setupHandlers';
import type { SetupStep, WorkbenchState, WorkbenchView } from './state';

export type WorkbenchPageProps = {
  ctx: WorkbenchContext;
  state: WorkbenchState;
  prefs: Preferences;
  steps: SetupStep[];
  approvals: ApprovalListsProps;
  developerActions: developer.DeveloperActions;
  setView: (view: WorkbenchView) => void;
};

export function WorkbenchPage(props: WorkbenchPageProps) {
  const { ctx, state, prefs } = props;
  const page = <SectionPage {...props} />;
  // An unreachable control plane is said as such, above the page; the inbox and the idle task
  // view, which would claim "no setup" or "no task", give way to it entirely.
  if (!state.reach.unreachable || prefs.mock) return page;
  const unreachable = (
    <ControlPlaneUnreachable
      address={state.developer.settings?.apiUrl ?? null}
      busy={state.reach.busy || state.github.busy}
      onRetry={() => retryControlPlane(ctx)}
    />
  );
  const view = state.view;
  if (view.section === 'inbox' || (view.section === 'task' && !state.tasks.active)) return unreachable;
  return (
    <div className="flex flex-col gap-4">
      {unreachable}
      {page}
    </div>
  );
}

function SectionPage({ ctx, state, prefs, steps, approvals, developerActions, setView }: WorkbenchPageProps): ReactNode {
  const taskActions = useTaskActions(ctx);
  const view = state.view;
  const activeTask = state.tasks.active;
  switch (view.section) {
    case 'setup':
      return (
        <SetupWizard
          step={view.step}
          state={state}
          session={ctx.session}
          mock={prefs.mock}
          onStep={(step) => setView({ section: 'setup', step })}
          {...setupActions(ctx, setView)}
        />
      );
    case 'inbox':
      return (
        <TaskInbox
          state={state}
          pendingApprovals={approvals.pendingCount}
          onPoll={() => {
            if (!stillBusy(ctx, 'tasks')) void setup.pollTasks(ctx, false);
          }}
          onClaim={(task: GitHubReadyTask) => void setup.claimTask(ctx, task)}
          onFilter={(filter) => patch(ctx, 'tasks', { filter })}
          onOpenTask={() => setView({ section: 'task' })}
          onGoToProject={() => setView({ section: 'setup', step: 'project' })}
        />
      );
    case 'task':
      return activeTask ? (
        <ActiveTaskView state={state} task={activeTask} actions={taskActions} />
      ) : (
        <IdleTaskView
          eligible={state.tasks.ready.length}
          polling={taskPolling(state, prefs.mock)}
          polledAt={state.tasks.polledAt}
          steps={steps}
          pendingApprovals={approvals.pendingCount}
          onOpenTaskIntake={() => openTaskIntake(setView)}
          onOpenApprovals={() => setView({ section: 'approvals' })}
        />
      );
    case 'approvals':
      return <ApprovalInboxPage {...approvals} polledAt={state.tasks.polledAt} />;
    case 'developer':
      return (
        <DeveloperOptions
          developer={state.developer}
          mock={prefs.mock}
          tester={prefs.tester}
          updateOverride={prefs.updateOverride}
          onUpdateOverride={prefs.setUpdateOverride}
          onSwitch={(apiUrl) => void developer.switchEnvironment(ctx, developerActions, apiUrl)}
          onReset={() => void developer.resetEnvironment(ctx, developerActions)}
          onCheck={() => void developer.checkApi(ctx)}
          onRegister={() => void developer.registerDevice(ctx)}
          onForget={() => void developer.forgetTesterAccess(ctx)}
          onMockMode={developerActions.setMockMode}
          onResetFixture={() => ctx.set((s) => ({ ...s, fixtureGeneration: s.fixtureGeneration + 1 }))}
        />
      );
  }
}

function openTaskIntake(setView: (view: WorkbenchView) => void) {
  setView({ section: 'inbox' });
  window.setTimeout(() => document.getElementById('task-intake')?.scrollIntoView({ behavior: 'smooth', block: 'start' }));
}
