// Unified diffs as numbered rows, and a line diff of the two sides of a whole-file replacement so
// that a rewrite shows the lines that really changed.

export type DiffRowKind = 'hunk' | 'add' | 'remove' | 'context' | 'meta';

export type DiffRow = {
  kind: DiffRowKind;
  oldLine: number | null;
  newLine: number | null;
  text: string;
  key: string;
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
 * - "outside": anything else that is not a trailing empty line (a fault, except after another);
 * - "trailing": an empty line at the very end, outside the hunks.
 */
export type DiffLinePart = 'header' | 'names' | 'hunk-header' | 'hunk' | 'outside' | 'trailing';

/**
 * Why a file's diff cannot be applied as shown:
 * - "no-header": no file header stands anywhere in it;
 * - "not-at-start": it has one, but does not begin with it (git would read its first lines as the
 *   end of the file before);
 * - "hunk-header": a line beginning with "@@" is no readable hunk header;
 * - "counts": a hunk's line counts do not match its lines (a line it cannot take while counts
 *   remain, or the end of the diff);
 * - "outside": a line stands outside the hunks and headers.
 */
export type DiffFaultKind = 'no-header' | 'not-at-start' | 'hunk-header' | 'counts' | 'outside';

/** The first fault of a diff: its kind and the line (1-based, 0 for the whole diff) with its text. */
export type DiffFault = { kind: DiffFaultKind; line: number; text: string };

export type DiffReading = { lines: string[]; parts: DiffLinePart[]; fault: DiffFault | null };

/** A number of a hunk header: "0", or at most nine digits without a leading zero. */
const HUNK_NUMBER = '(0|[1-9]\\d{0,8})';
const HUNK_HEADER = new RegExp(`^@@ -${HUNK_NUMBER}(?:,${HUNK_NUMBER})? \\+${HUNK_NUMBER}(?:,${HUNK_NUMBER})? @@`);

/** git's extended header lines that may stand between a "diff --git " line and its names. */
const EXTENDED_HEADER = ['old mode ', 'new mode ', 'deleted file mode ', 'new file mode ', 'index '];

/**
 * The lines of a diff text: split at line feeds, a carriage return before one dropped; a last
 * line without a line feed is a line, and a text that ends in one has no empty line after it.
 */
export function diffLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
  if (text.endsWith('\n')) lines.pop();
  return lines;
}

type HunkHeader = { oldStart: number; oldCount: number; newStart: number; newCount: number };

/** The numbers of a hunk header (a missing count is 1), or null when the line is none. */
function readHunkHeader(line: string): HunkHeader | null {
  const match = HUNK_HEADER.exec(line);
  if (!match) return null;
  const count = (written: string | undefined) => (written === undefined ? 1 : Number(written));
  return { oldStart: Number(match[1]), oldCount: count(match[2]), newStart: Number(match[3]), newCount: count(match[4]) };
}

/** A "\ No newline at end of file" marker, in any language git may have written it in. */
const isMarker = (line: string) => line.startsWith('\\ ') && line.length >= 12;

/**
 * Reads one file's diff by the rules both the native checks and this page hold it to: it begins
 * with its file header ("diff --git ", or a "--- "/"+++ " pair before a hunk header); a header
 * block holds only git's extended header lines and its names; every hunk is read by its counts
 * and ends inside the file's diff; after a hunk comes another hunk, another header of the file,
 * or the end, where empty lines may stand. Every line is labelled even after the first fault, so
 * that a faulty diff can still be shown.
 */
export function readDiff(text: string): DiffReading {
  const lines = diffLines(text);
  const parts: DiffLinePart[] = lines.map(() => 'outside');
  let fault: DiffFault | null = null;
  const refuse = (kind: DiffFaultKind, index: number) => {
    fault ??= { kind, line: kind === 'no-header' ? 0 : index + 1, text: kind === 'no-header' ? '' : lines[index] };
  };
  let trailingFrom = lines.length;
  while (trailingFrom > 0 && lines[trailingFrom - 1] === '') trailingFrom--;
  const namesAt = (i: number) =>
    i + 2 < lines.length && lines[i].startsWith('--- ') && lines[i + 1].startsWith('+++ ') && lines[i + 2].startsWith('@@');
  const headerAt = (i: number) => lines[i].startsWith('diff --git ') || namesAt(i);

  let first = lines.findIndex((_, i) => headerAt(i));
  if (first < 0) {
    // Without any header the hunks are still read, so that they can be shown.
    refuse('no-header', 0);
    first = 0;
  } else if (first > 0) refuse('not-at-start', 0);

  let inBlock = false; // after a "diff --git " line, before its names or first hunk
  let left: { old: number; new: number; header: number } | null = null; // the open hunk's counts
  let markerMayFollow = false; // the line before was a counted line of a hunk
  for (let i = first; i < lines.length; i++) {
    const line = lines[i];
    if (left) {
      if (isMarker(line) && markerMayFollow) {
        parts[i] = 'hunk';
        markerMayFollow = false;
        continue;
      }
      const kind = line === '' ? ' ' : line[0];
      const oldSide = kind === ' ' || kind === '-';
      const newSide = kind === ' ' || kind === '+';
      const fits = (oldSide || newSide) && !(oldSide && left.old === 0) && !(newSide && left.new === 0);
      if (fits && (left.old > 0 || left.new > 0)) {
        parts[i] = 'hunk';
        if (oldSide) left.old--;
        if (newSide) left.new--;
        markerMayFollow = true;
        continue;
      }
      if (left.old > 0 || left.new > 0) refuse('counts', i);
      left = null;
      markerMayFollow = false;
    }
    if (line.startsWith('diff --git ')) {
      parts[i] = 'header';
      inBlock = true;
    } else if (namesAt(i)) {
      parts[i] = parts[i + 1] = 'names';
      inBlock = false;
      i++;
    } else if (line.startsWith('@@')) {
      inBlock = false;
      const hunk = readHunkHeader(line);
      if (!hunk) {
        refuse('hunk-header', i);
        continue;
      }
      parts[i] = 'hunk-header';
      left = { old: hunk.oldCount, new: hunk.newCount, header: i };
    } else if (inBlock && EXTENDED_HEADER.some((prefix) => line.startsWith(prefix))) {
      parts[i] = 'header';
    } else if (i >= trailingFrom) {
      parts[i] = 'trailing';
    } else {
      refuse('outside', i);
      inBlock = false;
    }
  }
  if (left && (left.old > 0 || left.new > 0)) refuse('counts', left.header);
  return { lines, parts, fault };
}

/** The first reason a file's diff cannot be applied as shown, or null when it can. */
export function diffFault(text: string): DiffFault | null {
  return readDiff(text).fault;
}

/** A fault in words, for the reviewer. */
export function describeDiffFault(fault: DiffFault): string {
  const shown = fault.text.length > 80 ? `${fault.text.slice(0, 79)}…` : fault.text;
  const at = `Line ${fault.line} ("${shown}")`;
  switch (fault.kind) {
    case 'no-header':
      return 'The diff has no file header.';
    case 'not-at-start':
      return `${at} stands before the file header; the diff must begin with it.`;
    case 'hunk-header':
      return `${at} is not a readable hunk header.`;
    case 'counts':
      return `${at}: the hunk's line counts do not match its lines.`;
    case 'outside':
      return `${at} stands outside the hunks.`;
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
 * is not blank, "diff --git " or a file's names is a meta row: extended headers, markers, and the
 * lines a faulty diff holds outside its hunks, which are shown but never as changes.
 */
export function parseUnifiedDiff(text: string): DiffRow[] {
  const { lines, parts } = readDiff(text);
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
      rows.push({ kind: 'add', oldLine: null, newLine, text: line.slice(1), key });
      newLine = next(newLine);
    } else if (part === 'hunk' && line.startsWith('-')) {
      rows.push({ kind: 'remove', oldLine, newLine: null, text: line.slice(1), key });
      oldLine = next(oldLine);
    } else if (part === 'hunk' && (line === '' || line.startsWith(' '))) {
      rows.push({ kind: 'context', oldLine, newLine, text: line.slice(1), key });
      oldLine = next(oldLine);
      newLine = next(newLine);
    } else if (line.trim() !== '') {
      rows.push({ kind: 'meta', oldLine: null, newLine: null, text: line, key });
    }
  });
  return rows;
}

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

/** The old and new text of the lines of the diff's hunks, or null when both are empty. */
export function extractDiffSides(text: string): { oldLines: string[]; newLines: string[] } | null {
  const { lines, parts } = readDiff(text);
  const oldLines: string[] = [];
  const newLines: string[] = [];
  lines.forEach((line, index) => {
    if (parts[index] !== 'hunk') return;
    if (line.startsWith('+')) newLines.push(line.slice(1));
    else if (line.startsWith('-')) oldLines.push(line.slice(1));
    else if (line === '' || line.startsWith(' ')) {
      oldLines.push(line.slice(1));
      newLines.push(line.slice(1));
    }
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

/** The rows of a line diff of two sides: context, and removals before additions on a tie. */
export function lineDiff(oldLines: readonly string[], newLines: readonly string[]): DiffRow[] {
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
      rows.push({ kind: 'context', oldLine: i + 1, newLine: j + 1, text: oldLines[i], key });
      i++;
      j++;
      continue;
    }
    const dropOld = i < n ? table[(i + 1) * width + j] : -1;
    const dropNew = j < m ? table[i * width + j + 1] : -1;
    if (i < n && dropOld >= dropNew) {
      rows.push({ kind: 'remove', oldLine: i + 1, newLine: null, text: oldLines[i], key });
      i++;
    } else {
      rows.push({ kind: 'add', oldLine: null, newLine: j + 1, text: newLines[j], key });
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

/** The rows of a line diff cut to its changes with three rows of context, as hunks. */
export function collapseToHunks(rows: readonly DiffRow[]): DiffRow[] {
  const out: DiffRow[] = [];
  const last = rows.length - 1;
  const changeFrom = (index: number) => {
    for (let i = index; i <= last; i++) if (rows[i].kind !== 'context') return i;
    return -1;
  };
  const startOf = (side: 'oldLine' | 'newLine', from: number, to: number) => {
    for (let i = from; i <= to; i++) {
      const line = rows[i][side];
      if (line != null) return line;
    }
    const before = from > 0 ? (rows[from - 1][side] ?? 1) : 1;
    return Math.max(0, before - 1);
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

/** The rows to show for one file's diff: a computed comparison for whole-file rewrites. */
export function buildDiffView(text: string): DiffView {
  const parsed = parseUnifiedDiff(text);
  const original: DiffView = { rows: parsed, mode: 'original' };
  if (!isWholeFileReplacement(parsed)) return original;
  const sides = extractDiffSides(text);
  if (!sides || sides.oldLines.length * sides.newLines.length > MAX_COMPARE_CELLS) return original;
  const rows = lineDiff(sides.oldLines, sides.newLines);
  if (!rows.some((row) => row.kind !== 'context')) return original;
  return { rows: collapseToHunks(rows), mode: 'compare' };
}
