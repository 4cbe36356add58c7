import type { ReactNode } from 'react';
import { cn } from '../lib/cn';

export type Tone = 'success' | 'warning' | 'error' | 'info' | 'neutral';

const toneBox: Record<Tone, string> = {
  success: 'border-emerald-300 bg-emerald-50 text-emerald-900',
  warning: 'border-amber-300 bg-amber-50 text-amber-900',
  error: 'border-rose-300 bg-rose-50 text-rose-900',
  info: 'border-zinc-300 bg-zinc-50 text-zinc-700',
  neutral: 'border-zinc-200 bg-zinc-50 text-zinc-700',
};

/** A message box coloured by its tone; the text is shown as text. */
export function Notice({
  tone,
  children,
  alert = false,
  className,
}: {
  tone: Tone;
  children: ReactNode;
  alert?: boolean;
  className?: string;
}) {
  return (
    <div
      role={alert ? 'alert' : 'status'}
      className={cn(
        'rounded-lg border px-3 py-2 text-[12.5px] leading-relaxed break-words whitespace-pre-wrap',
        toneBox[tone],
        className,
      )}
    >
      {children}
    </div>
  );
}

const pillTone: Record<Tone, string> = {
  success: 'border-emerald-300 bg-emerald-50 text-emerald-800',
  warning: 'border-amber-300 bg-amber-50 text-amber-800',
  error: 'border-rose-300 bg-rose-50 text-rose-700',
  info: 'border-cyan-300 bg-cyan-50 text-cyan-800',
  neutral: 'border-zinc-300 bg-zinc-100 text-zinc-600',
};

export function Pill({ tone = 'neutral', children, className }: { tone?: Tone; children: ReactNode; className?: string }) {
  return (
    <span
      className={cn(
        'inline-flex h-5 shrink-0 items-center gap-1.5 rounded-full border px-2 font-mono text-[10.5px] whitespace-nowrap',
        pillTone[tone],
        className,
      )}
    >
      {children}
    </span>
  );
}

export function Dot({ tone = 'neutral', className }: { tone?: Tone; className?: string }) {
  const colour: Record<Tone, string> = {
    success: 'bg-emerald-500',
    warning: 'bg-amber-500',
    error: 'bg-rose-500',
    info: 'bg-cyan-500',
    neutral: 'bg-zinc-400',
  };
  return <span aria-hidden="true" className={cn('inline-block size-1.5 shrink-0 rounded-full', colour[tone], className)} />;
}

/** A raised panel with an optional header line. */
export function Panel({
  title,
  aside,
  children,
  className,
  label,
  id,
}: {
  title?: ReactNode;
  aside?: ReactNode;
  children: ReactNode;
  className?: string;
  label?: string;
  id?: string;
}) {
  return (
    <section
      id={id}
      aria-label={label}
      className={cn('rounded-xl border border-zinc-200 bg-(--bg-elev) shadow-[var(--card-shadow)]', className)}
    >
      {(title != null || aside != null) && (
        <header className="flex items-center justify-between gap-3 border-b border-zinc-200 px-4 py-2.5">
          <h2 className="text-[13px] font-semibold text-zinc-900">{title}</h2>
          {aside}
        </header>
      )}
      <div className="p-4">{children}</div>
    </section>
  );
}

export function Eyebrow({ children }: { children: ReactNode }) {
  return <p className="font-mono text-[10.5px] font-medium tracking-[0.14em] text-zinc-500 uppercase">{children}</p>;
}

/** A page header: eyebrow, title, description and an optional right side. */
export function PageHeader({
  eyebrow,
  title,
  description,
  aside,
}: {
  eyebrow: string;
  title: string;
  description?: ReactNode;
  aside?: ReactNode;
}) {
  return (
    <header className="mb-5 flex flex-wrap items-end justify-between gap-4">
      <div className="min-w-0 flex-1">
        <Eyebrow>{eyebrow}</Eyebrow>
        <h1 className="mt-1 text-[26px] leading-tight font-bold tracking-tight text-zinc-950">{title}</h1>
        {description != null && <p className="mt-1.5 max-w-3xl text-[13px] text-zinc-600">{description}</p>}
      </div>
      {aside != null && <div className="flex shrink-0 items-center gap-2">{aside}</div>}
    </header>
  );
}

/** A switch: a button with the role switch and a white knob. */
export function Switch({
  checked,
  onChange,
  disabled,
  label,
}: {
  checked: boolean;
  onChange: (value: boolean) => void;
  disabled?: boolean;
  label: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
      className={cn(
        'relative inline-flex h-5 w-9 shrink-0 items-center rounded-full border transition-colors disabled:cursor-not-allowed disabled:opacity-50',
        checked ? 'border-(--cyan-deep) bg-(--cyan-deep)' : 'border-zinc-300 bg-zinc-200',
      )}
    >
      <span
        className={cn(
          'brimvale-toggle-knob absolute size-3.5 rounded-full transition-transform',
          checked ? 'translate-x-[18px]' : 'translate-x-[2px]',
        )}
      />
    </button>
  );
}
