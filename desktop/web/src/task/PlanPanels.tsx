import { BookOpen, Check, FileText, RefreshCw, Sparkles } from 'lucide-react';
import { useState } from 'react';
import { Button } from '../components/Button';
import { Pill } from '../components/ui';
import { planLenses, planLensFor, type PlanLens } from './planLenses';
import { cn } from '../lib/cn';
import type { GitBranchPreflightResult, GitHubActiveTask } from '../lib/records';
import type { ActiveTaskFileContextPack, ActiveTaskWorkPlan, WorkspaceScanResult } from '../lib/schemas';
import { localDateTime } from '../lib/time';
import { plural, planSourceLabel } from './gates';
import { BusyIcon, Hint, StageCard, StageMessage, type StageStatus } from './parts';

export type WorkPlanPanelProps = StageStatus & {
  task: GitHubActiveTask;
  scan: WorkspaceScanResult | null;
  pack: ActiveTaskFileContextPack | null;
  preflight: GitBranchPreflightResult | null;
  /** The AI readiness says ready: the provider can draft and its account is signed in. */
  aiReady: boolean;
  plan: ActiveTaskWorkPlan | null;
  lens: string;
  seed: string;
  onLens: (id: string) => void;
  onSeed: (seed: string) => void;
  onLoad: () => void;
  onDraft: () => void;
};

const riskColour = { low: 'text-cyan-700', balanced: 'text-cyan-700', wide: 'text-amber-700' } as const;

function PlanLensCard({ lens, selected, onSelect }: { lens: PlanLens; selected: boolean; onSelect: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onSelect}
      className={cn(
        'relative flex flex-col gap-2 rounded-xl border bg-(--bg-elev) p-4 text-left transition-colors',
        selected ? 'border-(--amber-deep) ring-4 ring-(--amber-glow)' : 'border-zinc-200 hover:border-zinc-300',
      )}
    >
      {lens.recommended && (
        <span className="absolute -top-2.5 right-3 rounded-full bg-(--amber) px-2 font-mono text-[10px] font-semibold text-amber-950">
          Recommended
        </span>
      )}
      <span className="flex items-center gap-2">
        <span
          aria-hidden="true"
          className={cn('size-3 rounded-full border-2', selected ? 'border-(--amber-deep) bg-(--amber)' : 'border-zinc-300')}
        />
        <span className="text-[14px] font-semibold">{lens.title}</span>
      </span>
      <span className="text-[12px] text-zinc-600">{lens.subtitle}</span>
      <span className="flex flex-wrap gap-x-3 gap-y-1 font-mono text-[11px] text-zinc-600">
        <span>
          <b className="text-zinc-900">{lens.steps}</b> steps
        </span>
        <span>
          <b className="text-zinc-900">{lens.patchSize}</b> patch size
        </span>
        <span>
          · <b className={riskColour[lens.riskTone]}>{lens.risk}</b> risk
        </span>
      </span>
      <span className="mt-1 border-t border-zinc-200 pt-2">
        <span className="block font-mono text-[10px] tracking-[0.12em] text-zinc-500 uppercase">First step</span>
        <span className="mt-0.5 flex gap-2 text-[12px]">
          <span className="font-mono text-zinc-400">01</span>
          {lens.firstStep}
        </span>
      </span>
      <span className="text-[11.5px] text-zinc-500 italic">{lens.note}</span>
    </button>
  );
}

const plural_s = (n: number) => (n === 1 ? '' : 's');

function PlanChooser(props: WorkPlanPanelProps) {
  const { task, scan, pack, busy } = props;
  const lens = planLensFor(props.lens);
  const contextFigure =
    pack && pack.files.length > 0
      ? `${pack.files.length} file${plural_s(pack.files.length)} in context`
      : scan
        ? `${scan.files.length} file${plural_s(scan.files.length)} indexed`
        : 'workspace scan required';
  return (
    <section aria-label="Plan approach" className="flex flex-col gap-4">
      <header>
        <p className="font-mono text-[10.5px] tracking-[0.14em] text-zinc-500 uppercase">Stage 5 of 10 · Plan</p>
        <h2 className="mt-1 text-[20px] font-bold tracking-tight">How should Codex approach this?</h2>
        <p className="mt-1 max-w-3xl text-[13px] text-zinc-600">
          Pick a planning lens. The agent drafts a read-only plan you can inspect, edit, or discard; no files are touched
          until you approve a patch.
        </p>
      </header>
      <div className="grid gap-3 pt-2 md:grid-cols-3">
        {planLenses.map((candidate) => (
          <PlanLensCard
            key={candidate.id}
            lens={candidate}
            selected={candidate.id === lens.id}
            onSelect={() => props.onLens(candidate.id)}
          />
        ))}
      </div>
      <label className="flex flex-col gap-1.5">
        <span className="text-[12.5px] font-semibold">
          Seed <span className="font-normal text-zinc-500">(optional)</span>
          <span className="ml-2 text-[12px] font-normal text-zinc-500">Hint, constraint, or fact the agent should respect</span>
        </span>
        <textarea
          value={props.seed}
          onChange={(event) => props.onSeed(event.target.value)}
          rows={3}
          placeholder={'e.g. "Don\'t introduce new dependencies." · "Keep the existing aria-live announcement."'}
          className="rounded-lg border border-zinc-300 bg-(--bg-elev) px-3 py-2 text-[13px] outline-none focus:border-(--cyan-deep) focus:ring-3 focus:ring-(--cyan-glow)"
        />
      </label>
      <StageMessage message={props.message} tone={props.tone} />
      <div>
        <p className="mb-1.5 text-[12.5px] font-semibold">Codex will read</p>
        <div className="flex flex-wrap gap-1.5">
          <Pill>issue #{task.number}</Pill>
          <Pill>{task.branchName}</Pill>
          <Pill>{contextFigure}</Pill>
          <Pill>base {props.preflight?.baseBranch ?? 'main'}</Pill>
        </div>
      </div>
      <div className="flex flex-wrap items-center gap-3">
        {!scan ? (
          <span className="text-[12.5px] text-amber-700">Scan the workspace before drafting a plan</span>
        ) : props.aiReady ? (
          <span className="flex items-center gap-1.5 text-[12.5px] text-emerald-700">
            <Check size={14} aria-hidden /> Codex runtime ready
          </span>
        ) : (
          <span className="text-[12.5px] text-amber-700">
            Codex runtime not ready: the draft will be the local plan. Finish the AI Provider step to draft with Codex.
          </span>
        )}
        <span className="flex-1" />
        <Button variant="secondary" disabled={busy} onClick={props.onLoad}>
          Load saved draft
        </Button>
        <Button disabled={busy || !scan} onClick={props.onDraft}>
          <BusyIcon busy={busy}>
            <Sparkles size={14} aria-hidden />
          </BusyIcon>
          Draft {lens.title.toLowerCase()} plan
        </Button>
      </div>
    </section>
  );
}

const stepMark = {
  success: ['✓', 'bg-emerald-100 text-emerald-700'],
  neutral: ['✓', 'bg-zinc-100 text-zinc-500'],
  warning: ['!', 'bg-amber-100 text-amber-700'],
  error: ['x', 'bg-rose-100 text-rose-700'],
} as const;

function PlanSection({ title, count, children }: { title: string; count?: string; children: React.ReactNode }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="flex items-center gap-2 text-[12.5px] font-semibold">
        {title}
        {count && <span className="font-mono text-[11px] font-normal text-zinc-500">{count}</span>}
      </h3>
      {children}
    </section>
  );
}

function PlanView(props: WorkPlanPanelProps & { plan: ActiveTaskWorkPlan }) {
  const { plan, task, busy } = props;
  return (
    <StageCard
      label="Active task work plan"
      title="Active task work plan"
      aside={
        <>
          <Pill tone="info">{planSourceLabel(plan)}</Pill>
          <Pill>generated {localDateTime(plan.generatedAt)}</Pill>
          <Pill tone="success">complete</Pill>
          <Button variant="secondary" disabled={busy} onClick={props.onLoad}>
            Load
          </Button>
          <Button disabled={busy || !props.scan} onClick={props.onDraft}>
            <RefreshCw size={14} aria-hidden className={busy ? 'brimvale-spinner' : undefined} /> Refresh plan
          </Button>
        </>
      }
    >
      <StageMessage message={props.message} tone={props.tone} />
      <PlanSection title="Objective" count={[task.repositoryFullName, `#${task.number}`, task.branchName].join(' · ')}>
        <p className="text-[13px] font-semibold">{plan.objective}</p>
        <p className="text-[12.5px] text-zinc-600">{plan.contextSummary}</p>
        {plan.issueBodySummary && (
          <pre className="rounded-lg border border-zinc-200 bg-zinc-50 px-3 py-2 font-mono text-[11.5px] break-words whitespace-pre-wrap">
            {plan.issueBodySummary}
          </pre>
        )}
      </PlanSection>
      <PlanSection title="Likely file targets" count={plural(plan.fileTargets.length, 'target')}>
        {plan.fileTargets.length === 0 ? (
          <Hint>No strong file target detected yet.</Hint>
        ) : (
          <ul className="flex flex-col gap-1">
            {plan.fileTargets.slice(0, 10).map((target) => (
              <li key={target.path} className="text-[12.5px]">
                <span className="font-mono text-zinc-900">{target.path}</span>
                <span className="ml-2 text-zinc-500">{target.reason}</span>
              </li>
            ))}
          </ul>
        )}
      </PlanSection>
      <PlanSection title="Implementation steps" count={plural(plan.steps.length, 'step')}>
        <ol className="flex flex-col gap-1.5">
          {plan.steps.map((step, index) => {
            const [mark, colour] = stepMark[step.tone];
            return (
              <li key={step.id} className="flex gap-2.5 text-[12.5px]">
                <span className={cn('grid size-5 shrink-0 place-items-center rounded-full font-mono text-[11px] font-bold', colour)}>
                  {mark}
                </span>
                <span className="font-mono text-zinc-400">{String(index + 1).padStart(2, '0')}</span>
                <span className="min-w-0">
                  <span className="font-semibold">{step.title}</span>
                  <span className="block text-zinc-600">{step.detail}</span>
                </span>
              </li>
            );
          })}
        </ol>
      </PlanSection>
      <PlanSection title="Validation available">
        {plan.validationCommands.length === 0 ? (
          <p className="flex gap-2 text-[12.5px] text-amber-700">
            <span className="font-bold">!</span> No structured validation command detected
            <span className="text-zinc-500">will skip unless user provides command</span>
          </p>
        ) : (
          <ul className="flex flex-col gap-1">
            {plan.validationCommands.map((command) => (
              <li key={`${command.label}:${command.command}`} className="text-[12.5px]">
                {command.label}
                <code className="ml-2 font-mono text-[11.5px] text-zinc-600">$ {command.command}</code>
              </li>
            ))}
          </ul>
        )}
      </PlanSection>
      <PlanSection title="Risks">
        <ul className="flex flex-col gap-1 text-[12.5px]">
          {plan.blockers.map((text, index) => (
            <li key={`b${index}`} className="text-rose-600">
              x {text}
            </li>
          ))}
          {plan.risks.map((text, index) => (
            <li key={`r${index}`} className="text-amber-700">
              ! {text}
            </li>
          ))}
          {plan.blockers.length === 0 && plan.risks.length === 0 && (
            <li className="text-emerald-700">✓ No plan blockers or notable risks.</li>
          )}
        </ul>
      </PlanSection>
    </StageCard>
  );
}

/** The plan stage: lenses and seed before a plan exists, the plan section by section after. */
export function WorkPlanPanel(props: WorkPlanPanelProps) {
  return props.plan ? <PlanView {...props} plan={props.plan} /> : <PlanChooser {...props} />;
}

export type FileContextPanelProps = StageStatus & {
  plan: ActiveTaskWorkPlan | null;
  pack: ActiveTaskFileContextPack | null;
  onLoad: () => void;
  onRead: () => void;
};

const fileName = (path: string) => path.split('/').filter((part) => part !== '').pop() ?? path;

export function FileContextPanel({ plan, pack, busy, message, tone, onLoad, onRead }: FileContextPanelProps) {
  const [chosen, setChosen] = useState<string | null>(null);
  const shownFile = pack ? (pack.files.find((file) => file.path === chosen) ?? pack.files[0] ?? null) : null;
  return (
    <StageCard
      label="File context pack"
      title={
        <>
          File context pack
          <Pill>{pack ? plural(pack.files.length, 'file') : `${plan?.fileTargets.length ?? 0} targets`}</Pill>
        </>
      }
      aside={
        <>
          <Button variant="secondary" disabled={busy || !plan} onClick={onLoad}>
            Load
          </Button>
          <Button disabled={busy || !plan || plan.fileTargets.length === 0} onClick={onRead}>
            <BusyIcon busy={busy}>
              <BookOpen size={14} aria-hidden />
            </BusyIcon>
            Read context files
          </Button>
        </>
      }
    >
      <StageMessage message={message} tone={tone} />
      {!plan && <Hint tone="warning">Draft a work plan before reading bounded file context.</Hint>}
      {plan && !pack && (
        <Hint>No file context pack yet. Read context files to capture read-only summaries for the proposal step.</Hint>
      )}
      {pack && pack.files.length === 0 && <Hint>No readable file context was captured.</Hint>}
      {pack && shownFile && (
        <div className="grid gap-3 md:grid-cols-[260px_minmax(0,1fr)]">
          <div className="flex flex-col gap-1">
            <p className="text-[12px] font-semibold">
              File context pack <span className="font-normal text-zinc-500">{plural(pack.files.length, 'file')}</span>
            </p>
            {pack.files.map((file) => (
              <button
                key={file.path}
                type="button"
                aria-pressed={file.path === shownFile.path}
                onClick={() => setChosen(file.path)}
                className={cn(
                  'flex flex-col rounded-lg border px-2.5 py-1.5 text-left',
                  file.path === shownFile.path ? 'border-cyan-400 bg-cyan-50' : 'border-zinc-200 hover:bg-zinc-50',
                )}
              >
                <span className="flex items-center gap-1.5 text-[12.5px] font-semibold">
                  <FileText size={13} aria-hidden className="text-zinc-500" />
                  {fileName(file.path)}
                </span>
                <span className="truncate font-mono text-[10.5px] text-zinc-500">
                  {file.path} · {file.lineCount}
                </span>
              </button>
            ))}
          </div>
          <div className="flex min-w-0 flex-col gap-2 rounded-lg border border-zinc-200 p-3">
            <p className="flex flex-wrap items-center gap-2 font-mono text-[12px]">
              {shownFile.path}
              <span className="text-zinc-500">{plural(shownFile.lineCount, 'line')}</span>
              <Pill>read-only summary</Pill>
            </p>
            <FileSection title="Detected signal">{shownFile.signals[0] ?? shownFile.summary}</FileSection>
            <FileSection title="Why this file matters">{shownFile.reason}</FileSection>
            <FileSection title="Summary">{shownFile.summary}</FileSection>
            {shownFile.signals.length > 0 && (
              <FileSection title="Signals">
                <pre className="font-mono text-[11.5px] whitespace-pre-wrap">{shownFile.signals.slice(0, 5).join('\n')}</pre>
              </FileSection>
            )}
          </div>
        </div>
      )}
    </StageCard>
  );
}

function FileSection({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <div>
      <p className="font-mono text-[10.5px] tracking-[0.12em] text-zinc-500 uppercase">{title}</p>
      <div className="text-[12.5px] break-words text-zinc-800">{children}</div>
    </div>
  );
}
