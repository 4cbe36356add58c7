import { Check, GitPullRequest, RefreshCw, Sparkles, Undo2, Upload } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import { Pill } from '../components/ui';
import type {
  ActiveTaskChangeSummary,
  ActiveTaskPullRequestProposal,
  ActiveTaskPushPreflight,
  GitHubActiveTask,
  GitHubProjectAutomationPolicy,
  GitHubPullRequestStatusResult,
} from '../lib/records';
import { shortRelativeTime } from '../lib/time';
import { completionLabel, prQueueBlocker, PUSH_NOT_INSPECTED, pushStateBadge, unpublishedText, unpublishedWork, type GateFacts } from './gates';
import { Hint, NoticeList, Rows, StageCard, StageMessage, type StageStatus, type StageTone } from './parts';

export type PushPanelProps = StageStatus & {
  task: GitHubActiveTask;
  policy: GitHubProjectAutomationPolicy | null;
  pullRequestsEnabled: boolean;
  draftFlag: boolean;
  preflight: ActiveTaskPushPreflight | null;
  proposal: ActiveTaskPullRequestProposal | null;
  prStatus: GitHubPullRequestStatusResult | null;
  /** The local changes: files changed since the last commit are not on the pull request yet. */
  summary: Pick<ActiveTaskChangeSummary, 'changedFiles'> | null;
  facts: GateFacts;
  preparing: 'push' | 'pr' | 'pr-queue' | null;
  statusBusy: boolean;
  patchBusy: boolean;
  statusMessage: string | null;
  statusTone: StageTone;
  onLoad: () => void;
  onQueuePush: () => void;
  onDraft: () => void;
  onQueuePr: () => void;
  onEdit: (change: { title?: string; body?: string }) => void;
  onRefreshStatus: () => void;
  onClose: () => void;
  onUnclaim: () => void;
  /** The review feedback of the pull request, shown before the finish card. */
  children?: ReactNode;
};

/** Push, the pull request proposal and the end of the task. */
export function PushPullRequestPanel(props: PushPanelProps) {
  const { preflight, proposal, facts, busy, policy } = props;
  const pr = props.prStatus?.pullRequest ?? null;
  const [confirming, setConfirming] = useState(false);
  // Work that is on this machine only: the pull request does not hold it until it is committed and pushed.
  const unpublished = unpublishedWork(facts, props.summary, preflight);
  const badge = pushStateBadge(props.prStatus, facts, preflight, unpublished);
  const done = policy?.doneStatusName?.trim() || 'Done';
  const canClose = !!policy?.doneStatusOptionId;
  const canQueuePush = preflight?.canQueue === true && !facts.pushInFlight;
  const branch = preflight?.branchName ?? proposal?.branchName ?? props.task.branchName;
  const prBlocker = prQueueBlocker({
    enabled: props.pullRequestsEnabled,
    facts,
    preflight,
    proposal,
    branch,
  });
  const canQueuePr = prBlocker == null;
  const finishBusy = props.patchBusy || busy;
  const origin = pr
    ? { text: `PR #${pr.number} ${completionLabel(pr.completionState).toLowerCase()}`, tone: 'success' as const }
    : preflight?.remoteBranchExists
      ? { text: 'on origin', tone: 'success' as const }
      : { text: preflight ? 'not yet on origin' : 'not inspected', tone: 'warning' as const };

  const prName = pr ? `PR #${pr.number}` : 'The pull request';
  let finishText = 'Create the pull request before finishing this active task.';
  if (unpublished)
    finishText =
      unpublished.kind === 'uncommitted'
        ? `${prName} does not have the latest changes yet: ${unpublishedText(unpublished)}. Commit and push them before moving the Project item to ${done}.`
        : `${prName} does not have the latest changes yet: ${unpublishedText(unpublished)} to origin. Push them before moving the Project item to ${done}.`;
  else if (pr)
    finishText =
      pr.completionState === 'merged'
        ? `PR #${pr.number} is merged. Move the Project item to ${done} and clear this active task.`
        : `PR #${pr.number} exists. When the PR handoff is complete, move the Project item to ${done} and clear this active task.`;
  else if (facts.prExecuted)
    finishText = `The pull request gate has executed. Refresh PR status if needed, then move the Project item to ${done} or unclaim the task.`;

  return (
    <div className="flex flex-col gap-4">
      <StageMessage message={props.message} tone={props.tone} />
      <StageCard
        label="Push & PR"
        title={
          <>
            Push & PR <Pill tone={badge.tone}>{badge.label}</Pill>
          </>
        }
        aside={
          <>
            <Button variant="secondary" disabled={busy || !canQueuePush} onClick={props.onQueuePush}>
              {props.preparing === 'push' ? <Spinner size={13} /> : <Upload size={14} aria-hidden />}
              {facts.pushInFlight ? 'Push queued' : 'Queue push'}
            </Button>
            <Button disabled={busy || !canQueuePr} title={prBlocker ?? 'Queue PR proposal'} onClick={props.onQueuePr}>
              {props.preparing === 'pr-queue' ? <Spinner size={13} /> : <GitPullRequest size={14} aria-hidden />}
              {facts.prInFlight ? 'PR proposal queued' : 'Queue PR proposal'}
            </Button>
          </>
        }
      >
        <Rows
          rows={[
            ['Local branch', branch],
            [
              'Origin status',
              <span className={origin.tone === 'success' ? 'text-emerald-700' : 'text-amber-700'}>{origin.text}</span>,
            ],
            ['Commits ahead', preflight ? `${preflight.aheadCount} (local)` : 'not inspected'],
            ['Target base', preflight?.baseBranch ?? proposal?.baseBranch ?? 'main'],
            [
              'PR mode',
              props.pullRequestsEnabled
                ? `${props.draftFlag ? 'draft' : 'ready'} -> ready (configured in Project Status)`
                : 'disabled in Project Status',
            ],
          ]}
        />
        {!props.pullRequestsEnabled && (
          <Hint tone="warning">
            Pull request creation is disabled in Project Status. Push can still be queued when the branch has unpublished
            commits.
          </Hint>
        )}
        <NoticeList title="Push blockers" tone="error" messages={preflight?.blockers ?? []} />
        <NoticeList title="Push warnings" tone="warning" messages={preflight?.warnings ?? []} />
        <NoticeList title="PR blockers" tone="error" messages={proposal?.blockers ?? []} />
        <NoticeList title="PR warnings" tone="warning" messages={proposal?.warnings ?? []} />
        {!preflight && (
          <div className="flex flex-wrap items-center gap-3">
            <Hint>{PUSH_NOT_INSPECTED}</Hint>
            <Button variant="secondary" disabled={busy} onClick={props.onLoad}>
              Load push state
            </Button>
          </div>
        )}
      </StageCard>

      <StageCard
        label="Drafted PR body"
        title={
          <>
            Drafted PR body <Pill>preview · editable</Pill>
            <span className="font-mono text-[11px] font-normal text-zinc-500">
              {proposal ? `generated ${shortRelativeTime(proposal.generatedAt)}` : 'not drafted yet'}
            </span>
          </>
        }
        aside={
          <Button variant="secondary" disabled={busy || !props.pullRequestsEnabled} onClick={props.onDraft}>
            {props.preparing === 'pr' ? <Spinner size={13} /> : <Sparkles size={14} aria-hidden />}
            {proposal ? 'Regenerate' : 'Draft'}
          </Button>
        }
      >
        {proposal ? (
          <>
            <label className="flex flex-col">
              <span className="sr-only">Pull request title</span>
              <input
                value={proposal.title}
                disabled={busy}
                onChange={(event) => props.onEdit({ title: event.target.value })}
                className="rounded-lg border border-zinc-300 bg-(--bg-elev) px-3 py-2 text-[13.5px] font-semibold outline-none focus:border-(--cyan-deep) focus:ring-3 focus:ring-(--cyan-glow)"
              />
            </label>
            <label className="flex flex-col">
              <span className="sr-only">Pull request body</span>
              <textarea
                value={proposal.body}
                disabled={busy}
                rows={9}
                onChange={(event) => props.onEdit({ body: event.target.value })}
                className="rounded-lg border border-zinc-300 bg-(--bg-elev) px-3 py-2 font-mono text-[12px] leading-relaxed outline-none focus:border-(--cyan-deep) focus:ring-3 focus:ring-(--cyan-glow)"
              />
            </label>
          </>
        ) : (
          <>
            <p className="text-[13px] font-semibold">No PR body drafted yet.</p>
            <Hint>
              Draft a PR proposal to preview the title and body before queuing GitHub creation. Queue PR proposal will draft
              first when needed.
            </Hint>
          </>
        )}
      </StageCard>

      {props.children}

      <StageCard
        label="Finish task"
        title={
          <>
            Finish task{' '}
            <Pill tone={unpublished ? 'warning' : facts.prExists ? 'success' : 'neutral'}>
              {unpublished ? 'not on the PR yet' : facts.prExists ? 'ready to close' : 'waiting for PR'}
            </Pill>
          </>
        }
        aside={
          <>
            <Button
              variant="secondary"
              disabled={finishBusy || props.statusBusy || !props.pullRequestsEnabled}
              onClick={props.onRefreshStatus}
            >
              <RefreshCw size={14} aria-hidden className={props.statusBusy ? 'brimvale-spinner' : undefined} /> Refresh PR
              status
            </Button>
            <Button
              disabled={finishBusy || (confirming && unpublished != null) || !(facts.prExists && canClose)}
              title={
                canClose
                  ? `Move the Project item to ${done} and clear this active task.`
                  : `Configure a ${done} status before closing from Brimvale.`
              }
              onClick={() => (unpublished ? setConfirming(true) : props.onClose())}
            >
              <Check size={14} aria-hidden /> Move to {done}
            </Button>
            <Button variant="ghost" disabled={finishBusy} onClick={props.onUnclaim}>
              <Undo2 size={14} aria-hidden /> Unclaim
            </Button>
          </>
        }
      >
        <StageMessage message={props.statusMessage} tone={props.statusTone} />
        <p className={unpublished ? 'text-[13px] text-amber-800' : 'text-[13px]'}>{finishText}</p>
        {confirming && unpublished && (
          <div role="alertdialog" aria-label={`Move to ${done}?`} className="flex flex-col gap-2 rounded-lg border border-amber-400 bg-amber-50 px-3 py-2.5">
            <p className="text-[13px] font-semibold text-amber-900">
              Move to {done} with {unpublishedText(unpublished)}?
            </p>
            <p className="text-[12.5px] text-amber-900">
              {prName} will not have them, and this active task is cleared from Brimvale.
            </p>
            <div className="flex gap-2">
              <Button
                variant="secondary"
                disabled={finishBusy}
                onClick={() => {
                  setConfirming(false);
                  props.onClose();
                }}
              >
                Move to {done} anyway
              </Button>
              <Button variant="ghost" onClick={() => setConfirming(false)}>
                Cancel
              </Button>
            </div>
          </div>
        )}
        {canClose ? (
          facts.prExists ? (
            <Hint tone="warning">
              Moving to {done} is the final Brimvale handoff. It updates the GitHub Project item and removes this task from
              the Active task tab.
            </Hint>
          ) : (
            <Hint>The active task remains claimed until a PR is created, or until you explicitly unclaim it.</Hint>
          )
        ) : (
          <Hint tone="warning">
            Project Status setup does not have a Done status configured. Configure Done in setup, or use Unclaim to release
            the task back to intake.
          </Hint>
        )}
      </StageCard>
    </div>
  );
}
