import { describe, expect, it } from 'vitest';
import { clock, pollAge, relativeTime, shortRelativeTime, timeUntil } from './time';

const now = 1_800_000_000_000;
const t = now / 1000;

describe('timeUntil', () => {
  it.each([
    [t - 10, '0m'],
    [t, '0m'],
    [t + 1, '1m'],
    [t + 45 * 60, '45m'],
    [t + 59 * 60 + 1, '1h'],
    [t + 90 * 60, '2h'],
    [t + 30 * 3600, '2d'],
    [t + 23 * 3600, '23h'],
  ])('%d gives %s', (moment, expected) => {
    expect(timeUntil(moment, now)).toBe(expected);
  });
});

describe('pollAge', () => {
  it.each([
    [null, '--'],
    [t - 59, '59s'],
    [t - 61, '1m'],
    [t - 3 * 3600, '3h'],
    [t - 50 * 3600, '2d'],
    [t + 30, '0s'],
  ])('%s gives %s', (polledAt, expected) => {
    expect(pollAge(polledAt, now)).toBe(expected);
  });
});

describe('relative times', () => {
  it.each([
    [t - 5, 'just now', 'just now'],
    [t - 120, '2 min ago', '2m ago'],
    [t - 7200, '2 hr ago', '2h ago'],
    [t - 3 * 86400, '3 d ago', '3d ago'],
  ])('%d reads %s and %s', (moment, long, short) => {
    expect(relativeTime(moment, now)).toBe(long);
    expect(shortRelativeTime(moment, now)).toBe(short);
  });

  it('writes a clock time with two digits each', () => {
    expect(clock(Date.UTC(2026, 0, 1, 7, 5, 9) / 1000)).toBe('07:05:09');
  });
});
