import { GitBranch, Search } from 'lucide-react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import { Pill } from '../components/ui';
import { cn } from '../lib/cn';
import type { GitHubActiveTask } from '../lib/records';
import type { ActionQueueItem } from '../lib/schemas';
import { approvalCardModel, type ApprovalEntry, type CardButton } from './logic';
import { PolicySwitch, type PolicySwitchState } from './PolicySwitch';

/** What the cards can ask the Workbench to do. */
export type ApprovalActions = {
  decide(actionId: string, decision: 'approved' | 'denied'): void;
  queueBranch(): void;
  runGit(actionId: string): void;
  runCommand(actionId: string): void;
  runPullRequest(actionId: string): void;
  applyPatch(actionId: string): void;
  inspect(item: ActionQueueItem): void;
  approveAll(): void;
  /** Saves the execution policy: approved actions run on this machine (`on`) or are dry runs only. */
  setLocalExecution(on: boolean): void;
};

export type CardState = { busy: boolean; decidingId: string | null; runningId: string | null; policy: PolicySwitchState };

const outline = {
  amber: 'border-amber-400',
  green: 'border-emerald-400',
  red: 'border-rose-400',
  grey: 'border-zinc-200',
} as const;

function CardButtonView({
  button,
  id,
  actions,
  state,
  compact,
}: {
  button: CardButton;
  id: string;
  actions: ApprovalActions;
  state: CardState;
  compact: boolean;
}) {
  const deciding = state.decidingId === id;
  const running = state.runningId === id;
  const disabled = state.busy || deciding || running;
  const size = compact ? 'h-7 px-2 text-[12px]' : undefined;
  switch (button.kind) {
    case 'approve':
      return (
        <Button className={size} disabled={disabled} onClick={() => actions.decide(id, 'approved')}>
          {disabled && <Spinner size={12} />}
          {button.label}
        </Button>
      );
    case 'deny':
      return (
        <Button variant="secondary" className={size} disabled={disabled} onClick={() => actions.decide(id, 'denied')}>
          Deny
        </Button>
      );
    case 'queueBranch':
    case 'refreshAction':
      return (
        <Button variant="secondary" className={size} disabled={disabled} onClick={actions.queueBranch}>
          {button.label}
        </Button>
      );
    case 'applyPatch':
    case 'runGit':
    case 'runCommand':
    case 'runPullRequest': {
      const run = {
        applyPatch: actions.applyPatch,
        runGit: actions.runGit,
        runCommand: actions.runCommand,
        runPullRequest: actions.runPullRequest,
      }[button.kind];
      return (
        <Button
          className={size}
          disabled={disabled || (button.kind === 'applyPatch' && button.disabled)}
          onClick={() => run(id)}
        >
          {running && <Spinner size={12} />}
          {button.label}
        </Button>
      );
    }
  }
}

/** One queued gate with its decision and run buttons. */
export function ApprovalCard({
  entry,
  task,
  place,
  state,
  actions,
}: {
  entry: ApprovalEntry;
  task: GitHubActiveTask;
  place: 'page' | 'panel';
  state: CardState;
  actions: ApprovalActions;
}) {
  const model = approvalCardModel(entry, task, place, Date.now(), state.runningId === entry.action.id);
  const compact = place === 'panel';
  const id = entry.action.id;
  return (
    <article
      aria-label={model.title}
      className={cn(
        'flex flex-col gap-2 rounded-xl border bg-(--bg-elev) shadow-[var(--card-shadow)]',
        compact ? 'p-3' : 'p-4',
        outline[model.outline],
        model.dimmed && 'opacity-65',
      )}
    >
      <header className="flex items-center gap-2">
        <span className="font-mono text-[10px] font-semibold tracking-[0.14em] text-zinc-500 uppercase">{model.category}</span>
        <span className="ml-auto font-mono text-[10.5px] text-zinc-500">{model.time}</span>
      </header>
      <h3 className={cn('leading-snug font-semibold break-words', compact ? 'text-[12.5px]' : 'text-[13.5px]')}>
        {model.title}
      </h3>
      <p className="truncate rounded-md bg-zinc-100 px-2 py-1 font-mono text-[11px] text-zinc-700" title={model.previewLine}>
        {model.previewLine}
      </p>
      <p className="flex items-center gap-1.5 font-mono text-[11px] text-zinc-500">
        <GitBranch size={12} aria-hidden className="shrink-0" />
        <span className="truncate">{model.branchLine}</span>
      </p>
      {model.staleReason && <p className="text-[12px] break-words text-amber-800">{model.staleReason}</p>}
      {model.blockedReason && <p className="text-[12px] break-words text-amber-700">{model.blockedReason}</p>}
      {model.policyBlocked && <PolicySwitch policy={state.policy} onChange={actions.setLocalExecution} compact />}
      {model.approvedHint && <p className="text-[12px] text-emerald-700">{model.approvedHint}</p>}
      {model.runSummary && (
        <p className={cn('text-[12px] break-words', model.runSummaryTone === 'warning' ? 'text-amber-800' : 'text-rose-700')}>
          {model.runSummary}
        </p>
      )}
      {model.earlierRun && <p className="text-[12px] break-words text-zinc-600">{model.earlierRun}</p>}
      <div className="mt-1 flex flex-wrap items-center gap-1.5">
        {model.buttons.map((button) => (
          <CardButtonView key={button.kind} button={button} id={id} actions={actions} state={state} compact={compact} />
        ))}
        {model.status && <Pill tone={model.status.tone}>{model.status.label}</Pill>}
        <Button
          variant="ghost"
          className={cn('ml-auto', compact && 'h-7 px-2 text-[12px]')}
          disabled={state.busy || state.decidingId === id || state.runningId === id}
          onClick={() => actions.inspect(entry.action)}
        >
          <Search size={13} aria-hidden /> Inspect
        </Button>
      </div>
    </article>
  );
}
