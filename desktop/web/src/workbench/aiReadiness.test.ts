import { afterEach, describe, expect, it, vi } from 'vitest';
import { readiness, signedOutReadiness as signedOut } from '../testing/fixtures';
import type { WorkbenchContext } from './context';
import { connectAiAccount, loadAiProviderSetup, saveAiProviderSetup, testAiProvider } from './setupHandlers';
import { initialWorkbenchState } from './state';
import { createStore } from './store';

const ready = readiness();
/** One native answer: a value (sent as its JSON text), raw text, or a rejection with the native text. */
type Answer = { value: unknown } | { text: string } | { error: string };

/** A workbench whose bridge answers each command from its list, in turn. */
function workbench(answers: Record<string, Answer[]>) {
  vi.stubGlobal('window', {
    __BRIMVALE_INTERNALS__: { bridge: 'brimvale', window: 'main' },
    webkit: {
      messageHandlers: {
        brimvale: {
          postMessage: async ({ command }: { command: string }) => {
            const answer = answers[command]?.shift();
            if (!answer) throw new Error(`Command ${command} not found`);
            if ('error' in answer) throw new Error(answer.error);
            return 'text' in answer ? answer.text : JSON.stringify(answer.value);
          },
        },
      },
    },
  });
  const store = createStore(initialWorkbenchState());
  const ctx: WorkbenchContext = { get: store.get, set: store.set, session: {} as never, userId: 'user-7', mock: () => false };
  return ctx;
}

const steps = {
  read: loadAiProviderSetup,
  connect: connectAiAccount,
  save: saveAiProviderSetup,
  recheck: testAiProvider,
};

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the held AI readiness after each kind of answer', () => {
  const readFailed = { error: 'failed to read AI provider config: disk full' };
  // [what happens, the steps in order, the native answers, the readiness status held (null: none), whether the read failed, the message]
  const cases: [string, (keyof typeof steps)[], Record<string, Answer[]>, string | null, boolean, string | null][] = [
    ['a read that fails', ['read'], { ai_provider_config_get: [readFailed] }, null, true, readFailed.error],
    [
      'a read whose failure has no text',
      ['read'],
      { ai_provider_config_get: [{ error: '' }] },
      null,
      true,
      'Could not load AI provider setup.',
    ],
    ['an answer that is not JSON', ['read'], { ai_provider_config_get: [{ text: '<html>' }] }, null, true, 'the answer is not valid JSON'],
    ['an answer of another shape', ['read'], { ai_provider_config_get: [{ value: { status: 'ready' } }] }, null, true, null],
    ['a read that answers', ['read'], { ai_provider_config_get: [{ value: signedOut }] }, 'needsConfiguration', false, signedOut.message],
    ['a read after a failed one', ['read', 'read'], { ai_provider_config_get: [readFailed, { value: ready }] }, 'ready', false, ready.message],
    [
      'Connect after a failed read',
      ['read', 'connect'],
      { ai_provider_config_get: [readFailed], ai_provider_account_connect: [{ value: ready }] },
      'ready',
      false,
      ready.message,
    ],
    [
      'Save after a failed read',
      ['read', 'save'],
      { ai_provider_config_get: [readFailed], ai_provider_config_save: [{ value: signedOut }] },
      'needsConfiguration',
      false,
      signedOut.message,
    ],
    [
      'Re-check after a failed read',
      ['read', 'recheck'],
      { ai_provider_config_get: [readFailed], ai_provider_connection_test: [{ value: ready }] },
      'ready',
      false,
      ready.message,
    ],
    [
      'a failed Connect whose read fails too',
      ['read', 'connect'],
      {
        ai_provider_config_get: [{ value: ready }, readFailed],
        ai_provider_account_connect: [{ error: 'codex login could not start' }],
      },
      null,
      true,
      'codex login could not start',
    ],
    [
      'a failed Connect after a failed read, whose read answers',
      ['read', 'connect'],
      {
        ai_provider_config_get: [readFailed, { value: signedOut }],
        ai_provider_account_connect: [{ error: 'codex login could not start' }],
      },
      'needsConfiguration',
      false,
      'codex login could not start',
    ],
  ];

  it.each(cases)('%s', async (_, order, answers, status, failed, message) => {
    const ctx = workbench(answers);
    for (const step of order) await steps[step](ctx);
    const { ai } = ctx.get();
    expect(ai.readiness?.status ?? null).toBe(status);
    expect(ai.readFailed).toBe(failed);
    if (message != null) expect(ai.message).toBe(message);
    else expect(ai.message).toBeTruthy();
    expect(ai.busy || ai.testing).toBe(false);
  });
});
