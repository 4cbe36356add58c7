import { cva, type VariantProps } from 'class-variance-authority';
import type { ButtonHTMLAttributes } from 'react';
import { cn } from '../lib/cn';

export const buttonVariants = cva(
  'inline-flex h-8 items-center justify-center gap-1.5 rounded-md px-2.5 text-[12.5px] font-medium ' +
    'whitespace-nowrap transition-colors outline-none focus-visible:ring-[3px] ' +
    'focus-visible:ring-(--cyan-glow) disabled:pointer-events-none disabled:opacity-50',
  {
    variants: {
      variant: {
        primary:
          'border border-(--amber-deep) bg-(--amber) text-amber-950 shadow-[0_6px_18px_-8px_var(--amber-glow)] hover:bg-(--amber-deep) ' +
          'disabled:border-zinc-300 disabled:bg-zinc-200 disabled:text-zinc-500 disabled:opacity-100 disabled:shadow-none',
        secondary: 'border border-zinc-300 bg-white text-zinc-900 hover:bg-zinc-100',
        danger: 'bg-rose-700 text-white hover:bg-rose-800',
        ghost: 'text-zinc-700 hover:bg-zinc-100',
      },
    },
    defaultVariants: { variant: 'primary' },
  },
);

export type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement> & VariantProps<typeof buttonVariants>;

/** The shared button: four variants, primary by default; the caller's classes win on a conflict. */
export function Button({ className, variant, type = 'button', ...props }: ButtonProps) {
  return <button type={type} className={cn(buttonVariants({ variant }), className)} {...props} />;
}
