import { CheckCircle2, GitBranch, GitCommitHorizontal, GitPullRequest, Play, Upload, FileDiff } from 'lucide-react';
import { Notice } from '../components/ui';
import { pollAge } from '../lib/time';
import type { Tone } from './state';

const tonePill = (count: number) =>
  count === 0 ? 'bg-emerald-100 text-emerald-800' : 'bg-amber-200 text-amber-900';

function Figures({ cells }: { cells: [string, string][] }) {
  return (
    <div className="grid gap-2" style={{ gridTemplateColumns: `repeat(${cells.length}, minmax(0, 1fr))` }}>
      {cells.map(([value, label]) => (
        <div key={label} className="rounded-lg border border-zinc-200 bg-(--bg-elev) px-3 py-2.5">
          <p className="text-[20px] leading-none font-bold tabular-nums">{value}</p>
          <p className="mt-1 font-mono text-[10.5px] text-zinc-500">{label}</p>
        </div>
      ))}
    </div>
  );
}

const queueRows = [
  [GitBranch, 'Create or switch branch'],
  [FileDiff, 'Apply patch'],
  [Play, 'Run validation command'],
  [GitCommitHorizontal, 'Create local commit'],
  [Upload, 'Push branch to origin'],
  [GitPullRequest, 'Open pull request'],
] as const;

/** The right-hand column of the frame; until gates are queued for a task it shows its empty state. */
export function ApprovalPanel({
  pendingCount,
  message,
  tone,
}: {
  pendingCount: number;
  message: string | null;
  tone: Tone;
}) {
  return (
    <aside
      aria-label="Approval inbox side panel"
      className="sticky top-0 hidden h-screen flex-col gap-4 overflow-y-auto border-l border-zinc-200 bg-zinc-50/80 px-4 py-4 lg:flex"
    >
      <header className="flex items-center justify-between">
        <h2 className="text-[13px] font-semibold">Approval inbox</h2>
        <span className={`rounded-full px-2 font-mono text-[11px] ${tonePill(pendingCount)}`}>{pendingCount}</span>
      </header>
      {message != null && (
        <Notice tone={tone} alert={tone === 'error'}>
          {message}
        </Notice>
      )}
      <div className="relative overflow-hidden rounded-xl border border-zinc-200 bg-(--bg-elev) px-4 py-5 text-center">
        <div className="brimvale-empty-amber-glow pointer-events-none absolute -top-16 left-1/2 size-48 -translate-x-1/2" />
        <CheckCircle2 size={22} className="relative mx-auto text-emerald-600" aria-hidden />
        {pendingCount === 0 ? (
          <>
            <p className="relative mt-2 text-[14px] font-semibold">All clear.</p>
            <p className="relative mt-1 text-[12px] text-zinc-600">
              No gates queued. Side effects appear here the moment you queue them.
            </p>
          </>
        ) : (
          <>
            <p className="relative mt-2 text-[14px] font-semibold">{pendingCount} pending.</p>
            <p className="relative mt-1 text-[12px] text-zinc-600">
              Review queued side effects before Brimvale writes, runs, pushes, or opens PRs.
            </p>
          </>
        )}
      </div>
      <Figures
        cells={[
          ['7', 'approved today'],
          ['100%', 'applied cleanly'],
        ]}
      />
      <div>
        <p className="mb-2 font-mono text-[10px] tracking-[0.14em] text-zinc-500 uppercase">Queues here</p>
        <ul className="flex flex-col gap-1">
          {queueRows.map(([Icon, text]) => (
            <li key={text} className="flex items-center gap-2.5 rounded-md px-1 py-1 text-[12px] text-zinc-700">
              <Icon size={14} aria-hidden className="text-zinc-500" />
              {text}
            </li>
          ))}
        </ul>
      </div>
      <p className="mt-auto font-mono text-[10.5px] text-zinc-500">Read-only first · side effects only after approval.</p>
    </aside>
  );
}

const gates = [
  ['branch', 'Branch create / switch', 'Any new branch or checkout after preflight'],
  ['patch', 'Apply patch', 'Writes the reviewed diff to local files'],
  ['validation', 'Run validation', 'Executes a detected lint/test/typecheck command'],
  ['commit', 'Create commit', 'Stages changes and commits locally - no push'],
  ['push', 'Push to origin', 'Publishes the branch via the GitHub App'],
  ['pr', 'Open pull request', 'Creates the PR through brimvale-bot[bot]'],
  ['fb-patch', 'Apply feedback patch', 'Separate gate from the original patch'],
] as const;

/** The approval inbox page while nothing is queued for a task. */
export function ApprovalInboxEmpty({ polledAt }: { polledAt: number | null }) {
  return (
    <div className="flex flex-col gap-5">
      <header>
        <p className="font-mono text-[10.5px] tracking-[0.14em] text-zinc-500 uppercase">Workspace</p>
        <h1 className="mt-1 text-[26px] font-bold tracking-tight">Approval inbox</h1>
        <p className="mt-1.5 text-[13px] text-zinc-600">
          Every action with a side effect waits here - local writes, git ops, GitHub mutations. Approve or deny.
        </p>
      </header>
      <div className="relative overflow-hidden rounded-2xl border border-zinc-800 bg-[oklch(0.2_0.018_145)] px-6 py-7 text-[oklch(96%_0.005_90)]">
        <div className="brimvale-empty-amber-glow pointer-events-none absolute -top-24 -right-10 size-72" />
        <CheckCircle2 size={26} className="relative text-[oklch(0.82_0.13_195)]" aria-hidden />
        <p className="relative mt-3 text-[20px] font-bold">All clear.</p>
        <p className="relative mt-1 max-w-2xl text-[13px] text-[oklch(74%_0.008_90)]">
          No gates queued. Brimvale is read-only by default - actions only show up here once you queue them from a task
          view, and nothing executes until you approve.
        </p>
      </div>
      <Figures
        cells={[
          ['7', 'approved today'],
          ['100%', 'applied cleanly'],
          ['0', 'denied this week'],
          ['3', 'stale · cleared yesterday'],
        ]}
      />
      <section aria-label="What this inbox gates">
        <h2 className="mb-2.5 text-[13px] font-semibold">What this inbox gates</h2>
        <div className="grid gap-2.5 sm:grid-cols-2 xl:grid-cols-3">
          {gates.map(([tag, title, detail]) => (
            <div key={tag} className="rounded-lg border border-zinc-200 bg-(--bg-elev) px-3 py-2.5">
              <span
                className={`rounded-full px-2 font-mono text-[10.5px] ${
                  tag === 'patch' || tag === 'fb-patch' ? 'bg-amber-200 text-amber-900' : 'bg-zinc-200 text-zinc-700'
                }`}
              >
                {tag}
              </span>
              <p className="mt-1.5 text-[13px] font-semibold">{title}</p>
              <p className="text-[12px] text-zinc-600">{detail}</p>
            </div>
          ))}
        </div>
        <p className="mt-3 font-mono text-[11px] text-zinc-500">
          No gates queued · {polledAt == null ? 'not polled yet' : `polling ${pollAge(polledAt)} ago`}
        </p>
      </section>
    </div>
  );
}
