// The rules a patch preview's file changes keep beyond the layout of each diff, as the native
// checks hold them: a file appears once per preview, "/dev/null" is never a file, a file's mode
// is 100644 or 100755, and a file's change type is what git does to it.
import { readDiff } from './diff';
import { quotedPath, visibleText } from './diffMarks';

export type PreviewFileChange = { path: string; changeType: 'modify' | 'create' | 'delete'; unifiedDiff: string };

const HUNK_NEW_COUNT = /^@@ -\d+(?:,\d+)? \+\d+(?:,(\d+))? @@/;
// An "index " line's mode is no mode of the file: git holds the file's own mode against it, and
// keeps the file's own mode when the diff names no other.
const MODE_LINES = ['old mode ', 'new mode ', 'new file mode ', 'deleted file mode '];

/** The name on a "--- " or "+++ " line: a quoted name whole, else the text up to a TAB. */
function markerName(line: string): string {
  const rest = line.slice(4);
  if (rest.startsWith('"')) return rest.slice(0, rest.indexOf('"', 1) + 1 || undefined);
  const tab = rest.indexOf('\t');
  return tab < 0 ? rest : rest.slice(0, tab);
}

/** The mode on a mode line, or null on any other line. */
function modeOf(line: string): string | null {
  const prefix = MODE_LINES.find((p) => line.startsWith(p));
  return prefix === undefined ? null : (line.slice(prefix.length).trim().split(/\s+/)[0] ?? '');
}

/** Whether the name on a "--- " or "+++ " line is /dev/null, as git reads it: white space after it. */
const namesDevNull = (line: string) => /^\/dev\/null(\s|$)/.test(line.slice(4));

/**
 * Whether a "--- " or "+++ " line, as written (a carriage return kept), carries GNU diff's
 * timestamp of the epoch after its last TAB, which git reads as a file that does not exist on
 * that side: 1970-01-01 (or 1969-12-31) at midnight in the time zone it names, the seconds 00
 * with only zeros after them.
 */
export function hasEpochTimestamp(line: string): boolean {
  const tab = line.lastIndexOf('\t');
  if (tab < 0) return false;
  const stamp = /^(1969-12-31|1970-01-01) ([0-2][0-9]):([0-5][0-9]):00(?:\.0+)? ([-+])([0-2][0-9]):?([0-5][0-9])$/.exec(line.slice(tab + 1));
  if (!stamp) return false;
  const zone = (stamp[4] === '-' ? -1 : 1) * (Number(stamp[5]) * 60 + Number(stamp[6]));
  return Number(stamp[2]) * 60 + Number(stamp[3]) - zone === (stamp[1] === '1969-12-31' ? 24 * 60 : 0);
}

/**
 * What git does to the file, read from its diff: with a "diff --git " header, it creates or
 * deletes only where the header says so ("new file mode", "deleted file mode"); without one, a
 * "--- /dev/null" creates and a "+++ /dev/null" deletes, then a GNU epoch timestamp on the "--- "
 * line creates and one on the "+++ " line deletes, and a single hunk that leaves no line deletes.
 */
function gitAction(lines: string[], crs: boolean[], parts: string[]): 'create' | 'delete' | 'modify' {
  const headerLine = (prefix: string) => lines.some((line, i) => parts[i] === 'header' && line.startsWith(prefix));
  const names = lines.flatMap((line, i) => (parts[i] === 'names' ? [crs[i] ? `${line}\r` : line] : []));
  if (headerLine('deleted file mode ')) return 'delete';
  if (headerLine('new file mode ')) return 'create';
  if (headerLine('diff --git ')) return 'modify';
  const [first, second] = [names.find((line) => line.startsWith('--- ')), names.find((line) => line.startsWith('+++ '))];
  if (first !== undefined && namesDevNull(first)) return 'create';
  if (second !== undefined && namesDevNull(second)) return 'delete';
  if (first !== undefined && hasEpochTimestamp(first)) return 'create';
  if (second !== undefined && hasEpochTimestamp(second)) return 'delete';
  const hunks = lines.filter((_, i) => parts[i] === 'hunk-header');
  if (hunks.length === 1 && HUNK_NEW_COUNT.exec(hunks[0])?.[1] === '0') return 'delete';
  return 'modify';
}

const typeWord = { modify: 'modified', create: 'created', delete: 'deleted' } as const;

/** The first problem of the file change at `index` beyond its diff's layout, or null. */
export function fileChangeProblem(files: readonly PreviewFileChange[], index: number): string | null {
  const change = files[index];
  if (files.findIndex((file) => file.path === change.path) < index)
    return `An earlier diff of this preview names ${quotedPath(change.path)} too; a file may appear once in a preview.`;
  const { lines, crs, parts } = readDiff(change.unifiedDiff);
  const quoted = (i: number) => {
    const text = visibleText(lines[i]);
    return `Line ${i + 1} ("${text.length > 80 ? `${text.slice(0, 79)}…` : text}")`;
  };
  for (let i = 0; i < lines.length; i++) {
    const mode = parts[i] === 'header' ? modeOf(lines[i]) : null;
    if (mode !== null && mode !== '100644' && mode !== '100755')
      return `${quoted(i)} gives the mode ${mode}; a file's mode must be 100644 or 100755.`;
    if (parts[i] === 'names' && parts[i + 1] === 'names' && markerName(lines[i]) === '/dev/null' && markerName(lines[i + 1]) === '/dev/null')
      return `${quoted(i)} and the line after it name /dev/null on both sides, so the diff names no file.`;
    if (parts[i] === 'names') i++;
  }
  const action = gitAction(lines, crs, parts);
  if (action === 'delete' && change.changeType !== 'delete')
    return `The diff deletes the file, but the preview marks it as ${typeWord[change.changeType]}.`;
  if (action !== 'delete' && change.changeType === 'delete') return 'The diff does not delete the file, but the preview marks it as deleted.';
  if (action === 'create' && change.changeType !== 'create')
    return `The diff creates the file, but the preview marks it as ${typeWord[change.changeType]}.`;
  if (action !== 'create' && change.changeType === 'create') return 'The diff does not create the file, but the preview marks it as created.';
  return null;
}

/** `fileChangeProblem` of every file change, in order. */
export function previewFileProblems(files: readonly PreviewFileChange[]): (string | null)[] {
  return files.map((_, index) => fileChangeProblem(files, index));
}
