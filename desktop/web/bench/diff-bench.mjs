// Runs the diff view benchmark (src/lib/diff.bench.ts) and reports the median time of
// buildDiffView over a bare table fill of the same sides, measured in the same run.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const TARGET = 1.5;
const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const scratch = mkdtempSync(path.join(tmpdir(), 'brimvale-diff-bench-'));
try {
  const report = path.join(scratch, 'bench.json');
  execFileSync('npx', ['vitest', 'bench', '--run', 'src/lib/diff.bench.ts', '--outputJson', report], {
    cwd: webDir,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const benchmarks = JSON.parse(readFileSync(report, 'utf8')).files.flatMap((file) =>
    file.groups.flatMap((group) => group.benchmarks),
  );
  const median = (name) => benchmarks.find((entry) => entry.name === name).median;
  const view = median('buildDiffView');
  const bare = median('bare LCS table fill');
  console.log(
    `diff view of a 1,000 × 900 rewrite (median): buildDiffView ${view.toFixed(1)} ms, bare LCS table fill ` +
      `${bare.toFixed(1)} ms, ratio ${(view / bare).toFixed(2)} (target ${TARGET.toFixed(1)}, not checked)`,
  );
} finally {
  rmSync(scratch, { recursive: true, force: true });
}
