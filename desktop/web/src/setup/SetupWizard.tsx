import { ArrowLeft, ShieldCheck, Zap } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import type { DesktopAuthSession, GitHubConnectionMode } from '../lib/records';
import type { SetupStepId, WorkbenchGroups, WorkbenchState } from '../workbench/state';
import { AiStep } from './AiStep';
import { GitHubStep } from './GitHubStep';
import { canSaveProjectSetup } from './logic';
import { ProjectStep } from './ProjectStep';
import { RepositoryStep } from './RepositoryStep';

export type SetupWizardProps = {
  step: SetupStepId;
  state: WorkbenchState;
  session: DesktopAuthSession;
  mock: boolean;
  onStep: (step: SetupStepId) => void;
  ai: { test(): void; connect(): void; continue(): void };
  github: { chooseMode(mode: GitHubConnectionMode): void; refresh(): void; start(): void; reset(): void };
  repository: { choose(id: number): void; filter(text: string): void; refresh(): void; continue(): void };
  project: {
    chooseProject(id: string): void;
    change(change: Partial<WorkbenchGroups['project']>): void;
    startPolling(): void;
  };
};

export function SetupStepHeader({ eyebrow, title, description }: { eyebrow: string; title: string; description: string }) {
  return (
    <header className="mb-5">
      <p className="font-mono text-[10.5px] font-medium tracking-[0.14em] text-zinc-500 uppercase">{eyebrow}</p>
      <h1 className="mt-1 text-[26px] leading-tight font-bold tracking-tight text-zinc-950">{title}</h1>
      <p className="mt-1.5 max-w-3xl text-[13px] text-zinc-600">{description}</p>
    </header>
  );
}

export function SetupPrerequisiteCard({
  title,
  text,
  action,
}: {
  title: string;
  text: string;
  action?: { label: string; onClick: () => void };
}) {
  return (
    <div className="mx-auto flex max-w-xl flex-col items-center rounded-2xl border border-zinc-200 bg-(--bg-elev) px-8 py-10 text-center shadow-[var(--card-shadow)]">
      <span className="grid size-11 place-items-center rounded-xl bg-cyan-50 text-cyan-700">
        <ShieldCheck size={22} aria-hidden />
      </span>
      <h2 className="mt-4 text-[17px] font-semibold">{title}</h2>
      <p className="mt-1.5 text-[13px] text-zinc-600">{text}</p>
      {action && (
        <Button variant="secondary" className="mt-5" onClick={action.onClick}>
          {action.label}
        </Button>
      )}
    </div>
  );
}

const order: SetupStepId[] = ['ai', 'git', 'repo', 'project'];
const labels: Record<SetupStepId, string> = {
  ai: 'AI Provider',
  git: 'GitHub Integration',
  repo: 'Repository',
  project: 'Project Status',
};

export function SetupStepFooter({
  step,
  disabled,
  spinning,
  onBack,
  onPrimary,
}: {
  step: SetupStepId;
  disabled: boolean;
  spinning: boolean;
  onBack: () => void;
  onPrimary: () => void;
}) {
  const index = order.indexOf(step);
  return (
    <footer className="mt-6 flex items-center gap-3 border-t border-zinc-200 pt-4">
      <p className="flex-1 font-mono text-[11px] text-zinc-500">
        • {String(index + 1).padStart(2, '0')} / 04 · {labels[step]}
      </p>
      {step !== 'ai' && (
        <Button variant="secondary" onClick={onBack}>
          <ArrowLeft size={14} aria-hidden /> Back
        </Button>
      )}
      <Button onClick={onPrimary} disabled={disabled}>
        {step === 'project' ? (
          <>
            {spinning ? <Spinner /> : <Zap size={14} aria-hidden />}
            Start polling tasks
          </>
        ) : (
          <>
            {spinning && <Spinner />}
            Continue →
          </>
        )}
      </Button>
    </footer>
  );
}

/** The four setup steps, one at a time, each with the shared footer. */
export function SetupWizard(props: SetupWizardProps) {
  const { step, state } = props;
  const { ai, github, repositories, project } = state;
  let content: ReactNode;
  let disabled = false;
  let spinning = false;
  let primary: () => void;
  switch (step) {
    case 'ai':
      content = <AiStep ai={ai} onTest={props.ai.test} onConnect={props.ai.connect} />;
      disabled = ai.busy || ai.testing;
      spinning = ai.busy;
      primary = props.ai.continue;
      break;
    case 'git':
      content = <GitHubStep state={state} session={props.session} actions={props.github} />;
      disabled = github.busy || github.appPolling || github.personalPolling;
      primary = () => props.onStep('repo');
      break;
    case 'repo':
      content = (
        <RepositoryStep state={state} actions={props.repository} onGoToGitHub={() => props.onStep('git')} />
      );
      disabled = repositories.busy || repositories.chosenId === '';
      primary = props.repository.continue;
      break;
    default:
      content = <ProjectStep state={state} actions={props.project} onGoToRepository={() => props.onStep('repo')} />;
      disabled = project.busy || !canSaveProjectSetup(project);
      spinning = project.busy;
      primary = props.project.startPolling;
  }
  const previous = order[Math.max(0, order.indexOf(step) - 1)];
  return (
    <div>
      {content}
      <SetupStepFooter
        step={step}
        disabled={disabled}
        spinning={spinning}
        onBack={() => props.onStep(previous)}
        onPrimary={primary}
      />
    </div>
  );
}
