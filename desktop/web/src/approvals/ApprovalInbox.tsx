import { CheckCheck, CheckCircle2, FileDiff, GitBranch, GitCommitHorizontal, GitPullRequest, Play, Upload } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import { Notice, PageHeader, Pill } from '../components/ui';
import type { GitHubActiveTask } from '../lib/records';
import type { ActionExecutionRecord, ActionQueueItem, ExecutionPreview } from '../lib/schemas';
import { pollAge } from '../lib/time';
import type { Tone } from '../workbench/state';
import { ApprovalCard, type ApprovalActions, type CardState } from './ApprovalCard';
import { approvalGroups, relatedApprovalEntries, type ApprovalEntry } from './logic';
import { PolicySwitch } from './PolicySwitch';

export type ApprovalListsProps = {
  task: GitHubActiveTask | null;
  items: readonly ActionQueueItem[];
  previews: readonly ExecutionPreview[];
  records: readonly ActionExecutionRecord[];
  state: CardState;
  pendingCount: number;
  message: string | null;
  tone: Tone;
  actions: ApprovalActions;
};

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

function Group({
  title,
  subtitle,
  entries,
  limit,
  columns,
  render,
}: {
  title: string;
  subtitle?: string;
  entries: ApprovalEntry[];
  limit?: number;
  columns: boolean;
  render: (entry: ApprovalEntry) => ReactNode;
}) {
  if (entries.length === 0) return null;
  return (
    <section aria-label={title} className="flex flex-col gap-2">
      <h2 className="flex items-baseline gap-2 text-[13px] font-semibold">
        {title}
        {subtitle && <span className="text-[12px] font-normal text-zinc-500">{subtitle}</span>}
      </h2>
      <div className={columns ? 'grid gap-3 xl:grid-cols-2' : 'flex flex-col gap-2'}>
        {entries.slice(0, limit ?? entries.length).map(render)}
      </div>
    </section>
  );
}

const gates = [
  ['branch', 'Branch create / switch', 'Any new branch or checkout after preflight'],
  ['patch', 'Apply patch', 'Writes the reviewed diff to local files'],
  ['validation', 'Run validation', 'Executes a detected lint/test/typecheck command'],
  ['commit', 'Create commit', 'Stages changes and commits locally - no push'],
  ['push', 'Push to origin', "Runs the working copy's own git push to its origin"],
  ['pr', 'Open pull request', 'Creates the PR through brimvale-bot[bot]'],
  ['fb-patch', 'Apply feedback patch', 'Separate gate from the original patch'],
] as const;

/** The approvals page while nothing is queued for a task. */
function ApprovalInboxEmpty({ polledAt }: { polledAt: number | null }) {
  return (
    <div className="flex flex-col gap-5">
      <div className="relative overflow-hidden rounded-2xl border border-zinc-800 bg-[oklch(0.2_0.018_145)] px-6 py-7 text-[oklch(96%_0.005_90)]">
        <div className="brimvale-empty-amber-glow pointer-events-none absolute -top-24 -right-10 size-72" />
        <CheckCircle2 size={26} className="relative text-[oklch(0.82_0.13_195)]" aria-hidden />
        <p className="relative mt-3 text-[20px] font-bold">All clear.</p>
        <p className="relative mt-1 max-w-2xl text-[13px] text-[oklch(74%_0.008_90)]">
          No gates queued. Brimvale is read-only by default - actions only show up here once you queue them from a task
          view, and nothing executes until you approve.
        </p>
      </div>
      <section aria-label="What this inbox gates">
        <h2 className="mb-2.5 text-[13px] font-semibold">What this inbox gates</h2>
        <div className="grid gap-2.5 sm:grid-cols-2 xl:grid-cols-3">
          {gates.map(([tag, title, detail]) => (
            <div key={tag} className="rounded-lg border border-zinc-200 bg-(--bg-elev) px-3 py-2.5">
              <span
                className={`rounded-full px-2 font-mono text-[10.5px] ${
                  tag === 'patch' || tag === 'fb-patch' ? 'bg-amber-200 text-amber-900' : 'bg-zinc-200 text-zinc-700'
                }`}
              >
                {tag}
              </span>
              <p className="mt-1.5 text-[13px] font-semibold">{title}</p>
              <p className="text-[12px] text-zinc-600">{detail}</p>
            </div>
          ))}
        </div>
        <p className="mt-3 font-mono text-[11px] text-zinc-500">
          No gates queued · {polledAt == null ? 'not polled yet' : `polling ${pollAge(polledAt)} ago`}
        </p>
      </section>
    </div>
  );
}

/** The approvals page: every gate of the linked workspace that belongs to the task, grouped. */
export function ApprovalInboxPage(props: ApprovalListsProps & { polledAt: number | null }) {
  const { task, state, actions, pendingCount } = props;
  const entries = relatedApprovalEntries(props.items, task, props.previews, props.records);
  const groups = approvalGroups(entries);
  const hidden = props.items.length - entries.length;
  const card = (entry: ApprovalEntry) =>
    task && <ApprovalCard key={entry.action.id} entry={entry} task={task} place="page" state={state} actions={actions} />;
  return (
    <div className="flex flex-col gap-5">
      <PageHeader
        eyebrow="Workspace"
        title="Approval inbox"
        description="Every action with a side effect waits here - local writes, git ops, GitHub mutations. Approve or deny."
        aside={
          task && (
            <>
              <Pill tone={pendingCount > 0 ? 'warning' : 'neutral'}>{pendingCount} pending</Pill>
              <Button disabled={state.busy || pendingCount === 0} onClick={actions.approveAll}>
                {state.busy && pendingCount > 0 ? <Spinner size={13} /> : <CheckCheck size={14} aria-hidden />}
                Approve all
              </Button>
            </>
          )
        }
      />
      <PolicySwitch policy={state.policy} onChange={actions.setLocalExecution} />
      {!task || entries.length === 0 ? (
        <ApprovalInboxEmpty polledAt={props.polledAt} />
      ) : (
        <>
          {props.tone === 'error' && props.message && (
            <Notice tone="error" alert>
              {props.message}
            </Notice>
          )}
          {groups.pending.length > 0 ? (
            <Group
              title={`${plural(groups.pending.length, 'gate')} awaiting approval`}
              entries={groups.pending}
              columns
              render={card}
            />
          ) : (
            <div className="rounded-xl border border-zinc-200 bg-(--bg-elev) px-4 py-3">
              <p className="text-[13px] font-semibold">No pending approvals.</p>
              <p className="text-[12.5px] text-zinc-600">
                {groups.ready.length > 0
                  ? 'Some approved gates still need to be run below.'
                  : 'Approved and stale gates stay visible below for traceability.'}
              </p>
            </div>
          )}
          <Group
            title="Approved, ready to run"
            subtitle="Approval is recorded; execute these when ready"
            entries={groups.ready}
            columns
            render={card}
          />
          <Group
            title="Executed history"
            subtitle="Approved gates that already ran"
            entries={groups.executed}
            columns
            render={card}
          />
          <Group title="Other" subtitle="Denied or stale gates kept visible" entries={groups.other} columns render={card} />
          {entries.some((entry) => entry.relation.kind === 'stale') && (
            <p className="text-[12.5px] text-zinc-600">
              <b>Stale gates are kept visible</b> so you can see what was abandoned. They target a branch or task that is no
              longer active, and they cannot be approved.
            </p>
          )}
          {hidden > 0 && (
            <p className="font-mono text-[11.5px] text-zinc-500">
              {plural(hidden, 'linked-workspace action')} not tied to this task are hidden.
            </p>
          )}
        </>
      )}
    </div>
  );
}

const queueRows = [
  [GitBranch, 'Create or switch branch'],
  [FileDiff, 'Apply patch'],
  [Play, 'Run validation command'],
  [GitCommitHorizontal, 'Create local commit'],
  [Upload, 'Push branch to origin'],
  [GitPullRequest, 'Open pull request'],
] as const;

/** The frame's right-hand column: the same gates, compact and limited. */
export function ApprovalPanel(props: ApprovalListsProps) {
  const { task, state, actions, pendingCount } = props;
  const entries = relatedApprovalEntries(props.items, task, props.previews, props.records);
  const groups = approvalGroups(entries);
  const card = (entry: ApprovalEntry) =>
    task && <ApprovalCard key={entry.action.id} entry={entry} task={task} place="panel" state={state} actions={actions} />;
  return (
    <aside
      aria-label="Approval inbox side panel"
      className="sticky top-0 hidden h-screen flex-col gap-4 overflow-y-auto border-l border-zinc-200 bg-zinc-50/80 px-4 py-4 lg:flex"
    >
      <header className="flex items-center justify-between">
        <h2 className="text-[13px] font-semibold">Approval inbox</h2>
        <span
          className={`rounded-full px-2 font-mono text-[11px] ${
            pendingCount === 0 ? 'bg-emerald-100 text-emerald-800' : 'bg-amber-200 text-amber-900'
          }`}
        >
          {pendingCount}
        </span>
      </header>
      {props.message != null && (
        <Notice tone={props.tone} alert={props.tone === 'error'}>
          {props.message}
        </Notice>
      )}
      <PolicySwitch policy={state.policy} onChange={actions.setLocalExecution} compact />
      {task && entries.length > 0 ? (
        <>
          <Group title="Pending" entries={groups.pending} columns={false} render={card} />
          <Group title="Approved, ready to run" entries={groups.ready} limit={4} columns={false} render={card} />
          <Group title="Executed history" entries={groups.executed} limit={4} columns={false} render={card} />
          <Group title="Other" entries={groups.other} limit={3} columns={false} render={card} />
        </>
      ) : (
        <>
          <div className="relative overflow-hidden rounded-xl border border-zinc-200 bg-(--bg-elev) px-4 py-5 text-center">
            <div className="brimvale-empty-amber-glow pointer-events-none absolute -top-16 left-1/2 size-48 -translate-x-1/2" />
            <CheckCircle2 size={22} className="relative mx-auto text-emerald-600" aria-hidden />
            {pendingCount === 0 ? (
              <>
                <p className="relative mt-2 text-[14px] font-semibold">All clear.</p>
                <p className="relative mt-1 text-[12px] text-zinc-600">
                  No gates queued. Side effects appear here the moment you queue them.
                </p>
              </>
            ) : (
              <>
                <p className="relative mt-2 text-[14px] font-semibold">{pendingCount} pending.</p>
                <p className="relative mt-1 text-[12px] text-zinc-600">
                  Review queued side effects before Brimvale writes, runs, pushes, or opens PRs.
                </p>
              </>
            )}
          </div>
          <div>
            <p className="mb-2 font-mono text-[10px] tracking-[0.14em] text-zinc-500 uppercase">Queues here</p>
            <ul className="flex flex-col gap-1">
              {queueRows.map(([Icon, text]) => (
                <li key={text} className="flex items-center gap-2.5 rounded-md px-1 py-1 text-[12px] text-zinc-700">
                  <Icon size={14} aria-hidden className="text-zinc-500" />
                  {text}
                </li>
              ))}
            </ul>
          </div>
        </>
      )}
      <p className="mt-auto font-mono text-[10.5px] text-zinc-500">Read-only first · side effects only after approval.</p>
    </aside>
  );
}
