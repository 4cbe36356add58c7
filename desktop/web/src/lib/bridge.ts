// The page's transport to the native shell: named commands with one argument object each, the
// window shell's plugin calls, and the channels the shell feeds progress through.

/** One call as the native side receives it: the command's name and one argument object. */
export type CommandMessage = { command: string; args: Record<string, unknown> };

type MessageHandler = { postMessage(message: CommandMessage): Promise<unknown> };

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    /** Set by the native shell on every page it serves from its own assets; `updateFeed` only when
     *  the update feed's address was named outright at start (BRIMVALE_DESKTOP_UPDATE_FEED_URL). */
    __BRIMVALE_INTERNALS__?: { readonly bridge: string; readonly window: string; readonly updateFeed?: string };
    /** The calls the main window's document sends before its script has loaded (index.html), by
     *  command; each is taken by the first call of its command. */
    __BRIMVALE_FIRST_CALLS__?: Record<string, Promise<unknown> | undefined>;
  }
}

/** True when the page runs inside the native window (evaluated at each call). */
export function inNativeShell(): boolean {
  return typeof window !== 'undefined' && window.__BRIMVALE_INTERNALS__ != null;
}

/** The update feed's address as the native shell was told it at start, or the empty text. */
export function namedUpdateFeed(): string {
  const named = typeof window === 'undefined' ? undefined : window.__BRIMVALE_INTERNALS__?.updateFeed;
  return typeof named === 'string' ? named : '';
}

/** The text to show for a failed call: the error's message, the error text itself, else the fallback. */
export function errorText(error: unknown, fallback: string): string {
  if (error instanceof Error) return error.message.trim() ? error.message : fallback;
  if (typeof error === 'string') return error.trim() ? error : fallback;
  return fallback;
}

/** The failure text of an answer that is not JSON text. */
export const INVALID_ANSWER = 'the answer is not valid JSON';

/**
 * Sends a named command with one argument object and resolves with its JSON answer. The native
 * side answers with the answer's JSON text, parsed here. A failed command rejects with the native
 * side's message text, unchanged, as a plain string.
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const name = window.__BRIMVALE_INTERNALS__?.bridge ?? 'brimvale';
  const handler = window.webkit?.messageHandlers?.[name];
  if (!handler) throw new Error(`Command bridge is not available; cannot call ${command}.`);
  let answer: unknown;
  try {
    answer = await (sentFirst(command, args) ?? handler.postMessage({ command, args }));
  } catch (error) {
    // The web view rejects with an error object that carries the native text as its message.
    throw error instanceof Error ? error.message : error;
  }
  if (typeof answer !== 'string') throw INVALID_ANSWER;
  try {
    return JSON.parse(answer) as T;
  } catch {
    throw INVALID_ANSWER;
  }
}

/** The call of `command` (without arguments) that the document sent before the script loaded, taken
 *  so that no later call reads its answer; else undefined. */
function sentFirst(command: string, args: Record<string, unknown>): Promise<unknown> | undefined {
  const first = window.__BRIMVALE_FIRST_CALLS__;
  if (!first || Object.keys(args).length > 0) return undefined;
  const sent = first[command];
  delete first[command];
  return sent;
}

/** The window shell's plugin calls (updater check and install, process restart). */
export function invokePlugin<T = unknown>(
  plugin: 'updater' | 'process',
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invoke<T>(`plugin:${plugin}|${command}`, args);
}

/** One message on a page channel, as the shell sends it. */
export type ChannelMessage = { event: string; data?: Record<string, unknown> | null };

declare global {
  interface Window {
    /** Called by the native shell with a channel id and one message. */
    __BRIMVALE_CHANNEL__?: (id: number, message: ChannelMessage) => void;
  }
}

const channels = new Map<number, (message: ChannelMessage) => void>();
let nextChannel = 1;

/** A page channel that the shell feeds through `window.__BRIMVALE_CHANNEL__`; close it when done. */
export function openChannel(listener: (message: ChannelMessage) => void): { id: number; close(): void } {
  window.__BRIMVALE_CHANNEL__ ??= (id, message) => channels.get(id)?.(message);
  const id = nextChannel++;
  channels.set(id, listener);
  return { id, close: () => void channels.delete(id) };
}
