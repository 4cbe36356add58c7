// The AI Provider step's commands: the readiness read, the re-check, Connect and the save. Each
// answers the Codex readiness, and the window runs them apart from one another, so their answers
// may come back in another order than they were asked: the page keeps the answer to its newest
// request.
import { errorText } from '../lib/bridge';
import { commands } from '../lib/commands';
import type { AiProviderConfig, AiProviderReadiness } from '../lib/schemas';
import { always, patch, request, type Live, type WorkbenchContext } from './context';

/** The configuration the page sends: always the bring-your-own Codex runtime. */
export function aiSetupConfig(ctx: WorkbenchContext): AiProviderConfig {
  return {
    version: 1,
    mode: 'bringYourOwn',
    hostedProvider: 'codex',
    updatedAt: ctx.get().ai.readiness?.config.updatedAt ?? 0,
  };
}

/** A readiness answer with its message; it replaces a failed read. */
const answered = (readiness: AiProviderReadiness) => ({ readiness, readFailed: false, message: readiness.message });

/**
 * A failed read drops the held readiness: the Codex sign-in changes outside the window, so an
 * older answer may no longer hold. The step then says the check failed rather than that it runs.
 */
const unread = { readiness: null, readFailed: true };

/**
 * Once the newest request has answered nothing runs that may still change the step: an older
 * request still under way is dropped when it answers. So the flags go off together.
 */
const settled = { busy: false, testing: false };

/** What a readiness request came back with, and whether it is still the newest one sent. */
type Asked = { newest: boolean } & ({ ok: true; readiness: AiProviderReadiness } | { ok: false; error: unknown });

/**
 * Sends one command that answers the readiness. Every such command goes through here: only the
 * answer to the newest one sent counts.
 */
async function askReadiness(ctx: WorkbenchContext, send: () => Promise<AiProviderReadiness>): Promise<Asked> {
  const take = request(ctx, 'ai.readiness', 'newest');
  try {
    const readiness = await send();
    return { newest: take(), ok: true, readiness };
  } catch (error) {
    return { newest: take(), ok: false, error };
  }
}

/** Reads the readiness as the native side computes it now. */
export async function loadAiProviderSetup(ctx: WorkbenchContext, live: Live = always) {
  if (ctx.mock()) return;
  patch(ctx, 'ai', { busy: true });
  const asked = await askReadiness(ctx, () => commands.aiProviderConfigGet());
  if (!asked.newest) return;
  if (!live()) return patch(ctx, 'ai', settled);
  patch(ctx, 'ai', {
    ...settled,
    ...(asked.ok ? answered(asked.readiness) : { ...unread, message: errorText(asked.error, 'Could not load AI provider setup.') }),
  });
}

/**
 * After a failed AI provider command: its text stays the message, and the readiness is read again,
 * so that a Codex signed out or removed since the last answer shows as such.
 */
async function failedAiCommand(ctx: WorkbenchContext, error: unknown, fallback: string) {
  const message = errorText(error, fallback);
  patch(ctx, 'ai', { message });
  const asked = await askReadiness(ctx, () => commands.aiProviderConfigGet());
  if (!asked.newest) return;
  patch(ctx, 'ai', { ...settled, ...(asked.ok ? { ...answered(asked.readiness), message } : unread) });
}

/** Applies the answer of a re-check, Connect or save while it is the newest; answers whether it succeeded. */
async function applyAnswer(ctx: WorkbenchContext, asked: Asked, fallback: string): Promise<boolean> {
  if (asked.newest) {
    if (asked.ok) patch(ctx, 'ai', { ...settled, ...answered(asked.readiness) });
    else await failedAiCommand(ctx, asked.error, fallback);
  }
  return asked.ok;
}

export async function testAiProvider(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'ai', { message: 'Mock mode keeps AI provider checks local.' });
  patch(ctx, 'ai', { testing: true, message: null });
  const asked = await askReadiness(ctx, () => commands.aiProviderConnectionTest(aiSetupConfig(ctx)));
  await applyAnswer(ctx, asked, 'Could not test AI provider connection.');
}

export async function connectAiAccount(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'ai', { message: 'Mock mode does not open external account flows.' });
  patch(ctx, 'ai', { busy: true, message: null });
  const asked = await askReadiness(ctx, () => commands.aiProviderAccountConnect('codex'));
  await applyAnswer(ctx, asked, 'Could not start AI account connection.');
}

/** Saves the provider choice; answers whether the save succeeded, even when a newer answer is the one shown. */
export async function saveAiProviderSetup(ctx: WorkbenchContext): Promise<boolean> {
  if (ctx.mock()) {
    patch(ctx, 'ai', { message: 'Mock mode keeps AI provider setup local.' });
    return true;
  }
  patch(ctx, 'ai', { busy: true, message: null });
  const asked = await askReadiness(ctx, () => commands.aiProviderConfigSave(aiSetupConfig(ctx)));
  return applyAnswer(ctx, asked, 'Could not save AI provider setup.');
}
