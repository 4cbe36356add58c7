// The note a changed row that looks like another row carries: what differs between the two,
// in words, drawn on a line of its own below the row's code so that it never reads as code.
import type { DiffRow } from './diff';

/** "SP×8" as "8 spaces", "TAB" as "tab"; other short names ("ZWSP", "U+00E9") stay as they are. */
function spoken(note: string): string {
  return note
    .split(' ')
    .map((name) => {
      const run = /^(SP|TAB)(?:×(\d+))?$/.exec(name);
      if (!run) return name;
      const word = run[1] === 'SP' ? 'space' : 'tab';
      return run[2] ? `${run[2]} ${word}s` : word;
    })
    .join(' ');
}

/**
 * What differs between a row and the row that looks the same. A removed and an added row say it
 * the same way on both, as a change: "space added at the end", "tab replaced by 8 spaces", "ZWSP
 * removed". Any other two rows (an unchanged one, or two added or two removed ones) replaced
 * nothing, so the row says what it holds that the other does not: "U+0430 where the other has
 * U+0061". Null for a row without a difference.
 */
export function alikeNote(row: Pick<DiffRow, 'kind' | 'text' | 'cr' | 'differs'>): string | null {
  const d = row.differs;
  if (!d) return null;
  const other = d.otherNote ?? '';
  const length = row.text.length + (row.cr ? 1 : 0);
  // What follows the span is the same on both rows, so a span at one row's end is at the other's too.
  const where = d.end >= length && d.start > 0 ? ' at the end' : '';
  const changed = (row.kind === 'remove' && d.other === 'add') || (row.kind === 'add' && d.other === 'remove');
  if (!changed) return `${spoken(d.note)}${where} where the other has ${spoken(other)}`;
  const [removed, added] = row.kind === 'remove' ? [d.note, other] : [other, d.note];
  if (removed === 'nothing') return `${spoken(added)} added${where}`;
  if (added === 'nothing') return `${spoken(removed)} removed${where}`;
  return `${spoken(removed)} replaced by ${spoken(added)}${where}`;
}

const rowWord = { add: 'added', remove: 'removed', context: 'unchanged' } as const;

/** The row note as it is read out: which row it is compared with, and what differs. */
export function alikeLabel(row: Pick<DiffRow, 'kind' | 'text' | 'cr' | 'differs'>): string | null {
  const note = alikeNote(row);
  if (!note || !row.differs) return null;
  return `differs from the ${rowWord[row.differs.other]} row that looks the same: ${note}`;
}
