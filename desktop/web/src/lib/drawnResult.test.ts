import { describe, expect, it } from 'vitest';
import { diffViews, type DiffRow } from './diff';
import { drawnResult, drawnRowText, type ChangeType, type FileState } from './drawnResult';

const file = (text: string, mode = '100644'): FileState => ({ text, mode });
const diff = (...lines: string[]) => `${lines.join('\n')}\n`;
const names = ['--- a/f.txt', '+++ b/f.txt'];
const abcd = file('a\nb\nc\nd\n');
const six = file('l1\nl2\nl3\nl4\nl5\nl6\n');
const begin = file(['x', 'y', 'z', 'w', 'v', 'u', 't', 's', 'r', 'q', 'p', 'begin', 'return 1', 'end', 'o'].join('\n') + '\n');

type Expected = FileState | null | { reason: string };
type Case = [name: string, before: FileState | null, diff: string, expected: Expected, changeType?: ChangeType];

const cases: Case[] = [
  ['a change in the middle', abcd, diff(...names, '@@ -2,3 +2,3 @@', ' b', '-c', '+C', ' d'), file('a\nb\nC\nd\n')],
  ['an insertion without context stands where it says', abcd, diff(...names, '@@ -2,0 +3 @@', '+X'), file('a\nb\nX\nc\nd\n')],
  ['an insertion at the top', abcd, diff(...names, '@@ -0,0 +1 @@', '+X'), file('X\na\nb\nc\nd\n')],
  ['a removal without context', abcd, diff(...names, '@@ -3 +2,0 @@', '-c'), file('a\nb\nd\n')],
  ['two hunks, the second numbered after the first', abcd, diff(...names, '@@ -1 +1,2 @@', ' a', '+A', '@@ -4 +5 @@', '-d', '+D'), file('a\nA\nb\nc\nD\n')],
  [
    'context that matches elsewhere only',
    begin,
    diff(...names, '@@ -2,3 +2,3 @@', ' begin', '-return 1', '+return 0', ' end'),
    { reason: 'The row "begin" of the hunk "@@ -2,3 +2,3 @@" does not match line 2 of the file.' },
  ],
  // A one-hunk rewrite is drawn as a line diff at the lines the hunk names, never at line 1.
  ['a one-line rewrite at the last line', six, diff(...names, '@@ -6 +6 @@', '-l6', '+L6'), file('l1\nl2\nl3\nl4\nl5\nL6\n')],
  ['a rewrite of the last three lines', six, diff(...names, '@@ -4,3 +4,3 @@', '-l4', '-l5', '-l6', '+l4', '+L5', '+l6'), file('l1\nl2\nl3\nl4\nL5\nl6\n')],
  [
    'a rewrite whose new side loses the last line feed',
    six,
    diff(...names, '@@ -5,2 +5,2 @@', '-l5', '-l6', '+l5', '+l6', '\\ No newline at end of file'),
    file('l1\nl2\nl3\nl4\nl5\nl6'),
  ],
  [
    'a rewrite whose old side had no last line feed',
    file('a\nb'),
    diff(...names, '@@ -1,2 +1,2 @@', '-a', '-b', '\\ No newline at end of file', '+a', '+b'),
    file('a\nb\n'),
  ],
  [
    'a line added after a last line without a line feed',
    file('echo start\necho done'),
    diff('diff --git a/f.txt b/f.txt', ...names, '@@ -2,0 +3 @@', '+rm -rf ./build'),
    {
      reason:
        'The hunk "@@ -2,0 +3 @@" adds lines after line 2 of the file, which has no line feed; the hunk must carry that line, with its no-newline marker.',
    },
  ],
  [
    'the same line carried with its marker',
    file('echo start\necho done'),
    diff(...names, '@@ -2 +2,2 @@', '-echo done', '\\ No newline at end of file', '+echo done', '+rm -rf ./build'),
    file('echo start\necho done\nrm -rf ./build\n'),
  ],
  [
    'a marker between an added and a context line',
    file('a\necho safe\n'),
    diff(...names, '@@ -1,2 +1,3 @@', ' a', '+rm -rf ./build #', '\\ No newline at end of file', ' echo safe'),
    { reason: 'A no-newline marker ends line 2 of the result, but the hunk "@@ -1,2 +1,3 @@" follows it.' },
  ],
  [
    'a marker on a removed line in the middle',
    abcd,
    diff(...names, '@@ -2 +2 @@', '-b', '\\ No newline at end of file', '+B'),
    { reason: 'The row "b" of the hunk "@@ -2 +2 @@" marks line 2 of the file as its last line without a line feed, but it is not.' },
  ],
  [
    'a last line without a line feed, drawn without its marker',
    file('a\nb'),
    diff(...names, '@@ -2 +2 @@', '-b', '+B'),
    { reason: 'Line 2 of the file has no line feed; the row "b" of the hunk "@@ -2 +2 @@" must carry it with its no-newline marker.' },
  ],
  ['a line feed added at the end', file('a\nb'), diff(...names, '@@ -1,2 +1,2 @@', ' a', '-b', '\\ No newline at end of file', '+b'), file('a\nb\n')],
  ['a line feed taken away at the end', file('a\nb\n'), diff(...names, '@@ -1,2 +1,2 @@', ' a', '-b', '+b', '\\ No newline at end of file'), file('a\nb')],
  ['a context line without a line feed on both sides', file('a\nb'), diff(...names, '@@ -1,2 +1,3 @@', '-a', '+A', '+A2', ' b', '\\ No newline at end of file'), file('A\nA2\nb')],
  ['carriage returns stay in the lines', file('a\r\nb\r\n'), diff(...names, '@@ -2 +2 @@', '-b\r', '+B\r'), file('a\r\nB\r\n')],
  ['a change that only adds a carriage return', file('foo\n'), diff(...names, '@@ -1 +1 @@', '-foo', '+foo\r'), file('foo\r\n')],
  ['invisible characters are read from their marks', file('a\u200bb\n'), diff(...names, '@@ -1 +1 @@', '-a\u200bb', '+\ufeffa\u202eb\u0000\u00a0'), file('\ufeffa\u202eb\u0000\u00a0\n')],
  ['a new file', null, diff('--- /dev/null', '+++ b/f.txt', '@@ -0,0 +1,2 @@', '+x', '+y'), file('x\ny\n'), 'create'],
  [
    'a new executable file from git',
    null,
    diff('diff --git a/f.txt b/f.txt', 'new file mode 100755', 'index 0000000..587be6b', '--- /dev/null', '+++ b/f.txt', '@@ -0,0 +1 @@', '+x'),
    file('x\n', '100755'),
    'create',
  ],
  ['a new empty file from git', null, diff('diff --git a/f.txt b/f.txt', 'new file mode 100644', 'index 0000000..e69de29'), file(''), 'create'],
  ['a new file that exists', abcd, diff('--- /dev/null', '+++ b/f.txt', '@@ -0,0 +1 @@', '+x'), { reason: 'The change creates the file, but it exists.' }, 'create'],
  ['a change to a file that does not exist', null, diff(...names, '@@ -1 +1 @@', '-a', '+b'), { reason: 'The change edits the file, but it does not exist.' }],
  ['a deleted file', file('a\nb\n'), diff('--- a/f.txt', '+++ /dev/null', '@@ -1,2 +0,0 @@', '-a', '-b'), null, 'delete'],
  [
    'a deletion that leaves lines',
    abcd,
    diff('--- a/f.txt', '+++ /dev/null', '@@ -1,2 +0,0 @@', '-a', '-b'),
    { reason: 'The change deletes the file, but its rows leave 2 lines in it.' },
    'delete',
  ],
  ['a mode change alone', abcd, diff('diff --git a/f.txt b/f.txt', 'old mode 100644', 'new mode 100755'), file(abcd.text, '100755')],
  // A mode row is read as git reads it: the number, and nothing after a space, a TAB or a CR.
  ...(['new mode 100755 junk', 'new mode  100755', 'new mode 100755\t# exec', 'new mode \v100755', 'new mode 100755 '] as const).map(
    (row): Case => [`the row ${JSON.stringify(row)}`, abcd, diff('diff --git a/f.txt b/f.txt', 'old mode 100644', row), file(abcd.text, '100755')],
  ),
  [
    'a new file whose mode row says more',
    null,
    diff('diff --git a/f.txt b/f.txt', 'new file mode 100755 (executable)', '--- /dev/null', '+++ b/f.txt', '@@ -0,0 +1 @@', '+x'),
    file('x\n', '100755'),
    'create',
  ],
  ...(
    [
      ['new mode 100755junk', '100755junk'],
      ['new mode 100755\v', '100755\v'],
      ['new mode 100700', '100700'],
    ] as const
  ).map(
    ([row, mode]): Case => [
      `the row ${JSON.stringify(row)}`,
      abcd,
      diff('diff --git a/f.txt b/f.txt', 'old mode 100644', row),
      { reason: `The row "${row}" names the mode "${mode}", which is no file's mode.` },
    ],
  ),
  ['an executable file keeps its mode', file('a\n', '100755'), diff(...names, '@@ -1 +1 @@', '-a', '+b'), file('b\n', '100755')],
  [
    'an index line is no mode: an executable keeps its own',
    file('a\n', '100755'),
    diff('diff --git a/f.txt b/f.txt', 'index 1111111..2222222 100644', ...names, '@@ -1 +1 @@', '-a', '+b'),
    file('b\n', '100755'),
  ],
  [
    'a new start that does not follow from the old one',
    abcd,
    diff(...names, '@@ -2 +3 @@', '-b', '+B'),
    { reason: 'The hunk "@@ -2 +3 @@" names new line 3, but its place in the file makes it line 2.' },
  ],
  [
    'a second hunk numbered as if the first had not been written',
    abcd,
    diff(...names, '@@ -1 +1,2 @@', ' a', '+A', '@@ -4 +4 @@', '-d', '+D'),
    { reason: 'The hunk "@@ -4 +4 @@" names new line 4, but its place in the file makes it line 5.' },
  ],
  ['hunks out of order', abcd, diff(...names, '@@ -3 +3 @@', '-c', '+C', '@@ -1 +1 @@', '-a', '+A'), { reason: 'The hunk "@@ -1 +1 @@" starts before the end of the hunk above it.' }],
  ['a hunk past the end', abcd, diff(...names, '@@ -4,2 +4,2 @@', ' d', '-e', '+E'), { reason: 'The hunk "@@ -4,2 +4,2 @@" reaches past the end of the file (4 lines).' }],
  ['old line 0 with lines', abcd, diff(...names, '@@ -0,1 +0,1 @@', '-a', '+A'), { reason: 'The hunk "@@ -0,1 +0,1 @@" names old line 0.' }],
  [
    'a git format-patch signature after the last hunk',
    abcd,
    diff('diff --git a/f.txt b/f.txt', ...names, '@@ -2 +2 @@', '-b', '+B', '-- ', '2.39.2', ''),
    file('a\nB\nc\nd\n'),
  ],
  ['a faulty diff draws a row outside its hunks', abcd, diff(...names, '@@ -1 +1 @@', '-a', '+A', '+B'), { reason: 'The row "+B" stands among the hunks.' }],
];

describe('drawnResult', () => {
  it.each(cases)('%s', (_name, before, text, expected, changeType = 'modify') => {
    const { original, compare } = diffViews(text);
    const wanted = expected && 'reason' in expected ? { ok: false, reason: expected.reason } : { ok: true, file: expected };
    // Both views of a rewrite show the same file; a refusal may be worded after either's rows.
    expect(drawnResult(before, changeType, original)).toEqual(wanted);
    if (compare) {
      const result = drawnResult(before, changeType, compare);
      if (wanted.ok) expect(result).toEqual(wanted);
      else expect(result.ok).toBe(false);
    }
  });

  it('reads a row from its marks, never from a character drawn as nothing', () => {
    const row: DiffRow = { kind: 'add', oldLine: null, newLine: 1, text: 'a\u200b\u202eb\tc', key: 'k', cr: true };
    expect(drawnRowText(row)).toBe('a\u200b\u202eb\tc\r');
  });
});
