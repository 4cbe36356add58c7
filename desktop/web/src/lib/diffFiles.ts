// The rules a patch preview's file changes keep beyond the layout of each diff, as the native
// checks hold them: a file appears once per preview, "/dev/null" is never a file, a file's mode
// is 100644 or 100755, and a file's change type is what git does to it.
import { readDiff } from './diff';

export type PreviewFileChange = { path: string; changeType: 'modify' | 'create' | 'delete'; unifiedDiff: string };

const HUNK_NEW_COUNT = /^@@ -\d+(?:,\d+)? \+\d+(?:,(\d+))? @@/;
const MODE_LINES = ['old mode ', 'new mode ', 'new file mode ', 'deleted file mode '];

/** The name on a "--- " or "+++ " line: a quoted name whole, else the text up to a TAB. */
function markerName(line: string): string {
  const rest = line.slice(4);
  if (rest.startsWith('"')) return rest.slice(0, rest.indexOf('"', 1) + 1 || undefined);
  const tab = rest.indexOf('\t');
  return tab < 0 ? rest : rest.slice(0, tab);
}

/** The mode on a mode line or an "index " line, or null on any other line. */
function modeOf(line: string): string | null {
  if (line.startsWith('index ')) return line.slice(6).trim().split(/\s+/)[1] ?? null;
  const prefix = MODE_LINES.find((p) => line.startsWith(p));
  return prefix === undefined ? null : (line.slice(prefix.length).trim().split(/\s+/)[0] ?? '');
}

/**
 * What git does to the file, read from its diff: with a "diff --git " header, it creates or
 * deletes only where the header says so ("new file mode", "deleted file mode"); without one, a
 * "--- /dev/null" creates, and a "+++ /dev/null" or a single hunk that leaves no line deletes.
 */
function gitAction(lines: string[], parts: string[]): 'create' | 'delete' | 'modify' {
  const headerLine = (prefix: string) => lines.some((line, i) => parts[i] === 'header' && line.startsWith(prefix));
  const named = (side: '--- ' | '+++ ') => lines.some((line, i) => parts[i] === 'names' && line.startsWith(side) && markerName(line) === '/dev/null');
  if (headerLine('deleted file mode ')) return 'delete';
  if (headerLine('new file mode ')) return 'create';
  if (headerLine('diff --git ')) return 'modify';
  if (named('+++ ')) return 'delete';
  if (named('--- ')) return 'create';
  const hunks = lines.filter((_, i) => parts[i] === 'hunk-header');
  if (hunks.length === 1 && HUNK_NEW_COUNT.exec(hunks[0])?.[1] === '0') return 'delete';
  return 'modify';
}

const typeWord = { modify: 'modified', create: 'created', delete: 'deleted' } as const;

/** The first problem of the file change at `index` beyond its diff's layout, or null. */
export function fileChangeProblem(files: readonly PreviewFileChange[], index: number): string | null {
  const change = files[index];
  if (files.findIndex((file) => file.path === change.path) < index)
    return `An earlier diff of this preview names ${change.path} too; a file may appear once in a preview.`;
  const { lines, parts } = readDiff(change.unifiedDiff);
  const quoted = (i: number) => `Line ${i + 1} ("${lines[i].length > 80 ? `${lines[i].slice(0, 79)}…` : lines[i]}")`;
  for (let i = 0; i < lines.length; i++) {
    const mode = parts[i] === 'header' ? modeOf(lines[i]) : null;
    if (mode !== null && mode !== '100644' && mode !== '100755')
      return `${quoted(i)} gives the mode ${mode}; a file's mode must be 100644 or 100755.`;
    if (parts[i] === 'names' && parts[i + 1] === 'names' && markerName(lines[i]) === '/dev/null' && markerName(lines[i + 1]) === '/dev/null')
      return `${quoted(i)} and the line after it name /dev/null on both sides, so the diff names no file.`;
    if (parts[i] === 'names') i++;
  }
  const action = gitAction(lines, parts);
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
