// What the Workbench shows, derived from its state: the setup checklist, the account badge, the
// approval lists and the workspace whose trust the frame offers to switch.
import type { ApprovalActions } from '../approvals/ApprovalCard';
import type { ApprovalListsProps } from '../approvals/ApprovalInbox';
import { approvalCounts } from '../approvals/logic';
import type { DesktopAuthSession } from '../lib/records';
import { firstNonBlank, initials } from '../setup/logic';
import type { AccountBadge, FrameProps } from './Frame';
import { setupStepList, type SetupStep, type SetupStepId, type WorkbenchState } from './state';
import { folderMissing } from './taskHandlers';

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

/**
 * How the ready tasks are polled in the background: the loop of the Workbench's loads runs only
 * with all its inputs, and never with a connection other than the Organization GitHub App.
 */
export type TaskPolling = 'running' | 'off' | 'appOnly' | 'mock';
export function taskPolling(state: WorkbenchState, mock: boolean): TaskPolling {
  if (mock) return 'mock';
  if (state.github.mode !== 'organizationApp') return 'appOnly';
  const runs =
    state.github.mode === 'organizationApp' &&
    state.repositories.selected != null &&
    Boolean(state.project.policy?.assigneeLogin);
  return runs ? 'running' : 'off';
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

/** The approval inbox and panel's lists, and the count of stale approvals the frame shows. */
export function approvalLists(
  state: WorkbenchState,
  actions: ApprovalActions,
): { lists: ApprovalListsProps; staleCount: number } {
  const task = state.tasks.active;
  const { pending, stale } = approvalCounts(state.approvals.items, task);
  const lists: ApprovalListsProps = {
    task,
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
    pendingCount: pending,
    message: state.approvals.message,
    tone: state.approvals.tone,
    actions,
  };
  return { lists, staleCount: stale };
}

/** The linked workspace with its trust, else the folder the task would link (and whether it is gone). */
export function trustCandidate(state: WorkbenchState): FrameProps['trustCandidate'] {
  const { workspace, trust, trustBusy, candidate } = state.workspace;
  return workspace
    ? { workspace, trust, busy: trustBusy }
    : { ...candidate, missing: folderMissing(state, candidate.workspace) };
}
