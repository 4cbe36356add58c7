import { describe, expect, it } from 'vitest';
import { shownResult, type FileState } from './shownResult';

const file = (text: string, mode = '100644'): FileState => ({ text, mode });
const diff = (...lines: string[]) => `${lines.join('\n')}\n`;
const names = ['--- a/f.txt', '+++ b/f.txt'];
const abcd = file('a\nb\nc\nd\n');
const begin = file(['x', 'y', 'z', 'w', 'v', 'u', 't', 's', 'r', 'q', 'p', 'begin', 'return 1', 'end', 'o'].join('\n') + '\n');

type Case = [name: string, before: FileState | null, diff: string, expected: FileState | null | { line: number; reason: string }];

const cases: Case[] = [
  ['a change in the middle', abcd, diff(...names, '@@ -2,3 +2,3 @@', ' b', '-c', '+C', ' d'), file('a\nb\nC\nd\n')],
  ['an insertion without context stands where it says', abcd, diff(...names, '@@ -2,0 +3 @@', '+X'), file('a\nb\nX\nc\nd\n')],
  ['an insertion at the top', abcd, diff(...names, '@@ -0,0 +1 @@', '+X'), file('X\na\nb\nc\nd\n')],
  ['a removal without context', abcd, diff(...names, '@@ -3 +2,0 @@', '-c'), file('a\nb\nd\n')],
  [
    'two hunks, the second numbered after the first',
    abcd,
    diff(...names, '@@ -1 +1,2 @@', ' a', '+A', '@@ -4 +5 @@', '-d', '+D'),
    file('a\nA\nb\nc\nD\n'),
  ],
  [
    'context that matches elsewhere only',
    begin,
    diff(...names, '@@ -2,3 +2,3 @@', ' begin', '-return 1', '+return 0', ' end'),
    { line: 4, reason: 'Line 4 of the diff does not match line 2 of the file.' },
  ],
  [
    'a marker between an added and a context line',
    file('a\necho safe\n'),
    diff(...names, '@@ -1,2 +1,3 @@', ' a', '+rm -rf ./build #', '\\ No newline at end of file', ' echo safe'),
    { line: 6, reason: 'Line 6 of the diff ends the file without a line feed after line 2, but line 3 follows it.' },
  ],
  [
    'a marker between two added lines',
    file(''),
    diff('--- a/f.txt', '+++ b/f.txt', '@@ -0,0 +1,2 @@', '+x', '\\ No newline at end of file', '+y'),
    { line: 5, reason: 'Line 5 of the diff ends the file without a line feed after line 1, but line 2 follows it.' },
  ],
  [
    'a marker on a removed line in the middle',
    abcd,
    diff(...names, '@@ -2 +2 @@', '-b', '\\ No newline at end of file', '+B'),
    { line: 5, reason: 'Line 5 of the diff marks line 2 of the file as its last line without a line feed, but it is not.' },
  ],
  [
    'a last line without a line feed, shown without its marker',
    file('a\nb'),
    diff(...names, '@@ -2 +2 @@', '-b', '+B'),
    { line: 4, reason: 'Line 2 of the file is its last line, without a line feed, but line 4 of the diff has no marker for it.' },
  ],
  [
    'a line feed added at the end',
    file('a\nb'),
    diff(...names, '@@ -1,2 +1,2 @@', ' a', '-b', '\\ No newline at end of file', '+b'),
    file('a\nb\n'),
  ],
  [
    'a line feed taken away at the end',
    file('a\nb\n'),
    diff(...names, '@@ -1,2 +1,2 @@', ' a', '-b', '+b', '\\ No newline at end of file'),
    file('a\nb'),
  ],
  [
    'a context line without a line feed on both sides',
    file('a\nb'),
    diff(...names, '@@ -1,2 +1,3 @@', '-a', '+A', '+A2', ' b', '\\ No newline at end of file'),
    file('A\nA2\nb'),
  ],
  ['carriage returns stay in the lines', file('a\r\nb\r\n'), diff(...names, '@@ -2 +2 @@', '-b\r', '+B\r'), file('a\r\nB\r\n')],
  ['a change that only adds a carriage return', file('foo\n'), diff(...names, '@@ -1 +1 @@', '-foo', '+foo\r'), file('foo\r\n')],
  ['a new file', null, diff('--- /dev/null', '+++ b/f.txt', '@@ -0,0 +1,2 @@', '+x', '+y'), file('x\ny\n')],
  [
    'a new executable file from git',
    null,
    diff('diff --git a/f.txt b/f.txt', 'new file mode 100755', 'index 0000000..587be6b', '--- /dev/null', '+++ b/f.txt', '@@ -0,0 +1 @@', '+x'),
    file('x\n', '100755'),
  ],
  ['a new empty file from git', null, diff('diff --git a/f.txt b/f.txt', 'new file mode 100644', 'index 0000000..e69de29'), file('')],
  [
    'a new file that exists',
    abcd,
    diff('--- /dev/null', '+++ b/f.txt', '@@ -0,0 +1 @@', '+x'),
    { line: 1, reason: 'The file header at line 1 creates the file, but it exists.' },
  ],
  [
    'a change to a file that does not exist',
    null,
    diff(...names, '@@ -1 +1 @@', '-a', '+b'),
    { line: 1, reason: 'The file header at line 1 changes the file, but it does not exist.' },
  ],
  ['a deleted file', file('a\nb\n'), diff('--- a/f.txt', '+++ /dev/null', '@@ -1,2 +0,0 @@', '-a', '-b'), null],
  [
    'a deletion that leaves lines',
    abcd,
    diff('--- a/f.txt', '+++ /dev/null', '@@ -1,2 +0,0 @@', '-a', '-b'),
    { line: 1, reason: 'The file header at line 1 deletes the file, but its hunks leave 2 lines in it.' },
  ],
  [
    'a header that creates and deletes',
    null,
    diff('--- /dev/null', '+++ /dev/null', '@@ -0,0 +1 @@', '+x'),
    { line: 1, reason: 'The file header at line 1 both creates and deletes the file.' },
  ],
  ['a mode change alone', abcd, diff('diff --git a/f.txt b/f.txt', 'old mode 100644', 'new mode 100755'), file(abcd.text, '100755')],
  [
    "git's mode change, then its content change, names the file twice",
    abcd,
    diff('diff --git a/f.txt b/f.txt', 'old mode 100644', 'new mode 100755', 'diff --git a/f.txt b/f.txt', ...names, '@@ -4 +4 @@', '-d', '+D'),
    {
      line: 4,
      reason: 'Line 4 ("diff --git a/f.txt b/f.txt") names the file a second time; a file may appear once in a preview.',
    },
  ],
  ['the mode the diff names, as it names it', abcd, diff('diff --git a/f.txt b/f.txt', 'old mode 100644', 'new mode 100700'), file(abcd.text, '100700')],
  ['an executable file keeps its mode', file('a\n', '100755'), diff(...names, '@@ -1 +1 @@', '-a', '+b'), file('b\n', '100755')],
  [
    'a new start that does not follow from the old one',
    abcd,
    diff(...names, '@@ -2 +3 @@', '-b', '+B'),
    { line: 3, reason: 'The hunk at line 3 names new line 3, but its place in the file makes it line 2.' },
  ],
  [
    'a second hunk numbered as if the first had not been written',
    abcd,
    diff(...names, '@@ -1 +1,2 @@', ' a', '+A', '@@ -4 +4 @@', '-d', '+D'),
    { line: 6, reason: 'The hunk at line 6 names new line 4, but its place in the file makes it line 5.' },
  ],
  [
    'hunks out of order',
    abcd,
    diff(...names, '@@ -3 +3 @@', '-c', '+C', '@@ -1 +1 @@', '-a', '+A'),
    { line: 6, reason: 'The hunk at line 6 starts before the end of the hunk before it.' },
  ],
  [
    'a hunk past the end',
    abcd,
    diff(...names, '@@ -4,2 +4,2 @@', ' d', '-e', '+E'),
    { line: 3, reason: 'The hunk at line 3 names old lines 4-5, but the file has 4 lines.' },
  ],
  ['old line 0 with lines', abcd, diff(...names, '@@ -0,1 +0,1 @@', '-a', '+A'), { line: 3, reason: 'The hunk at line 3 names old line 0.' }],
  [
    'a diff the reader refuses',
    abcd,
    diff(...names, '@@ -1 +1 @@', '-a', '+A', '+B'),
    { line: 6, reason: 'Line 6 ("+B") stands outside the hunks.' },
  ],
];

describe('shownResult', () => {
  it.each(cases)('%s', (_name, before, text, expected) => {
    const result = shownResult(before, text);
    if (expected && 'reason' in expected) expect(result).toEqual({ ok: false, ...expected });
    else expect(result).toEqual({ ok: true, file: expected });
  });
});
