import { describe, expect, it } from 'vitest';
import { buildDiffView } from './diff';
import { alikeLabel, alikeNote } from './diffNotes';

describe('the note of rows that look alike', () => {
  const rewrite = (before: string, after: string) => `--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n ctx\n-${before}\n+${after}\n`;
  const notes = (before: string, after: string) =>
    buildDiffView(rewrite(before, after))
      .rows.filter((row) => row.kind === 'remove' || row.kind === 'add')
      .map((row) => [alikeNote(row), alikeLabel(row)]);

  it.each([
    // [what differs, the removed row, the added row, the note both rows carry]
    ['a space at the end', 'const limit = 10;', 'const limit = 10; ', 'space added at the end'],
    ['a space gone from the end', 'x = 1;  ', 'x = 1;', '2 spaces removed at the end'],
    ['a tab and the spaces it draws as', '\treturn', '        return', 'tab replaced by 8 spaces'],
    ['é as one character and as e with an accent', 'café', 'cafe\u0301', 'U+00E9 replaced by U+0065 U+0301 at the end'],
    ['a Cyrillic letter for a Latin one', 'admin', 'аdmin', 'U+0061 replaced by U+0430'],
  ])('%s', (_, before, after, note) => {
    expect(notes(before, after)).toEqual([
      [note, `differs from the added row that looks the same: ${note}`],
      [note, `differs from the removed row that looks the same: ${note}`],
    ]);
  });

  it('a row without a look-alike has none', () => {
    expect(notes('return a;', 'return b;')).toEqual([
      [null, null],
      [null, null],
    ]);
  });

  // An unchanged row, or another row of the same kind, replaced nothing: the row says what it
  // holds where the other holds something else.
  it.each([
    ['an added row below the unchanged row it draws like', [' role = admin', '+role = \u0430dmin'], [
      null,
      'differs from the unchanged row that looks the same: U+0430 where the other has U+0061',
    ]],
    ['a removed row beside the unchanged row it draws like', ['-role = \u0430dmin', ' role = admin'], [
      'differs from the unchanged row that looks the same: U+0430 where the other has U+0061',
      null,
    ]],
    ['two added rows, one with a space at its end', ['+x = 1;', '+x = 1; '], [
      'differs from the added row that looks the same: nothing at the end where the other has space',
      'differs from the added row that looks the same: space at the end where the other has nothing',
    ]],
  ])('%s', (_, lines, labels) => {
    const count = (sign: string) => lines.filter((line) => line[0] !== sign).length;
    const rows = buildDiffView(`--- a/f\n+++ b/f\n@@ -1,${count('+')} +1,${count('-')} @@\n${lines.join('\n')}\n`).rows.slice(1);
    expect(rows.map((row) => row.kind[0])).toEqual(lines.map((line) => ({ '+': 'a', '-': 'r', ' ': 'c' })[line[0]]));
    expect(rows.map(alikeLabel)).toEqual(labels);
    expect(rows.map((row) => alikeNote(row) !== null)).toEqual(labels.map((label) => label !== null));
  });
});
