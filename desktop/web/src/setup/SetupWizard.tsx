import { ArrowLeft, Zap } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import type { DesktopAuthSession, GitHubConnectionMode } from '../lib/records';
import { setupStepList, type SetupStepId, type WorkbenchGroups, type WorkbenchState } from '../workbench/state';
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

const order = setupStepList.map((entry) => entry.id);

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
        • {String(index + 1).padStart(2, '0')} / 04 · {setupStepList[index].label}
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
