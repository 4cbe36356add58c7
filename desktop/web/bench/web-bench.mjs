// Bundle size and first paint of the page against an empty React 19 page built with the same
// Vite configuration. Prints both ratios; fails when the page's Brotli bytes (script and
// stylesheet) pass 4.0 times the empty page's (deterministic). First paint is a benchmark only:
// reported, never checked.
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { build } from 'vite';
import { launchChromium, serveFolder, VIEWPORT } from '../browser-tests/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, '..');
const LOADS = 15;
const BUNDLE_LIMIT = 4.0;

async function buildBaseline() {
  const root = mkdtempSync(path.join(tmpdir(), 'brimvale-bench-'));
  mkdirSync(path.join(root, 'src'));
  writeFileSync(
    path.join(root, 'index.html'),
    '<!doctype html>\n<html lang="en">\n  <head>\n    <meta charset="UTF-8" />\n    <title>Baseline</title>\n' +
      '    <script type="module" src="/src/main.jsx"></script>\n  </head>\n  <body>\n    <div id="root"></div>\n  </body>\n</html>\n',
  );
  writeFileSync(
    path.join(root, 'src/main.jsx'),
    "import { StrictMode } from 'react';\nimport { createRoot } from 'react-dom/client';\n" +
      "createRoot(document.getElementById('root')).render(<StrictMode><p>Brimvale</p></StrictMode>);\n",
  );
  await build({
    configFile: path.join(webDir, 'vite.config.ts'),
    root,
    logLevel: 'silent',
    resolve: { alias: { react: path.join(webDir, 'node_modules/react'), 'react-dom': path.join(webDir, 'node_modules/react-dom') } },
    build: { outDir: path.join(root, 'dist'), emptyOutDir: true },
  });
  return { root, dist: path.join(root, 'dist') };
}

function brotliBytes(dist) {
  const assets = path.join(dist, 'assets');
  let total = 0;
  for (const name of readdirSync(assets)) {
    if (!name.endsWith('.js') && !name.endsWith('.css')) continue;
    const compressed = brotliCompressSync(readFileSync(path.join(assets, name)), {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
    });
    total += compressed.length;
  }
  return total;
}

const fakeShell = readFileSync(path.join(webDir, 'browser-tests/fake-shell.js'), 'utf8');
const signedOut = {
  auth_status: { value: { status: 'idle', session: null, error: null } },
  developer_options_access_get: { value: { remembered: false, userId: null, grantedAt: null } },
  control_plane_settings_get: {
    value: {
      apiUrl: 'http://127.0.0.1:8787',
      installationId: null,
      registeredAt: null,
      lastCheckedAt: null,
      lastEventSyncedAt: null,
      eventSyncBaselineAt: null,
    },
  },
};

async function firstPaint(browser, url) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  await page.addInitScript(`(${fakeShell})(${JSON.stringify(signedOut)});`);
  await page.goto(url);
  const fcp = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const find = () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime;
        const now = find();
        if (now != null) return resolve(now);
        new PerformanceObserver(() => {
          const value = find();
          if (value != null) resolve(value);
        }).observe({ type: 'paint', buffered: true });
      }),
  );
  await context.close();
  return fcp;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const baseline = await buildBaseline();
try {
  const pageBytes = brotliBytes(path.join(webDir, 'dist'));
  const baselineBytes = brotliBytes(baseline.dist);
  const bundleRatio = pageBytes / baselineBytes;

  const pageServer = await serveFolder(path.join(webDir, 'dist'));
  const baselineServer = await serveFolder(baseline.dist);
  const chrome = await launchChromium();
  const times = { page: [], baseline: [] };
  try {
    for (let i = 0; i < LOADS; i++) {
      times.baseline.push(await firstPaint(chrome.browser, `${baselineServer.url}/index.html`));
      times.page.push(await firstPaint(chrome.browser, `${pageServer.url}/index.html`));
    }
  } finally {
    await chrome.close();
    await pageServer.close();
    await baselineServer.close();
  }
  const paintRatio = median(times.page) / median(times.baseline);

  console.log(`bundle (Brotli, script + stylesheet): page ${pageBytes} B, empty React page ${baselineBytes} B, ` +
    `ratio ${bundleRatio.toFixed(2)} (limit ${BUNDLE_LIMIT.toFixed(1)})`);
  console.log(`first contentful paint (median of ${LOADS}): page ${median(times.page).toFixed(1)} ms, ` +
    `empty React page ${median(times.baseline).toFixed(1)} ms, ratio ${paintRatio.toFixed(2)} (target 2.0, not checked)`);
  if (bundleRatio > BUNDLE_LIMIT) {
    console.error(`the page's bundle is ${bundleRatio.toFixed(2)} times the empty page's, above ${BUNDLE_LIMIT}`);
    process.exitCode = 1;
  }
} finally {
  rmSync(baseline.root, { recursive: true, force: true });
}
