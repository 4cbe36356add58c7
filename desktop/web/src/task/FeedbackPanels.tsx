import { ClipboardList, FileDiff, RefreshCw, Send, Sparkles } from 'lucide-react';
import { Button } from '../components/Button';
import { Pill } from '../components/ui';
import type { GitHubPullRequestFeedbackResult } from '../lib/records';
import type {
  ActionExecutionRecord,
  ActionQueueItem,
  ActiveTaskFeedbackFixProposal,
  ActiveTaskFeedbackWorkPlan,
  ActiveTaskPatchPreview,
  ExecutionPreview,
} from '../lib/schemas';
import {
  checksLine,
  feedbackSignals,
  fixPatchDraftBlocker,
  fixPatchQueueBlocker,
  fixQueueBlocker,
  gateLine,
  gateOf,
  planCounts,
  stateWords,
} from './feedback';
import { patchSourceLabel, planSourceLabel, plural } from './gates';
import { PatchDiffList } from './PatchPanels';
import { BusyIcon, Hint, NoticeList, Rows, StageCard, StageMessage, type StageStatus } from './parts';

export type FeedbackPanelProps = {
  feedback: StageStatus & { result: GitHubPullRequestFeedbackResult | null };
  plan: StageStatus & { plan: ActiveTaskFeedbackWorkPlan | null; read: boolean };
  fix: StageStatus & { proposal: ActiveTaskFeedbackFixProposal | null };
  fixPatch: StageStatus & { preview: ActiveTaskPatchPreview | null };
  scanned: boolean;
  /** When the workspace was last scanned: a drafted patch's own check counts only until then. */
  scanAt: number | null;
  items: readonly ActionQueueItem[];
  records: readonly ActionExecutionRecord[];
  /** The approval inbox's execution previews, which re-check a queued patch against the tree. */
  previews: readonly ExecutionPreview[];
  onRefresh: () => void;
  onDraftPlan: () => void;
  onDraftFix: () => void;
  onQueueFix: () => void;
  onDraftFixPatch: () => void;
  onQueueFixPatch: () => void;
};

/** The pull request's checks and reviews, as the last feedback refresh reported them. */
function FeedbackSignalsCard(props: FeedbackPanelProps) {
  const { result, busy, message, tone } = props.feedback;
  const pr = result?.pullRequest ?? null;
  const signals = result ? feedbackSignals(result) : null;
  return (
    <StageCard
      label="Review feedback"
      title={
        <>
          Review feedback
          {signals && pr ? (
            <Pill tone={signals.tone}>
              checks {stateWords(signals.checksState)} · review {stateWords(signals.decision)}
            </Pill>
          ) : (
            <Pill>{result ? 'no pull request' : 'not loaded'}</Pill>
          )}
        </>
      }
      aside={
        <Button variant="secondary" disabled={busy} onClick={props.onRefresh}>
          <RefreshCw size={14} aria-hidden className={busy ? 'brimvale-spinner' : undefined} /> Refresh feedback
        </Button>
      }
    >
      <StageMessage message={message} tone={tone} />
      {!result && <Hint>Checks and reviews are read once the pull request is open. Refresh feedback to read them again.</Hint>}
      {result && !pr && <Hint tone="warning">The control plane found no pull request for this branch yet.</Hint>}
      {result && pr && signals && (
        <>
          <Rows
            rows={[
              ['Pull request', `#${pr.number}${pr.headSha ? ` · ${pr.headSha.slice(0, 7)}` : ''}`],
              ['Checks', checksLine(result)],
              ['Review decision', stateWords(signals.decision)],
              ['Reviews', `${plural(signals.reviewCount, 'review')} · ${plural(signals.commentCount, 'comment')}`],
            ]}
          />
          <NoticeList title="Failing checks" tone="error" messages={signals.failing} />
          <NoticeList title="Changes requested" tone="error" messages={signals.changesRequested} />
          <NoticeList title="Review comments" tone="warning" messages={signals.comments} />
          <NoticeList title="Pending checks" tone="warning" messages={signals.pending} />
          <NoticeList title="Feedback warnings" tone="warning" messages={result.warnings ?? []} />
        </>
      )}
    </StageCard>
  );
}

/** The Feedback fix card's pill: the plan's counts, "no plan yet" once the store answered none, else "not loaded". */
export function feedbackPlanPill(group: { plan: ActiveTaskFeedbackWorkPlan | null; read: boolean }): string {
  if (group.plan) return planCounts(group.plan.signals.length, group.plan.steps.length);
  return group.read ? 'no plan yet' : 'not loaded';
}

/** The feedback plan and the fix proposal drafted from it, with the proposal's approval gate. */
function FeedbackFixCard(props: FeedbackPanelProps) {
  const plan = props.plan.plan;
  const proposal = props.fix.proposal;
  const gate = gateOf(proposal?.queuedActionId, props.items, props.records);
  const canDraftPlan = props.scanned && props.feedback.result?.pullRequest != null;
  const queueBlocker = fixQueueBlocker(proposal, gate.action);
  const line = gateLine('Feedback fix approval', { action: gate.action, run: null }, proposal?.queuedActionId);
  const busy = props.plan.busy || props.fix.busy;
  return (
    <StageCard
      label="Feedback fix"
      title={
        <>
          Feedback fix
          <Pill>{feedbackPlanPill(props.plan)}</Pill>
          {proposal && <Pill>{planSourceLabel(proposal)}</Pill>}
        </>
      }
      aside={
        <>
          <Button variant="secondary" disabled={busy || !canDraftPlan} onClick={props.onDraftPlan}>
            <BusyIcon busy={props.plan.busy}>
              <ClipboardList size={14} aria-hidden />
            </BusyIcon>
            Draft feedback plan
          </Button>
          <Button variant="secondary" disabled={busy || !plan} onClick={props.onDraftFix}>
            <BusyIcon busy={props.fix.busy}>
              <Sparkles size={14} aria-hidden />
            </BusyIcon>
            {proposal ? 'Regenerate fix proposal' : 'Draft fix proposal'}
          </Button>
          <Button disabled={busy || queueBlocker != null} title={queueBlocker ?? 'Queue fix approval'} onClick={props.onQueueFix}>
            <Send size={14} aria-hidden /> Queue fix approval
          </Button>
        </>
      }
    >
      <StageMessage message={props.plan.message} tone={props.plan.tone} />
      <StageMessage message={props.fix.message} tone={props.fix.tone} />
      {!plan ? (
        <Hint>
          Draft a feedback plan from the checks and reviews above; the fix proposal, its patch and every file write stay
          behind approval gates.
        </Hint>
      ) : (
        <>
          <p className="text-[13px] break-words">{plan.summary}</p>
          <ul className="flex flex-col gap-1 text-[12.5px]">
            {plan.signals.map((signal, index) => (
              <li key={index} className="break-words">
                <span className="font-semibold">{signal.title}</span>
                <span className="text-zinc-600"> · {signal.detail}</span>
              </li>
            ))}
          </ul>
          <NoticeList title="Plan blockers" tone="error" messages={plan.blockers} />
        </>
      )}
      {proposal && (
        <>
          <p className="text-[13px] break-words">{proposal.summary}</p>
          {proposal.files.map((file) => (
            <div key={file.path} className="rounded-lg border border-zinc-200 px-3 py-2">
              <p className="font-mono text-[12px] font-semibold break-words">{file.path}</p>
              <p className="text-[12.5px] break-words text-zinc-700">{file.intent}</p>
            </div>
          ))}
          <NoticeList title="Fix blockers" tone="error" messages={proposal.blockers} />
          <NoticeList title="Fix risks" tone="warning" messages={proposal.risks} />
          {line && <Hint tone={line.tone}>{line.text}</Hint>}
        </>
      )}
    </StageCard>
  );
}

/** The exact patch of the approved fix, queued for its own file-write gate. */
function FeedbackPatchCard(props: FeedbackPanelProps) {
  const proposal = props.fix.proposal;
  const preview = props.fixPatch.preview;
  const fixGate = gateOf(proposal?.queuedActionId, props.items, props.records);
  const patchGate = gateOf(preview?.queuedActionId, props.items, props.records);
  const draftBlocker = fixPatchDraftBlocker(proposal, fixGate.action);
  const queueBlocker = fixPatchQueueBlocker(preview);
  const busy = props.fixPatch.busy;
  const line = gateLine('Feedback fix patch', patchGate, preview?.queuedActionId);
  return (
    <StageCard
      label="Feedback fix patch"
      title={
        <>
          Feedback fix patch
          {preview && <Pill>{patchSourceLabel(preview)}</Pill>}
        </>
      }
      aside={
        <>
          <Button variant="secondary" disabled={busy || draftBlocker != null} title={draftBlocker ?? undefined} onClick={props.onDraftFixPatch}>
            <BusyIcon busy={busy}>
              <FileDiff size={14} aria-hidden />
            </BusyIcon>
            {preview ? 'Re-draft fix patch' : 'Draft fix patch'}
          </Button>
          <Button disabled={busy || queueBlocker != null} title={queueBlocker ?? 'Queue patch approval'} onClick={props.onQueueFixPatch}>
            <Send size={14} aria-hidden /> Queue fix patch approval
          </Button>
        </>
      }
    >
      <StageMessage message={props.fixPatch.message} tone={props.fixPatch.tone} />
      {!preview && <Hint>{draftBlocker ?? 'Draft the exact patch of the approved fix next.'}</Hint>}
      {line && <Hint tone={line.tone}>{line.text}</Hint>}
      {preview && (
        <PatchDiffList
          preview={preview}
          patchAction={patchGate.action}
          patchRun={patchGate.run}
          patchExecution={patchGate.action ? (props.previews.find((entry) => entry.actionId === patchGate.action?.id) ?? null) : null}
          scanAt={props.scanAt}
        />
      )}
    </StageCard>
  );
}

/** The review feedback of the open pull request and its fix, below the push and pull request cards. */
export function FeedbackPanels(props: FeedbackPanelProps) {
  return (
    <>
      <FeedbackSignalsCard {...props} />
      <FeedbackFixCard {...props} />
      {props.fix.proposal && <FeedbackPatchCard {...props} />}
    </>
  );
}
