import { Check, Lock, ShieldCheck, Trash2, User } from 'lucide-react';
import { GitHubMark } from '../components/GitHubMark';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import { Notice, Pill, type Tone } from '../components/ui';
import { cn } from '../lib/cn';
import type { DesktopAuthSession, GitHubConnectionMode } from '../lib/records';
import { relativeTime, timeUntil } from '../lib/time';
import type { WorkbenchState } from '../workbench/state';
import { firstNonBlank, initials } from './logic';
import { SetupStepHeader } from './parts';

type Actions = { chooseMode(mode: GitHubConnectionMode): void; refresh(): void; start(): void; reset(): void };

const modeCards: {
  mode: GitHubConnectionMode;
  title: string;
  subtitle: string;
  badges: [string, Tone][];
  selectable: boolean;
}[] = [
  {
    mode: 'organizationApp',
    title: 'Organization GitHub App',
    subtitle: 'Best for teams, org repositories, webhooks, and auditable automation.',
    badges: [
      ['recommended', 'success'],
      ['org-owned repos', 'neutral'],
      ['Projects v2', 'neutral'],
    ],
    selectable: true,
  },
  {
    mode: 'personalAuthorization',
    title: 'Personal GitHub',
    subtitle: 'For personal repositories and personal Projects owned by the signed-in developer.',
    badges: [
      ['partial', 'warning'],
      ['user-owned repos', 'neutral'],
    ],
    selectable: true,
  },
  {
    mode: 'localPrivate',
    title: 'Local private',
    subtitle: 'Keeps GitHub access on this device through local auth and polling.',
    badges: [['coming soon', 'neutral']],
    selectable: false,
  },
];

/** The tone of the shared GitHub message. */
export function githubMessageTone(state: WorkbenchState): Tone {
  const { mode, personalStatus, appStatus, message, failedMessage } = state.github;
  // A failed command says so in the error tone, even beside a working connection.
  if (message != null && message === failedMessage) return 'error';
  if (mode === 'personalAuthorization') {
    if (personalStatus?.status === 'connected') return 'success';
    return personalStatus?.status === 'expired' ? 'error' : 'warning';
  }
  const verification = appStatus?.connection?.verificationStatus;
  if (verification === 'verified') return 'success';
  return verification === 'verificationFailed' ? 'error' : 'warning';
}

function ConnectionModeCards({ state, onChoose }: { state: WorkbenchState; onChoose: (mode: GitHubConnectionMode) => void }) {
  const { mode, modeBusy } = state.github;
  return (
    <div role="radiogroup" aria-label="GitHub connection method" className="grid gap-3 md:grid-cols-3">
      {modeCards.map((card) => {
        const selected = card.mode === mode;
        const disabled = modeBusy || !card.selectable;
        return (
          <button
            key={card.mode}
            type="button"
            role="radio"
            aria-checked={selected}
            disabled={disabled}
            onClick={() => onChoose(card.mode)}
            className={cn(
              'relative flex flex-col items-start gap-2 rounded-xl border bg-(--bg-elev) p-4 text-left transition-colors',
              selected ? 'border-(--cyan-deep) ring-2 ring-(--cyan-glow)' : 'border-zinc-200 hover:border-zinc-300',
              disabled && !selected && 'opacity-55',
              disabled && 'cursor-not-allowed',
            )}
          >
            <span
              aria-hidden="true"
              className={cn(
                'absolute top-3 right-3 grid size-4 place-items-center rounded-full border',
                selected ? 'border-(--cyan-deep) bg-(--cyan-deep) text-white' : 'border-zinc-300',
              )}
            >
              {selected && <Check size={10} />}
            </span>
            <span
              className={cn(
                'grid size-9 place-items-center rounded-lg',
                card.mode === 'localPrivate' ? 'bg-zinc-100 text-zinc-600' : 'bg-zinc-900 text-white',
              )}
            >
              {card.mode === 'localPrivate' ? <Lock size={17} aria-hidden /> : <GitHubMark size={17} />}
            </span>
            <span className="text-[13.5px] font-semibold">{card.title}</span>
            <span className="text-[12px] text-zinc-600">{card.subtitle}</span>
            <span className="mt-auto flex flex-wrap gap-1.5 pt-1">
              {card.badges.map(([text, tone]) => (
                <Pill key={text} tone={tone}>
                  {text}
                </Pill>
              ))}
            </span>
          </button>
        );
      })}
    </div>
  );
}

function FixedRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="grid gap-1 border-t border-zinc-200 py-2 sm:grid-cols-[140px_1fr]">
      <span className="text-[12px] text-zinc-500">{label}</span>
      <span className="font-mono text-[11.5px] text-zinc-800">{value}</span>
    </div>
  );
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function GitHubAppPanel({ state, session, actions }: { state: WorkbenchState; session: DesktopAuthSession; actions: Actions }) {
  const { appStatus, busy, appPolling, message } = state.github;
  const connection = appStatus?.connection ?? null;
  const verified = connection?.verificationStatus === 'verified';
  const working = busy || appPolling;
  const tone = githubMessageTone(state);

  let pill: [string, Tone] = ['not connected', 'neutral'];
  if (!appStatus) pill = ['checking', 'neutral'];
  else if (!appStatus.appConfigured) pill = ['setup required', 'neutral'];
  else if (appStatus.status === 'approvalRequested') pill = ['approval pending', 'warning'];
  else if (verified) pill = [`installed on ${connection?.accountLogin || 'GitHub'}`, 'success'];
  else if (connection) pill = ['pending verification', 'neutral'];

  let title: string;
  let detail: string;
  if (connection) {
    title = `Brimvale · ${connection.accountLogin || `installation ${connection.installationId}`}`;
    const installer = firstNonBlank(session.displayName, session.email, session.userId).replace(/^@/, '');
    const repositoryCount = state.repositories.list.length;
    const projectCount = state.project.projects.length;
    detail = [
      installer ? `Installed by @${installer}` : `Installed ${relativeTime(connection.connectedAt)}`,
      repositoryCount > 0
        ? `${plural(repositoryCount, 'repository', 'repositories')} selected`
        : connection.repositorySelection === 'all'
          ? 'all repositories selected'
          : connection.repositorySelection === 'selected'
            ? 'selected repositories'
            : 'repository access pending',
      projectCount > 0
        ? `${plural(projectCount, 'Project', 'Projects')} accessible`
        : 'Projects checked after repository selection',
    ].join(' · ');
  } else if (!appStatus) {
    [title, detail] = ['Checking GitHub connection', 'Brimvale is checking the local control plane.'];
  } else if (!appStatus.appConfigured) {
    [title, detail] = [
      'GitHub App setup required',
      'Add a GitHub App slug to the API configuration before users can connect GitHub.',
    ];
  } else if (appStatus.status === 'approvalRequested') {
    [title, detail] = [
      'Waiting for organization owner approval',
      'The GitHub App request was sent. Brimvale will connect after an organization owner approves the installation.',
    ];
  } else {
    [title, detail] = ['No GitHub installation connected', 'Install the Brimvale GitHub App on a personal account or organization.'];
  }
  const canReset = state.github.mode === 'organizationApp' && (connection != null || appStatus?.status === 'approvalRequested');

  return (
    <section aria-label="GitHub App installation" className="rounded-xl border border-zinc-200 bg-(--bg-elev) shadow-[var(--card-shadow)]">
      <header className="flex items-center justify-between border-b border-zinc-200 px-4 py-2.5">
        <h2 className="text-[13px] font-semibold">GitHub App installation</h2>
        <Pill tone={pill[1]}>
          {pill[1] === 'success' && <span className="size-1.5 rounded-full bg-emerald-500" aria-hidden />}
          {pill[0]}
        </Pill>
      </header>
      <div className="flex flex-col gap-3 p-4">
        <div className="flex flex-wrap items-center gap-3">
          <span className="grid size-10 shrink-0 place-items-center rounded-lg bg-zinc-900 text-white">
            <GitHubMark size={18} />
          </span>
          <div className="min-w-0 flex-1">
            <p className="text-[14px] font-semibold">{title}</p>
            <p className="font-mono text-[11.5px] text-zinc-600">{detail}</p>
          </div>
          {connection && (
            <Button variant="ghost" disabled={working} onClick={actions.start}>
              Manage on GitHub
            </Button>
          )}
          <Button variant="secondary" disabled={working} onClick={connection ? actions.refresh : actions.start}>
            {working && <Spinner />}
            {connection ? 'Refresh installation' : 'Connect GitHub'}
          </Button>
        </div>
        <div>
          <FixedRow label="App permissions" value="contents (rw) · issues (rw) · pull-requests (rw) · projects (rw) · checks (r)" />
          <FixedRow label="Webhook" value="issues · pull_request · pull_request_review · check_run · workflow_run" />
          <FixedRow label="App actor" value="brimvale-bot[bot] — PRs are opened by this account with attribution to you" />
          <FixedRow
            label="Rate limit"
            value={
              verified
                ? '5,000 req/hr GitHub App baseline · live usage checked during requests'
                : 'available after the GitHub App installation is verified'
            }
          />
        </div>
        {message != null && (!verified || tone !== 'success') && <Notice tone={tone}>{message}</Notice>}
        {canReset && connection?.verificationStatus === 'verificationFailed' && (
          <div className="flex justify-end">
            <Button variant="secondary" disabled={busy} onClick={actions.reset}>
              {busy ? <Spinner /> : <Trash2 size={14} aria-hidden />}
              Reset connection
            </Button>
          </div>
        )}
      </div>
    </section>
  );
}

function PersonalAuthorizationPanel({ state, actions }: { state: WorkbenchState; actions: Actions }) {
  const { personalStatus, busy, personalPolling, message } = state.github;
  const connection = personalStatus?.connection ?? null;
  const expired = personalStatus?.status === 'expired';
  const connected = connection != null && !expired;
  const working = busy || personalPolling;
  const tone = githubMessageTone(state);

  let pill: [string, Tone] = ['not authorized', 'neutral'];
  if (!personalStatus) pill = ['checking', 'neutral'];
  else if (!personalStatus.configured) pill = ['setup required', 'neutral'];
  else if (expired) pill = ['expired', 'error'];
  else if (connected) pill = ['authorized', 'warning'];

  let title: string;
  let detail: string;
  if (connection) {
    title = `@${connection.login}`;
    detail = `OAuth scopes: ${connection.scope || 'repo · read:project'}`;
    if (connection.expiresAt != null) detail += ` · expires in ${timeUntil(connection.expiresAt)}`;
  } else if (!personalStatus) {
    [title, detail] = ['Checking Personal GitHub', 'Brimvale is checking the local control plane.'];
  } else if (!personalStatus.configured) {
    [title, detail] = [
      'Personal GitHub setup required',
      'Add the GitHub App Client ID and Client Secret to the API configuration before user authorization can start.',
    ];
  } else {
    [title, detail] = [
      'No Personal GitHub account connected',
      'Authorize the signed-in developer so Brimvale can access personal repositories and Projects through the GitHub App user-token flow.',
    ];
  }

  return (
    <section aria-label="Personal GitHub authorization" className="rounded-xl border border-zinc-200 bg-(--bg-elev) shadow-[var(--card-shadow)]">
      <header className="flex items-center justify-between border-b border-zinc-200 px-4 py-2.5">
        <h2 className="text-[13px] font-semibold">Personal authorization</h2>
        <Pill tone={pill[1]}>
          {pill[0] === 'authorized' && <span className="size-1.5 rounded-full bg-amber-500" aria-hidden />}
          {pill[0]}
        </Pill>
      </header>
      <div className="flex flex-col gap-3 p-4">
        <div className="flex flex-wrap items-center gap-3">
          <span className="grid size-10 shrink-0 place-items-center rounded-full bg-zinc-200 text-[13px] font-bold text-zinc-700">
            {connection ? initials(connection.login) : <User size={18} aria-hidden />}
          </span>
          <div className="min-w-0 flex-1">
            <p className="text-[14px] font-semibold">{title}</p>
            <p className="font-mono text-[11.5px] text-zinc-600">{detail}</p>
          </div>
          {connection && (
            <Button variant="secondary" disabled={working} onClick={actions.refresh}>
              {working && <Spinner />}
              Refresh authorization
            </Button>
          )}
          <Button disabled={working} onClick={actions.start}>
            {working && <Spinner />}
            {connection ? 'Reauthorize' : 'Authorize'}
          </Button>
        </div>
        {message != null && (!connected || tone !== 'success') && <Notice tone={tone}>{message}</Notice>}
      </div>
    </section>
  );
}

function LocalPrivatePanel() {
  return (
    <section className="rounded-xl border border-zinc-200 bg-zinc-100 p-4">
      <h2 className="text-[13.5px] font-semibold">Local private GitHub access</h2>
      <p className="mt-1 text-[12.5px] text-zinc-600">
        This path is for local-only access through a token or existing GitHub CLI login. Tokens stay on this machine, and
        Brimvale polls instead of using server webhooks.
      </p>
      <p className="mt-2 font-mono text-[11px] text-zinc-500">
        Next step: add secure local token capture and GitHub CLI detection.
      </p>
      <Button variant="secondary" disabled className="mt-3">
        <ShieldCheck size={14} aria-hidden /> Configure local access
      </Button>
    </section>
  );
}

export function GitHubStep({ state, session, actions }: { state: WorkbenchState; session: DesktopAuthSession; actions: Actions }) {
  const { mode } = state.github;
  return (
    <div className="flex flex-col gap-4">
      <SetupStepHeader
        eyebrow="Step 02 / GitHub Integration"
        title="Connect GitHub"
        description="Brimvale accesses repositories, Projects, issues, PRs, checks, and status fields. All GitHub mutations are still funneled through approval gates."
      />
      <section className="rounded-xl border border-zinc-200 bg-(--bg-elev) p-4 shadow-[var(--card-shadow)]">
        <h2 className="mb-3 text-[13px] font-semibold">Integration mode</h2>
        <ConnectionModeCards state={state} onChoose={actions.chooseMode} />
      </section>
      {mode === 'organizationApp' ? (
        <GitHubAppPanel state={state} session={session} actions={actions} />
      ) : mode === 'personalAuthorization' ? (
        <PersonalAuthorizationPanel state={state} actions={actions} />
      ) : (
        <LocalPrivatePanel />
      )}
    </div>
  );
}
