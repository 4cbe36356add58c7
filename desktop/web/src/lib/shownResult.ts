// The file a diff shows: what the review's rows say the file holds once the change is written.
// Every hunk stands at the lines its header names, its context and removed lines match the file
// there, and a "\ No newline at end of file" marker ends its side of the file; the mode is the one
// the diff names. A diff that cannot be read that way gives the first reason why, by its line.
import { describeDiffFault, readDiff } from './diff';

/** A file's bytes as text and its git mode ("100644" or "100755"). */
export type FileState = { text: string; mode: string };

/** The file after the change (null: the change deletes it), or why the rows show none. */
export type ShownResult = { ok: true; file: FileState | null } | { ok: false; line: number; reason: string };

/** One line of a file: its text (a carriage return stays in it) and whether a line feed ends it. */
type FileLine = { text: string; feed: boolean; marker?: number };

type HunkLine = { sign: ' ' | '-' | '+'; text: string; feed: boolean; line: number; marker?: number };

type Hunk = { oldStart: number; oldCount: number; newStart: number; newCount: number; line: number; lines: HunkLine[] };

/** One file header with the hunks after it; a diff may hold several, applied in turn. */
type Block = {
  line: number;
  hasGitLine: boolean;
  hasNames: boolean;
  created: boolean;
  deleted: boolean;
  newMode: string | null;
  hunks: Hunk[];
};

const HUNK_NUMBERS = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;
const DEV_NULL = '/dev/null';

/** The raw lines of a diff, as `diffLines` cuts them but with a carriage return kept. */
function rawLines(text: string): string[] {
  if (text === '') return [];
  const lines = text.split('\n');
  if (text.endsWith('\n')) lines.pop();
  return lines;
}

const firstToken = (rest: string) => rest.split(/[\t ]/)[0];
const modeAfter = (line: string, prefix: string) => (line.startsWith(prefix) ? line.slice(prefix.length).trim() : null);

function newBlock(line: number): Block {
  return { line, hasGitLine: false, hasNames: false, created: false, deleted: false, newMode: null, hunks: [] };
}

/** The file headers and hunks of a diff that `readDiff` reads without a fault. */
function readBlocks(lines: string[], raw: string[], parts: string[]): Block[] {
  const blocks: Block[] = [];
  let block: Block | null = null;
  let hunk: Hunk | null = null;
  const open = (index: number) => {
    block = newBlock(index + 1);
    blocks.push(block);
    hunk = null;
    return block;
  };
  lines.forEach((line, index) => {
    const part = parts[index];
    if (part === 'header') {
      if (line.startsWith('diff --git ')) open(index).hasGitLine = true;
      const current: Block = block ?? open(index);
      const newFile = modeAfter(line, 'new file mode ');
      const changed = modeAfter(line, 'new mode ');
      if (newFile != null) {
        current.created = true;
        current.newMode = newFile;
      }
      if (changed != null) current.newMode = changed;
      if (line.startsWith('deleted file mode ')) current.deleted = true;
    } else if (part === 'names') {
      let current: Block = block ?? open(index);
      if (line.startsWith('--- ')) {
        if (current.hasNames || current.hunks.length > 0) current = open(index);
        current.hasNames = true;
        if (firstToken(line.slice(4)) === DEV_NULL) current.created = true;
      } else if (firstToken(line.slice(4)) === DEV_NULL) current.deleted = true;
    } else if (part === 'hunk-header') {
      const numbers = HUNK_NUMBERS.exec(line)!;
      const count = (written: string | undefined) => (written === undefined ? 1 : Number(written));
      hunk = {
        oldStart: Number(numbers[1]),
        oldCount: count(numbers[2]),
        newStart: Number(numbers[3]),
        newCount: count(numbers[4]),
        line: index + 1,
        lines: [],
      };
      (block ?? open(index)).hunks.push(hunk);
    } else if (part === 'hunk' && hunk) {
      const current: Hunk = hunk;
      if (line.startsWith('\\')) {
        const last = current.lines[current.lines.length - 1];
        last.feed = false;
        last.marker = index + 1;
      } else {
        const sign = (line === '' ? ' ' : line[0]) as HunkLine['sign'];
        current.lines.push({ sign, text: raw[index].slice(1), feed: true, line: index + 1 });
      }
    }
  });
  return blocks;
}

function fileLines(text: string): FileLine[] {
  if (text === '') return [];
  const lines = text.split('\n').map((line): FileLine => ({ text: line, feed: true }));
  if (text.endsWith('\n')) lines.pop();
  else lines[lines.length - 1].feed = false;
  return lines;
}

const fileText = (lines: FileLine[]) => lines.map((line) => line.text + (line.feed ? '\n' : '')).join('');

type Applied = { ok: true; lines: FileLine[] } | { ok: false; line: number; reason: string };

const range = (from: number, count: number) => (count === 1 ? `line ${from}` : `lines ${from}-${from + count - 1}`);

/** Writes one hunk at the lines it names; `out` holds the result up to the old line `from`. */
function applyHunk(old: FileLine[], from: number, out: FileLine[], hunk: Hunk): { ok: false; line: number; reason: string } | null {
  const fail = (line: number, reason: string) => ({ ok: false as const, line, reason });
  const at = `The hunk at line ${hunk.line}`;
  if (hunk.oldCount > 0 && hunk.oldStart === 0) return fail(hunk.line, `${at} names old line 0.`);
  const oldIndex = hunk.oldCount > 0 ? hunk.oldStart - 1 : hunk.oldStart;
  if (oldIndex < from) return fail(hunk.line, `${at} starts before the end of the hunk before it.`);
  if (oldIndex + hunk.oldCount > old.length)
    return fail(hunk.line, `${at} names old ${range(hunk.oldStart, hunk.oldCount)}, but the file has ${old.length} line${old.length === 1 ? '' : 's'}.`);
  const outIndex = out.length + oldIndex - from;
  const newStart = hunk.newCount > 0 ? outIndex + 1 : outIndex;
  if (hunk.newStart !== newStart)
    return fail(hunk.line, `${at} names new line ${hunk.newStart}, but its place in the file makes it line ${newStart}.`);
  out.push(...old.slice(from, oldIndex));
  let oldAt = oldIndex;
  for (const line of hunk.lines) {
    if (line.sign !== '+') {
      const there = old[oldAt];
      if (there.text !== line.text)
        return fail(line.line, `Line ${line.line} of the diff does not match line ${oldAt + 1} of the file.`);
      if (there.feed !== line.feed)
        return fail(
          line.marker ?? line.line,
          there.feed
            ? `Line ${line.marker} of the diff marks line ${oldAt + 1} of the file as its last line without a line feed, but it is not.`
            : `Line ${oldAt + 1} of the file is its last line, without a line feed, but line ${line.line} of the diff has no marker for it.`,
        );
      oldAt++;
    }
    if (line.sign !== '-') out.push({ text: line.text, feed: line.feed, marker: line.marker });
  }
  return null;
}

/** The lines of the file after one header's hunks, each at the lines it names. */
function applyHunks(old: FileLine[], hunks: Hunk[]): Applied {
  const out: FileLine[] = [];
  let from = 0;
  for (const hunk of hunks) {
    const failed = applyHunk(old, from, out, hunk);
    if (failed) return failed;
    from = (hunk.oldCount > 0 ? hunk.oldStart - 1 : hunk.oldStart) + hunk.oldCount;
  }
  out.push(...old.slice(from));
  const joined = out.findIndex((line, i) => !line.feed && i < out.length - 1);
  if (joined >= 0) {
    const marker = out[joined].marker ?? 0;
    return {
      ok: false,
      line: marker,
      reason: `Line ${marker} of the diff ends the file without a line feed after line ${joined + 1}, but line ${joined + 2} follows it.`,
    };
  }
  return { ok: true, lines: out };
}

/** One header's change to the file as it stands (null: it does not exist). */
function applyBlock(before: FileState | null, block: Block): ShownResult {
  const fail = (reason: string): ShownResult => ({ ok: false, line: block.line, reason });
  if (block.created && block.deleted) return fail(`The file header at line ${block.line} both creates and deletes the file.`);
  if (block.created && before) return fail(`The file header at line ${block.line} creates the file, but it exists.`);
  if (!block.created && !before) return fail(`The file header at line ${block.line} changes the file, but it does not exist.`);
  const applied = applyHunks(before ? fileLines(before.text) : [], block.hunks);
  if (!applied.ok) return applied;
  if (block.deleted) {
    if (applied.lines.length > 0)
      return fail(`The file header at line ${block.line} deletes the file, but its hunks leave ${applied.lines.length} line${applied.lines.length === 1 ? '' : 's'} in it.`);
    return { ok: true, file: null };
  }
  const mode = block.newMode ?? before?.mode ?? '100644';
  return { ok: true, file: { text: fileText(applied.lines), mode } };
}

/**
 * The file that the rows of `diff` show once it is applied to `before` (null: the file does not
 * exist), or the first reason they show none. A diff with several file headers is applied header
 * by header, each on the result of the one before.
 */
export function shownResult(before: FileState | null, diff: string): ShownResult {
  const reading = readDiff(diff);
  if (reading.fault) return { ok: false, line: reading.fault.line, reason: describeDiffFault(reading.fault) };
  const blocks = readBlocks(reading.lines, rawLines(diff), reading.parts);
  let file: FileState | null = before;
  for (const block of blocks) {
    const result = applyBlock(file, block);
    if (!result.ok) return result;
    file = result.file;
  }
  return { ok: true, file };
}
