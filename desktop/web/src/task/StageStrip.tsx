import { Check } from 'lucide-react';
import type { StageId } from '../approvals/logic';
import { cn } from '../lib/cn';
import type { ActiveTaskStage } from './stages';

/** The ten stages as numbered circles, then as tabs; both select a stage. */
export function StageStrip({
  stages,
  shown,
  onSelect,
}: {
  stages: ActiveTaskStage[];
  shown: StageId;
  onSelect: (id: StageId) => void;
}) {
  return (
    <div className="flex flex-col gap-3">
      <nav aria-label="Active task stages" className="rounded-xl border border-zinc-200 bg-(--bg-elev) px-3 pt-4 pb-3">
        <ol className="grid grid-cols-10">
          {stages.map((stage, index) => {
            const isShown = stage.id === shown;
            const done = stage.state === 'done';
            const circle = done
              ? 'border-emerald-600 bg-emerald-600 text-white'
              : isShown
                ? 'border-(--amber-deep) bg-(--amber) text-amber-950'
                : stage.state === 'blocked'
                  ? 'border-rose-500 bg-rose-50 text-rose-700'
                  : 'border-zinc-300 bg-zinc-100 text-zinc-500';
            return (
              <li key={stage.id} className="relative flex flex-col items-center gap-1.5">
                {index < stages.length - 1 && (
                  <span
                    aria-hidden="true"
                    className={cn(
                      'absolute top-4 left-[calc(50%+18px)] h-0.5 w-[calc(100%-36px)] rounded-full',
                      done && !isShown ? 'bg-emerald-500' : 'bg-zinc-200',
                    )}
                  />
                )}
                <button
                  type="button"
                  aria-label={`Stage ${stage.num}: ${stage.title} (${stage.state})`}
                  aria-current={isShown ? 'step' : undefined}
                  title={stage.detail}
                  onClick={() => onSelect(stage.id)}
                  className={cn(
                    'relative grid size-8 place-items-center rounded-full border-2 font-mono text-[12px] font-semibold transition-colors',
                    circle,
                    isShown && 'ring-4 ring-(--amber-glow)',
                  )}
                >
                  {done ? <Check size={15} strokeWidth={3} aria-hidden /> : stage.num}
                </button>
                <span className={cn('text-[11.5px]', isShown ? 'font-semibold text-zinc-950' : 'text-zinc-500')}>
                  {stage.label}
                </span>
              </li>
            );
          })}
        </ol>
      </nav>
      <div role="tablist" aria-label="Stage panels" className="flex flex-wrap gap-x-1 border-b border-zinc-200">
        {stages.map((stage) => {
          const isShown = stage.id === shown;
          const dot =
            stage.state === 'done'
              ? 'bg-emerald-500'
              : stage.state === 'current'
                ? 'bg-amber-500'
                : stage.state === 'blocked'
                  ? 'bg-rose-500'
                  : null;
          const label = stage.tabLabel ?? stage.label;
          // Every part keeps its width whatever loads and whichever tab is shown: the dot's slot is
          // always there, the label's cell is as wide as its bold form, and a tab that can carry a
          // count keeps room for one.
          return (
            <button
              key={stage.id}
              type="button"
              role="tab"
              aria-selected={isShown}
              onClick={() => onSelect(stage.id)}
              className={cn(
                '-mb-px flex items-center gap-1.5 border-b-2 px-2.5 py-2 text-[12.5px] transition-colors',
                isShown
                  ? 'border-(--amber-deep) text-zinc-950'
                  : 'border-transparent text-zinc-500 hover:text-zinc-800',
              )}
            >
              <span aria-hidden="true" className={cn('size-1.5 shrink-0 rounded-full', dot ?? 'bg-transparent')} />
              <span className="grid">
                <span aria-hidden="true" className="invisible col-start-1 row-start-1 font-semibold">
                  {label}
                </span>
                <span className={cn('col-start-1 row-start-1', isShown && 'font-semibold')}>{label}</span>
              </span>
              {(stage.countLabel != null || stage.counted) && (
                <span
                  className={cn(
                    'min-w-[5.5ch] rounded-full px-1.5 text-center font-mono text-[10.5px] tabular-nums',
                    stage.countLabel != null && 'bg-zinc-100 text-zinc-600',
                  )}
                >
                  {stage.countLabel}
                </span>
              )}
            </button>
          );
        })}
      </div>
    </div>
  );
}
