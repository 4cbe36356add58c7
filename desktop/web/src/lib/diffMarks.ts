// What a diff row draws: its text, with a visible mark in place of every character that would draw
// as nothing or as something else, and a note where a changed row would look like another row of
// the diff but differs in its bytes. Paths are drawn C-quoted as git prints them.
import prototypeTable from 'virtual:confusable-prototypes';
import type { DiffRow } from './diff';

/**
 * One piece of a drawn row: text drawn as it is (`trailing`: white space at the end of the line,
 * set apart); a mark that stands for one character (its short name drawn, its name read out, left
 * out of a copied line); or a note after a span of the row that differs from a row that looks the
 * same (`differs` marks the pieces of that span).
 */
export type RowPiece =
  | { kind: 'text'; text: string; differs?: true; trailing?: true }
  | { kind: 'mark'; char: string; short: string; label: string; title: string; differs?: true }
  | { kind: 'note'; text: string; label: string };

/**
 * Where a removed or an added row differs from another row of the diff that looks the same: the
 * span, the note naming its characters, the other row's kind, and the note of its span (`otherNote`).
 */
export type RowDifference = { start: number; end: number; other: 'add' | 'remove' | 'context'; note: string; otherNote?: string };

/** The short names of the C0 controls (TAB, drawn as white space, stays unmarked). */
const C0 = [
  ['NUL', 'null'],
  ['SOH', 'start of heading'],
  ['STX', 'start of text'],
  ['ETX', 'end of text'],
  ['EOT', 'end of transmission'],
  ['ENQ', 'enquiry'],
  ['ACK', 'acknowledge'],
  ['BEL', 'bell'],
  ['BS', 'backspace'],
  ['TAB', 'character tabulation'],
  ['LF', 'line feed'],
  ['VT', 'line tabulation'],
  ['FF', 'form feed'],
  ['CR', 'carriage return'],
  ['SO', 'shift out'],
  ['SI', 'shift in'],
  ['DLE', 'data link escape'],
  ['DC1', 'device control one'],
  ['DC2', 'device control two'],
  ['DC3', 'device control three'],
  ['DC4', 'device control four'],
  ['NAK', 'negative acknowledge'],
  ['SYN', 'synchronous idle'],
  ['ETB', 'end of transmission block'],
  ['CAN', 'cancel'],
  ['EM', 'end of medium'],
  ['SUB', 'substitute'],
  ['ESC', 'escape'],
  ['FS', 'file separator'],
  ['GS', 'group separator'],
  ['RS', 'record separator'],
  ['US', 'unit separator'],
] as const;

/** Short names and names of the other marked characters that have a common one. */
const NAMED: Record<number, readonly [string, string]> = {
  0x7f: ['DEL', 'delete'],
  0x85: ['NEL', 'next line'],
  0xa0: ['NBSP', 'no-break space'],
  0xad: ['SHY', 'soft hyphen'],
  0x34f: ['CGJ', 'combining grapheme joiner'],
  0x61c: ['ALM', 'arabic letter mark'],
  0x1680: ['OGSP', 'ogham space mark'],
  0x180e: ['MVS', 'mongolian vowel separator'],
  0x2000: ['NQSP', 'en quad'],
  0x2001: ['MQSP', 'em quad'],
  0x2002: ['ENSP', 'en space'],
  0x2003: ['EMSP', 'em space'],
  0x2004: ['3MSP', 'three-per-em space'],
  0x2005: ['4MSP', 'four-per-em space'],
  0x2006: ['6MSP', 'six-per-em space'],
  0x2007: ['FSP', 'figure space'],
  0x2008: ['PSP', 'punctuation space'],
  0x2009: ['THSP', 'thin space'],
  0x200a: ['HSP', 'hair space'],
  0x200b: ['ZWSP', 'zero width space'],
  0x200c: ['ZWNJ', 'zero width non-joiner'],
  0x200d: ['ZWJ', 'zero width joiner'],
  0x200e: ['LRM', 'left-to-right mark'],
  0x200f: ['RLM', 'right-to-left mark'],
  0x2028: ['LSEP', 'line separator'],
  0x2029: ['PSEP', 'paragraph separator'],
  0x202a: ['LRE', 'left-to-right embedding'],
  0x202b: ['RLE', 'right-to-left embedding'],
  0x202c: ['PDF', 'pop directional formatting'],
  0x202d: ['LRO', 'left-to-right override'],
  0x202e: ['RLO', 'right-to-left override'],
  0x202f: ['NNBSP', 'narrow no-break space'],
  0x205f: ['MMSP', 'medium mathematical space'],
  0x2060: ['WJ', 'word joiner'],
  0x2061: ['FA', 'function application'],
  0x2062: ['IT', 'invisible times'],
  0x2063: ['IS', 'invisible separator'],
  0x2064: ['IP', 'invisible plus'],
  0x2066: ['LRI', 'left-to-right isolate'],
  0x2067: ['RLI', 'right-to-left isolate'],
  0x2068: ['FSI', 'first strong isolate'],
  0x2069: ['PDI', 'pop directional isolate'],
  0x2800: ['BRBL', 'braille pattern blank'],
  0x3000: ['IDSP', 'ideographic space'],
  0x3164: ['HF', 'hangul filler'],
  0xfeff: ['BOM', 'byte order mark'],
  0xffa0: ['HWHF', 'halfwidth hangul filler'],
  0xfffc: ['OBJ', 'object replacement character'],
};

/**
 * The characters that draw as nothing or as something else: controls (but TAB), format characters
 * (zero-width and direction controls, the byte order mark), characters that fonts leave blank
 * (default ignorable ones, such as variation selectors and hangul fillers, the blank braille
 * pattern and the object replacement character), every space and separator but the plain space,
 * and the characters no font has a glyph of its own for: unassigned code points (noncharacters
 * among them), private-use characters, whose glyph is whatever a font puts there, and lone
 * surrogates.
 */
const MARKED = /[\p{Cc}\p{Cf}\p{Default_Ignorable_Code_Point}\p{Zs}\p{Zl}\p{Zp}\p{Cn}\p{Co}\p{Cs}\u2800\ufffc]/u;
const UNASSIGNED = /\p{Cn}/u;
const PRIVATE_USE = /\p{Co}/u;
const NONCHARACTER = /\p{Noncharacter_Code_Point}/u;

/** The characters that change the direction in which the text around them is drawn. */
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;

export const isMarkedChar = (char: string) => char !== ' ' && char !== '\t' && MARKED.test(char);
export const isBidiControl = (char: string) => BIDI_CONTROLS.test(char);

const hex = (code: number) => `U+${code.toString(16).toUpperCase().padStart(4, '0')}`;

/** The name of a marked character that has no common one, by what kind of character it is. */
function markName(char: string, code: number): readonly [string, string] {
  if (code >= 0xfe00 && code <= 0xfe0f) return [`VS${code - 0xfe00 + 1}`, `variation selector-${code - 0xfe00 + 1}`];
  if (NONCHARACTER.test(char)) return [hex(code), `noncharacter ${hex(code)}`];
  if (UNASSIGNED.test(char)) return [hex(code), `unassigned character ${hex(code)}`];
  if (PRIVATE_USE.test(char)) return [hex(code), `private-use character ${hex(code)}`];
  return [hex(code), `invisible character ${hex(code)}`];
}

/** The mark a character is drawn as: its short name, its name and both with its code point. */
export function markOf(char: string): { short: string; label: string; title: string } {
  const code = char.codePointAt(0)!;
  const [short, label] = code < 0x20 ? C0[code] : (NAMED[code] ?? markName(char, code));
  return { short, label, title: `${label} (${hex(code)})` };
}

type PieceFlags = { differs: boolean; trailing: boolean };

/** The pieces of a text: runs of text, and a mark for each marked character. */
function textPieces(text: string, flags: PieceFlags): RowPiece[] {
  const pieces: RowPiece[] = [];
  let run = '';
  const flush = () => {
    if (run !== '') pieces.push({ kind: 'text', text: run, ...(flags.differs && { differs: true }), ...(flags.trailing && { trailing: true }) });
    run = '';
  };
  for (const char of text) {
    if (!isMarkedChar(char)) {
      run += char;
      continue;
    }
    flush();
    const mark = { kind: 'mark' as const, char, ...markOf(char) };
    pieces.push(flags.differs ? { ...mark, differs: true } : mark);
  }
  flush();
  return pieces;
}

const otherWord = { add: 'added', remove: 'removed', context: 'unchanged' } as const;

/**
 * What a row draws: its text with its marks (the carriage return that ended its line last), the
 * white space at the end of an added or removed line (which draws as nothing) set apart, and the
 * note of a span where it differs from a row that looks the same. Hunk and meta rows are drawn
 * alike, so that nothing a diff holds draws as nothing.
 */
export function rowPieces(row: DiffRow): RowPiece[] {
  const text = row.cr ? `${row.text}\r` : row.text;
  const differs = row.differs;
  const trailing = row.kind === 'add' || row.kind === 'remove' ? row.text.search(/[ \t]+$/) : -1;
  const cuts = new Set([0, text.length]);
  if (differs) [differs.start, differs.end].forEach((at) => cuts.add(at));
  if (trailing >= 0) [trailing, row.text.length].forEach((at) => cuts.add(at));
  const points = [...cuts].sort((a, b) => a - b);
  const note = (): RowPiece[] =>
    differs
      ? [{ kind: 'note', text: differs.note, label: `differs from the ${otherWord[differs.other]} line that looks the same: ${differs.note}` }]
      : [];
  const pieces: RowPiece[] = differs?.end === 0 ? note() : [];
  for (let i = 0; i + 1 < points.length; i++) {
    const [from, to] = [points[i], points[i + 1]];
    const flags = {
      differs: differs !== undefined && from >= differs.start && to <= differs.end,
      trailing: trailing >= 0 && from >= trailing && to <= row.text.length,
    };
    pieces.push(...textPieces(text.slice(from, to), flags));
    if (differs?.end === to) pieces.push(...note());
  }
  return pieces;
}

/**
 * A text for a message: every character that would draw as nothing or as something else written
 * as an escape ("\r" for a carriage return, "\u202E" for the others), so that a quoted line
 * neither hides one nor turns the message around.
 */
export function visibleText(text: string): string {
  let out = '';
  for (const char of text) {
    if (char === '\r') out += '\\r';
    else if (isMarkedChar(char)) {
      const code = char.codePointAt(0)!.toString(16).toUpperCase();
      out += code.length <= 4 ? `\\u${code.padStart(4, '0')}` : `\\u{${code}}`;
    } else out += char;
  }
  return out;
}

/**
 * A run of right-to-left letters: a character of a block whose text runs right to left (Hebrew,
 * Arabic, Syriac, Thaana, N'Ko and the others, their presentation forms, and those of the
 * supplementary planes) with the marks over it, and more of them after plain spaces.
 */
const RTL = '[\\u0590-\\u08ff\\ufb1d-\\ufdff\\ufe70-\\ufefe\\u{10800}-\\u{10fff}\\u{1e800}-\\u{1efff}]\\p{M}*';
const RTL_RUN = new RegExp(`${RTL}(?: *${RTL})*`, 'gu');

/**
 * A text cut into the runs of right-to-left letters and the text between them. Each run is drawn
 * apart (isolated), so that its letters read right to left while the code around them stays in
 * the order it is written: left alone, the letters would turn the digits, operators and quotes
 * between two of them around (`x = "ש" + 2 - 3 + "ת"` would draw as `x = "ת" + 3 - 2 + "ש"`).
 */
export function directionRuns(text: string): { text: string; rtl: boolean }[] {
  const runs: { text: string; rtl: boolean }[] = [];
  let at = 0;
  for (const match of text.matchAll(RTL_RUN)) {
    if (match.index > at) runs.push({ text: text.slice(at, match.index), rtl: false });
    runs.push({ text: match[0], rtl: true });
    at = match.index + match[0].length;
  }
  if (at < text.length) runs.push({ text: text.slice(at), rtl: false });
  return runs;
}

/** Whether any row of a view holds a character that changes the direction of text. */
export function holdsBidiControls(rows: readonly DiffRow[]): boolean {
  return rows.some((row) => [...row.text].some(isBidiControl));
}

// ---- Rows that look alike ---------------------------------------------------------------------

/** Each character that draws like another, and the prototype it folds to (UTS #39's data). */
let prototypes: Map<string, string> | null = null;
/** The prototypes of the ASCII characters, by code, and the ASCII characters that have one. */
let asciiPrototypes: string[] = [];
let asciiFolded = /(?!)/g;

function loadPrototypes(): Map<string, string> {
  if (!prototypes) {
    prototypes = new Map();
    for (const line of prototypeTable.split('\n')) {
      const tab = line.indexOf('\t');
      for (const source of line.slice(0, tab)) prototypes.set(source, line.slice(tab + 1));
    }
    const table = prototypes;
    asciiPrototypes = Array.from({ length: 0x80 }, (_, code) => table.get(String.fromCharCode(code)) ?? String.fromCharCode(code));
    const folded = asciiPrototypes.flatMap((prototype, code) => (prototype === String.fromCharCode(code) ? [] : [`\\x${code.toString(16).padStart(2, '0')}`]));
    asciiFolded = new RegExp(`[${folded.join('')}]`, 'g');
  }
  return prototypes;
}

const ASCII = /^[\0-\x7f]*$/;

/** Each character replaced by its prototype (a lone surrogate stands for itself). */
function fold(text: string): string {
  const table = loadPrototypes();
  if (ASCII.test(text)) return text.replace(asciiFolded, (char) => asciiPrototypes[char.charCodeAt(0)]);
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (code < 0x80) {
      out += asciiPrototypes[code];
      continue;
    }
    const wide = code >= 0xd800 && code <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00;
    const char = wide ? text.slice(i, i + 2) : text[i];
    if (wide) i++;
    out += table.get(char) ?? char;
  }
  return out;
}

/** A text decomposed; an ASCII text is its own decomposition. */
const decomposed = (text: string) => (ASCII.test(text) ? text : text.normalize('NFD'));

/**
 * A text's confusable skeleton (UTS #39): decomposed, each character replaced by the prototype of
 * the characters that draw like it, and decomposed again. Two texts that draw alike have the same
 * skeleton ("аⅼ" and "al", "I" and "Ӏ", "," and "‚").
 */
export const skeleton = (text: string) => decomposed(fold(decomposed(text)));

/**
 * The skeletons a text is compared by: its own, and those of its characters folded first, as they
 * stand and composed. The data also names composed characters whose decomposition folds elsewhere
 * (ț, whose prototype is ƫ, decomposes into t and a comma below; the Hebrew presentation form
 * U+FB2F into two characters), and those draw alike too. An ASCII text is its own decomposed and
 * composed form, so its first skeleton is its folded text decomposed, and the other two are one.
 */
export function skeletons(text: string): string[] {
  if (ASCII.test(text)) {
    const own = decomposed(fold(text));
    return [...new Set([own, decomposed(fold(own))])];
  }
  return [...new Set([skeleton(text), skeleton(fold(text)), skeleton(fold(text.normalize('NFC')))])];
}

const COMBINING = /\p{M}/u;
const PRINTABLE = /^[\x20-\x7e]*$/;

/** The width of a tab stop, as the diff's text cells draw tabs. */
export const TAB_SIZE = 8;

/**
 * What a row's text looks like, as the texts it compares equal to: tabs as the spaces they draw
 * as, each marked character as its mark, no white space at the end (it draws as nothing), and
 * then its confusable skeletons, so that characters that draw alike compare equal (é as one
 * character or as e and an accent, a Cyrillic а and a Latin a, U+201A and a comma).
 */
export function appearance(text: string, cr = false): string[] {
  const end = cr ? '\u0000CR\u0000' : '';
  // Printable ASCII draws as it is written.
  if (PRINTABLE.test(text)) return skeletons(text.trimEnd()).map((look) => look + end);
  let out = '';
  let column = 0;
  for (const char of text) {
    const code = char.charCodeAt(0);
    if (code > 0x20 && code < 0x7f) {
      // Printable ASCII: neither marked nor combining.
      out += char;
      column += 1;
    } else if (char === '\t') {
      const width = TAB_SIZE - (column % TAB_SIZE);
      out += ' '.repeat(width);
      column += width;
    } else if (isMarkedChar(char)) {
      out += `\u0000${markOf(char).short}\u0000`;
      column += 1;
    } else {
      out += char;
      // A combining mark draws over the character before it.
      if (!COMBINING.test(char)) column += 1;
    }
  }
  return skeletons(out.trimEnd()).map((look) => look + end);
}

/** Short names of the characters of a span, for its note: "U+0065 U+0301", "SP×4", "TAB". */
export function spanNote(span: string): string {
  if (span === '') return 'nothing';
  const names = [...span].map((char) => {
    if (char === ' ') return 'SP';
    if (char === '\t') return 'TAB';
    return isMarkedChar(char) ? markOf(char).short : hex(char.codePointAt(0)!);
  });
  const runs: string[] = [];
  for (let i = 0; i < names.length; ) {
    let j = i;
    while (j < names.length && names[j] === names[i]) j++;
    runs.push(j - i > 1 ? `${names[i]}×${j - i}` : names[i]);
    i = j;
  }
  return runs.length > 8 ? `${runs.slice(0, 8).join(' ')} …` : runs.join(' ');
}

/** Where two texts differ: the code points between their common start and their common end. */
function differingSpans(a: string, b: string): [[number, number], [number, number]] {
  const [ca, cb] = [[...a], [...b]];
  let prefix = 0;
  while (prefix < ca.length && prefix < cb.length && ca[prefix] === cb[prefix]) prefix++;
  let suffix = 0;
  while (suffix < ca.length - prefix && suffix < cb.length - prefix && ca[ca.length - 1 - suffix] === cb[cb.length - 1 - suffix]) suffix++;
  const offset = (chars: string[], count: number) => chars.slice(0, count).join('').length;
  return [
    [offset(ca, prefix), offset(ca, ca.length - suffix)],
    [offset(cb, prefix), offset(cb, cb.length - suffix)],
  ];
}

/** The rows a changed row is compared with, by kind, the row most like a counterpart first. */
const COUNTERPARTS = {
  add: ['remove', 'context', 'add'],
  remove: ['add', 'context', 'remove'],
} as const;

type ComparedKind = 'add' | 'remove' | 'context';

/**
 * The rows of one look and one kind, in order, and for each the one before and after it whose text
 * differs from its own (-1 and the length when there is none), so that the nearest row of another
 * text is found in two steps whatever number of copies stand between.
 */
type LookRows = { at: number[]; before: number[]; after: number[] };

/** The row's exact bytes, its carriage return included, as a key. */
const exactText = (row: DiffRow) => (row.cr ? `${row.text}\r` : row.text);

function lookRows(at: number[], texts: string[]): LookRows {
  const before = at.map(() => -1);
  const after = at.map(() => at.length);
  for (let k = 1; k < at.length; k++) before[k] = texts[at[k - 1]] !== texts[at[k]] ? k - 1 : before[k - 1];
  for (let k = at.length - 2; k >= 0; k--) after[k] = texts[at[k + 1]] !== texts[at[k]] ? k + 1 : after[k + 1];
  return { at, before, after };
}

/** The row of a look nearest to row `index` whose text differs from `text` (the earlier on a tie), or -1. */
function nearestOther(rows: LookRows, index: number, text: string, texts: string[]): number {
  const { at, before, after } = rows;
  let low = 0;
  let high = at.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (at[mid] <= index) low = mid + 1;
    else high = mid;
  }
  let left = low - 1;
  if (left >= 0 && texts[at[left]] === text) left = before[left];
  let right = low;
  if (right < at.length && texts[at[right]] === text) right = after[right];
  const [l, r] = [left >= 0 ? at[left] : -1, right < at.length ? at[right] : -1];
  if (l < 0) return r;
  if (r < 0) return l;
  return index - l <= r - index ? l : r;
}

/**
 * Marks every removed and added row that looks like another row of the diff (a removed, added or
 * unchanged one, in any hunk) but differs from it in its bytes: the span where they differ, a note
 * naming its characters, and the other row's kind and span. A row is compared with the nearest
 * such row of the kind most like its counterpart (an added row with a removed one, then an
 * unchanged one, then another added one). Rows are grouped by the texts they look like once, so
 * the pairing costs no more than reading the rows; they are copied, never changed in place.
 */
export function markAlikeRows(rows: readonly DiffRow[]): DiffRow[] {
  const out = [...rows];
  const texts: string[] = [];
  const looksOf: string[][] = [];
  const byText = new Map<string, string[]>();
  const byLook = new Map<string, Record<ComparedKind, number[]>>();
  rows.forEach((row, index) => {
    if (row.kind !== 'add' && row.kind !== 'remove' && row.kind !== 'context') return;
    const text = exactText(row);
    texts[index] = text;
    const key = row.cr ? `\r${text}` : text;
    let looks = byText.get(key);
    if (!looks) {
      looks = appearance(row.text, row.cr);
      byText.set(key, looks);
    }
    looksOf[index] = looks;
    for (const look of looks) {
      let kinds = byLook.get(look);
      if (!kinds) {
        kinds = { add: [], remove: [], context: [] };
        byLook.set(look, kinds);
      }
      kinds[row.kind].push(index);
    }
  });
  // Only the looks that more than one text draws as can note a row.
  const ready = new Map<string, Record<ComparedKind, LookRows>>();
  for (const [look, kinds] of byLook) {
    const all = [...kinds.add, ...kinds.remove, ...kinds.context];
    if (all.every((index) => texts[index] === texts[all[0]])) continue;
    ready.set(look, {
      add: lookRows(kinds.add, texts),
      remove: lookRows(kinds.remove, texts),
      context: lookRows(kinds.context, texts),
    });
  }
  if (ready.size === 0) return out;
  rows.forEach((row, index) => {
    if (row.kind !== 'add' && row.kind !== 'remove') return;
    const groups = looksOf[index].flatMap((look) => ready.get(look) ?? []);
    if (groups.length === 0) return;
    const text = texts[index];
    for (const kind of COUNTERPARTS[row.kind]) {
      let other = -1;
      for (const group of groups) {
        const found = nearestOther(group[kind], index, text, texts);
        const [d, best] = [Math.abs(found - index), Math.abs(other - index)];
        if (found >= 0 && (other < 0 || d < best || (d === best && found < other))) other = found;
      }
      if (other < 0) continue;
      const [span, otherSpan] = differingSpans(text, texts[other]);
      const [note, otherNote] = [spanNote(text.slice(...span)), spanNote(texts[other].slice(...otherSpan))];
      out[index] = { ...row, differs: { start: span[0], end: span[1], other: kind, note, otherNote } };
      return;
    }
  });
  return out;
}

// ---- Paths --------------------------------------------------------------------------------------

const C_ESCAPES: Record<number, string> = { 7: 'a', 8: 'b', 9: 't', 10: 'n', 11: 'v', 12: 'f', 13: 'r', 34: '"', 92: '\\' };

/**
 * A path as git prints it (its default core.quotePath): as it is, unless it holds a control
 * character, a double quote, a backslash or any character outside ASCII; then in double quotes,
 * with C escapes for those that have one and every other such byte of its UTF-8 in octal. So a
 * name never draws reordered (a direction control), broken (a line feed) or alike another (a
 * zero-width space), and reads as git's own listings, messages and records print it.
 */
export function quotedPath(path: string): string {
  const bytes = new TextEncoder().encode(path);
  const quoted = (byte: number) => byte < 0x20 || byte === 0x22 || byte === 0x5c || byte >= 0x7f;
  if (!bytes.some(quoted)) return path;
  let out = '"';
  for (const byte of bytes) {
    if (C_ESCAPES[byte]) out += `\\${C_ESCAPES[byte]}`;
    else if (quoted(byte)) out += `\\${byte.toString(8).padStart(3, '0')}`;
    else out += String.fromCharCode(byte);
  }
  return `${out}"`;
}
