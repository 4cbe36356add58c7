import { Check, Clock, Lock, RefreshCw, TriangleAlert, Zap } from 'lucide-react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import { Notice, PageHeader } from '../components/ui';
import { cn } from '../lib/cn';
import type { GitHubReadyTask } from '../lib/records';
import { relativeTime } from '../lib/time';
import { SetupPrerequisiteCard } from '../setup/parts';
import type { WorkbenchState } from '../workbench/state';
import { buildInboxRows, pollerActivityLabel, pollerActivityLines, pollingSummary, type InboxRow } from './rows';

export type TaskInboxProps = {
  state: WorkbenchState;
  pendingApprovals: number;
  onPoll: () => void;
  onClaim: (task: GitHubReadyTask) => void;
  onFilter: (filter: 'all' | 'eligible' | 'skipped') => void;
  onOpenTask: () => void;
  onGoToProject: () => void;
};

function PollingPill({ busy, enabled, failed }: { busy: boolean; enabled: boolean; failed: boolean }) {
  if (busy)
    return (
      <span className="inline-flex h-6 items-center gap-1.5 rounded-full border border-zinc-300 px-2.5 font-mono text-[11px] text-zinc-600">
        <Spinner size={11} /> polling now
      </span>
    );
  if (enabled && failed)
    return (
      <span className="inline-flex h-6 items-center gap-1.5 rounded-full border border-amber-300 bg-amber-50 px-2.5 font-mono text-[11px] text-amber-800">
        <TriangleAlert size={11} aria-hidden /> poll failed · retry 60s
      </span>
    );
  if (enabled)
    return (
      <span className="inline-flex h-6 items-center gap-1.5 rounded-full border border-emerald-300 bg-emerald-50 px-2.5 font-mono text-[11px] text-emerald-800">
        <span className="brimvale-runtime-status-dot size-1.5 rounded-full bg-emerald-500" aria-hidden /> polling · 60s
      </span>
    );
  return (
    <span className="inline-flex h-6 items-center gap-1.5 rounded-full border border-amber-300 bg-amber-50 px-2.5 font-mono text-[11px] text-amber-800">
      polling paused
    </span>
  );
}

function InboxRowView({
  row,
  claiming,
  claimDisabled,
  onClaim,
  onOpen,
}: {
  row: InboxRow;
  claiming: boolean;
  claimDisabled: boolean;
  onClaim: (task: GitHubReadyTask) => void;
  onOpen: () => void;
}) {
  const active = row.state === 'active';
  const skipped = row.state === 'skipped';
  const meta = [
    row.repositoryFullName,
    row.assigneeLogin ? `@${row.assigneeLogin}` : 'unassigned',
    row.updatedAt != null ? relativeTime(row.updatedAt) : 'not updated',
  ].join(' · ');
  const open = active
    ? {
        role: 'button',
        tabIndex: 0,
        onClick: onOpen,
        onKeyDown: (event: React.KeyboardEvent) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            onOpen();
          }
        },
      }
    : {};
  return (
    <div
      {...open}
      className={cn(
        'grid grid-cols-[auto_minmax(0,1fr)_auto] items-center gap-3 rounded-lg border px-3 py-2.5',
        active ? 'cursor-pointer border-cyan-300 bg-cyan-50 hover:bg-cyan-100' : 'border-zinc-200 bg-(--bg-elev)',
      )}
    >
      <span
        className={cn(
          'grid size-8 place-items-center rounded-md',
          active ? 'bg-cyan-600 text-white' : 'bg-zinc-100 text-zinc-500',
        )}
      >
        {active ? <Zap size={15} fill="currentColor" aria-hidden /> : skipped ? '-' : <Clock size={15} aria-hidden />}
      </span>
      <div className="min-w-0">
        <p className="truncate text-[13px]">
          <span className="mr-1.5 font-mono text-zinc-500">#{row.number}</span>
          <span className="font-semibold">{row.title}</span>
        </p>
        <p className="truncate font-mono text-[11px] text-zinc-500">
          {meta}
          {row.skipReason && <span className="text-rose-600"> · {row.skipReason}</span>}
        </p>
      </div>
      <div className="flex shrink-0 flex-wrap items-center justify-end gap-1.5">
        {row.labels.slice(0, 3).map((label) => (
          <span key={label} className="rounded-full bg-zinc-100 px-2 font-mono text-[10.5px] text-zinc-600">
            {label}
          </span>
        ))}
        <span
          className={cn(
            'rounded-full px-2 font-mono text-[10.5px]',
            active ? 'bg-cyan-200 text-cyan-900' : skipped ? 'text-zinc-400' : 'bg-zinc-200 text-zinc-700',
          )}
        >
          {row.statusName}
        </span>
        {row.approvalCount > 0 && (
          <span className="rounded-full bg-amber-200 px-2 font-mono text-[10.5px] text-amber-900">
            {row.approvalCount} {row.approvalCount === 1 ? 'approval' : 'approvals'}
          </span>
        )}
        {active ? (
          <span className="font-mono text-[11px] font-semibold text-cyan-700">in progress</span>
        ) : (
          row.state === 'eligible' &&
          row.task && (
            <Button
              variant="secondary"
              className="h-7"
              disabled={claimDisabled}
              onClick={() => row.task && onClaim(row.task)}
            >
              {claiming ? <Spinner size={12} /> : <Lock size={12} aria-hidden />}
              Claim
            </Button>
          )
        )}
      </div>
    </div>
  );
}

const rules = (state: WorkbenchState) => {
  const policy = state.project.policy!;
  return [
    ['Repository', `Only GitHub Issues from ${state.repositories.selected?.fullName ?? 'the selected repository'} are eligible.`],
    ['Assignee', `Only issues assigned to ${policy.assigneeLogin ? `@${policy.assigneeLogin}` : 'the saved assignee'} are returned.`],
    ['Project', `Only items in ${policy.projectTitle} are checked.`],
    ['Ready status', `Only items whose ${policy.statusFieldName} is ${policy.readyStatusName} are returned.`],
    ['Open issues', 'Closed issues, pull requests, drafts, and archived project items are ignored.'],
    ['Read only', 'Polling does not move statuses, assign users, create branches, or edit GitHub.'],
  ];
};

/** The task intake: the claimed task, the ready tasks and the claim. */
export function TaskInbox(props: TaskInboxProps) {
  const { state } = props;
  const policy = state.project.policy;
  if (!policy) {
    return (
      <SetupPrerequisiteCard
        title="Save Project Status setup first"
        text="Task intake needs a selected Project, status mapping, assignee, and branch pattern before it can poll work."
        action={{ label: 'Go to Project Status', onClick: props.onGoToProject }}
      />
    );
  }
  const tasks = state.tasks;
  const enabled = Boolean(policy.assigneeLogin);
  const rows = buildInboxRows(tasks.ready, tasks.active, props.pendingApprovals);
  // The poller's lines tell what the last poll answered, whatever was claimed or released since.
  const polledRows = tasks.polled ? buildInboxRows(tasks.polled.ready, tasks.polled.active, 0) : [];
  const activeRows = rows.filter((row) => row.state === 'active');
  const others = rows.filter((row) => row.state !== 'active');
  const filter = tasks.filter === 'active' ? 'all' : tasks.filter;
  const shown = others.filter((row) => filter === 'all' || row.state === filter);
  const eligible = others.filter((row) => row.state === 'eligible').length;
  const rowProps = (row: InboxRow) => ({
    row,
    claiming: tasks.claimingId != null && tasks.claimingId === row.task?.projectItemId,
    // Every claim button waits while a poll or any claim is in flight: two claims at once would move
    // two items to In Progress while only one task is held.
    claimDisabled: tasks.busy || tasks.claimingId != null,
    onClaim: props.onClaim,
    onOpen: props.onOpenTask,
  });

  return (
    <div className="flex flex-col gap-4">
      <PageHeader
        eyebrow="Workspace"
        title="Task inbox"
        description={pollingSummary(policy, state.repositories.selected)}
        aside={
          <>
            <PollingPill busy={tasks.busy} enabled={enabled} failed={tasks.pollFailure != null} />
            <Button variant="secondary" disabled={tasks.busy || !enabled} onClick={props.onPoll}>
              {tasks.busy ? <Spinner /> : <RefreshCw size={14} aria-hidden />} Poll tasks
            </Button>
          </>
        }
      />
      {tasks.tone === 'error' && tasks.message != null && (
        <Notice tone="error" alert>
          {tasks.message}
        </Notice>
      )}

      <section aria-label="Currently active" className="flex flex-col gap-2">
        <h2 className="text-[13px] font-semibold">Currently active</h2>
        {activeRows.length > 0 ? (
          activeRows.map((row) => <InboxRowView key={row.id} {...rowProps(row)} />)
        ) : (
          <div className="rounded-lg border border-dashed border-zinc-300 px-4 py-3">
            <p className="text-[13px] font-semibold">No active task</p>
            <p className="text-[12px] text-zinc-600">Claim a ready task to start the gated workflow.</p>
          </div>
        )}
      </section>

      <section id="task-intake" aria-label="Ready tasks" className="flex scroll-mt-16 flex-col gap-2">
        <header className="flex items-center gap-3">
          <h2 className="text-[13px] font-semibold">Ready tasks</h2>
          <span className="font-mono text-[11px] text-zinc-500">{eligible} eligible</span>
          <div role="group" aria-label="Task filter" className="ml-auto flex rounded-md border border-zinc-300 p-0.5">
            {(['all', 'eligible', 'skipped'] as const).map((value) => (
              <button
                key={value}
                type="button"
                aria-pressed={filter === value}
                onClick={() => props.onFilter(value)}
                className={cn(
                  'h-6 rounded px-2.5 text-[11.5px] capitalize',
                  filter === value ? 'bg-zinc-200 font-semibold text-zinc-900' : 'text-zinc-600 hover:text-zinc-900',
                )}
              >
                {value}
              </button>
            ))}
          </div>
        </header>
        {shown.length > 0 ? (
          shown.map((row) => <InboxRowView key={row.id} {...rowProps(row)} />)
        ) : (
          <div className="rounded-lg border border-dashed border-zinc-300 px-4 py-3">
            <p className="text-[13px] font-semibold">No ready tasks in this view</p>
            <p className="text-[12px] text-zinc-600">Switch filters or poll tasks to refresh the inbox.</p>
          </div>
        )}
      </section>

      <aside
        aria-label="Claim behavior"
        className="flex gap-2.5 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2.5 text-[12.5px] text-amber-900"
      >
        <Lock size={14} className="mt-0.5 shrink-0" aria-hidden />
        <p>
          <strong>Claim is the first GitHub mutation.</strong> It moves the Project item Ready {'->'} In Progress. It does
          not clone code, create a branch, or edit files; those are separate gates.
        </p>
      </aside>

      <div className="grid gap-4">
        <section className="rounded-xl border border-zinc-200 bg-(--bg-elev) p-4">
          <h2 className="mb-2 text-[13px] font-semibold">Polling rules</h2>
          <ul className="flex flex-col gap-2">
            {rules(state).map(([title, detail]) => (
              <li key={title} className="flex gap-2">
                <Check size={14} className="mt-0.5 shrink-0 text-emerald-600" aria-hidden />
                <span>
                  <span className="block text-[12.5px] font-medium">{title}</span>
                  <span className="block font-mono text-[11px] text-zinc-500">{detail}</span>
                </span>
              </li>
            ))}
          </ul>
        </section>
        <section aria-labelledby="poller-activity" className="rounded-xl border border-zinc-200 bg-(--bg-elev) p-4">
          {/* The heading names the box alone; what its lines tell stands beside it, not in its name. */}
          <header className="mb-2 flex items-baseline gap-2">
            <h2 id="poller-activity" className="text-[13px] font-semibold">
              Poller activity
            </h2>
            <span className="font-mono text-[11px] text-zinc-500">{pollerActivityLabel(tasks.polledAt, tasks.pollFailure)}</span>
          </header>
          <pre className="rounded-md bg-zinc-100 p-3 font-mono text-[11px] leading-relaxed break-words whitespace-pre-wrap text-zinc-700">
            {pollerActivityLines(polledRows, tasks.polledAt, policy, Date.now(), tasks.pollFailure).join('\n')}
          </pre>
        </section>
      </div>
    </div>
  );
}
