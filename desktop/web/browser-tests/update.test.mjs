import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { advance, appPerFile, argsOf, calls, CORS, MAC_USER_AGENT, shot } from './harness.mjs';
import { NOW, setUpScript } from './records.mjs';

const app = appPerFile();

const BUILD_VERSION = '0.1.1.2026061917';
const NEWER = '0.1.1.2026062001';
const FEED = 'http://localhost:3000/api/runtime-config';
const THIRTY_MINUTES = 1_800_000;
const SHA = 'ab'.repeat(32);

const dmgFeed = (version = NEWER) => ({
  macosDmg: { url: 'https://downloads.example/Brimvale.dmg', version, sha256: SHA, size: '48 MB' },
});
const signedFeed = () => ({
  desktopUpdate: {
    displayVersion: NEWER,
    appVersion: '0.1.2',
    updaterUrl: 'https://downloads.example/brimvale-0.1.2.tar.gz',
    updaterSignature: 'untrusted comment: signature\nRWS...',
    size: '52 MB',
    highlights: [
      { label: 'new', text: 'Approval inbox groups gates by stage.' },
      { label: 'fix', text: 'Retries stop after the configured attempts.' },
      { label: 'perf', text: 'Faster diff view for whole-file rewrites.' },
      { label: 'new', title: '' },
      { type: 'safe', description: 'Stale gates can no longer be approved.' },
      { label: 'new', text: 'A fifth highlight that is not shown.' },
      { label: 'new', text: 'A sixth highlight that is not shown.' },
    ],
  },
});

/**
 * The workbench with the update feed served by `feed()` (an object, a number for a bare status,
 * or a thrown error for a refused connection). `hits` counts the reads per address. The page
 * runs as on macOS unless `linux` is set (chromium's own user agent is a Linux one).
 */
async function openWithFeed(feed, { scheme = 'dark', script = {}, storage = {}, tester = false, linux = false } = {}) {
  const hits = {};
  const state = { feed, waiters: [] };
  const page = await app.open({
    script: { ...setUpScript({ tester }), ...script },
    scheme,
    storage,
    clock: NOW,
    userAgent: linux ? undefined : MAC_USER_AGENT,
    routes: {
      '**/api/runtime-config': async (route) => {
        const url = route.request().url();
        hits[url] = (hits[url] ?? 0) + 1;
        const answer = state.feed();
        for (const waiter of state.waiters.splice(0)) waiter();
        if (answer instanceof Error) return route.abort('connectionrefused');
        if (typeof answer === 'number') return route.fulfill({ status: answer, headers: CORS, body: 'nope' });
        if (typeof answer === 'string') return route.fulfill({ status: 200, headers: CORS, contentType: 'application/json', body: answer });
        return route.fulfill({ status: 200, headers: CORS, contentType: 'application/json', body: JSON.stringify(answer) });
      },
    },
  });
  await page.getByRole('navigation', { name: 'Brimvale workflow' }).waitFor();
  return { page, hits, state };
}

const pill = (page) => page.locator('.desktop-update-pill');
const popover = (page) => page.getByRole('dialog', { name: 'Desktop update details' });
const readsOf = (hits) => Object.values(hits).reduce((sum, n) => sum + n, 0);
/** Resolves once the feed was read `n` times and the page had the answer. */
async function waitForReads(page, { hits, state }, n) {
  while (readsOf(hits) < n) await new Promise((resolve) => state.waiters.push(resolve));
  await page.waitForLoadState('networkidle');
}

describe('update prompt', () => {
  test('the same version shows nothing; a newer one read 30 min later shows the pill', async () => {
    const opened = await openWithFeed(() => dmgFeed(BUILD_VERSION));
    const { page, hits, state } = opened;
    await waitForReads(page, opened, 1);
    assert.equal(await pill(page).count(), 0);
    state.feed = () => dmgFeed();
    await advance(page, THIRTY_MINUTES);
    await page.getByRole('button', { name: `Update v${NEWER} available` }).waitFor();
    // Before the settings arrive the production feed is read; the local environment's from then on.
    assert.equal(hits[FEED], 2);
  });

  test('a failing feed stays silent: an error status, a refused connection, a body that is not JSON', async () => {
    const answers = [500, new Error('refused'), '{not json', dmgFeed()];
    const opened = await openWithFeed(() => answers[0]);
    const { page, state } = opened;
    for (let read = 1; read < answers.length; read++) {
      await waitForReads(page, opened, read);
      assert.equal(await pill(page).count(), 0);
      assert.equal(await page.getByRole('alert').count(), 0);
      state.feed = () => answers[read];
      await advance(page, THIRTY_MINUTES);
    }
    await pill(page).waitFor();
  });

  test("a tester's ftp override is ignored and the environment's feed is read", async () => {
    const { page, hits } = await openWithFeed(() => dmgFeed(), {
      tester: true,
      storage: { 'brimvale-desktop-update-runtime-config-url': 'ftp://feeds.example/api/runtime-config' },
    });
    await pill(page).waitFor();
    // An ftp feed could not have answered: the pill comes from the environment's feed.
    assert.ok(hits[FEED] >= 1);
  });

  test('the signed road: four highlights, progress from the channel events, restart', async () => {
    for (const scheme of ['dark', 'light']) {
      const { page } = await openWithFeed(signedFeed, {
        scheme,
        script: {
          'plugin:updater|check': { value: { rid: 41, version: '0.1.2', currentVersion: '0.1.1' } },
          'plugin:updater|download_and_install': { hold: true },
          'plugin:process|restart': { value: null },
        },
      });
      await page.getByRole('button', { name: `Update v${NEWER} available` }).click();
      const box = popover(page);
      assert.equal(await box.locator('.desktop-update-row').count(), 4);
      assert.ok(await box.getByText('Stale gates can no longer be approved.').isVisible());
      assert.ok(await box.getByText('app update · 52 MB · signed · Vardon Inc.').isVisible());
      await shot(page, 'update-popover-signed');

      await box.getByRole('button', { name: 'Download update' }).click();
      await page.waitForFunction(() =>
        window.__fakeShell.calls.some((call) => call.command === 'plugin:updater|download_and_install'),
      );
      assert.deepEqual(await argsOf(page, 'plugin:updater|check'), [{ timeout: 120000 }]);
      const [install] = await argsOf(page, 'plugin:updater|download_and_install');
      assert.equal(install.rid, 41);
      assert.equal(install.timeout, 600000);
      const send = (event, data) =>
        page.evaluate(([id, message]) => window.__BRIMVALE_CHANNEL__(id, message), [install.onEvent, { event, data }]);
      await send('Started', { contentLength: 1000 });
      await send('Progress', { chunkLength: 250 });
      await page.getByRole('button', { name: 'Updating 25%' }).waitFor();
      await send('Progress', { chunkLength: 500 });
      await page.getByRole('progressbar', { name: 'Download progress 75%' }).waitFor();
      assert.ok(await box.getByRole('button', { name: 'Cancel' }).isDisabled());
      await shot(page, 'update-downloading-signed');
      await send('Finished', {});
      await page.evaluate(() => window.__fakeShell.release('plugin:updater|download_and_install', { value: null }));
      await page.getByRole('button', { name: 'Restart to update', exact: true }).waitFor();
      await box.getByText('Downloaded and verified. Relaunch Brimvale to finish. Your tasks and session are preserved.').waitFor();
      await shot(page, 'update-ready-signed');
      await box.getByRole('button', { name: 'Restart now' }).click();
      await page.waitForFunction(() => window.__fakeShell.calls.some((call) => call.command === 'plugin:process|restart'));
    }
  });

  test('the disk-image road: the ticker moves the pill, the download is verified and opened', async () => {
    for (const scheme of ['dark', 'light']) {
      const { page } = await openWithFeed(() => dmgFeed(), {
        scheme,
        script: { desktop_update_download: { hold: true }, desktop_update_open_download: { value: null } },
      });
      await pill(page).click();
      const box = popover(page);
      await box.getByText('DMG · 48 MB · SHA-256 checked on download').waitFor();
      await shot(page, 'update-popover-dmg');
      await box.getByRole('button', { name: 'Download update' }).click();
      await page.getByRole('button', { name: 'Updating 4%' }).waitFor();
      await advance(page, 450);
      await page.getByRole('button', { name: 'Updating 16%' }).waitFor();
      await advance(page, 450);
      await page.getByRole('button', { name: 'Updating 26%' }).waitFor();
      await shot(page, 'update-downloading-dmg');
      assert.deepEqual(await argsOf(page, 'desktop_update_download'), [
        { expectedSha256: SHA, url: 'https://downloads.example/Brimvale.dmg', version: NEWER },
      ]);
      await page.evaluate(
        (sha) =>
          window.__fakeShell.release('desktop_update_download', {
            value: { path: '/home/dana/Downloads/Brimvale.dmg', sha256: sha, sizeBytes: 12582912 },
          }),
        SHA,
      );
      await page.getByRole('button', { name: 'Open DMG', exact: true }).first().waitFor();
      await box.getByText('DMG · 12 MB · SHA-256 verified').waitFor();
      await shot(page, 'update-ready-dmg');
      await box.getByRole('button', { name: 'Open DMG' }).click();
      await popover(page).waitFor({ state: 'detached' });
      assert.deepEqual(await argsOf(page, 'desktop_update_open_download'), [{ path: '/home/dana/Downloads/Brimvale.dmg' }]);
    }
  });

  test('a download that ends after the feed named another version is dropped', async () => {
    const { page, state } = await openWithFeed(() => dmgFeed(), { script: { desktop_update_download: { hold: true } } });
    await pill(page).click();
    await popover(page).getByRole('button', { name: 'Download update' }).click();
    await page.getByRole('button', { name: 'Updating 4%' }).waitFor();
    state.feed = () => dmgFeed('0.1.1.2026062102');
    await advance(page, THIRTY_MINUTES);
    await page.getByRole('button', { name: 'Update v0.1.1.2026062102 available' }).waitFor();
    await page.evaluate(() =>
      window.__fakeShell.release('desktop_update_download', { value: { path: '/tmp/old.dmg', sha256: 'x', sizeBytes: 10 } }),
    );
    await popover(page).getByRole('button', { name: 'Download update' }).and(page.locator(':enabled')).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Open DMG' }).count(), 0);
    assert.ok(await page.getByRole('button', { name: 'Update v0.1.1.2026062102 available' }).isVisible());
  });

  test('a failed SHA-256 check says so and never shows "SHA-256 verified" beside it', async () => {
    const { page } = await openWithFeed(() => dmgFeed(), {
      script: {
        desktop_update_download: [
          { error: `downloaded update checksum mismatch: expected ${SHA}, got ${'cd'.repeat(32)}` },
          { error: 'update download returned HTTP 503 Service Unavailable' },
        ],
      },
    });
    await pill(page).click();
    const box = popover(page);
    await box.getByRole('button', { name: 'Download update' }).click();
    const alert = box.getByRole('alert');
    await alert.getByText('The downloaded file failed its SHA-256 check and was not kept.').waitFor();
    assert.match(await alert.textContent(), /checksum mismatch: expected ab/);
    await box.getByText('DMG · 48 MB · SHA-256 check failed').waitFor();
    assert.equal(await box.getByText(/SHA-256 verified/).count(), 0);
    await shot(page, 'update-checksum-failed');
    // Another failure is no digest failure: the check has not run.
    await box.getByRole('button', { name: 'Download update' }).click();
    await alert.getByText('update download returned HTTP 503 Service Unavailable').waitFor();
    assert.equal(await box.getByText(/SHA-256 check/).count(), 1);
    await box.getByText('DMG · 48 MB · SHA-256 checked on download').waitFor();
  });
});

describe('update prompt on Linux', () => {
  test('a feed with only the macOS disk image shows no pill', async () => {
    const opened = await openWithFeed(() => dmgFeed(), { linux: true });
    await waitForReads(opened.page, opened, 1);
    assert.equal(await pill(opened.page).count(), 0);
  });

  test('an entry with both roads offers only the signed in-place update', async () => {
    const both = () => ({ ...signedFeed(), macosDmg: dmgFeed().macosDmg });
    const { page } = await openWithFeed(both, {
      linux: true,
      script: { 'plugin:updater|check': { value: null } },
    });
    await page.getByRole('button', { name: `Update v${NEWER} available` }).click();
    const box = popover(page);
    await box.getByText('app update · 52 MB · signed · Vardon Inc.').waitFor();
    await shot(page, 'update-popover-linux');
    await box.getByRole('button', { name: 'Download update' }).click();
    await box.getByText('No signed updater artifact is available for v0.1.2 yet.').waitFor();
    const names = (await calls(page)).map((call) => call.command);
    assert.ok(names.includes('plugin:updater|check'));
    assert.ok(!names.includes('desktop_update_download'), 'no disk image is fetched on Linux');
  });
});
