import { ChevronRight } from 'lucide-react';
import { useMemo, useState } from 'react';
import { Pill } from '../components/ui';
import { cn } from '../lib/cn';
import { buildDiffView, countDiffLines, describeDiffFault, diffFault, type DiffRow } from '../lib/diff';
import { directionRuns, holdsBidiControls, quotedPath, rowPieces, type RowPiece } from '../lib/diffMarks';
import { alikeLabel, alikeNote } from '../lib/diffNotes';
import type { ActiveTaskPatchPreview } from '../lib/schemas';
import { NoticeList } from './parts';

type FileChange = ActiveTaskPatchPreview['files'][number];

const riskTone = { high: 'error', medium: 'warning', low: 'success' } as const;
const riskWord = { high: 'High', medium: 'Medium', low: 'Low' } as const;
const changeWord = { create: 'Create', delete: 'Delete', modify: 'Modify' } as const;
const sign = { add: '+', remove: '-', hunk: '', meta: '', context: '' } as const;

const BIDI_WARNING =
  'This diff holds characters that change the direction of the text around them (marked in the rows below). ' +
  'Code can read differently here than a compiler reads it: check every marked line.';

/**
 * A text drawn in the order it is written: each run of right-to-left letters isolated, so that it
 * reads right to left without turning the code around it.
 */
function Isolated({ text }: { text: string }) {
  const runs = directionRuns(text);
  if (runs.length === 1 && !runs[0].rtl) return <>{text}</>;
  return (
    <>
      {runs.map((run, i) =>
        run.rtl ? (
          <bdi key={i} dir="rtl">
            {run.text}
          </bdi>
        ) : (
          run.text
        ),
      )}
    </>
  );
}

/**
 * A row's text as it draws (`rowPieces`): every character that would draw as nothing or as
 * something else as a mark (its short name drawn, its name read out and shown on hover), and the
 * span that differs from a row that looks the same outlined. Marks stand beside the text and are
 * never part of a copied line. The row reads left to right in the order it is written, whatever
 * its letters.
 */
function RowText({ pieces }: { pieces: readonly RowPiece[] }) {
  if (pieces.length === 0) return <>{' '}</>;
  return (
    <>
      {pieces.map((piece, i) => {
        if (piece.kind === 'text')
          return piece.differs || piece.trailing ? (
            <span
              key={i}
              className={cn(piece.differs && 'brimvale-diff-differs', piece.trailing && 'brimvale-diff-trailing')}
              title={piece.trailing ? 'white space at the end of the line' : undefined}
            >
              <Isolated text={piece.text} />
            </span>
          ) : (
            <Isolated key={i} text={piece.text} />
          );
        if (piece.kind === 'mark')
          return (
            <span
              key={i}
              className={cn('brimvale-diff-mark', piece.differs && 'brimvale-diff-differs')}
              role="img"
              aria-label={piece.label}
              title={piece.title}
            >
              {piece.short}
            </span>
          );
        // The note of a span that differs is drawn below the row (`RowNote`), not in its code.
        return null;
      })}
    </>
  );
}

/** What differs from the row of the other side that looks the same, on a line of its own below the code. */
function RowNote({ row }: { row: DiffRow }) {
  const note = alikeNote(row);
  if (note == null) return null;
  return (
    <span className="brimvale-diff-note" role="note" aria-label={alikeLabel(row) ?? undefined}>
      <span className="brimvale-diff-note-label">differs:</span> {note}
    </span>
  );
}

/**
 * One file's unified diff as numbered rows; a one-hunk rewrite as the line diff of its two sides,
 * at its own lines. Its path is drawn as git prints it, and a warning stands above a diff that
 * holds direction controls. `problem`: what the preview's other rules find wrong with this file
 * change, if anything.
 */
export function DiffViewer({ change, problem = null }: { change: FileChange; problem?: string | null }) {
  const [open, setOpen] = useState(true);
  const view = useMemo(() => buildDiffView(change.unifiedDiff), [change.unifiedDiff]);
  const counts = useMemo(() => countDiffLines(change.unifiedDiff), [change.unifiedDiff]);
  const fault = useMemo(() => diffFault(change.unifiedDiff), [change.unifiedDiff]);
  const bidi = useMemo(() => holdsBidiControls(view.rows), [view.rows]);
  const pieces = useMemo(() => view.rows.map(rowPieces), [view.rows]);
  // Lines after the last hunk that git passes over (a `git format-patch` signature) stand below the rows.
  const trailer = view.rows.flatMap((row, index) => (row.trailing ? [{ row, pieces: pieces[index] }] : []));
  const path = quotedPath(change.path);
  return (
    <section aria-label={`Diff of ${path}`} className="overflow-hidden rounded-xl border border-zinc-200 bg-(--bg-elev)">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className="flex w-full flex-wrap items-center gap-2 px-3 py-2 text-left hover:bg-zinc-50"
      >
        <ChevronRight size={14} aria-hidden className={cn('shrink-0 transition-transform', open && 'rotate-90')} />
        <span className="font-mono text-[12px] font-semibold break-all">{path}</span>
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
      {bidi && (
        <div className="px-3 pb-2">
          <NoticeList title="Text direction controls" tone="warning" messages={[BIDI_WARNING]} />
        </div>
      )}
      {open && (
        <div className="brimvale-diff-shell">
          {view.rows.length === 0 ? (
            <pre className="brimvale-diff-raw">{change.unifiedDiff}</pre>
          ) : (
            <>
              <div className="brimvale-diff-grid" role="table" aria-label={`Rows of ${path}`}>
                {view.rows.map((row, index) =>
                  row.trailing ? null : (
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
                        <RowText pieces={pieces[index]} />
                        <RowNote row={row} />
                      </span>
                    </div>
                  ),
                )}
              </div>
              {trailer.length > 0 && (
                <div className="brimvale-diff-trailer" role="note" aria-label={`Lines after the diff of ${path}, which git passes over`}>
                  {trailer.map(({ row, pieces: text }) => (
                    <div key={row.key}>
                      <RowText pieces={text} />
                    </div>
                  ))}
                </div>
              )}
            </>
          )}
        </div>
      )}
    </section>
  );
}
