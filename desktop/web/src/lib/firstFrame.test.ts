import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadPageFonts, PAGE_FONT_FAMILIES, settledWithin } from './firstFrame';

const never = () => new Promise<never>(() => undefined);
const later = (ms: number, fails = false) =>
  new Promise((resolve, reject) => setTimeout(() => (fails ? reject(new Error('failed')) : resolve('done')), ms));

describe('settledWithin', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // When the first frame may be drawn, for waits that settle (or not) at these moments.
  it.each([
    ['nothing to wait for', () => [], 0],
    ['waits that settle before the grace', () => [later(20), later(80)], 80],
    ['a failed wait counts as settled', () => [later(30, true), later(50)], 50],
    ['a wait that never settles holds only until the grace', () => [later(10), never()], 250],
    ['waits that settle after the grace', () => [later(400), later(600)], 250],
  ])('%s', async (_name, waits, drawnAt) => {
    let drawn: number | null = null;
    void settledWithin(waits(), 250).then(() => {
      drawn = Date.now() - start;
    });
    const start = Date.now();
    await vi.advanceTimersByTimeAsync(1000);
    expect(drawn).toBe(drawnAt);
  });
});

describe('loadPageFonts', () => {
  it('asks for both families of the stylesheet', async () => {
    const load = vi.fn(() => Promise.resolve([]));
    await loadPageFonts({ load });
    expect(load.mock.calls.map(([font]) => font)).toEqual(PAGE_FONT_FAMILIES.map((family) => `1em "${family}"`));
  });

  it('settles when a font cannot be loaded, so that the system fonts stand in', async () => {
    const load = vi.fn((font: string) => (font.includes('Mono') ? Promise.reject(new Error('bad font')) : Promise.resolve([])));
    await expect(loadPageFonts({ load })).resolves.toBeDefined();
  });

  it('settles at once where the page has no font set', async () => {
    await expect(loadPageFonts(undefined)).resolves.toBeUndefined();
  });
});
