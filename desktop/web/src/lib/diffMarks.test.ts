import { describe, expect, it } from 'vitest';
import { buildDiffView, type DiffRow } from './diff';
import prototypeTable from 'virtual:confusable-prototypes';
import { appearance, holdsBidiControls, isMarkedChar, markAlikeRows, quotedPath, rowPieces, visibleText } from './diffMarks';
import { describeDiffFault } from './diff';
import { generator } from '../testing/seededRandom';

const row = (text: string, extra: Partial<DiffRow> = {}): DiffRow => ({ kind: 'context', oldLine: 1, newLine: 1, text, key: 'k', ...extra });

/** A row as drawn, each mark as ⟨its short name⟩ and each note as [its text]. */
function drawn(r: DiffRow): string {
  return rowPieces(r)
    .map((piece) => (piece.kind === 'text' ? piece.text : piece.kind === 'mark' ? `⟨${piece.short}⟩` : `[${piece.text}]`))
    .join('');
}

describe('the marks of characters that draw as nothing or as something else', () => {
  it.each([
    ['plain text and a tab stay as they are', 'if (a)\treturn "é";', 'if (a)\treturn "é";'],
    ['a carriage return inside a line', 'a\rb', 'a⟨CR⟩b'],
    ['NUL and other C0 controls, and DEL', 'a\u0000b\u0001\u001b[31m\u007f', 'a⟨NUL⟩b⟨SOH⟩⟨ESC⟩[31m⟨DEL⟩'],
    ['a C1 control', 'a\u0085b', 'a⟨NEL⟩b'],
    ['zero-width characters and joiners', 'is\u200bAdmin\u200c\u200d\u2060', 'is⟨ZWSP⟩Admin⟨ZWNJ⟩⟨ZWJ⟩⟨WJ⟩'],
    ['a byte order mark', '\ufeffimport x', '⟨BOM⟩import x'],
    ['direction controls', '\u202e\u2066\u2067\u2068\u2069\u202a\u202b\u202c\u202d\u200e\u200f\u061c', '⟨RLO⟩⟨LRI⟩⟨RLI⟩⟨FSI⟩⟨PDI⟩⟨LRE⟩⟨RLE⟩⟨PDF⟩⟨LRO⟩⟨LRM⟩⟨RLM⟩⟨ALM⟩'],
    ['spaces other than the space', 'a\u00a0b\u2009c\u3000d\u202fe', 'a⟨NBSP⟩b⟨THSP⟩c⟨IDSP⟩d⟨NNBSP⟩e'],
    ['line and paragraph separators', 'a\u2028b\u2029', 'a⟨LSEP⟩b⟨PSEP⟩'],
    ['a soft hyphen and a variation selector', 'co\u00adop\ufe0f', 'co⟨SHY⟩op⟨VS16⟩'],
    ['a tag character', 'x\u{e0041}', 'x⟨U+E0041⟩'],
    ['a blank braille pattern', 'a\u2800b', 'a⟨BRBL⟩b'],
    ['the object replacement character', 'is\ufffc_admin', 'is⟨OBJ⟩_admin'],
    ['unassigned code points and noncharacters', 'a\u0378b\ufdd0c\uffff\u{10fffe}', 'a⟨U+0378⟩b⟨U+FDD0⟩c⟨U+FFFF⟩⟨U+10FFFE⟩'],
    ['private-use characters', 'a\ue000b\u{f0000}\u{10fffd}', 'a⟨U+E000⟩b⟨U+F0000⟩⟨U+10FFFD⟩'],
    ['a lone surrogate', 'a\ud800b', 'a⟨U+D800⟩b'],
  ])('%s', (_, text, shown) => {
    expect(drawn(row(text))).toBe(shown);
  });

  it.each([
    ['\ufffc', 'object replacement character (U+FFFC)'],
    ['\u0378', 'unassigned character U+0378 (U+0378)'],
    ['\uffff', 'noncharacter U+FFFF (U+FFFF)'],
    ['\ue000', 'private-use character U+E000 (U+E000)'],
    ['\u{e0041}', 'invisible character U+E0041 (U+E0041)'],
  ])('names %j by what it is: %s', (char, title) => {
    const [mark] = rowPieces(row(char));
    expect(mark).toMatchObject({ kind: 'mark', char, title });
  });

  it('marks the carriage return that ended a line last, and names each mark with its code point', () => {
    const pieces = rowPieces(row('a\u202eb', { cr: true }));
    expect(pieces).toEqual([
      { kind: 'text', text: 'a' },
      { kind: 'mark', char: '\u202e', short: 'RLO', label: 'right-to-left override', title: 'right-to-left override (U+202E)' },
      { kind: 'text', text: 'b' },
      { kind: 'mark', char: '\r', short: 'CR', label: 'carriage return', title: 'carriage return (U+000D)' },
    ]);
  });

  it.each([
    ['an added line', 'add', [{ kind: 'text', text: 'x = 1;' }, { kind: 'text', text: ' \t ', trailing: true }]],
    ['a removed line of white space alone', 'remove', [{ kind: 'text', text: '  ', trailing: true }]],
    ['a context line, which stays as it is', 'context', [{ kind: 'text', text: 'x = 1; \t ' }]],
  ] as const)('sets apart the white space at the end of %s', (_, kind, pieces) => {
    const text = pieces.map((piece) => piece.text).join('');
    expect(rowPieces(row(text, { kind }))).toEqual(pieces);
  });

  it('writes marked characters as escapes in messages, so that a quoted line neither hides one nor turns around', () => {
    expect(visibleText('a\rb\u202ec\u{e0041}\té')).toBe('a\\rb\\u202Ec\\u{E0041}\té');
    expect(describeDiffFault({ kind: 'outside', line: 6, text: '+x\u202e\u2066y' })).toBe('Line 6 ("+x\\u202E\\u2066y") stands outside the hunks.');
  });

  it('finds direction controls in the rows, and nothing else counts as one', () => {
    expect(holdsBidiControls([row('a\u2067b')])).toBe(true);
    expect(holdsBidiControls([row('שלום a\u200bb\u00a0')])).toBe(false);
  });
});

describe('rows that look alike but differ', () => {
  const rewrite = (before: string, after: string) => `--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n ctx\n-${before}\n+${after}\n`;
  const changed = (before: string, after: string) =>
    buildDiffView(rewrite(before, after))
      .rows.filter((r) => r.kind === 'remove' || r.kind === 'add')
      .map(drawn);

  it.each([
    ['é as one character and as e with an accent', 'café', 'cafe\u0301', ['café[U+00E9]', 'cafe\u0301[U+0065 U+0301]']],
    ['a tab and the spaces it draws as', '\treturn', '        return', ['\t[TAB]return', '        [SP×8]return']],
    ['white space at the end', 'x = 1;', 'x = 1; ', ['x = 1;[nothing]', 'x = 1; [SP]']],
    ['a Cyrillic letter for a Latin one', 'admin', 'аdmin', ['a[U+0061]dmin', 'а[U+0430]dmin']],
    ['a low quotation mark for a comma', 'allowed = alice, bob', 'allowed = alice\u201a bob', ['allowed = alice,[U+002C] bob', 'allowed = alice\u201a[U+201A] bob']],
    ['the Cyrillic palochka for a capital I', 'LEVEL = I', 'LEVEL = \u04c0', ['LEVEL = I[U+0049]', 'LEVEL = \u04c0[U+04C0]']],
    ['an Armenian o', 'foo', 'fo\u0585', ['foo[U+006F]', 'fo\u0585[U+0585]']],
    ['a Greek nu for a v', 'ver', '\u03bder', ['v[U+0076]er', '\u03bd[U+03BD]er']],
    ['a mathematical monospace a', 'max', 'm\u{1d68a}x', ['ma[U+0061]x', 'm\u{1d68a}[U+1D68A]x']],
    ['a fraction slash for a slash', 'a/b', 'a\u2044b', ['a/[U+002F]b', 'a\u2044[U+2044]b']],
  ])('marks where they differ: %s', (_, before, after, rows) => {
    expect(changed(before, after)).toEqual(rows);
  });

  it('notes every pair of Unicode\'s confusable data that draws alike', () => {
    const pairs = prototypeTable.split('\n').flatMap((line) => {
      const tab = line.indexOf('\t');
      return [...line.slice(0, tab)].map((char) => [char, line.slice(tab + 1)] as const);
    });
    expect(pairs.length).toBeGreaterThan(6000);
    const unnoted: string[] = [];
    for (const [char, prototype] of pairs) {
      // A marked character draws as its mark, which no other character does; one prototype of the
      // package's data holds a TAB (U+1F16D's, "㏄" and a combining circle).
      if ([...char, ...prototype].some((c) => isMarkedChar(c) || c === '\t')) continue;
      const rows = markAlikeRows([row(`x${prototype}y`, { kind: 'remove' }), row(`x${char}y`, { kind: 'add' })]);
      if (!rows.every((r) => r.differs)) unnoted.push(`${char} (U+${char.codePointAt(0)!.toString(16)}) and ${prototype}`);
    }
    expect(unnoted).toEqual([]);
  });

  it('marks the span itself, and names it to a screen reader', () => {
    const [removed] = buildDiffView(rewrite('café', 'cafe\u0301')).rows.filter((r) => r.kind === 'remove');
    expect(rowPieces(removed)).toEqual([
      { kind: 'text', text: 'caf' },
      { kind: 'text', text: 'é', differs: true },
      { kind: 'note', text: 'U+00E9', label: 'differs from the added line that looks the same: U+00E9' },
    ]);
  });

  it.each([
    ['rows that differ in what they draw', 'return a;', 'return b;'],
    ['a zero-width space, which is marked already', 'isAdmin', 'is\u200bAdmin'],
    ['the same text that only the marker after it tells apart', 'x', 'x'],
  ])('leaves alone %s', (_, before, after) => {
    expect(changed(before, after).join('')).not.toContain('[');
  });
});

// Any row may look like any other: rows of one look drawn from a few texts, in any order, kind and
// hunk. Each changed row is noted exactly when another row looks like it and differs in its bytes,
// against the row of the kind most like its counterpart.
describe('every changed row that looks like another row of the diff', () => {
  const TEXTS = [
    'allowed = alice, bob',
    'allowed = alice\u201a bob',
    'allowed = \u0430lice, bob',
    'role = admin',
    'role = \u0430dmin',
    'x = 1;',
    'x = 1; ',
    '\treturn',
    '        return',
    'caf\u00e9',
    'cafe\u0301',
    'isAdmin',
    'is\u200bAdmin',
    'plain',
  ];
  const SEED = 0x5eed_a1e5;
  const exact = (r: DiffRow) => (r.cr ? `${r.text}\r` : r.text);

  it(`notes each of them, whatever stands between (seed ${SEED.toString(16)})`, () => {
    const random = generator(SEED);
    const kinds = ['add', 'remove', 'context'] as const;
    const counterparts = { add: ['remove', 'context', 'add'], remove: ['add', 'context', 'remove'] } as const;
    for (let round = 0; round < 300; round++) {
      const rows: DiffRow[] = Array.from({ length: 2 + random.int(12) }, (_, i): DiffRow => {
        if (random.chance(0.1)) return { kind: 'hunk', oldLine: null, newLine: null, text: '@@ -1 +1 @@', key: `k${i}` };
        const text = random.pick(TEXTS.slice(0, 3 + random.int(TEXTS.length - 2)));
        return { kind: random.pick(kinds), oldLine: 1, newLine: 1, text, key: `k${i}`, ...(random.chance(0.1) && { cr: true as const }) };
      });
      const marked = markAlikeRows(rows);
      const looks = rows.map((r) => new Set(r.kind === 'hunk' ? [] : appearance(r.text, r.cr)));
      const alike = (i: number, j: number) => i !== j && [...looks[i]].some((look) => looks[j].has(look)) && exact(rows[i]) !== exact(rows[j]);
      rows.forEach((r, i) => {
        const at = `round ${round}, row ${i} of ${JSON.stringify(rows.map((x) => [x.kind, exact(x)]))}`;
        if (r.kind !== 'add' && r.kind !== 'remove') return expect(marked[i].differs, at).toBeUndefined();
        const others = rows.flatMap((other, j) => (alike(i, j) ? [other.kind] : []));
        const expected = counterparts[r.kind].find((kind) => others.includes(kind));
        expect(marked[i].differs?.other, at).toBe(expected);
        expect(marked[i].text, at).toBe(r.text);
      });
    }
  });
});

describe('quotedPath', () => {
  it.each([
    ['src/app.ts', 'src/app.ts'],
    ['docs/my notes.txt', 'docs/my notes.txt'],
    ['中文.md', '"\\344\\270\\255\\346\\226\\207.md"'],
    ['café', '"caf\\303\\251"'],
    ['a\nb.txt', '"a\\nb.txt"'],
    ['x\u202eb.txt', '"x\\342\\200\\256b.txt"'],
    ['tab\there "q" \\', '"tab\\there \\"q\\" \\\\"'],
    ['zw\u200bsp.ts', '"zw\\342\\200\\213sp.ts"'],
    ['del\u007f', '"del\\177"'],
  ])('%j is drawn as %s', (path, shown) => {
    expect(quotedPath(path)).toBe(shown);
  });
});
