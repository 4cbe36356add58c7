import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

/** Joins class names; on a conflict between utilities the later class wins. The sign-in screen
 *  joins fixed class lists with plain `clsx`, so its chunk carries no class merger. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
