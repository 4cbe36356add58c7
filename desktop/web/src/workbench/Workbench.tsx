import { useCallback, useLayoutEffect, useMemo, useRef } from 'react';
import { ApprovalPanel } from '../approvals/ApprovalInbox';
import { commands } from '../lib/commands';
import type { DesktopAuthSession } from '../lib/records';
import { UpdatePrompt } from '../update/UpdatePrompt';
import { useApprovalActions, useDeveloperActions } from './actions';
import type { WorkbenchContext } from './context';
import { accountBadge, approvalLists, setupSteps, trustCandidate } from './derived';
import { Frame } from './Frame';
import { useWorkbenchLoads } from './loads';
import { usePreferences } from './preferences';
import { initialWorkbenchState, stageFollowsTask, type WorkbenchState, type WorkbenchView } from './state';
import { useStore, type Store } from './store';
import * as workspace from './taskHandlers';
import { WorkbenchPage } from './WorkbenchPage';

export type WorkbenchProps = { session: DesktopAuthSession; onSignOut: () => void };

/** The handlers' context: the store, the session, and whether mock mode is on as last committed. */
function useWorkbenchContext(store: Store<WorkbenchState>, session: DesktopAuthSession, mock: boolean) {
  const mockNow = useRef(mock);
  useLayoutEffect(() => {
    mockNow.current = mock;
  }, [mock]);
  // One `set` per store: the answer tickets and busy counts are kept by it.
  const set = useMemo<WorkbenchContext['set']>(
    () => (change) => store.set((state) => stageFollowsTask(state, change(state))),
    [store],
  );
  return useMemo<WorkbenchContext>(
    () => ({ get: store.get, set, session, userId: session.userId, mock: () => mockNow.current }),
    [store, set, session],
  );
}

export function Workbench({ session, onSignOut }: WorkbenchProps) {
  const [state, store] = useStore(initialWorkbenchState);
  const prefs = usePreferences(session);
  const ctx = useWorkbenchContext(store, session, prefs.mock);
  const setView = useCallback((view: WorkbenchView) => store.set((s) => ({ ...s, view })), [store]);
  useWorkbenchLoads(ctx, state, prefs.mock);

  const developerActions = useDeveloperActions(ctx, prefs, onSignOut);
  const approvalActions = useApprovalActions(ctx);
  const { lists, staleCount } = approvalLists(state, approvalActions);
  const steps = setupSteps(state);
  return (
    <Frame
      view={state.view}
      steps={steps}
      readyCount={state.tasks.ready.length}
      activeTask={state.tasks.active}
      pendingCount={lists.pendingCount}
      staleCount={staleCount}
      trustCandidate={trustCandidate(state)}
      mock={prefs.mock}
      tester={prefs.tester}
      account={accountBadge(session, state, prefs.mock)}
      settings={state.developer.settings}
      updateOverride={prefs.feedOverride}
      scheme={prefs.scheme}
      panelOpen={prefs.panelOpen}
      approvalPanel={<ApprovalPanel {...lists} />}
      updatePill={<UpdatePrompt apiUrl={state.developer.settings?.apiUrl} override={prefs.feedOverride} />}
      onSwitchTrust={(trusted) => void workspace.switchCandidateTrust(ctx, trusted)}
      onView={setView}
      onToggleScheme={prefs.toggleScheme}
      onTogglePanel={prefs.togglePanel}
      onAbout={() => void commands.appAboutOpen().catch(() => undefined)}
      onSignOut={onSignOut}
    >
      <WorkbenchPage
        ctx={ctx}
        state={state}
        prefs={prefs}
        steps={steps}
        approvals={lists}
        developerActions={developerActions}
        setView={setView}
      />
    </Frame>
  );
}
