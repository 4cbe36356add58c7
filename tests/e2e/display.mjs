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
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';

const SCREEN = '1280x1024x24';

/**
 * Starts an Xvfb on a free display, its screen `screen` ("WIDTHxHEIGHTxDEPTH"); answers
 * `{ name, stop() }` once it accepts connections.
 */
export async function startDisplay({ timeoutMs = 60_000, screen = SCREEN } = {}) {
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
  return {
    name: `:${number}`,
    async stop() {
      if (server.exitCode == null && server.signalCode == null) server.kill('SIGTERM');
      await exited;
    },
  };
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
