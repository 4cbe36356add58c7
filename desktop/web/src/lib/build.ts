/** The build record, written into the script when the page is built. The native side carries
 *  the same base version and build number. */
export const buildInfo = {
  baseVersion: '0.1.1',
  buildNumber: '2026061917',
  displayVersion: '0.1.1.2026061917',
  generatedAt: '2026-06-19T17:03:57.175Z',
} as const;

/** "0.1" for "0.1.1", "1" for "v1", the text itself when it has no pieces. */
export function shortVersion(version: string): string {
  let text = version.trim();
  if (text.startsWith('v') || text.startsWith('V')) text = text.slice(1);
  const pieces = text.split('.').filter((piece) => piece.length > 0);
  if (pieces.length >= 2) return `${pieces[0]}.${pieces[1]}`;
  if (pieces.length === 1) return pieces[0];
  return version;
}

/** The release date in US English ("Jun 19, 2026"), or "Unreleased" when the time does not parse.
 *  The date is the one in the user's time zone (`timeZone` names another, for tests). */
export function releaseDateLabel(time: string, timeZone?: string): string {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return 'Unreleased';
  return new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric', timeZone }).format(date);
}

export const shortVersionLabel = shortVersion(buildInfo.baseVersion);
