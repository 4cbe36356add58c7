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
 * How the answers to the requests of one kind are taken. Commands that run apart in the window may
 * answer in another order than they were sent:
 * - `newest`: only the answer to the newest request sent counts; an older one is dropped even when
 *   no newer one has answered yet (a readiness, where only what holds now may show).
 * - `inOrder`: an answer counts unless the answer to a newer request was already taken, so an older
 *   answer never replaces a newer one (loads whose every answer is worth showing until the next).
 */
export type AnswerRule = 'newest' | 'inOrder';

/**
 * Whether an answer that is in may be taken; asking takes it. Asking again for the same request
 * gives the same until a newer one is taken (a load that stores in steps asks before each).
 */
export type Take = () => boolean;

type Order = { sent: number; taken: number };
const orders = new WeakMap<WorkbenchContext['set'], Map<string, Order>>();

function orderOf(ctx: WorkbenchContext, kind: string): Order {
  let kinds = orders.get(ctx.set);
  if (!kinds) {
    kinds = new Map();
    orders.set(ctx.set, kinds);
  }
  let order = kinds.get(kind);
  if (!order) {
    order = { sent: 0, taken: 0 };
    kinds.set(kind, order);
  }
  return order;
}

/** Numbers a request of one kind as it is sent; the check, called once its answer is in, says whether to take it. */
export function request(ctx: WorkbenchContext, kind: string, rule: AnswerRule): Take {
  const order = orderOf(ctx, kind);
  const id = ++order.sent;
  return () => {
    if (rule === 'newest' ? order.sent !== id : order.taken > id) return false;
    order.taken = Math.max(order.taken, id);
    return true;
  };
}

/**
 * What an action answered about the values a kind of load reads (a claim's active task, a picked
 * workspace): it is taken now and outranks every load of the kind still out, since those were
 * asked before the action's change was known.
 */
export function takeAnswer(ctx: WorkbenchContext, kind: string): void {
  request(ctx, kind, 'inOrder')();
}

/**
 * Stores what an action answered into its group: the action's answer is the newest word on the
 * group's record, so it takes the record's ticket first (`kind`, the group's by default), and a
 * load of the record still out (asked before the action changed it) is dropped when it answers.
 */
export function storeAnswer<G extends GroupName>(
  ctx: WorkbenchContext,
  group: G,
  values: Partial<WorkbenchGroups[G]>,
  kind: string = group,
): void {
  takeAnswer(ctx, kind);
  patch(ctx, group, values);
}

/** The kind of the loads and actions that answer the active task (the task poll, a claim, a pull request's status). */
export const ACTIVE_TASK = 'tasks.active';

type BusyFlag<G extends GroupName> = {
  [K in keyof WorkbenchGroups[G]]: WorkbenchGroups[G][K] extends boolean ? K : never;
}[keyof WorkbenchGroups[G]];
const running = new WeakMap<WorkbenchContext['set'], Map<string, number>>();

/**
 * Marks a group busy while one more of its commands runs; the answer ends it. The flag goes off
 * only once every command counted has ended, so a dropped older load does not clear it while a
 * newer one still runs.
 */
export function busyWhile<G extends GroupName>(
  ctx: WorkbenchContext,
  group: G,
  flag: BusyFlag<G> = 'busy' as BusyFlag<G>,
): () => void {
  let counts = running.get(ctx.set);
  if (!counts) {
    counts = new Map();
    running.set(ctx.set, counts);
  }
  const key = `${group}.${String(flag)}`;
  counts.set(key, (counts.get(key) ?? 0) + 1);
  patch(ctx, group, { [flag]: true } as Partial<WorkbenchGroups[G]>);
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    const left = (counts.get(key) ?? 1) - 1;
    counts.set(key, left);
    patch(ctx, group, { [flag]: left > 0 } as Partial<WorkbenchGroups[G]>);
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
