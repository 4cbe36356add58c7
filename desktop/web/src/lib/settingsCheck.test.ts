import { describe, expect, it } from 'vitest';
import { ControlPlaneSettingsSchema } from './schemas';
import { plainSettings } from './settingsCheck';

const settings = {
  apiUrl: 'http://127.0.0.1:8787',
  installationId: 'inst-1',
  registeredAt: 1_700_000_000,
  lastCheckedAt: 0,
  lastEventSyncedAt: null,
  eventSyncBaselineAt: 1_700_000_100,
};

// Each answer, read by the quick check and by the schema: a record the check passes must be the
// very record the schema gives; the check may leave a record to the schema, never pass one it fails.
const answers: [string, unknown, 'passes' | 'left to the schema'][] = [
  ['the native settings', settings, 'passes'],
  ['fresh settings', { ...settings, installationId: null, registeredAt: null, lastCheckedAt: null }, 'passes'],
  ['without a sync baseline', { ...settings, eventSyncBaselineAt: undefined }, 'passes'],
  ['with the sync baseline missing', Object.fromEntries(Object.entries(settings).slice(0, 5)), 'passes'],
  ['with keys of its own', { ...settings, stray: true, apiUrl: 'https://api.brimvale.app' }, 'passes'],
  ['with the largest whole number', { ...settings, lastCheckedAt: Number.MAX_SAFE_INTEGER }, 'passes'],
  ['with an empty address', { ...settings, apiUrl: '' }, 'left to the schema'],
  ['without an address', { ...settings, apiUrl: undefined }, 'left to the schema'],
  ['with an empty installation', { ...settings, installationId: '' }, 'left to the schema'],
  ['with a negative time', { ...settings, registeredAt: -1 }, 'left to the schema'],
  ['with a fraction', { ...settings, lastCheckedAt: 1.5 }, 'left to the schema'],
  ['with a time past the whole numbers', { ...settings, lastCheckedAt: 2 ** 53 }, 'left to the schema'],
  ['with a time as text', { ...settings, lastEventSyncedAt: '5' }, 'left to the schema'],
  ['with a missing time', { ...settings, lastEventSyncedAt: undefined }, 'left to the schema'],
  ['with a negative sync baseline', { ...settings, eventSyncBaselineAt: -5 }, 'left to the schema'],
  ['null', null, 'left to the schema'],
  ['a list', [settings], 'left to the schema'],
  ['a text', 'settings', 'left to the schema'],
];

describe('the settings read without the schemas', () => {
  it.each(answers)('%s: %s', (_name, answer, expected) => {
    const quick = plainSettings(answer);
    const judged = ControlPlaneSettingsSchema.safeParse(answer);
    if (expected === 'passes') {
      expect(judged.success).toBe(true);
      expect(quick).toStrictEqual(judged.data);
      expect(Object.keys(quick!)).toEqual(Object.keys(judged.data!));
    } else {
      expect(quick).toBeNull();
    }
  });
});
