import { Check, FlaskConical, LogOut, PanelRight, PanelRightClose, ShieldCheck } from 'lucide-react';
import type { ReactNode } from 'react';
import { BrandMark } from '../components/BrandMark';
import { ThemeButton } from '../components/ThemeButton';
import { shortVersionLabel } from '../lib/build';
import { environmentForApiUrl } from '../lib/environments';
import { cn } from '../lib/cn';
import type { GitHubActiveTask } from '../lib/records';
import type { ControlPlaneSettings, WorkspaceSummary, WorkspaceTrust } from '../lib/schemas';
import type { ColorScheme } from '../lib/theme';
import type { SetupStep, WorkbenchView } from './state';

export type AccountBadge = { name: string; detail: string; initials: string };
export type TrustCandidate = {
  workspace: WorkspaceSummary | null;
  trust: WorkspaceTrust | null;
  busy: boolean;
  /** The workspace's folder could not be opened (it was moved or deleted). */
  missing?: boolean;
};

export type FrameProps = {
  view: WorkbenchView;
  steps: SetupStep[];
  readyCount: number;
  activeTask: GitHubActiveTask | null;
  pendingCount: number;
  staleCount: number;
  trustCandidate: TrustCandidate;
  mock: boolean;
  tester: boolean;
  account: AccountBadge;
  settings: ControlPlaneSettings | null;
  updateOverride: string;
  scheme: ColorScheme;
  panelOpen: boolean;
  /** The approval panel shown in the third column while the panel flag is on. */
  approvalPanel: ReactNode;
  /** The update prompt's pill, when there is one. */
  updatePill?: ReactNode;
  onView: (view: WorkbenchView) => void;
  onToggleScheme: () => void;
  onTogglePanel: () => void;
  onAbout: () => void;
  onSignOut: () => void;
  /** Asks for the opposite trust of the trust candidate; absent while the switch cannot act. */
  onSwitchTrust?: (trusted: boolean) => void;
  children: ReactNode;
};

function NavButton({
  on,
  onClick,
  children,
}: {
  on: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-current={on ? 'page' : undefined}
      onClick={onClick}
      className={cn(
        'flex h-8 w-full items-center gap-2.5 rounded-md px-2.5 text-left text-[12.5px] transition-colors',
        on ? 'bg-zinc-200/70 font-semibold text-zinc-950' : 'text-zinc-600 hover:bg-zinc-100 hover:text-zinc-900',
      )}
    >
      {children}
    </button>
  );
}

function NavGroup({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="mt-5">
      <p className="mb-1.5 px-2.5 font-mono text-[10px] tracking-[0.14em] text-zinc-500 uppercase">{title}</p>
      <div className="flex flex-col gap-0.5">{children}</div>
    </div>
  );
}

function pageLabel(view: WorkbenchView, steps: SetupStep[]): [string, string] {
  switch (view.section) {
    case 'setup':
      return ['Setup', steps.find((step) => step.id === view.step)?.label ?? 'Setup'];
    case 'developer':
      return ['Tester', 'Developer Options'];
    case 'inbox':
      return ['Workspace', 'Task inbox'];
    case 'approvals':
      return ['Workspace', 'Approval inbox'];
    default:
      return ['Workspace', 'Active task'];
  }
}

function EnvironmentBanner({ mock, settings }: { mock: boolean; settings: ControlPlaneSettings | null }) {
  const environment = environmentForApiUrl(settings?.apiUrl);
  if (!mock && (environment == null || environment.id === 'production')) return null;
  return (
    <div className="mb-5 flex items-center gap-2.5 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-[12px] text-amber-900">
      <FlaskConical size={14} aria-hidden className="shrink-0" />
      <span className="font-semibold">{mock ? 'Safe UI mock mode' : environment?.label}</span>
      <span className="ml-auto truncate font-mono text-[11px] opacity-80">
        {mock ? 'fixture data only' : settings?.apiUrl}
      </span>
    </div>
  );
}

const iconButton =
  'inline-grid size-8 place-items-center rounded-md text-zinc-600 transition-colors hover:bg-zinc-100 hover:text-zinc-900';

/** The arrangement around every page: sidebar, header, content and the approval panel. */
export function Frame(props: FrameProps) {
  const { view, steps, activeTask, trustCandidate, account } = props;
  const [area, label] = pageLabel(view, steps);
  // A workspace whose folder is gone is trusted for nothing: no "Trusted", no switch.
  const missing = trustCandidate.missing === true;
  const trusted = !missing && trustCandidate.trust?.trustedForLocalExecution === true;
  const trustDisabled = props.onSwitchTrust == null || trustCandidate.workspace == null || trustCandidate.busy || missing;
  const wide = view.section === 'task' || view.section === 'approvals';

  return (
    <div
      className={cn(
        'min-h-screen lg:grid',
        props.panelOpen ? 'lg:grid-cols-[240px_minmax(0,1fr)_320px]' : 'lg:grid-cols-[240px_minmax(0,1fr)]',
      )}
    >
      <aside className="sticky top-0 hidden h-screen flex-col border-r border-zinc-200 bg-zinc-50/80 px-3 py-4 backdrop-blur lg:flex">
        <button
          type="button"
          aria-label="About Brimvale"
          title="About Brimvale"
          onClick={props.onAbout}
          className="flex items-center gap-2 rounded-md px-2 py-1 text-left hover:bg-zinc-100"
        >
          <BrandMark size={20} />
          <span className="text-[14px] font-bold tracking-tight">brimvale</span>
          <span className="font-mono text-[11px] text-zinc-500">v{shortVersionLabel}</span>
        </button>

        <nav aria-label="Brimvale workflow" className="mt-1 flex-1 overflow-y-auto">
          <NavGroup title="Setup">
            {steps.map((step, index) => (
              <NavButton
                key={step.id}
                on={view.section === 'setup' && view.step === step.id}
                onClick={() => props.onView({ section: 'setup', step: step.id })}
              >
                <span className="font-mono text-[10.5px] text-zinc-500">{String(index + 1).padStart(2, '0')}</span>
                <span className="flex-1 truncate">{step.label}</span>
                {step.done && <Check size={14} className="text-emerald-600" aria-label="done" />}
              </NavButton>
            ))}
          </NavGroup>
          <NavGroup title="Workspace">
            <NavButton on={view.section === 'inbox'} onClick={() => props.onView({ section: 'inbox' })}>
              <span className="flex-1">Task inbox</span>
              {props.readyCount > 0 && (
                <span className="rounded-full bg-zinc-200 px-1.5 font-mono text-[10.5px] text-zinc-700">
                  {props.readyCount}
                </span>
              )}
            </NavButton>
            <NavButton on={view.section === 'task'} onClick={() => props.onView({ section: 'task' })}>
              <span className="flex-1">Active task</span>
              {activeTask && (
                <span className="rounded-full bg-cyan-100 px-1.5 font-mono text-[10.5px] text-cyan-800">
                  #{activeTask.number}
                </span>
              )}
            </NavButton>
            <NavButton on={view.section === 'approvals'} onClick={() => props.onView({ section: 'approvals' })}>
              <span className="flex-1">Approval inbox</span>
              {props.pendingCount > 0 && (
                <span className="rounded-full bg-amber-200 px-1.5 font-mono text-[10.5px] text-amber-900">
                  {props.pendingCount}
                </span>
              )}
            </NavButton>
          </NavGroup>
          <NavGroup title="State">
            <button
              type="button"
              aria-pressed={trusted}
              disabled={trustDisabled}
              onClick={() => props.onSwitchTrust?.(!trusted)}
              className="flex w-full items-center gap-2.5 rounded-lg border border-zinc-200 bg-(--bg-elev) px-2.5 py-2 text-left disabled:cursor-not-allowed"
            >
              <ShieldCheck size={15} aria-hidden className={trusted ? 'text-emerald-600' : 'text-amber-600'} />
              <span className="min-w-0 flex-1">
                <span className={cn('block text-[12px] font-semibold', trusted ? 'text-emerald-700' : 'text-amber-700')}>
                  {missing ? 'Folder missing' : trusted ? 'Trusted' : 'Untrusted'}
                </span>
                <span className="block truncate font-mono text-[10.5px] text-zinc-500">
                  {trustCandidate.workspace?.name ?? 'no workspace'}
                </span>
              </span>
              <span
                aria-hidden="true"
                className={cn(
                  'relative h-4 w-7 shrink-0 rounded-full',
                  trusted ? 'bg-(--cyan-deep)' : 'bg-zinc-300',
                  trustDisabled && 'opacity-50',
                )}
              >
                <span
                  className={cn(
                    'brimvale-toggle-knob absolute top-0.5 size-3 rounded-full',
                    trusted ? 'left-3.5' : 'left-0.5',
                  )}
                />
              </span>
            </button>
          </NavGroup>
          {props.tester && (
            <NavGroup title="Tester">
              <NavButton on={view.section === 'developer'} onClick={() => props.onView({ section: 'developer' })}>
                <span className="flex-1">Developer Options</span>
                {props.mock && (
                  <span className="rounded-full bg-cyan-100 px-1.5 font-mono text-[10.5px] text-cyan-800">mock</span>
                )}
              </NavButton>
            </NavGroup>
          )}
        </nav>

        <footer className="mt-3 flex items-center gap-2.5 border-t border-zinc-200 pt-3">
          <span className="grid size-8 shrink-0 place-items-center rounded-full bg-(--amber) text-[11px] font-bold text-amber-950">
            {account.initials}
          </span>
          <span className="min-w-0 flex-1">
            <span className="block truncate text-[12.5px] font-semibold">{account.name}</span>
            <span className="block truncate text-[11px] text-zinc-500">{account.detail}</span>
          </span>
          <button type="button" aria-label="Log out" title="Log out" onClick={props.onSignOut} className={iconButton}>
            <LogOut size={15} aria-hidden />
          </button>
        </footer>
      </aside>

      <div className="min-w-0">
        <header className="sticky top-0 z-10 flex h-12 items-center gap-3 border-b border-zinc-200 bg-(--bg-0)/85 px-5 backdrop-blur">
          <p className="min-w-0 flex-1 truncate text-[12.5px]">
            <span className="text-zinc-500">{area}</span>
            <span className="mx-1.5 text-zinc-400">/</span>
            <span className="font-semibold text-zinc-900">{label}</span>
          </p>
          {view.section === 'approvals' && props.staleCount > 0 && (
            <span className="hidden font-mono text-[11px] text-amber-700 md:inline">{props.staleCount} stale</span>
          )}
          {view.section !== 'inbox' && activeTask && (
            <span className="hidden items-center gap-1.5 font-mono text-[11px] text-zinc-600 md:inline-flex">
              <span aria-hidden="true" className="size-1.5 rounded-full bg-cyan-500" />#{activeTask.number} gated
            </span>
          )}
          {props.updatePill}
          <ThemeButton scheme={props.scheme} onToggle={props.onToggleScheme} className={iconButton} />
          <button
            type="button"
            aria-label={props.panelOpen ? 'Hide approval inbox panel' : 'Show approval inbox panel'}
            title={props.panelOpen ? 'Hide approval inbox panel' : 'Show approval inbox panel'}
            aria-pressed={props.panelOpen}
            onClick={props.onTogglePanel}
            className={iconButton}
          >
            {props.panelOpen ? <PanelRightClose size={15} aria-hidden /> : <PanelRight size={15} aria-hidden />}
          </button>
        </header>
        <main aria-label="Main content" className="px-6 py-6">
          <div className={cn('mx-auto', wide ? 'max-w-[1100px]' : 'max-w-5xl')}>
            <EnvironmentBanner mock={props.mock} settings={props.settings} />
            {props.children}
          </div>
        </main>
      </div>

      {props.panelOpen && props.approvalPanel}
    </div>
  );
}
