// Patch previews run the whole road, as the page runs them: queued, approved and executed by the
// real native handlers (`brimvale-invoke --lines` in a temporary home) on real git repositories.
// The previews are git's own diffs of random changes, in five forms (default, -U10,
// --function-context, histogram and -U0), GNU diff's form of them, rewrites and -U0 diffs at the
// end of a file, the signature of git format-patch after the last file's diff, crafted faults
// (mode rows with more after the number among them), and seeded random mutations of them; the
// repositories hold files with and without a last line feed, executables, characters that draw
// as nothing or as no glyph of their own (U+FFFC, private use), lines that draw alike (pairs of
// Unicode's confusable data) and right-to-left letters in code, and names that hold a backslash,
// and come as a workspace at the top, a workspace in a subfolder, a workspace whose repository's
// work tree is its parent (core.worktree), repositories that check files out with CRLF
// (core.autocrlf, "* text=auto eol=crlf"), repositories whose keyword filter is named by a path
// from the work tree's top, repositories with core.ignorecase=true where a new file's name
// differs from an assume-unchanged file's in letter case alone, and settings that git will not
// have the check see as the run sees them or that hide a change from the commit: a keyword filter
// named from a folder above the top, an attribute file above the top that an included
// configuration names, a filter that the application's environment gives (GIT_CONFIG_COUNT),
// core.filemode=false, core.symlinks=false beside a tracked link, and a created file that an ignore
// rule matches. Where such a setting decides what git's own diff comes to (a keyword file's hunk
// that holds "$Date", the case variant, a file a setting above the top reads, a mode change, the
// link's text, the ignored file), that preview, and each file's own diff, has that one outcome,
// and a refusal must give its reason.
// Every preview that runs must leave the working copy exactly as the diff viewer's rows show it:
// each changed file's bytes and mode equal the rows of every view the viewer draws of it, read
// back with their marks and markers (`drawnTree`), at the path its header draws; and, when the
// probe (BRIMVALE_DIFF_PROBE) answers its "shown" field, what the native reader shows. A preview
// that is refused, or whose run fails, must leave the working copy untouched. Node only.
import { chmodSync, mkdirSync, symlinkSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import prototypeTable from 'virtual:confusable-prototypes';
import { isMarkedChar, quotedPath } from './diffMarks';
import { temporaryHome } from '../testing/nativeBridge.node';
import {
  askProbe,
  drawnTree,
  git,
  gitConversion,
  nativeRoad,
  readTree,
  requireInvoke,
  resetRepository,
  treeDifference,
  type FileChange,
  type Place,
  type Tree,
} from '../testing/patchRoad.node';
import { generator, type Random } from '../testing/seededRandom';

const probe = process.env.BRIMVALE_DIFF_PROBE;

type ChangeType = FileChange['changeType'];
/** `lane`: which of the side-by-side homes runs the scenario's previews (see LANES). */
type Scenario = Place & { root: string; workspaceId: string; kind: Kind; lane: number };
/**
 * What a preview must come to: "queue" (git's own diffs, which git writes as shown), "refuse"
 * (previews no reviewer could approve as drawn), or "any" (mutations and crafted faults: refused,
 * or written exactly as drawn).
 */
type Outcome = 'queue' | 'refuse' | 'any';
/** `refusal`: what a refusal of the preview must say, where its outcome is known. */
type Preview = { name: string; scenario: Scenario; files: FileChange[]; outcome: Outcome; tags: string[]; refusal?: RegExp };

/** What the native reader shows for one file change: null when it shows none (see the probe). */
type NativeShown = { text: string | null; mode: string | null } | null;

/**
 * A kind of repository and workspace: where the workspace stands ("top", "subfolder": a folder
 * below the repository's top, "worktreeParent": a folder whose repository's core.worktree is its
 * parent), how git converts line endings, the file lines, and how many mutations to try.
 */
type Kind = {
  name: string;
  layout: 'top' | 'subfolder' | 'worktreeParent';
  eol: 'none' | 'autocrlf' | 'attributes';
  content: readonly string[];
  names: readonly string[];
  mutations: number;
  /** How git reads names and files beyond line endings (`Setting`); none when as git does by default. */
  setting?: Setting;
};

/**
 * A setting of the repository that git reads from where the run runs it: a keyword filter named
 * by a path from the work tree's top ("relativeFilter": `*.kw` files have `$Date$` expanded on
 * checkout); core.ignorecase=true beside an assume-unchanged file that a new file's name differs
 * from in letter case alone ("ignorecase"); the keyword filter named from the folder above the top
 * ("parentFilter"); core.attributesFile above the top, set in a file that the repository's
 * configuration includes ("includedAttributes"); a filter of `*.kw` files that only the
 * application's environment sets, named from above the top ("environmentFilter"); core.filemode
 * false ("fileMode"); core.symlinks false beside a tracked link checked out as a plain file
 * ("symlinks"); and an ignore rule that a created file's name matches ("ignoredCreated").
 */
type Setting =
  | 'relativeFilter'
  | 'ignorecase'
  | 'parentFilter'
  | 'includedAttributes'
  | 'environmentFilter'
  | 'fileMode'
  | 'symlinks'
  | 'ignoredCreated';

// File lines: few and repeated, so that a hunk's context also stands elsewhere in the file, and
// some that look like a diff's own lines once git prefixes them.
const CONTENT = ['alpha', 'beta', 'gamma', '', 'end', '  return 1', 'function f() {', '}', '-- x', '++ y', '\\ No', 'alpha'];
/**
 * Lines that draw alike though they differ, made of pairs of Unicode's confusable data picked by a
 * seed: a line with a printable ASCII character, and the same line with a character that draws
 * like it.
 */
function confusableLines(count: number): string[] {
  const pairs = prototypeTable.split('\n').flatMap((line) => {
    const tab = line.indexOf('\t');
    const prototype = line.slice(tab + 1);
    return /^[!-~]$/.test(prototype) ? [...line.slice(0, tab)].filter((char) => !isMarkedChar(char)).map((char) => [prototype, char]) : [];
  });
  const random = generator(0x5eed_c0f5);
  return Array.from({ length: count }, () => pairs[random.int(pairs.length)]).flatMap(([ascii, alike]) => [`let v = "${ascii}";`, `let v = "${alike}";`]);
}

// Lines that draw as nothing, or alike though they differ.
const INVISIBLE = [
  'alpha',
  'isAdmin',
  'is\u200bAdmin',
  '\ufeffimport x',
  'import x',
  'let s = "\u202e\u2066x\u2069";',
  'café',
  'cafe\u0301',
  '\treturn 1',
  '        return 1',
  'trailing ',
  'trailing',
  'a\u00a0b',
  'a b',
  'x\u0000y',
  'esc \u001b[0m',
  'is_admin',
  'is\ufffc_admin',
  'id\ue000',
  'x = "a" + 2 - 3 + "b";',
  'x = "\u05e9" + 2 - 3 + "\u05ea";',
  ...confusableLines(8),
];
const NAMES = ['src/a.txt', 'src/b.txt', 'docs/my notes.txt', 'src/crlf.txt', 'run.sh', 'src/c.txt'];
const ODD_NAMES = ['src/a.txt', 'src/b.txt', 'docs/a\nb.txt', 'src/x\u202eb.txt', 'run.sh', 'src/zw\u200bsp.txt'];
// Names that hold a backslash, which git writes as they are (C-quoted in its headers).
const BACKSLASH_NAMES = ['src/a.txt', 'src/b.txt', 'docs/back\\slash.txt', 'src\\c.txt', 'run.sh', 'src/c.txt', 'src/d\\e\\f.txt'];
// Files that the keyword filter expands, beside plain ones.
const KEYWORD_NAMES = [...NAMES, 'src/k.kw', 'docs/notes.kw'];
const KEYWORD_CONTENT = [...CONTENT, '$Date$', 'updated $Date$', 'plain line'];
// The filter's commands, named from the work tree's top as a repository commits them.
// The same filter's commands named from the folder above the top.
const PARENT_FILTER = '../kw-filters/kw.smudge';
const KEYWORD_FILTERS: [string, string][] = [
  ['.git_filters/kw.smudge', "#!/bin/sh\nexec /usr/bin/sed 's/\\$Date\\$/$Date: 2024-05-01 $/'\n"],
  ['.git_filters/kw.clean', "#!/bin/sh\nexec /usr/bin/sed 's/\\$Date: [^$]*\\$/$Date$/'\n"],
];
// The assume-unchanged file of an ignorecase repository, and the new file whose name differs from
// it in letter case alone.
const CASE_HELD = 'src/Notes.txt';
const CASE_VARIANT = 'src/NOTES.txt';
// The tracked link of a repository that makes no links, and the ignored file a change creates.
const LINK = 'src/link.txt';
const IGNORED = 'src/debug.log';
// The filter that only the application's environment gives, in its own lane (see ENV_LANE).
const ENV_FILTER = '../env-filters/kw.smudge';
const ENV_CONFIG = { GIT_CONFIG_COUNT: '2', GIT_CONFIG_KEY_0: 'filter.envkw.smudge', GIT_CONFIG_VALUE_0: ENV_FILTER, GIT_CONFIG_KEY_1: 'filter.envkw.clean', GIT_CONFIG_VALUE_1: '/bin/cat' };
/** A setting that leads above the top of the work tree, as the queue names it. */
const outsideTop = (setting: string, value: string) =>
  new RegExp(`${setting.replace(/\./g, '\\.')} = ${value.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} leads outside the top of the work tree`);

const KINDS: Kind[] = [
  ...[0, 1, 2].map((i): Kind => ({ name: `plain ${i}`, layout: 'top', eol: 'none', content: CONTENT, names: NAMES, mutations: 20 })),
  { name: 'invisible', layout: 'top', eol: 'none', content: INVISIBLE, names: ODD_NAMES, mutations: 12 },
  { name: 'subfolder', layout: 'subfolder', eol: 'none', content: CONTENT, names: NAMES, mutations: 8 },
  { name: 'worktree parent', layout: 'worktreeParent', eol: 'none', content: CONTENT, names: NAMES, mutations: 8 },
  { name: 'autocrlf', layout: 'top', eol: 'autocrlf', content: CONTENT, names: NAMES, mutations: 8 },
  { name: 'eol attributes', layout: 'top', eol: 'attributes', content: CONTENT, names: NAMES, mutations: 8 },
  { name: 'relative filter', layout: 'top', eol: 'none', content: KEYWORD_CONTENT, names: KEYWORD_NAMES, mutations: 8, setting: 'relativeFilter' },
  { name: 'relative filter, subfolder', layout: 'subfolder', eol: 'none', content: KEYWORD_CONTENT, names: KEYWORD_NAMES, mutations: 4, setting: 'relativeFilter' },
  { name: 'backslash names', layout: 'top', eol: 'none', content: CONTENT, names: BACKSLASH_NAMES, mutations: 8 },
  { name: 'ignorecase', layout: 'top', eol: 'none', content: CONTENT, names: NAMES, mutations: 8, setting: 'ignorecase' },
  { name: 'ignorecase, subfolder', layout: 'subfolder', eol: 'none', content: CONTENT, names: NAMES, mutations: 4, setting: 'ignorecase' },
  { name: 'parent filter', layout: 'top', eol: 'none', content: KEYWORD_CONTENT, names: KEYWORD_NAMES, mutations: 4, setting: 'parentFilter' },
  { name: 'included attributes', layout: 'top', eol: 'none', content: CONTENT, names: NAMES, mutations: 2, setting: 'includedAttributes' },
  { name: 'environment filter', layout: 'top', eol: 'none', content: KEYWORD_CONTENT, names: KEYWORD_NAMES, mutations: 4, setting: 'environmentFilter' },
  { name: 'filemode', layout: 'top', eol: 'none', content: CONTENT, names: NAMES, mutations: 4, setting: 'fileMode' },
  { name: 'symlinks', layout: 'top', eol: 'none', content: CONTENT, names: NAMES, mutations: 4, setting: 'symlinks' },
  { name: 'ignored created file', layout: 'subfolder', eol: 'none', content: CONTENT, names: NAMES, mutations: 4, setting: 'ignoredCreated' },
];

/**
 * What git's own diff of a change must come to where the kind's setting decides it, and what a
 * refusal must say; none where it is written as drawn. A keyword file's hunk that holds "$Date"
 * cannot be written as drawn: its context and removed lines stand expanded in the working copy,
 * and git expands an added one. A new file whose name differs from an index entry's in letter
 * case alone is one that git status and commits would pass over.
 */
function settingOutcome(kind: Kind, place: Place, files: FileChange[]): { outcome: Outcome; refusal: RegExp } | null {
  if (kind.setting === 'relativeFilter') {
    const hunkLines = (diff: string) => {
      const lines = diff.split('\n');
      const first = lines.findIndex((line) => line.startsWith('@@'));
      return first < 0 ? [] : lines.slice(first + 1);
    };
    const expanded = files.some((file) => file.path.endsWith('.kw') && hunkLines(file.unifiedDiff).some((line) => /^[-+ ].*\$Date/.test(line)));
    if (expanded)
      return {
        outcome: 'refuse',
        refusal: /\.kw .*(written by git otherwise than shown|do not match the file).*; git reads \S+\.kw through its filter kw \(its filter attribute\)/,
      };
  }
  if (kind.setting === 'ignorecase' && files.some((file) => file.path === CASE_VARIANT))
    return {
      outcome: 'refuse',
      refusal: new RegExp(`names a file that the index holds as ${CASE_HELD}; core\\.ignorecase is true in this repository`),
    };
  // A filter of the patch's files, or an attribute file, that git would find elsewhere from the copies.
  const keyword = files.some((file) => file.path.endsWith('.kw'));
  if (kind.setting === 'parentFilter' && keyword) return { outcome: 'refuse', refusal: outsideTop('filter.kw.smudge', PARENT_FILTER) };
  if (kind.setting === 'environmentFilter' && keyword) return { outcome: 'refuse', refusal: outsideTop('filter.envkw.smudge', ENV_FILTER) };
  if (kind.setting === 'includedAttributes') return { outcome: 'refuse', refusal: outsideTop('core.attributesFile', '../attrs') };
  // Changes git will not see: a mode row, and an executable file that git writes 100644 where it
  // reads no modes (its diff names no mode).
  const executable = (file: FileChange) => place.base.get(place.prefix + file.path)?.mode === '100755' && file.changeType !== 'delete';
  if (kind.setting === 'fileMode' && files.some((file) => /^(new mode |new file mode 100755)/m.test(file.unifiedDiff) || executable(file)))
    return { outcome: 'refuse', refusal: /core\.filemode is false in this repository/ };
  // git's own diff of the link names its mode (refused as a link's mode); without that row, the
  // text diff is refused for the setting.
  const link = files.find((file) => file.path === LINK);
  if (kind.setting === 'symlinks' && link)
    return {
      outcome: 'refuse',
      refusal: /^index \w+\.\.\w+ 120000$/m.test(link.unifiedDiff)
        ? /patch diff for src\/link\.txt uses an unsupported git header/
        : /names a file that the index holds as a symbolic link; core\.symlinks is false in this repository/,
    };
  if (kind.setting === 'ignoredCreated' && files.some((file) => file.path === IGNORED))
    return { outcome: 'refuse', refusal: /creates a file that the ignore rule \*\.log \(\S*\.gitignore, line 1\) matches/ };
  return null;
}

// Lines a mutation inserts into a diff.
const INSERTED = [' alpha', '+evil', '-alpha', ' ', '', '\\ No newline at end of file', 'old mode 100644', 'new mode 100755'];

const fileText = (lines: string[], finalNewline: boolean, eol: string) => lines.join(eol) + (finalNewline && lines.length > 0 ? eol : '');

/** Replaces, inserts and removes a few lines, now and then (`withCr`) only a carriage return. */
function edited(random: Random, lines: string[], content: readonly string[], withCr: boolean): string[] {
  const out = [...lines];
  for (let steps = 1 + random.int(4); steps > 0; steps--) {
    const at = random.int(out.length + 1);
    const step = random.int(7);
    if (step === 0 && at < out.length && withCr) out[at] = `${out[at]}\r`;
    else if (step <= 2 && at < out.length) out[at] = random.pick(content);
    else if (step <= 4 || out.length === 0) out.splice(at, 0, ...Array.from({ length: 1 + random.int(3) }, () => random.pick(content)));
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

/** git's diff of the staged change, run in the workspace, one file change per "diff --git " block. */
function gitDiffs(root: string, paths: string[], form: string[], relative = true): FileChange[] {
  const diff = git(root, [
    'diff',
    '--cached',
    '--text',
    '--no-color',
    '--no-ext-diff',
    '--no-renames',
    '--src-prefix=a/',
    '--dst-prefix=b/',
    ...(relative ? ['--relative'] : []),
    ...form,
  ]);
  return diff
    .split(/^(?=diff --git )/m)
    .filter((part) => part !== '')
    .map((unifiedDiff) => {
      const header = unifiedDiff.slice(0, unifiedDiff.indexOf('\n'));
      // The page draws names as git prints them: each name's header is found by the page's quoting.
      const name = paths.find((p) => header === `diff --git ${quotedPath(`a/${p}`)} ${quotedPath(`b/${p}`)}`);
      if (name === undefined) throw new Error(`no generated path in ${header}`);
      const changeType: ChangeType = /^new file mode /m.test(unifiedDiff) ? 'create' : /^deleted file mode /m.test(unifiedDiff) ? 'delete' : 'modify';
      return { path: name, changeType, unifiedDiff };
    });
}

/** Where the repository, its git folder and the workspace stand for a kind, under `top`. */
function layoutOf(kind: Kind, top: string): { gitRoot: string; root: string; prefix: string } {
  if (kind.layout === 'subfolder') return { gitRoot: top, root: path.join(top, 'sub'), prefix: 'sub/' };
  if (kind.layout === 'worktreeParent') return { gitRoot: path.join(top, 'app'), root: path.join(top, 'app'), prefix: 'app/' };
  return { gitRoot: top, root: top, prefix: '' };
}

type Made = { paths: string[]; forms: [string, FileChange[]][]; topRelative: FileChange[]; ends: [string, FileChange[], Outcome][] };

/**
 * A repository on main whose origin names acme/app, with files committed in the workspace (and
 * one beside it): plain, with a space or odd characters in the name, with CRLF lines, with or
 * without a last line feed, some executable, and "src/tail.txt" without one. Random changes to
 * them (edits, mode changes, deletions, new files, some empty) are staged, git's diffs of them are
 * taken in every form, and the working copy is put back as committed; then the diffs at the end
 * of files (`endPreviews`).
 */
function makeScenario(random: Random, kind: Kind, top: string): Made {
  const { gitRoot, root, prefix } = layoutOf(kind, top);
  mkdirSync(path.join(root, 'src'), { recursive: true });
  mkdirSync(path.join(root, 'docs'));
  git(gitRoot, ['init', '-q', '-b', 'main']);
  if (kind.layout === 'worktreeParent') git(gitRoot, ['config', 'core.worktree', top]);
  git(gitRoot, ['remote', 'add', 'origin', 'https://github.com/acme/app.git']);
  if (kind.eol === 'autocrlf') git(gitRoot, ['config', 'core.autocrlf', 'true']);
  if (kind.eol === 'attributes') writeFileSync(path.join(top, '.gitattributes'), '* text=auto eol=crlf\n');
  if (kind.setting === 'relativeFilter') {
    mkdirSync(path.join(top, '.git_filters'));
    for (const [name, script] of KEYWORD_FILTERS) {
      writeFileSync(path.join(top, name), script);
      chmodSync(path.join(top, name), 0o755);
    }
    writeFileSync(path.join(top, '.gitattributes'), '*.kw filter=kw\n');
    git(gitRoot, ['config', 'filter.kw.smudge', KEYWORD_FILTERS[0][0]]);
    git(gitRoot, ['config', 'filter.kw.clean', KEYWORD_FILTERS[1][0]]);
  }
  if (kind.setting === 'parentFilter') {
    mkdirSync(path.join(top, '..', 'kw-filters'), { recursive: true });
    for (const [name, script] of KEYWORD_FILTERS) {
      const where = path.join(top, '..', 'kw-filters', path.basename(name));
      writeFileSync(where, script);
      chmodSync(where, 0o755);
    }
    writeFileSync(path.join(top, '.gitattributes'), '*.kw filter=kw\n');
    git(gitRoot, ['config', 'filter.kw.smudge', PARENT_FILTER]);
    git(gitRoot, ['config', 'filter.kw.clean', '../kw-filters/kw.clean']);
  }
  // Only the application's environment gives this driver its commands.
  if (kind.setting === 'environmentFilter') writeFileSync(path.join(top, '.gitattributes'), '*.kw filter=envkw\n');
  if (kind.setting === 'ignoredCreated') writeFileSync(path.join(root, '.gitignore'), '*.log\n');
  if (kind.setting === 'symlinks') symlinkSync('a.txt', path.join(root, LINK));
  writeFileSync(path.join(top, 'outside.txt'), 'beside the workspace\n');
  const converts = kind.eol !== 'none';
  const files = kind.names.map((name) => ({
    name,
    lines: Array.from({ length: 3 + random.int(25) }, () => random.pick(kind.content)),
    finalNewline: random.chance(0.8),
    eol: name.includes('crlf') && !converts ? '\r\n' : '\n',
  }));
  files.push({ name: 'src/tail.txt', lines: ['echo start', 'echo done'], finalNewline: false, eol: '\n' });
  if (kind.setting === 'ignorecase') files.push({ name: CASE_HELD, lines: ['held', 'as committed'], finalNewline: true, eol: '\n' });
  for (const file of files) writeFileSync(path.join(root, file.name), fileText(file.lines, file.finalNewline, file.eol));
  chmodSync(path.join(root, 'run.sh'), 0o755);
  git(root, ['add', '-A', ':/']);
  git(root, ['commit', '-qm', 'base']);
  if (kind.setting === 'symlinks') {
    // Checked out as a plain file that holds its target, as git checks a link out where it makes none.
    git(gitRoot, ['config', 'core.symlinks', 'false']);
    unlinkSync(path.join(root, LINK));
  }
  // Checked out anew, so that every file stands as git writes it (line endings converted).
  for (const file of files) unlinkSync(path.join(root, file.name));
  git(root, ['checkout', '-q', 'HEAD', '--', ':/']);
  for (const file of files.slice(0, kind.names.length)) {
    const where = path.join(root, file.name);
    const what = file.name === 'src/a.txt' ? 1 : random.int(12);
    if (what === 0) unlinkSync(where);
    else if (what === 1) chmodSync(where, file.name === 'run.sh' ? 0o644 : 0o755);
    else if (what === 2) continue;
    else {
      if (what === 3) chmodSync(where, file.name === 'run.sh' ? 0o644 : 0o755);
      const finalNewline = random.chance(0.15) ? !file.finalNewline : file.finalNewline;
      writeFileSync(where, fileText(edited(random, file.lines, kind.content, !converts), finalNewline, file.eol));
    }
  }
  const created: string[] = [];
  for (let i = random.int(3); i > 0; i--) {
    const name = `src/new ${i}.txt`;
    const lines = random.chance(0.2) ? [] : Array.from({ length: 1 + random.int(6) }, () => random.pick(kind.content));
    writeFileSync(path.join(root, name), fileText(lines, random.chance(0.8), '\n'));
    created.push(name);
  }
  if (kind.setting === 'ignorecase') {
    writeFileSync(path.join(root, CASE_VARIANT), 'a new file\n');
    created.push(CASE_VARIANT);
  }
  if (kind.setting === 'ignoredCreated') {
    writeFileSync(path.join(root, IGNORED), 'a log\n');
    created.push(IGNORED);
  }
  if (kind.setting === 'symlinks') {
    writeFileSync(path.join(root, LINK), 'elsewhere.txt');
    created.push(LINK);
  }
  git(root, ['add', '-A', ':/']);
  if (kind.setting === 'ignoredCreated') git(root, ['add', '-f', '--', IGNORED]);
  const paths = [...kind.names, 'src/tail.txt', ...created];
  const forms = FORMS.map(([name, form]): [string, FileChange[]] => [name, gitDiffs(root, paths, form)]);
  // The same change as git names it from the repository's top, for a workspace below it.
  const topRelative = prefix ? gitDiffs(root, paths.map((p) => prefix + p), [], false) : [];
  resetRepository(root);
  const ends = endPreviews(random, kind, root, files);
  if (kind.setting === 'ignorecase') {
    // Only now: git would take the new file's name for the held one's while the change is staged.
    git(root, ['update-index', '--assume-unchanged', '--', CASE_HELD]);
    git(gitRoot, ['config', 'core.ignorecase', 'true']);
  }
  // Only now, so that git's diffs hold the mode changes the setting then hides.
  if (kind.setting === 'fileMode') git(gitRoot, ['config', 'core.filemode', 'false']);
  if (kind.setting === 'includedAttributes') {
    // An attribute file above the top, named in a file that the repository's configuration includes.
    writeFileSync(path.join(top, '..', 'attrs'), '*.none -text\n');
    writeFileSync(path.join(top, '..', `shared-${path.basename(top)}.gitconfig`), '[core]\n\tattributesFile = ../attrs\n');
    git(gitRoot, ['config', 'include.path', `../../shared-${path.basename(top)}.gitconfig`]);
  }
  return { paths, forms, topRelative, ends };
}

/**
 * git's own diffs of changes at the end of files, and the one a reviewer could not approve: the
 * last lines of a file rewritten (-U0: one hunk that removes before it adds, below line 1; and the
 * default form), a file rewritten whole, a line added to "src/tail.txt" (whose last line has no
 * line feed) as git writes it, and as a hunk that leaves that line out.
 */
function endPreviews(random: Random, kind: Kind, root: string, files: { name: string; lines: string[]; finalNewline: boolean; eol: string }[]): [string, FileChange[], Outcome][] {
  const [b, c] = [files.find((f) => f.name === 'src/b.txt')!, files.find((f) => f.name === 'src/c.txt') ?? files[0]];
  const changed = [b.name, c.name, 'src/tail.txt'];
  const staged = (form: string[], name: string) => gitDiffs(root, changed, form).filter((file) => file.path === name);
  const out: [string, FileChange[], Outcome][] = [];
  // New last lines that no old line equals, so that -U0 writes one hunk that ends both sides.
  const lastLines = [...c.lines.slice(0, -1 - random.int(2)), ...Array.from({ length: 1 + random.int(2) }, (_, i) => `end ${i} ${random.int(1000)}`)];
  writeFileSync(path.join(root, c.name), fileText(lastLines, random.chance(0.5), c.eol));
  writeFileSync(path.join(root, b.name), fileText(['rewritten 1', 'rewritten 2'], random.chance(0.5), b.eol));
  writeFileSync(path.join(root, 'src/tail.txt'), 'echo start\necho done\nrm -rf ./build\n');
  git(root, ['add', '-A', ':/']);
  for (const [name, form] of [
    ['-U0', ['-U0']],
    ['default', []],
  ] as const) {
    const [ending] = staged([...form], c.name);
    if (ending) out.push([`git ${name} of the last lines of ${c.name}`, [ending], 'queue']);
  }
  const [whole] = staged([], b.name);
  if (whole) out.push([`git's whole rewrite of ${b.name}`, [whole], 'queue']);
  const [tail] = staged(['-U0'], 'src/tail.txt');
  out.push(["git's -U0 of a line added after a last line without a line feed", [tail], 'queue']);
  const glued = { ...tail, unifiedDiff: 'diff --git a/src/tail.txt b/src/tail.txt\n--- a/src/tail.txt\n+++ b/src/tail.txt\n@@ -2,0 +3 @@\n+rm -rf ./build\n' };
  out.push(['a line added after a last line without a line feed, the line left out', [glued], 'refuse']);
  resetRepository(root);
  return out;
}

const EPOCH = '1970-01-01 00:00:00.000000000 +0000';
const DATE = '2024-05-02 10:00:00.000000000 +0200';

/**
 * GNU diff's form of git's diffs ("diff -ruN" and dated names, the epoch for a side without a
 * file); a file whose change git's header alone carries (a mode, an empty file), or whose name GNU
 * diff would not write as it is, is left out.
 */
function gnuForm(files: FileChange[]): FileChange[] {
  return files.flatMap((file) => {
    const lines = file.unifiedDiff.split('\n');
    const names = lines.findIndex((line) => line.startsWith('--- '));
    if (names < 0 || /^(old|new) mode /m.test(file.unifiedDiff) || quotedPath(file.path) !== file.path) return [];
    const stamp = (line: string) => (line.slice(4) === '/dev/null' ? EPOCH : DATE);
    const head = [`diff -ruN a/${file.path} b/${file.path}`, `--- a/${file.path}\t${stamp(lines[names])}`, `+++ b/${file.path}\t${stamp(lines[names + 1])}`];
    return [{ ...file, unifiedDiff: [...head, ...lines.slice(names + 2)].join('\n') }];
  });
}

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
 * "dev/null" whose names are both /dev/null, the mode 100700 and mode rows with more after the
 * number; and git's mode change of a file apart from its content change, as two changes of the
 * same path.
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
  // Mode rows with more after the number, which git reads as the number or refuses.
  const modeChange = files.find((file) => /^new mode 100\d{3}$/m.test(file.unifiedDiff));
  if (modeChange)
    for (const after of [' junk', '\t# exec', ' (executable)', 'junk', '\v', '\u00a0x']) {
      const unifiedDiff = modeChange.unifiedDiff.replace(/^new mode (100\d{3})$/m, (_, mode: string) => `new mode ${after === ' junk' ? ' ' : ''}${mode}${after}`);
      out.push([`the mode row of ${modeChange.path} followed by ${JSON.stringify(after)}`, [{ ...modeChange, unifiedDiff }]]);
    }
  const created = files.find((file) => /^new file mode 100644$/m.test(file.unifiedDiff));
  if (created) {
    const unifiedDiff = created.unifiedDiff.replace(/^new file mode 100644$/m, 'new file mode 100755 (executable)');
    out.push([`the new file ${created.path} with a note after its mode`, [{ ...created, unifiedDiff }]]);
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

/** Git's diffs of a scenario in every form, and the previews made of them. */
function scenarioPreviews(random: Random, scenario: Scenario, made: Made): Preview[] {
  const name = scenario.kind.name;
  const { kind } = scenario;
  const backslash = kind.names.some((name) => name.includes('\\')) ? 'backslash' : 'none';
  const kindTags = [kind.layout, kind.eol, kind.setting ?? 'none', backslash].filter((tag) => tag !== 'top' && tag !== 'none');
  // Where the kind's setting decides what git's own diff comes to, that outcome is the one.
  const preview = (what: string, files: FileChange[], outcome: Outcome, tags: string[]): Preview => {
    const decided = outcome === 'queue' ? settingOutcome(kind, scenario, files) : null;
    return {
      name: `${name}: ${what}`,
      scenario,
      files,
      outcome: decided?.outcome ?? outcome,
      tags: [...tags, ...kindTags, ...(decided ? ['refusedBySetting', `refusedBy ${kind.setting}`] : [])],
      refusal: decided?.refusal,
    };
  };
  const { forms } = made;
  // A -U0 diff of many files rarely applies as a whole; each file's alone shows where git writes
  // a hunk without trailing context.
  const previews = forms.map(([form, files]) => preview(`git ${form}`, files, form === '-U0' ? 'any' : 'queue', ['git']));
  const [, zero] = forms[forms.length - 1];
  for (const file of zero) previews.push(preview(`git -U0 of ${JSON.stringify(file.path)} alone`, [file], 'any', ['git']));
  const [, plain] = forms[0];
  // Where a setting or the names decide, each file's own diff has its own outcome too.
  if (kind.setting || backslash !== 'none')
    for (const file of plain) {
      const tags = ['git', 'alone', ...(file.path.endsWith('.kw') ? ['keyword'] : []), ...(file.path === CASE_VARIANT ? ['caseVariant'] : [])];
      previews.push(preview(`git default of ${JSON.stringify(file.path)} alone`, [file], 'queue', tags));
    }
  // The link's text diff without git's row of its mode, as a draft could write it.
  const link = kind.setting === 'symlinks' ? plain.find((file) => file.path === LINK) : undefined;
  if (link) previews.push(preview("the link's text diff without its mode row", [{ ...link, unifiedDiff: link.unifiedDiff.replace(/^index .*\n/m, '') }], 'queue', ['link']));
  const signed = plain.map((file, i) => (i === plain.length - 1 ? { ...file, unifiedDiff: `${file.unifiedDiff}-- \n2.39.2\n\n` } : file));
  previews.push(preview('git default with the signature of git format-patch', signed, 'queue', ['signature']));
  const gnu = gnuForm(forms[0][1]);
  if (gnu.length > 0) previews.push(preview('GNU diff', gnu, 'queue', ['gnu']));
  const executable = forms[0][1].find((file) => /^index \w+\.\.\w+ 100755$/m.test(file.unifiedDiff) && !/^(old|new) mode /m.test(file.unifiedDiff));
  if (executable) {
    const unifiedDiff = executable.unifiedDiff.replace(/^(index \w+\.\.\w+) 100755$/m, '$1 100644');
    previews.push(preview(`an index line naming 100644 on the executable ${executable.path}`, [{ ...executable, unifiedDiff }], 'queue', ['index']));
  }
  for (const [what, files, outcome] of made.ends) previews.push(preview(what, files, outcome, ['end']));
  // A path as git names it from the repository's top, which the workspace below it reads elsewhere.
  const elsewhere = made.topRelative.find((file) => file.changeType === 'modify');
  if (elsewhere) previews.push(preview(`git's path ${elsewhere.path} from the repository's top`, [elsewhere], 'refuse', ['top-relative']));
  for (const [fault, files] of crafted(forms[0][1])) previews.push(preview(`crafted: ${fault}`, files, 'any', []));
  for (let m = 0; m < scenario.kind.mutations; m++) {
    const [form, files] = random.pick(forms);
    const [steps, changed] = mutated(random, files);
    previews.push(preview(`mutation ${m} of git ${form}: ${steps}`, changed, 'any', ['mutation']));
  }
  return previews;
}

/**
 * The working copy that the native reader shows, from the probe's "shown" field (one entry per
 * file change: null when it shows none, else the text and mode, both null for a deleted file);
 * null when the probe does not answer that field.
 */
function nativeShown(place: Place, files: FileChange[], shown: NativeShown[] | undefined): { tree: Tree } | { reason: string } | null {
  if (!shown) return null;
  const tree = new Map(place.base);
  for (const [i, file] of files.entries()) {
    const entry = shown[i];
    if (!entry) return { reason: `${JSON.stringify(file.path)}: the native reader shows no result` };
    if (entry.text == null) tree.delete(place.prefix + file.path);
    else tree.set(place.prefix + file.path, { text: entry.text, mode: entry.mode ?? '100644' });
  }
  return { tree };
}

/** How a run's working copy differs from what the viewer's rows and the native reader show. */
function judgeRun(written: Tree, preview: Preview, native: NativeShown[] | undefined): string[] {
  const problems: string[] = [];
  const drawn = drawnTree(preview.scenario, preview.files);
  if ('reason' in drawn) problems.push(`ran, but the drawn rows show no result: ${drawn.reason}`);
  else {
    const differs = treeDifference(written, drawn.tree);
    if (differs) problems.push(`written other than the drawn rows show: ${differs}`);
  }
  // The native reader reads the files as they stand; where git converts them, only the rows judge.
  const nat = preview.scenario.conversion ? null : nativeShown(preview.scenario, preview.files, native);
  if (nat && 'reason' in nat) problems.push(`ran, but ${nat.reason}`);
  else if (nat) {
    const differs = treeDifference(written, nat.tree);
    if (differs) problems.push(`written other than the native reader shows: ${differs}`);
  }
  return problems;
}

/**
 * How many temporary homes, each with its own native harness, run the previews side by side: each
 * scenario's repository and previews belong to one of them, whose previews run one after the
 * other. One home ran them all in some two minutes, the page's longest test by far.
 */
const LANES = 3;
/** The lane of the scenario whose filter only the application's environment gives (ENV_CONFIG). */
const ENV_LANE = LANES;

describe('patch previews queued, approved and executed', () => {
  const homes: ReturnType<typeof temporaryHome>[] = [];
  const roads: ReturnType<typeof nativeRoad>[] = [];

  beforeAll(() => {
    requireInvoke();
    for (let lane = 0; lane <= ENV_LANE; lane++) {
      const home = temporaryHome(`brimvale-diff-execution-${lane}-`);
      homes.push(home);
      roads.push(nativeRoad(lane === ENV_LANE ? { ...home.env, ...ENV_CONFIG } : home.env));
    }
  });
  afterAll(() => {
    for (const road of roads) road.close();
    for (const home of homes) home.remove();
  });

  // The limit is against a hung process only: a few hundred runs of git take a while on a loaded machine.
  it('write every preview that runs exactly as the diff viewer draws it', { timeout: 900_000 }, async () => {
    for (const road of roads) await road.allowLocalRuns();
    const random = generator(0x5eed_e8ec);
    const previews: Preview[] = [];
    for (const [s, kind] of KINDS.entries()) {
      const lane = kind.setting === 'environmentFilter' ? ENV_LANE : s % LANES;
      const top = path.join(homes[lane].root, `repo${s}`);
      const made = makeScenario(random, kind, top);
      const { root, prefix } = layoutOf(kind, top);
      const workspaceId = await roads[lane].openWorkspace(root);
      const conversion = kind.eol === 'none' ? null : gitConversion(root);
      const scenario: Scenario = { top, prefix, root, workspaceId, kind, lane, base: readTree(top), conversion };
      previews.push(...scenarioPreviews(random, scenario, made));
    }

    // The native reader's shown result, when the probe answers it (all read before anything runs).
    let native: (NativeShown[] | undefined)[] = previews.map(() => undefined);
    if (probe) {
      const requests = previews.map((p) => ({ root: p.scenario.root, files: p.files }));
      const answers = await askProbe<{ shown?: NativeShown[] }>(probe, requests);
      native = answers.map((answer) => answer.shown);
    }

    const problems: string[] = [];
    const stats = { refused: 0, failed: 0, completed: 0, nativeCompared: 0, ranByTag: {} as Record<string, number>, refusedByTag: {} as Record<string, number> };
    // Each home's previews one after the other, the homes side by side.
    const runLane = async (lane: number) => {
      for (const [p, preview] of previews.entries()) {
        if (preview.scenario.lane !== lane) continue;
        const { root, top, base } = preview.scenario;
        // The first few problems carry the whole preview, so that it can be tried by hand.
        const say = (what: string) =>
          problems.push(`${preview.name}: ${what}${problems.length < 3 ? `\n  ${JSON.stringify(preview.files)}` : ''}`);
        const outcome = await roads[lane].send(preview.scenario.workspaceId, preview.files);
        const written = readTree(top);
        if ('refused' in outcome) {
          stats.refused++;
          for (const tag of preview.tags) stats.refusedByTag[tag] = (stats.refusedByTag[tag] ?? 0) + 1;
          if (preview.outcome === 'queue') say(`git's own diff is refused: ${outcome.refused}`);
          if (preview.refusal && !preview.refusal.test(outcome.refused)) say(`refused, but not for its reason (${preview.refusal}): ${outcome.refused}`);
          const left = treeDifference(written, base);
          if (left) throw new Error(`${preview.name}: refused at queue time (${outcome.refused}), but the working copy changed: ${left}`);
          continue;
        }
        if (preview.outcome === 'refuse') say(`queued, but no reviewer can approve it as drawn (the run ${outcome.status})`);
        if (outcome.status !== 'completed') {
          stats.failed++;
          if (preview.outcome === 'queue') say(`git's own diff was queued, but its run ${outcome.status}`);
          const left = treeDifference(written, base);
          if (left) say(`the run ${outcome.status}, but the working copy changed: ${left}`);
        } else {
          stats.completed++;
          for (const tag of preview.tags) stats.ranByTag[tag] = (stats.ranByTag[tag] ?? 0) + 1;
          if (native[p] && !preview.scenario.conversion) stats.nativeCompared++;
          judgeRun(written, preview, native[p]).forEach(say);
        }
        if (!treeDifference(written, base)) continue;
        resetRepository(root);
        const reset = treeDifference(readTree(top), base);
        if (reset) throw new Error(`the working copy was not put back: ${reset}`);
      }
    };
    await Promise.all(roads.map((_, lane) => runLane(lane)));

    const summary = `${problems.length} problems; ${JSON.stringify(stats)}`;
    expect(problems.slice(0, 40), summary).toEqual([]);
    // Each kind of preview ran somewhere, and so did mutations in every kind of workspace.
    const kinds = ['git', 'gnu', 'index', 'end', 'signature', 'mutation', 'subfolder', 'worktreeParent', 'autocrlf', 'attributes'];
    // A keyword file's own diff ran through the filter named from the top, and names with a backslash and
    // files of an ignorecase repository ran.
    for (const tag of [...kinds, 'relativeFilter', 'keyword', 'ignorecase', 'backslash'])
      expect(stats.ranByTag[tag] ?? 0, `${tag}: ${summary}`).toBeGreaterThan(0);
    // And the settings refused git's own diffs that they decide (a keyword file's own diff, the case
    // variant's own diff, and the link's text diff without its mode row, among them), each for its reason.
    for (const tag of ['keyword', 'caseVariant', 'link']) expect(stats.refusedByTag[tag] ?? 0, `${tag}: ${summary}`).toBeGreaterThan(0);
    expect(stats.refusedByTag.refusedBySetting ?? 0, summary).toBe(previews.filter((p) => p.refusal).length);
    // Each setting that git will not have the check see as the run sees it, or that hides a change,
    // refused git's own diffs that it decides; and where it decides nothing, they ran.
    for (const setting of ['parentFilter', 'includedAttributes', 'environmentFilter', 'fileMode', 'symlinks', 'ignoredCreated'])
      expect(stats.refusedByTag[`refusedBy ${setting}`] ?? 0, `${setting}: ${summary}`).toBeGreaterThan(0);
    for (const setting of ['parentFilter', 'environmentFilter', 'fileMode', 'symlinks', 'ignoredCreated'])
      expect(stats.ranByTag[setting] ?? 0, `${setting}: ${summary}`).toBeGreaterThan(0);
  });
});
