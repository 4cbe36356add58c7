import { useEffect } from 'react';
import type { Live } from './context';

/** Runs an effect's work with a check that its inputs are still current when answers arrive. */
export function useLiveEffect(work: (live: Live) => void | (() => void), deps: unknown[]) {
  useEffect(() => {
    let current = true;
    const cleanup = work(() => current);
    return () => {
      current = false;
      if (typeof cleanup === 'function') cleanup();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}
