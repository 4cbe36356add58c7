import { describe, expect, it } from 'vitest';
import {
  buildDiffView,
  collapseToHunks,
  countDiffLines,
  countPreviewLines,
  formatHunkRange,
  isWholeFileReplacement,
  lineDiff,
  parseUnifiedDiff,
  type DiffRow,
} from './diff';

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
      'lines left over after the counts stay changes',
      '--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n+b\n--- c\n+++ d\n',
      [
        ['hunk', null, null, '@@ -1 +1 @@'],
        ['remove', 1, null, 'a'],
        ['add', null, 1, 'b'],
        ['remove', 2, null, '-- c'],
        ['add', null, 2, '++ d'],
      ],
      { additions: 2, deletions: 2 },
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
