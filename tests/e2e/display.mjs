// The X server and the processes of one window test.
//
// Every window test runs on an Xvfb of its own. Xvfb takes a free display number itself
// (-displayfd) and writes it once it accepts connections, so two servers that start at once never
// take the same number; `xvfb-run -a` picks the number first and starts the server after, and two
// of them starting together could pick the same one, and one of them then did not start.
//
// A test's processes (the driver, the window and WebKit's helpers behind it) carry the test's
// HOME in their environment: once the driver has gone, `waitForProcesses` waits until none of them
// runs, so the home is removed only when nothing writes into it any more.
//
// A test may have a window manager on its server (`windowManager: 'openbox'`, Debian's openbox,
// which frames every window with a title bar and borders): the frame is then part of what the
// screen must hold (`framedWindows`, read with xprop and xwininfo of x11-utils).
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const SCREEN = '1280x1024x24';
const WINDOW_MANAGERS = { openbox: ['/usr/bin/openbox', '--sm-disable'] };

/**
 * Starts an Xvfb on a free display, its screen `screen` ("WIDTHxHEIGHTxDEPTH"), and on it the
 * window manager `windowManager` when one is named; answers `{ name, stop() }` once the server
 * accepts connections and the window manager has taken the screen.
 */
export async function startDisplay({ timeoutMs = 60_000, screen = SCREEN, windowManager } = {}) {
  // setpriv: the server ends with the test process, even when that one is killed.
  const server = spawn(
    '/usr/bin/setpriv',
    ['--pdeathsig', 'TERM', '--', '/usr/bin/Xvfb', '-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  let said = '';
  server.stderr.on('data', (chunk) => {
    said = (said + chunk).slice(-4000);
  });
  const exited = new Promise((resolve) => server.once('exit', (code, signal) => resolve(signal ?? code)));
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb wrote no display number within ${timeoutMs} ms`)), timeoutMs);
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    exited.then((how) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended (${how}) before it took a display`));
    });
    server.once('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  }).catch((error) => {
    server.kill('SIGKILL');
    throw new Error(`${error.message}\n${said}`);
  });
  const name = `:${number}`;
  const manager = windowManager ? await startWindowManager(name, windowManager, timeoutMs).catch(async (error) => {
    server.kill('SIGTERM');
    await exited;
    throw error;
  }) : null;
  return {
    name,
    async stop() {
      await manager?.stop();
      if (server.exitCode == null && server.signalCode == null) server.kill('SIGTERM');
      await exited;
    },
  };
}

/** Runs xprop (`args`) on `display`; its output. */
const xprop = (display, args) => execFileSync('/usr/bin/xprop', args, { env: { DISPLAY: display }, encoding: 'utf8' });

/** The numbers of an xprop line `NAME(TYPE) = 1, 2, 3`; none when the property is not set. */
function cardinals(text, property) {
  const line = text.split('\n').find((l) => l.startsWith(`${property}(`));
  const values = line?.split('=')[1];
  return values ? values.split(',').map((v) => Number(v.trim())) : [];
}

/** Starts the window manager `which` on `display`, its own HOME a temporary folder; it has taken
 *  the screen once the root window names its check window (_NET_SUPPORTING_WM_CHECK) and the work
 *  area (_NET_WORKAREA). */
async function startWindowManager(display, which, timeoutMs) {
  const command = WINDOW_MANAGERS[which];
  if (!command) throw new Error(`no window manager ${which}`);
  const home = mkdtempSync(path.join(tmpdir(), `brimvale-${which}-`));
  const manager = spawn('/usr/bin/setpriv', ['--pdeathsig', 'TERM', '--', ...command], {
    env: { DISPLAY: display, HOME: home, PATH: '/usr/bin:/bin' },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let said = '';
  manager.stderr.on('data', (chunk) => {
    said = (said + chunk).slice(-4000);
  });
  const exited = new Promise((resolve) => manager.once('exit', (code, signal) => resolve(signal ?? code)));
  const stop = async () => {
    if (manager.exitCode == null && manager.signalCode == null) manager.kill('SIGTERM');
    await exited;
    rmSync(home, { recursive: true, force: true });
  };
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (manager.exitCode != null || manager.signalCode != null) {
      await stop();
      throw new Error(`${which} ended before it took the screen\n${said}`);
    }
    const root = xprop(display, ['-root', '_NET_SUPPORTING_WM_CHECK', '_NET_WORKAREA']);
    if (/window id # 0x/.test(root) && cardinals(root, '_NET_WORKAREA').length >= 4) return { stop };
    if (Date.now() > end) {
      await stop();
      throw new Error(`${which} did not take the screen within ${timeoutMs} ms\n${said}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/**
 * The windows the window manager on `display` manages, each with the frame it draws: `{ id,
 * title, inner: { x, y, width, height }, extents: { left, right, top, bottom }, frame: { x, y,
 * width, height } }`, and the screen's work area: `{ workArea: { x, y, width, height }, windows }`.
 */
export function framedWindows(display) {
  const root = xprop(display, ['-root', '_NET_WORKAREA', '_NET_CLIENT_LIST']);
  const [x, y, width, height] = cardinals(root, '_NET_WORKAREA');
  const ids = root.match(/_NET_CLIENT_LIST\(WINDOW\): window id # (.*)/)?.[1].split(',').map((id) => id.trim()).filter((id) => /^0x[0-9a-f]+$/i.test(id)) ?? [];
  const windows = ids.map((id) => {
    const info = execFileSync('/usr/bin/xwininfo', ['-id', id], { env: { DISPLAY: display }, encoding: 'utf8' });
    const number = (label) => Number(info.match(new RegExp(`${label}:\\s*(-?\\d+)`))[1]);
    const inner = { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'), height: number('Height') };
    const [left = 0, right = 0, top = 0, bottom = 0] = cardinals(xprop(display, ['-id', id, '_NET_FRAME_EXTENTS']), '_NET_FRAME_EXTENTS');
    return {
      id,
      title: info.match(/xwininfo: Window id: \S+ "(.*)"/)?.[1] ?? '',
      inner,
      extents: { left, right, top, bottom },
      frame: { x: inner.x - left, y: inner.y - top, width: inner.width + left + right, height: inner.height + top + bottom },
    };
  });
  return { workArea: { x, y, width, height }, windows };
}

/** The processes whose environment holds `entry` (for example `HOME=/tmp/brimvale-e2e-x`). */
export function processesWith(entry) {
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${name}/environ`, 'latin1').split('\0').includes(entry)) found.push(Number(name));
    } catch {
      // Ended meanwhile, or not ours.
    }
  }
  return found;
}

/**
 * Waits until no process holds `entry` in its environment. Those still running after `timeoutMs`
 * are ended (SIGKILL) and waited for; answers the ones that had to be ended.
 */
export async function waitForProcesses(entry, { timeoutMs = 30_000 } = {}) {
  const end = Date.now() + timeoutMs;
  let left = processesWith(entry);
  while (left.length > 0 && Date.now() < end) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    left = processesWith(entry);
  }
  const killed = left.map((pid) => ({ pid, command: commandLine(pid) }));
  for (const { pid } of killed) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  const last = Date.now() + 10_000;
  while (killed.length > 0 && processesWith(entry).length > 0 && Date.now() < last)
    await new Promise((resolve) => setTimeout(resolve, 50));
  return killed;
}

function commandLine(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0').join(' ').trim();
  } catch {
    return '?';
  }
}
