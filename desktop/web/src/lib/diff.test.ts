import { describe, expect, it } from 'vitest';
import {
  buildDiffView,
  collapseToHunks,
  countDiffLines,
  countPreviewLines,
  describeDiffFault,
  diffFault,
  diffLines,
  extractDiffSides,
  formatHunkRange,
  isWholeFileReplacement,
  lineDiff,
  parseUnifiedDiff,
  readDiff,
  type DiffRow,
} from './diff';
import { fileChangeProblem, previewFileProblems, type PreviewFileChange } from './diffFiles';

/** A whole-file replacement of `before` by `after`, with file headers. */
function rewrite(before: string[], after: string[], eol = '\n'): string {
  return [
    '--- a/f.txt',
    '+++ b/f.txt',
    `@@ -1,${before.length} +1,${after.length} @@`,
    ...before.map((line) => `-${line}`),
    ...after.map((line) => `+${line}`),
    '',
  ].join(eol);
}

const shape = (rows: DiffRow[]) => rows.map((row) => [row.kind, row.oldLine, row.newLine, row.text]);
const lines = (count: number, prefix = 'line') => Array.from({ length: count }, (_, i) => `${prefix} ${i + 1}`);

describe('buildDiffView', () => {
  it('compares a rewrite line by line: a,b,c into a,x,c', () => {
    const view = buildDiffView(rewrite(['a', 'b', 'c'], ['a', 'x', 'c']));
    expect(view.mode).toBe('compare');
    expect(shape(view.rows)).toEqual([
      ['hunk', null, null, '@@ -1,3 +1,3 @@'],
      ['context', 1, 1, 'a'],
      ['remove', 2, null, 'b'],
      ['add', null, 2, 'x'],
      ['context', 3, 3, 'c'],
    ]);
    expect(new Set(view.rows.map((row) => row.key)).size).toBe(view.rows.length);
  });

  it.each([
    ['identical sides fall back to the parsed rows', ['a', 'b'], ['a', 'b'], 'original'],
    ['1,000 × 901 lines are past the limit', lines(1000), lines(901, 'other'), 'original'],
    ['1,000 × 900 lines are compared', lines(1000), lines(900, 'other'), 'compare'],
  ])('%s', (_, before, after, mode) => {
    const text = rewrite(before, after);
    const view = buildDiffView(text);
    expect(view.mode).toBe(mode);
    if (mode === 'original') expect(view.rows).toEqual(parseUnifiedDiff(text));
  });

  it('keeps the numbers of a rewrite below line 1, its header rows and the text after its header', () => {
    const text = [
      'diff --git a/f.sh b/f.sh',
      'old mode 100644',
      'new mode 100755',
      'index 1111111..2222222',
      '--- a/f.sh',
      '+++ b/f.sh',
      '@@ -6,3 +6,3 @@ main() {',
      '-a',
      '-b',
      '-c',
      '+a',
      '+x',
      '+c',
      '',
    ].join('\n');
    const view = buildDiffView(text);
    expect(view.mode).toBe('compare');
    expect(shape(view.rows)).toEqual([
      ['meta', null, null, 'old mode 100644'],
      ['meta', null, null, 'new mode 100755'],
      ['meta', null, null, 'index 1111111..2222222'],
      ['hunk', null, null, '@@ -6,3 +6,3 @@ main() {'],
      ['context', 6, 6, 'a'],
      ['remove', 7, null, 'b'],
      ['add', null, 7, 'x'],
      ['context', 8, 8, 'c'],
    ]);
  });

  it('numbers a one-line rewrite at the line it names', () => {
    expect(shape(buildDiffView('--- a/f\n+++ b/f\n@@ -6 +6 @@\n-old\n+new\n').rows)).toEqual([
      ['hunk', null, null, '@@ -6 +6 @@'],
      ['remove', 6, null, 'old'],
      ['add', null, 6, 'new'],
    ]);
  });

  it.each([
    ['near its start keeps the text after the header', [1, 25], ['@@ -11,4 +11,4 @@ heading', '@@ -33,6 +33,6 @@']],
    ['further down drops it', [10, 25], ['@@ -18,6 +18,6 @@', '@@ -33,6 +33,6 @@']],
  ])('numbers the hunks of a long rewrite from its first line; a first change %s', (_, changed, hunks) => {
    const before = lines(30);
    const after = before.map((line, i) => (changed.includes(i) ? `${line}!` : line));
    const text = ['--- a/f', '+++ b/f', '@@ -11,30 +11,30 @@ heading', ...before.map((l) => `-${l}`), ...after.map((l) => `+${l}`), ''].join('\n');
    expect(buildDiffView(text).rows.filter((row) => row.kind === 'hunk').map((row) => row.text)).toEqual(hunks);
  });

  // A line that ends without a line feed is followed by its marker, in git's own words.
  it.each([
    [
      'the new side loses its last line feed',
      ['-a', '-b', '+a', '+b', '\\ No newline at end of file'],
      [
        ['hunk', null, null, '@@ -4,2 +4,2 @@'],
        ['context', 4, 4, 'a'],
        ['remove', 5, null, 'b'],
        ['add', null, 5, 'b'],
        ['meta', null, null, '\\ No newline at end of file'],
      ],
    ],
    [
      'the old side had none',
      ['-a', '-b', '\\ Kein Zeilenumbruch am Dateiende.', '+a', '+c'],
      [
        ['hunk', null, null, '@@ -4,2 +4,2 @@'],
        ['context', 4, 4, 'a'],
        ['remove', 5, null, 'b'],
        ['meta', null, null, '\\ Kein Zeilenumbruch am Dateiende.'],
        ['add', null, 5, 'c'],
      ],
    ],
    [
      'neither side has one',
      ['-a', '-b', '\\ No newline at end of file', '+x', '+b', '\\ No newline at end of file'],
      [
        ['hunk', null, null, '@@ -4,2 +4,2 @@'],
        ['remove', 4, null, 'a'],
        ['add', null, 4, 'x'],
        ['context', 5, 5, 'b'],
        ['meta', null, null, '\\ No newline at end of file'],
      ],
    ],
  ])('keeps the no-newline markers of a rewrite: %s', (_, hunkLines, rows) => {
    const view = buildDiffView(['--- a/f', '+++ b/f', '@@ -4,2 +4,2 @@', ...hunkLines, ''].join('\n'));
    expect(view.mode).toBe('compare');
    expect(shape(view.rows)).toEqual(rows);
    expect(view.rows.filter((row) => row.kind === 'meta').every((row) => row.marker)).toBe(true);
  });

  it('shows a faulty rewrite as written', () => {
    const text = '+evil\n--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n';
    expect(buildDiffView(text).mode).toBe('original');
  });

  it('shows a diff with context as written', () => {
    const text = '@@ -4,3 +4,3 @@\n keep\n-old\n+new\n keep 2\n';
    expect(buildDiffView(text)).toEqual({ rows: parseUnifiedDiff(text), mode: 'original' });
  });

  it('reads CRLF diffs like LF ones', () => {
    const crlf = buildDiffView(rewrite(['a', 'b', 'c'], ['a', 'x', 'c'], '\r\n'));
    expect(shape(crlf.rows)).toEqual(shape(buildDiffView(rewrite(['a', 'b', 'c'], ['a', 'x', 'c'])).rows));
    expect(countDiffLines('--- a/f\r\n+++ b/f\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n')).toEqual({ additions: 1, deletions: 1 });
  });
});

describe('parseUnifiedDiff and countDiffLines', () => {
  it('numbers the rows from the hunk header and keeps unknown lines as meta', () => {
    const text = [
      'diff --git a/f b/f',
      'index 1..2 100644',
      '--- a/f',
      '+++ b/f',
      '@@ -10,3 +20,3 @@ function x() {',
      ' keep',
      '-old',
      '+new',
      '\\ No newline at end of file',
      '',
    ].join('\n');
    expect(shape(parseUnifiedDiff(text))).toEqual([
      ['meta', null, null, 'index 1..2 100644'],
      ['hunk', null, null, '@@ -10,3 +20,3 @@ function x() {'],
      ['context', 10, 20, 'keep'],
      ['remove', 11, null, 'old'],
      ['add', null, 21, 'new'],
      ['meta', null, null, '\\ No newline at end of file'],
    ]);
  });

  it('shows and counts a removed line that begins with "-- "', () => {
    const text = '--- a/f.sql\n+++ b/f.sql\n@@ -1,2 +1,1 @@\n--- drop this comment\n select 1;\n';
    expect(shape(parseUnifiedDiff(text))).toEqual([
      ['hunk', null, null, '@@ -1,2 +1,1 @@'],
      ['remove', 1, null, '-- drop this comment'],
      ['context', 2, 1, 'select 1;'],
    ]);
    expect(countDiffLines(text)).toEqual({ additions: 0, deletions: 1 });
  });

  // Lines a hunk's counts cover are its lines, whatever they look like; outside them a "--- "/"+++ "
  // pair names a file.
  it.each([
    [
      'a removed "-- " line and an added "++ " line inside the counts',
      '--- a/f.lua\n+++ b/f.lua\n@@ -1,2 +1,2 @@\n--- old note\n+++ new note\n x = 1\n',
      [
        ['hunk', null, null, '@@ -1,2 +1,2 @@'],
        ['remove', 1, null, '-- old note'],
        ['add', null, 1, '++ new note'],
        ['context', 2, 2, 'x = 1'],
      ],
      { additions: 1, deletions: 1 },
    ],
    [
      'the pair as the last lines of the first of two hunks',
      '--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n a\n--- b\n+++ c\n@@ -9 +9 @@\n-y\n+z\n',
      [
        ['hunk', null, null, '@@ -1,2 +1,2 @@'],
        ['context', 1, 1, 'a'],
        ['remove', 2, null, '-- b'],
        ['add', null, 2, '++ c'],
        ['hunk', null, null, '@@ -9 +9 @@'],
        ['remove', 9, null, 'y'],
        ['add', null, 9, 'z'],
      ],
      { additions: 2, deletions: 2 },
    ],
    [
      'a new file whose first line is "-- x"',
      'diff --git a/n.sql b/n.sql\nnew file mode 100644\n--- /dev/null\n+++ b/n.sql\n@@ -0,0 +1 @@\n+-- x\n',
      [
        ['meta', null, null, 'new file mode 100644'],
        ['hunk', null, null, '@@ -0,0 +1 @@'],
        ['add', null, 1, '-- x'],
      ],
      { additions: 1, deletions: 0 },
    ],
    [
      'a second file header after the counts',
      '--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n--- a/g\n+++ b/g\n@@ -1 +1 @@\n-c\n+d\n',
      [
        ['hunk', null, null, '@@ -1 +1 @@'],
        ['remove', 1, null, 'a'],
        ['add', null, 1, 'b'],
        ['hunk', null, null, '@@ -1 +1 @@'],
        ['remove', 1, null, 'c'],
        ['add', null, 1, 'd'],
      ],
      { additions: 2, deletions: 2 },
    ],
    [
      'lines left over after the counts are shown, never as changes',
      '--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n--- c\n+++ d\n',
      [
        ['hunk', null, null, '@@ -1 +1 @@'],
        ['remove', 1, null, 'a'],
        ['add', null, 1, 'b'],
        ['meta', null, null, '--- c'],
        ['meta', null, null, '+++ d'],
      ],
      { additions: 1, deletions: 1 },
    ],
  ])('reads hunks by their counts: %s', (_, text, rows, counts) => {
    expect(shape(parseUnifiedDiff(text))).toEqual(rows);
    expect(countDiffLines(text)).toEqual(counts);
  });

  it('counts over every file of a preview', () => {
    const files = [{ unifiedDiff: rewrite(['a'], ['b', 'c']) }, { unifiedDiff: '@@ -1 +1 @@\n-x\n' }];
    expect(countPreviewLines(files)).toEqual({ additions: 2, deletions: 2 });
  });

  it.each([
    ['one hunk, removals before additions', '@@ -1 +1 @@\n-a\n+b\n', true],
    ['context inside', '@@ -1,2 +1,2 @@\n x\n-a\n+b\n', false],
    ['an addition first', '@@ -1 +1 @@\n+b\n-a\n', false],
    ['two hunks', '@@ -1 +1 @@\n-a\n+b\n@@ -5 +5 @@\n-c\n+d\n', false],
    ['only removals', '@@ -1 +0,0 @@\n-a\n', false],
  ])('isWholeFileReplacement: %s', (_, text, expected) => {
    expect(isWholeFileReplacement(parseUnifiedDiff(text))).toBe(expected);
  });
});

describe('collapseToHunks', () => {
  /** Forty lines with the lines at the given (zero-based) indexes changed. */
  function changedAt(indexes: number[]) {
    const before = lines(40);
    const after = before.map((line, i) => (indexes.includes(i) ? `${line} changed` : line));
    return collapseToHunks(lineDiff(before, after));
  }

  it('keeps two changes ten rows apart in one hunk', () => {
    const rows = changedAt([10, 19]);
    // The second change sits ten rows after the first in the line diff (one extra row each).
    expect(rows.filter((row) => row.kind === 'hunk').map((row) => row.text)).toEqual(['@@ -8,15 +8,15 @@']);
  });

  it('splits changes eleven rows apart into two hunks with a gap marker', () => {
    // Three rows after the first change's removal: its addition takes one of them.
    const rows = changedAt([10, 20]);
    expect(rows.filter((row) => row.kind === 'hunk' || row.kind === 'meta').map((row) => row.text)).toEqual([
      '@@ -8,6 +8,6 @@',
      '⋯',
      '@@ -18,6 +18,6 @@',
    ]);
  });

  it('starts a hunk at the beginning and ends it at the last row', () => {
    const rows = collapseToHunks(lineDiff(['a', 'b'], ['x', 'b']));
    expect(shape(rows)[0]).toEqual(['hunk', null, null, '@@ -1,2 +1,2 @@']);
    expect(rows).toHaveLength(4);
  });

  it('has nothing to show without a change', () => {
    expect(collapseToHunks(lineDiff(['a'], ['a']))).toEqual([]);
  });
});

describe('lineDiff', () => {
  it('removes before it adds on a tie and numbers both sides', () => {
    expect(shape(lineDiff(['a', 'b'], ['c', 'd']))).toEqual([
      ['remove', 1, null, 'a'],
      ['remove', 2, null, 'b'],
      ['add', null, 1, 'c'],
      ['add', null, 2, 'd'],
    ]);
  });

  it('keeps the longest common lines', () => {
    const rows = lineDiff(['x', 'a', 'b', 'y', 'c'], ['a', 'b', 'c', 'z']);
    expect(rows.filter((row) => row.kind === 'context').map((row) => row.text)).toEqual(['a', 'b', 'c']);
  });
});

it.each([
  [5, 0, '4,0'],
  [0, 0, '0,0'],
  [7, 1, '7'],
  [7, 3, '7,3'],
])('formatHunkRange(%i, %i) is %s', (start, count, text) => {
  expect(formatHunkRange(start, count)).toBe(text);
});

// One file's diff as the native checks read it: the lines, the rules and the faults.
describe('readDiff', () => {
  const modify = 'diff --git a/f b/f\nindex 1234567..89abcde 100644\n--- a/f\n+++ b/f\n';
  const names = '--- a/f\n+++ b/f\n';

  it.each([
    ['a last line without a line feed', 'a\nb', ['a', 'b']],
    ['no empty line after a final line feed', 'a\nb\n', ['a', 'b']],
    ['a carriage return before a line feed dropped', 'a\r\nb\r\n', ['a', 'b']],
    ['empty lines kept', 'a\n\n\n', ['a', '', '']],
    ['nothing', '', []],
  ])('diffLines: %s', (_, text, expected) => {
    expect(diffLines(text)).toEqual(expected);
  });

  it('labels empty lines at the start and the end, and a signature, as passed over', () => {
    expect(readDiff(`\n\r\n${names}@@ -1 +1 @@\n-a\n+b\n\n-- \n2.43.0\n\n`).parts).toEqual([
      'leading',
      'leading',
      'names',
      'names',
      'hunk-header',
      'hunk',
      'hunk',
      'trailing',
      'trailing',
      'trailing',
      'trailing',
    ]);
  });

  it('labels every line', () => {
    const text = `${modify}@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+c\n\\ No newline at end of file\n\n`;
    expect(readDiff(text).parts).toEqual([
      'header',
      'header',
      'names',
      'names',
      'hunk-header',
      'hunk',
      'hunk',
      'hunk',
      'hunk',
      'hunk',
      'trailing',
    ]);
    expect(readDiff(`+evil\n${names}@@ -1 +1 @@\n-a\n+b\nleft over\n`).parts).toEqual([
      'outside',
      'names',
      'names',
      'hunk-header',
      'hunk',
      'hunk',
      'outside',
    ]);
  });

  const hunk = '@@ -1 +1 @@\n-a\n+b\n';
  // What git writes, and what the rules let through.
  it.each([
    ['a git diff', `${modify}@@ -1,3 +1,3 @@\n a\n-b\n+c\n d\n`],
    ['names only', `${names}@@ -1 +1 @@\n-a\n+b\n`],
    ['a new file', 'diff --git a/f b/f\nnew file mode 100644\nindex 0000000..1234567\n--- /dev/null\n+++ b/f\n@@ -0,0 +1,2 @@\n+a\n+b\n'],
    ['a deleted file', 'diff --git a/f b/f\ndeleted file mode 100644\nindex 1234567..0000000\n--- a/f\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n'],
    ['a new empty file', 'diff --git a/f b/f\nnew file mode 100644\nindex 0000000..e69de29\n'],
    ['a mode change', 'diff --git a/f b/f\nold mode 100644\nnew mode 100755\n'],
    ['a mode change and a hunk', `diff --git a/f b/f\nold mode 100644\nnew mode 100755\n${names}@@ -1 +1 @@\n-a\n+b\n`],
    ['a header block before a hunk header', 'diff --git a/f b/f\n@@ -1 +1 @@\n-a\n+b\n'],
    ['a last line without a newline on both sides', `${names}@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n`],
    ['a marker in the middle of a hunk', `${names}@@ -1,2 +1 @@\n-a\n\\ No newline at end of file\n-b\n+c\n`],
    ['a marker in another language', `${names}@@ -1 +1 @@\n-a\n+b\n\\ Kein Zeilenumbruch am Dateiende.\n`],
    ['"-- " and "++ " as the first lines', `${names}@@ -1,2 +1,2 @@\n--- x\n+++ y\n a\n`],
    ['"-- " and "++ " as the last lines', `${names}@@ -1,2 +1,2 @@\n a\n--- x\n+++ y\n`],
    ['"-- " and "++ " as the whole hunk', `${names}@@ -1 +1 @@\n--- a/f\n+++ b/f\n`],
    ['"-- " and "++ " before the next hunk', `${names}@@ -1 +1 @@\n--- a/f\n+++ b/f\n@@ -5 +5 @@\n-x\n+y\n`],
    ['an empty line as context', `${names}@@ -1,3 +1,3 @@\n a\n\n-b\n+c\n`],
    ['an empty context line at the very end', `${names}@@ -1,2 +1,2 @@\n-b\n+c\n\n`],
    ['empty lines at the end', `${names}@@ -1 +1 @@\n-a\n+b\n\n\n`],
    ['no final line feed', `${names}@@ -1 +1 @@\n-a\n+b`],
    ['CRLF lines', `--- a/f\r\n+++ b/f\r\n@@ -1 +1 @@\r\n-a\r\n+b\r\n`],
    ['nine digits', `${names}@@ -999999999,1 +999999999 @@\n-a\n+b\n`],
    ['zero counts', `${names}@@ -0,0 +0,0 @@\n`],
    ['anything after the hunk header', `${names}@@ -1 +1 @@@ anything\n-a\n+b\n`],
    ['empty lines at the start', `\n\r\n${names}@@ -1 +1 @@\n-a\n+b\n`],
    ['a rename as git writes it', `diff --git a/f b/g\nsimilarity index 90%\nrename from f\nrename to g\n--- a/f\n+++ b/g\n@@ -1 +1 @@\n-a\n+b\n`],
    ['a copy as git writes it', 'diff --git a/f b/g\nsimilarity index 100%\ncopy from f\ncopy to g\n'],
    ['renames in the old spelling', 'diff --git a/f b/g\ndissimilarity index 10%\nrename old f\nrename new g\n'],
    ['a format-patch signature', `${names}@@ -1 +1 @@\n-a\n+b\n-- \n2.43.0\n\n`],
    ['a format-patch signature after empty lines', `${modify}@@ -1 +1 @@\n-a\n+b\n\n-- \n2.39.2.windows.1\n`],
    ['a removed "- " line, then a signature', `${names}@@ -1,2 +1 @@\n-a\n-- \n+b\n-- \n2.43.0\n`],
    ['a marker of 12 bytes in 7 characters', `${names}@@ -1 +1 @@\n-a\n\\ ééééé\n+b\n`],
    ['a marker of 14 bytes in 8 characters', `${names}@@ -1 +1 @@\n-a\n+b\n\\ éééééé\n`],
    ['a GNU diff with its command line', `diff -ruN a/f b/f\n--- a/f\t2024-05-01 10:00:00.000000000 +0200\n+++ b/f\t2024-05-02 10:00:00.000000000 +0200\n${hunk}`],
    ['a GNU diff of a new file', `diff -u a/f b/f\n--- a/f\t1970-01-01 00:00:00.000000000 +0000\n+++ b/f\t2024-05-02 10:00:00 +0000\n@@ -0,0 +1 @@\n+a\n`],
  ])('accepts %s', (_, text) => {
    expect(diffFault(text)).toBeNull();
  });

  it.each([
    // Rule 1: the diff begins with its header; one without any keeps its own fault.
    ['a headerless hunk', hunk, 'no-header', 1, '@@ -1 +1 @@'],
    ['nothing', '', 'no-header', 1, ''],
    ['names without a hunk header', '--- a/f\n+++ b/f\n-a\n', 'names-without-hunk', 1, '--- a/f'],
    ['a lone "--- " line', `--- a/f\n${hunk}`, 'no-header', 1, '--- a/f'],
    ['only empty lines', '\n\r\n', 'no-header', 1, ''],
    ['a line after a leading empty line', `\n+evil\n${names}${hunk}`, 'not-at-start', 2, '+evil'],
    ['names without a hunk after empty lines', '\n--- a/f\n+++ b/f\n-a\n', 'names-without-hunk', 2, '--- a/f'],
    ['a leading blank line', ` \n${names}${hunk}`, 'not-at-start', 1, ' '],
    ['lines before the header', `+evil\n${names}${hunk}`, 'not-at-start', 1, '+evil'],
    ['a borrowed marker', `\\ No newline at end of file\n${modify}${hunk}`, 'not-at-start', 1, '\\ No newline at end of file'],
    ['a borrowed mode line', `new mode 100755\n${modify}${hunk}`, 'not-at-start', 1, 'new mode 100755'],
    // Rule 2: a header block holds git's header lines, its names and then a hunk.
    ['a binary patch', 'diff --git a/f b/f\nGIT binary patch\nliteral 0\n', 'outside', 2, 'GIT binary patch'],
    ['names before no hunk in a block', 'diff --git a/f b/f\n--- a/f\n+++ b/f\n', 'names-without-hunk', 2, '--- a/f'],
    ['an empty line in a block', `diff --git a/f b/f\n\n${names}${hunk}`, 'outside', 2, ''],
    ['a mode line after the names', `diff --git a/f b/f\n${names}old mode 100644\n${hunk}`, 'names-without-hunk', 2, '--- a/f'],
    // Rule 4: hunk headers.
    ['a leading zero in a count', `${names}@@ -1,01 +1 @@\n-a\n+b\n`, 'hunk-header', 3, '@@ -1,01 +1 @@'],
    ['a leading zero in a start', `${names}@@ -01 +1 @@\n-a\n+b\n`, 'hunk-header', 3, '@@ -01 +1 @@'],
    ['ten digits', `${names}@@ -1234567890 +1 @@\n-a\n+b\n`, 'hunk-header', 3, '@@ -1234567890 +1 @@'],
    [
      'sixteen digits before a "-- "/"++ " pair',
      `${names}@@ -5,0000000000000001 +5,0000000000000001 @@\n--- a/f\n+++ b/f\n`,
      'hunk-header',
      3,
      '@@ -5,0000000000000001 +5,0000000000000001 @@',
    ],
    ['no closing "@@"', `${names}@@ -1 +1\n-a\n+b\n`, 'hunk-header', 3, '@@ -1 +1'],
    ['two spaces', `${names}@@  -1 +1 @@\n-a\n+b\n`, 'hunk-header', 3, '@@  -1 +1 @@'],
    ['a combined diff header', `${names}@@@ -1 -1 +1 @@@\n-a\n+b\n`, 'hunk-header', 3, '@@@ -1 -1 +1 @@@'],
    // Rule 5: a hunk's lines by its counts, ending inside the file's diff.
    ['counts past the end (an overrun)', `${names}@@ -1,3 +1,3 @@\n-a\n+b\n`, 'counts', 3, '@@ -1,3 +1,3 @@'],
    ['a side below zero', `${names}@@ -1 +1 @@\n-a\n-b\n+c\n`, 'counts', 3, '@@ -1 +1 @@'],
    ['another kind while counts remain', `${names}@@ -1,2 +1,2 @@\n-a\nx\n`, 'counts', 3, '@@ -1,2 +1,2 @@'],
    ['a hunk header while counts remain', `${names}@@ -1,2 +1,2 @@\n-a\n+b\n@@ -5 +5 @@\n-c\n+d\n`, 'counts', 3, '@@ -1,2 +1,2 @@'],
    ['a marker right after the hunk header', `${names}@@ -1 +1 @@\n\\ No newline at end of file\n-a\n+b\n`, 'counts', 3, '@@ -1 +1 @@'],
    ['a short marker', `${names}@@ -1 +1 @@\n-a\n\\ short\n+b\n`, 'counts', 3, '@@ -1 +1 @@'],
    ['a marker of 10 bytes in 6 characters', `${names}@@ -1 +1 @@\n-a\n\\ éééé\n+b\n`, 'counts', 3, '@@ -1 +1 @@'],
    ['a marker of 11 bytes after the counts', `${names}@@ -1 +1 @@\n-a\n+b\n\\ ééééa\n`, 'outside', 6, '\\ ééééa'],
    ['two markers', `${names}@@ -1 +1 @@\n-a\n+b\n\\ No newline at end of file\n\\ No newline at end of file\n`, 'outside', 7, '\\ No newline at end of file'],
    // Rule 6: nothing else outside the hunks.
    ['a left-over removal', `${names}@@ -1 +1 @@\n-a\n+b\n-c\n`, 'outside', 6, '-c'],
    ['a left-over addition', `${names}@@ -1 +1 @@\n-a\n+b\n+c\n`, 'outside', 6, '+c'],
    ['a left-over context line', `${names}@@ -1 +1 @@\n-a\n+b\n c\n`, 'outside', 6, ' c'],
    ['a left-over "-- "/"++ " pair', `${names}@@ -1 +1 @@\n-a\n+b\n--- x\n+++ y\n`, 'outside', 6, '--- x'],
    ['a split mode change', `${modify}@@ -1 +1 @@\n-a\n+b\nold mode 100644\n`, 'outside', 8, 'old mode 100644'],
    ['an empty line between hunks', `${names}@@ -1 +1 @@\n-a\n+b\n\n@@ -5 +5 @@\n-c\n+d\n`, 'outside', 6, ''],
    ['a blank line at the end', `${names}@@ -1 +1 @@\n-a\n+b\n \n`, 'outside', 6, ' '],
    ['an unreadable hunk header after a hunk', `${names}${hunk}@@ -x +1 @@\n-c\n`, 'hunk-header', 6, '@@ -x +1 @@'],
    ['a signature line alone', `${names}${hunk}-- \n`, 'outside', 6, '-- '],
    ['a signature without a version', `${names}${hunk}-- \nversion 2\n`, 'outside', 6, '-- '],
    ['a signature before a hunk line', `${names}${hunk}-- \n2.43.0\n+c\n`, 'outside', 6, '-- '],
    ['a signature that the counts run into', `${names}@@ -1,2 +1 @@\n-a\n-- \n2.43.0\n`, 'counts', 3, '@@ -1,2 +1 @@'],
    // Rule 7: the file is named once; git would apply a second header on top of the first.
    ['two header blocks', 'diff --git a/f b/f\nold mode 100644\nnew mode 100755\ndiff --git a/f b/f\n', 'second-header', 4, 'diff --git a/f b/f'],
    ['a second header of the file', `${names}${hunk}${modify}@@ -5 +5 @@\n-c\n+d\n`, 'second-header', 6, 'diff --git a/f b/f'],
    ['a second names pair of the file', `${names}${hunk}${names}@@ -5 +5 @@\n-c\n+d\n`, 'second-header', 6, '--- a/f'],
    ['a git header twice', `diff --git a/f b/f\n${modify}${hunk}`, 'second-header', 2, 'diff --git a/f b/f'],
    ['a GNU command line after the hunks', `${names}${hunk}diff -ruN a/f b/f\n${names}@@ -5 +5 @@\n-c\n+d\n`, 'second-header', 6, 'diff -ruN a/f b/f'],
    // GNU diff's command line is a header line only right before the names of a hunk.
    ['a GNU command line without names', `diff -ruN a/f b/f\n${hunk}`, 'no-header', 1, 'diff -ruN a/f b/f'],
    ['a GNU command line before names without a hunk', `diff -ruN a/f b/f\n${names}`, 'no-header', 1, 'diff -ruN a/f b/f'],
  ])('refuses %s', (_, text, kind, line, lineText) => {
    expect(diffFault(text)).toEqual({ kind, line, text: lineText });
  });

  // The faults of two files' diffs that git reads across their seam once they are joined.
  it.each([
    [
      'an overrun into the next diff, balanced by lines left over',
      `${names}@@ -1,2 +1,2 @@\n-a\n+b\n-shown_removed\n+shown_added\n@@ -9,4 +9,4 @@\n x\n`,
      '-evil1\n+evil2\n tail\n--- a/g\n+++ b/g\n@@ -1 +1 @@\n-c\n+d\n',
    ],
    ['a split mode change', 'diff --git a/f b/f\nold mode 100644\n', 'new mode 100755\ndiff --git a/g b/g\n--- a/g\n+++ b/g\n@@ -1 +1 @@\n-c\n+d\n'],
    ['a borrowed marker', `${names}${hunk}`, `\\ No newline at end of file\n--- a/g\n+++ b/g\n${hunk}`],
    ['lines before a header', `${names}${hunk}`, `+evil\n--- a/g\n+++ b/g\n${hunk}`],
  ])('refuses one of two diffs: %s', (_, first, second) => {
    expect([diffFault(first), diffFault(second)].filter((fault) => fault != null)).not.toHaveLength(0);
  });

  it('shows a faulty diff: rows only for readable hunks and their lines, meta for the rest', () => {
    const text = `+evil\n${names}@@ -1 +1 @@\n-a\n+b\n-left\n@@ -x +1 @@\n-c\n@@ -7 +7 @@\n-d\n+e\n`;
    expect(shape(parseUnifiedDiff(text))).toEqual([
      ['meta', null, null, '+evil'],
      ['hunk', null, null, '@@ -1 +1 @@'],
      ['remove', 1, null, 'a'],
      ['add', null, 1, 'b'],
      ['meta', null, null, '-left'],
      ['meta', null, null, '@@ -x +1 @@'],
      ['meta', null, null, '-c'],
      ['hunk', null, null, '@@ -7 +7 @@'],
      ['remove', 7, null, 'd'],
      ['add', null, 7, 'e'],
    ]);
    expect(countDiffLines(text)).toEqual({ additions: 2, deletions: 2 });
  });

  it('shows an empty context line and keeps the numbers', () => {
    expect(shape(parseUnifiedDiff(`${names}@@ -3,3 +3,3 @@\n a\n\n-b\n+c\n`))).toEqual([
      ['hunk', null, null, '@@ -3,3 +3,3 @@'],
      ['context', 3, 3, 'a'],
      ['context', 4, 4, ''],
      ['remove', 5, null, 'b'],
      ['add', null, 5, 'c'],
    ]);
  });

  it('takes the sides of a rewrite from its hunk only', () => {
    const text = `${names}@@ -1,2 +1,2 @@\n-a\n-b\n+a\n+x\n-left\n+over\n`;
    expect(extractDiffSides(text)).toEqual({ oldLines: ['a', 'b'], newLines: ['a', 'x'] });
  });

  it.each([
    [{ kind: 'no-header', line: 1, text: '' }, 'The diff has no file header.'],
    [{ kind: 'not-at-start', line: 1, text: '+evil' }, 'Line 1 ("+evil") stands before the file header; the diff must begin with it.'],
    [{ kind: 'hunk-header', line: 3, text: '@@ -01 +1 @@' }, 'Line 3 ("@@ -01 +1 @@") is not a readable hunk header.'],
    [{ kind: 'counts', line: 3, text: '@@ -1,3 +1,3 @@' }, 'The hunk at line 3 ("@@ -1,3 +1,3 @@") counts other lines than it holds.'],
    [{ kind: 'names-without-hunk', line: 2, text: '--- a/f' }, 'Line 2 ("--- a/f") names the file, but no hunk header follows.'],
    [{ kind: 'outside', line: 6, text: '-c' }, 'Line 6 ("-c") stands outside the hunks.'],
    [
      { kind: 'second-header', line: 6, text: '--- a/f' },
      'Line 6 ("--- a/f") names the file a second time; a file may appear once in a preview.',
    ],
  ] as const)('describeDiffFault(%o)', (fault, words) => {
    expect(describeDiffFault(fault)).toBe(words);
  });
});

// A carriage return is part of a line's bytes: a line that differs from another only by one must
// not look the same in the review.
describe('carriage returns in the rows', () => {
  const crs = (rows: DiffRow[]) => rows.map((row) => [row.kind, row.text, row.cr === true]);

  it('marks the rows whose line ended in a carriage return, and keeps their text without it', () => {
    expect(crs(parseUnifiedDiff('--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-foo\n+foo\r\n keep\r\n'))).toEqual([
      ['hunk', '@@ -1,2 +1,2 @@', false],
      ['remove', 'foo', false],
      ['add', 'foo', true],
      ['context', 'keep', true],
    ]);
  });

  it('keeps a carriage return inside a line in its text', () => {
    expect(crs(parseUnifiedDiff('--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\rb\n+ab\n'))).toEqual([
      ['hunk', '@@ -1 +1 @@', false],
      ['remove', 'a\rb', false],
      ['add', 'ab', false],
    ]);
  });

  it('compares a rewrite with its carriage returns, so a line that gains one is changed', () => {
    const view = buildDiffView(`--- a/f\n+++ b/f\n@@ -1,3 +1,3 @@\n-a\n-foo\n-c\n+a\n+foo\r\n+c\n`);
    expect(view.mode).toBe('compare');
    expect(crs(view.rows)).toEqual([
      ['hunk', '@@ -1,3 +1,3 @@', false],
      ['context', 'a', false],
      ['remove', 'foo', false],
      ['add', 'foo', true],
      ['context', 'c', false],
    ]);
  });

  it('shows a rewrite that only changes line endings as written, every new line marked', () => {
    const text = `--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\n-b\n+a\r\n+b\r\n`;
    const view = buildDiffView(text);
    expect(view.mode).toBe('compare');
    expect(crs(view.rows).filter(([kind]) => kind === 'add')).toEqual([
      ['add', 'a', true],
      ['add', 'b', true],
    ]);
  });
});

// The rules of a preview's file changes beyond each diff's layout, as the native checks hold them.
describe('fileChangeProblem', () => {
  const names = '--- a/f\n+++ b/f\n';
  const edit = `${names}@@ -1 +1 @@\n-a\n+b\n`;
  const created = 'diff --git a/f b/f\nnew file mode 100644\n--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+a\n';
  const deleted = 'diff --git a/f b/f\ndeleted file mode 100644\n--- a/f\n+++ /dev/null\n@@ -1 +0,0 @@\n-a\n';
  const file = (unifiedDiff: string, changeType: PreviewFileChange['changeType'] = 'modify', path = 'f'): PreviewFileChange => ({
    path,
    changeType,
    unifiedDiff,
  });

  it.each([
    ['an edit', file(edit), null],
    ['a creation', file(created, 'create'), null],
    ['a creation without a git header', file(`--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+a\n`, 'create'), null],
    ['a deletion', file(deleted, 'delete'), null],
    ['a deletion without a git header', file(`${names}@@ -1 +0,0 @@\n-a\n`, 'delete'), null],
    ['a mode change to 100755', file('diff --git a/f b/f\nold mode 100644\nnew mode 100755\n'), null],
    ['a file called dev/null', file('--- a/dev/null\n+++ b/dev/null\n@@ -1 +1 @@\n-a\n+b\n', 'modify', 'dev/null'), null],
    [
      'a mode of 100700',
      file('diff --git a/f b/f\nold mode 100644\nnew mode 100700\n'),
      'Line 3 ("new mode 100700") gives the mode 100700; a file\'s mode must be 100644 or 100755.',
    ],
    [
      'a symbolic link',
      file('diff --git a/f b/f\nnew file mode 120000\n--- /dev/null\n+++ b/f\n@@ -0,0 +1 @@\n+a\n', 'create'),
      'Line 2 ("new file mode 120000") gives the mode 120000; a file\'s mode must be 100644 or 100755.',
    ],
    // git holds an "index " line's mode against the file's own and keeps the file's own.
    ['an index line with a mode of 0100644', file(`diff --git a/f b/f\nindex 1234567..89abcde 0100644\n${edit}`), null],
    ['an index line with a mode of 100700', file(`diff --git a/f b/f\nindex 1234567..89abcde 100700\n${edit}`), null],
    // GNU diff: its command line before the names, and a timestamp of the epoch for a side without a file.
    ['a GNU diff of an edit', file(`diff -ruN a/f b/f\n--- a/f\t2024-05-01 10:00:00.000000000 +0200\n+++ b/f\t2024-05-02 10:00:00.000000000 +0200\n@@ -1 +1 @@\n-a\n+b\n`), null],
    ['a GNU diff of a new file', file(`diff -ruN a/f b/f\n--- a/f\t1970-01-01 00:00:00.000000000 +0000\n+++ b/f\t2024-05-02 10:00:00.000000000 +0000\n@@ -0,0 +1 @@\n+a\n`, 'create'), null],
    ['a GNU diff of a deleted file', file(`--- a/f\t2024-05-02 10:00:00 +0000\n+++ b/f\t1969-12-31 16:00:00.000000000 -0800\n@@ -1 +0,0 @@\n-a\n`, 'delete'), null],
    [
      'a GNU diff of a new file marked as modified',
      file(`--- a/f\t1970-01-01 01:00:00 +0100\n+++ b/f\t2024-05-02 10:00:00 +0000\n@@ -0,0 +1 @@\n+a\n`),
      'The diff creates the file, but the preview marks it as modified.',
    ],
    [
      'a timestamp of the epoch in another time zone than it names is an edit',
      file(`--- a/f\t1970-01-01 00:00:00 +0100\n+++ b/f\t2024-05-02 10:00:00 +0000\n@@ -1 +1 @@\n-a\n+b\n`, 'create'),
      'The diff does not create the file, but the preview marks it as created.',
    ],
    [
      '/dev/null on both sides',
      file('--- /dev/null\n+++ /dev/null\n@@ -0,0 +1 @@\n+x\n', 'create', 'dev/null'),
      'Line 1 ("--- /dev/null") and the line after it name /dev/null on both sides, so the diff names no file.',
    ],
    ['an edit marked as deleted', file(edit, 'delete'), 'The diff does not delete the file, but the preview marks it as deleted.'],
    ['an edit marked as created', file(edit, 'create'), 'The diff does not create the file, but the preview marks it as created.'],
    ['a creation marked as modified', file(created), 'The diff creates the file, but the preview marks it as modified.'],
    ['a deletion marked as modified', file(deleted), 'The diff deletes the file, but the preview marks it as modified.'],
    ['a deletion marked as created', file(deleted, 'create'), 'The diff deletes the file, but the preview marks it as created.'],
  ] as const)('%s', (_, change, problem) => {
    expect(fileChangeProblem([change], 0)).toBe(problem);
  });

  it('finds a file named twice at its later diffs', () => {
    const files = [file(edit), file(edit, 'modify', 'g'), file(edit)];
    expect(previewFileProblems(files)).toEqual([null, null, 'An earlier diff of this preview names f too; a file may appear once in a preview.']);
  });
});
