// The page's bridge answered by the real native handlers, for the contract tests: every call goes
// through `brimvale-invoke --lines` (one process, so state lives across calls) in a temporary home.
// Node only (tests), so the page's type check leaves this file out.
import { spawn, type ChildProcess, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { vi } from 'vitest';

const repoRoot = new URL('../../../../', import.meta.url);
export const sourcePath = (relative: string) => new URL(relative, repoRoot).pathname;
export const invokePath = process.env.BRIMVALE_INVOKE ?? sourcePath('build/bin/brimvale-invoke');


/**
 * One `brimvale-invoke --lines` process answering the page's bridge, one line per call, with the
 * answer's JSON text as the window's bridge does. Its git runs have no time limit (unless `env`
 * says otherwise): a test never races the 30 s limit of a git query on a loaded machine.
 */
export function startBridge(env: NodeJS.ProcessEnv) {
  const child: ChildProcessWithoutNullStreams = spawn(invokePath, ['--lines'], {
    env: { BRIMVALE_INVOKE_HOLD_GIT_LIMITS: '1', ...env },
    stdio: 'pipe',
  });
  const waiting: ((line: string) => void)[] = [];
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.(line));
  let chain = Promise.resolve();
  const call = (message: { command: string; args: unknown }) => {
    const answer = chain.then(
      () =>
        new Promise<unknown>((resolve, reject) => {
          waiting.push((line) => {
            const parsed = JSON.parse(line) as { ok?: unknown; error?: string };
            if ('error' in parsed) reject(new Error(parsed.error));
            else resolve(JSON.stringify(parsed.ok ?? null));
          });
          child.stdin.write(`${JSON.stringify(message)}\n`);
        }),
    );
    chain = answer.then(
      () => undefined,
      () => undefined,
    );
    return answer;
  };
  return { call, close: () => child.stdin.end() };
}

/**
 * Keys of `expected` (recursively through plain objects) missing from `actual`; a null may be left
 * out, and a nested record may be answered null (a fresh data directory has no last call yet).
 */
export function missingKeys(expected: unknown, actual: unknown, at = ''): string[] {
  if (expected === null || typeof expected !== 'object' || Array.isArray(expected)) return [];
  if (actual === null && at) return [];
  if (actual === null || typeof actual !== 'object') return [at || '(record)'];
  const record = actual as Record<string, unknown>;
  return Object.entries(expected as Record<string, unknown>).flatMap(([key, value]) => {
    const where = at ? `${at}.${key}` : key;
    if (!(key in record)) return value === null ? [] : [where];
    return missingKeys(value, record[key], where);
  });
}

/** The answer, or null when the native table has no such command. */
export async function unlessMissing<T>(answer: Promise<T>): Promise<T | null> {
  try {
    return await answer;
  } catch (error) {
    if (typeof error === 'string' && /^Command \S+ not found$/.test(error)) return null;
    throw error;
  }
}

/** A temporary home with its data and config folders, and the environment that points there. */
export function temporaryHome(prefix: string) {
  const root = mkdtempSync(path.join(tmpdir(), prefix));
  const home = path.join(root, 'home');
  mkdirSync(home);
  const env: NodeJS.ProcessEnv = {
    PATH: '/usr/bin:/bin',
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    LANG: 'C.UTF-8',
    no_proxy: '127.0.0.1,localhost',
  };
  return { root, home, env, remove: () => rmSync(root, { recursive: true, force: true }) };
}

/** Points the page's `window` at `bridge`, as the window shell does; undo with `vi.unstubAllGlobals`. */
export function connectPage(bridge: ReturnType<typeof startBridge>) {
  vi.stubGlobal('window', {
    __BRIMVALE_INTERNALS__: { bridge: 'brimvale', window: 'main' },
    webkit: { messageHandlers: { brimvale: { postMessage: bridge.call } } },
  });
}

export type FakeRoute = { method: string; path: string; status?: number; json?: unknown; body?: string };
export type FakeRequest = { method: string; path: string; headers: [string, string][]; body: string };

/** The fake control plane (tests/fake_control_plane) on 127.0.0.1, scripted with `routes`. */
export async function startFakeControlPlane(folder: string, routes: FakeRoute[]) {
  const scriptFile = path.join(folder, 'fake-routes.json');
  const portFile = path.join(folder, 'fake-port');
  writeFileSync(scriptFile, JSON.stringify({ routes }));
  const child: ChildProcess = spawn(
    '/usr/bin/python3',
    [sourcePath('tests/fake_control_plane/fake_control_plane.py'), '--script', scriptFile, '--port-file', portFile],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  const started = Date.now();
  while (!(existsSync(portFile) && readFileSync(portFile, 'utf8').trim())) {
    if (child.exitCode != null || Date.now() - started > 30_000) throw new Error('the fake control plane did not start');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const base = `http://127.0.0.1:${readFileSync(portFile, 'utf8').trim()}`;
  return {
    base,
    async route(route: FakeRoute) {
      await fetch(`${base}/__fake/routes`, { method: 'POST', body: JSON.stringify(route) });
    },
    async requests(): Promise<FakeRequest[]> {
      const response = await fetch(`${base}/__fake/requests`);
      return ((await response.json()) as { requests?: FakeRequest[] }).requests ?? [];
    },
    stop: () => child.kill(),
  };
}
