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

const HUNK_HEADER = /^@@\s+-(\d+)(?:,\d+)?\s+\+(\d+)(?:,\d+)?\s+@@/;

/** The lines of a diff text: split at line feeds, a carriage return before one dropped. */
export function diffLines(text: string): string[] {
  return text.split('\n').map((line) => (line.endsWith('\r') ? line.slice(0, -1) : line));
}

/** The old and new lines "@@ -a,b +c,d @@" counts (a missing count is 1), or null for any other line. */
function hunkCounts(line: string): { old: number; new: number } | null {
  const match = /^@@ -\d{1,15}(?:,(\d{1,15}))? \+\d{1,15}(?:,(\d{1,15}))? @@/.exec(line);
  if (!match) return null;
  return { old: match[1] === undefined ? 1 : Number(match[1]), new: match[2] === undefined ? 1 : Number(match[2]) };
}

/** Uses up what a line of a hunk counts against; false when the line is not one of its lines. */
function takeHunkLine(left: { old: number; new: number }, line: string): boolean {
  const kind = line === '' ? ' ' : line[0];
  if (kind === '\\') return true;
  const oldSide = kind === ' ' || kind === '-';
  const newSide = kind === ' ' || kind === '+';
  if (!oldSide && !newSide) return false;
  if ((oldSide && left.old === 0) || (newSide && left.new === 0)) return false;
  if (oldSide) left.old--;
  if (newSide) left.new--;
  return true;
}

/**
 * Which lines are file headers, read as git reads a diff. A hunk is read by the counts of its
 * header: its lines are never headers, so a removed line whose text begins with "-- " (written
 * "--- ...") and an added one beginning with "++ " stay changes. Outside a hunk "diff --git " is a
 * header, and so is a "--- " line with the "+++ " line after it: before the first hunk and after a
 * "diff --git " line always, after a hunk only when a hunk header follows them.
 */
export function headerLines(lines: string[]): boolean[] {
  const header = lines.map(() => false);
  let reading: 'header' | 'hunk' | 'leftover' = 'header';
  let left = { old: 0, new: 0 };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (reading === 'hunk') {
      if (takeHunkLine(left, line)) continue;
      reading = 'leftover';
    }
    if (line.startsWith('@@')) {
      const counts = hunkCounts(line);
      reading = counts ? 'hunk' : 'leftover';
      left = counts ?? { old: 0, new: 0 };
    } else if (
      line.startsWith('--- ') &&
      i + 1 < lines.length &&
      lines[i + 1].startsWith('+++ ') &&
      (reading === 'header' || (i + 2 < lines.length && lines[i + 2].startsWith('@@')))
    ) {
      reading = 'header';
      header[i] = true;
      header[i + 1] = true;
      i++;
    } else if (line.startsWith('diff --git ')) {
      reading = 'header';
      header[i] = true;
    }
  }
  return header;
}

/** Added and removed lines of one diff text; headers are not counted. */
export function countDiffLines(text: string): { additions: number; deletions: number } {
  const lines = diffLines(text);
  const header = headerLines(lines);
  let additions = 0;
  let deletions = 0;
  lines.forEach((line, index) => {
    if (header[index]) return;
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

/** The rows of a unified diff as written: hunks, changes, context and anything else as meta. */
export function parseUnifiedDiff(text: string): DiffRow[] {
  const lines = diffLines(text);
  const header = headerLines(lines);
  const rows: DiffRow[] = [];
  let oldLine: number | null = null;
  let newLine: number | null = null;
  const next = (n: number | null) => (n == null ? null : n + 1);
  lines.forEach((line, index) => {
    const key = `l${index}`;
    if (header[index]) return;
    const hunk = HUNK_HEADER.exec(line);
    if (hunk) {
      oldLine = Number(hunk[1]);
      newLine = Number(hunk[2]);
      rows.push({ kind: 'hunk', oldLine: null, newLine: null, text: line, key });
    } else if (line.startsWith('+')) {
      rows.push({ kind: 'add', oldLine: null, newLine, text: line.slice(1), key });
      newLine = next(newLine);
    } else if (line.startsWith('-')) {
      rows.push({ kind: 'remove', oldLine, newLine: null, text: line.slice(1), key });
      oldLine = next(oldLine);
    } else if (line.startsWith(' ')) {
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

/** The old and new text of the lines after the first hunk header, or null when both are empty. */
export function extractDiffSides(text: string): { oldLines: string[]; newLines: string[] } | null {
  const lines = diffLines(text);
  const header = headerLines(lines);
  const oldLines: string[] = [];
  const newLines: string[] = [];
  let inHunks = false;
  lines.forEach((line, index) => {
    if (!inHunks) {
      inHunks = line.startsWith('@@ ');
      return;
    }
    if (header[index] || line.startsWith('\\ No newline')) return;
    if (line.startsWith('+')) newLines.push(line.slice(1));
    else if (line.startsWith('-')) oldLines.push(line.slice(1));
    else if (line.startsWith(' ')) {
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
