import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { errorText, INVALID_ANSWER, inNativeShell, invoke, invokePlugin } from './bridge';
import { commands } from './commands';
import { environmentIdForApiUrl, environmentLabelForApiUrl, environments, normalizeApiUrl } from './environments';
import { planLensFor } from '../task/planLenses';

type FakeWindow = Record<string, unknown>;

function installWindow(fake: FakeWindow) {
  vi.stubGlobal('window', fake);
}

/** The native window whose bridge answers each call with `answer`'s value as JSON text. */
function nativeWindow(answer: (message: unknown) => Promise<unknown>): FakeWindow {
  return nativeBridge(async (message) => JSON.stringify((await answer(message)) ?? null));
}

/** The native window whose bridge answers each call with exactly what `postMessage` gives. */
function nativeBridge(postMessage: (message: unknown) => Promise<unknown>): FakeWindow {
  return {
    __BRIMVALE_INTERNALS__: { bridge: 'brimvale', window: 'main' },
    webkit: { messageHandlers: { brimvale: { postMessage } } },
  };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('errorText', () => {
  it.each([
    [new Error('failed to read things: gone'), 'failed to read things: gone'],
    [new Error('   '), 'fallback'],
    [new Error(' padded '), ' padded '],
    ['  spaced text  ', '  spaced text  '],
    ['   ', 'fallback'],
    [42, 'fallback'],
    [{ message: 'not an error object' }, 'fallback'],
    [null, 'fallback'],
  ])('%j gives %j', (error, expected) => {
    expect(errorText(error, 'fallback')).toBe(expected);
  });
});

describe('environments', () => {
  it.each([
    [' https://api.brimvale.app/// ', 'https://api.brimvale.app'],
    ['http://127.0.0.1:8787', 'http://127.0.0.1:8787'],
    ['', ''],
  ])('normalizeApiUrl(%j) is %j', (input, expected) => {
    expect(normalizeApiUrl(input)).toBe(expected);
  });

  it.each([
    ['https://api.brimvale.app', 'production', 'Production'],
    ['https://api.brimvale.app//', 'production', 'Production'],
    ['http://api.brimvale.app', undefined, 'Custom'],
    ['https://api.brimvale.app:443', undefined, 'Custom'],
    ['https://api.brimvale.app/v1', undefined, 'Custom'],
    ['https://api.staging.brimvale.app', 'staging', 'Staging'],
    ['http://127.0.0.1:8787/', 'local', 'Local'],
    [null, undefined, 'Custom'],
    [undefined, undefined, 'Custom'],
  ])('%j is %j, labelled %j', (url, id, label) => {
    expect(environmentIdForApiUrl(url)).toBe(id);
    expect(environmentLabelForApiUrl(url)).toBe(label);
  });

  it('uses the addresses of the native settings', () => {
    const header = readFileSync(new URL('../../../control_plane/settings.hpp', import.meta.url), 'utf8');
    const constant = (name: string) => new RegExp(`${name} = "([^"]+)"`).exec(header)?.[1];
    expect(environments.map((e) => [e.apiUrl, e.webUrl])).toEqual([
      [constant('kLocalControlPlaneApiUrl'), constant('kLocalWebPortalUrl')],
      [constant('kStagingControlPlaneApiUrl'), constant('kStagingWebPortalUrl')],
      [constant('kProductionControlPlaneApiUrl'), constant('kProductionWebPortalUrl')],
    ]);
  });

  it('selects the standard lens for an unknown id', () => {
    expect(planLensFor('thorough').id).toBe('thorough');
    expect(planLensFor('nonsense').id).toBe('standard');
    expect(planLensFor(null).id).toBe('standard');
  });
});

describe('invoke', () => {
  it('sends the command name with one argument object and returns the answer', async () => {
    const postMessage = vi.fn(async () => ({ status: 'idle', session: null, error: null }));
    installWindow(nativeWindow(postMessage));
    await expect(commands.authStatus()).resolves.toEqual({ status: 'idle', session: null, error: null });
    expect(postMessage).toHaveBeenCalledWith({ command: 'auth_status', args: {} });
  });

  it('rejects with the native message text unchanged, as a plain string', async () => {
    const text = 'Desktop session has expired. Sign in again.';
    installWindow(nativeWindow(async () => Promise.reject(new Error(text))));
    const failure = await commands.githubProjectTasksPoll('u').catch((error: unknown) => error);
    expect(failure).toBe(text);
    expect(errorText(failure, 'Could not poll GitHub tasks.')).toBe(text);
  });

  it('sends plugin calls under their plugin name', async () => {
    const postMessage = vi.fn(async () => null);
    installWindow(nativeWindow(postMessage));
    await invokePlugin('process', 'restart');
    expect(postMessage).toHaveBeenCalledWith({ command: 'plugin:process|restart', args: {} });
  });

  it.each([
    ['an object', '{"path":"/w","name":"w ☃","files":[1,-2,3.5e-7]}', { path: '/w', name: 'w ☃', files: [1, -2, 3.5e-7] }],
    ['a text with escapes', '"line\\n\\u2028 \\"q\\""', 'line\n\u2028 "q"'],
    ['null', 'null', null],
  ])('parses the answer text of %s', async (_, text, value) => {
    installWindow(nativeBridge(async () => text));
    await expect(invoke('workspace_open', { path: '/w' })).resolves.toEqual(value);
  });

  it.each([
    ['text that is not JSON', '{"path":'],
    ['an empty text', ''],
    ['a value instead of text', { path: '/w' }],
  ])('rejects %s with one text', async (_, answer) => {
    installWindow(nativeBridge(async () => answer));
    const failure = await invoke('workspace_open', { path: '/w' }).catch((error: unknown) => error);
    expect(failure).toBe(INVALID_ANSWER);
  });

  it('reads the calls the document sent before the script, each once, by the first call of its command', async () => {
    const postMessage = vi.fn(async () => JSON.stringify('sent again'));
    installWindow({
      ...nativeBridge(postMessage),
      __BRIMVALE_FIRST_CALLS__: {
        auth_status: Promise.resolve(JSON.stringify({ status: 'idle', session: null, error: null })),
        control_plane_settings_get: Promise.reject(new Error('settings unreadable')),
      },
    });
    await expect(commands.authStatus()).resolves.toEqual({ status: 'idle', session: null, error: null });
    await expect(commands.controlPlaneSettingsGet()).rejects.toBe('settings unreadable');
    expect(postMessage).not.toHaveBeenCalled();
    // Taken: later calls, and calls with arguments, are sent.
    await expect(invoke('auth_status')).resolves.toBe('sent again');
    expect(postMessage).toHaveBeenCalledWith({ command: 'auth_status', args: {} });
  });

  it('sends a call with arguments even where the document sent one of that command', async () => {
    const postMessage = vi.fn(async () => JSON.stringify('sent'));
    installWindow({ ...nativeBridge(postMessage), __BRIMVALE_FIRST_CALLS__: { workspace_open: Promise.resolve('"early"') } });
    await expect(invoke('workspace_open', { path: '/w' })).resolves.toBe('sent');
    expect(postMessage).toHaveBeenCalledWith({ command: 'workspace_open', args: { path: '/w' } });
  });

  it('fails outside the shell with the missing bridge', async () => {
    installWindow({});
    await expect(invoke('auth_status')).rejects.toThrow('Command bridge is not available');
  });
});

describe('answers', () => {
  const settings = {
    apiUrl: 'http://127.0.0.1:8787',
    installationId: null,
    registeredAt: null,
    lastCheckedAt: null,
    lastEventSyncedAt: null,
    eventSyncBaselineAt: null,
  };

  it('returns null for a cancelled picker and a missing artifact without checking', async () => {
    installWindow(nativeWindow(async () => null));
    await expect(commands.workspacePickFolder()).resolves.toBeNull();
    await expect(
      commands.githubActiveTaskWorkPlanGet({ userId: 'u', projectItemId: 'i', workspaceId: 'w' }),
    ).resolves.toBeNull();
  });

  it('rejects an answer that lacks a required key', async () => {
    installWindow(nativeWindow(async () => ({ id: 'w' })));
    await expect(commands.workspacePickFolder()).rejects.toThrow();
  });

  it('returns the parsed form: unknown keys dropped, defaults filled', async () => {
    installWindow(nativeWindow(async () => ({ ...settings, stray: true, eventSyncBaselineAt: undefined })));
    await expect(commands.controlPlaneSettingsGet()).resolves.toEqual(settings);
  });

  it('has the schema judge settings that do not plainly pass it', async () => {
    installWindow(nativeWindow(async () => ({ ...settings, registeredAt: -1 })));
    const failure = await commands.controlPlaneSettingsGet().catch((error: unknown) => error);
    expect(errorText(failure, 'fallback')).toContain('Too small: expected number to be >=0');
  });

  it('parses only the plan of the branch queue answer and keeps its other keys', async () => {
    const planAnswer = {
      id: 'p',
      goal: 'g',
      workspaceId: 'w',
      summary: 's',
      extra: 'dropped',
      context: {
        engagementMode: 'existingProject',
        role: 'aiSoftwareEngineer',
        specialization: 'backend',
        techStacks: [],
        aiProviderMode: 'bringYourOwn',
        autonomyLevel: 'planAndAsk',
        integrations: ['github'],
      },
      actions: [],
    };
    installWindow(nativeWindow(async () => ({ plan: planAnswer, preflight: { x: 1 }, message: 'm', queuedActionId: 'a' })));
    const answer = await commands.githubActiveTaskBranchQueue({
      workspaceId: 'w',
      targetBranch: 't',
      baseBranch: 'main',
      expectedRepository: 'o/r',
      issueNumber: 1,
      issueTitle: 'x',
    });
    expect(answer.preflight).toEqual({ x: 1 });
    expect(answer.queuedActionId).toBe('a');
    expect('extra' in answer.plan).toBe(false);
  });
});

describe('browser preview', () => {
  it('is not the native shell without the internals object', () => {
    installWindow({ webkit: { messageHandlers: {} } });
    expect(inNativeShell()).toBe(false);
  });

  it('opens the About view in a new browser window instead of sending the command', async () => {
    const open = vi.fn();
    installWindow({ open, location: { origin: 'http://localhost:5173', pathname: '/index.html' } });
    await commands.appAboutOpen();
    expect(open).toHaveBeenCalledWith(
      'http://localhost:5173/index.html?window=about',
      '_blank',
      'width=380,height=300,noopener,noreferrer',
    );
  });

  it('answers the update download with the preview record', async () => {
    const open = vi.fn();
    installWindow({ open });
    await expect(
      commands.desktopUpdateDownload({ url: 'https://example.test/u.dmg', version: '2', expectedSha256: 'AB' }),
    ).resolves.toEqual({ path: 'browser-preview', sha256: 'AB', sizeBytes: 0 });
    expect(open).toHaveBeenCalledWith('https://example.test/u.dmg', '_blank', 'noopener,noreferrer');
  });

  it('keeps preview settings that a switch replaces and a reset clears', async () => {
    installWindow({});
    const before = await commands.controlPlaneSettingsGet();
    expect(before.apiUrl).toBe('http://127.0.0.1:8787');
    const switched = await commands.developerEnvironmentSwitch('https://api.staging.brimvale.app');
    expect(switched.apiUrl).toBe('https://api.staging.brimvale.app');
    expect(switched.eventSyncBaselineAt).toBeGreaterThan(0);
    await expect(commands.controlPlaneSettingsGet()).resolves.toEqual(switched);
    const reset = await commands.developerEnvironmentReset();
    expect(reset.apiUrl).toBe('https://api.staging.brimvale.app');
    expect(await commands.developerOptionsAccessGet()).toEqual({ remembered: false, userId: null, grantedAt: null });
  });
});
