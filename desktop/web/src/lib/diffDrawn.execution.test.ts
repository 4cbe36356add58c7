// Previews whose rows could draw one thing while git writes another, each sent down the whole
// road (queued, approved and run by the native handlers behind `brimvale-invoke --lines`, on a
// real repository). Each case has one outcome: refused at queue time with nothing written, or
// written exactly as the diff viewer's rows show, read back from every view it can draw. Node only.
import { chmodSync, mkdirSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import prototypeTable from 'virtual:confusable-prototypes';
import { buildDiffView, type DiffRow } from './diff';
import { directionRuns, holdsBidiControls, isMarkedChar, rowPieces } from './diffMarks';
import { alikeLabel } from './diffNotes';
import { generator } from '../testing/seededRandom';
import { temporaryHome } from '../testing/nativeBridge.node';
import {
  drawnTree,
  git,
  gitConversion,
  nativeRoad,
  readTree,
  requireInvoke,
  treeDifference,
  type FileChange,
} from '../testing/patchRoad.node';

type Case = {
  name: string;
  /** The committed files: text, and whether executable. */
  files: Record<string, string | { text: string; executable: true }>;
  /** Settings of the repository and its .gitattributes. */
  config?: [string, string][];
  attributes?: string;
  /** Files written in the repository's own folder (".git"), by their name there. */
  gitFiles?: Record<string, string>;
  /** What the case does to the repository once its files are checked out. */
  arrange?: (root: string) => void;
  preview: FileChange[];
  /** Refused at queue time, with the queue's own words (as the native table of refusals holds them), or written. */
  outcome: { refused: string } | 'written';
  /** What the viewer draws of the first file change, beyond what the outcome shows. */
  draws?: (rows: DiffRow[]) => void;
};

const modify = (name: string, ...lines: string[]): FileChange => ({
  path: name,
  changeType: 'modify',
  unifiedDiff: [`diff --git a/${name} b/${name}`, `--- a/${name}`, `+++ b/${name}`, ...lines, ''].join('\n'),
});
const six = 'l1\nl2\nl3\nl4\nl5\nl6\n';
const texts = (rows: DiffRow[]) => rows.map((row) => `${row.kind} ${row.oldLine ?? ''} ${row.newLine ?? ''} ${row.text}`.trimEnd());
const notes = (rows: DiffRow[]) => rows.flatMap((row) => rowPieces(row).flatMap((piece) => (piece.kind === 'note' ? [piece.text] : [])));
/** The rows as drawn, each changed row that looks like another with the note read out below it. */
const noted = (rows: DiffRow[]) =>
  rows.map((row) => {
    const line = row.kind === 'hunk' || row.kind === 'meta' ? row.text : `${{ add: '+', remove: '-', context: ' ' }[row.kind]}${row.text}`;
    const label = alikeLabel(row);
    return label ? `${line} — ${label}` : line;
  });
const marks = (rows: DiffRow[]) => rows.flatMap((row) => rowPieces(row).flatMap((piece) => (piece.kind === 'mark' ? [piece.short] : [])));

const hex = (char: string) => `U+${char.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;

/**
 * Pairs of Unicode's confusable data (a character and the printable ASCII character it draws
 * like), the issue's own among them and more picked by a seed: each is written as drawn, and its
 * two rows noted where they differ.
 */
function confusablePairs(count: number): [string, string][] {
  const pairs = prototypeTable.split('\n').flatMap((line) => {
    const tab = line.indexOf('\t');
    const prototype = line.slice(tab + 1);
    if (!/^[!-~]$/.test(prototype)) return [];
    return [...line.slice(0, tab)].filter((char) => !isMarkedChar(char)).map((char): [string, string] => [prototype, char]);
  });
  const random = generator(0x5eed_a11c);
  const picked = Array.from({ length: count }, () => pairs[random.int(pairs.length)]);
  return [[',', '\u201a'], ['I', '\u04c0'], ['o', '\u0585'], ['v', '\u03bd'], ['a', '\u{1d68a}'], ['/', '\u2044'], ...picked];
}

const cases: Case[] = [
  {
    name: 'a one-hunk rewrite of the last line of six is drawn at line 6',
    files: { 'f.txt': six },
    preview: [modify('f.txt', '@@ -6 +6 @@', '-l6', '+L6')],
    outcome: 'written',
    draws: (rows) => expect(texts(rows)).toEqual(['hunk   @@ -6 +6 @@', 'remove 6  l6', 'add  6 L6']),
  },
  {
    name: 'a one-hunk rewrite of the last lines that takes the last line feed away keeps its marker',
    files: { 'f.txt': six },
    preview: [modify('f.txt', '@@ -5,2 +5,2 @@', '-l5', '-l6', '+l5', '+l6', '\\ No newline at end of file')],
    outcome: 'written',
    draws: (rows) =>
      expect(texts(rows)).toEqual(['hunk   @@ -5,2 +5,2 @@', 'context 5 5 l5', 'remove 6  l6', 'add  6 l6', 'meta   \\ No newline at end of file']),
  },
  {
    name: 'a one-hunk rewrite that gives the last line its line feed keeps the old marker',
    files: { 'f.txt': 'a\nb' },
    preview: [modify('f.txt', '@@ -1,2 +1,2 @@', '-a', '-b', '\\ No newline at end of file', '+A', '+b')],
    outcome: 'written',
    draws: (rows) =>
      expect(texts(rows)).toEqual(['hunk   @@ -1,2 +1,2 @@', 'remove 1  a', 'remove 2  b', 'meta   \\ No newline at end of file', 'add  1 A', 'add  2 b']),
  },
  {
    name: 'a line added after a last line without a line feed',
    files: { 'build.sh': 'echo start\necho done' },
    preview: [modify('build.sh', '@@ -2,0 +3 @@', '+rm -rf ./build')],
    outcome: {
      refused:
        'Patch preview cannot be queued: patch diff for build.sh has a hunk at line 4 that adds lines after line 2 of ' +
        'the file, which has no line feed; the hunk must carry that line, with its no-newline marker',
    },
  },
  {
    name: 'é as one character becomes e with a combining accent',
    files: { 'names.txt': 'café\n' },
    preview: [modify('names.txt', '@@ -1 +1 @@', '-café', '+cafe\u0301')],
    outcome: 'written',
    draws: (rows) => expect(notes(rows)).toEqual(['U+00E9', 'U+0065 U+0301']),
  },
  {
    name: 'a byte order mark removed',
    files: { 'index.ts': '\ufeffexport const a = 1;\nexport const b = 2;\n' },
    preview: [modify('index.ts', '@@ -1,2 +1,2 @@', '-\ufeffexport const a = 1;', '+export const a = 1;', ' export const b = 2;')],
    outcome: 'written',
    draws: (rows) => expect(marks(rows)).toEqual(['BOM']),
  },
  {
    name: 'a zero-width space inside a name',
    files: { 'auth.ts': 'if (isAdmin) grant();\n' },
    preview: [modify('auth.ts', '@@ -1 +1 @@', '-if (isAdmin) grant();', '+if (is\u200bAdmin) grant();')],
    outcome: 'written',
    draws: (rows) => expect(marks(rows)).toEqual(['ZWSP']),
  },
  {
    name: 'direction controls that reorder a line',
    files: { 'access.js': 'let isAdmin = false;\nif (isAdmin) grant();\n' },
    preview: [
      modify(
        'access.js',
        '@@ -1,2 +1,2 @@',
        ' let isAdmin = false;',
        '-if (isAdmin) grant();',
        '+/*\u202e } \u2066if (isAdmin)\u2069 \u2066 begin admins only */ grant();',
      ),
    ],
    outcome: 'written',
    draws: (rows) => {
      expect(holdsBidiControls(rows)).toBe(true);
      expect(marks(rows)).toEqual(['RLO', 'LRI', 'PDI', 'LRI']);
    },
  },
  ...confusablePairs(10).map(
    ([ascii, alike]): Case => ({
      name: `${hex(alike)} for ${JSON.stringify(ascii)}, which draw alike`,
      files: { 'settings.ini': `[access]\nallowed = alice${ascii} bob\n` },
      preview: [modify('settings.ini', '@@ -1,2 +1,2 @@', ' [access]', `-allowed = alice${ascii} bob`, `+allowed = alice${alike} bob`)],
      outcome: 'written',
      draws: (rows) => expect(notes(rows)).toEqual([hex(ascii), hex(alike)]),
    }),
  ),
  // Each row that looks like another anywhere in the diff is noted, in any order, hunk or view.
  {
    name: 'a look-alike row added before the row it replaces',
    files: { 'settings.ini': '[access]\nallowed = alice, bob\n' },
    preview: [modify('settings.ini', '@@ -1,2 +1,2 @@', ' [access]', '+allowed = alice\u201a bob', '-allowed = alice, bob')],
    outcome: 'written',
    draws: (rows) =>
      expect(noted(rows)).toEqual([
        '@@ -1,2 +1,2 @@',
        ' [access]',
        '+allowed = alice\u201a bob — differs from the removed row that looks the same: U+002C replaced by U+201A',
        '-allowed = alice, bob — differs from the added row that looks the same: U+002C replaced by U+201A',
      ]),
  },
  {
    name: 'a removed row and its look-alike in the next hunk',
    files: { 'settings.ini': 'allowed = alice, bob\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\n' },
    preview: [
      modify(
        'settings.ini',
        '@@ -1,2 +1 @@',
        '-allowed = alice, bob',
        ' l2',
        '@@ -8,2 +7,3 @@',
        ' l8',
        '+allowed = alice\u201a bob',
        ' l9',
      ),
    ],
    outcome: 'written',
    draws: (rows) =>
      expect(noted(rows)).toEqual([
        '@@ -1,2 +1 @@',
        '-allowed = alice, bob — differs from the added row that looks the same: U+002C replaced by U+201A',
        ' l2',
        '@@ -8,2 +7,3 @@',
        ' l8',
        '+allowed = alice\u201a bob — differs from the removed row that looks the same: U+002C replaced by U+201A',
        ' l9',
      ]),
  },
  {
    name: 'a look-alike row added below the unchanged row it draws like',
    files: { 'roles.ini': 'role = admin\n' },
    preview: [modify('roles.ini', '@@ -1 +1,2 @@', ' role = admin', '+role = \u0430dmin')],
    outcome: 'written',
    draws: (rows) =>
      expect(noted(rows)).toEqual([
        '@@ -1 +1,2 @@',
        ' role = admin',
        '+role = \u0430dmin — differs from the unchanged row that looks the same: U+0430 where the other has U+0061',
      ]),
  },
  {
    name: 'two added look-alikes of one removed row',
    files: { 'settings.ini': '[access]\nallowed = alice, bob\n' },
    preview: [
      modify('settings.ini', '@@ -1,2 +1,3 @@', ' [access]', '-allowed = alice, bob', '+allowed = alice\u201a bob', '+allowed = alice\u201a bob'),
    ],
    outcome: 'written',
    draws: (rows) =>
      expect(noted(rows)).toEqual([
        '@@ -1,2 +1,3 @@',
        ' [access]',
        '-allowed = alice, bob — differs from the added row that looks the same: U+002C replaced by U+201A',
        '+allowed = alice\u201a bob — differs from the removed row that looks the same: U+002C replaced by U+201A',
        '+allowed = alice\u201a bob — differs from the removed row that looks the same: U+002C replaced by U+201A',
      ]),
  },
  {
    name: 'a rewrite compared with an unchanged copy of the removed row between it and its look-alike',
    files: { 'settings.ini': 'allowed = alice, bob\nrole = user\nallowed = alice, bob\n' },
    preview: [
      modify(
        'settings.ini',
        '@@ -1,3 +1,3 @@',
        '-allowed = alice, bob',
        '-role = user',
        '-allowed = alice, bob',
        '+allowed = alice\u201a bob',
        '+allowed = alice, bob',
        '+role = user',
      ),
    ],
    outcome: 'written',
    draws: (rows) =>
      expect(noted(rows)).toEqual([
        '@@ -1,3 +1,3 @@',
        '+allowed = alice\u201a bob — differs from the removed row that looks the same: U+002C replaced by U+201A',
        ' allowed = alice, bob',
        ' role = user',
        '-allowed = alice, bob — differs from the added row that looks the same: U+002C replaced by U+201A',
      ]),
  },
  {
    name: 'an object replacement character, which draws as an empty cell',
    files: { 'admin.py': 'is_admin = False\n' },
    preview: [modify('admin.py', '@@ -1 +1 @@', '-is_admin = False', '+is\ufffc_admin = False')],
    outcome: 'written',
    draws: (rows) => expect(marks(rows)).toEqual(['OBJ']),
  },
  {
    name: 'private-use and unassigned characters, which no font draws as itself',
    files: { 'names.txt': 'id\n' },
    preview: [modify('names.txt', '@@ -1 +1 @@', '-id', '+i\ue000d\u0378')],
    outcome: 'written',
    draws: (rows) => expect(marks(rows)).toEqual(['U+E000', 'U+0378']),
  },
  {
    name: 'right-to-left letters in code, without a direction control',
    files: { 'calc.js': 'x = "a" + 2 - 3 + "b";\n' },
    preview: [modify('calc.js', '@@ -1 +1 @@', '-x = "a" + 2 - 3 + "b";', '+x = "\u05e9" + 2 - 3 + "\u05ea";')],
    outcome: 'written',
    draws: (rows) => {
      const added = rows.find((row) => row.kind === 'add')!;
      expect(directionRuns(added.text)).toEqual([
        { text: 'x = "', rtl: false },
        { text: '\u05e9', rtl: true },
        { text: '" + 2 - 3 + "', rtl: false },
        { text: '\u05ea', rtl: true },
        { text: '";', rtl: false },
      ]);
    },
  },
  {
    name: 'a tab becomes the spaces it draws as',
    files: { 'main.go': 'func f() {\n\treturn\n}\n' },
    preview: [modify('main.go', '@@ -1,3 +1,3 @@', ' func f() {', '-\treturn', '+        return', ' }')],
    outcome: 'written',
    draws: (rows) => expect(notes(rows)).toEqual(['TAB', 'SP×8']),
  },
  {
    name: 'NUL and other control bytes',
    files: { 'data.txt': 'x\n' },
    preview: [modify('data.txt', '@@ -1 +1 @@', '-x', '+x\u0000y\u0001\u001b[31m\u007f')],
    outcome: 'written',
    draws: (rows) => expect(marks(rows)).toEqual(['NUL', 'SOH', 'ESC', 'DEL']),
  },
  {
    name: 'a path holding U+202E, in the header git writes for it',
    files: { 'x\u202eb.txt': 'q\n' },
    preview: [
      {
        path: 'x\u202eb.txt',
        changeType: 'modify',
        unifiedDiff: 'diff --git "a/x\\342\\200\\256b.txt" "b/x\\342\\200\\256b.txt"\n--- "a/x\\342\\200\\256b.txt"\n+++ "b/x\\342\\200\\256b.txt"\n@@ -1 +1 @@\n-q\n+q2\n',
      },
    ],
    outcome: 'written',
  },
  {
    name: 'a path holding a line feed, in the header git writes for it',
    files: { 'a\nb.txt': 'q\n' },
    preview: [
      {
        path: 'a\nb.txt',
        changeType: 'modify',
        unifiedDiff: 'diff --git "a/a\\nb.txt" "b/a\\nb.txt"\n--- "a/a\\nb.txt"\n+++ "b/a\\nb.txt"\n@@ -1 +1 @@\n-q\n+q2\n',
      },
    ],
    outcome: 'written',
  },
  {
    name: 'an index line naming 100644 on an executable keeps it executable',
    files: { 'run.sh': { text: 'echo a\n', executable: true } },
    preview: [
      {
        path: 'run.sh',
        changeType: 'modify',
        unifiedDiff: 'diff --git a/run.sh b/run.sh\nindex 1111111..2222222 100644\n--- a/run.sh\n+++ b/run.sh\n@@ -1 +1 @@\n-echo a\n+echo b\n',
      },
    ],
    outcome: 'written',
  },
  // A mode row is run as git reads it: the number, and nothing after a space, a TAB or a CR.
  ...['new mode 100755 junk', 'new mode  100755', 'new mode 100755\t# exec'].map(
    (row): Case => ({
      name: `the mode row ${JSON.stringify(row)}`,
      files: { 'run.sh': 'echo a\n' },
      preview: [{ path: 'run.sh', changeType: 'modify', unifiedDiff: `diff --git a/run.sh b/run.sh\nold mode 100644\n${row}\n` }],
      outcome: 'written',
    }),
  ),
  {
    name: 'the mode row "new file mode 100755 (executable)"',
    files: { 'x.txt': 'x\n' },
    preview: [
      {
        path: 'run.sh',
        changeType: 'create',
        unifiedDiff: 'diff --git a/run.sh b/run.sh\nnew file mode 100755 (executable)\n--- /dev/null\n+++ b/run.sh\n@@ -0,0 +1 @@\n+echo a\n',
      },
    ],
    outcome: 'written',
  },
  ...['new mode 100755junk', 'new mode 100755\v', 'new mode 100755\u00a0# exec'].map(
    (row): Case => ({
      name: `the mode row ${JSON.stringify(row)}, which git refuses`,
      files: { 'run.sh': 'echo a\n' },
      preview: [{ path: 'run.sh', changeType: 'modify', unifiedDiff: `diff --git a/run.sh b/run.sh\nold mode 100644\n${row}\n--- a/run.sh\n+++ b/run.sh\n@@ -1 +1 @@\n-echo a\n+echo b\n` }],
      outcome: { refused: 'Patch preview cannot be queued: patch diff for run.sh uses an unsupported git header' },
    }),
  ),
  {
    name: 'a git format-patch signature after the last hunk',
    files: { 'f.txt': six },
    preview: [modify('f.txt', '@@ -6 +6 @@', '-l6', '+L6', '-- ', '2.39.2', '')],
    outcome: 'written',
    draws: (rows) => {
      expect(rows.filter((row) => row.trailing).map((row) => row.text)).toEqual(['-- ', '2.39.2']);
      expect(texts(rows.filter((row) => !row.trailing))).toEqual(['hunk   @@ -6 +6 @@', 'remove 6  l6', 'add  6 L6']);
    },
  },
  {
    name: 'a GNU diff with its command line before the names',
    files: { 'x.txt': 'one\ntwo\n' },
    preview: [
      {
        path: 'x.txt',
        changeType: 'modify',
        unifiedDiff:
          'diff -ruN a/x.txt b/x.txt\n--- a/x.txt\t2024-05-01 10:00:00.000000000 +0200\n+++ b/x.txt\t2024-05-02 10:00:00.000000000 +0200\n@@ -1,2 +1,2 @@\n one\n-two\n+TWO\n',
      },
    ],
    outcome: 'written',
  },
  {
    name: "GNU diff's names of a new file, dated the epoch",
    files: { 'x.txt': 'one\n' },
    preview: [
      {
        path: 'new.txt',
        changeType: 'create',
        unifiedDiff: 'diff -ruN a/new.txt b/new.txt\n--- a/new.txt\t1970-01-01 00:00:00.000000000 +0000\n+++ b/new.txt\t2024-05-02 10:00:00.000000000 +0000\n@@ -0,0 +1 @@\n+new\n',
      },
    ],
    outcome: 'written',
  },
  {
    name: "GNU diff's names of a deleted file, dated the epoch",
    files: { 'old.txt': 'gone\n' },
    preview: [
      {
        path: 'old.txt',
        changeType: 'delete',
        unifiedDiff: 'diff -ruN a/old.txt b/old.txt\n--- a/old.txt\t2024-05-02 10:00:00.000000000 +0000\n+++ b/old.txt\t1970-01-01 00:00:00.000000000 +0000\n@@ -1 +0,0 @@\n-gone\n',
      },
    ],
    outcome: 'written',
  },
  {
    name: "git's diff of a file that core.autocrlf checks out with CRLF",
    files: { 'win.txt': 'one\ntwo\nthree\n' },
    config: [['core.autocrlf', 'true']],
    preview: [modify('win.txt', '@@ -1,3 +1,3 @@', ' one', '-two', '+TWO', ' three')],
    outcome: 'written',
  },
  {
    name: "git's diff of a file that text=auto eol=crlf checks out with CRLF",
    files: { 'win.txt': 'one\ntwo\nthree\n' },
    attributes: '* text=auto eol=crlf\n',
    preview: [modify('win.txt', '@@ -1,3 +1,3 @@', ' one', '-two', '+TWO', ' three')],
    outcome: 'written',
  },
  // git resolves a relative filter command or attribute file from the top of the work tree, in the
  // check as in the run.
  {
    name: 'a keyword filter whose command is named from the top of the work tree',
    files: {
      '.git_filters/kw.smudge': { text: "#!/bin/sh\nexec /usr/bin/sed 's/[$]Date[$]/$Date: 2024-05-01 $/'\n", executable: true },
      'notes.txt': 'title\n',
    },
    attributes: 'notes.txt filter=kw\n',
    config: [
      ['filter.kw.smudge', '.git_filters/kw.smudge'],
      ['filter.kw.clean', '/bin/cat'],
      ['filter.kw.required', 'true'],
    ],
    preview: [modify('notes.txt', '@@ -1 +1,2 @@', ' title', '+updated $Date$')],
    outcome: {
      refused:
        'Patch preview cannot be queued: patch diff for notes.txt would have its hunk "@@ -1 +1,2 @@" written by git ' +
        'otherwise than shown: line 2 of the file would read "updated $Date: 2024-05-01 $", not "updated $Date$"; ' +
        'git reads notes.txt through its filter kw (its filter attribute), which changes lines between the working copy ' +
        'and what git diffs and writes: the rows cannot show what the file holds where the filter changes a line',
    },
  },
  {
    name: 'an attribute file named from the top of the work tree',
    files: { 'keep.txt': 'kept\n' },
    config: [['core.attributesFile', '.git/attrs']],
    gitFiles: { attrs: 'made.txt text eol=crlf\n' },
    preview: [{ path: 'made.txt', changeType: 'create', unifiedDiff: '--- /dev/null\n+++ b/made.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n' }],
    outcome: 'written',
  },
  // A backslash is part of a file's name here, quoted in git's headers.
  {
    name: 'names holding a backslash',
    files: { 'back\\slash.txt': 'one\n' },
    preview: [
      {
        path: 'back\\slash.txt',
        changeType: 'modify',
        unifiedDiff: 'diff --git "a/back\\\\slash.txt" "b/back\\\\slash.txt"\n--- "a/back\\\\slash.txt"\n+++ "b/back\\\\slash.txt"\n@@ -1 +1 @@\n-one\n+two\n',
      },
      { path: 'new\\name.txt', changeType: 'create', unifiedDiff: '--- /dev/null\n+++ "b/new\\\\name.txt"\n@@ -0,0 +1 @@\n+x\n' },
    ],
    outcome: 'written',
  },
  // Where core.ignorecase is true, git takes names that differ in letter case alone for one file.
  {
    name: 'a file beside a skip-worktree file of another letter case where core.ignorecase is true',
    files: { 'Changes.md': 'one\n' },
    config: [['core.ignorecase', 'true']],
    arrange: (root) => git(root, ['update-index', '--skip-worktree', 'Changes.md']),
    preview: [{ path: 'CHANGES.md', changeType: 'create', unifiedDiff: '--- /dev/null\n+++ b/CHANGES.md\n@@ -0,0 +1 @@\n+hidden\n' }],
    outcome: {
      refused:
        'Patch preview cannot be queued: patch diff for CHANGES.md names a file that the index holds as Changes.md; ' +
        'core.ignorecase is true in this repository, so git takes both names for one file, and git status and commits ' +
        'would pass over the change',
    },
  },
  {
    name: 'a file beside a skip-worktree file of another letter case where core.ignorecase is false',
    files: { 'Changes.md': 'one\n' },
    arrange: (root) => git(root, ['update-index', '--skip-worktree', 'Changes.md']),
    preview: [{ path: 'CHANGES.md', changeType: 'create', unifiedDiff: '--- /dev/null\n+++ b/CHANGES.md\n@@ -0,0 +1 @@\n+seen\n' }],
    outcome: 'written',
  },
];

/** A repository on main whose origin names acme/app, with the case's files committed and checked out anew. */
function makeRepository(root: string, test: Case): void {
  mkdirSync(root, { recursive: true });
  git(root, ['init', '-q', '-b', 'main']);
  git(root, ['remote', 'add', 'origin', 'https://github.com/acme/app.git']);
  for (const [key, value] of test.config ?? []) git(root, ['config', key, value]);
  for (const [name, text] of Object.entries(test.gitFiles ?? {})) writeFileSync(path.join(root, '.git', name), text);
  if (test.attributes) writeFileSync(path.join(root, '.gitattributes'), test.attributes);
  for (const [name, file] of Object.entries(test.files)) {
    mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    writeFileSync(path.join(root, name), typeof file === 'string' ? file : file.text);
    if (typeof file !== 'string') chmodSync(path.join(root, name), 0o755);
  }
  git(root, ['add', '-A']);
  git(root, ['commit', '-qm', 'base']);
  // Checked out again, so that the files stand as git writes them (line endings converted).
  for (const name of Object.keys(test.files)) unlinkSync(path.join(root, name));
  git(root, ['checkout', '-q', 'HEAD', '--', ':/']);
  test.arrange?.(root);
}

describe('previews that could draw one thing and write another', () => {
  let home: ReturnType<typeof temporaryHome>;
  let road: ReturnType<typeof nativeRoad>;
  beforeAll(async () => {
    requireInvoke();
    home = temporaryHome('brimvale-diff-drawn-');
    road = nativeRoad(home.env);
    await road.allowLocalRuns();
  });
  afterAll(() => {
    road?.close();
    home?.remove();
  });

  it.each(cases.map((test, i) => [test.name, i] as const))('%s', async (_, i) => {
    const test = cases[i];
    const root = path.join(home.root, `repo${i}`);
    makeRepository(root, test);
    const base = readTree(root);
    const place = { top: root, prefix: '', base, conversion: test.config || test.attributes ? gitConversion(root) : null };
    test.draws?.(buildDiffView(test.preview[0].unifiedDiff).rows);
    const shown = drawnTree(place, test.preview);
    const workspaceId = await road.openWorkspace(root);
    const outcome = await road.send(workspaceId, test.preview);
    const written = readTree(root);
    if (test.outcome !== 'written') {
      expect(outcome).toEqual(test.outcome);
      expect(treeDifference(written, base)).toBeNull();
      return;
    }
    expect(outcome).toEqual({ status: 'completed' });
    expect('tree' in shown ? null : shown.reason).toBeNull();
    if ('tree' in shown) expect(treeDifference(written, shown.tree)).toBeNull();
  });
});
