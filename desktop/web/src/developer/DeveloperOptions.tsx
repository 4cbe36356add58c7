import { RefreshCw } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import { Notice, PageHeader, Switch } from '../components/ui';
import { environments, normalizeApiUrl } from '../lib/environments';
import { LOCAL_SMOKE_FEED_URL } from '../lib/pageValues';
import { cn } from '../lib/cn';
import type { WorkbenchGroups } from '../workbench/state';

export type DeveloperOptionsProps = {
  developer: WorkbenchGroups['developer'];
  mock: boolean;
  tester: boolean;
  updateOverride: string;
  onUpdateOverride: (value: string) => void;
  onSwitch: (apiUrl: string) => void;
  onReset: () => void;
  onCheck: () => void;
  onRegister: () => void;
  onForget: () => void;
  onMockMode: (on: boolean) => void;
  onResetFixture: () => void;
};

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="rounded-xl border border-zinc-200 bg-(--bg-elev) p-4 shadow-[var(--card-shadow)]">
      <h2 className="mb-3 text-[13px] font-semibold">{title}</h2>
      {children}
    </section>
  );
}

/** The tester's tools: environment, update feed override, mock mode and tester access. */
export function DeveloperOptions(props: DeveloperOptionsProps) {
  const { developer, mock } = props;
  const { settings, access, busy } = developer;
  const current = normalizeApiUrl(settings?.apiUrl ?? '');
  return (
    <div className="flex flex-col gap-4">
      <PageHeader eyebrow="Tester" title="Developer Options" />
      <Section title="Environment">
        <div className="grid gap-2 sm:grid-cols-3">
          {environments.map((environment) => {
            const selected = environment.apiUrl === current;
            return (
              <button
                key={environment.id}
                type="button"
                aria-pressed={selected}
                disabled={selected || busy}
                onClick={() => props.onSwitch(environment.apiUrl)}
                className={cn(
                  'rounded-lg border px-3 py-2 text-left transition-colors',
                  selected ? 'border-(--cyan) bg-cyan-50' : 'border-zinc-300 hover:bg-zinc-100 disabled:opacity-60',
                )}
              >
                <span className="block text-[13px] font-semibold">{environment.label}</span>
                <span className="block truncate font-mono text-[11px] text-zinc-500">{environment.apiUrl}</span>
              </button>
            );
          })}
        </div>
        <div className="mt-3 rounded-lg border border-zinc-200 bg-zinc-50 px-3 py-2">
          <p className="text-[11.5px] text-zinc-500">Current API</p>
          <p className="font-mono text-[12px] break-all">{settings?.apiUrl ?? 'not loaded'}</p>
        </div>
        <div className="mt-3 flex flex-wrap gap-2">
          <Button variant="secondary" disabled={busy || mock} onClick={props.onCheck}>
            {busy && <Spinner />} Check API
          </Button>
          <Button variant="secondary" disabled={busy || mock} onClick={props.onRegister}>
            Register device
          </Button>
          <Button variant="danger" disabled={busy} onClick={props.onReset}>
            Reset environment state
          </Button>
        </div>
      </Section>

      <Section title="Desktop update smoke">
        <label className="flex flex-col gap-1">
          <span className="text-[12px] font-medium text-zinc-700">Runtime config URL override</span>
          <input
            type="url"
            value={props.updateOverride}
            placeholder={LOCAL_SMOKE_FEED_URL}
            onChange={(event) => props.onUpdateOverride(event.target.value)}
            className="h-8 rounded-md border border-zinc-300 bg-(--bg-elev) px-2 font-mono text-[12px] outline-none focus:border-(--cyan)"
          />
        </label>
        <div className="mt-2 flex flex-wrap gap-2">
          <Button variant="secondary" onClick={() => props.onUpdateOverride(LOCAL_SMOKE_FEED_URL)}>
            Use local smoke server
          </Button>
          <Button variant="ghost" disabled={props.updateOverride.trim() === ''} onClick={() => props.onUpdateOverride('')}>
            Clear override
          </Button>
        </div>
        <p className="mt-2 text-[12px] text-zinc-600">
          Used only by this desktop app to test update prompts. Clearing it returns update checks to the selected
          environment.
        </p>
      </Section>

      <Section title="Safe UI mock mode">
        <div className="flex items-center gap-3">
          <Switch checked={mock} onChange={props.onMockMode} label="Safe UI mock mode" />
          <span className="flex-1 text-[12.5px]">{mock ? 'Fixture data is active.' : 'Fixture data is inactive.'}</span>
          <Button variant="secondary" disabled={!mock} onClick={props.onResetFixture}>
            <RefreshCw size={14} aria-hidden /> Reset mock fixture
          </Button>
        </div>
      </Section>

      <Section title="Tester access">
        <div className="flex items-center gap-3">
          <span className="flex-1 font-mono text-[12px]">
            {access?.remembered ? `remembered${access.userId ? ` · ${access.userId}` : ''}` : 'not remembered'}
          </span>
          <Button variant="secondary" disabled={busy} onClick={props.onForget}>
            Forget tester access
          </Button>
        </div>
      </Section>

      {developer.message != null && (
        <Notice tone={developer.tone} alert={developer.tone === 'error'}>
          {developer.message}
        </Notice>
      )}
    </div>
  );
}
