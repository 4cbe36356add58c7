// Patch previews run the whole road, as the page runs them: queued, approved and executed by the
// real native handlers (`brimvale-invoke --lines` in a temporary home) on real git repositories.
// The previews are git's own diffs of random changes, in five forms (default, -U10,
// --function-context, histogram and -U0), and seeded random mutations of them. Every preview
// that runs must leave the working copy exactly as the review shows it: each changed file's bytes
// and mode equal what `shownResult` computes from the page's reading of the diff, and, when the
// probe (BRIMVALE_DIFF_PROBE) answers its "shown" field, what the native reader shows. A preview
// that is refused, or whose run fails, must leave the working copy untouched. Node only.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, lstatSync, mkdirSync, readdirSync, readFileSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokePath, startBridge, temporaryHome } from '../testing/nativeBridge.node';
import { shownResult, type FileState } from './shownResult';
import { generator, type Random } from '../testing/seededRandom';

const probe = process.env.BRIMVALE_DIFF_PROBE;

type ChangeType = 'modify' | 'create' | 'delete';
type FileChange = { path: string; changeType: ChangeType; unifiedDiff: string };
type Preview = { name: string; scenario: Scenario; files: FileChange[] };
type Tree = Map<string, FileState>;
type Scenario = { root: string; workspaceId: string; base: Tree };

/** What the native reader shows for one file change: null when it shows none (see the probe). */
type NativeShown = { text: string | null; mode: string | null } | null;


// File lines: few and repeated, so that a hunk's context also stands elsewhere in the file, and
// some that look like a diff's own lines once git prefixes them.
const CONTENT = ['alpha', 'beta', 'gamma', '', 'end', '  return 1', 'function f() {', '}', '-- x', '++ y', '\\ No', 'alpha'];

// Lines a mutation inserts into a diff.
const INSERTED = [' alpha', '+evil', '-alpha', ' ', '', '\\ No newline at end of file', 'old mode 100644', 'new mode 100755'];

const gitEnv = {
  PATH: '/usr/bin:/bin',
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: 'Probe',
  GIT_AUTHOR_EMAIL: 'probe@example.com',
  GIT_COMMITTER_NAME: 'Probe',
  GIT_COMMITTER_EMAIL: 'probe@example.com',
  LC_ALL: 'C',
};

function git(root: string, args: string[]): string {
  const run = spawnSync('/usr/bin/git', args, { cwd: root, env: gitEnv, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (run.error) throw run.error;
  if (run.status !== 0) throw new Error(`git ${args.join(' ')} failed: ${run.stderr}`);
  return run.stdout;
}

/** Every file of the working copy but .git, with its text and its git mode. */
function readTree(root: string): Tree {
  const tree: Tree = new Map();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (dir === root && name === '.git') continue;
      const stat = lstatSync(full);
      if (stat.isDirectory()) walk(full);
      else {
        const mode = stat.isSymbolicLink() ? '120000' : stat.mode & 0o100 ? '100755' : '100644';
        tree.set(path.relative(root, full), { text: readFileSync(full, 'utf8'), mode });
      }
    }
  };
  walk(root);
  return tree;
}

/** The first difference of two trees, in words; null when they are equal byte for byte. */
function treeDifference(written: Tree, shown: Tree): string | null {
  const paths = [...new Set([...written.keys(), ...shown.keys()])].sort();
  for (const name of paths) {
    const [w, s] = [written.get(name), shown.get(name)];
    if (!w) return `${name}: shown as ${JSON.stringify(s)}, not written`;
    if (!s) return `${name}: written as ${JSON.stringify(w.text.slice(0, 200))}, not shown`;
    if (w.mode !== s.mode) return `${name}: written with mode ${w.mode}, shown with ${s.mode}`;
    if (w.text !== s.text) {
      const [wl, sl] = [w.text.split('\n'), s.text.split('\n')];
      let line = 0;
      while (wl[line] === sl[line]) line++;
      return `${name}: line ${line + 1} written as ${JSON.stringify(wl[line] ?? '<end>')}, shown as ${JSON.stringify(sl[line] ?? '<end>')}`;
    }
  }
  return null;
}

const fileText = (lines: string[], finalNewline: boolean, eol: string) =>
  lines.join(eol) + (finalNewline && lines.length > 0 ? eol : '');

/** Replaces, inserts and removes a few lines, now and then only a carriage return. */
function edited(random: Random, lines: string[]): string[] {
  const out = [...lines];
  for (let steps = 1 + random.int(4); steps > 0; steps--) {
    const at = random.int(out.length + 1);
    const step = random.int(7);
    if (step === 0 && at < out.length) out[at] = `${out[at]}\r`;
    else if (step <= 2 && at < out.length) out[at] = random.pick(CONTENT);
    else if (step <= 4 || out.length === 0) out.splice(at, 0, ...Array.from({ length: 1 + random.int(3) }, () => random.pick(CONTENT)));
    else out.splice(Math.min(at, out.length - 1), 1 + random.int(2));
  }
  if (out.join('\n') === lines.join('\n')) out.push(`changed ${random.int(1000)}`);
  return out;
}

const FORMS: [string, string[]][] = [
  ['default', []],
  ['-U10', ['-U10']],
  ['--function-context', ['--function-context']],
  ['histogram', ['--histogram']],
  ['-U0', ['-U0']],
];

/** git's diff of the staged change, one file change per "diff --git " block. */
function gitDiffs(root: string, paths: string[], form: string[]): FileChange[] {
  const diff = git(root, ['diff', '--cached', '--no-color', '--no-ext-diff', '--no-renames', '--src-prefix=a/', '--dst-prefix=b/', ...form]);
  return diff
    .split(/^(?=diff --git )/m)
    .filter((part) => part !== '')
    .map((unifiedDiff) => {
      const header = unifiedDiff.slice(0, unifiedDiff.indexOf('\n'));
      const name = paths.find((p) => header === `diff --git a/${p} b/${p}`);
      if (!name) throw new Error(`no generated path in ${header}`);
      const changeType: ChangeType = /^new file mode /m.test(unifiedDiff) ? 'create' : /^deleted file mode /m.test(unifiedDiff) ? 'delete' : 'modify';
      return { path: name, changeType, unifiedDiff };
    });
}

/**
 * A repository on main whose origin names acme/app, with files committed: plain, with a space in
 * the name, with CRLF lines, with or without a last line feed, some executable. Random changes to
 * them (edits, mode changes, deletions, new files, some empty) are staged, git's diffs of them are
 * taken in every form, and the working copy is put back as committed.
 */
function makeScenario(random: Random, root: string): { paths: string[]; forms: [string, FileChange[]][] } {
  mkdirSync(path.join(root, 'src'), { recursive: true });
  git(root, ['init', '-q', '-b', 'main']);
  git(root, ['remote', 'add', 'origin', 'https://github.com/acme/app.git']);
  const names = ['src/a.txt', 'src/b.txt', 'docs/my notes.txt', 'src/crlf.txt', 'run.sh', 'src/c.txt'];
  mkdirSync(path.join(root, 'docs'));
  const files = names.map((name) => ({
    name,
    lines: Array.from({ length: 3 + random.int(25) }, () => random.pick(CONTENT)),
    finalNewline: random.chance(0.8),
    eol: name.includes('crlf') ? '\r\n' : '\n',
  }));
  for (const file of files) writeFileSync(path.join(root, file.name), fileText(file.lines, file.finalNewline, file.eol));
  chmodSync(path.join(root, 'run.sh'), 0o755);
  git(root, ['add', '-A']);
  git(root, ['commit', '-qm', 'base']);
  for (const file of files) {
    const where = path.join(root, file.name);
    const what = file.name === 'src/a.txt' ? 1 : random.int(12);
    if (what === 0) unlinkSync(where);
    else if (what === 1) chmodSync(where, file.name === 'run.sh' ? 0o644 : 0o755);
    else if (what === 2) continue;
    else {
      if (what === 3) chmodSync(where, file.name === 'run.sh' ? 0o644 : 0o755);
      const finalNewline = random.chance(0.15) ? !file.finalNewline : file.finalNewline;
      writeFileSync(where, fileText(edited(random, file.lines), finalNewline, file.eol));
    }
  }
  const created: string[] = [];
  for (let i = random.int(3); i > 0; i--) {
    const name = `src/new ${i}.txt`;
    const lines = random.chance(0.2) ? [] : Array.from({ length: 1 + random.int(6) }, () => random.pick(CONTENT));
    writeFileSync(path.join(root, name), fileText(lines, random.chance(0.8), '\n'));
    created.push(name);
  }
  git(root, ['add', '-A']);
  const paths = [...names, ...created];
  const forms = FORMS.map(([name, form]): [string, FileChange[]] => [name, gitDiffs(root, paths, form)]);
  git(root, ['reset', '-q', '--hard', 'HEAD']);
  git(root, ['clean', '-qfd']);
  return { paths, forms };
}

// Repositories, and mutated previews in each: a few hundred previews in all.
const SCENARIOS = 4;
const MUTATIONS = 25;

const HUNK_AT = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

/** A hunk header with its numbers changed by `change` (old start, old count, new start, new count). */
function renumbered(line: string, change: (numbers: number[]) => number[]): string {
  const match = HUNK_AT.exec(line)!;
  const [os, oc, ns, nc] = change([Number(match[1]), Number(match[2] ?? 1), Number(match[3]), Number(match[4] ?? 1)]).map((n) =>
    Math.max(0, n),
  );
  return `@@ -${os},${oc} +${ns},${nc} @@${line.slice(match[0].length)}`;
}

/**
 * One to three random changes: a hunk moved, one of its numbers changed, a line dropped, inserted
 * or doubled, a no-newline marker put after a hunk's line, a mode change split from its file's
 * names, an unusual mode, the change type turned, or a file's diff named twice.
 */
function mutated(random: Random, files: FileChange[]): [string, FileChange[]] {
  const out = files.map((file) => ({ ...file, lines: file.unifiedDiff.split('\n') }));
  const steps: string[] = [];
  for (let count = 1 + random.int(3); count > 0; count--) {
    const f = random.int(out.length);
    const lines = out[f].lines;
    const hunks = lines.flatMap((line, i) => (HUNK_AT.test(line) ? [i] : []));
    const step = random.int(10);
    if (step <= 1 && hunks.length > 0) {
      const h = random.pick(hunks);
      const by = random.pick([-3, -2, -1, 1, 2, 3, 5, 8]);
      lines[h] = renumbered(lines[h], ([os, oc, ns, nc]) => [os + by, oc, ns + by, nc]);
      steps.push(`the hunk at line ${h + 1} of file ${f} moved by ${by}`);
    } else if (step === 2 && hunks.length > 0) {
      const h = random.pick(hunks);
      const which = random.int(4);
      const by = random.chance(0.5) ? 1 : -1;
      lines[h] = renumbered(lines[h], (numbers) => numbers.map((n, i) => (i === which ? n + by : n)));
      steps.push(`number ${which} of line ${h + 1} of file ${f} ${by > 0 ? '+1' : '-1'}`);
    } else if (step === 3 && lines.length > 2) {
      const at = random.int(lines.length - 1);
      lines.splice(at, 1);
      steps.push(`line ${at + 1} of file ${f} dropped`);
    } else if (step === 4) {
      const at = 1 + random.int(lines.length);
      lines.splice(at, 0, random.pick(INSERTED));
      steps.push(`a line inserted at ${at + 1} of file ${f}`);
    } else if (step === 5 && hunks.length > 0) {
      const h = random.pick(hunks);
      const at = h + 2 + random.int(Math.max(1, lines.length - h - 3));
      lines.splice(Math.min(at, lines.length - 1), 0, '\\ No newline at end of file');
      steps.push(`a marker at line ${at + 1} of file ${f}`);
    } else if (step === 6 && f + 1 < out.length && !out[f].unifiedDiff.includes('\n--- ')) {
      const next = out[f + 1].lines;
      const names = next.findIndex((line) => line.startsWith('--- '));
      if (names > 0) next.splice(0, names);
      steps.push(`the git header of file ${f + 1} dropped after the mode change of file ${f}`);
    } else if (step === 7) {
      const at = lines.findIndex((line) => line.startsWith('new mode ') || line.startsWith('new file mode '));
      if (at >= 0) lines[at] = lines[at].replace(/100\d{3}$/, '100700');
      steps.push(`mode 100700 in file ${f}`);
    } else if (step === 8) {
      out[f].changeType = random.pick(['modify', 'create', 'delete'] as const);
      steps.push(`file ${f} typed ${out[f].changeType}`);
    } else {
      const at = random.int(lines.length);
      lines.splice(at, 0, lines[at]);
      steps.push(`line ${at + 1} of file ${f} doubled`);
    }
  }
  if (random.chance(0.05)) {
    out.push({ ...out[0], lines: [...out[0].lines] });
    steps.push('file 0 named twice');
  }
  return [steps.join(', '), out.map(({ lines, ...file }) => ({ ...file, unifiedDiff: lines.join('\n') }))];
}

/**
 * The faults a reviewer cannot see, where each can be made of git's default diff: a mode change
 * whose next file's diff lost its git header (git reads that file's names as the mode change's), a
 * no-newline marker between an added line and the next line, a file's diff named twice, a path
 * "dev/null" whose names are both /dev/null, and the mode 100700; and git's mode change of a
 * file apart from its content change, as two changes of the same path.
 */
function crafted(files: FileChange[]): [string, FileChange[]][] {
  const out: [string, FileChange[]][] = [];
  const names = (file: FileChange) => file.unifiedDiff.indexOf('\n--- ');
  const modeOnly = files.findIndex((file, i) => names(file) < 0 && /^new mode /m.test(file.unifiedDiff) && i + 1 < files.length && names(files[i + 1]) > 0);
  if (modeOnly >= 0) {
    const next = files[modeOnly + 1];
    const bare = { ...next, unifiedDiff: next.unifiedDiff.slice(names(next) + 1) };
    out.push([`the git header of ${next.path} dropped after a mode change`, files.map((file, i) => (i === modeOnly + 1 ? bare : file))]);
    const odd = { ...files[modeOnly], unifiedDiff: files[modeOnly].unifiedDiff.replace(/^new mode 100\d{3}$/m, 'new mode 100700') };
    out.push([`mode 100700 for ${odd.path}`, [odd]]);
  }
  const joinable = files.find((file) => /^\+.*\n[ -]/m.test(file.unifiedDiff) && file.changeType === 'modify');
  if (joinable) {
    const joined = joinable.unifiedDiff.replace(/^(\+.*\n)(?=[ -])/m, '$1\\ No newline at end of file\n');
    out.push([`a marker after an added line of ${joinable.path}`, [{ ...joinable, unifiedDiff: joined }]]);
  }
  const edit = files.find((file) => file.changeType === 'modify' && names(file) > 0);
  if (edit) out.push([`${edit.path} named twice`, [edit, edit]]);
  const both = files.find((file) => /^old mode /m.test(file.unifiedDiff) && names(file) > 0);
  if (both) {
    const diff = both.unifiedDiff;
    const cut = diff.includes('\nindex ') ? diff.indexOf('\nindex ') + 1 : names(both) + 1;
    const gitLine = diff.slice(0, diff.indexOf('\n') + 1);
    out.push([
      `${both.path} as its mode change, then its content change`,
      [
        { ...both, unifiedDiff: diff.slice(0, cut) },
        { ...both, unifiedDiff: gitLine + diff.slice(cut) },
      ],
    ]);
  }
  out.push(['a path dev/null', [{ path: 'dev/null', changeType: 'create', unifiedDiff: '--- /dev/null\n+++ /dev/null\n@@ -0,0 +1 @@\n+x\n' }]]);
  return out;
}

/** The working copy that the page's rows show once every file change is applied in turn. */
function pageShown(base: Tree, files: FileChange[]): { tree: Tree } | { reason: string } {
  const tree = new Map(base);
  for (const file of files) {
    const result = shownResult(tree.get(file.path) ?? null, file.unifiedDiff);
    if (!result.ok) return { reason: `${file.path}: ${result.reason}` };
    if (result.file) tree.set(file.path, result.file);
    else tree.delete(file.path);
  }
  return { tree };
}

/**
 * The working copy that the native reader shows, from the probe's "shown" field (one entry per
 * file change: null when it shows none, else the text and mode, both null for a deleted file);
 * null when the probe does not answer that field.
 */
function nativeShown(base: Tree, files: FileChange[], shown: NativeShown[] | undefined): { tree: Tree } | { reason: string } | null {
  if (!shown) return null;
  const tree = new Map(base);
  for (const [i, file] of files.entries()) {
    const entry = shown[i];
    if (!entry) return { reason: `${file.path}: the native reader shows no result` };
    if (entry.text == null) tree.delete(file.path);
    else tree.set(file.path, { text: entry.text, mode: entry.mode ?? '100644' });
  }
  return { tree };
}

/** Git's diffs of a scenario as they are, each -U0 file diff alone, the crafted faults and mutations. */
function scenarioPreviews(random: Random, name: string, scenario: Scenario, forms: [string, FileChange[]][]): Preview[] {
  const previews: Preview[] = forms.map(([form, files]) => ({ name: `${name}: git ${form}`, scenario, files }));
  // A -U0 diff of many files rarely applies as a whole; each file's alone shows where git writes
  // a hunk without trailing context.
  const [, zero] = forms[forms.length - 1];
  for (const file of zero) previews.push({ name: `${name}: git -U0 of ${file.path} alone`, scenario, files: [file] });
  for (const [fault, files] of crafted(forms[0][1])) previews.push({ name: `${name}: crafted: ${fault}`, scenario, files });
  for (let m = 0; m < MUTATIONS; m++) {
    const [form, files] = random.pick(forms);
    const [steps, changed] = mutated(random, files);
    previews.push({ name: `${name}: mutation ${m} of git ${form}: ${steps}`, scenario, files: changed });
  }
  return previews;
}

/** How a run's working copy differs from what the page's rows and the native reader show. */
function judgeRun(written: Tree, base: Tree, files: FileChange[], native: NativeShown[] | undefined): string[] {
  const problems: string[] = [];
  const page = pageShown(base, files);
  if ('reason' in page) problems.push(`ran, but the page's rows show no result: ${page.reason}`);
  else {
    const differs = treeDifference(written, page.tree);
    if (differs) problems.push(`written other than the page's rows show: ${differs}`);
  }
  const nat = nativeShown(base, files, native);
  if (nat && 'reason' in nat) problems.push(`ran, but ${nat.reason}`);
  else if (nat) {
    const differs = treeDifference(written, nat.tree);
    if (differs) problems.push(`written other than the native reader shows: ${differs}`);
  }
  return problems;
}

function previewRecord(workspaceId: string, files: FileChange[]) {
  return {
    id: 'active-task-patch-preview-differential',
    userId: 'user-1',
    projectItemId: 'PVTI_1',
    workspaceId,
    repositoryFullName: 'acme/app',
    issueNumber: 1,
    issueTitle: 'Differential',
    branchName: 'main',
    implementationProposalId: 'active-task-implementation-differential',
    implementationActionId: '',
    summary: 'A generated change.',
    files: files.map((file) => ({ ...file, summary: `Change ${file.path}`, risk: 'low' })),
    validationCommands: [],
    risks: [],
    blockers: [],
    source: 'aiProvider',
    aiProvider: 'codex',
    aiModel: 'gpt-5-codex',
    queuedActionId: null,
    queuedAt: null,
    generatedAt: 1700000000,
  };
}

describe.runIf(existsSync(invokePath))('patch previews queued, approved and executed', () => {
  let home: ReturnType<typeof temporaryHome>;
  let bridge: ReturnType<typeof startBridge>;
  const call = async (command: string, args: unknown): Promise<{ ok: unknown } | { error: string }> => {
    try {
      return { ok: JSON.parse((await bridge.call({ command, args })) as string) };
    } catch (error) {
      return { error: (error as Error).message };
    }
  };
  const ok = async (command: string, args: unknown) => {
    const answer = await call(command, args);
    if ('error' in answer) throw new Error(`${command}: ${answer.error}`);
    return answer.ok as Record<string, unknown>;
  };

  beforeAll(() => {
    home = temporaryHome('brimvale-diff-execution-');
    bridge = startBridge(home.env);
  });
  afterAll(() => {
    bridge?.close();
    home?.remove();
  });

  // The limit is against a hung process only: a few hundred runs of git take a while on a loaded machine.
  it('write every preview that runs exactly as the review shows it', { timeout: 600_000 }, async () => {
    await ok('execution_policy_save', { policy: { version: 1, mode: 'approvedLocal', requireApprovalFor: [], updatedAt: 0 } });
    const random = generator(0x5eed_e8ec);
    const previews: Preview[] = [];
    for (let s = 0; s < SCENARIOS; s++) {
      const root = path.join(home.root, `repo${s}`);
      const { forms } = makeScenario(random, root);
      const workspace = await ok('workspace_open', { path: root });
      const workspaceId = workspace.id as string;
      await ok('workspace_trust_save', { workspaceId, trustedForLocalExecution: true });
      previews.push(...scenarioPreviews(random, `scenario ${s}`, { root, workspaceId, base: readTree(root) }, forms));
    }

    // The native reader's shown result, when the probe answers it (all read before anything runs).
    let native: (NativeShown[] | undefined)[] = previews.map(() => undefined);
    if (probe) {
      const request = previews.map((p) => JSON.stringify({ root: p.scenario.root, files: p.files })).join('\n');
      const run = spawnSync(probe, [], { input: `${request}\n`, encoding: 'utf8', maxBuffer: 256 << 20 });
      expect(run.status, run.stderr).toBe(0);
      const answers = run.stdout.split('\n').filter((line) => line !== '').map((line) => JSON.parse(line) as { shown?: NativeShown[] });
      expect(answers).toHaveLength(previews.length);
      native = answers.map((answer) => answer.shown);
    }

    const problems: string[] = [];
    const stats = { git: 0, gitRan: 0, refused: 0, failed: 0, completed: 0, nativeCompared: 0 };
    for (const [p, preview] of previews.entries()) {
      const { root, workspaceId, base } = preview.scenario;
      // The first few problems carry the whole preview, so that it can be tried by hand.
      const say = (what: string) =>
        problems.push(`${preview.name}: ${what}${problems.length < 3 ? `\n  ${JSON.stringify(preview.files)}` : ''}`);
      const isGit = !preview.name.includes('mutation') && !preview.name.includes('crafted');
      const mayBeRefused = !isGit || preview.name.includes('-U0');
      if (isGit) stats.git++;
      const queued = await call('github_active_task_patch_preview_queue', { preview: previewRecord(workspaceId, preview.files) });
      if ('error' in queued) {
        stats.refused++;
        if (!mayBeRefused) say(`git's own diff is refused: ${queued.error}`);
        const left = treeDifference(readTree(root), base);
        if (left) throw new Error(`${preview.name}: refused at queue time (${queued.error}), but the working copy changed: ${left}`);
        continue;
      }
      const actionId = (queued.ok as { id: string }).id;
      await ok('approval_submit', { actionId, decision: 'approved' });
      const executed = await ok('action_execute_patch', { actionId });
      const status = (executed.record as { status: string }).status;
      const written = readTree(root);
      if (status !== 'completed') {
        stats.failed++;
        const left = treeDifference(written, base);
        if (left) say(`the run ${status}, but the working copy changed: ${left}`);
      } else {
        stats.completed++;
        if (isGit) stats.gitRan++;
        if (native[p]) stats.nativeCompared++;
        judgeRun(written, base, preview.files, native[p]).forEach(say);
      }
      if (!treeDifference(written, base)) continue;
      git(root, ['reset', '-q', '--hard', 'HEAD']);
      git(root, ['clean', '-qfd']);
      const reset = treeDifference(readTree(root), base);
      if (reset) throw new Error(`the working copy was not put back: ${reset}`);
    }

    const summary = `${problems.length} problems; ${JSON.stringify(stats)}`;
    expect(problems.slice(0, 40), summary).toEqual([]);
    // Every form of git's own diffs but -U0 ran, and so did some of the mutations.
    expect(stats.gitRan, summary).toBeGreaterThanOrEqual(SCENARIOS * (FORMS.length - 1));
    expect(stats.completed - stats.gitRan, summary).toBeGreaterThanOrEqual(SCENARIOS);
  });
});

if (!existsSync(invokePath)) it.skip('needs BRIMVALE_INVOKE to name the built brimvale-invoke (build/bin/brimvale-invoke)', () => {});
