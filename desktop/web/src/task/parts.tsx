// Small pieces the stage panels share: the stage message, label/value rows, notices and cards.
import { AlertTriangle, CheckCircle2, Clock, XCircle } from 'lucide-react';
import type { ReactNode } from 'react';
import { Spinner } from '../components/ThemeButton';
import { Notice, Pill, type Tone as UiTone } from '../components/ui';
import { cn } from '../lib/cn';

export type StageTone = 'success' | 'warning' | 'error';

/** What a stage panel shows of its stage's last operation: busy, and the message in its tone. */
export type StageStatus = { busy: boolean; message: string | null; tone: StageTone };

/** The status part of a stage's state group, to spread into a panel's props. */
export const stageStatus = ({ busy, message, tone }: StageStatus): StageStatus => ({ busy, message, tone });

/** A stage's message in its tone; an error is announced. */
export function StageMessage({ message, tone }: { message: string | null; tone: StageTone }) {
  if (message == null || message === '') return null;
  return (
    <Notice tone={tone} alert={tone === 'error'}>
      {message}
    </Notice>
  );
}

/** A card of a stage panel: a title line with its pills and buttons, then the body. */
export function StageCard({
  title,
  subtitle,
  aside,
  children,
  className,
  label,
}: {
  title: ReactNode;
  subtitle?: ReactNode;
  aside?: ReactNode;
  children?: ReactNode;
  className?: string;
  label?: string;
}) {
  return (
    <section
      aria-label={label}
      className={cn('rounded-xl border border-zinc-200 bg-(--bg-elev) shadow-[var(--card-shadow)]', className)}
    >
      <header className="flex flex-wrap items-center gap-x-3 gap-y-2 border-b border-zinc-200 px-4 py-3">
        <div className="min-w-0 flex-1">
          <h2 className="flex flex-wrap items-center gap-2 text-[13.5px] font-semibold text-zinc-950">{title}</h2>
          {subtitle != null && <p className="mt-0.5 text-[12px] text-zinc-500">{subtitle}</p>}
        </div>
        {aside != null && <div className="flex flex-wrap items-center gap-2">{aside}</div>}
      </header>
      {children != null && <div className="flex flex-col gap-3 p-4">{children}</div>}
    </section>
  );
}

/** Label and value rows of a card. */
export function Rows({ rows }: { rows: [string, ReactNode][] }) {
  return (
    <dl className="grid grid-cols-[minmax(110px,max-content)_minmax(0,1fr)] gap-x-4 gap-y-1.5 text-[12.5px]">
      {rows.map(([label, value]) => (
        <div key={label} className="contents">
          <dt className="text-zinc-500">{label}</dt>
          <dd className="min-w-0 font-mono text-[12px] break-words text-zinc-900">{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** A titled box in a tone with one line per message. */
export function NoticeList({ title, messages, tone }: { title: string; messages: readonly string[]; tone: 'error' | 'warning' }) {
  if (messages.length === 0) return null;
  return (
    <div
      className={cn(
        'rounded-lg border px-3 py-2.5 text-[12.5px]',
        tone === 'error' ? 'border-rose-300 bg-rose-50 text-rose-900' : 'border-amber-300 bg-amber-50 text-amber-900',
      )}
    >
      <p className="mb-1 font-mono text-[10.5px] font-semibold tracking-[0.12em] uppercase">{title}</p>
      <ul className="flex flex-col gap-1">
        {messages.map((message, index) => (
          <li key={index} className="flex gap-2 break-words whitespace-pre-wrap">
            <AlertTriangle size={13} aria-hidden className="mt-0.5 shrink-0" />
            <span className="min-w-0">{message}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

/** A line of guidance in a tone, without a box. */
export function Hint({ tone = 'neutral', children }: { tone?: 'neutral' | 'warning' | 'error' | 'success'; children: ReactNode }) {
  const colour = {
    neutral: 'text-zinc-600',
    warning: 'text-amber-700',
    error: 'text-rose-600',
    success: 'text-emerald-700',
  }[tone];
  return <p className={cn('text-[12.5px] break-words', colour)}>{children}</p>;
}

export function ToneIcon({ tone, size = 15 }: { tone: 'success' | 'warning' | 'error' | 'pending'; size?: number }) {
  if (tone === 'success') return <CheckCircle2 size={size} aria-hidden className="shrink-0 text-emerald-600" />;
  if (tone === 'warning') return <AlertTriangle size={size} aria-hidden className="shrink-0 text-amber-600" />;
  if (tone === 'error') return <XCircle size={size} aria-hidden className="shrink-0 text-rose-600" />;
  return <Clock size={size} aria-hidden className="shrink-0 text-zinc-400" />;
}

/** A pill in a tone named by the stage logic. */
export function TonePill({ tone, children }: { tone: 'success' | 'warning' | 'error' | 'neutral' | 'info'; children: ReactNode }) {
  return <Pill tone={tone as UiTone}>{children}</Pill>;
}

/** A button's leading icon, or a spinner while it works. */
export function BusyIcon({ busy, children }: { busy: boolean; children: ReactNode }) {
  return busy ? <Spinner size={13} /> : <>{children}</>;
}

/** A dark, monospace block of text (console output, diff fallback). */
export function Console({ children, className }: { children: string; className?: string }) {
  return (
    <pre
      className={cn(
        'max-h-56 overflow-auto rounded-lg bg-[oklch(0.2_0.018_145)] px-3 py-2.5 font-mono text-[11.5px] leading-relaxed break-words whitespace-pre-wrap text-[oklch(90%_0.01_90)]',
        className,
      )}
    >
      {children}
    </pre>
  );
}

/** A row of a checklist: icon by tone, title, detail and a trailing pill. */
export function CheckRow({
  tone,
  title,
  detail,
  pill,
}: {
  tone: 'success' | 'warning' | 'error' | 'pending';
  title: ReactNode;
  detail?: ReactNode;
  pill?: ReactNode;
}) {
  return (
    <li className="flex items-start gap-2.5 rounded-lg border border-zinc-200 px-3 py-2">
      <span className="mt-0.5">
        <ToneIcon tone={tone} />
      </span>
      <div className="min-w-0 flex-1">
        <p className="text-[12.5px] font-semibold text-zinc-900">{title}</p>
        {detail != null && <p className="font-mono text-[11.5px] break-words text-zinc-500">{detail}</p>}
      </div>
      {pill}
    </li>
  );
}
