// The file that a diff's drawn rows show, read back from the rows alone as a reviewer reads them:
// each hunk row's numbers place it in the file, its context and removed rows are the file's lines
// there, every row carries the line numbers its place gives it, a no-newline marker ends its row's
// side of the file, and the mode is the one a header row names, else the file's own. A row's text
// is read from what it draws: its text and the character each mark stands for, never a character
// that draws as nothing. What the rows cannot show as a file gives the reason why.
import type { DiffRow, DiffView } from './diff';
import { isMarkedChar, rowPieces } from './diffMarks';

/** A file's bytes as text and its git mode ("100644" or "100755"). */
export type FileState = { text: string; mode: string };

/** The file after the change (null: the change deletes it), or why the rows show none. */
export type DrawnResult = { ok: true; file: FileState | null } | { ok: false; reason: string };

export type ChangeType = 'modify' | 'create' | 'delete';

/** One line of a file: its text (a carriage return stays in it) and whether a line feed ends it. */
type FileLine = { text: string; feed: boolean; from?: { oldLine: number } | { hunk: string } };

const HUNK_NUMBERS = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
/**
 * A "new mode " or "new file mode " row's mode, read as git reads it: white space before it passed
 * over (a vertical tab and a form feed too), up to a space, a TAB, a carriage return or the row's
 * end; what follows is not read ("new mode 100755 (executable)" names 100755, "new mode 100755junk"
 * names "100755junk", which git refuses).
 */
const MODE_ROW = /^new (?:file )?mode [ \t\n\v\f\r]*([^ \t\n\r]*)/;
const FILE_MODES = ['100644', '100755'];
const CODE_POINT = /\(U\+([0-9A-F]{4,6})\)$/;

class Refusal extends Error {}
const refuse = (reason: string): never => {
  throw new Refusal(reason);
};

/** A row's text as it draws: its text pieces, and the character each mark names by its code point. */
export function drawnRowText(row: DiffRow): string {
  let text = '';
  for (const piece of rowPieces(row)) {
    if (piece.kind === 'text') {
      const hidden = [...piece.text].find(isMarkedChar);
      if (hidden !== undefined)
        refuse(`The row "${row.text}" draws U+${hidden.codePointAt(0)!.toString(16).toUpperCase()} as nothing.`);
      text += piece.text;
    } else if (piece.kind === 'mark') {
      const code = CODE_POINT.exec(piece.title);
      if (!code) refuse(`The mark ${piece.short} in the row "${row.text}" names no character.`);
      text += String.fromCodePoint(parseInt(code![1], 16));
    }
  }
  return text;
}

function fileLines(text: string): FileLine[] {
  if (text === '') return [];
  const lines = text.split('\n').map((line, i): FileLine => ({ text: line, feed: true, from: { oldLine: i + 1 } }));
  if (text.endsWith('\n')) lines.pop();
  else lines[lines.length - 1].feed = false;
  return lines;
}

const joinLines = (lines: FileLine[]) => lines.map((line) => line.text + (line.feed ? '\n' : '')).join('');

type Hunk = { header: DiffRow; rows: DiffRow[] };

/** The mode a header row names, and the hunks with their rows; a row outside both is refused. */
function readRows(rows: readonly DiffRow[]): { mode: string | null; hunks: Hunk[] } {
  let mode: string | null = null;
  const hunks: Hunk[] = [];
  let hunk: Hunk | null = null;
  for (const row of rows) {
    // Lines after the last hunk that git passes over (a `git format-patch` signature) are drawn
    // below the rows and change nothing.
    if (row.trailing) continue;
    if (row.kind === 'hunk') {
      hunk = { header: row, rows: [] };
      hunks.push(hunk);
    } else if (row.kind === 'meta' && row.marker && hunk) {
      hunk.rows.push(row);
    } else if (row.kind === 'meta' && hunks.length > 0) {
      // Between two hunks of a line diff stands its gap row; nothing else follows the first hunk.
      if (row.text !== '⋯') refuse(`The row "${row.text}" stands among the hunks.`);
      hunk = null;
    } else if (row.kind === 'meta') {
      const named = MODE_ROW.exec(row.text);
      if (named && !FILE_MODES.includes(named[1])) refuse(`The row "${row.text}" names the mode "${named[1]}", which is no file's mode.`);
      if (named) mode = named[1];
    } else if (hunk) {
      hunk.rows.push(row);
    } else {
      refuse(`The row "${row.text}" stands outside the hunks.`);
    }
  }
  return { mode, hunks };
}

/** The hunk's rows written over the old lines from `old[from]`, appended to `out`; returns where it ends. */
function applyHunk(old: FileLine[], from: number, out: FileLine[], hunk: Hunk): number {
  const header = hunk.header.text;
  const numbers = HUNK_NUMBERS.exec(header) ?? refuse(`The hunk row "${header}" names no lines.`);
  const [oldStart, oldCount, newStart, newCount] = [1, 2, 3, 4].map((i) => (numbers[i] === undefined ? 1 : Number(numbers[i])));
  const at = `The hunk "${header}"`;
  if (oldCount > 0 && oldStart === 0) refuse(`${at} names old line 0.`);
  const oldIndex = oldCount > 0 ? oldStart - 1 : oldStart;
  if (oldIndex < from) refuse(`${at} starts before the end of the hunk above it.`);
  if (oldIndex + oldCount > old.length) refuse(`${at} reaches past the end of the file (${old.length} lines).`);
  out.push(...old.slice(from, oldIndex));
  if (newStart !== (newCount > 0 ? out.length + 1 : out.length))
    refuse(`${at} names new line ${newStart}, but its place in the file makes it line ${newCount > 0 ? out.length + 1 : out.length}.`);
  let oldLine = oldIndex + 1;
  hunk.rows.forEach((row, i) => {
    if (row.kind === 'meta') return;
    const feed = !hunk.rows[i + 1]?.marker;
    const text = drawnRowText(row);
    const quoted = `the row "${row.text}" of the hunk "${header}"`;
    const Quoted = `T${quoted.slice(1)}`;
    if (row.kind !== 'add') {
      if (row.oldLine !== oldLine) refuse(`${Quoted} is numbered old line ${row.oldLine}, but stands at old line ${oldLine}.`);
      const there = old[oldLine - 1];
      if (!there || there.text !== text) refuse(`${Quoted} does not match line ${oldLine} of the file.`);
      if (there.feed !== feed)
        refuse(
          there.feed
            ? `${Quoted} marks line ${oldLine} of the file as its last line without a line feed, but it is not.`
            : `Line ${oldLine} of the file has no line feed; ${quoted} must carry it with its no-newline marker.`,
        );
      oldLine++;
    }
    if (row.kind !== 'remove') {
      if (row.newLine !== out.length + 1) refuse(`${Quoted} is numbered new line ${row.newLine}, but stands at new line ${out.length + 1}.`);
      out.push({ text, feed, from: { hunk: header } });
    } else if (row.newLine !== null) refuse(`${Quoted} is removed, but numbered new line ${row.newLine}.`);
  });
  if (oldLine - 1 - oldIndex !== oldCount || out.length - (newCount > 0 ? newStart - 1 : newStart) !== newCount)
    refuse(`${at} counts other rows than it holds.`);
  return oldIndex + oldCount;
}

/** A line without a line feed that another line follows: the rows show no file. */
function refuseJoinedLine(lines: FileLine[]): void {
  const joined = lines.findIndex((line, i) => !line.feed && i < lines.length - 1);
  if (joined < 0) return;
  const line = lines[joined];
  const next = lines[joined + 1];
  const after = next.from && 'hunk' in next.from ? ` the hunk "${next.from.hunk}"` : ` line ${joined + 2}`;
  if (line.from && 'oldLine' in line.from && next.from && 'hunk' in next.from)
    refuse(
      `The hunk "${next.from.hunk}" adds lines after line ${line.from.oldLine} of the file, which has no line feed; the hunk must carry that line, with its no-newline marker.`,
    );
  refuse(`A no-newline marker ends line ${joined + 1} of the result, but${after} follows it.`);
}

/**
 * The file that a diff's drawn rows show once the change is written over `before` (null: the
 * file does not exist), the change's type as its header draws it; or the first reason they show
 * none.
 */
export function drawnResult(before: FileState | null, changeType: ChangeType, view: DiffView): DrawnResult {
  try {
    if (changeType === 'create' && before) refuse('The change creates the file, but it exists.');
    if (changeType !== 'create' && !before) refuse('The change edits the file, but it does not exist.');
    const { mode, hunks } = readRows(view.rows);
    const old = fileLines(before?.text ?? '');
    const out: FileLine[] = [];
    let from = 0;
    for (const hunk of hunks) from = applyHunk(old, from, out, hunk);
    out.push(...old.slice(from));
    refuseJoinedLine(out);
    if (changeType === 'delete') {
      if (out.length > 0) refuse(`The change deletes the file, but its rows leave ${out.length} line${out.length === 1 ? '' : 's'} in it.`);
      return { ok: true, file: null };
    }
    return { ok: true, file: { text: joinLines(out), mode: mode ?? before?.mode ?? '100644' } };
  } catch (error) {
    if (error instanceof Refusal) return { ok: false, reason: error.message };
    throw error;
  }
}
