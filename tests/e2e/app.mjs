// End-to-end harness: the real application in its real window, driven by WebKitWebDriver.
//
//   const app = await startDesktopApp({ routes });   // fake control plane routes (see records.mjs)
//   app.session                                       // a WebDriver session on the main window
//   await app.restart()                               // the window ends as its Quit does, and opens again
//   await app.click('button text') / app.waitForText('text') / app.shot('name')
//   await app.requests()                              // what the fake control plane received
//   app.openerLines()                                 // what the app asked the desktop opener to open
//   app.codex.script(...)                             // the fake Codex's next answers (tests/fakes/codex_script.mjs)
//   await app.close();
//
// Everything lives under a temporary HOME: the data directory, the opener log, the fake Codex
// (brimvale-fake-codex, signed out until a test scripts it otherwise) at $HOME/.local/bin/codex.
// tests/fake-bin comes first on PATH. The API address is seeded through brimvale-invoke in the
// same data directory before the app starts. Each app has an X server of its own (display.mjs).
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { installFakeCodex } from '../fakes/codex_script.mjs';
import { startDisplay, waitForProcesses } from './display.mjs';
import { ELEMENT, Session, until, WAIT_LIMIT_MS } from './webdriver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, '../..');
export const binDir = process.env.BRIMVALE_BIN_DIR ?? path.join(sourceDir, 'build/bin');
export const screenshotDir = process.env.BRIMVALE_E2E_SCREENSHOTS ?? path.join(sourceDir, 'build/screenshots/e2e');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function startFakeControlPlane(home, routes) {
  const scriptFile = path.join(home, 'fake-routes.json');
  const portFile = path.join(home, 'fake-port');
  writeFileSync(scriptFile, JSON.stringify({ routes }));
  const child = spawn(
    '/usr/bin/python3',
    [path.join(sourceDir, 'tests/fake_control_plane/fake_control_plane.py'), '--script', scriptFile, '--port-file', portFile],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  const port = await until(() => existsSync(portFile) && readFileSync(portFile, 'utf8').trim(), { what: 'the fake control plane' });
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    child,
    async requests() {
      const response = await fetch(`${base}/__fake/requests`);
      return (await response.json()).requests ?? [];
    },
    async route(route) {
      await fetch(`${base}/__fake/routes`, { method: 'POST', body: JSON.stringify(route) });
    },
  };
}

/** Runs commands through `brimvale-invoke --lines` in the app's data directory; the answers in order. */
function invokeLines(env, calls) {
  const input = calls.map(([command, args]) => JSON.stringify({ command, args })).join('\n') + '\n';
  const run = spawnSync(path.join(binDir, 'brimvale-invoke'), ['--lines'], { env, input, encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`brimvale-invoke failed: ${run.stderr}`);
  return run.stdout.trim().split('\n').map((line, index) => {
    const answer = JSON.parse(line);
    if ('error' in answer) throw new Error(`${calls[index][0]}: ${answer.error}`);
    return answer.ok;
  });
}

// Notes the page's commands in flight: each call through the command bridge from the moment it
// is sent until it is answered, and the last ones answered. Installed on the page before every
// probe of a wait or a click (again after a reload), so that a wait that runs out can say which
// command was still open.
const TRACK_COMMANDS = `(() => {
  if (window.__e2eCommands) return;
  const handler = window.webkit?.messageHandlers?.[window.__BRIMVALE_INTERNALS__?.bridge ?? 'brimvale'];
  if (!handler) return;
  const open = new Map();
  const answered = [];
  let next = 0;
  const post = handler.postMessage.bind(handler);
  // An own property of the handler (a plain assignment does not take).
  Object.defineProperty(handler, 'postMessage', { configurable: true, writable: true, value: (message) => {
    const id = ++next;
    const call = { command: String(message?.command), since: Date.now() };
    open.set(id, call);
    const settle = (ok) => {
      open.delete(id);
      answered.push({ command: call.command, ms: Date.now() - call.since, ok });
      if (answered.length > 12) answered.shift();
    };
    const answer = post(message);
    answer.then(() => settle(true), () => settle(false));
    return answer;
  } });
  // Held here: a handler no script holds is let go, and the next lookup makes a new one without it.
  window.__e2eCommands = { open, answered, handler };
})();`;

/** The commands the page has in flight, in a few lines: those still open, then the last answered. */
export async function commandsInFlight(session) {
  const seen = await session
    .execute(
      `const t = window.__e2eCommands;
       if (!t) return null;
       const now = Date.now();
       return { open: [...t.open.values()].map((c) => ({ command: c.command, ms: now - c.since })), answered: t.answered };`,
      [],
      10_000,
    )
    .catch((error) => ({ error: error.message }));
  if (seen == null) return 'commands in flight: not known (the page was not watched yet)';
  if (seen.error) return `commands in flight: not known (${seen.error})`;
  const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
  const open = seen.open.map((c) => `${c.command} (open for ${seconds(c.ms)})`);
  const answered = seen.answered.map((c) => `${c.command} (${c.ok ? 'answered' : 'failed'} after ${seconds(c.ms)})`);
  return [
    `commands still open: ${open.length > 0 ? open.join(', ') : 'none'}`,
    `last answered: ${answered.length > 0 ? answered.join(', ') : 'none'}`,
  ].join('\n');
}

// A screenshot shows how a step looked; it never fails the test. Each takes at most this long.
const SHOT_LIMIT_MS = 15_000;

// The first enabled button or link in `within` whose text or accessible label is `label`.
const FIND_CONTROL = `const [label, within] = arguments;
  const scope = document.querySelector(within) ?? document.body;
  return [...scope.querySelectorAll('button, a, [role=button], [role=radio]')].find((el) => {
    const text = el.innerText.replace(/\\s+/g, ' ').trim();
    return !el.disabled && (el.getAttribute('aria-label') === label || text === label ||
      text.startsWith(label) || text.endsWith(label));
  }) ?? null;`;

// What keeps a user from reaching the control `arguments[0]` with the pointer, as a list of
// reasons (none: it is reachable): the window larger than the screen's work area, a page wider
// than the window, a container that cuts the control off (sideways any container, up and down one
// that does not scroll), and, once it is scrolled to as a user would, the control outside the
// window or covered by something else.
const OUT_OF_REACH = `const [el] = arguments;
  const problems = [];
  const name = (node) => node.tagName.toLowerCase() + (node.getAttribute('aria-label') ? '[' + node.getAttribute('aria-label') + ']' : '');
  if (screenX < (screen.availLeft ?? 0) || screenY < (screen.availTop ?? 0) ||
      screenX + outerWidth > (screen.availLeft ?? 0) + screen.availWidth ||
      screenY + outerHeight > (screen.availTop ?? 0) + screen.availHeight)
    problems.push('the window (' + outerWidth + 'x' + outerHeight + ' at ' + screenX + ',' + screenY + ') lies partly off the screen (' + screen.availWidth + 'x' + screen.availHeight + ')');
  const page = document.documentElement;
  if (page.scrollWidth > innerWidth + 1) problems.push('the page is ' + page.scrollWidth + ' px wide in a window ' + innerWidth + ' px wide');
  let box = el.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) problems.push('it is not drawn');
  for (let up = el.parentElement; up && up !== document.body; up = up.parentElement) {
    const style = getComputedStyle(up);
    const frame = up.getBoundingClientRect();
    if (style.overflowX !== 'visible' && (box.left < frame.left - 1 || box.right > frame.right + 1))
      problems.push('it is cut off at the side by ' + name(up));
    if (/hidden|clip/.test(style.overflowY) && (box.top < frame.top - 1 || box.bottom > frame.bottom + 1))
      problems.push('it is cut off at the top or bottom by ' + name(up));
  }
  el.scrollIntoView({ block: 'center', inline: 'nearest' });
  box = el.getBoundingClientRect();
  if (box.left < -1 || box.top < -1 || box.right > innerWidth + 1 || box.bottom > innerHeight + 1)
    problems.push('it lies at ' + [box.left, box.top, box.right, box.bottom].map(Math.round).join(',') + ', outside the window ' + innerWidth + 'x' + innerHeight);
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  if (!hit || !(hit === el || el.contains(hit))) problems.push('its middle is covered by ' + (hit ? name(hit) : 'nothing drawn'));
  return problems;`;

/**
 * What a walk does on the page of a WebDriver `session`: wait for a text, click, take a picture.
 * With `pointer`, a click is the pointer's own (WebDriver's element click), on a control that the
 * user can reach: one out of reach (see OUT_OF_REACH) is waited for and then fails the test.
 */
export function pageActions(session, { pointer = false } = {}) {
  /** `until` on the page, which watches the page's commands: a time-out says which were still open. */
  const waitOnPage = async (probe, options) => {
    const watched = async () => {
      await session.execute(TRACK_COMMANDS).catch(() => undefined);
      return probe();
    };
    try {
      return await until(watched, options);
    } catch (error) {
      error.message += `\n${await commandsInFlight(session)}`;
      throw error;
    }
  };
  return {
    session,
    until: waitOnPage,
    commandsInFlight: () => commandsInFlight(session),
    /** Waits until the page's text contains `text`. */
    waitForText(text, timeoutMs = WAIT_LIMIT_MS) {
      return waitOnPage(
        () => session.execute('return document.body.innerText.includes(arguments[0]);', [text]),
        { timeoutMs, what: JSON.stringify(text) },
      );
    },
    /** Clicks the first enabled button or link whose text or accessible label is `label`. */
    async click(label, { within = 'body' } = {}) {
      if (pointer) {
        await waitOnPage(
          async () => {
            const control = await session.execute(FIND_CONTROL, [label, within]);
            if (!control) return false;
            const problems = await session.execute(OUT_OF_REACH, [control]);
            if (problems.length > 0) throw new Error(`out of reach: ${problems.join('; ')}`);
            await session.click(control[ELEMENT]);
            return true;
          },
          { what: `button ${JSON.stringify(label)} within reach` },
        );
        return;
      }
      await waitOnPage(
        () =>
          session.execute(
            `const [label, within] = arguments;
             const scope = document.querySelector(within) ?? document.body;
             const match = [...scope.querySelectorAll('button, a, [role=button], [role=radio]')].find((el) => {
               const text = el.innerText.replace(/\\s+/g, ' ').trim();
               return !el.disabled && (el.getAttribute('aria-label') === label || text === label ||
                 text.startsWith(label) || text.endsWith(label));
             });
             if (!match) return false;
             match.scrollIntoView({ block: 'center' });
             match.click();
             return true;`,
            [label, within],
          ),
        { what: `button ${JSON.stringify(label)}` },
      );
    },
    /** Takes a screenshot if it can, within its own time; a failure is only noted on standard error. */
    async shot(name) {
      try {
        mkdirSync(screenshotDir, { recursive: true });
        // Two frames, so that the picture shows what the page holds now; a page that draws no frame
        // is taken after a second as it is.
        await session.executeAsync(
          `const done = arguments[arguments.length - 1];
           let over = false;
           const end = () => { if (!over) { over = true; done(true); } };
           requestAnimationFrame(() => requestAnimationFrame(end));
           setTimeout(end, 1000);`,
          [],
          SHOT_LIMIT_MS,
        );
        writeFileSync(path.join(screenshotDir, `${name}.png`), await session.screenshot(SHOT_LIMIT_MS));
      } catch (error) {
        process.stderr.write(`screenshot ${name} not taken: ${error.message}\n`);
      }
    },
  };
}

/** The processes whose parent is `pid`. */
function childrenOf(pid) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const parent = /^PPid:\s+(\d+)$/m.exec(readFileSync(`/proc/${name}/status`, 'latin1'));
      if (parent && Number(parent[1]) === pid) found.push(Number(name));
    } catch {
      // Ended meanwhile.
    }
  }
  return found;
}

/** Whether the process runs (a zombie that its parent has not reaped yet has ended). */
function running(pid) {
  try {
    return !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'latin1'));
  } catch {
    return false;
  }
}

/**
 * `prepare({ home, env, invoke })` runs before the app starts, with `invoke([[command, args], ...])`
 * calling native commands in the same data directory (a workspace opened and trusted beforehand);
 * it may answer `{ binary }`, the program to start instead of build/bin/brimvale. `env` adds
 * variables to the app's environment. `screen` is the X server's screen and `windowManager` the
 * window manager that frames the windows there (display.mjs), none unless named.
 */
export async function startDesktopApp({ routes = [], prepare, env: extraEnv = {}, screen, windowManager, pointer = false } = {}) {
  const home = mkdtempSync(path.join(tmpdir(), 'brimvale-e2e-'));
  const display = await startDisplay({ screen, windowManager });
  const codex = installFakeCodex(home);
  const openerLog = path.join(home, 'opener.log');
  writeFileSync(openerLog, '');

  const fake = await startFakeControlPlane(home, routes);
  const env = {
    ...process.env,
    ...codex.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    PATH: `${path.join(sourceDir, 'tests/fake-bin')}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    BRIMVALE_FAKE_OPENER_LOG: openerLog,
    BRIMVALE_DESKTOP_AUTH_LOGIN_URL: `${fake.base}/portal/login`,
    BRIMVALE_DESKTOP_AUTH_SIGNUP_URL: `${fake.base}/portal/signup`,
    // The update check asks the stand-in too (it has no feed unless a test routes one).
    BRIMVALE_DESKTOP_UPDATE_FEED_URL: `${fake.base}/api/runtime-config`,
    no_proxy: '127.0.0.1,localhost',
    NO_PROXY: '127.0.0.1,localhost',
    ...extraEnv,
    DISPLAY: display.name,
  };
  delete env.WAYLAND_DISPLAY;
  delete env.http_proxy;
  delete env.HTTP_PROXY;

  const seeded = spawnSync(
    path.join(binDir, 'brimvale-invoke'),
    ['control_plane_settings_save', JSON.stringify({ apiUrl: fake.base })],
    { env, encoding: 'utf8' },
  );
  if (seeded.status !== 0) throw new Error(`seeding the API address failed: ${seeded.stdout}${seeded.stderr}`);
  const prepared = await prepare?.({ home, env, invoke: (calls) => invokeLines(env, calls) });
  const binary = prepared?.binary ?? path.join(binDir, 'brimvale');

  const driverPort = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${driverPort}`, '--host=127.0.0.1'], {
    env,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const driverBase = `http://127.0.0.1:${driverPort}`;
  await until(() => fetch(`${driverBase}/status`).then((r) => r.ok), { what: 'WebKitWebDriver' });
  const capabilities = { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } };
  const session = await Session.create(driverBase, capabilities);

  const app = {
    home,
    /** The X display of the window (":N"). */
    display: display.name,
    fake,
    codex,
    ...pageActions(session, { pointer }),
    requests: () => fake.requests(),
    openerLines: () => readFileSync(openerLog, 'utf8').split('\n').filter((line) => line && line !== '--end--'),
    /** After a failure: what the data directory and the page held, on standard error. */
    async report() {
      const data = path.join(home, '.local/share/Brimvale');
      const read = (name) => {
        try {
          return JSON.parse(readFileSync(path.join(data, name), 'utf8'));
        } catch {
          return [];
        }
      };
      const lines = ['--- what the window held when the test failed'];
      lines.push(await commandsInFlight(app.session));
      for (const item of read('action-queue.json')) lines.push(`queued ${item.id} (${item.action?.title}): ${item.status}`);
      for (const record of read('execution-records.json')) lines.push(`ran ${record.actionId}: ${record.status} · ${record.summary}`);
      for (const event of read('audit-events.json').slice(0, 12)) lines.push(`audit ${event.kind}: ${event.message}`);
      const text = await app.session
        .execute(`return [...document.querySelectorAll('main, aside')].map((el) => el.innerText).join('\\n---\\n');`, [], 10_000)
        .catch((error) => `(the page could not be read: ${error.message})`);
      lines.push(String(text), '---');
      process.stderr.write(`${lines.join('\n')}\n`);
    },
    /**
     * Ends the window as a logout, a shutdown or its Quit does (SIGTERM to the application, which
     * WebKitWebDriver started), waits until it has ended, and opens it again in the same home:
     * `app.session` and the page actions are the new window's.
     */
    async restart() {
      const window = childrenOf(driver.pid);
      if (window.length !== 1) throw new Error(`expected one window process under WebKitWebDriver, found ${window.join(', ')}`);
      process.kill(window[0], 'SIGTERM');
      await until(() => !running(window[0]), { what: 'the end of the window' });
      await app.session.close().catch(() => undefined);
      Object.assign(app, pageActions(await Session.create(driverBase, capabilities), { pointer }));
    },
    async close() {
      await app.session.close().catch(() => undefined);
      driver.kill('SIGTERM');
      fake.child.kill('SIGTERM');
      // The window's processes (its web process may still be writing its shader cache into the
      // home) end after the driver: the home goes once none of them runs.
      const ended = await waitForProcesses(`HOME=${home}`);
      for (const { pid, command } of ended) process.stderr.write(`ended process ${pid} that outlived the window: ${command}\n`);
      await display.stop();
      rmSync(home, { recursive: true, force: true });
    },
  };
  return app;
}
