import { ExternalLink as ExternalIcon, RefreshCw } from 'lucide-react';
import { Button } from '../components/Button';
import { ExternalLink } from '../components/ExternalLink';
import type { GitHubActiveTask } from '../lib/records';
import { shortRelativeTime } from '../lib/time';

/** The header of the claimed task, above its stages. */
export function ActiveTaskHeader({
  task,
  workspaceBusy,
  hasWorkspace,
  onRescan,
}: {
  task: GitHubActiveTask;
  workspaceBusy: boolean;
  hasWorkspace: boolean;
  onRescan?: () => void;
}) {
  const meta = [
    task.repositoryFullName,
    task.projectTitle,
    task.branchName,
    task.assigneeLogin,
    `claimed ${shortRelativeTime(task.claimedAt)}`,
  ].filter((part): part is string => typeof part === 'string' && part !== '');
  return (
    <header className="flex flex-wrap items-start gap-4">
      <div className="min-w-0 flex-1">
        <h1 className="text-[24px] leading-tight font-bold tracking-tight">
          <span className="mr-2 font-mono font-medium text-zinc-400">#{task.number}</span>
          {task.title}
        </h1>
        <div className="mt-2 flex flex-wrap items-center gap-x-3 gap-y-1 text-[12px] text-zinc-600">
          <span className="rounded-full bg-cyan-100 px-2 font-mono text-[11px] text-cyan-800">{task.statusName}</span>
          <span className="font-mono text-[11.5px]">{meta.join(' · ')}</span>
        </div>
      </div>
      <div className="flex items-center gap-2">
        {task.url && (
          <ExternalLink
            href={task.url}
            className="inline-flex h-8 items-center gap-1.5 rounded-md border border-zinc-300 px-2.5 text-[12.5px] font-medium hover:bg-zinc-100"
          >
            <ExternalIcon size={13} aria-hidden /> Watch issue
          </ExternalLink>
        )}
        <Button variant="secondary" disabled={!hasWorkspace || workspaceBusy || !onRescan} onClick={onRescan}>
          <RefreshCw size={14} aria-hidden className={workspaceBusy ? 'brimvale-spinner' : undefined} /> Re-scan
        </Button>
      </div>
    </header>
  );
}
