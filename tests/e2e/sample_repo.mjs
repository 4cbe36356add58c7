// The sample checkout of acme/app that the road test and scripts/demo.sh work in: one file,
// src/body.js, with a test that the road's drafts make pass (and that a test can hold while it
// runs, through HOLD_TEST), and an origin
// "https://github.com/acme/app.git" that Git fetches from and pushes to a bare repository beside
// it (url.<bare>.insteadOf), so nothing leaves the machine. Its .npmrc turns off npm's update
// check, which would otherwise ask the npm registry for a newer npm on each `npm run test`.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export const BODY = 'exports.parse = (text) => JSON.parse(text);\n';
export const FIXED_BODY = "exports.parse = (text) => (text.trim() === '' ? null : JSON.parse(text));\n";
export const REVIEWED_BODY = "exports.parse = (text) => {\n  const body = text.trim();\n  return body === '' ? null : JSON.parse(body);\n};\n";
export const OBJECTIVE = 'Answer null for an empty webhook body.';
export const FIX_SUMMARY = 'Trim once before parsing (review fix).';

/** The FIFO in a checkout that holds its `npm run test` while it runs (inside .git, so no change of the tree). */
export const HOLD_TEST = '.git/hold-test';

export const git = (cwd, ...args) => execFileSync('git', args, { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();

/** Makes {home}/src/app with its bare origin {home}/remote/app.git; answers both paths. */
export function sampleRepository(home, user = { name: 'Dana Dev', email: 'dev@example.com' }) {
  const repo = path.join(home, 'src/app');
  const bare = path.join(home, 'remote/app.git');
  mkdirSync(path.join(repo, 'src'), { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.name', user.name);
  git(repo, 'config', 'user.email', user.email);
  writeFileSync(path.join(repo, 'package.json'), '{"name":"app","scripts":{"test":"node test.js"}}\n');
  writeFileSync(path.join(repo, 'package-lock.json'), '{"lockfileVersion":3}\n');
  writeFileSync(path.join(repo, '.npmrc'), 'update-notifier=false\n');
  writeFileSync(
    path.join(repo, 'test.js'),
    [
      // A test that wants the run held makes HOLD_TEST a FIFO: the run reads it first, and
      // waits there for as long as the test holds its other end open.
      `const hold = '${HOLD_TEST}';`,
      "if (require('node:fs').existsSync(hold)) require('node:fs').readFileSync(hold);",
      "require('node:assert').equal(require('./src/body.js').parse(''), null);",
      '',
    ].join('\n'),
  );
  writeFileSync(path.join(repo, 'src/body.js'), BODY);
  git(repo, 'add', '-A');
  git(repo, 'commit', '-q', '-m', 'Start');
  execFileSync('git', ['clone', '-q', '--bare', repo, bare]);
  git(repo, 'remote', 'add', 'origin', 'https://github.com/acme/app.git');
  git(repo, 'config', `url.${bare}.insteadOf`, 'https://github.com/acme/app.git');
  git(repo, 'fetch', '-q', 'origin');
  return { repo, bare };
}
