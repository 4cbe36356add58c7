import type { ControlPlaneSettings } from './schemas';

// The control-plane settings are the one record the sign-in screen needs before it can show. The
// settings the native side keeps always pass their schema, so they are checked here first, without
// the schemas (and zod) that the page's first script would otherwise have to carry: a record this
// check passes is the one the schema answers. Anything else goes to the schema itself
// (ControlPlaneSettingsSchema), which decides, with its own messages.

const text = (value: unknown): value is string => typeof value === 'string' && value.length > 0;
const wholeAtLeast0 = (value: unknown): value is number => Number.isSafeInteger(value) && (value as number) >= 0;
const nullOr = <T>(check: (value: unknown) => value is T) => (value: unknown) => value === null || check(value);

const checks = {
  apiUrl: text,
  installationId: nullOr(text),
  registeredAt: nullOr(wholeAtLeast0),
  lastCheckedAt: nullOr(wholeAtLeast0),
  lastEventSyncedAt: nullOr(wholeAtLeast0),
  eventSyncBaselineAt: (value: unknown) => value === undefined || nullOr(wholeAtLeast0)(value),
} as const;

/** The settings as their schema reads them (only their own keys, the sync baseline null when
 *  missing), when the answer plainly passes it; else null, and the schema must judge it. */
export function plainSettings(answer: unknown): ControlPlaneSettings | null {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return null;
  const record = answer as Record<string, unknown>;
  for (const [key, check] of Object.entries(checks)) {
    if (!check(record[key])) return null;
  }
  return {
    apiUrl: record.apiUrl as string,
    installationId: record.installationId as string | null,
    registeredAt: record.registeredAt as number | null,
    lastCheckedAt: record.lastCheckedAt as number | null,
    lastEventSyncedAt: record.lastEventSyncedAt as number | null,
    eventSyncBaselineAt: (record.eventSyncBaselineAt ?? null) as number | null,
  };
}
