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
});
