export type BrandMarkProps = {
  /** Edge length in pixels; 22 when not given. */
  size?: number;
  className?: string;
};

/** The brand mark: two interlocking rings with centre dots, cyan below left, amber above right. */
export function BrandMark({ size = 22, className }: BrandMarkProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 32 32"
      fill="none"
      aria-hidden="true"
      focusable="false"
      className={className}
      data-brand-mark=""
    >
      <circle cx="12" cy="20" r="9" stroke="var(--cyan)" strokeWidth="2.4" />
      <circle cx="12" cy="20" r="2.4" fill="var(--cyan)" />
      <circle cx="20" cy="12" r="9" stroke="var(--amber)" strokeWidth="2.4" />
      <circle cx="20" cy="12" r="2.4" fill="var(--amber)" />
    </svg>
  );
}
