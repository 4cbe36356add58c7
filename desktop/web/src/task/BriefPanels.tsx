import { ExternalLink as ExternalIcon, GitBranch, RefreshCw } from 'lucide-react';
import { Button } from '../components/Button';
import { ExternalLink } from '../components/ExternalLink';
import { Pill } from '../components/ui';
import { cn } from '../lib/cn';
import type { GitBranchPreflightResult, GitHubActiveTask } from '../lib/records';
import type { WorkspaceScanResult, WorkspaceSummary, WorkspaceTrust } from '../lib/schemas';
import { grouped, shortRelativeTime } from '../lib/time';
import { branchPreflightRows, briefCommands, commandList, formatByteSize, issueBodyExcerpt, stackSummary } from './brief';
import { BusyIcon, CheckRow, Rows, StageCard, StageMessage, type StageStatus } from './parts';

const WAITING = 'Waiting for scanner output';

/** The claimed issue beside what the scan found about the checkout. */
export function TaskBriefPanel({
  task,
  workspace,
  scan,
}: {
  task: GitHubActiveTask;
  workspace: WorkspaceSummary | null;
  scan: WorkspaceScanResult | null;
}) {
  const risks = scan?.risks ?? [];
  return (
    <div className="grid gap-4 lg:grid-cols-2">
      <StageCard
        label="GitHub issue"
        title="GitHub issue"
        aside={
          <>
            <Pill tone="success">{task.state?.trim() || 'open'}</Pill>
            {task.url && (
              <ExternalLink
                href={task.url}
                className="inline-flex items-center gap-1 text-[12px] font-medium text-cyan-700 hover:underline"
              >
                <ExternalIcon size={12} aria-hidden /> View on GitHub
              </ExternalLink>
            )}
          </>
        }
      >
        <h3 className="text-[16px] leading-snug font-semibold">
          <span className="mr-1.5 font-mono font-medium text-zinc-400">#{task.number}</span>
          {task.title}
        </h3>
        <p className="text-[12.5px] leading-relaxed break-words text-zinc-700">{issueBodyExcerpt(task.issueBody)}</p>
        <Rows
          rows={[
            ['Repository', task.repositoryFullName],
            ['Project', task.projectTitle ?? ''],
            ['Status', <Pill tone="info">{task.statusName}</Pill>],
            ['Assignee', task.assigneeLogin ?? ''],
            ['Branch', task.branchName],
          ]}
        />
      </StageCard>
      <StageCard label="Local context" title="Local context" aside={<Pill>scanner output</Pill>}>
        <Rows
          rows={[
            ['Workspace', workspace?.path ?? scan?.rootPath ?? 'No workspace selected'],
            ['Stack', scan ? stackSummary(scan) : WAITING],
            ['Tests', scan ? commandList(scan.commands.filter((c) => c.kind === 'test')) : WAITING],
            [
              'Lint / format',
              scan ? commandList(scan.commands.filter((c) => c.kind === 'lint' || c.kind === 'format')) : WAITING,
            ],
            ['Commands', scan ? commandList(briefCommands(scan).slice(0, 4)) : WAITING],
            [
              'Files',
              scan
                ? `${grouped(scan.fingerprint.fileCount)} files · ${formatByteSize(scan.fingerprint.totalBytes)}`
                : WAITING,
            ],
          ]}
        />
        <p className="rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-[12.5px] break-words text-amber-900">
          {risks.length > 0
            ? `Scanner risks · ${risks.map((risk) => risk.message).join(' · ')}`
            : 'No scanner risks detected.'}
        </p>
      </StageCard>
    </div>
  );
}

export type BranchPreflightPanelProps = StageStatus & {
  task: GitHubActiveTask;
  workspace: WorkspaceSummary | null;
  scan: WorkspaceScanResult | null;
  trust: WorkspaceTrust | null;
  preflight: GitBranchPreflightResult | null;
  highlighted: boolean;
  onRecheck: () => void;
  onQueue: () => void;
};

const statusTone = { pass: 'success', warn: 'warning', block: 'error', pending: 'neutral' } as const;

export function BranchPreflightPanel(props: BranchPreflightPanelProps) {
  const { preflight, busy } = props;
  const rows = branchPreflightRows(props.task, props.workspace, props.scan, props.trust, preflight);
  return (
    <StageCard
      label="Branch preflight"
      className={cn(props.highlighted && 'border-amber-400')}
      title={
        <>
          Branch preflight <Pill>read-only</Pill>
          {preflight && (
            <span className="font-mono text-[11px] font-normal text-zinc-500">
              checked {shortRelativeTime(preflight.checkedAt)}
            </span>
          )}
        </>
      }
      aside={
        <>
          <Button variant="secondary" disabled={busy || !props.workspace || !props.scan} onClick={props.onRecheck}>
            <RefreshCw size={14} aria-hidden className={busy ? 'brimvale-spinner' : undefined} /> Re-check
          </Button>
          <Button disabled={busy || !preflight?.canQueue} onClick={props.onQueue}>
            <BusyIcon busy={busy}>
              <GitBranch size={14} aria-hidden />
            </BusyIcon>
            Queue branch prep
          </Button>
        </>
      }
    >
      <ul className="flex flex-col gap-2">
        {rows.map((row) => (
          <CheckRow
            key={row.title}
            tone={row.tone}
            title={row.title}
            detail={row.detail}
            pill={<Pill tone={statusTone[row.status]}>{row.status}</Pill>}
          />
        ))}
      </ul>
      <StageMessage message={props.message} tone={props.tone} />
    </StageCard>
  );
}
