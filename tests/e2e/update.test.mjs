// The update prompt in the real window. A tester points the update feed at a loopback server in
// Developer Options. The disk-image road: on Linux a feed entry with only a (macOS) disk image
// offers no pill; the native half of that road still downloads the image the feed names, checks it
// against its SHA-256 and hands it to the desktop opener. The signed road: the updater asks a loopback
// release manifest, downloads the package with progress on the pill, checks its minisign
// signature, installs it over the running executable and restarts into it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { machine, tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { binDir, startDesktopApp } from './app.mjs';
import { walkRoutes } from './records.mjs';
import { signIn } from './steps.mjs';
import { until } from './webdriver.mjs';

const NEWER = '0.2.0';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
/** The paths the feed server answered, in order. */
const served = [];

/**
 * A loopback server answering `routes[path]()`: an object as JSON, a Buffer as bytes (sent in
 * `pieces` parts `pause` ms apart, so that a download takes a moment), with the CORS header that
 * the page's origin needs.
 */
function startFeedServer(routes, { pieces = 8, pause = 300 } = {}) {
  const server = createServer(async (request, response) => {
    const pathname = new URL(request.url, 'http://x').pathname;
    served.push(pathname);
    const answer = routes[pathname]?.();
    const headers = { 'access-control-allow-origin': '*', 'cache-control': 'no-store' };
    if (answer === undefined) return response.writeHead(404, headers).end('not found');
    if (!Buffer.isBuffer(answer)) {
      return response.writeHead(200, { ...headers, 'content-type': 'application/json' }).end(JSON.stringify(answer));
    }
    response.writeHead(200, { ...headers, 'content-type': 'application/octet-stream', 'content-length': answer.length });
    const size = Math.ceil(answer.length / pieces);
    for (let at = 0; at < answer.length; at += size) {
      response.write(answer.subarray(at, at + size));
      await sleep(pause);
    }
    response.end();
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        close() {
          server.closeAllConnections();
          server.close();
        },
      }),
    ),
  );
}

const routes = {};
let feed;
before(async () => {
  feed = await startFeedServer(routes);
});
after(() => feed?.close());

/** Signs a tester in and points the update feed at the loopback server. */
async function overrideFeed(app) {
  await signIn(app);
  await app.click('Developer Options', { within: 'nav' });
  const field = await until(() => app.session.find('input[type=url]').catch(() => null), { what: 'the feed override field' });
  await app.session.clear(field);
  await app.session.type(field, `${feed.base}/api/runtime-config`);
}

/** As `overrideFeed`; the pill appears and is opened. */
async function pointFeedAtLoopback(app) {
  await overrideFeed(app);
  await app.click(`Update v${NEWER} available`);
}

/** Runs `walk` and keeps a screenshot of the window when it fails. */
async function shooting(app, name, walk) {
  try {
    await walk((step) => app.shot(`update-${name}-${step}`));
  } catch (error) {
    await app.shot(`update-${name}-failed`).catch(() => undefined);
    throw error;
  }
}

describe('the disk-image road', () => {
  const image = Buffer.alloc(3 * 1024 * 1024, 'brimvale disk image ');
  let app;
  before(async () => {
    routes['/api/runtime-config'] = () => ({
      macosDmg: {
        url: `${feed.base}/downloads/Brimvale.dmg`,
        version: NEWER,
        sha256: createHash('sha256').update(image).digest('hex'),
        size: '3 MB',
      },
    });
    routes['/downloads/Brimvale.dmg'] = () => image;
    app = await startDesktopApp({ routes: walkRoutes({ tester: true }) });
  });
  after(async () => {
    await app?.close();
  });

  test('no pill on Linux; the native download reaches the opener', async () => {
    await shooting(app, 'dmg', async (shot) => {
      const before = served.length;
      await overrideFeed(app);
      await until(() => served.slice(before).includes('/api/runtime-config'), { what: 'the feed read' });

      // The native half, called as the page calls it on its own platform.
      const call = (command, args) =>
        app.session.execute(
          `const [command, args] = arguments;
           const name = window.__BRIMVALE_INTERNALS__?.bridge ?? 'brimvale';
           return window.webkit.messageHandlers[name].postMessage({ command, args });`,
          [command, args],
        );
      const sha256 = createHash('sha256').update(image).digest('hex');
      const answer = await call('desktop_update_download', { expectedSha256: sha256, url: `${feed.base}/downloads/Brimvale.dmg`, version: NEWER });
      // The bridge answers with the value's JSON text.
      const result = JSON.parse(answer);
      assert.equal(result.sha256, sha256, answer);
      await call('desktop_update_open_download', { path: result.path });
      const downloads = path.join(app.home, 'Downloads');
      const opened = await until(() => app.openerLines().find((line) => line.startsWith(downloads)), { what: 'the opened disk image' });
      assert.ok(existsSync(opened), opened);
      assert.ok(readFileSync(opened).equals(image), 'the opener gets the downloaded bytes');

      // Seconds after the feed's answer (the download above took them), the page has long judged
      // the entry: still no pill.
      const pill = await app.session.execute(`return document.querySelector('.desktop-update-pill') != null;`);
      assert.equal(pill, false, 'a disk-image-only entry offers no update on Linux');
      await shot('no-pill');
    });
  });
});

describe('the signed road', () => {
  // The new "executable": records how it was started, in the home the app runs with.
  let pkg = '#!/bin/sh\nprintf "%s\\n" "$@" > "$HOME/started-again-with"\n';
  while (pkg.length < 256 * 1024) pkg += '# padding, so that the package arrives in pieces\n';
  const packageBytes = Buffer.from(pkg);
  const keys = mkdtempSync(path.join(tmpdir(), 'brimvale-release-'));
  let app;
  let installed;
  before(async () => {
    // A key pair and a signed package, made with the real minisign.
    const minisign = (...args) => execFileSync('minisign', args, { stdio: ['ignore', 'pipe', 'pipe'] });
    minisign('-G', '-W', '-p', path.join(keys, 'key.pub'), '-s', path.join(keys, 'key.sec'));
    writeFileSync(path.join(keys, 'brimvale'), packageBytes);
    minisign('-S', '-s', path.join(keys, 'key.sec'), '-m', path.join(keys, 'brimvale'), '-x', path.join(keys, 'brimvale.minisig'), '-t', 'brimvale release');
    const signature = readFileSync(path.join(keys, 'brimvale.minisig'), 'utf8');
    const publicKey = readFileSync(path.join(keys, 'key.pub')).toString('base64');

    const packageUrl = `${feed.base}/releases/brimvale`;
    routes['/api/runtime-config'] = () => ({
      desktopUpdate: {
        displayVersion: NEWER,
        appVersion: NEWER,
        updaterUrl: packageUrl,
        updaterSignature: signature,
        size: '256 KB',
        highlights: [{ label: 'new', text: 'Signed updates install in place.' }],
      },
    });
    routes[`/api/desktop/update/linux/${machine()}/0.1.1`] = () => ({
      version: NEWER,
      notes: 'Signed updates install in place.',
      pub_date: '2026-12-01T12:00:00Z',
      url: packageUrl,
      signature: Buffer.from(signature).toString('base64'),
    });
    routes['/releases/brimvale'] = () => packageBytes;
    app = await startDesktopApp({
      routes: walkRoutes({ tester: true }),
      env: {
        BRIMVALE_TEST_UPDATER_ENDPOINT: `${feed.base}/api/desktop/update/{{target}}/{{arch}}/{{current_version}}`,
        BRIMVALE_TEST_UPDATER_PUBKEY: publicKey,
      },
      // The update installs over the running executable: a copy of the program runs.
      prepare: ({ home }) => {
        installed = path.join(home, 'install/brimvale');
        mkdirSync(path.dirname(installed), { recursive: true });
        copyFileSync(path.join(binDir, 'brimvale-update-window'), installed);
        chmodSync(installed, 0o755);
        return { binary: installed };
      },
    });
  });
  after(async () => {
    await app?.close();
    rmSync(keys, { recursive: true, force: true });
  });

  test('from the loopback manifest to the restart into the installed package', async () => {
    await shooting(app, 'signed', async (shot) => {
      await pointFeedAtLoopback(app);
      await app.waitForText('signed · Vardon Inc.');
      await shot('popover');
      await app.click('Download update', { within: '[role=dialog]' });
      // The download's Started and Progress events move the pill while the pieces arrive.
      const seen = new Set();
      await until(
        async () => {
          const label = await app.session.execute(`return document.querySelector('.desktop-update-pill')?.innerText ?? '';`);
          const percent = /Updating\s*·?\s*(\d+)%/.exec(label)?.[1];
          if (percent && Number(percent) > 0 && Number(percent) < 100) seen.add(Number(percent));
          return seen.size > 0;
        },
        { what: 'download progress on the pill', timeoutMs: 60_000 },
      );
      await shot('downloading');
      await app.waitForText('Downloaded and verified. Relaunch Brimvale to finish.', 60_000);
      await shot('ready');
      assert.ok(readFileSync(installed).equals(packageBytes), 'the verified package is installed over the executable');
      // The click's own answer may not come back: the program is replaced as it restarts.
      await app.waitForText('Restart now');
      await app.session
        .execute(`[...document.querySelectorAll('[role=dialog] button')].find((b) => b.innerText.trim() === 'Restart now').click();`)
        .catch(() => undefined);
      const startedAgain = path.join(app.home, 'started-again-with');
      await until(() => existsSync(startedAgain), { what: 'the restart into the installed package' });
      assert.equal(readFileSync(startedAgain, 'utf8'), '--automation\n');
    });
  });
});
