// Patch previews read three ways: by the native checks (the brimvale-diff-probe executable that
// BRIMVALE_DIFF_PROBE names), by this page's diff reading, and by git itself. The previews are
// git's own diffs of random edits in temporary repositories (also with the signature of git
// format-patch after them, and in some with names that hold a backslash), the faults a joined
// patch can hide, and random mutations of both (mode rows with more after the number among the
// lines they insert); a seed makes every run the same. Node only.
import { chmodSync, mkdirSync, mkdtempSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { countDiffLines, diffFault } from './diff';
import { quotedPath } from './diffMarks';
import { askProbe, git, gitRun, nextTurn } from '../testing/patchRoad.node';
import { generator, type Random } from '../testing/seededRandom';

const probe = process.env.BRIMVALE_DIFF_PROBE;

type ChangeType = 'modify' | 'create' | 'delete';
type FileChange = { path: string; changeType: ChangeType; unifiedDiff: string };
/**
 * Where a scenario's workspace stands: `root` is the workspace folder; git's work tree has its top
 * at `top`, and the workspace lies below it at `prefix` ("" or "ws/").
 */
type Place = { root: string; top: string; prefix: string };
type Preview = { name: string; place: Place; files: FileChange[]; kind: 'git' | 'fault' | 'mutation' };
type Counts = { added: number; removed: number };
type ProbeAnswer = {
  structure: string | null;
  workspace: string | null;
  counts: Counts[];
  layouts: ({ kind: string; line: number } | null)[];
};


// File lines that look like the lines of a diff once git prefixes them.
const CONTENT = [
  'alpha',
  'beta',
  'gamma',
  '',
  '-- x',
  '++ y',
  '--- a/X',
  '+++ b/X',
  '-',
  '+',
  '@@ -1 +1 @@',
  '@@',
  '\\ No newline at end of file',
  '\\',
  ' lead',
  'diff --git a/X b/X',
  'old mode 100644',
];

// Lines a mutation inserts into a diff.
const INSERTED = [
  '',
  ' ',
  '+evil',
  '-evil',
  ' ctx',
  '--- a/X',
  '+++ b/X',
  '--- x',
  '+++ y',
  '\\ No newline at end of file',
  '@@ -1 +1 @@',
  '@@ -1,2 +1,2 @@',
  'index 1234567..89abcde 100644',
  'old mode 100644',
  'new mode 100755',
  'new mode 100755 junk',
  'new mode  100755',
  'new mode 100755\t# exec',
  'new mode 100755junk',
  'new file mode 100755 (executable)',
  '-- ',
  '2.39.2',
];

const randomLines = (random: Random, count: number) => Array.from({ length: count }, () => random.pick(CONTENT));
const fileText = (lines: string[], finalNewline: boolean) => lines.join('\n') + (finalNewline && lines.length > 0 ? '\n' : '');

/** Replaces, inserts and removes a few lines; the result differs from the lines given. */
function edited(random: Random, lines: string[]): string[] {
  const out = [...lines];
  for (let steps = 1 + random.int(4); steps > 0; steps--) {
    const at = random.int(out.length + 1);
    const step = random.int(3);
    if (step === 0 && at < out.length) out[at] = random.pick(CONTENT);
    else if (step === 1 || out.length === 0) out.splice(at, 0, ...randomLines(random, 1 + random.int(3)));
    else out.splice(Math.min(at, out.length - 1), 1 + random.int(2));
  }
  if (out.join('\n') === lines.join('\n')) out.push(`changed ${random.int(1000)}`);
  return out;
}

/**
 * git's diff of every file, cut at its "diff --git " lines; each file's name is the one of `names`
 * whose header git writes (C-quoted where git quotes it).
 */
function splitGitDiff(diff: string, names: string[]): FileChange[] {
  const parts = diff.split(/^(?=diff --git )/m).filter((part) => part !== '');
  return parts.map((unifiedDiff) => {
    const header = unifiedDiff.slice(0, unifiedDiff.indexOf('\n'));
    const name = names.find((n) => header === `diff --git ${quotedPath(`a/${n}`)} ${quotedPath(`b/${n}`)}`);
    if (name === undefined) throw new Error(`no generated name in ${header}`);
    const changeType: ChangeType = /^new file mode /m.test(unifiedDiff)
      ? 'create'
      : /^deleted file mode /m.test(unifiedDiff)
        ? 'delete'
        : 'modify';
    return { path: name, changeType, unifiedDiff };
  });
}

/**
 * A workspace folder in one of three places: the top of its repository, a folder below the top,
 * or a folder holding its repository whose `core.worktree` is the folder above it.
 */
function makePlace(dir: string, s: number): Place {
  const top = path.join(dir, `repo${s}`);
  const layout = s % 3;
  const place = { root: layout === 0 ? top : path.join(top, 'ws'), top, prefix: layout === 0 ? '' : 'ws/' };
  mkdirSync(path.join(place.root, 'src'), { recursive: true });
  git(layout === 1 ? top : place.root, ['init', '-q']);
  if (layout === 2) git(place.root, ['config', 'core.worktree', top]);
  return place;
}

/**
 * A repository with a few files committed, and git's own diff of random changes to them: edits
 * (with or without a last line feed), a mode change, deletions and new files, some empty, its
 * names the workspace's. The working copy is left as committed, so that the diff applies.
 */
function makeScenario(random: Random, place: Place, backslash: boolean): FileChange[] {
  const { root } = place;
  // A name may hold a backslash, which git writes as it is and C-quotes in its headers.
  const mark = backslash ? '\\' : '';
  const files = Array.from({ length: 3 + random.int(4) }, (_, i) => ({
    path: `src/f${mark}${i}.txt`,
    lines: randomLines(random, 1 + random.int(12)),
    finalNewline: random.chance(0.8),
  }));
  for (const file of files) writeFileSync(path.join(root, file.path), fileText(file.lines, file.finalNewline));
  git(root, ['add', '-A']);
  git(root, ['commit', '-qm', 'base']);
  let changed = 0;
  for (const file of files) {
    const where = path.join(root, file.path);
    const what = random.int(10);
    if (what === 0) {
      unlinkSync(where);
    } else if (what === 1) {
      chmodSync(where, 0o755);
      if (random.chance(0.5)) writeFileSync(where, fileText(edited(random, file.lines), file.finalNewline));
    } else if (what === 2 && changed > 0) {
      continue;
    } else {
      const newline = random.chance(0.15) ? !file.finalNewline : file.finalNewline;
      writeFileSync(where, fileText(edited(random, file.lines), newline));
    }
    changed++;
  }
  for (let i = random.int(3); i > 0; i--) {
    const lines = random.chance(0.2) ? [] : randomLines(random, 1 + random.int(6));
    writeFileSync(path.join(root, `src/new${mark}${i}.txt`), fileText(lines, random.chance(0.8)));
  }
  git(root, ['add', '-A']);
  const diff = git(root, ['diff', '--cached', '--relative', '--no-color', '--no-ext-diff', '--no-renames', '--src-prefix=a/', '--dst-prefix=b/']);
  git(root, ['reset', '-q', '--hard', 'HEAD']);
  return splitGitDiff(diff, [...files.map((file) => file.path), ...[1, 2].map((i) => `src/new${mark}${i}.txt`)]);
}

const withDiffs = (files: FileChange[], diffs: string[]) => files.map((file, i) => ({ ...file, unifiedDiff: diffs[i] }));

/** Forms of git's diff that the rules accept as they are. */
function gitForms(files: FileChange[]): [string, FileChange[]][] {
  // Without git's header a diff that leaves its file empty would delete it, and a diff right after
  // a git header without names (a mode change, a new empty file) would lend that header its names.
  const hasNames = (diff: string) => /^--- /m.test(diff);
  const namesOnly = files.map((file, i) => {
    const keep = !hasNames(file.unifiedDiff) || /^@@ .* \+0,0 @@/m.test(file.unifiedDiff) || (i > 0 && !hasNames(files[i - 1].unifiedDiff));
    return keep ? file.unifiedDiff : file.unifiedDiff.slice(file.unifiedDiff.search(/^--- /m));
  });
  return [
    ['as git wrote it', files],
    ['names without git headers', withDiffs(files, namesOnly)],
    ['an empty line after each diff', withDiffs(files, files.map((file) => `${file.unifiedDiff}\n`))],
    ['no last line feed', withDiffs(files, files.map((file) => file.unifiedDiff.replace(/\n$/, '')))],
    [
      'the signature of git format-patch after the last diff',
      withDiffs(files, files.map((file, i) => (i === files.length - 1 ? `${file.unifiedDiff}-- \n2.39.2\n\n` : file.unifiedDiff))),
    ],
  ];
}

const HUNK_AT = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

/** The indexes of the hunk headers of git's own diff (its content lines all begin with a sign). */
const hunkHeaders = (lines: string[]) => lines.flatMap((line, i) => (HUNK_AT.test(line) ? [i] : []));

/** A hunk header with one of its numbers written another way. */
function rewriteNumber(line: string, which: number, write: (value: string) => string): string {
  const match = HUNK_AT.exec(line)!;
  const numbers = [match[1], match[2], match[3], match[4]];
  numbers[which] = write(numbers[which] ?? '1');
  const side = (start: string, count: string | undefined, index: number) =>
    count === undefined && index !== which ? start : `${start},${numbers[index]}`;
  return `@@ -${side(numbers[0], match[2], 1)} +${side(numbers[2], match[4], 3)} @@${line.slice(match[0].length)}`;
}

/**
 * The faults a joined patch can hide, each at a seam between two files' diffs: an overrun
 * balanced by left-over lines, a split mode change, a borrowed marker, lines before a header,
 * left-over lines, and hunk header numbers of many digits or with leading zeros.
 */
function craftedFaults(random: Random, files: FileChange[]): [string, FileChange[]][] {
  const out: [string, FileChange[]][] = [];
  const seam = random.int(files.length - 1);
  const diffs = files.map((file) => file.unifiedDiff);
  const at = (first: string, second: string): FileChange[] =>
    withDiffs(files, diffs.map((diff, i) => (i === seam ? first : i === seam + 1 ? second : diff)));
  const [a, b] = [diffs[seam], diffs[seam + 1]];
  const aLines = a.split('\n');
  const aHunks = hunkHeaders(aLines);
  if (aHunks.length > 0) {
    const last = aHunks[aHunks.length - 1];
    const overrun = [...aLines];
    overrun[last] = rewriteNumber(rewriteNumber(overrun[last], 1, (n) => String(Number(n) + 2)), 3, (n) => String(Number(n) + 2));
    overrun.splice(last, 0, '-shown_removed', '+shown_added');
    out.push(['an overrun balanced by left-over lines', at(overrun.join('\n'), `-evil1\n+evil2\n tail\n${b}`)]);
    const header = random.pick(aHunks);
    const which = random.int(4);
    for (const [name, write] of [
      ['sixteen digits', (n: string) => n.padStart(16, '0')],
      ['nineteen digits', (n: string) => n.padStart(19, '0')],
      ['a leading zero', (n: string) => `0${n}`],
      ['ten digits', (n: string) => `${n}000000000`.slice(0, 10).replace(/^0/, '1')],
    ] as const) {
      const lines = [...aLines];
      lines[header] = rewriteNumber(lines[header], which, write);
      out.push([`a hunk header number with ${name}`, at(lines.join('\n'), b)]);
    }
  }
  out.push(['a split mode change', at(`${a}old mode 100644\n`, `new mode 100755\n${b}`)]);
  out.push(['a borrowed marker', at(a, `\\ No newline at end of file\n${b}`)]);
  out.push(['lines before a header', at(a, `+evil\n${b}`)]);
  out.push(['a left-over line', at(`${a}${random.pick(['-x', '+y', ' z', '--- x', '+++ y'])}\n`, b)]);
  return out;
}

/** One to three random changes: hunk counts, lines across a seam, numbers, dropped or added lines. */
function mutated(random: Random, files: FileChange[]): [string, FileChange[]] {
  const diffs = files.map((file) => file.unifiedDiff.split('\n'));
  const steps: string[] = [];
  for (let count = 1 + random.int(3); count > 0; count--) {
    const f = random.int(diffs.length);
    const lines = diffs[f];
    const hunks = hunkHeaders(lines);
    const step = random.int(6);
    if (step === 0 && hunks.length > 0) {
      const h = random.pick(hunks);
      const which = random.int(4);
      const by = random.chance(0.5) ? 1 : -1;
      lines[h] = rewriteNumber(lines[h], which, (n) => String(Math.max(0, Number(n) + by)));
      steps.push(`number ${which} of line ${h + 1} of file ${f} ${by > 0 ? '+1' : '-1'}`);
    } else if (step === 1 && f + 1 < diffs.length) {
      const k = 1 + random.int(3);
      const next = diffs[f + 1];
      const end = lines[lines.length - 1] === '' ? lines.length - 1 : lines.length;
      if (random.chance(0.5)) next.unshift(...lines.splice(Math.max(0, end - k), Math.min(k, end)));
      else lines.splice(end, 0, ...next.splice(0, Math.min(k, next.length - 1)));
      steps.push(`${k} lines across the seam after file ${f}`);
    } else if (step === 2 && hunks.length > 0) {
      const h = random.pick(hunks);
      const which = random.int(4);
      const digits = random.chance(0.5);
      lines[h] = rewriteNumber(lines[h], which, (n) => (digits ? n.padStart(9 + random.int(12), random.pick(['0', '1'])) : `0${n}`));
      steps.push(`${digits ? 'digits' : 'a leading zero'} in number ${which} of line ${h + 1} of file ${f}`);
    } else if (step === 3 && lines.length > 1) {
      const at = random.int(lines.length - 1);
      lines.splice(at, 1);
      steps.push(`line ${at + 1} of file ${f} dropped`);
    } else if (step === 4) {
      const at = random.int(lines.length);
      lines.splice(at, 0, random.pick([...INSERTED, `diff --git a/${files[f].path} b/${files[f].path}`]));
      steps.push(`a line inserted at ${at + 1} of file ${f}`);
    } else {
      const at = random.int(lines.length);
      lines.splice(at, 0, lines[at]);
      steps.push(`line ${at + 1} of file ${f} doubled`);
    }
  }
  return [steps.join(', '), withDiffs(files, diffs.map((lines) => lines.join('\n')))];
}

/** The patch git is handed: every file's diff as it is, with a line feed after one that lacks it. */
const joined = (files: FileChange[]) => files.map((file) => (file.unifiedDiff.endsWith('\n') ? file.unifiedDiff : `${file.unifiedDiff}\n`)).join('');

/** What git reads in a patch: each file's lines summed per path, none when it cannot read it. */
type GitTruth = { applies: boolean; counts: Map<string, Counts> | null };

function numstat(output: string): Map<string, Counts> {
  const counts = new Map<string, Counts>();
  for (const entry of output.split('\0').filter((text) => text !== '')) {
    const [added, removed, name] = entry.split('\t');
    const sum = counts.get(name) ?? { added: 0, removed: 0 };
    counts.set(name, { added: sum.added + Number(added), removed: sum.removed + Number(removed) });
  }
  return counts;
}

/**
 * `git apply --check --numstat -z` of the patch, and without --check when it does not apply: at
 * the top of the work tree, the workspace's place below it given as `--directory`, so that git
 * reads the names as the workspace's; the counts are by the workspace's names.
 */
function gitTruth(place: Place, patch: string): GitTruth {
  const gitDir = () => git(place.root, ['rev-parse', '--absolute-git-dir']).trim();
  const where = place.prefix === '' ? [] : [`--git-dir=${gitDir()}`, `--work-tree=${place.top}`];
  const directory = place.prefix === '' ? [] : [`--directory=${place.prefix}`];
  const apply = (check: string[]) =>
    gitRun(place.top, [...where, 'apply', ...directory, ...check, '--numstat', '-z', '--whitespace=nowarn', '-'], patch);
  const own = (output: string) =>
    new Map([...numstat(output)].map(([name, counts]) => [name.startsWith(place.prefix) ? name.slice(place.prefix.length) : name, counts]));
  const checked = apply(['--check']);
  if (checked.status === 0) return { applies: true, counts: own(checked.stdout) };
  const read = apply([]);
  return { applies: false, counts: read.status === 0 ? own(read.stdout) : null };
}

/** Sums counts per path, in the order the paths first appear. */
function perPath(files: FileChange[], counts: Counts[]): Map<string, Counts> {
  const out = new Map<string, Counts>();
  files.forEach((file, i) => {
    const sum = out.get(file.path) ?? { added: 0, removed: 0 };
    out.set(file.path, { added: sum.added + counts[i].added, removed: sum.removed + counts[i].removed });
  });
  return out;
}

// Native refusals about the names in the headers: the page reads no names, so it may accept these.
const NAME_REFUSAL = /patch diff path |has an invalid git header|uses an unsupported git header|cannot target \.git|must stay inside/;

describe.skipIf(!probe)('patch previews read by the native checks, this page and git', () => {
  let dir = '';
  beforeAll(() => {
    dir = mkdtempSync(path.join(tmpdir(), 'brimvale-diff-differential-'));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('agree on every generated preview', async () => {
    const random = generator(0x5eed_d1ff);
    const previews: Preview[] = [];
    for (let s = 0; s < 9; s++) {
      await nextTurn();
      const place = makePlace(dir, s);
      const files = makeScenario(random, place, s % 3 === 2);
      expect(files.length, `scenario ${s} changes at least two files`).toBeGreaterThanOrEqual(2);
      const forms = gitForms(files);
      for (const [name, form] of forms) previews.push({ name: `scenario ${s}: git, ${name}`, place, files: form, kind: 'git' });
      for (const [name, form] of craftedFaults(random, files)) previews.push({ name: `scenario ${s}: ${name}`, place, files: form, kind: 'fault' });
      for (let m = 0; m < 20; m++) {
        const [name, form] = mutated(random, random.pick(forms)[1]);
        previews.push({ name: `scenario ${s}: mutation ${m}: ${name}`, place, files: form, kind: 'mutation' });
      }
    }

    const answers = await askProbe<ProbeAnswer>(
      probe!,
      previews.map((preview) => ({ root: preview.place.root, files: preview.files })),
    );

    const problems: string[] = [];
    const stats = { accepted: 0, refused: 0, namesOnlyNative: 0, numstat: 0 };
    for (const [p, preview] of previews.entries()) {
      await nextTurn();
      const native = answers[p];
      const say = (what: string) =>
        problems.push(`${preview.name}: ${what}\n  native: ${native.structure ?? native.workspace ?? 'accepted'}\n${JSON.stringify(preview.files)}`);
      const faults = preview.files.map((file) => diffFault(file.unifiedDiff));
      const pageFault = faults.find((fault) => fault != null) ?? null;
      const pageCounts = preview.files.map((file) => {
        const { additions, deletions } = countDiffLines(file.unifiedDiff);
        return { added: additions, removed: deletions };
      });
      // The two readers find the same first fault of each file's diff, at the same line.
      preview.files.forEach((file, i) => {
        const fault = faults[i];
        const page = fault && { kind: fault.kind, line: fault.line };
        if (JSON.stringify(page) !== JSON.stringify(native.layouts[i]))
          say(`${file.path}: the page reads ${JSON.stringify(page)}, the native reader ${JSON.stringify(native.layouts[i])}`);
      });
      if (native.structure == null) stats.accepted++;
      else stats.refused++;

      if (preview.kind === 'fault' && (pageFault == null || native.structure == null))
        say(`a crafted fault is not refused by ${pageFault == null ? 'the page' : 'the native checks'}`);
      if (preview.kind === 'git' && (pageFault != null || native.structure != null || native.workspace != null))
        say(`git's own diff is refused${pageFault ? ` by the page (${JSON.stringify(pageFault)})` : ''}`);
      if (pageFault != null && native.structure == null) say(`only the page refuses it: ${JSON.stringify(pageFault)}`);
      if (pageFault == null && native.structure != null) {
        if (NAME_REFUSAL.test(native.structure)) stats.namesOnlyNative++;
        else say('only the native checks refuse it');
      }

      // The native checks accept only what git applies, and count it as git does, and so does the
      // page. (Where they refuse, the page may count otherwise: a header whose names git reads
      // otherwise, or a git header without names that git completes with the next diff's names.)
      if (native.structure == null && native.workspace == null) {
        const truth = gitTruth(preview.place, joined(preview.files));
        const gitCounts = JSON.stringify([...(truth.counts ?? [])].sort());
        const nativeCounts = JSON.stringify([...perPath(preview.files, native.counts)].sort());
        const pageShown = JSON.stringify([...perPath(preview.files, pageCounts)].sort());
        stats.numstat++;
        if (!truth.applies) say('the native checks accept it, git apply --check does not');
        else if (nativeCounts !== gitCounts) say(`the native checks count ${nativeCounts}, git ${gitCounts}`);
        if (pageShown !== gitCounts) say(`the page counts ${pageShown}, git ${gitCounts}`);
      }
    }

    expect(problems.slice(0, 10), `${problems.length} problems; ${JSON.stringify(stats)}`).toEqual([]);
    // Every form of git's own diffs was accepted and counted by git, and every crafted fault refused.
    const count = (kind: Preview['kind']) => previews.filter((preview) => preview.kind === kind).length;
    expect(stats.accepted).toBeGreaterThanOrEqual(count('git'));
    expect(stats.numstat).toBeGreaterThanOrEqual(count('git'));
    expect(stats.refused).toBeGreaterThanOrEqual(count('fault'));
    // Names holding a backslash were among git's own diffs.
    expect(previews.filter((preview) => preview.kind === 'git' && preview.files.some((file) => file.path.includes('\\'))).length).toBeGreaterThan(0);
  });
});

if (!probe) it.skip('needs BRIMVALE_DIFF_PROBE to name the built brimvale-diff-probe (build/bin/brimvale-diff-probe)', () => {});
