// The pieces of scripts/demo.sh that are easier in JavaScript. A demonstration with stand-ins:
// the project's fake control plane, its fake Codex and a sample repository, never the real services.
//
//   node scripts/demo.mjs setup DEMO_DIR        the sample repository with its local bare origin,
//                                              the board's answers (DEMO_DIR/routes.json) and the
//                                              fake Codex with its answers under DEMO_DIR/home
//   node scripts/demo.mjs opener DEMO_DIR BASE  writes the demo's desktop opener, DEMO_DIR/bin/xdg-open
//   node scripts/demo.mjs open BASE LOG URL...  what that opener does with each address: a sign-in
//                                              at the stand-in portal (BASE/portal/...) is completed
//                                              here; every other address is only written to LOG and
//                                              to standard error, never handed to a browser
//   node scripts/demo.mjs check BINARY BASE LOG starts the window under WebKitWebDriver, waits until
//                                              it answers app_health, signs in at the stand-in
//                                              portal, walks the setup, claims #13, reloads the
//                                              page and clicks "Manage on GitHub", whose address
//                                              must reach LOG, the opener's log (for CI; BASE is
//                                              the fake control plane)
//
// The board follows the road by itself: each answer of the fake control plane that moves the task
// (the claim, the move to review, the merge) scripts the board's later answers (records.mjs).
import { appendFileSync, chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const load = (file) => import(path.join(root, file));

/** The stand-in control plane's routes: the board of the road, the App's connection (its status,
 *  and its start, which answers the address that "Manage on GitHub" opens), the update feed and
 *  the sign-in portal. */
export async function demoRoutes() {
  const records = await load('tests/e2e/records.mjs');
  const routes = [...records.walkRoutes(), ...records.roadRoutes()];
  // The update check asks the stand-in, whose feed offers nothing new.
  routes.push({ method: 'GET', path: '/api/runtime-config', headers: { 'Access-Control-Allow-Origin': '*' }, json: {} });
  // The stand-in portal hands the sign-in straight back to the window's loopback address.
  for (const intent of ['login', 'signup'])
    routes.push({
      method: 'GET',
      path: `/portal/${intent}`,
      status: 200,
      headers: { 'content-type': 'text/html; charset=utf-8' },
      body:
        '<!doctype html><title>Brimvale demo sign-in</title><p>Demo sign-in: returning to Brimvale...</p><script>' +
        "const q = new URLSearchParams(location.search); const back = new URL(q.get('redirect_uri'));" +
        "back.searchParams.set('code', 'code-demo'); back.searchParams.set('state', q.get('state')); location.replace(back);" +
        '</script>',
    });
  return routes;
}

async function setup(dir) {
  const codex = await load('tests/fakes/codex_script.mjs');
  const sample = await load('tests/e2e/sample_repo.mjs');
  const { repo } = sample.sampleRepository(path.join(dir, 'home'), { name: 'Demo User', email: 'demo@example.com' });
  const { BODY, FIXED_BODY, REVIEWED_BODY, OBJECTIVE, FIX_SUMMARY } = sample;
  writeFileSync(path.join(dir, 'routes.json'), JSON.stringify({ routes: await demoRoutes() }));
  const fake = codex.installFakeCodex(path.join(dir, 'home'));
  const drafts = codex.draftingAnswers({ file: 'src/body.js', before: BODY, after: FIXED_BODY, objective: OBJECTIVE });
  const fix = codex.feedbackFixAnswers({ file: 'src/body.js', before: FIXED_BODY, after: REVIEWED_BODY, summary: FIX_SUMMARY });
  fake.script(codex.signedIn({ answers: [...fix, ...drafts.answers] }));
  process.stdout.write(`${JSON.stringify({ repo, codexHome: fake.env.CODEX_HOME })}\n`);
}

/** The window's own loopback callback, which the stand-in portal hands the sign-in back to. */
function loopbackCallback(portal) {
  let back;
  try {
    back = new URL(portal.searchParams.get('redirect_uri') ?? '');
  } catch {
    return null;
  }
  const loopback = ['127.0.0.1', 'localhost', '[::1]'].includes(back.hostname);
  return back.protocol === 'http:' && loopback && back.username === '' && back.password === '' ? back : null;
}

/** The portal address carries the loopback callback and the state: answer it as the portal would. */
async function signin(url) {
  const portal = new URL(url);
  const back = loopbackCallback(portal);
  if (!back) throw new Error(`the sign-in address returns to no loopback callback: ${url}`);
  back.searchParams.set('code', 'code-demo');
  back.searchParams.set('state', portal.searchParams.get('state') ?? '');
  await fetch(back);
}

/** Whether the demo's opener answers `address` itself: a sign-in at the stand-in portal that
 *  returns to the window's loopback callback. Nothing else is the stand-ins'. */
export function standInSignin(address, base) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  const portal = new URL(base);
  return (
    url.origin === portal.origin &&
    (url.pathname === '/portal/login' || url.pathname === '/portal/signup') &&
    loopbackCallback(url) != null
  );
}

/** The line the demo's opener shows for an address it does not open. */
export const notOpenedLine = (address) => `Brimvale demo: not opened, the demo reaches nothing outside this machine: ${address}`;

/** The demo's desktop opener. The window hands it every address it would open in a browser
 *  ("Watch issue", "View on GitHub", "Manage on GitHub", ...): a sign-in at the
 *  stand-in portal is completed here, and every other address is shown in the demo's log and
 *  never reaches a browser, so that nothing of the demo reaches GitHub. */
async function open(base, log, ...addresses) {
  for (const address of addresses) {
    if (standInSignin(address, base)) {
      await signin(address);
      continue;
    }
    const line = notOpenedLine(address);
    appendFileSync(log, `${line}\n`);
    process.stderr.write(`${line}\n`);
  }
}

/** Writes DIR/bin/xdg-open, which runs `open` above with this node and this script by their full
 *  paths: it looks nothing up on PATH. */
function opener(dir, base) {
  const quote = (text) => `'${String(text).replaceAll("'", "'\\''")}'`;
  const bin = path.join(dir, 'bin');
  mkdirSync(bin, { recursive: true });
  const file = path.join(bin, 'xdg-open');
  const script = fileURLToPath(import.meta.url);
  writeFileSync(
    file,
    [
      '#!/bin/sh',
      '# The Brimvale demo\'s opener: a sign-in at the stand-in portal is completed, every other address',
      '# is written to the demo\'s log instead of being opened (scripts/demo.mjs open).',
      `exec ${quote(process.execPath)} ${quote(script)} open ${quote(base)} ${quote(path.join(dir, 'opened.log'))} "$@"`,
      '',
    ].join('\n'),
  );
  chmodSync(file, 0o755);
}

/** The window opens and answers app_health through its own command bridge; signed in at the
 *  stand-in portal (through the demo's opener), set up and with #13 claimed, it has asked the
 *  stand-in for updates and nothing outside, and a reload resumes the claimed task. */
async function check(binary, base, log) {
  const { Session, until } = await load('tests/e2e/webdriver.mjs');
  const { pageActions } = await load('tests/e2e/app.mjs');
  const { startDisplay, waitForProcesses } = await load('tests/e2e/display.mjs');
  const { setUpAndClaim } = await load('tests/e2e/steps.mjs');
  const { spawn } = await import('node:child_process');
  const { createServer } = await import('node:net');
  const port = await new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port: free } = server.address();
      server.close(() => resolve(free));
    });
  });
  // An X server of its own, and a mark on the window's processes, which end before it does.
  const display = await startDisplay();
  const mark = `BRIMVALE_DEMO_WINDOW=${process.pid}`;
  const env = { ...process.env, DISPLAY: display.name, BRIMVALE_DEMO_WINDOW: String(process.pid) };
  delete env.WAYLAND_DISPLAY;
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const driverBase = `http://127.0.0.1:${port}`;
  let session;
  try {
    await until(() => fetch(`${driverBase}/status`).then((r) => r.ok), { what: 'WebKitWebDriver', timeoutMs: 60_000 });
    session = await Session.create(driverBase, { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } });
    const health = await until(
      () =>
        session.executeAsync(
          `const done = arguments[arguments.length - 1];
           const bridge = window.webkit?.messageHandlers?.[window.__BRIMVALE_INTERNALS__?.bridge ?? 'brimvale'];
           if (!bridge) return done(null);
           bridge.postMessage({ command: 'app_health', args: {} }).then((text) => done(JSON.parse(text)), () => done(null));`,
        ),
      { what: 'app_health from the window', timeoutMs: 120_000 },
    );
    if (health.status !== 'ready') throw new Error(`app_health answered ${JSON.stringify(health)}`);
    const page = pageActions(session);
    await page.waitForText('Welcome back to brimvale.', 60_000);
    await page.click('Continue with browser');
    await page.waitForText('Connect a local coding runtime');
    await setUpAndClaim(page);

    const requests = async () => (await (await fetch(`${base}/__fake/requests?bodyText=0`)).json()).requests;
    await page.until(async () => (await requests()).some((r) => r.method === 'GET' && r.path === '/api/runtime-config'), {
      what: 'the update check at the stand-in',
    });
    const outside = await session.execute(
      `return performance.getEntriesByType('resource').map((entry) => entry.name)
         .filter((name) => !name.startsWith('brimvale://app/') && !name.startsWith(arguments[0] + '/'));`,
      [base],
    );
    if (outside.length > 0) throw new Error(`the page fetched from outside the stand-ins: ${outside.join(', ')}`);

    // The stand-in kept the repository and the Project Status setup: a reload finds the task again.
    await session.execute('window.beforeReload = true; location.reload();');
    const resumed = `return !window.beforeReload && (document.querySelector('nav')?.innerText.includes('#13') ?? false);`;
    await page.until(() => session.execute(resumed), {
      what: 'the claimed task after a reload',
      timeoutMs: 60_000,
    });

    // "Manage on GitHub" asks the stand-in to start the App's connection, and the installation
    // address it answers goes to the demo's opener, which lists it instead of opening it.
    const { appStart } = await load('tests/e2e/records.mjs');
    await page.click('GitHub Integration', { within: 'nav' });
    await page.click('Manage on GitHub');
    await page.until(() => readFileSync(log, 'utf8').includes(`${notOpenedLine(appStart.installUrl)}\n`), {
      what: 'the installation address in the demo\'s log',
    });
    const refused = await session.execute(`return document.body.innerText.includes('failed to start GitHub connection');`);
    if (refused) throw new Error('"Manage on GitHub" failed in the window');
    process.stdout.write(
      `The demo window is up: app_health answered ${JSON.stringify(health)}; #13 claimed and resumed after a reload; ` +
        '"Manage on GitHub" reached the demo\'s opener.\n',
    );
  } finally {
    await session?.close().catch(() => undefined);
    driver.kill('SIGTERM');
    for (const { pid, command } of await waitForProcesses(mark))
      process.stderr.write(`ended process ${pid} that outlived the window: ${command}\n`);
    await display.stop();
  }
}

// Run as a program (not imported by a test): the command named on the command line.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const [command, ...args] = process.argv.slice(2);
  const commands = { setup: 1, signin: 1, check: 3, opener: 2 };
  const fits = command === 'open' ? args.length >= 2 : commands[command] != null && args.length === commands[command];
  if (!fits) {
    process.stderr.write(
      'usage: node scripts/demo.mjs setup DIR | signin URL | check BINARY BASE LOG | opener DIR BASE | open BASE LOG URL...\n',
    );
    process.exit(2);
  }
  await { setup, signin, check, opener, open }[command](...args);
}
