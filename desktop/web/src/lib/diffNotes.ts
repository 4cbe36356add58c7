// The note a row that looks like a row of the other side carries: what differs between the two,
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
 * What differs between a removed and an added row that look alike, said the same way on both:
 * "space added at the end", "tab replaced by 8 spaces", "ZWSP removed", or null for a row without
 * a difference.
 */
export function alikeNote(row: Pick<DiffRow, 'text' | 'cr' | 'differs'>): string | null {
  const d = row.differs;
  if (!d) return null;
  const other = d.otherNote ?? '';
  const [removed, added] = d.other === 'add' ? [d.note, other] : [other, d.note];
  const length = row.text.length + (row.cr ? 1 : 0);
  // What follows the span is the same on both rows, so a span at one row's end is at the other's too.
  const where = d.end >= length && d.start > 0 ? ' at the end' : '';
  if (removed === 'nothing') return `${spoken(added)} added${where}`;
  if (added === 'nothing') return `${spoken(removed)} removed${where}`;
  return `${spoken(removed)} replaced by ${spoken(added)}${where}`;
}

/** The row note as it is read out: which row it is compared with, and what differs. */
export function alikeLabel(row: Pick<DiffRow, 'text' | 'cr' | 'differs'>): string | null {
  const note = alikeNote(row);
  if (!note || !row.differs) return null;
  return `differs from the ${row.differs.other === 'add' ? 'added' : 'removed'} row that looks the same: ${note}`;
}
