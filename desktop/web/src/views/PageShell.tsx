import { Info, Loader2 } from 'lucide-react';
import { useEffect, useState } from 'react';
import { BrandMark } from '../components/BrandMark';
import { Button } from '../components/Button';
import { buildInfo, shortVersionLabel } from '../lib/build';
import { commands, errorText } from '../lib/commands';

type Health = { state: 'checking' } | { state: 'ready'; version: string } | { state: 'error'; message: string };

/** The main window's frame until the application's screens arrive: brand, version, native status. */
export function PageShell() {
  const [health, setHealth] = useState<Health>({ state: 'checking' });
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    commands
      .appHealth()
      .then((answer) => live && setHealth({ state: 'ready', version: answer.version }))
      .catch((error: unknown) =>
        live && setHealth({ state: 'error', message: errorText(error, 'Could not reach the native side.') }),
      );
    return () => {
      live = false;
    };
  }, []);

  const openAbout = () => {
    setMessage(null);
    commands.appAboutOpen().catch((error: unknown) => setMessage(errorText(error, 'Could not open About Brimvale.')));
  };

  return (
    <div className="flex min-h-screen flex-col">
      <header className="flex h-12 items-center gap-2.5 border-b border-line-soft px-5">
        <BrandMark size={20} />
        <span className="text-[14px] font-semibold tracking-tight">Brimvale</span>
        <span className="rounded-full border border-line px-2 text-[11px] text-fg-mute">v{shortVersionLabel}</span>
        <div className="ml-auto">
          <Button variant="ghost" onClick={openAbout} data-testid="about-button">
            <Info size={14} aria-hidden="true" />
            About Brimvale
          </Button>
        </div>
      </header>
      <main className="flex flex-1 items-center justify-center p-8">
        <section className="w-[420px] rounded-[18px] border border-line bg-bg-elev p-7 shadow-[var(--card-shadow)]">
          <div className="flex items-center gap-3">
            <BrandMark size={34} />
            <div>
              <h1 className="text-[18px] leading-tight font-semibold">Brimvale</h1>
              <p className="text-fg-dim">Supervised software-engineering agent</p>
            </div>
          </div>
          <p className="mt-5 flex items-center gap-2 font-mono text-[12px] text-fg-dim" data-testid="health">
            {health.state === 'checking' && (
              <>
                <Loader2 size={13} className="animate-spin" aria-hidden="true" /> Connecting to the native side…
              </>
            )}
            {health.state === 'ready' && (
              <>
                <span className="inline-block size-2 rounded-full bg-ok" aria-hidden="true" /> Ready · {health.version}
              </>
            )}
            {health.state === 'error' && (
              <>
                <span className="inline-block size-2 rounded-full bg-danger" aria-hidden="true" /> {health.message}
              </>
            )}
          </p>
          {message && <p className="mt-3 text-danger">{message}</p>}
          <p className="mt-5 text-[11.5px] text-fg-mute">Build {buildInfo.displayVersion}</p>
        </section>
      </main>
    </div>
  );
}
