import { z } from 'zod';

/** One call as the native side receives it: the command's name and one argument object. */
export type CommandMessage = { command: string; args: Record<string, unknown> };

type MessageHandler = { postMessage(message: CommandMessage): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    /** Set by the native shell on every page it serves from its own assets. */
    __BRIMVALE_INTERNALS__?: { readonly bridge: string; readonly window: string };
  }
}

/** True when the page runs inside the native window (evaluated at each call). */
export function inNativeShell(): boolean {
  return typeof window !== 'undefined' && window.__BRIMVALE_INTERNALS__ != null;
}

/** The text to show for a failed call: the error's message, the error text itself, else the fallback. */
export function errorText(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message.trim() ? error.message : fallback;
  if (typeof error === 'string') return error.trim() ? error : fallback;
  return fallback;
}

/**
 * Sends a named command with one argument object and resolves with its JSON answer. A failed
 * command rejects with the native side's message text, unchanged, as a plain string.
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const name = window.__BRIMVALE_INTERNALS__?.bridge ?? 'brimvale';
  const handler = window.webkit?.messageHandlers?.[name];
  if (!handler) throw new Error(`Command bridge is not available; cannot call ${command}.`);
  let answer: unknown;
  try {
    answer = await handler.postMessage({ command, args });
  } catch (error) {
    // The web view rejects with an error object that carries the native text as its message.
    throw error instanceof Error ? error.message : error;
  }
  return answer as T;
}

export const HealthStatusSchema = z.object({ status: z.string(), version: z.string() });
export type HealthStatus = z.infer<typeof HealthStatusSchema>;

export const DesktopUpdateDownloadResultSchema = z.object({
  path: z.string(),
  sha256: z.string(),
  sizeBytes: z.number(),
});
export type DesktopUpdateDownloadResult = z.infer<typeof DesktopUpdateDownloadResultSchema>;

/** The page's wrappers of the native commands (only those the current screens use). */
export const commands = {
  async appHealth(): Promise<HealthStatus> {
    return HealthStatusSchema.parse(await invoke('app_health'));
  },

  async appAboutOpen(): Promise<void> {
    if (!inNativeShell()) {
      const url = `${window.location.origin}${window.location.pathname}?window=about`;
      window.open(url, '_blank', 'width=380,height=300,noopener,noreferrer');
      return;
    }
    await invoke('app_about_open');
  },

  async desktopUpdateDownload(args: {
    expectedSha256: string;
    url: string;
    version: string;
  }): Promise<DesktopUpdateDownloadResult> {
    if (!inNativeShell()) {
      window.open(args.url, '_blank', 'noopener,noreferrer');
      return { path: 'browser-preview', sha256: args.expectedSha256, sizeBytes: 0 };
    }
    return invoke<DesktopUpdateDownloadResult>('desktop_update_download', {
      expectedSha256: args.expectedSha256,
      url: args.url,
      version: args.version,
    });
  },

  async desktopUpdateOpenDownload(path: string): Promise<void> {
    if (!inNativeShell()) return;
    await invoke('desktop_update_open_download', { path });
  },
};
