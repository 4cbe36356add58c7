import { afterEach, describe, expect, it, vi } from 'vitest';
import { commands, errorText, inNativeShell, invoke } from './commands';

type FakeWindow = Record<string, unknown>;

function installWindow(fake: FakeWindow) {
  vi.stubGlobal('window', fake);
}

function nativeWindow(postMessage: (message: unknown) => Promise<unknown>): FakeWindow {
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
    ['  spaced text  ', '  spaced text  '],
    ['   ', 'fallback'],
    [42, 'fallback'],
    [{ message: 'not an error object' }, 'fallback'],
    [null, 'fallback'],
  ])('%j gives %j', (error, expected) => {
    expect(errorText(error, 'fallback')).toBe(expected);
  });
});

describe('invoke', () => {
  it('sends the command name with one argument object and returns the answer', async () => {
    const postMessage = vi.fn(async () => ({ status: 'ready', version: '0.1.1.2026061917' }));
    installWindow(nativeWindow(postMessage));
    await expect(commands.appHealth()).resolves.toEqual({ status: 'ready', version: '0.1.1.2026061917' });
    expect(postMessage).toHaveBeenCalledWith({ command: 'app_health', args: {} });
  });

  it('rejects with the native message text unchanged, as a plain string', async () => {
    const text = 'invalid args `path` for command `desktop_update_open_download`: command desktop_update_open_download missing required key path';
    installWindow(nativeWindow(async () => Promise.reject(new Error(text))));
    const failure = await invoke('desktop_update_open_download', {}).catch((error: unknown) => error);
    expect(failure).toBe(text);
    expect(errorText(failure, 'Could not open')).toBe(text);
  });

  it('sends the update download arguments in their listed order', async () => {
    const postMessage = vi.fn(async (_message: unknown) => ({ path: "/tmp/x", sha256: "ab", sizeBytes: 3 }));
    installWindow(nativeWindow(postMessage));
    await commands.desktopUpdateDownload({ url: 'https://example.test/x.dmg', version: '1.2.3', expectedSha256: '' });
    const sent = postMessage.mock.calls[0][0] as unknown as { command: string; args: Record<string, unknown> };
    expect(sent.command).toBe('desktop_update_download');
    expect(Object.keys(sent.args)).toEqual(['expectedSha256', 'url', 'version']);
  });

  it('fails a health answer of the wrong shape with the schema error', async () => {
    installWindow(nativeWindow(async () => ({ status: 'ready' })));
    await expect(commands.appHealth()).rejects.toThrow();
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
});
