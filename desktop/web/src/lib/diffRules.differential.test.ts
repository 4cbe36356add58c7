// The rules both readers hold a preview to, read by the native checks (the brimvale-diff-probe
// executable that BRIMVALE_DIFF_PROBE names) and by this page, on diffs made to hit each rule: the
// layout of each file's diff (empty lines at the start, a format-patch signature, git's header
// lines, GNU diff's command line, markers in UTF-8 bytes, the file's header once), and the rules
// of the file changes (a file once per preview, /dev/null, modes and the "index " line, change
// types, GNU diff's names dated the epoch), against a real repository. Node only.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { diffFault } from './diff';
import { previewFileProblems, type PreviewFileChange } from './diffFiles';

const probe = process.env.BRIMVALE_DIFF_PROBE;

type ProbeAnswer = {
  structure: string | null;
  workspace: string | null;
  layouts: ({ kind: string; line: number } | null)[];
};

const names = '--- a/f.txt\n+++ b/f.txt\n';
const edit = `${names}@@ -1,2 +1,2 @@\n-one\n+ONE\n two\n`;
const gitEdit = `diff --git a/f.txt b/f.txt\nindex 1234567..89abcde 100644\n${edit}`;
const created = 'diff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n@@ -0,0 +1 @@\n+x\n';
const deleted = 'diff --git a/f.txt b/f.txt\ndeleted file mode 100644\n--- a/f.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-one\n-two\n';
const runEdit = '@@ -1 +1 @@\n-echo a\n+echo b\n';
const EPOCH = '1970-01-01 00:00:00.000000000 +0000';
const DATE = '2024-05-02 10:00:00.000000000 +0200';
const gnuNames = (name: string, oldStamp: string, newStamp: string) => `--- a/${name}\t${oldStamp}\n+++ b/${name}\t${newStamp}\n`;
const file = (unifiedDiff: string, changeType: PreviewFileChange['changeType'] = 'modify', filePath = 'f.txt'): PreviewFileChange => ({
  path: filePath,
  changeType,
  unifiedDiff,
});

// Each case: its file changes, and whether the readers must refuse it ("native": only the native
// checks, which read the names in the headers; the page reads a rename's layout alike).
const cases: [string, PreviewFileChange[], boolean | 'native'][] = [
  ['an edit', [file(edit)], false],
  ['an edit as git writes it', [file(gitEdit)], false],
  ['empty lines at the start', [file(`\n\r\n${edit}`)], false],
  ['a line after empty lines at the start', [file(`\n+evil\n${edit}`)], true],
  ['a format-patch signature', [file(`${gitEdit}-- \n2.43.0\n\n`)], false],
  ['a signature without a version', [file(`${gitEdit}-- \n`)], true],
  ['a marker of 12 bytes in 7 characters', [file(`${created}\\ ééééé\n`, 'create', 'new.txt')], false],
  ['a marker of 10 bytes in 6 characters', [file(`${created}\\ éééé\n`, 'create', 'new.txt')], true],
  ['a rename as git writes it', [file(`diff --git a/f.txt b/g.txt\nsimilarity index 90%\nrename from f.txt\nrename to g.txt\n`)], 'native'],
  ['the file header again', [file(`${edit}${names}@@ -2 +2 @@\n-two\n+TWO\n`)], true],
  ['a mode change, then the file again', [file(`diff --git a/f.txt b/f.txt\nold mode 100644\nnew mode 100755\n${gitEdit}`)], true],
  ['a mode change', [file('diff --git a/f.txt b/f.txt\nold mode 100644\nnew mode 100755\n')], false],
  ['a mode of 100700', [file('diff --git a/f.txt b/f.txt\nold mode 100644\nnew mode 100700\n')], true],
  ['a file twice', [file(edit), file(`${names}@@ -2 +2 @@\n-two\n+TWO\n`)], true],
  ['/dev/null on both sides', [file('--- /dev/null\n+++ /dev/null\n@@ -0,0 +1 @@\n+x\n', 'create', 'dev/null')], true],
  ['a creation', [file(created, 'create', 'new.txt')], false],
  ['a creation marked as modified', [file(created, 'modify', 'new.txt')], true],
  ['a deletion', [file(deleted, 'delete')], false],
  ['a deletion marked as modified', [file(deleted)], true],
  ['an edit marked as deleted', [file(edit, 'delete')], true],
  ['an edit marked as created', [file(edit, 'create')], true],
  // An "index " line's mode is no mode of the file: git keeps the file's own.
  ['an index line naming 100644 on an executable', [file(`diff --git a/run.sh b/run.sh\nindex 1111111..2222222 100644\n--- a/run.sh\n+++ b/run.sh\n${runEdit}`, 'modify', 'run.sh')], false],
  ['an index line naming 100700', [file(`diff --git a/f.txt b/f.txt\nindex 1234567..89abcde 100700\n${edit}`)], false],
  // GNU diff: its command line, and names dated the epoch for a side without a file.
  ['a GNU diff with its command line', [file(`diff -ruN a/f.txt b/f.txt\n${gnuNames('f.txt', DATE, DATE)}@@ -1,2 +1,2 @@\n-one\n+ONE\n two\n`)], false],
  ['a GNU diff of a new file', [file(`diff -ruN a/new.txt b/new.txt\n${gnuNames('new.txt', EPOCH, DATE)}@@ -0,0 +1 @@\n+x\n`, 'create', 'new.txt')], false],
  ['a GNU diff of a deleted file', [file(`diff -ruN a/f.txt b/f.txt\n${gnuNames('f.txt', DATE, EPOCH)}@@ -1,2 +0,0 @@\n-one\n-two\n`, 'delete')], false],
  ['a GNU diff of a new file marked as modified', [file(`${gnuNames('new.txt', EPOCH, DATE)}@@ -0,0 +1 @@\n+x\n`, 'modify', 'new.txt')], true],
  ['a GNU command line without a hunk after its names', [file(`diff -ruN a/f.txt b/f.txt\n${names}`)], true],
];

describe.skipIf(!probe)('the rules of a preview, read by the native checks and this page', () => {
  let root = '';
  beforeAll(() => {
    root = mkdtempSync(path.join(tmpdir(), 'brimvale-diff-rules-'));
    const git = (...args: string[]) => {
      const run = spawnSync('git', args, { cwd: root, encoding: 'utf8', env: { ...process.env, GIT_CONFIG_NOSYSTEM: '1', GIT_CONFIG_GLOBAL: '/dev/null' } });
      if (run.status !== 0) throw new Error(`git ${args.join(' ')}: ${run.stderr}`);
    };
    git('init', '-q');
    writeFileSync(path.join(root, 'f.txt'), 'one\ntwo\n');
    writeFileSync(path.join(root, 'run.sh'), 'echo a\n', { mode: 0o755 });
    git('add', '-A');
    git('-c', 'user.name=Probe', '-c', 'user.email=probe@example.com', 'commit', '-qm', 'base');
  });
  afterAll(() => rmSync(root, { recursive: true, force: true }));

  it('agree on each rule', () => {
    const request = cases.map(([, files]) => JSON.stringify({ root, files })).join('\n');
    const run = spawnSync(probe!, [], { input: `${request}\n`, encoding: 'utf8' });
    expect(run.status, run.stderr).toBe(0);
    const answers = run.stdout
      .split('\n')
      .filter((line) => line !== '')
      .map((line) => JSON.parse(line) as ProbeAnswer);
    const seen = cases.map(([name, files], i) => {
      const faults = files.map((change) => diffFault(change.unifiedDiff));
      const layouts = faults.map((fault) => fault && { kind: fault.kind, line: fault.line });
      const pageRefuses = faults.some((fault) => fault != null) || previewFileProblems(files).some((problem) => problem != null);
      const native = answers[i];
      return { name, layouts, pageRefuses, nativeLayouts: native.layouts, nativeRefuses: (native.structure ?? native.workspace) != null };
    });
    expect(seen.map(({ name, nativeLayouts }) => ({ name, layouts: nativeLayouts }))).toEqual(
      seen.map(({ name, layouts }) => ({ name, layouts })),
    );
    expect(seen.map(({ name, nativeRefuses }) => ({ name, refused: nativeRefuses }))).toEqual(
      cases.map(([name, , refused]) => ({ name, refused: refused !== false })),
    );
    expect(seen.map(({ name, pageRefuses }) => ({ name, refused: pageRefuses }))).toEqual(cases.map(([name, , refused]) => ({ name, refused: refused === true })));
  });
});

if (!probe) it.skip('needs BRIMVALE_DIFF_PROBE to name the built brimvale-diff-probe (build/bin/brimvale-diff-probe)', () => {});
