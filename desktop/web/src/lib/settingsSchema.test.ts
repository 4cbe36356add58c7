import { describe, expect, it } from 'vitest';
// Only this module: the settings are checked before the full schemas (and zod's full build) load.
import { ControlPlaneSettingsSchema } from './settingsSchema';

const settings = {
  apiUrl: 'http://127.0.0.1:8787',
  installationId: null,
  registeredAt: null,
  lastCheckedAt: null,
  lastEventSyncedAt: null,
};

describe('the control-plane settings checked on their own', () => {
  it('fill the sync baseline and drop unknown keys', () => {
    expect(ControlPlaneSettingsSchema.parse({ ...settings, extra: 1 })).toEqual({ ...settings, eventSyncBaselineAt: null });
  });

  it.each([
    [{ ...settings, apiUrl: '' }, 'Too small: expected string to have >=1 characters'],
    [{ ...settings, registeredAt: -1 }, 'Too small: expected number to be >=0'],
    [{ ...settings, lastCheckedAt: 1.5 }, 'Invalid input: expected int, received number'],
  ])('fail in English, as the full schemas do: %j', (value, message) => {
    const result = ControlPlaneSettingsSchema.safeParse(value);
    expect(result.success).toBe(false);
    expect(result.error?.issues.map((issue) => issue.message)).toEqual([message]);
  });
});
