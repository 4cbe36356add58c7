// The update feed: where it is read, what an entry holds, and whether it is newer than this build.
import { isWebAddress } from '../components/ExternalLink';
import { buildInfo } from './build';
import { environmentIdForApiUrl, environments } from './environments';

export const UPDATE_FEED_PATH = '/api/runtime-config';
export const DEFAULT_SIGNER = 'Vardon Inc.';
const MAX_HIGHLIGHTS = 4;

export type UpdateTagClass = 'desktop-update-tag--feat' | 'desktop-update-tag--fix' | 'desktop-update-tag--perf';
export type UpdateHighlight = { label: string; text: string; tagClass: UpdateTagClass };

export type UpdateFeedEntry = {
  url: string;
  displayVersion: string;
  appVersion: string;
  updaterUrl: string | null;
  updaterSignature: string | null;
  sha256: string;
  highlights: UpdateHighlight[];
  packageKind: string;
  releaseNotes: string | null;
  signedBy: string;
  size: string;
};

/** The feed address: a valid tester override, else a valid address named at start (a
 *  demonstration's or a test's stand-in), else the feed of the settings' environment. */
export function updateFeedAddress(apiUrl: string | null | undefined, override: string, named = ''): string {
  for (const given of [override, named]) {
    const candidate = given.trim();
    if (candidate !== '' && isWebAddress(candidate)) return new URL(candidate).href;
  }
  const id = environmentIdForApiUrl(apiUrl) ?? 'production';
  const environment = environments.find((entry) => entry.id === id) ?? environments[environments.length - 1];
  return `${environment.webUrl}${UPDATE_FEED_PATH}`;
}

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === 'object' && value !== null && !Array.isArray(value);

/** A text value trimmed; anything that is not text reads as empty. */
function textOf(object: Json | null, key: string): string {
  const value = object?.[key];
  return typeof value === 'string' ? value.trim() : '';
}

const firstNonEmpty = (...values: string[]) => values.find((value) => value !== '') ?? '';
const webOnly = (value: string) => (isWebAddress(value) ? value : '');

export function updateTagClass(label: string): UpdateTagClass {
  const lower = label.toLowerCase();
  if (lower.includes('fix')) return 'desktop-update-tag--fix';
  if (lower.includes('perf') || lower.includes('safe')) return 'desktop-update-tag--perf';
  return 'desktop-update-tag--feat';
}

function highlightsOf(value: unknown): UpdateHighlight[] {
  if (!Array.isArray(value)) return [];
  const out: UpdateHighlight[] = [];
  for (const element of value) {
    if (out.length >= MAX_HIGHLIGHTS) break;
    if (!isObject(element)) continue;
    const label = firstNonEmpty(textOf(element, 'label'), textOf(element, 'type'), textOf(element, 'kind'));
    const text = firstNonEmpty(textOf(element, 'text'), textOf(element, 'title'), textOf(element, 'description'));
    if (label && text) out.push({ label, text, tagClass: updateTagClass(label) });
  }
  return out;
}

/** The one update the feed document offers, or null. Addresses that are not http(s) are dropped. */
export function parseUpdateFeed(document: unknown): UpdateFeedEntry | null {
  if (!isObject(document)) return null;
  const dmg = isObject(document.macosDmg) ? document.macosDmg : null;
  const primary = isObject(document.desktopUpdate) ? document.desktopUpdate : dmg;
  if (!primary) return null;
  const updaterUrl = webOnly(textOf(primary, 'updaterUrl'));
  const updaterSignature = textOf(primary, 'updaterSignature');
  const entry: UpdateFeedEntry = {
    url: firstNonEmpty(webOnly(textOf(primary, 'url')), webOnly(textOf(dmg, 'url'))),
    displayVersion: firstNonEmpty(
      textOf(primary, 'displayVersion'),
      textOf(primary, 'version'),
      textOf(dmg, 'displayVersion'),
      textOf(dmg, 'version'),
    ),
    appVersion: textOf(primary, 'appVersion'),
    updaterUrl: updaterUrl || null,
    updaterSignature: updaterSignature || null,
    sha256: firstNonEmpty(textOf(primary, 'sha256'), textOf(dmg, 'sha256')),
    highlights: highlightsOf(primary.highlights),
    packageKind: firstNonEmpty(textOf(primary, 'packageKind'), updaterUrl ? 'app update' : 'DMG'),
    releaseNotes: textOf(primary, 'releaseNotes') || null,
    signedBy: firstNonEmpty(textOf(primary, 'signedBy'), DEFAULT_SIGNER),
    size: firstNonEmpty(textOf(primary, 'size'), textOf(dmg, 'size')),
  };
  if (entry.displayVersion === '') return null;
  if (!hasSignedUpdater(entry) && !(entry.url && entry.sha256)) return null;
  return entry;
}

export function hasSignedUpdater(entry: UpdateFeedEntry): boolean {
  return entry.updaterUrl != null && entry.updaterSignature != null;
}

/** Dotted versions compared piece by piece; "v" is ignored and a piece without digits is 0. */
export function compareVersions(a: string, b: string): number {
  const pieces = (version: string) =>
    version
      .trim()
      .replace(/^[vV]/, '')
      .split(/[._-]/)
      .map((piece) => {
        const digits = /^\d+/.exec(piece);
        return digits ? Number(digits[0]) : 0;
      });
  const left = pieces(a);
  const right = pieces(b);
  for (let i = 0; i < Math.max(left.length, right.length); i++) {
    const x = left[i] ?? 0;
    const y = right[i] ?? 0;
    if (x !== y) return x > y ? 1 : -1;
  }
  return 0;
}

/** A signed update with an app version is compared with the base version, else by display version. */
export function isNewerUpdate(entry: UpdateFeedEntry, build: { baseVersion: string; displayVersion: string } = buildInfo) {
  if (hasSignedUpdater(entry) && entry.appVersion !== '') return compareVersions(entry.appVersion, build.baseVersion) > 0;
  return compareVersions(entry.displayVersion, build.displayVersion) > 0;
}

/** "v" before a version unless it already has one. */
export function versionLabel(version: string): string {
  const text = version.trim();
  return /^[vV]/.test(text) ? text : `v${text}`;
}

/** 512 B, 1.5 KB, 12 MB: no decimals from 10 on or for bytes. */
export function formatUpdateSize(bytes: number): string {
  if (!(bytes > 0)) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  const written = value >= 10 || unit === 0 ? value.toFixed(0) : value.toFixed(1);
  return `${written} ${units[unit]}`;
}

/** Up to four lines of release notes as rows: the first "new", the others "fix". */
export function releaseNoteRows(notes: string | null): UpdateHighlight[] {
  if (!notes) return [];
  return notes
    .split(/\r?\n/)
    .map((line) => line.replace(/^\s*[-*]\s*/, '').trim())
    .filter((line) => line !== '')
    .slice(0, MAX_HIGHLIGHTS)
    .map((text, index) =>
      index === 0
        ? { label: 'new', text, tagClass: 'desktop-update-tag--feat' as const }
        : { label: 'fix', text, tagClass: 'desktop-update-tag--fix' as const },
    );
}

/** The rows of the popover's "What's new". */
export function displayHighlights(entry: UpdateFeedEntry): UpdateHighlight[] {
  if (entry.highlights.length > 0) return entry.highlights;
  const notes = releaseNoteRows(entry.releaseNotes);
  if (notes.length > 0) return notes;
  return [
    {
      label: 'new',
      text: `Signed Brimvale ${versionLabel(entry.displayVersion)} desktop build is available.`,
      tagClass: 'desktop-update-tag--feat',
    },
  ];
}

/** How an update reaches this machine: the signed in-place road, the disk-image road, or none. */
export type UpdateRoad = 'signed' | 'diskImage';

/** True on a Linux desktop, where the feed's disk image (a macOS Arm image) cannot be used. */
export function onLinux(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  return /\bLinux\b/.test(userAgent) && !/\bAndroid\b/.test(userAgent);
}

/** The signed road in the native window when the entry has a signed updater; on Linux nothing
 *  else; elsewhere the disk-image road. */
export function updateRoad(entry: UpdateFeedEntry, native: boolean, linux: boolean): UpdateRoad | null {
  if (native && hasSignedUpdater(entry)) return 'signed';
  return linux ? null : 'diskImage';
}

/** Where the disk image's SHA-256 check stands: not yet run, passed, or failed. */
export type DigestCheck = 'pending' | 'verified' | 'failed';

/** Whether a download failure is the native side's digest mismatch. */
export const isDigestMismatch = (message: string | null) => message != null && /checksum mismatch/i.test(message);

/** The size and provenance line under the popover's body. */
export function updateMetaLine(
  entry: UpdateFeedEntry,
  signedRoad: boolean,
  downloadedBytes: number | null,
  check: DigestCheck = downloadedBytes != null ? 'verified' : 'pending',
): string {
  const size = downloadedBytes != null && downloadedBytes > 0 ? formatUpdateSize(downloadedBytes) : entry.size || 'size pending';
  if (signedRoad) return `${entry.packageKind} · ${size} · signed · ${entry.signedBy}`;
  const digest = { pending: 'SHA-256 checked on download', verified: 'SHA-256 verified', failed: 'SHA-256 check failed' };
  return `${entry.packageKind} · ${size} · ${digest[check]}`;
}

/** The disk-image ticker's next progress: at least 2 more, an eighth of the way to 96, never past it. */
export function tickProgress(progress: number): number {
  if (progress >= 96) return progress;
  return Math.min(96, progress + Math.max(2, Math.ceil((96 - progress) / 8)));
}
