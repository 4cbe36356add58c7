import { describe, expect, it, vi } from 'vitest';
import { buildInfo, releaseDateLabel, shortVersion } from './build';

describe('shortVersion', () => {
  it.each([
    ['0.1.1', '0.1'],
    ['v1', '1'],
    ['V2.5.9', '2.5'],
    [' 3..4 ', '3.4'],
    ['', ''],
    ['v', 'v'],
    ['...', '...'],
  ])('%j gives %j', (input, expected) => {
    expect(shortVersion(input)).toBe(expected);
  });
});

describe('releaseDateLabel', () => {
  it('writes the build time as a US English date', () => {
    expect(releaseDateLabel(buildInfo.generatedAt)).toBe('Jun 19, 2026');
  });
  it('gives the same date in every time zone', () => {
    try {
      for (const zone of ['Pacific/Kiritimati', 'Asia/Tokyo', 'America/Los_Angeles', 'Pacific/Pago_Pago']) {
        vi.stubEnv('TZ', zone);
        expect(releaseDateLabel(buildInfo.generatedAt)).toBe('Jun 19, 2026');
        expect(releaseDateLabel('2026-06-19T23:30:00Z')).toBe('Jun 19, 2026');
        expect(releaseDateLabel('2026-06-19T00:30:00Z')).toBe('Jun 19, 2026');
      }
    } finally {
      vi.unstubAllEnvs();
    }
  });
  it('says Unreleased for a time that does not parse', () => {
    expect(releaseDateLabel('not a time')).toBe('Unreleased');
    expect(releaseDateLabel('')).toBe('Unreleased');
  });
  it('keeps the display version made of base version and build number', () => {
    expect(buildInfo.displayVersion).toBe(`${buildInfo.baseVersion}.${buildInfo.buildNumber}`);
  });
});
