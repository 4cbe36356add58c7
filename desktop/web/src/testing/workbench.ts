// A Workbench for handler tests: its state in a store, and a fake of the window's command bridge.
import { vi } from 'vitest';
import type { WorkbenchContext } from '../workbench/context';
import { initialWorkbenchState, type WorkbenchState } from '../workbench/state';
import { createStore } from '../workbench/store';

/** What the page posts to the bridge for one command. */
export type BridgeMessage = { command: string; args: Record<string, unknown> };

/** Puts a fake bridge in place: `post` answers each command the page sends with the answer's JSON text. */
export function stubBridge(post: (message: BridgeMessage) => Promise<string>) {
  vi.stubGlobal('window', {
    __BRIMVALE_INTERNALS__: { bridge: 'brimvale', window: 'main' },
    webkit: { messageHandlers: { brimvale: { postMessage: post } } },
  });
}

/** A Workbench context over a store that starts from `state` (the initial state by default). */
export function workbenchContext(state: WorkbenchState = initialWorkbenchState()): WorkbenchContext {
  const store = createStore(state);
  return { get: store.get, set: store.set, session: {} as never, userId: 'user-7', mock: () => false };
}
