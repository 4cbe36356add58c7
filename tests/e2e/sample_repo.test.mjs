// The sample repository's validation command, `npm run test`, as the road test and scripts/demo.sh
// run it, asks no registry anything: its .npmrc turns off npm's update check. npm runs under the
// node that runs this file (ctest's, found when the build was configured), with a HOME and an npm
// cache of its own, every registry and proxy address pointing at a loopback listener that records
// each request, and CI=false, which keeps npm's update check on where a CI variable would have
// turned it off. Nothing of the calling environment is passed on.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, realpathSync, rmSync, unlinkSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { git, sampleRepository } from './sample_repo.mjs';

// npm's own script, run by this node rather than by whatever `node` its first line would find.
const npmCli = realpathSync(process.env.BRIMVALE_NPM ?? path.join(path.dirname(process.execPath), 'npm'));

let listener;
let registry;
const requests = [];
const homes = [];

before(async () => {
  listener = http.createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    response.writeHead(404, { connection: 'close' }).end();
  });
  listener.on('connect', (request, socket) => {
    requests.push(`CONNECT ${request.url}`);
    socket.destroy();
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  registry = `http://127.0.0.1:${listener.address().port}/`;
});

after(() => {
  listener?.close();
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

/** A fresh sample repository in a HOME of its own, with or without its .npmrc. */
function sample(withNpmrc) {
  const home = mkdtempSync(path.join(tmpdir(), 'brimvale-sample-'));
  homes.push(home);
  const { repo } = sampleRepository(home);
  if (!withNpmrc) unlinkSync(path.join(repo, '.npmrc'));
  return { home, repo };
}

/** Runs npm in the repository; answers its exit code, its output and the requests it sent. */
function npm({ home, repo }, args) {
  const env = {
    HOME: home,
    // `node test.js` finds this node, and the scripts' shell is named outright.
    PATH: path.dirname(process.execPath),
    npm_config_script_shell: '/bin/sh',
    npm_config_cache: path.join(home, '.npm'),
    npm_config_registry: registry,
    HTTPS_PROXY: registry,
    HTTP_PROXY: registry,
    https_proxy: registry,
    http_proxy: registry,
    CI: 'false',
  };
  const before = requests.length;
  return new Promise((resolve) => {
    execFile(process.execPath, [npmCli, ...args], { cwd: repo, env }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code : 0, output: stdout + stderr, sent: requests.slice(before) }),
    );
  });
}

test('the .npmrc is committed: the checkout starts clean', () => {
  assert.equal(git(sample(true).repo, 'status', '--porcelain'), '');
});

test('npm run test in the sample repository sends no request', async () => {
  const run = await npm(sample(true), ['run', 'test']);
  // The sample's test fails until the road's drafts fix src/body.js; it ran all the same.
  assert.match(run.output, /> node test\.js/);
  assert.match(run.output, /Unexpected end of JSON input/);
  assert.equal(run.code, 1, run.output);
  assert.deepEqual(run.sent, []);
  assert.doesNotMatch(run.output, /npm notice|New \w+ version of npm/);
});

test("npm's update check is off in the sample repository, and only because of its .npmrc", async () => {
  // [with the .npmrc, what npm's setting is there]
  for (const [withNpmrc, expected] of [
    [true, 'false'],
    [false, 'true'],
  ]) {
    const run = await npm(sample(withNpmrc), ['config', 'get', 'update-notifier']);
    assert.equal(run.code, 0, run.output);
    assert.equal(run.output.trim().split('\n')[0], expected, run.output);
  }
});

test('the listener sees what npm asks a registry', async () => {
  // Were the registry or proxy settings not honoured, the first test could not see a request.
  const run = await npm(sample(true), ['view', 'npm', 'version']);
  assert.notEqual(run.code, 0, run.output);
  assert.ok(run.sent.some((request) => request.includes('/npm')), JSON.stringify(run.sent));
});
