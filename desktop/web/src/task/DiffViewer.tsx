import { ChevronRight } from 'lucide-react';
import { useMemo, useState } from 'react';
import { Pill } from '../components/ui';
import { cn } from '../lib/cn';
import { buildDiffView, countDiffLines, describeDiffFault, diffFault } from '../lib/diff';
import type { ActiveTaskPatchPreview } from '../lib/schemas';
import { NoticeList } from './parts';

type FileChange = ActiveTaskPatchPreview['files'][number];

const riskTone = { high: 'error', medium: 'warning', low: 'success' } as const;
const riskWord = { high: 'High', medium: 'Medium', low: 'Low' } as const;
const changeWord = { create: 'Create', delete: 'Delete', modify: 'Modify' } as const;
const sign = { add: '+', remove: '-', hunk: '', meta: '', context: '' } as const;

/**
 * A row's text as it is written: every carriage return in it, and the one that ended its line,
 * shown as a mark (read out as "carriage return"), so that a line that differs from another only
 * by one does not look the same.
 */
function RowText({ text, cr }: { text: string; cr: boolean }) {
  const pieces = text.split('\r');
  if (pieces.length === 1 && !cr) return <>{text === '' ? ' ' : text}</>;
  const mark = (key: string) => (
    <span key={key} className="brimvale-diff-cr" role="img" aria-label="carriage return" title="carriage return">
      CR
    </span>
  );
  return (
    <>
      {pieces.flatMap((piece, i) => (i === 0 ? [piece] : [mark(`m${i}`), piece]))}
      {cr && mark('end')}
    </>
  );
}

/**
 * One file's unified diff as numbered rows; whole-file rewrites as a computed comparison.
 * `problem`: what the preview's other rules find wrong with this file change, if anything.
 */
export function DiffViewer({ change, problem = null }: { change: FileChange; problem?: string | null }) {
  const [open, setOpen] = useState(true);
  const view = useMemo(() => buildDiffView(change.unifiedDiff), [change.unifiedDiff]);
  const counts = useMemo(() => countDiffLines(change.unifiedDiff), [change.unifiedDiff]);
  const fault = useMemo(() => diffFault(change.unifiedDiff), [change.unifiedDiff]);
  return (
    <section aria-label={`Diff of ${change.path}`} className="overflow-hidden rounded-xl border border-zinc-200 bg-(--bg-elev)">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className="flex w-full flex-wrap items-center gap-2 px-3 py-2 text-left hover:bg-zinc-50"
      >
        <ChevronRight size={14} aria-hidden className={cn('shrink-0 transition-transform', open && 'rotate-90')} />
        <span className="font-mono text-[12px] font-semibold break-all">{change.path}</span>
        <span className="min-w-0 flex-1 truncate text-[12px] text-zinc-500">{change.summary}</span>
        <span className="font-mono text-[11.5px] text-emerald-700">+{counts.additions}</span>
        <span className="font-mono text-[11.5px] text-rose-600">-{counts.deletions}</span>
        {view.mode === 'compare' && <Pill tone="info">compare view</Pill>}
        <Pill tone={riskTone[change.risk]}>{riskWord[change.risk]}</Pill>
        <Pill>{changeWord[change.changeType]}</Pill>
      </button>
      {(fault || problem) && (
        <div className="px-3 pb-2">
          <NoticeList
            title="Cannot be applied as shown"
            tone="error"
            messages={[...(fault ? [describeDiffFault(fault)] : []), ...(problem ? [problem] : [])]}
          />
        </div>
      )}
      {open && (
        <div className="brimvale-diff-shell">
          {view.rows.length > 0 ? (
            <div className="brimvale-diff-grid" role="table" aria-label={`Rows of ${change.path}`}>
              {view.rows.map((row) => (
                <div key={row.key} role="row" className={cn('brimvale-diff-row', `brimvale-diff-row-${row.kind}`)}>
                  <span role="cell" className="brimvale-diff-line-number">
                    {row.oldLine ?? ''}
                  </span>
                  <span role="cell" className="brimvale-diff-line-number">
                    {row.newLine ?? ''}
                  </span>
                  <span role="cell" className="brimvale-diff-sign">
                    {sign[row.kind]}
                  </span>
                  <span role="cell" className="brimvale-diff-code">
                    <RowText text={row.text} cr={row.cr === true} />
                  </span>
                </div>
              ))}
            </div>
          ) : (
            <pre className="brimvale-diff-raw">{change.unifiedDiff}</pre>
          )}
        </div>
      )}
    </section>
  );
}
