import { Activity, ChevronRight, ClipboardList, Lock, Sparkles } from 'lucide-react';
import { Fragment, useEffect } from 'react';
import { pollAge } from '../lib/time';
import type { TaskPolling } from '../workbench/derived';
import type { SetupStep } from '../workbench/state';

const nextSteps = [
  ['01', 'Claim Task', 'Move a Ready task into In Progress'],
  ['02', 'Local Workspace', 'Pick the local checkout, scan, trust'],
  ['03', 'Plan & Context', 'Brief, preflight, work plan, file pack'],
  ['04', 'Implement', 'Proposal -> patch preview -> apply'],
  ['05', 'Ship', 'Validate, commit, push, open PR'],
  ['06', 'Track & Feedback', 'PR status; respond to CI + reviews'],
] as const;

const dark = 'bg-[oklch(0.2_0.018_145)] text-[oklch(96%_0.005_90)] border-[oklch(0.3_0.018_145)]';
const kbd = 'rounded border border-white/25 bg-white/10 px-1.5 py-px font-mono text-[10.5px]';

function IdleFigure({ value, label, tone }: { value: string; label: string; tone?: 'green' | 'teal' }) {
  const colour = tone === 'green' ? 'text-emerald-600' : tone === 'teal' ? 'text-cyan-600' : 'text-zinc-950';
  return (
    <div className="rounded-xl border border-zinc-200 bg-(--bg-elev) px-4 py-3">
      <p className={`text-[26px] leading-none font-bold tabular-nums ${colour}`}>{value}</p>
      <p className="mt-1.5 font-mono text-[11px] text-zinc-500">{label}</p>
    </div>
  );
}

/**
 * The tip's words around the "Poll tasks" key badge: what the background polling does now, so
 * that it never says polling is off while the loop runs.
 */
export function pollingTip(polling: TaskPolling): [string, string] {
  if (polling === 'running')
    return [
      'Background polling checks the intake every 60s while this window is open. New issues land at the next poll, or at once when you press ',
      ' in the task inbox.',
    ];
  if (polling === 'mock') return ['Mock mode polls nothing: the intake holds the fixture tasks, and ', ' keeps them local.'];
  if (polling === 'appOnly')
    return [
      'Task polling runs only with the Organization GitHub App connection. With the connection chosen in setup, Brimvale selects no repository and polls no Project board, so ',
      ' in the task inbox stays off.',
    ];
  return [
    'Background polling starts once a repository is selected and Project Status setup is saved with an assignee. Until then, ',
    ' in the task inbox stays off.',
  ];
}

/** The task section while no task is claimed. */
export function IdleTaskView({
  eligible,
  polling,
  polledAt,
  steps,
  pendingApprovals,
  onOpenTaskIntake,
  onOpenApprovals,
}: {
  eligible: number;
  polling: TaskPolling;
  polledAt: number | null;
  steps: SetupStep[];
  pendingApprovals: number;
  onOpenTaskIntake: () => void;
  onOpenApprovals: () => void;
}) {
  // The key the button's badge names.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!event.ctrlKey || event.altKey || event.metaKey || event.shiftKey || event.key.toLowerCase() !== 'i') return;
      event.preventDefault();
      onOpenTaskIntake();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onOpenTaskIntake]);
  return (
    <div className="flex flex-col gap-5">
      <section aria-label="No task claimed" className={`relative overflow-hidden rounded-2xl border px-6 py-7 ${dark}`}>
        <div className="brimvale-empty-amber-glow pointer-events-none absolute -top-24 -right-8 size-80" />
        <Activity size={24} className="relative text-[oklch(0.82_0.13_195)]" aria-hidden />
        <h1 className="relative mt-3 text-[24px] font-bold tracking-tight">No task claimed.</h1>
        <p className="relative mt-1.5 max-w-2xl text-[13px] text-[oklch(74%_0.008_90)]">
          Brimvale is idle. To begin, claim an eligible task from the intake - that's the first GitHub mutation, and it
          gates here.
        </p>
        <div className="relative mt-5 flex flex-wrap gap-2.5">
          <button
            type="button"
            onClick={onOpenTaskIntake}
            className="inline-flex h-8 items-center gap-2 rounded-md border border-(--amber-deep) bg-(--amber) px-3 text-[12.5px] font-semibold text-[oklch(20%_0.05_80)]"
          >
            <ClipboardList size={14} aria-hidden /> Open task intake <span className={kbd}>Ctrl+I</span>
          </button>
          <button
            type="button"
            onClick={onOpenApprovals}
            className="inline-flex h-8 items-center gap-2 rounded-md border border-white/20 px-3 text-[12.5px] font-medium hover:bg-white/10"
          >
            <Lock size={14} aria-hidden /> Approval inbox
            {pendingApprovals > 0 && <span className={kbd}>{pendingApprovals}</span>}
          </button>
        </div>
      </section>

      <div className="grid grid-cols-2 gap-3 xl:grid-cols-4">
        <IdleFigure value={String(eligible)} label="eligible tasks ready" />
        <IdleFigure value={pollAge(polledAt)} label="since last poll" />
        <IdleFigure
          value={`${steps.filter((step) => step.done).length}/${steps.length}`}
          label="setup checks passing"
          tone="green"
        />
        <IdleFigure value={String(pendingApprovals)} label="gates awaiting approval" tone="teal" />
      </div>

      <section aria-label="What happens after you claim">
        <h2 className="mb-2.5 font-mono text-[11px] tracking-[0.14em] text-zinc-500 uppercase">
          What happens after you claim
        </h2>
        <div className="grid gap-2 sm:grid-cols-2 xl:grid-cols-[repeat(6,minmax(0,1fr))]">
          {nextSteps.map(([number, title, detail], index) => (
            <Fragment key={number}>
              <div className="relative rounded-lg border border-zinc-200 bg-(--bg-elev) px-3 py-2.5">
                <p className="font-mono text-[10.5px] text-zinc-500">{number}</p>
                <p className="text-[12.5px] font-semibold">{title}</p>
                <p className="text-[11.5px] text-zinc-600">{detail}</p>
                {index < nextSteps.length - 1 && (
                  <ChevronRight
                    size={14}
                    aria-hidden
                    className="absolute top-1/2 -right-[11px] z-10 hidden -translate-y-1/2 text-zinc-400 xl:block"
                  />
                )}
              </div>
            </Fragment>
          ))}
        </div>
      </section>

      <aside aria-label="Task polling tip" className={`flex items-center gap-2.5 rounded-xl border px-4 py-3 text-[12.5px] ${dark}`}>
        <Sparkles size={15} className="shrink-0 text-(--amber)" aria-hidden />
        <p>
          <strong>Tip</strong> · {pollingTip(polling)[0]}
          <span className={kbd}>Poll tasks</span>
          {pollingTip(polling)[1]}
        </p>
      </aside>
    </div>
  );
}
