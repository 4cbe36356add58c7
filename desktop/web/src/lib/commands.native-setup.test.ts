// The wrappers behind Developer Options and the AI step against the real native handlers
// (`brimvale-invoke --lines` in a temporary home): the control-plane settings, check and
// registration talk to the fake control plane on 127.0.0.1, the AI provider commands to the fake
// Codex at $HOME/.local/bin/codex. Every answer goes through the page's own schemas.
import { existsSync, rmSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { z } from 'zod';
// @ts-expect-error the browser tests' records are plain JavaScript
import { readiness, settings } from '../../browser-tests/records.mjs';
// @ts-expect-error the fake Codex's helpers are plain JavaScript
import { installFakeCodex, signedIn, signedOut } from '../../../../tests/fakes/codex_script.mjs';
import { commands } from './commands';
import {
  connectPage,
  invokePath,
  missingKeys,
  startBridge,
  startFakeControlPlane,
  temporaryHome,
} from '../testing/nativeBridge.node';

const capabilities = (change: Record<string, unknown> = {}) => ({
  apiVersion: 'v1',
  supportsAgentRegistration: true,
  supportsAgentHeartbeat: true,
  supportsAgentEventIngest: true,
  syncModes: ['agentRegistration', 'agentHeartbeat', 'manualAgentEventIngest'],
  managedAiProviderModes: ['brimvaleCredits'],
  integrations: ['github'],
  persistence: { mode: 'postgres', durable: true },
  dataBoundary: { rawSourceCodeAccepted: false, rawCommandOutputAccepted: false, notes: ['metadata only'] },
  ...change,
});

const { persistence: _left, ...withoutPersistence } = capabilities();

// Native processes and the first load of the schemas are slow on a loaded machine.
describe.runIf(existsSync(invokePath))('native answers of the control plane and AI provider setup', { timeout: 60_000 }, () => {
  let home: ReturnType<typeof temporaryHome>;
  let fake: Awaited<ReturnType<typeof startFakeControlPlane>>;
  let bridge: ReturnType<typeof startBridge>;

  beforeAll(async () => {
    home = temporaryHome('brimvale-contract-setup-');
    fake = await startFakeControlPlane(home.root, [{ method: 'GET', path: '/v1/capabilities', json: capabilities() }]);
    bridge = startBridge({ ...home.env, ...installFakeCodex(home.home).env });
    connectPage(bridge);
  }, 60_000); // python and the bridge start slowly on a loaded machine

  afterAll(() => {
    bridge?.close();
    fake?.stop();
    vi.unstubAllGlobals();
    home?.remove();
  });

  it('switches to the fake control plane and keeps the address', async () => {
    const switched = await commands.developerEnvironmentSwitch(fake.base);
    expect(switched.apiUrl).toBe(fake.base);
    expect(missingKeys(settings(), switched)).toEqual([]);
    expect((await commands.controlPlaneSettingsGet()).apiUrl).toBe(fake.base);
  });

  it.each([
    { name: 'every capability', answer: capabilities(), persistence: { mode: 'postgres', durable: true } },
    { name: 'no persistence record', answer: withoutPersistence, persistence: { mode: 'unknown', durable: false } },
    // The native side passes the version text on; the page refuses any but its own.
    { name: 'an API version the page does not speak', answer: capabilities({ apiVersion: '2026-06-01' }), pageRefuses: true },
    {
      name: 'an unknown sync mode',
      answer: capabilities({ syncModes: ['agentTelepathy'] }),
      nativeRefuses: /^failed to parse control plane capabilities: unknown variant `agentTelepathy`/,
    },
  ])('checks the API answering $name', async ({ answer, persistence, pageRefuses, nativeRefuses }) => {
    await fake.route({ method: 'GET', path: '/v1/capabilities', json: answer });
    const check = commands.controlPlaneCheck();
    if (pageRefuses) return void (await expect(check).rejects.toBeInstanceOf(z.ZodError));
    if (nativeRefuses) return void (await expect(check).rejects.toMatch(nativeRefuses));
    const result = await check;
    expect(result.settings.apiUrl).toBe(fake.base);
    expect(result.settings.lastCheckedAt).toBeGreaterThan(0);
    expect(result.capabilities.persistence).toEqual(persistence);
  });

  it('reports the control plane refusing the check with its own text', async () => {
    await fake.route({ method: 'GET', path: '/v1/capabilities', status: 404, json: { error: 'No such route' } });
    await expect(commands.controlPlaneCheck()).rejects.toBe('Control plane capabilities check returned 404 Not Found: No such route');
  });

  it('registers this device and keeps the installation the control plane answered', async () => {
    await fake.route({ method: 'GET', path: '/v1/capabilities', json: capabilities() });
    await fake.route({
      method: 'POST',
      path: '/v1/agent-installations',
      json: { accepted: true, installationId: 'agent-server-7', registeredAt: 1_700_000_123 },
    });
    const result = await commands.controlPlaneRegister();
    expect(result.registration).toEqual({ accepted: true, installationId: 'agent-server-7', registeredAt: 1_700_000_123 });
    expect(result.settings).toMatchObject({ apiUrl: fake.base, installationId: 'agent-server-7', registeredAt: 1_700_000_123 });
    expect(await commands.controlPlaneSettingsGet()).toEqual(result.settings);
    const sent = (await fake.requests()).filter((request) => request.path === '/v1/agent-installations');
    expect(sent).toHaveLength(1);
    expect(Object.keys(JSON.parse(sent[0].body)).sort()).toEqual(['appVersion', 'deviceName', 'installationId', 'platform']);
  });

  it('refuses to register where the control plane does not support it', async () => {
    await fake.route({ method: 'GET', path: '/v1/capabilities', json: capabilities({ supportsAgentRegistration: false }) });
    await expect(commands.controlPlaneRegister()).rejects.toBe('Control plane does not support agent registration.');
  });

  const codexStates = {
    absent: () => rmSync(path.join(home.home, '.local/bin/codex'), { force: true }),
    signedOut: () => installFakeCodex(home.home, signedOut),
    signedIn: () => installFakeCodex(home.home, signedIn()),
  };
  const codexConfig = { version: 1 as const, mode: 'bringYourOwn' as const, hostedProvider: 'codex' as const, updatedAt: 0 };

  it.each([
    {
      codex: 'absent' as const,
      status: 'needsConfiguration',
      test: 'Install or repair Codex CLI/Desktop before connecting Codex.',
    },
    { codex: 'signedOut' as const, status: 'needsConfiguration', test: 'Codex login status check failed.' },
    { codex: 'signedIn' as const, status: 'ready', test: null },
  ])('reads, saves and tests the AI provider with Codex $codex', async ({ codex, status, test }) => {
    codexStates[codex]();
    const read = await commands.aiProviderConfigGet();
    expect(missingKeys(readiness(), read)).toEqual([]);
    expect(read.status).toBe(status);
    expect(read.canDraftWithAi).toBe(status === 'ready');
    const saved = await commands.aiProviderConfigSave(codexConfig);
    expect(saved.config).toMatchObject({ version: 1, mode: 'bringYourOwn', hostedProvider: 'codex' });
    expect(saved.config.updatedAt).toBeGreaterThan(0);
    expect(saved.status).toBe(status);
    const tested = commands.aiProviderConnectionTest(codexConfig);
    if (test) {
      await expect(tested).rejects.toBe(test);
    } else {
      const answer = await tested;
      expect(answer).toMatchObject({ status: 'ready', canDraftWithAi: true, accountAuthenticated: true });
      expect(answer.runtimeDetails?.runtimeName).toBe('codex-cli');
    }
  });
});
