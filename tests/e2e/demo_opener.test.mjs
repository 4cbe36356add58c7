// The demonstration's desktop opener (scripts/demo.mjs opener), as the window runs it: only the
// stand-in portal's sign-in is answered, by a request to the window's loopback callback; every
// other address the window hands it (an issue, a repository, the GitHub App's installation that
// "Manage on GitHub" asks the stand-in control plane for, any other scheme) is written to the
// demo's log and reaches no browser and no other program.
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { demoRoutes, notOpenedLine } from '../../scripts/demo.mjs';
import { sourceDir, startFakeControlPlane } from './app.mjs';
import { USER } from './records.mjs';

// Every program a desktop or a script might open an address with: here each one only notes that
// it was run. The opener runs with these alone on PATH.
const OPENERS = [
  'xdg-open', 'x-www-browser', 'www-browser', 'sensible-browser', 'gio', 'gvfs-open', 'gnome-open', 'kde-open',
  'kde-open5', 'exo-open', 'firefox', 'firefox-esr', 'chromium', 'google-chrome', 'wslview', 'open', 'curl', 'wget',
];

let dir;
let callback;
let calls = [];
let standIn;
before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'brimvale-demo-opener-'));
  const trap = path.join(dir, 'trap');
  mkdirSync(trap);
  for (const name of OPENERS) {
    const file = path.join(trap, name);
    writeFileSync(file, `#!/bin/sh\nprintf '%s %s\\n' "${name}" "$*" >> '${path.join(dir, 'trap.log')}'\n`);
    chmodSync(file, 0o755);
  }
  writeFileSync(path.join(dir, 'trap.log'), '');
  // The window's loopback callback, where the stand-in portal returns the sign-in.
  callback = createServer((request, response) => {
    calls.push(request.url);
    response.end('signed in');
  });
  await new Promise((resolve) => callback.listen(0, '127.0.0.1', resolve));
});
after(() => {
  callback?.close();
  standIn?.child.kill('SIGTERM');
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const BASE = 'http://127.0.0.1:8899';

/** Writes the opener as scripts/demo.sh does, and runs it on `address` as the window would (the
 *  test's callback answers meanwhile). */
async function openWithDemoOpener(address) {
  const made = spawnSync(process.execPath, [path.join(sourceDir, 'scripts/demo.mjs'), 'opener', dir, BASE], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  writeFileSync(path.join(dir, 'opened.log'), '');
  const run = await new Promise((resolve) => {
    const env = { HOME: path.join(dir, 'home'), PATH: path.join(dir, 'trap') };
    execFile(path.join(dir, 'bin/xdg-open'), [address], { encoding: 'utf8', env }, (error, stdout, stderr) =>
      resolve({ status: error ? (error.code ?? 1) : 0, stderr }),
    );
  });
  return { ...run, log: readFileSync(path.join(dir, 'opened.log'), 'utf8') };
}

test('only the stand-in portal\'s sign-in leaves the demo\'s opener', async (t) => {
  const port = callback.address().port;
  const back = encodeURIComponent(`http://127.0.0.1:${port}/callback`);
  await t.test('the sign-in at the stand-in portal returns to the loopback callback', async () => {
    calls = [];
    const opened = await openWithDemoOpener(`${BASE}/portal/login?redirect_uri=${back}&state=s-13`);
    assert.equal(opened.status, 0, opened.stderr);
    assert.deepEqual(calls, ['/callback?code=code-demo&state=s-13']);
    assert.equal(opened.log, '');
  });

  // "Manage on GitHub": the window asks the demo's stand-in control plane to start the App's
  // connection and hands the installation address it answers to the opener, which shows it.
  await t.test('"Manage on GitHub" reaches the opener through the stand-in control plane', async () => {
    standIn = await startFakeControlPlane(dir, await demoRoutes());
    const answer = await fetch(`${standIn.base}/v1/integrations/github/app/start`, {
      method: 'POST',
      headers: { authorization: 'Bearer tok-e2e', 'content-type': 'application/json' },
      body: JSON.stringify({ userId: USER }),
    });
    assert.equal(answer.status, 200);
    const started = await answer.json();
    assert.deepEqual(Object.keys(started), ['configured', 'installUrl', 'setupUrl', 'state', 'message']);
    assert.equal(started.configured, true);
    assert.match(started.installUrl, /^https:\/\/github\.com\//);
    calls = [];
    const opened = await openWithDemoOpener(started.installUrl);
    assert.equal(opened.status, 0, opened.stderr);
    assert.equal(opened.log, `${notOpenedLine(started.installUrl)}\n`);
    assert.equal(opened.stderr, `${notOpenedLine(started.installUrl)}\n`);
    assert.deepEqual(calls, []);
  });

  const outside = [
    // "Watch issue", "View on GitHub", a pull request's page, the App's settings.
    'https://github.com/acme/app/issues/13',
    'https://github.com/acme/app',
    'https://github.com/acme/app/pull/31',
    'https://github.com/settings/installations',
    // The portal's path on another host, the stand-in's other paths, a portal that would send
    // the sign-in anywhere but the loopback callback.
    'https://app.brimvale.app/portal/login?redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fcallback&state=x',
    `${BASE}/v1/integrations/github/project-tasks`,
    `${BASE}/portal/login?redirect_uri=${encodeURIComponent('https://github.com/login')}&state=x`,
    `${BASE}/portal/login?redirect_uri=${encodeURIComponent(`http://127.0.0.1@github.com:${port}/callback`)}&state=x`,
    // Other schemes, and what is no address at all.
    'mailto:someone@example.com',
    'file:///etc/passwd',
    '--help',
    'not an address',
  ];
  for (const address of outside)
    await t.test(`${address} is shown, not opened`, async () => {
      calls = [];
      const opened = await openWithDemoOpener(address);
      assert.equal(opened.status, 0, opened.stderr);
      assert.equal(opened.log, `${notOpenedLine(address)}\n`);
      assert.equal(opened.stderr, `${notOpenedLine(address)}\n`);
      assert.deepEqual(calls, []);
    });

  assert.equal(readFileSync(path.join(dir, 'trap.log'), 'utf8'), '', 'no other program was run');
});
