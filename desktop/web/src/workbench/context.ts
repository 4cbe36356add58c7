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

/**
 * Orders the answers to the requests of one kind made in a Workbench. Commands that run apart in
 * the window may answer out of order, so an answer to an older request that arrives after the
 * answer to a newer one must not overwrite it. The check, called once an answer is in, tells
 * whether no newer request of the kind has had its answer taken yet, and takes this one.
 */
const answerOrders = new WeakMap<WorkbenchContext['set'], Map<string, { sent: number; taken: number }>>();
export function answerOrder(ctx: WorkbenchContext, kind: string): () => boolean {
  let kinds = answerOrders.get(ctx.set);
  if (!kinds) {
    kinds = new Map();
    answerOrders.set(ctx.set, kinds);
  }
  const order = kinds.get(kind) ?? { sent: 0, taken: 0 };
  kinds.set(kind, order);
  const id = ++order.sent;
  return () => {
    if (order.taken > id) return false;
    order.taken = id;
    return true;
  };
}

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
