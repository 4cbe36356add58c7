import type { DesktopAuthSession, GitHubAppInstallationConnection } from '../lib/records';
import type { GroupName, WorkbenchGroups, WorkbenchState } from './state';

/** What every Workbench handler works with: the latest state, a state change and the session. */
export type WorkbenchContext = {
  get(): WorkbenchState;
  set(change: (state: WorkbenchState) => WorkbenchState): void;
  session: DesktopAuthSession;
  userId: string;
  mock(): boolean;
};

/** A check that the inputs an answer was asked for are still current. */
export type Live = () => boolean;
export const always: Live = () => true;

/** Changes some values of one group. */
export function patch<G extends GroupName>(
  ctx: WorkbenchContext,
  group: G,
  change: Partial<WorkbenchGroups[G]> | ((value: WorkbenchGroups[G]) => Partial<WorkbenchGroups[G]>),
): void {
  ctx.set((state) => {
    const current = state[group];
    const values = typeof change === 'function' ? change(current) : change;
    return { ...state, [group]: { ...current, ...values } };
  });
}

/** A GitHub answer's current App installation goes into the App status the page holds, if any. */
export function takeConnection(ctx: WorkbenchContext, connection: GitHubAppInstallationConnection | null | undefined) {
  if (connection === undefined) return;
  patch(ctx, 'github', (github) => (github.appStatus ? { appStatus: { ...github.appStatus, connection } } : {}));
}
