import { commands } from './commands';
import type { DesktopAuthStatus, DeveloperOptionsAccess } from './records';
import type { ControlPlaneSettings } from './schemas';
import { isAboutWindow } from './window';

// What the main window asks before it shows anything but the check: the sign-in status, the
// developer options access and the control-plane settings, together. The first ask's calls leave
// from the document itself, before the script has loaded (index.html); this module, which main.tsx
// imports before anything else, takes their answers (or sends them, where the document did not).
// The page draws its first frame once the answers are in, so that the answers never wait behind
// the drawing of a screen they are about to replace. A window mounted later asks afresh.

export type StartupOutcome =
  | { answers: [DesktopAuthStatus, DeveloperOptionsAccess, ControlPlaneSettings] }
  | { error: unknown };

export const askStartupState = (): Promise<StartupOutcome> =>
  Promise.all([commands.authStatus(), commands.developerOptionsAccessGet(), commands.controlPlaneSettingsGet()]).then(
    (answers) => ({ answers }),
    (error: unknown) => ({ error }),
  );

type EarlyAsk = { outcome: Promise<StartupOutcome>; settled: StartupOutcome | null };
let earlyAsk: EarlyAsk | null = null;
if (typeof window !== 'undefined' && !isAboutWindow(window.location.search)) {
  if (!window.__BRIMVALE_FIRST_CALLS__) performance.mark('session asked');
  const ask: EarlyAsk = { outcome: askStartupState(), settled: null };
  void ask.outcome.then((outcome) => {
    performance.mark('session answered');
    ask.settled = outcome;
  });
  earlyAsk = ask;
}

/** Settles once the first ask has its answers; at once in the About window, which asks nothing. */
export function startupAnswers(): Promise<unknown> {
  return earlyAsk?.outcome ?? Promise.resolve();
}

/** The first ask's outcome if it is in (then it is taken: no later window reads it), else null. */
export function takeSettledStartup(): StartupOutcome | null {
  const settled = earlyAsk?.settled ?? null;
  if (settled) earlyAsk = null;
  return settled;
}

/** The first ask while it is still out (taken), else a fresh one. */
export function takeStartupAsk(): Promise<StartupOutcome> {
  const outcome = earlyAsk?.outcome ?? askStartupState();
  earlyAsk = null;
  return outcome;
}
