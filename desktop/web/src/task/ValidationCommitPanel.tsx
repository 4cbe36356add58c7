import { GitCommitHorizontal, Play, RefreshCw } from 'lucide-react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import { Pill } from '../components/ui';
import type { ActiveTaskChangeSummary, GitHubActiveTask } from '../lib/records';
import type { ActionExecutionRecord, ActionQueueItem } from '../lib/schemas';
import { shortRelativeTime } from '../lib/time';
import {
  changedFileTone,
  commandAction,
  commitAction,
  commitHoldsChanges,
  commitRequestBlocker,
  commitStatus,
  consoleText,
  currentValidationStatus,
  latestRun,
  queueableCommand,
  RUNNING,
  runSummaryText,
  wasStopped,
} from './gates';
import { Console, Hint, NoticeList, StageCard, StageMessage, type StageStatus } from './parts';

export type ValidationCommitPanelProps = StageStatus & {
  task: GitHubActiveTask;
  summary: ActiveTaskChangeSummary | null;
  actions: readonly ActionQueueItem[];
  records: readonly ActionExecutionRecord[];
  queueing: string | null;
  /** The approved gate whose run is under way, if any. */
  runningId: string | null;
  commitMessage: string;
  onRefresh: () => void;
  onQueueValidation: (commandId: string) => void;
  onQueueCommit: () => void;
  onCommitMessage: (text: string) => void;
};

const s = (n: number) => (n === 1 ? '' : 's');

/** Local changes, approval of a validation command and of the commit. */
export function ValidationCommitPanel(props: ValidationCommitPanelProps) {
  const { summary, actions, records, busy } = props;
  const commit = commitAction(actions);
  const commitRun = commit ? latestRun(records, commit.id) : null;
  // A change made after the commit (an applied review fix) needs a commit of its own.
  const committed = commitHoldsChanges(commitRun?.status === 'completed', summary);
  const commands = summary?.validationCommands ?? [];
  const queueable = queueableCommand(commands, actions, records);
  const blocked = (summary?.blockers.length ?? 0) > 0;
  const canCommit = commitRequestBlocker(summary, props.commitMessage) == null;
  // While a validation or the commit runs, a new commit request would withdraw or outrun it.
  const validating = commands.some((command) => {
    const action = commandAction(actions, command);
    return action != null && action.id === props.runningId;
  });
  const committing = commit != null && commit.id === props.runningId;
  // A run older than the gate's last update belongs to an earlier request of the same commit.
  const currentRun = commit && commitRun && commitRun.createdAt >= commit.updatedAt ? commitRun : null;
  const status = committing
    ? RUNNING
    : commitRun?.status === 'completed' && !committed
      ? currentRun
        ? { label: 'changes since the last commit', tone: 'warning' as const }
        : commitStatus(commit, null)
      : commitStatus(commit, commitRun);
  const fileCount = summary?.changedFiles.length ?? 0;

  return (
    <div className="flex flex-col gap-4">
      <StageMessage message={props.message} tone={props.tone} />
      <StageCard
        label="Local changes"
        title={
          <>
            Local changes
            <Pill tone={committed && fileCount === 0 ? 'success' : summary ? 'info' : 'neutral'}>
              {committed && fileCount === 0 ? 'committed' : summary ? `${fileCount} file${s(fileCount)} written` : 'not loaded'}
            </Pill>
          </>
        }
        aside={
          <>
            {summary && (
              <span className="font-mono text-[11px] text-zinc-500">checked {shortRelativeTime(summary.generatedAt)}</span>
            )}
            <Button variant="secondary" disabled={busy} onClick={props.onRefresh}>
              <RefreshCw size={14} aria-hidden className={busy ? 'brimvale-spinner' : undefined} /> Refresh
            </Button>
          </>
        }
      >
        {!summary ? (
          <Hint>Load local changes after the patch is applied.</Hint>
        ) : fileCount === 0 ? (
          <Hint>
            {committed
              ? 'No pending local changes remain. The reviewed diff is now captured in the local commit.'
              : 'No local file changes are ready for validation or commit.'}
          </Hint>
        ) : (
          <ul className="flex flex-col gap-1">
            {summary.changedFiles.map((file) => (
              <li key={file.path} className="flex items-center gap-2 font-mono text-[12px]">
                <span className="min-w-0 flex-1 break-all">{file.path}</span>
                {file.additions != null && <span className="text-emerald-700">+{file.additions}</span>}
                {file.deletions != null && <span className="text-rose-600">-{file.deletions}</span>}
                <Pill tone={changedFileTone(file.status)}>{file.status}</Pill>
              </li>
            ))}
          </ul>
        )}
      </StageCard>

      <StageCard
        label="Validation"
        title="Validation"
        subtitle={committed ? 'commit complete' : `${commands.length} command${s(commands.length)} detected from scanner`}
        aside={
          !committed && (
            <Button
              disabled={busy || queueable == null || blocked || commandAction(actions, queueable)?.id === props.runningId}
              onClick={() => queueable && props.onQueueValidation(queueable.id)}
            >
              {queueable != null && props.queueing === queueable.id ? <Spinner size={13} /> : <Play size={14} aria-hidden />}
              Request validation approval
            </Button>
          )
        }
      >
        {committed && (
          <Hint tone="success">
            Commit is complete and the working tree is clean. Continue in Push & PR to publish the branch.
          </Hint>
        )}
        {commands.length === 0 ? (
          <Hint tone="warning">
            No scanner-detected validation command is available. Run validation manually before committing if this
            repository requires it.
          </Hint>
        ) : (
          commands.map((command) => {
            const action = commandAction(actions, command);
            const run = action ? latestRun(records, action.id) : null;
            const running = action != null && action.id === props.runningId;
            const word = running ? RUNNING : currentValidationStatus(action, run, records);
            return (
              <div key={command.id} className="rounded-lg border border-zinc-200 p-3">
                <p className="mb-2 flex flex-wrap items-center gap-2 text-[12.5px]">
                  <span className="font-semibold">{command.label}</span>
                  <span className="font-mono text-[11px] text-zinc-500">{command.source}</span>
                  <span className="ml-auto">
                    <Pill tone={word.tone}>{word.label}</Pill>
                  </span>
                </p>
                <Console>{consoleText(command, run, running, run != null && action != null && run.createdAt < action.updatedAt)}</Console>
              </div>
            );
          })
        )}
        {!committed && (
          <>
            <NoticeList title="Validation blockers" tone="error" messages={summary?.blockers ?? []} />
            <NoticeList title="Validation warnings" tone="warning" messages={summary?.warnings ?? []} />
          </>
        )}
      </StageCard>

      <StageCard
        label="Commit"
        title={
          <>
            Commit <Pill tone={status.tone}>{status.label}</Pill>
          </>
        }
        aside={
          !committed && (
            <Button
              disabled={busy || !canCommit || validating || committing}
              title={validating ? 'Wait for the running validation to finish.' : undefined}
              onClick={props.onQueueCommit}
            >
              {props.queueing === 'commit' ? <Spinner size={13} /> : <GitCommitHorizontal size={14} aria-hidden />}
              Request commit approval
            </Button>
          )
        }
      >
        <label className="flex flex-col gap-1.5">
          <span className="text-[12.5px] font-semibold">Message</span>
          <textarea
            value={props.commitMessage}
            onChange={(event) => props.onCommitMessage(event.target.value)}
            disabled={busy || committed}
            rows={3}
            placeholder={`Implement issue #${props.task.number}: ${props.task.title}`}
            className="rounded-lg border border-zinc-300 bg-(--bg-elev) px-3 py-2 font-mono text-[12.5px] outline-none focus:border-(--cyan-deep) focus:ring-3 focus:ring-(--cyan-glow) disabled:opacity-60"
          />
        </label>
        <Hint>
          {committed
            ? 'Commit is complete. Push and pull request creation remain separate approval gates.'
            : 'This requests approval only. Approving the gate in the Approval Inbox creates the local commit. It will not push.'}
        </Hint>
        {commitRun?.summary && (
          <Hint tone={commitRun.status === 'completed' ? 'success' : wasStopped(commitRun) ? 'warning' : 'error'}>
            {runSummaryText(commitRun)}
          </Hint>
        )}
      </StageCard>
    </div>
  );
}
