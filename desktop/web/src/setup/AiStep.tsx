import { AlertTriangle, ArrowRight, Check, CheckCircle2, ExternalLink as ExternalIcon, X } from 'lucide-react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import { Notice } from '../components/ui';
import { cn } from '../lib/cn';
import type { AiProviderReadiness } from '../lib/schemas';
import { grouped, relativeTime, timeUntil } from '../lib/time';
import type { WorkbenchGroups } from '../workbench/state';
import { SetupStepHeader } from './parts';

/** What the step knows of the readiness: the held answer, and whether reading it failed or runs. */
export type ReadinessCheck = Pick<WorkbenchGroups['ai'], 'readiness' | 'readFailed' | 'busy' | 'testing'>;

/** No readiness is held because the last read failed, and no read or account command runs now. */
export function checkFailed(ai: ReadinessCheck): boolean {
  return ai.readiness == null && ai.readFailed && !ai.busy && !ai.testing;
}

/** "Authenticated as …" and the session's time left, or why there is no account. */
export function accountLine(ai: ReadinessCheck, now = Date.now()): string {
  const { readiness } = ai;
  if (!readiness) {
    return checkFailed(ai) ? 'Could not check the local account session' : 'Checking local account session';
  }
  if (!readiness.accountAuthenticated) return 'Account session not connected';
  const details = readiness.runtimeDetails;
  let line = details?.accountEmail ? `Authenticated as ${details.accountEmail}` : 'Authenticated with ChatGPT';
  if (details?.sessionExpiresAt != null) line += ` · session expires in ${timeUntil(details.sessionExpiresAt, now)}`;
  return line;
}

/** The runtime row: name, version with one "v", home folder. */
export function runtimeLine(readiness: AiProviderReadiness | null): string {
  const details = readiness?.runtimeDetails;
  const name = details?.runtimeName || 'codex-cli';
  const raw = details?.runtimeVersion?.trim();
  const version = raw ? `v${raw.replace(/^v/i, '')}` : 'version unknown';
  return `${name} · ${version} · ${details?.runtimeHomePath || 'runtime home not found'}`;
}

export function lastCallLine(readiness: AiProviderReadiness | null, now = Date.now()): string {
  const last = readiness?.runtimeDetails?.lastCall;
  if (!last) return 'No Brimvale Codex calls yet';
  const parts = [relativeTime(last.completedAt, now), `${grouped(last.latencyMs)}ms`];
  if (last.tokens != null) parts.push(`${grouped(last.tokens)} tokens`);
  return parts.join(' · ');
}

type PillTone = 'neutral' | 'ready' | 'warning';

/** The runtime pill's words and colour. */
export function runtimePill(ai: ReadinessCheck): { text: string; tone: PillTone } {
  const { readiness } = ai;
  if (!readiness) {
    return checkFailed(ai) ? { text: 'Codex check failed', tone: 'warning' } : { text: 'Codex checking', tone: 'neutral' };
  }
  if (readiness.status === 'ready') return { text: 'Codex available', tone: 'ready' };
  return { text: `Codex ${readiness.status === 'unavailable' ? 'unavailable' : 'needs setup'}`, tone: 'warning' };
}

const pillLook: Record<PillTone, { pill: string; dot: string | null }> = {
  neutral: { pill: 'border-zinc-300 text-zinc-600', dot: null },
  ready: {
    pill: 'brimvale-runtime-status-pulse border-emerald-400 bg-emerald-50 text-emerald-800',
    dot: 'brimvale-runtime-status-dot bg-emerald-500',
  },
  warning: { pill: 'border-amber-400 bg-amber-50 text-amber-800', dot: 'bg-amber-500' },
};

function RuntimePill({ ai }: { ai: ReadinessCheck }) {
  const { text, tone } = runtimePill(ai);
  const look = pillLook[tone];
  return (
    <span className={cn('inline-flex h-6 items-center gap-1.5 rounded-full border px-2.5 font-mono text-[11px]', look.pill)}>
      {look.dot && <span className={cn('size-1.5 rounded-full', look.dot)} aria-hidden />}
      {text}
    </span>
  );
}

function Row({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-0.5 border-t border-zinc-200 py-2 first:border-t-0">
      <dt className="text-[11.5px] text-zinc-500">{label}</dt>
      <dd className="font-mono text-[12px] break-all text-zinc-800">{value}</dd>
    </div>
  );
}

export function AiRuntimePanel({
  ai,
  onTest,
  onConnect,
}: {
  ai: WorkbenchGroups['ai'];
  onTest: () => void;
  onConnect: () => void;
}) {
  const { readiness } = ai;
  const details = readiness?.runtimeDetails;
  const authenticated = readiness?.accountAuthenticated === true;
  const working = ai.busy || ai.testing;
  const organization = details?.organizationName || details?.organizationId;
  return (
    <section aria-label="AI provider setup" className="rounded-xl border border-zinc-200 bg-(--bg-elev) shadow-[var(--card-shadow)]">
      <header className="flex items-center justify-between border-b border-zinc-200 px-4 py-2.5">
        <h2 className="text-[13px] font-semibold">Runtime</h2>
        <RuntimePill ai={ai} />
      </header>
      <div className="flex flex-col gap-4 p-4">
        <div className="flex items-center gap-3">
          <span className="grid size-10 shrink-0 place-items-center rounded-lg bg-zinc-900 text-[16px] font-bold text-white">
            O
          </span>
          <div className="min-w-0 flex-1">
            <p className="flex items-center gap-1.5 text-[14px] font-semibold">
              Codex — OpenAI account session
              {authenticated && <CheckCircle2 size={15} className="text-emerald-600" aria-label="signed in" />}
            </p>
            <p className="truncate text-[12px] text-zinc-600">{accountLine(ai)}</p>
          </div>
          <Button variant="secondary" className="h-7" disabled={working} onClick={authenticated ? onTest : onConnect}>
            {working ? <Spinner size={13} /> : <ExternalIcon size={13} aria-hidden />}
            {authenticated ? 'Re-check' : 'Connect'}
          </Button>
        </div>
        <dl className="grid gap-x-6 sm:grid-cols-2">
          <Row label="Runtime" value={runtimeLine(readiness)} />
          <Row
            label="Account"
            value={`${details?.accountEmail || 'Unknown account'}${organization ? ` · org ${organization}` : ''}`}
          />
          <Row label="Default model" value={details?.defaultModel || 'Codex default'} />
          <Row label="Last call" value={lastCallLine(readiness)} />
        </dl>
        {ai.message != null && <Notice tone={readiness?.status === 'ready' ? 'success' : 'warning'}>{ai.message}</Notice>}
        {readiness && readiness.missing.length > 0 && (
          <ul className="grid gap-2 sm:grid-cols-2">
            {readiness.missing.map((item, index) => (
              <li
                key={index}
                className="flex items-start gap-2 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-[12px] text-amber-900"
              >
                <AlertTriangle size={14} className="mt-0.5 shrink-0" aria-hidden />
                <span className="break-words">{item}</span>
              </li>
            ))}
          </ul>
        )}
        {!authenticated && (
          <div className="border-t border-zinc-200 pt-3">
            <button
              type="button"
              disabled={working}
              onClick={onConnect}
              className="inline-flex items-center gap-1.5 text-[12.5px] font-semibold text-cyan-700 hover:underline disabled:opacity-50"
            >
              Connect Codex <ArrowRight size={14} aria-hidden />
            </button>
          </div>
        )}
      </div>
    </section>
  );
}

const fallbackRows = [
  ['plans', 'Work plans fall back to local deterministic rules', 'rule-based plan derived from issue body + scanner output', true],
  ['context', 'File context pack still works', 'purely local file reads + summaries', true],
  ['implementation', 'Implementation proposals require AI', 'patch generation pauses with a clear status', false],
  ['patch', 'Patch previews require AI', 'agent will not draft diffs without runtime', false],
] as const;

export function FallbackBehaviorPanel() {
  return (
    <section className="rounded-xl border border-zinc-200 bg-(--bg-elev) shadow-[var(--card-shadow)]">
      <header className="flex items-center justify-between border-b border-zinc-200 px-4 py-2.5">
        <h2 className="text-[13px] font-semibold">Fallback behavior</h2>
        <span className="font-mono text-[11px] text-zinc-500">when Codex is unavailable</span>
      </header>
      <ul className="flex flex-col">
        {fallbackRows.map(([id, title, detail, works]) => (
          <li key={id} className="flex items-start gap-3 border-t border-zinc-200 px-4 py-2.5 first:border-t-0">
            <span
              className={cn(
                'mt-0.5 grid size-5 shrink-0 place-items-center rounded-full',
                works ? 'bg-emerald-100 text-emerald-700' : 'bg-rose-100 text-rose-700',
              )}
            >
              {works ? <Check size={12} aria-hidden /> : <X size={12} aria-hidden />}
            </span>
            <span>
              <span className="block text-[12.5px] font-medium">{title}</span>
              <span className="block font-mono text-[11px] text-zinc-500">{detail}</span>
            </span>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function AiStep({
  ai,
  onTest,
  onConnect,
}: {
  ai: WorkbenchGroups['ai'];
  onTest: () => void;
  onConnect: () => void;
}) {
  return (
    <div className="flex flex-col gap-4">
      <SetupStepHeader
        eyebrow="Step 01 / AI Provider"
        title="Connect a local coding runtime"
        description="Brimvale uses your local Codex/OpenAI account session to generate work plans, implementation proposals, and patch previews. No API keys to manage; it talks to whatever runtime is already authenticated on this machine."
      />
      <AiRuntimePanel ai={ai} onTest={onTest} onConnect={onConnect} />
      <FallbackBehaviorPanel />
    </div>
  );
}
