// Time texts of the page. Time stamps are whole Unix seconds; `now` is milliseconds.

export const nowSeconds = (now = Date.now()) => Math.floor(now / 1000);

/** Time left until a moment in Unix seconds: "0m", minutes, hours or days, each rounded up. */
export function timeUntil(seconds: number, now = Date.now()): string {
  const left = seconds * 1000 - now;
  if (left <= 0) return '0m';
  const minutes = Math.ceil(left / 60_000);
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.ceil(minutes / 60);
  if (hours < 24) return `${hours}h`;
  return `${Math.ceil(hours / 24)}d`;
}

function age(seconds: number, now: number) {
  const s = Math.max(0, nowSeconds(now) - seconds);
  const m = Math.floor(s / 60);
  const h = Math.floor(m / 60);
  return { s, m, h, d: Math.floor(h / 24) };
}

/** The short age of the last poll: "--" when never polled, else 59s, 1m, 3h, 2d. */
export function pollAge(polledAt: number | null | undefined, now = Date.now()): string {
  if (polledAt == null) return '--';
  const { s, m, h, d } = age(polledAt, now);
  if (s < 60) return `${s}s`;
  if (m < 60) return `${m}m`;
  if (h < 24) return `${h}h`;
  return `${d}d`;
}

/** "just now", "{n} min ago", "{n} hr ago", "{n} d ago". */
export function relativeTime(seconds: number, now = Date.now()): string {
  const { s, m, h, d } = age(seconds, now);
  if (s < 60) return 'just now';
  if (m < 60) return `${m} min ago`;
  if (h < 24) return `${h} hr ago`;
  return `${d} d ago`;
}

/** "just now", "{n}m ago", "{n}h ago", "{n}d ago". */
export function shortRelativeTime(seconds: number, now = Date.now()): string {
  const { s, m, h, d } = age(seconds, now);
  if (s < 60) return 'just now';
  if (m < 60) return `${m}m ago`;
  if (h < 24) return `${h}h ago`;
  return `${d}d ago`;
}

/** The local time of day of a Unix second as HH:MM:SS on a 24-hour clock. */
export function clock(seconds: number): string {
  const date = new Date(seconds * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

/** A number with the locale's thousands separators. */
export function grouped(value: number): string {
  return value.toLocaleString();
}

/** A Unix second as the web view's local date and time. */
export function localDateTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString();
}
