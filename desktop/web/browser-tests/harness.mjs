// Browser-test harness: serves the built page on 127.0.0.1, drives Debian's chromium (its headless
// shell) through playwright-core with the fake shell injected, and saves screenshots.
//
//   const app = await startApp();                    // once per test file (or: const app = appPerFile();)
//   const page = await app.open({ script, scheme });  // a fresh page with its own storage
//   await calls(page)                                // [{ command, args }, ...]
//   await shot(page, 'sign-in-idle')                 // build/screenshots/web/sign-in-idle-<scheme>.png
//   await app.close();
import { createServer } from 'node:http';
import { mkdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, afterEach, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(here, '../dist');
export const screenshotDir = process.env.BRIMVALE_SCREENSHOTS ?? path.resolve(here, '../../../build/screenshots/web');
const fakeShellSource = await readFile(path.join(here, 'fake-shell.js'), 'utf8');

export const VIEWPORT = { width: 1680, height: 940 };
/** The native window's user agent on macOS (the pages otherwise run with chromium's Linux one). */
export const MAC_USER_AGENT =
  'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_5) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Safari/605.1.15';
/** What a feed server sends so that the page's origin may read it. */
export const CORS = { 'access-control-allow-origin': '*' };
/**
 * Features switched off in chromium. Chromium keeps only the last --disable-features it is given,
 * so this list repeats playwright-core's own (as of the version in package-lock.json) and adds the
 * address bar's popups: chromium builds both for every window, and every context is a window of
 * its own, so they cost each page opened about two processor seconds (a third of these tests'
 * whole processor time) for a bar that headless windows never show.
 */
const DISABLED_FEATURES = [
  // playwright-core's list
  'AvoidUnnecessaryBeforeUnloadCheckSync',
  'DestroyProfileOnBrowserClose',
  'HttpsUpgrades',
  'HttpsFirstBalancedModeAutoEnable',
  'LensOverlay',
  'MediaRouter',
  'PaintHolding',
  'ThirdPartyStoragePartitioning',
  'AvoidCorsURLLoaderRestartOnRedirect',
  'TcpPortRandomizationWin',
  'OptimizationHints',
  'NetworkTimeServiceQuerying',
  'AimEnabled',
  'PreconnectToSearch',
  'msForceBrowserSignIn',
  'msEdgeUpdateLaunchServicesPreferredVersion',
  // the address bar's popups
  'WebUIOmniboxPopup',
  'WebUIOmniboxAimPopup',
];
/**
 * Measured and left out (whole browser-test run, processor time of node and chromium together,
 * A/B side by side): --in-process-gpu costs about 80% more (760 s against 420 s), and
 * --no-pings, --disable-domain-reliability with more disabled features (Translate, Prerender2,
 * SpareRendererForSitePerProcess, OptimizationGuideModelDownloading and the like) save under 2%,
 * within the noise. playwright-core already passes the usual ones (--disable-dev-shm-usage,
 * --disable-breakpad, --disable-hang-monitor, --disable-renderer-backgrounding, --mute-audio, ...).
 */
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  `--disable-features=${DISABLED_FEATURES.join(',')}`,
];

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
};

/** A static server for a folder on 127.0.0.1; answers every path by its file, "/" by index.html. */
export async function serveFolder(folder) {
  const server = createServer(async (request, response) => {
    const pathname = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(folder, pathname === '/' ? 'index.html' : pathname);
    if (!file.startsWith(folder)) return response.writeHead(403).end();
    try {
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

/**
 * Debian's chromium as its headless shell (package chromium-headless-shell): the same browser
 * without the windowed browser's layers that headless pages never show. Measured on the whole
 * browser-test run, quiet machine: 686 processor seconds against 866 with /usr/bin/chromium
 * (and 171 s against 195 s).
 */
const CHROMIUM = process.env.BRIMVALE_CHROMIUM ?? '/usr/bin/chromium-headless-shell';

/**
 * The tests' pages run their script without V8's optimising compilers (TurboFan, Maglev): a test's
 * page lives a few seconds, too short for the optimised code to pay for its compiling, which took
 * a tenth of the tests' processor time. What the page does is the same; the page's benchmark
 * keeps them, as the native window does.
 */
const TEST_JS_FLAGS = '--js-flags=--no-opt --no-maglev';

/**
 * Launches chromium; Playwright gives every launch a fresh, temporary profile folder. `forTests`
 * adds the tests' V8 flags.
 */
export async function launchChromium({ forTests = false } = {}) {
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: forTests ? [...CHROMIUM_ARGS, TEST_JS_FLAGS] : CHROMIUM_ARGS,
    headless: true,
  });
  return { browser, close: () => browser.close() };
}

/**
 * Starts the server and the browser. `open` gives a fresh page (its own context, so its own local
 * storage) with the fake shell answering from `script`; `storage` is written into local storage
 * before the page's script runs; `clock` installs Playwright's fake clock at that time (ms);
 * `search` is appended to the page address (for example "?window=about"); `routes` maps address
 * patterns to Playwright route handlers installed before the page loads (update feeds);
 * `userAgent` replaces the browser's own (MAC_USER_AGENT makes the page believe it runs on macOS);
 * `init` is a function run in the page before its script (to watch what the page draws from the
 * start).
 */
/** How far before its pause the fake clock starts (see open()). */
const CLOCK_LEAD_MS = 10 * 60 * 1000;

export async function startApp() {
  const server = await serveFolder(distDir);
  const chrome = await launchChromium({ forTests: true });
  const contexts = [];
  return {
    url: server.url,
    async open({ script = {}, scheme = 'dark', storage = {}, clock, search = '', shell = true, routes = {}, userAgent, init } = {}) {
      const context = await chrome.browser.newContext({ viewport: VIEWPORT, ...(userAgent ? { userAgent } : {}) });
      contexts.push(context);
      const page = await context.newPage();
      page.on('pageerror', (error) => {
        page.errors = [...(page.errors ?? []), error];
      });
      if (clock != null) {
        // Time stands still from here on: only advance() runs the page's timers. The fake clock
        // runs at the real pace between the two calls, so it starts well before the moment it is
        // paused at: on a loaded machine more than a second may pass between them. Nothing has
        // loaded yet, so the leap forward to that moment runs no timer of the page.
        await page.clock.install({ time: clock - CLOCK_LEAD_MS });
        await page.clock.pauseAt(clock + 1000);
      }
      const entries = { 'brimvale-color-scheme': scheme, ...storage };
      await page.addInitScript((values) => {
        for (const [key, value] of Object.entries(values)) window.localStorage.setItem(key, value);
      }, entries);
      if (shell) await page.addInitScript(`(${fakeShellSource})(${JSON.stringify(script)});`);
      if (init) await page.addInitScript(init);
      // Update feeds answer 404 unless a test routes them; nothing leaves the machine.
      await page.route('**/api/runtime-config', (route) => route.fulfill({ status: 404, headers: CORS }));
      for (const [pattern, handler] of Object.entries(routes)) await page.route(pattern, handler);
      await page.goto(`${server.url}/index.html${search}`);
      return page;
    },
    /** Closes every page opened so far (and its context), so that they do not pile up over a file. */
    async closePages() {
      for (const context of contexts.splice(0)) await context.close().catch(() => undefined);
    },
    async close() {
      await this.closePages();
      await chrome.close();
      await server.close();
    },
  };
}

/** Every call the page sent, as { command, args }. */
export function calls(page) {
  return page.evaluate(() => window.__fakeShell.calls);
}

/** The names of the commands the page sent, in order. */
export async function commandNames(page) {
  return (await calls(page)).map((call) => call.command);
}

/** Waits until the page has sent one command at least `count` times. */
export function waitForCall(page, command, count = 1) {
  return page.waitForFunction(
    ([name, n]) => window.__fakeShell.calls.filter((call) => call.command === name).length >= n,
    [command, count],
  );
}

/** Scripts (or re-scripts) one command while the page runs. */
export function script(page, command, entry) {
  return page.evaluate(([name, value]) => window.__fakeShell.script(name, value), [command, entry]);
}

/** Saves a full-window screenshot named after the screen, state and colour scheme. */
export async function shot(page, name, schemeName) {
  await mkdir(screenshotDir, { recursive: true });
  const scheme = schemeName ?? (await page.evaluate(() => document.documentElement.getAttribute('data-theme') ?? 'none'));
  await page.screenshot({ path: path.join(screenshotDir, `${name}-${scheme}.png`), animations: 'disabled' });
}

/**
 * Lets every task the page has queued run: the fake shell answers at once, and React renders and
 * runs its effects in tasks of its own. A round trip through a message channel (which the fake
 * clock leaves alone) after each of them; no time is waited out.
 */
export async function settle(page, rounds = 25) {
  for (let i = 0; i < rounds; i++)
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve();
          channel.port2.postMessage(0);
        }),
    );
}

/** Runs the page's timers forward (fake clock). */
export function advance(page, ms) {
  return page.clock.runFor(ms);
}

/**
 * Starts the app before a test file's tests and closes it after them, and each test's pages after
 * that test; `open` is `startApp().open`.
 */
export function appPerFile() {
  let app;
  before(async () => {
    app = await startApp();
  });
  afterEach(async () => {
    await app?.closePages();
  });
  after(async () => {
    await app?.close();
  });
  return { open: (options) => app.open(options) };
}

// The workbench's landmarks as the tests find them.
export const nav = (page, name) => page.getByRole('navigation', { name: 'Brimvale workflow' }).getByRole('button', { name });
export const tab = (page, name) => page.getByRole('tab', { name: new RegExp(`^${name}`) });
export const panel = (page) => page.getByRole('complementary', { name: 'Approval inbox side panel' });
export const main = (page) => page.getByRole('main');
export const region = (page, name) => page.getByRole('region', { name });
export const card = (scope, title) => scope.getByRole('article', { name: title });

/** The arguments of every call of one command, in order. */
export const argsOf = async (page, command) =>
  (await calls(page)).filter((call) => call.command === command).map((call) => call.args);
