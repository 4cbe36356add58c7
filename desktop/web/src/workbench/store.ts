import { useState, useSyncExternalStore } from 'react';

/** A state holder whose changes apply at once, so handlers read what they just wrote. */
export type Store<T> = {
  get(): T;
  set(change: (value: T) => T): void;
  subscribe(listener: () => void): () => void;
};

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(change) {
      const next = change(value);
      if (next === value) return;
      value = next;
      for (const listener of listeners) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** A store that lives as long as the component, and its current value. */
export function useStore<T>(initial: () => T): [T, Store<T>] {
  const [store] = useState(() => createStore(initial()));
  const value = useSyncExternalStore(store.subscribe, store.get, store.get);
  return [value, store];
}
