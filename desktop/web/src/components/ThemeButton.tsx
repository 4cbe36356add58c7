import { Moon, Sun } from 'lucide-react';
import type { ColorScheme } from '../lib/theme';
import { clsx } from 'clsx';

/** The colour scheme toggle: it names the scheme it switches to. */
export function ThemeButton({
  scheme,
  onToggle,
  className,
}: {
  scheme: ColorScheme;
  onToggle: () => void;
  className?: string;
}) {
  const label = scheme === 'dark' ? 'Switch to light mode' : 'Switch to dark mode';
  return (
    <button type="button" aria-label={label} title={label} onClick={onToggle} className={className}>
      {scheme === 'dark' ? <Sun size={15} aria-hidden /> : <Moon size={15} aria-hidden />}
    </button>
  );
}

export function Spinner({ className, size = 14 }: { className?: string; size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      aria-hidden="true"
      className={clsx('brimvale-spinner shrink-0', className)}
      fill="none"
    >
      <circle cx="12" cy="12" r="9" stroke="currentColor" strokeOpacity="0.25" strokeWidth="3" />
      <path d="M21 12a9 9 0 0 0-9-9" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
    </svg>
  );
}
