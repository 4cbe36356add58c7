import { CheckCircle2, Download, LoaderCircle, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { buildInfo } from '../lib/build';
import { errorText, inNativeShell, namedUpdateFeed, type ChannelMessage } from '../lib/bridge';
import { commands } from '../lib/commands';
import { UPDATE_FEED_INTERVAL_MS } from '../lib/pageValues';
import { updater } from '../lib/updaterPlugin';
import type { DesktopUpdateDownloadResult } from '../lib/records';
import {
  displayHighlights,
  isDigestMismatch,
  isNewerUpdate,
  onLinux,
  parseUpdateFeed,
  tickProgress,
  updateFeedAddress,
  updateMetaLine,
  updateRoad,
  versionLabel,
  type UpdateFeedEntry,
} from '../lib/update';

type Phase = 'available' | 'downloading' | 'ready';

/** Reads the update feed at once and every 30 minutes; a failed read means no entry, silently. */
function useUpdateFeed(address: string): UpdateFeedEntry | null {
  const [entry, setEntry] = useState<UpdateFeedEntry | null>(null);
  useEffect(() => {
    let current = true;
    const read = async () => {
      let next: UpdateFeedEntry | null = null;
      try {
        const response = await fetch(address, { cache: 'no-store' });
        if (response.ok) next = parseUpdateFeed(await response.json());
      } catch {
        next = null;
      }
      if (current) setEntry(next);
    };
    void read();
    const timer = window.setInterval(() => void read(), UPDATE_FEED_INTERVAL_MS);
    return () => {
      current = false;
      window.clearInterval(timer);
    };
  }, [address]);
  return entry;
}

/** Progress of a signed download from the updater's channel events. */
function progressReader(set: (progress: number | ((previous: number) => number)) => void) {
  let received = 0;
  let total = 0;
  return (message: ChannelMessage) => {
    const data = message.data ?? {};
    if (message.event === 'Started') {
      received = 0;
      total = typeof data.contentLength === 'number' && data.contentLength > 0 ? data.contentLength : 0;
      set(total > 0 ? 0 : 4);
    } else if (message.event === 'Progress') {
      received += typeof data.chunkLength === 'number' ? data.chunkLength : 0;
      if (total > 0) set(Math.min(99, Math.max(1, Math.round((received / total) * 100))));
      else set((previous) => Math.min(96, previous + 3));
    } else if (message.event === 'Finished') {
      set(100);
    }
  };
}

/** The header's update pill and its popover, for a newer build named by the update feed. */
export function UpdatePrompt({ apiUrl, override }: { apiUrl: string | null | undefined; override: string }) {
  const entry = useUpdateFeed(updateFeedAddress(apiUrl, override, namedUpdateFeed()));
  const [phase, setPhase] = useState<Phase>('available');
  const [open, setOpen] = useState(false);
  const [progress, setProgress] = useState(0);
  const [download, setDownload] = useState<DesktopUpdateDownloadResult | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  // Each entry's versions are one generation; a download's answers count only for its own.
  const generation = useRef(0);
  const versions = entry ? `${entry.displayVersion}\n${entry.appVersion}` : null;

  useEffect(() => {
    generation.current += 1;
    setPhase('available');
    setProgress(0);
    setDownload(null);
    setMessage(null);
  }, [versions]);

  if (!entry || !isNewerUpdate(entry)) return null;
  // On Linux only the signed in-place road exists: the feed's disk image is a macOS Arm image.
  const road = updateRoad(entry, inNativeShell(), onLinux());
  if (road == null) return null;
  const signed = road === 'signed';
  const target = versionLabel(entry.displayVersion);

  const startDownload = async () => {
    if (phase === 'downloading') return;
    const mine = generation.current;
    const live = () => generation.current === mine;
    const setLive = (value: number | ((previous: number) => number)) => {
      if (live()) setProgress(value);
    };
    setPhase('downloading');
    setOpen(true);
    setProgress(4);
    setMessage(null);
    let ticker: number | undefined;
    try {
      if (signed) {
        const update = await updater.check();
        if (!update)
          throw `No signed updater artifact is available for ${versionLabel(entry.appVersion || entry.displayVersion)} yet.`;
        await updater.downloadAndInstall(update, progressReader(setLive));
      } else {
        ticker = window.setInterval(() => setLive((previous) => tickProgress(previous)), 450);
        const result = await commands.desktopUpdateDownload({
          url: entry.url,
          expectedSha256: entry.sha256,
          version: entry.displayVersion,
        });
        if (live()) setDownload(result);
      }
      if (!live()) return;
      setProgress(100);
      setPhase('ready');
    } catch (error) {
      if (!live()) return;
      setProgress(0);
      setPhase('available');
      setMessage(errorText(error, 'Could not download the update.'));
    } finally {
      if (ticker !== undefined) window.clearInterval(ticker);
    }
  };

  const finish = async () => {
    if (signed) {
      try {
        await updater.restart();
      } catch (error) {
        setMessage(errorText(error, 'Could not restart Brimvale.'));
      }
      return;
    }
    if (!download) return;
    try {
      await commands.desktopUpdateOpenDownload(download.path);
      setOpen(false);
    } catch (error) {
      setMessage(errorText(error, 'Could not open the downloaded update.'));
    }
  };

  const readyLabel = signed ? 'Restart to update' : 'Open DMG';
  const pill =
    phase === 'available'
      ? { icon: <Download size={13} aria-hidden />, text: 'Update available', label: `Update ${target} available` }
      : phase === 'downloading'
        ? {
            icon: <LoaderCircle size={13} aria-hidden className="brimvale-spinner" />,
            text: `Updating · ${progress}%`,
            label: `Updating ${progress}%`,
          }
        : { icon: <CheckCircle2 size={13} aria-hidden />, text: readyLabel, label: readyLabel };

  return (
    <div className="desktop-update-anchor">
      <button
        type="button"
        aria-label={pill.label}
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
        className={`desktop-update-pill desktop-update-pill--${phase}`}
      >
        {pill.icon}
        {pill.text}
      </button>
      {open && (
        <UpdateDetails
          entry={entry}
          phase={phase}
          progress={progress}
          message={message}
          signed={signed}
          download={download}
          onClose={() => setOpen(false)}
          onDownload={() => void startDownload()}
          onFinish={() => void finish()}
        />
      )}
    </div>
  );
}

/** The popover under the pill: the versions, what is new or that it is ready, and the next step. */
function UpdateDetails({
  entry,
  phase,
  progress,
  message,
  signed,
  download,
  onClose,
  onDownload,
  onFinish,
}: {
  entry: UpdateFeedEntry;
  phase: Phase;
  progress: number;
  message: string | null;
  signed: boolean;
  download: DesktopUpdateDownloadResult | null;
  onClose: () => void;
  onDownload: () => void;
  onFinish: () => void;
}) {
  const digestFailed = !signed && isDigestMismatch(message);
  const target = versionLabel(entry.displayVersion);
  return (
    <div role="dialog" aria-label="Desktop update details" className="desktop-update-popover">
      <div className="desktop-update-head">
        <span>{versionLabel(buildInfo.displayVersion)}</span>
        <span aria-hidden="true">&gt;</span>
        <strong>{target}</strong>
        <button
          type="button"
          aria-label="Close update details"
          className="desktop-update-close"
          onClick={onClose}
        >
          <X size={14} aria-hidden />
        </button>
      </div>
      <div className="desktop-update-body">
        {phase === 'ready' ? (
          <p className="flex items-start gap-2">
            <CheckCircle2 size={15} aria-hidden className="mt-0.5 shrink-0 text-emerald-600" />
            {signed
              ? 'Downloaded and verified. Relaunch Brimvale to finish. Your tasks and session are preserved.'
              : 'Downloaded and verified. Open the DMG and relaunch Brimvale to finish.'}
          </p>
        ) : (
          <>
            <p className="desktop-update-title">What's new</p>
            {displayHighlights(entry).map((highlight, index) => (
              <div key={index} className="desktop-update-row">
                <span className={`desktop-update-tag ${highlight.tagClass}`}>{highlight.label}</span>
                <span className="break-words">{highlight.text}</span>
              </div>
            ))}
          </>
        )}
        {phase === 'downloading' && (
          <div
            className="desktop-update-progress"
            role="progressbar"
            aria-label={`Download progress ${progress}%`}
            aria-valuenow={progress}
            aria-valuemin={0}
            aria-valuemax={100}
          >
            <div className="desktop-update-progress-fill" style={{ width: `${progress}%` }} />
          </div>
        )}
        {message && (
          <p className="desktop-update-message" role="alert">
            {digestFailed && (
              <>
                <b>The downloaded file failed its SHA-256 check and was not kept.</b>{' '}
              </>
            )}
            {message}
          </p>
        )}
        <p className="desktop-update-meta">
          {updateMetaLine(
            entry,
            signed,
            download?.sizeBytes ?? null,
            download ? 'verified' : digestFailed ? 'failed' : 'pending',
          )}
        </p>
      </div>
      <div className="desktop-update-foot">
        {phase === 'ready' ? (
          <>
            <button type="button" className="desktop-update-button desktop-update-button--ghost" onClick={onClose}>
              {signed ? 'On next launch' : 'Later'}
            </button>
            <button type="button" className="desktop-update-button desktop-update-button--primary" onClick={onFinish}>
              {signed ? <CheckCircle2 size={14} aria-hidden /> : <Download size={14} aria-hidden />}
              {signed ? 'Restart now' : 'Open DMG'}
            </button>
          </>
        ) : (
          <>
            <button
              type="button"
              className="desktop-update-button desktop-update-button--ghost"
              disabled={phase === 'downloading'}
              onClick={onClose}
            >
              {phase === 'downloading' ? 'Cancel' : 'Later'}
            </button>
            <button
              type="button"
              className="desktop-update-button desktop-update-button--primary"
              disabled={phase === 'downloading'}
              onClick={onDownload}
            >
              {phase === 'downloading' ? (
                <LoaderCircle size={14} aria-hidden className="brimvale-spinner" />
              ) : (
                <Download size={14} aria-hidden />
              )}
              {phase === 'downloading' ? 'Downloading...' : 'Download update'}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
