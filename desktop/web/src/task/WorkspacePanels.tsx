import { Check, FolderOpen, RefreshCw, ShieldCheck, ShieldOff } from 'lucide-react';
import { Button } from '../components/Button';
import { Notice, Pill } from '../components/ui';
import { cn } from '../lib/cn';
import type { GitHubActiveTask } from '../lib/records';
import type { WorkspaceScanResult, WorkspaceSummary, WorkspaceTrust } from '../lib/schemas';
import { relativeTime } from '../lib/time';
import { BusyIcon, Rows, StageCard, type StageStatus } from './parts';
import { describeWorkspaceMatch } from './workspace';

/** What the claim recorded, read from the active task alone. */
export function ClaimRecordPanel({ task }: { task: GitHubActiveTask }) {
  const pass = <Pill tone="success">pass</Pill>;
  const eligibility: [string, string][] = [
    ['Belongs to selected repository', task.repositoryFullName],
    ['Belongs to selected Project', task.projectTitle ?? ''],
    ['Open GitHub Issue', task.state?.trim() || 'open'],
    ['Assigned to saved login', task.assigneeLogin ?? ''],
  ];
  const notDone = [
    'Clone code',
    'Create or switch branches',
    'Edit files',
    'Assign the GitHub issue',
    'Push to origin or open a PR',
  ];
  return (
    <div className="grid gap-4 lg:grid-cols-2">
      <StageCard
        label="Claim record"
        title="Claim record"
        aside={
          <>
            <Pill tone="success">approved</Pill>
            <span className="font-mono text-[11px] text-zinc-500">{relativeTime(task.claimedAt)}</span>
          </>
        }
      >
        <Rows
          rows={[
            ['Task', `T-${task.number} · #${task.number}`],
            ['Title', task.title],
            ['Repository', task.repositoryFullName],
            ['Project item', task.projectTitle ?? ''],
            [
              'Status moved',
              <span className="inline-flex flex-wrap items-center gap-1.5">
                <Pill>Ready</Pill> to <Pill tone="info">{task.statusName}</Pill>
              </span>,
            ],
            ['Assignee', task.assigneeLogin ?? ''],
            ['Approved by', task.userId],
          ]}
        />
      </StageCard>
      <div className="flex flex-col gap-4">
        <StageCard title="Eligibility · all rules matched">
          <ul className="flex flex-col gap-2">
            {eligibility.map(([title, detail]) => (
              <li key={title} className="flex items-center gap-2.5 text-[12.5px]">
                <Check size={14} aria-hidden className="shrink-0 text-emerald-600" />
                <span className="min-w-0 flex-1">
                  <span className="font-semibold">{title}</span>
                  <span className="ml-2 font-mono text-[11.5px] text-zinc-500">{detail}</span>
                </span>
                {pass}
              </li>
            ))}
          </ul>
        </StageCard>
        <StageCard title="What this didn't do" aside={<Pill>by design</Pill>}>
          <ul className="flex flex-col gap-1.5">
            {notDone.map((title) => (
              <li key={title} className="flex items-center justify-between gap-3 text-[12.5px] text-zinc-700">
                {title}
                <span className="font-mono text-[10.5px] text-zinc-500">separate gate</span>
              </li>
            ))}
          </ul>
        </StageCard>
      </div>
    </div>
  );
}

export type WorkspacePanelProps = StageStatus & {
  task: GitHubActiveTask;
  workspace: WorkspaceSummary | null;
  scan: WorkspaceScanResult | null;
  trust: WorkspaceTrust | null;
  trustBusy: boolean;
  onPick: () => void;
  onScan: () => void;
  onTrust: (trusted: boolean) => void;
};

/** Linking, scanning and trusting the task's local checkout. */
export function WorkspacePanel(props: WorkspacePanelProps) {
  const { task, workspace, scan, trust, busy } = props;
  const trusted = trust?.trustedForLocalExecution === true;
  const match = describeWorkspaceMatch(task, workspace, scan);
  const shown = props.message != null ? { tone: props.tone, text: props.message } : { tone: match.tone, text: match.detail };
  const rows: [string, string][] = [
    ['Repository', task.repositoryFullName],
    ['Target branch', task.branchName],
    ['Local path', workspace?.path ?? 'Not yet selected'],
  ];
  if (scan) rows.push(['Current branch', scan.git.branch ?? 'detached']);
  return (
    <StageCard
      label="Local workspace"
      className={cn(!scan && 'border-amber-400')}
      title="Local Workspace"
      subtitle="Pick local checkout · scan · trust gate"
      aside={<Pill tone={trusted ? 'success' : scan ? 'info' : 'warning'}>{trusted ? 'trusted' : scan ? 'scanned' : 'active'}</Pill>}
    >
      <Rows rows={rows} />
      <Notice tone={shown.tone} alert={shown.tone === 'error'}>
        {shown.text}
      </Notice>
      <div className="flex flex-wrap gap-2">
        <Button variant={workspace ? 'secondary' : 'primary'} disabled={busy} onClick={props.onPick}>
          <BusyIcon busy={busy}>
            <FolderOpen size={14} aria-hidden />
          </BusyIcon>
          {workspace ? 'Change folder' : 'Choose folder'}
        </Button>
        {workspace && (
          <Button variant="secondary" disabled={busy} onClick={props.onScan}>
            <RefreshCw size={14} aria-hidden className={busy ? 'brimvale-spinner' : undefined} /> Scan
          </Button>
        )}
        {workspace && scan && (
          <Button
            variant={trusted ? 'secondary' : 'primary'}
            disabled={busy || props.trustBusy}
            onClick={() => props.onTrust(!trusted)}
          >
            {trusted ? <ShieldOff size={14} aria-hidden /> : <ShieldCheck size={14} aria-hidden />}
            {trusted ? 'Remove trust' : 'Trust workspace'}
          </Button>
        )}
      </div>
    </StageCard>
  );
}
