// Unified diffs as numbered rows, and a line diff of the two sides of a one-hunk rewrite so that
// it shows the lines that really changed, at the lines of the file where they stand.
import { markAlikeRows, visibleText, type RowDifference } from './diffMarks';

export type DiffRowKind = 'hunk' | 'add' | 'remove' | 'context' | 'meta';

export type DiffRow = {
  kind: DiffRowKind;
  oldLine: number | null;
  newLine: number | null;
  text: string;
  key: string;
  /** A line of a hunk whose line feed a carriage return stood before; the text is without it. */
  cr?: true;
  /**
   * A meta row that is a hunk's no-newline marker: no line feed ends the line of the row before it,
   * on that row's side (both sides after a context row).
   */
  marker?: true;
  /** Where a removed or added row differs from another row of the diff that looks the same. */
  differs?: RowDifference;
  /**
   * A meta row after the last hunk that git passes over (the signature of a `git format-patch`
   * text): drawn below the rows, never among them.
   */
  trailing?: true;
};

export type DiffView = { rows: DiffRow[]; mode: 'original' | 'compare' };

/** A line diff runs only when the old and new line counts multiply to at most this. */
export const MAX_COMPARE_CELLS = 900_000;

/**
 * What a line of one file's diff is, read as `git apply` reads the file's diff once it is joined
 * with the other files' diffs into one patch:
 * - "header": a "diff --git " line and git's extended header lines after it ("index ", modes);
 * - "names": a "--- " line and the "+++ " line after it, with a hunk header after them;
 * - "hunk-header": a readable "@@ -a[,b] +c[,d] @@" line;
 * - "hunk": a line its hunk header counts, or a "\ " marker right after one;
 * - "outside": anything else that is not a leading or trailing line (a fault, except after another);
 * - "leading": an empty line at the very start, before the file header, which git passes over;
 * - "trailing": an empty line at the very end, outside the hunks, and the signature of a
 *   `git format-patch` text before them ("-- " and a version line), which git passes over.
 */
export type DiffLinePart = 'header' | 'names' | 'hunk-header' | 'hunk' | 'outside' | 'leading' | 'trailing';

/**
 * Why a file's diff cannot be applied as shown:
 * - "no-header": no file header stands anywhere in it;
 * - "not-at-start": it has one, but does not begin with it (git would read its first lines as the
 *   end of the file before);
 * - "names-without-hunk": a "--- "/"+++ " pair of a file header that no hunk header follows;
 * - "hunk-header": a line beginning with "@@" is no readable hunk header;
 * - "counts": a hunk's line counts do not match its lines (a line it cannot take while counts
 *   remain, or the end of the diff), at its hunk header;
 * - "outside": a line stands outside the hunks and headers;
 * - "second-header": a file header after the first one (git would apply it on top of the first).
 */
export type DiffFaultKind =
  | 'no-header'
  | 'not-at-start'
  | 'names-without-hunk'
  | 'hunk-header'
  | 'counts'
  | 'outside'
  | 'second-header';

/** The first fault of a diff: its kind and the line (1-based) with its text. */
export type DiffFault = { kind: DiffFaultKind; line: number; text: string };

/** `crs[i]`: a carriage return stood before the line feed of `lines[i]` (and was dropped). */
export type DiffReading = { lines: string[]; crs: boolean[]; parts: DiffLinePart[]; fault: DiffFault | null };

/** A number of a hunk header: "0", or at most nine digits without a leading zero. */
const HUNK_NUMBER = '(0|[1-9]\\d{0,8})';
const HUNK_HEADER = new RegExp(`^@@ -${HUNK_NUMBER}(?:,${HUNK_NUMBER})? \\+${HUNK_NUMBER}(?:,${HUNK_NUMBER})? @@`);

/**
 * git's extended header lines that may stand between a "diff --git " line and its names, the same
 * list as the native reader's (renames and copies are read as header lines, and refused there).
 */
const EXTENDED_HEADER = [
  'old mode ',
  'new mode ',
  'deleted file mode ',
  'new file mode ',
  'index ',
  'copy from ',
  'copy to ',
  'rename old ',
  'rename new ',
  'rename from ',
  'rename to ',
  'similarity index ',
  'dissimilarity index ',
];

/**
 * The lines of a diff text: split at line feeds, a carriage return before one dropped; a last
 * line without a line feed is a line, and a text that ends in one has no empty line after it.
 */
export function diffLines(text: string): string[] {
  return splitLines(text).lines;
}

function splitLines(text: string): { lines: string[]; crs: boolean[] } {
  if (text === '') return { lines: [], crs: [] };
  const raw = text.split('\n');
  if (text.endsWith('\n')) raw.pop();
  const crs = raw.map((line) => line.endsWith('\r'));
  return { lines: raw.map((line, i) => (crs[i] ? line.slice(0, -1) : line)), crs };
}

type HunkHeader = { oldStart: number; oldCount: number; newStart: number; newCount: number };

/** The numbers of a hunk header (a missing count is 1), or null when the line is none. */
function readHunkHeader(line: string): HunkHeader | null {
  const match = HUNK_HEADER.exec(line);
  if (!match) return null;
  const count = (written: string | undefined) => (written === undefined ? 1 : Number(written));
  return { oldStart: Number(match[1]), oldCount: count(match[2]), newStart: Number(match[3]), newCount: count(match[4]) };
}

/** The length of a text in UTF-8 bytes, as the native reader and git count it. */
function utf8Length(text: string): number {
  let bytes = 0;
  for (const char of text) {
    const code = char.codePointAt(0)!;
    bytes += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }
  return bytes;
}

/**
 * A "\ No newline at end of file" marker, in any language git may have written it in: at least 12
 * bytes of UTF-8 ("\ éééééé" is 14 bytes in 8 characters).
 */
const isMarker = (line: string) => line.startsWith('\\ ') && (line.length >= 12 || utf8Length(line) >= 12);

/** How the labelling pass reads a line; the fault pass judges these. */
type LineRead = 'header' | 'names' | 'hunk-header' | 'miscounted' | 'unreadable' | 'hunk' | 'leftover';

/** Uses up what a line of a hunk counts against; false when it is no line the hunk can take. */
function takeHunkLine(left: { old: number; new: number }, line: string): boolean {
  const kind = line === '' ? ' ' : line[0];
  const oldSide = kind === ' ' || kind === '-';
  const newSide = kind === ' ' || kind === '+';
  if (!oldSide && !newSide) return false;
  if ((oldSide && left.old === 0) || (newSide && left.new === 0)) return false;
  if (oldSide) left.old--;
  if (newSide) left.new--;
  return true;
}

/** Labels the hunk whose header is lines[at]; returns the index after its last line. */
function readHunk(lines: string[], at: number, hunk: HunkHeader, read: LineRead[]): number {
  const left = { old: hunk.oldCount, new: hunk.newCount };
  const usedUp = () => left.old === 0 && left.new === 0;
  read[at] = 'hunk-header';
  let i = at + 1;
  let afterCountedLine = false;
  for (; i < lines.length && !usedUp(); i++) {
    if (afterCountedLine && isMarker(lines[i])) afterCountedLine = false;
    else if (takeHunkLine(left, lines[i])) afterCountedLine = true;
    else break;
    read[i] = 'hunk';
  }
  if (!usedUp()) {
    read[at] = 'miscounted';
    return i;
  }
  if (afterCountedLine && i < lines.length && isMarker(lines[i])) read[i++] = 'hunk';
  return i;
}

/** Labels every line: headers, names, hunks by their counts, and whatever is left over. */
function readLines(lines: string[]): LineRead[] {
  const read: LineRead[] = lines.map(() => 'leftover');
  const namesAt = (i: number, inGitHeader: boolean) =>
    i + 1 < lines.length &&
    lines[i].startsWith('--- ') &&
    lines[i + 1].startsWith('+++ ') &&
    (inGitHeader || (i + 2 < lines.length && lines[i + 2].startsWith('@@')));
  let inGitHeader = false;
  for (let i = 0; i < lines.length; ) {
    const line = lines[i];
    if (line.startsWith('@@')) {
      inGitHeader = false;
      const hunk = readHunkHeader(line);
      if (hunk) i = readHunk(lines, i, hunk, read);
      else read[i++] = 'unreadable';
    } else if (namesAt(i, inGitHeader)) {
      inGitHeader = false;
      read[i] = read[i + 1] = 'names';
      i += 2;
    } else if (line.startsWith('diff ') && !line.startsWith('diff --git ') && namesAt(i + 1, false)) {
      // The command line GNU diff writes before a file's names ("diff -ruN a/x b/x"), which git
      // passes over: a header line of the names after it.
      inGitHeader = false;
      read[i++] = 'header';
    } else if (line.startsWith('diff --git ') || (inGitHeader && EXTENDED_HEADER.some((prefix) => line.startsWith(prefix)))) {
      inGitHeader = true;
      read[i++] = 'header';
    } else {
      inGitHeader = false;
      i++;
    }
  }
  return read;
}

/**
 * The lines the layout judges, from `begin` to before `end`: empty lines at the very start are
 * passed over, and at the very end empty lines and the signature of a `git format-patch` text
 * ("-- " and a version line, which begins with a digit), as git passes over them.
 */
function judgedRange(lines: string[], read: LineRead[]): { begin: number; end: number } {
  const empty = (i: number) => read[i] === 'leftover' && lines[i] === '';
  let begin = 0;
  while (begin < lines.length && empty(begin)) begin++;
  let end = lines.length;
  while (end > begin && empty(end - 1)) end--;
  const signature =
    end >= begin + 2 && read[end - 2] === 'leftover' && lines[end - 2] === '-- ' && read[end - 1] === 'leftover' && /^[0-9]/.test(lines[end - 1]);
  if (signature) {
    end -= 2;
    while (end > begin && empty(end - 1)) end--;
  }
  return { begin, end };
}

/** The first fault of the lines as read, by line; null when the diff keeps every rule. */
function layoutFault(lines: string[], read: LineRead[]): DiffFault | null {
  const at = (kind: DiffFaultKind, index: number): DiffFault => ({ kind, line: index + 1, text: lines[index] ?? '' });
  const isFileHeader = (part: LineRead) => part === 'header' || part === 'names';
  const { begin, end } = judgedRange(lines, read);
  if (begin === lines.length) return at('no-header', 0);
  if (!isFileHeader(read[begin])) {
    if (begin + 1 < lines.length && lines[begin].startsWith('--- ') && lines[begin + 1].startsWith('+++ ')) return at('names-without-hunk', begin);
    return read.some(isFileHeader) ? at('not-at-start', begin) : at('no-header', 0);
  }
  // A file header begins at a "diff --git " line (or GNU diff's command line), or at names that no
  // header line stands before.
  const beginsHeader = (i: number) =>
    (read[i] === 'header' && lines[i].startsWith('diff ')) || (read[i] === 'names' && read[i - 1] !== 'header');
  for (let i = begin; i < end; i++) {
    if (i > begin && beginsHeader(i)) return at('second-header', i);
    switch (read[i]) {
      case 'names':
        if (!['hunk-header', 'miscounted', 'unreadable'].includes(read[i + 2] ?? '')) return at('names-without-hunk', i);
        i++;
        break;
      case 'unreadable':
        return at('hunk-header', i);
      case 'miscounted':
        return at('counts', i);
      case 'leftover':
        return at('outside', i);
    }
  }
  return null;
}

/**
 * Reads one file's diff by the rules both the native checks and this page hold it to: it begins
 * with its file header ("diff --git ", or a "--- "/"+++ " pair before a hunk header, which GNU
 * diff's command line may stand before); a header
 * block holds only git's extended header lines and its names; every hunk is read by its counts
 * and ends inside the file's diff; after a hunk comes another hunk, another header of the file,
 * or the end, where empty lines may stand. Every line is labelled even in a faulty diff, so that
 * it can still be shown: lines before its first header are outside it.
 */
export function readDiff(text: string): DiffReading {
  const { lines, crs } = splitLines(text);
  const read = readLines(lines);
  const fault = layoutFault(lines, read);
  const first = read.findIndex((part) => part === 'header' || part === 'names');
  const { begin, end } = judgedRange(lines, read);
  const parts = read.map((part, i): DiffLinePart => {
    if (i < begin) return 'leading';
    if (i < first) return 'outside';
    if (part === 'miscounted') return 'hunk-header';
    if (part === 'unreadable') return 'outside';
    if (part === 'leftover') return i >= end ? 'trailing' : 'outside';
    return part;
  });
  return { lines, crs, parts, fault };
}

/** The first reason a file's diff cannot be applied as shown, or null when it can. */
export function diffFault(text: string): DiffFault | null {
  return readDiff(text).fault;
}

/** A fault in words, for the reviewer. */
export function describeDiffFault(fault: DiffFault): string {
  const text = visibleText(fault.text);
  const shown = text.length > 80 ? `${text.slice(0, 79)}…` : text;
  const at = `Line ${fault.line} ("${shown}")`;
  switch (fault.kind) {
    case 'no-header':
      return 'The diff has no file header.';
    case 'not-at-start':
      return `${at} stands before the file header; the diff must begin with it.`;
    case 'names-without-hunk':
      return `${at} names the file, but no hunk header follows.`;
    case 'hunk-header':
      return `${at} is not a readable hunk header.`;
    case 'counts':
      return `The hunk at line ${fault.line} ("${shown}") counts other lines than it holds.`;
    case 'outside':
      return `${at} stands outside the hunks.`;
    case 'second-header':
      return `${at} names the file a second time; a file may appear once in a preview.`;
  }
}

/** Added and removed lines of one diff text: the "+" and "-" lines of its hunks. */
export function countDiffLines(text: string): { additions: number; deletions: number } {
  const { lines, parts } = readDiff(text);
  let additions = 0;
  let deletions = 0;
  lines.forEach((line, index) => {
    if (parts[index] !== 'hunk') return;
    if (line.startsWith('+')) additions++;
    else if (line.startsWith('-')) deletions++;
  });
  return { additions, deletions };
}

/** The added and removed lines over every file of a patch preview. */
export function countPreviewLines(files: readonly { unifiedDiff: string }[]): { additions: number; deletions: number } {
  return files.reduce(
    (sum, file) => {
      const { additions, deletions } = countDiffLines(file.unifiedDiff);
      return { additions: sum.additions + additions, deletions: sum.deletions + deletions };
    },
    { additions: 0, deletions: 0 },
  );
}

/**
 * The rows of a unified diff as read: hunks, and their changes and context. Every other line that
 * is not blank, "diff --git " or a file's names is a meta row: extended headers, markers, the
 * lines a faulty diff holds outside its hunks, which are shown but never as changes, and the
 * trailing lines git passes over after the last hunk (marked `trailing`).
 */
export function parseUnifiedDiff(text: string): DiffRow[] {
  return rowsOf(readDiff(text));
}

function rowsOf({ lines, crs, parts }: DiffReading): DiffRow[] {
  const rows: DiffRow[] = [];
  let oldLine: number | null = null;
  let newLine: number | null = null;
  const next = (n: number | null) => (n == null ? null : n + 1);
  lines.forEach((line, index) => {
    const key = `l${index}`;
    const part = parts[index];
    if (part === 'names' || (part === 'header' && line.startsWith('diff --git '))) return;
    if (part === 'hunk-header') {
      const hunk = readHunkHeader(line)!;
      oldLine = hunk.oldStart;
      newLine = hunk.newStart;
      rows.push({ kind: 'hunk', oldLine: null, newLine: null, text: line, key });
    } else if (part === 'hunk' && line.startsWith('+')) {
      rows.push(withCr({ kind: 'add', oldLine: null, newLine, text: line.slice(1), key }, crs[index]));
      newLine = next(newLine);
    } else if (part === 'hunk' && line.startsWith('-')) {
      rows.push(withCr({ kind: 'remove', oldLine, newLine: null, text: line.slice(1), key }, crs[index]));
      oldLine = next(oldLine);
    } else if (part === 'hunk' && (line === '' || line.startsWith(' '))) {
      rows.push(withCr({ kind: 'context', oldLine, newLine, text: line.slice(1), key }, crs[index]));
      oldLine = next(oldLine);
      newLine = next(newLine);
    } else if (part === 'hunk') {
      rows.push({ kind: 'meta', oldLine: null, newLine: null, text: line, key, marker: true });
    } else if (part === 'trailing' && line !== '') {
      rows.push({ kind: 'meta', oldLine: null, newLine: null, text: line, key, trailing: true });
    } else if (line.trim() !== '') {
      rows.push({ kind: 'meta', oldLine: null, newLine: null, text: line, key });
    }
  });
  return rows;
}

/** The row marked when a carriage return ended its line. */
const withCr = (row: DiffRow, cr: boolean): DiffRow => (cr ? { ...row, cr: true } : row);

/** One hunk that removes every old line before it adds every new one. */
export function isWholeFileReplacement(rows: readonly DiffRow[]): boolean {
  let hunks = 0;
  let lastRemove = -1;
  let firstAdd = -1;
  for (let i = 0; i < rows.length; i++) {
    const kind = rows[i].kind;
    if (kind === 'hunk') hunks++;
    else if (kind === 'context') return false;
    else if (kind === 'remove') lastRemove = i;
    else if (kind === 'add' && firstAdd < 0) firstAdd = i;
  }
  return hunks === 1 && lastRemove >= 0 && firstAdd >= 0 && lastRemove < firstAdd;
}

/**
 * The old and new text of the lines of the diff's hunks, or null when both are empty. A line
 * whose line feed a carriage return stood before keeps it at its end, and a line that a
 * no-newline marker ends without a line feed ends in a line feed (which no line holds otherwise),
 * so that a line that differs only by either compares as changed.
 */
export function extractDiffSides(text: string): { oldLines: string[]; newLines: string[] } | null {
  return sidesOf(readDiff(text));
}

function sidesOf({ lines, crs, parts }: DiffReading): { oldLines: string[]; newLines: string[] } | null {
  const oldLines: string[] = [];
  const newLines: string[] = [];
  let last: string | null = null;
  const unterminated = (side: string[]) => {
    if (side.length > 0) side[side.length - 1] += '\n';
  };
  lines.forEach((line, index) => {
    if (parts[index] !== 'hunk') return;
    const rest = crs[index] ? `${line.slice(1)}\r` : line.slice(1);
    if (line.startsWith('\\')) {
      if (last !== '+') unterminated(oldLines);
      if (last !== '-') unterminated(newLines);
      last = null;
      return;
    }
    if (line.startsWith('+')) newLines.push(rest);
    else if (line.startsWith('-')) oldLines.push(rest);
    else {
      oldLines.push(rest);
      newLines.push(rest);
    }
    last = line === '' ? ' ' : line[0];
  });
  return oldLines.length === 0 && newLines.length === 0 ? null : { oldLines, newLines };
}

/** Each line as a small number, equal lines sharing one, so the table compares numbers. */
function lineIds(oldLines: readonly string[], newLines: readonly string[]): [number[], number[]] {
  const ids = new Map<string, number>();
  const idOf = (line: string) => {
    let id = ids.get(line);
    if (id === undefined) {
      id = ids.size;
      ids.set(line, id);
    }
    return id;
  };
  return [oldLines.map(idOf), newLines.map(idOf)];
}

/**
 * The table of longest common subsequence lengths of every pair of remainders, (n + 1) × (m + 1)
 * entries, row by row, filled from the end.
 */
export function lcsTable(a: readonly number[], b: readonly number[]): Uint32Array {
  const n = a.length;
  const m = b.length;
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    const row = i * width;
    const below = row + width;
    const ai = a[i];
    for (let j = m - 1; j >= 0; j--) {
      if (ai === b[j]) table[row + j] = table[below + j + 1] + 1;
      else {
        const down = table[below + j];
        const right = table[row + j + 1];
        table[row + j] = down > right ? down : right;
      }
    }
  }
  return table;
}

/**
 * The rows of a line diff of two sides: context, and removals before additions on a tie. The
 * rows are numbered from the given first line of each side.
 */
export function lineDiff(oldLines: readonly string[], newLines: readonly string[], oldStart = 1, newStart = 1): DiffRow[] {
  const n = oldLines.length;
  const m = newLines.length;
  const [a, b] = lineIds(oldLines, newLines);
  const table = lcsTable(a, b);
  const width = m + 1;
  const rows: DiffRow[] = [];
  let i = 0;
  let j = 0;
  while (i < n || j < m) {
    const key = `d${rows.length}`;
    if (i < n && j < m && a[i] === b[j]) {
      rows.push({ kind: 'context', oldLine: oldStart + i, newLine: newStart + j, text: oldLines[i], key });
      i++;
      j++;
      continue;
    }
    const dropOld = i < n ? table[(i + 1) * width + j] : -1;
    const dropNew = j < m ? table[i * width + j + 1] : -1;
    if (i < n && dropOld >= dropNew) {
      rows.push({ kind: 'remove', oldLine: oldStart + i, newLine: null, text: oldLines[i], key });
      i++;
    } else {
      rows.push({ kind: 'add', oldLine: null, newLine: newStart + j, text: newLines[j], key });
      j++;
    }
  }
  return rows;
}

/** "start,count"; a count of 0 names the line before, a count of 1 only the start. */
export function formatHunkRange(start: number, count: number): string {
  if (count === 0) return `${Math.max(0, start - 1)},0`;
  if (count === 1) return String(start);
  return `${start},${count}`;
}

const CONTEXT = 3;

/**
 * The rows of a line diff cut to its changes with three rows of context, as hunks. `starts` are
 * the line numbers of the first line of each side (the line diff's own first rows).
 */
export function collapseToHunks(rows: readonly DiffRow[], starts = { old: 1, new: 1 }): DiffRow[] {
  const out: DiffRow[] = [];
  const last = rows.length - 1;
  const changeFrom = (index: number) => {
    for (let i = index; i <= last; i++) if (rows[i].kind !== 'context') return i;
    return -1;
  };
  // A side's first line in the hunk; with none, the line after those of that side before the hunk
  // (a count of 0 names the line before it).
  const startOf = (side: 'oldLine' | 'newLine', from: number, to: number) => {
    for (let i = from; i <= to; i++) {
      const line = rows[i][side];
      if (line != null) return line;
    }
    for (let i = from - 1; i >= 0; i--) {
      const line = rows[i][side];
      if (line != null) return line + 1;
    }
    return side === 'oldLine' ? starts.old : starts.new;
  };
  let search = 0;
  let counter = 0;
  for (;;) {
    const first = changeFrom(search);
    if (first < 0) break;
    const from = Math.max(0, first - CONTEXT);
    let to = Math.min(last, first + CONTEXT);
    for (;;) {
      const next = changeFrom(to + 1);
      if (next < 0 || next > to + 2 * CONTEXT + 1) break;
      to = Math.min(last, next + CONTEXT);
    }
    if (out.length > 0) out.push({ kind: 'meta', oldLine: null, newLine: null, text: '⋯', key: `gap${counter}` });
    const hunk = rows.slice(from, to + 1);
    const oldCount = hunk.filter((row) => row.kind !== 'add').length;
    const newCount = hunk.filter((row) => row.kind !== 'remove').length;
    const text = `@@ -${formatHunkRange(startOf('oldLine', from, to), oldCount)} +${formatHunkRange(
      startOf('newLine', from, to),
      newCount,
    )} @@`;
    out.push({ kind: 'hunk', oldLine: null, newLine: null, text, key: `hunk${counter}` }, ...hunk);
    search = to + 1;
    counter++;
  }
  return out;
}

const DEFAULT_MARKER = '\\ No newline at end of file';

/**
 * The rows of the line diff of a one-hunk rewrite: the header rows before the hunk as written,
 * then the changed lines with three rows of context, numbered from the hunk's own first lines;
 * a line that ends without a line feed is followed by its no-newline marker, and the first hunk
 * keeps the text after the original header's numbers when it starts where that one does. Null
 * when the diff is no such rewrite or is too large to compare, or when its sides are alike.
 */
function compareRows(reading: DiffReading, parsed: DiffRow[]): DiffRow[] | null {
  if (reading.fault || !isWholeFileReplacement(parsed)) return null;
  const at = parsed.findIndex((row) => row.kind === 'hunk');
  const header = readHunkHeader(parsed[at].text)!;
  const sides = sidesOf(reading);
  if (!sides || sides.oldLines.length * sides.newLines.length > MAX_COMPARE_CELLS) return null;
  const rows = lineDiff(sides.oldLines, sides.newLines, header.oldStart, header.newStart);
  if (!rows.some((row) => row.kind !== 'context')) return null;
  const marker = parsed.find((row) => row.marker)?.text ?? DEFAULT_MARKER;
  const heading = parsed[at].text.slice(HUNK_HEADER.exec(parsed[at].text)![0].length);
  const shown: DiffRow[] = [];
  for (const row of collapseToHunks(rows, { old: header.oldStart, new: header.newStart })) {
    if (row.kind === 'hunk' || row.kind === 'meta') {
      const numbers = row.kind === 'hunk' && !shown.some((done) => done.kind === 'hunk') ? readHunkHeader(row.text)! : null;
      const where = numbers && numbers.oldStart === header.oldStart && numbers.newStart === header.newStart;
      shown.push(where ? { ...row, text: row.text + heading } : row);
      continue;
    }
    // The line feed and the carriage return a side's line kept go back into the marker and the mark.
    const unterminated = row.text.endsWith('\n');
    const text = unterminated ? row.text.slice(0, -1) : row.text;
    shown.push(withCr({ ...row, text: text.endsWith('\r') ? text.slice(0, -1) : text }, text.endsWith('\r')));
    if (unterminated) shown.push({ kind: 'meta', oldLine: null, newLine: null, text: marker, key: `${row.key}m`, marker: true });
  }
  return [...parsed.slice(0, at), ...shown, ...parsed.filter((row) => row.trailing)];
}

/**
 * Both views of one file's diff: the rows as read, and, for a one-hunk rewrite that removes its
 * lines before it adds others, the line diff of its two sides (null when there is none). Rows of
 * either that look alike but differ are marked.
 */
export function diffViews(text: string): { original: DiffView; compare: DiffView | null } {
  const reading = readDiff(text);
  const parsed = rowsOf(reading);
  const compare = compareRows(reading, parsed);
  return {
    original: { rows: markAlikeRows(parsed), mode: 'original' },
    compare: compare && { rows: markAlikeRows(compare), mode: 'compare' },
  };
}

/** The rows to show for one file's diff: the line diff of a one-hunk rewrite, else the rows as read. */
export function buildDiffView(text: string): DiffView {
  const reading = readDiff(text);
  const parsed = rowsOf(reading);
  const compare = compareRows(reading, parsed);
  return compare ? { rows: markAlikeRows(compare), mode: 'compare' } : { rows: markAlikeRows(parsed), mode: 'original' };
}
