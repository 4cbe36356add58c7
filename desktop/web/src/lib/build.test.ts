import { describe, expect, it } from 'vitest';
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
    expect(releaseDateLabel(buildInfo.generatedAt, 'UTC')).toBe('Jun 19, 2026');
  });
  // The date of the release moment where the user is: east of UTC it may already be the next day.
  it.each([
    ['Pacific/Kiritimati', buildInfo.generatedAt, 'Jun 20, 2026'],
    ['Asia/Tokyo', buildInfo.generatedAt, 'Jun 20, 2026'],
    ['Europe/Berlin', buildInfo.generatedAt, 'Jun 19, 2026'],
    ['America/Los_Angeles', buildInfo.generatedAt, 'Jun 19, 2026'],
    ['America/Los_Angeles', '2026-06-19T00:30:00Z', 'Jun 18, 2026'],
    ['Pacific/Pago_Pago', '2026-06-19T23:30:00Z', 'Jun 19, 2026'],
  ])('in %s %s is %s', (zone, time, expected) => {
    expect(releaseDateLabel(time, zone)).toBe(expected);
  });
  it('says Unreleased for a time that does not parse', () => {
    expect(releaseDateLabel('not a time')).toBe('Unreleased');
    expect(releaseDateLabel('')).toBe('Unreleased');
  });
  it('keeps the display version made of base version and build number', () => {
    expect(buildInfo.displayVersion).toBe(`${buildInfo.baseVersion}.${buildInfo.buildNumber}`);
  });
});
