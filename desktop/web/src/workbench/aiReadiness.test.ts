import { afterEach, describe, expect, it, vi } from 'vitest';
import { readiness, signedOutReadiness as signedOut } from '../testing/fixtures';
import { stubBridge, workbenchContext } from '../testing/workbench';
import { connectAiAccount, loadAiProviderSetup, saveAiProviderSetup, testAiProvider } from './aiHandlers';

const ready = readiness();
/** One native answer: a value (sent as its JSON text), raw text, or a rejection with the native text. */
type Answer = { value: unknown } | { text: string } | { error: string };

/** A workbench whose bridge answers each command from its list, in turn. */
function workbench(answers: Record<string, Answer[]>) {
  stubBridge(async ({ command }) => {
    const answer = answers[command]?.shift();
    if (!answer) throw new Error(`Command ${command} not found`);
    if ('error' in answer) throw new Error(answer.error);
    return 'text' in answer ? answer.text : JSON.stringify(answer.value);
  });
  const ctx = workbenchContext();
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

/** A workbench whose bridge holds every answer until the test releases it, in any order. */
function heldWorkbench(answers: Record<string, Answer[]>) {
  const held: { command: string; settle: () => void }[] = [];
  const sent: string[] = [];
  stubBridge(
    ({ command }) =>
      new Promise((resolve, reject) => {
        sent.push(command);
        const answer = answers[command]?.shift();
        held.push({
          command,
          settle: () => {
            if (!answer) reject(new Error(`Command ${command} not found`));
            else if ('error' in answer) reject(new Error(answer.error));
            else resolve('text' in answer ? answer.text : JSON.stringify(answer.value));
          },
        });
      }),
  );
  const ctx = workbenchContext();
  /** Lets every answer released so far run through the page's handlers. */
  const drain = () => new Promise((resolve) => setTimeout(resolve, 0));
  return {
    ctx,
    sent,
    /** Releases the oldest held answer of `command` and waits until the page has taken it. */
    async release(command: string) {
      await drain();
      const index = held.findIndex((entry) => entry.command === command);
      if (index < 0) throw new Error(`no answer of ${command} is held`);
      held.splice(index, 1)[0].settle();
      await drain();
    },
    held: () => held.map((entry) => entry.command),
  };
}

describe('answers that come back out of order', () => {
  const get = 'ai_provider_config_get';
  const save = 'ai_provider_config_save';
  const test = 'ai_provider_connection_test';
  const connect = 'ai_provider_account_connect';
  const failed = (text: string) => ({ error: text });
  // [what happens, the steps started in this order, the native answers, the answers released in
  //  this order (each the oldest held of its command), the readiness status held at the end, the
  //  message at the end, the commands sent]
  const cases: [string, (keyof typeof steps)[], Record<string, Answer[]>, string[], string, string, string[]][] = [
    [
      'a save answered before the read sent ahead of it',
      ['read', 'save'],
      { [get]: [{ value: signedOut }], [save]: [{ value: ready }] },
      [save, get],
      'ready',
      ready.message,
      [get, save],
    ],
    [
      'a read answered before the save sent ahead of it',
      ['save', 'read'],
      { [save]: [{ value: signedOut }], [get]: [{ value: ready }] },
      [get, save],
      'ready',
      ready.message,
      [save, get],
    ],
    [
      'a read and a save answered in the order sent',
      ['read', 'save'],
      { [get]: [{ value: ready }], [save]: [{ value: signedOut }] },
      [get, save],
      'needsConfiguration',
      signedOut.message,
      [get, save],
    ],
    [
      'a read answered before the re-check sent ahead of it',
      ['recheck', 'read'],
      { [test]: [{ value: ready }], [get]: [{ value: signedOut }] },
      [get, test],
      'needsConfiguration',
      signedOut.message,
      [test, get],
    ],
    [
      'a re-check answered before the read sent ahead of it',
      ['read', 'recheck'],
      { [get]: [{ value: ready }], [test]: [{ value: signedOut }] },
      [test, get],
      'needsConfiguration',
      signedOut.message,
      [get, test],
    ],
    [
      'a re-check answered before the save sent ahead of it',
      ['save', 'recheck'],
      { [save]: [{ value: signedOut }], [test]: [{ value: ready }] },
      [test, save],
      'ready',
      ready.message,
      [save, test],
    ],
    [
      'a read answered before Connect sent ahead of it',
      ['connect', 'read'],
      { [connect]: [{ value: ready }], [get]: [{ value: signedOut }] },
      [get, connect],
      'needsConfiguration',
      signedOut.message,
      [connect, get],
    ],
    [
      'a failed re-check arriving after a newer read: its text is not shown, nothing is read again',
      ['recheck', 'read'],
      { [test]: [failed('codex is gone')], [get]: [{ value: ready }] },
      [get, test],
      'ready',
      ready.message,
      [test, get],
    ],
    [
      'a failed read arriving after a newer save keeps the save answer',
      ['read', 'save'],
      { [get]: [failed('failed to read AI provider config: disk full')], [save]: [{ value: ready }] },
      [save, get],
      'ready',
      ready.message,
      [get, save],
    ],
    [
      'a newer save that fails: its re-read counts, the older read arriving between does not',
      ['read', 'save'],
      { [get]: [{ value: ready }, { value: signedOut }], [save]: [failed('failed to save AI provider config: disk full')] },
      [save, get, get],
      'needsConfiguration',
      'failed to save AI provider config: disk full',
      [get, save, get],
    ],
    [
      'the re-read after a failed re-check, answered before an older read',
      ['read', 'recheck'],
      { [get]: [{ value: signedOut }, { value: ready }], [test]: [failed('codex login status failed')] },
      [test, get, get],
      'ready',
      'codex login status failed',
      [get, test, get],
    ],
  ];

  it.each(cases)('%s', async (_, order, answers, releases, status, message, sentCommands) => {
    const bench = heldWorkbench(answers);
    const running = order.map((step) => steps[step](bench.ctx));
    for (const command of releases) await bench.release(command);
    await Promise.all(running);
    const { ai } = bench.ctx.get();
    expect(ai.readiness?.status ?? null).toBe(status);
    expect(ai.message).toBe(message);
    expect(ai.readFailed).toBe(false);
    expect(ai.busy || ai.testing).toBe(false);
    expect(bench.sent).toEqual(sentCommands);
    expect(bench.held()).toEqual([]);
  });

  it('an older answer arriving last changes nothing the newer one left, flags included', async () => {
    const bench = heldWorkbench({ [get]: [{ value: ready }], [save]: [{ value: signedOut }] });
    const read = loadAiProviderSetup(bench.ctx);
    const saved = saveAiProviderSetup(bench.ctx);
    await bench.release(save);
    expect(await saved).toBe(true);
    const after = bench.ctx.get().ai;
    expect(after).toMatchObject({ busy: false, testing: false, message: signedOut.message });
    await bench.release(get);
    await read;
    expect(bench.ctx.get().ai).toBe(after);
  });

  it('the flags stay on while the newest request runs, even when an older one has answered', async () => {
    const bench = heldWorkbench({ [test]: [{ value: ready }], [get]: [{ value: signedOut }] });
    const recheck = testAiProvider(bench.ctx);
    const read = loadAiProviderSetup(bench.ctx);
    await bench.release(test);
    await recheck;
    expect(bench.ctx.get().ai).toMatchObject({ readiness: null, busy: true, testing: true });
    await bench.release(get);
    await read;
    expect(bench.ctx.get().ai).toMatchObject({ busy: false, testing: false, message: signedOut.message });
  });

  it('a save whose answer came too late still reports that it saved', async () => {
    const bench = heldWorkbench({ [save]: [{ value: ready }], [get]: [{ value: signedOut }] });
    const saved = saveAiProviderSetup(bench.ctx);
    const read = loadAiProviderSetup(bench.ctx);
    await bench.release(get);
    await bench.release(save);
    expect(await saved).toBe(true);
    await read;
    expect(bench.ctx.get().ai.readiness?.status).toBe('needsConfiguration');
  });
});
