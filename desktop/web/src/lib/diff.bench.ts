import { bench, describe } from 'vitest';
import { buildDiffView, extractDiffSides } from './diff';

// A whole-file rewrite of 1,000 lines into 900: a hundred lines dropped, every seventh edited.
const before = Array.from({ length: 1000 }, (_, i) => `  const value${i} = compute(${i}, options);`);
const after = before.filter((_, i) => i % 10 !== 5).map((line, i) => (i % 7 === 3 ? `${line} // edited` : line));
const text = [
  '--- a/src/big.ts',
  '+++ b/src/big.ts',
  `@@ -1,${before.length} +1,${after.length} @@`,
  ...before.map((line) => `-${line}`),
  ...after.map((line) => `+${line}`),
  '',
].join('\n');
const sides = extractDiffSides(text)!;

/** The plain quadratic table of common-subsequence lengths over the two sides' texts. */
function bareTableFill(a: readonly string[], b: readonly string[]): Uint32Array {
  const width = b.length + 1;
  const table = new Uint32Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      table[i * width + j] =
        a[i] === b[j]
          ? table[(i + 1) * width + j + 1] + 1
          : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  return table;
}

describe('diff view of a 1,000 × 900 rewrite', () => {
  bench('buildDiffView', () => {
    buildDiffView(text);
  });
  bench('bare LCS table fill', () => {
    bareTableFill(sides.oldLines, sides.newLines);
  });
});
