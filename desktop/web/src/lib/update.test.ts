import { describe, expect, it } from 'vitest';
import {
  compareVersions,
  displayHighlights,
  formatUpdateSize,
  isNewerUpdate,
  parseUpdateFeed,
  releaseNoteRows,
  tickProgress,
  updateFeedAddress,
  isDigestMismatch,
  onLinux,
  updateMetaLine,
  updateRoad,
  type UpdateRoad,
  type UpdateFeedEntry,
} from './update';

const build = { baseVersion: '0.1.1', displayVersion: '0.1.1.2026061917' };
const signed = {
  displayVersion: '0.1.2.2026070100',
  appVersion: '0.1.2',
  updaterUrl: 'https://updates.example/api/desktop/update',
  updaterSignature: 'c2lnbmF0dXJl',
};
const dmg = { url: 'https://downloads.example/Brimvale.dmg', version: '0.1.1.2026062001', sha256: 'ab'.repeat(32), size: '88 MB' };

describe('compareVersions', () => {
  it.each([
    ['1.10', '1.9', 1],
    ['v2', '2.0.0', 0],
    ['1.2-rc1', '1.2.0', 0],
    ['V1.2_3', '1.2.3', 0],
    ['0.1.1.2026062001', '0.1.1.2026061917', 1],
    ['0.1', '0.1.1', -1],
    [' 3 ', '3', 0],
  ])('%s against %s gives %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});

describe('parseUpdateFeed', () => {
  it('reads a disk-image-only feed as a DMG entry', () => {
    expect(parseUpdateFeed({ macosDmg: dmg })).toEqual({
      url: dmg.url,
      displayVersion: '0.1.1.2026062001',
      appVersion: '',
      updaterUrl: null,
      updaterSignature: null,
      sha256: dmg.sha256,
      highlights: [],
      packageKind: 'DMG',
      releaseNotes: null,
      signedBy: 'Vardon Inc.',
      size: '88 MB',
    });
  });

  it('takes a signed updater from the primary entry and falls back to the disk image for the rest', () => {
    const entry = parseUpdateFeed({ desktopUpdate: { ...signed, signedBy: '  ' }, macosDmg: dmg })!;
    expect(entry).toMatchObject({ packageKind: 'app update', url: dmg.url, sha256: dmg.sha256, signedBy: 'Vardon Inc.' });
    expect(entry.displayVersion).toBe('0.1.2.2026070100');
  });

  it.each([
    ['no entry object', { desktopUpdate: 'soon' }],
    ['no display version', { macosDmg: { ...dmg, version: ' ' } }],
    ['an updater without a signature and no digest', { desktopUpdate: { ...signed, updaterSignature: '' } }],
    ['a non-http disk image address', { macosDmg: { ...dmg, url: 'ftp://downloads.example/Brimvale.dmg' } }],
    ['a non-http updater address', { desktopUpdate: { ...signed, updaterUrl: 'javascript:alert(1)' } }],
    ['not an object', ['desktopUpdate']],
  ])('gives nothing for %s', (_, document) => {
    expect(parseUpdateFeed(document)).toBeNull();
  });

  it('keeps four highlights and skips objects without text without counting them', () => {
    const highlights = [
      { label: 'Fix', text: 'one' },
      { type: 'perf', title: 'two' },
      { kind: 'new' },
      'not an object',
      { label: 'safety', description: 'three' },
      { label: 'feature', text: 'four' },
      { label: 'extra', text: 'five' },
    ];
    const entry = parseUpdateFeed({ desktopUpdate: { ...dmg, highlights } })!;
    expect(entry.highlights.map((h) => [h.label, h.text, h.tagClass])).toEqual([
      ['Fix', 'one', 'desktop-update-tag--fix'],
      ['perf', 'two', 'desktop-update-tag--perf'],
      ['safety', 'three', 'desktop-update-tag--perf'],
      ['feature', 'four', 'desktop-update-tag--feat'],
    ]);
  });
});

describe('isNewerUpdate', () => {
  const entry = (change: object) => parseUpdateFeed({ desktopUpdate: { ...signed, ...change } }) as UpdateFeedEntry;
  it.each([
    ['a signed app version 0.1.2 over base 0.1.1, whatever the display version says', { displayVersion: '0.0.1' }, true],
    ['a signed app version equal to the base', { appVersion: '0.1.1' }, false],
    ['no app version: the display version decides', { appVersion: '', displayVersion: '0.1.1.2026061917' }, false],
    ['no app version and a later display version', { appVersion: '', displayVersion: '0.1.1.2026062001' }, true],
  ])('%s', (_, change, expected) => {
    expect(isNewerUpdate(entry(change), build)).toBe(expected);
  });

  it('compares a disk image by its display version', () => {
    expect(isNewerUpdate(parseUpdateFeed({ macosDmg: dmg })!, build)).toBe(true);
    expect(isNewerUpdate(parseUpdateFeed({ macosDmg: { ...dmg, version: build.displayVersion } })!, build)).toBe(false);
  });
});

it.each([
  [0, '0 B'],
  [-5, '0 B'],
  [512, '512 B'],
  [1536, '1.5 KB'],
  [12_582_912, '12 MB'],
  [5 * 1024 ** 4, '5120 GB'],
])('formatUpdateSize(%i) is %s', (bytes, text) => {
  expect(formatUpdateSize(bytes)).toBe(text);
});

describe('release notes and meta line', () => {
  it('turns up to four note lines into rows, the first new and the rest fixes', () => {
    expect(releaseNoteRows('- Faster scans\n\n* Fixed the retry loop\n  plain line  \n-x\n-y').map((r) => [r.label, r.text])).toEqual([
      ['new', 'Faster scans'],
      ['fix', 'Fixed the retry loop'],
      ['fix', 'plain line'],
      ['fix', 'x'],
    ]);
  });

  it('falls back to one row naming the build', () => {
    const entry = parseUpdateFeed({ macosDmg: dmg })!;
    expect(displayHighlights(entry)).toEqual([
      { label: 'new', text: 'Signed Brimvale v0.1.1.2026062001 desktop build is available.', tagClass: 'desktop-update-tag--feat' },
    ]);
  });

  it('says SHA-256 verified on the disk-image road only after the check passed, and signed on the signed road', () => {
    const entry = parseUpdateFeed({ desktopUpdate: { ...signed, ...dmg, displayVersion: '0.1.2' } })!;
    expect(updateMetaLine(entry, false, 1536)).toBe('app update · 1.5 KB · SHA-256 verified');
    expect(updateMetaLine(entry, true, null)).toBe('app update · 88 MB · signed · Vardon Inc.');
    expect(updateMetaLine({ ...entry, size: '' }, false, 0)).toBe('app update · size pending · SHA-256 verified');
    expect(updateMetaLine(entry, false, null)).toBe('app update · 88 MB · SHA-256 checked on download');
    expect(updateMetaLine(entry, false, null, 'failed')).toBe('app update · 88 MB · SHA-256 check failed');
  });

  it('offers the signed road in the native window, nothing else on Linux, the disk image elsewhere', () => {
    const both = parseUpdateFeed({ desktopUpdate: { ...signed, ...dmg, displayVersion: '0.1.2' } })!;
    const dmgOnly = parseUpdateFeed({ macosDmg: dmg })!;
    const cases: [string, typeof both, boolean, boolean, UpdateRoad | null][] = [
      ['signed, native, Linux', both, true, true, 'signed'],
      ['signed, native, macOS', both, true, false, 'signed'],
      ['signed, browser, macOS', both, false, false, 'diskImage'],
      ['signed, browser, Linux', both, false, true, null],
      ['disk image only, native, Linux', dmgOnly, true, true, null],
      ['disk image only, native, macOS', dmgOnly, true, false, 'diskImage'],
    ];
    for (const [name, entry, native, linux, road] of cases) expect(updateRoad(entry, native, linux), name).toBe(road);
  });

  it.each([
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', true],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko)', false],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36', false],
  ])('%s is Linux: %s', (agent, linux) => {
    expect(onLinux(agent)).toBe(linux);
  });

  it('knows the native digest mismatch from other download failures', () => {
    expect(isDigestMismatch('downloaded update checksum mismatch: expected ab, got cd')).toBe(true);
    expect(isDigestMismatch('update download returned HTTP 404')).toBe(false);
    expect(isDigestMismatch(null)).toBe(false);
  });
});

describe('updateFeedAddress', () => {
  it.each([
    ['http://127.0.0.1:8787', '', 'http://localhost:3000/api/runtime-config'],
    ['https://api.staging.brimvale.app', '', 'https://app.staging.brimvale.app/api/runtime-config'],
    ['https://api.brimvale.app/', '', 'https://app.brimvale.app/api/runtime-config'],
    ['https://custom.example', '', 'https://app.brimvale.app/api/runtime-config'],
    [null, '', 'https://app.brimvale.app/api/runtime-config'],
    ['http://127.0.0.1:8787', ' http://127.0.0.1:4174/api/runtime-config ', 'http://127.0.0.1:4174/api/runtime-config'],
    ['http://127.0.0.1:8787', 'HTTP://Feed.Example', 'http://feed.example/'],
    ['http://127.0.0.1:8787', 'ftp://feed.example/config', 'http://localhost:3000/api/runtime-config'],
    ['http://127.0.0.1:8787', 'not an address', 'http://localhost:3000/api/runtime-config'],
  ])('settings %s with override %j read %s', (apiUrl, override, address) => {
    expect(updateFeedAddress(apiUrl, override)).toBe(address);
  });

  // A feed named at start stands in for the environment's, so that a stand-in control plane on a
  // custom address is not paired with the production feed; a tester's override still comes first.
  it.each([
    ['http://127.0.0.1:41234', '', 'http://127.0.0.1:41234/api/runtime-config', 'http://127.0.0.1:41234/api/runtime-config'],
    [null, '', ' http://127.0.0.1:41234/api/runtime-config ', 'http://127.0.0.1:41234/api/runtime-config'],
    ['https://api.brimvale.app', 'http://127.0.0.1:4174/api/runtime-config', 'http://127.0.0.1:41234/feed', 'http://127.0.0.1:4174/api/runtime-config'],
    ['http://127.0.0.1:41234', 'ftp://feed.example', 'http://127.0.0.1:41234/feed', 'http://127.0.0.1:41234/feed'],
    ['http://127.0.0.1:41234', '', 'file:///etc/feed.json', 'https://app.brimvale.app/api/runtime-config'],
    ['http://127.0.0.1:8787', '', '   ', 'http://localhost:3000/api/runtime-config'],
  ])('settings %s, override %j and the named feed %j read %s', (apiUrl, override, named, address) => {
    expect(updateFeedAddress(apiUrl, override, named)).toBe(address);
  });
});

it('the disk-image ticker climbs by at least 2 and stops at 96', () => {
  const steps = [4];
  while (steps[steps.length - 1] < 96) steps.push(tickProgress(steps[steps.length - 1]));
  expect(steps.slice(0, 4)).toEqual([4, 16, 26, 35]);
  expect(steps.slice(-3)).toEqual([92, 94, 96]);
  expect(tickProgress(96)).toBe(96);
});
