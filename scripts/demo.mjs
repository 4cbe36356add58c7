// The pieces of scripts/demo.sh that are easier in JavaScript. A demonstration with stand-ins:
// the project's fake control plane, its fake Codex and a sample repository, never the real services.
//
//   node scripts/demo.mjs setup DEMO_DIR        the sample repository with its local bare origin,
//                                              the board's answers (DEMO_DIR/routes.json) and the
//                                              fake Codex with its answers under DEMO_DIR/home
//   node scripts/demo.mjs board BASE            keeps the board in step with the window: once the
//                                              ready issue is claimed, the board reports it active
//   node scripts/demo.mjs signin URL            completes a sign-in at the stand-in portal
//   node scripts/demo.mjs check BINARY          starts the window under WebKitWebDriver and waits
//                                              until it answers app_health (for CI)
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const load = (file) => import(path.join(root, file));

async function setup(dir) {
  const records = await load('tests/e2e/records.mjs');
  const codex = await load('tests/fakes/codex_script.mjs');
  const sample = await load('tests/e2e/sample_repo.mjs');
  const { repo } = sample.sampleRepository(path.join(dir, 'home'), { name: 'Demo User', email: 'demo@example.com' });
  const { BODY, FIXED_BODY, REVIEWED_BODY, OBJECTIVE, FIX_SUMMARY } = sample;
  const routes = [...records.walkRoutes(), ...records.roadRoutes()];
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
  writeFileSync(path.join(dir, 'routes.json'), JSON.stringify({ routes }));
  const fake = codex.installFakeCodex(path.join(dir, 'home'));
  const drafts = codex.draftingAnswers({ file: 'src/body.js', before: BODY, after: FIXED_BODY, objective: OBJECTIVE });
  const fix = codex.feedbackFixAnswers({ file: 'src/body.js', before: FIXED_BODY, after: REVIEWED_BODY, summary: FIX_SUMMARY });
  fake.script(codex.signedIn({ answers: [...fix, ...drafts.answers] }));
  process.stdout.write(`${JSON.stringify({ repo, codexHome: fake.env.CODEX_HOME })}\n`);
}

/** Once the fake control plane has seen the claim, its board reports the claimed task. */
async function board(base) {
  const records = await load('tests/e2e/records.mjs');
  for (;;) {
    try {
      const answer = await fetch(`${base}/__fake/requests?bodyText=0`);
      const { requests = [] } = await answer.json();
      if (requests.some((request) => request.path === '/v1/integrations/github/project-tasks/claim')) {
        await fetch(`${base}/__fake/routes`, { method: 'POST', body: JSON.stringify(records.pollWith(records.activeTask)) });
        return;
      }
    } catch {
      return; // the fake control plane has stopped
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

/** The portal address carries the loopback callback and the state: answer it as the portal would. */
async function signin(url) {
  const portal = new URL(url);
  const back = new URL(portal.searchParams.get('redirect_uri'));
  back.searchParams.set('code', 'code-demo');
  back.searchParams.set('state', portal.searchParams.get('state'));
  await fetch(back);
}

/** The window opens and answers app_health through its own command bridge. */
async function check(binary) {
  const { Session, until } = await load('tests/e2e/webdriver.mjs');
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
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { stdio: ['ignore', 'ignore', 'inherit'] });
  const base = `http://127.0.0.1:${port}`;
  let session;
  try {
    await until(() => fetch(`${base}/status`).then((r) => r.ok), { what: 'WebKitWebDriver', timeoutMs: 60_000 });
    session = await Session.create(base, { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } });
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
    await until(() => session.execute('return document.body.innerText.includes("Welcome back to brimvale.");'), {
      what: 'the sign-in screen',
      timeoutMs: 60_000,
    });
    process.stdout.write(`The demo window is up: app_health answered ${JSON.stringify(health)}.\n`);
  } finally {
    await session?.close().catch(() => undefined);
    driver.kill('SIGTERM');
  }
}

const [command, argument] = process.argv.slice(2);
const commands = { setup, board, signin, check };
if (!commands[command] || !argument) {
  process.stderr.write('usage: node scripts/demo.mjs setup DIR | board BASE | signin URL | check BINARY\n');
  process.exit(2);
}
await commands[command](argument);
