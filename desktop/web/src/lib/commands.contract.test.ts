import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { commands } from './commands';

type Sent = { command: string; keys: string[] };

/** Calls every wrapper once inside a recording native window and returns what each sent. */
async function sentByEveryWrapper(): Promise<Map<string, Sent>> {
  const sent: Sent[] = [];
  vi.stubGlobal('window', {
    __BRIMVALE_INTERNALS__: { bridge: 'brimvale', window: 'main' },
    webkit: {
      messageHandlers: {
        brimvale: {
          postMessage: async (message: { command: string; args: Record<string, unknown> }) => {
            sent.push({ command: message.command, keys: Object.keys(message.args) });
            return null;
          },
        },
      },
    },
  });
  const byWrapper = new Map<string, Sent>();
  for (const [name, wrapper] of Object.entries(commands)) {
    const before = sent.length;
    const call = wrapper as (...args: unknown[]) => Promise<unknown>;
    await call({}, {}, {}, {}).catch(() => undefined);
    expect(sent.length, `${name} sends exactly one command`).toBe(before + 1);
    byWrapper.set(name, sent[before]);
  }
  return byWrapper;
}

afterEach(() => vi.unstubAllGlobals());

const repoRoot = new URL('../../../../', import.meta.url);

describe('the command client against the native command table', () => {
  it('sends only commands the native table knows, one wrapper per command', async () => {
    const table = readFileSync(new URL('desktop/app/command_table_test.cpp', repoRoot), 'utf8');
    const known = new Set([...table.matchAll(/\{"([a-z_]+)", Mode::/g)].map((match) => match[1]));
    const sent = await sentByEveryWrapper();
    const names = [...sent.values()].map((entry) => entry.command);
    expect(names.filter((name) => !known.has(name))).toEqual([]);
    expect(new Set(names).size).toBe(names.length);
    expect(names).toHaveLength(80);
  });

  // With the native list (`brimvale-invoke --list`: one JSON line per command with its argument
  // names), every wrapper's argument keys equal the native row's.
  const invoke = process.env.BRIMVALE_INVOKE ?? new URL('build/bin/brimvale-invoke', repoRoot).pathname;
  const list = (() => {
    if (!existsSync(invoke)) return null;
    try {
      return execFileSync(invoke, ['--list'], { encoding: 'utf8' });
    } catch {
      return null;
    }
  })();
  it.runIf(list != null)('sends the argument keys of the native rows', async () => {
    const rows = new Map<string, string[]>();
    for (const line of list!.split('\n').filter((text) => text.trim() !== '')) {
      const row = JSON.parse(line) as { name: string; args: string[] };
      rows.set(row.name, row.args);
    }
    for (const { command, keys } of (await sentByEveryWrapper()).values()) {
      // A command of a subsystem that is not built yet has no native row to compare with.
      const native = rows.get(command);
      if (native == null) continue;
      expect([...keys].sort(), command).toEqual([...native].sort());
    }
  });
});
