import { Check, CheckCircle2, FileDiff, Lock, Send, Sparkles, Undo2 } from 'lucide-react';
import { Button } from '../components/Button';
import { Pill } from '../components/ui';
import { cn } from '../lib/cn';
import { countPreviewLines } from '../lib/diff';
import { previewFileProblems } from '../lib/diffFiles';
import type { GitHubProjectAutomationPolicy } from '../lib/records';
import type { ActionExecutionRecord, ActionQueueItem, ActiveTaskPatchPreview, ExecutionPreview } from '../lib/schemas';
import { shortRelativeTime } from '../lib/time';
import { DiffViewer } from './DiffViewer';
import {
  isNoPatchNeeded,
  patchApplyState,
  patchQueueBlocker,
  patchSourceLabel,
  plural,
  runOutcomeWord,
  runSummaryText,
  wasStopped,
} from './gates';
import { BusyIcon, CheckRow, Hint, NoticeList, StageCard, StageMessage, type StageStatus } from './parts';

export type PatchPanelProps = StageStatus & {
  policy: GitHubProjectAutomationPolicy | null;
  preview: ActiveTaskPatchPreview | null;
  proposalExists: boolean;
  proposalReady: boolean;
  patchAction: ActionQueueItem | null;
  patchRun: ActionExecutionRecord | null;
  /** The patch action's execution preview (its check against the current tree), if queued. */
  patchExecution?: ExecutionPreview | null;
  /** When the working tree was last scanned (Unix seconds), if it was. */
  scanAt?: number | null;
  onLoad: () => void;
  onDraft: () => void;
  onQueue: () => void;
  onClose: () => void;
  onUnclaim: () => void;
  onBackToProposal: () => void;
};

const decisionWord = { approved: 'Approved', denied: 'Denied', pending: 'Pending' } as const;

function statusWord(props: PatchPanelProps): string {
  const { preview, patchAction, patchRun } = props;
  if (patchAction) return patchRun?.status === 'completed' ? 'patch applied' : `approval ${patchAction.status}`;
  if (preview?.queuedActionId) return 'queued approval';
  if (isNoPatchNeeded(preview)) return 'no patch needed';
  if (preview && preview.blockers.length > 0) return 'blocked';
  if (preview) return 'drafted diff';
  return props.proposalReady ? 'ready' : 'waiting';
}

function ActionLine({ preview, patchAction, patchRun }: Pick<PatchPanelProps, 'preview' | 'patchAction' | 'patchRun'>) {
  const failed = (patchRun?.status === 'failed' || patchRun?.status === 'timedOut') && !wasStopped(patchRun);
  if (patchAction) {
    if (patchRun?.status === 'completed')
      return <Hint tone="success">Patch applied locally from approved gate {patchAction.id}.</Hint>;
    if (patchAction.status === 'approved')
      return (
        <Hint tone={failed ? 'error' : 'warning'}>
          Patch approval Approved · {patchAction.id}. Local files have not been changed yet; apply the approved patch to
          write the diff.
        </Hint>
      );
    return (
      <Hint tone={failed || patchAction.status === 'denied' ? 'error' : 'warning'}>
        Patch approval {decisionWord[patchAction.status]} · {patchAction.id}
      </Hint>
    );
  }
  if (preview?.queuedActionId)
    return (
      <Hint tone="warning">
        Patch approval queued as {preview.queuedActionId}; refresh approvals to load its status.
      </Hint>
    );
  return null;
}

export function PatchDiffList({
  preview,
  patchAction,
  patchRun,
  patchExecution,
  scanAt,
}: Pick<PatchPanelProps, 'patchAction' | 'patchRun' | 'patchExecution' | 'scanAt'> & { preview: ActiveTaskPatchPreview }) {
  const totals = countPreviewLines(preview.files);
  const problems = previewFileProblems(preview.files);
  const applied = patchRun?.status === 'completed';
  const applies = patchApplyState(preview, scanAt ?? null, patchExecution ?? null, applied);
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2 text-[12px]">
        <Pill tone="info">Patch preview</Pill>
        <span className="font-mono">
          {plural(preview.files.length, 'file')} · <span className="text-emerald-700">+{totals.additions}</span>{' '}
          <span className="text-rose-600">-{totals.deletions}</span>
        </span>
        {preview.blockers.length > 0 ? (
          <Pill tone="warning">{plural(preview.blockers.length, 'blocker')}</Pill>
        ) : (
          applies && <Pill tone={applies.tone}>{applies.label}</Pill>
        )}
        <Pill>{applied ? 'Applied locally' : patchAction?.status === 'approved' ? 'Approved, not applied' : 'Staged in memory'}</Pill>
        <span className="ml-auto font-mono text-[11px] text-zinc-500">generated {shortRelativeTime(preview.generatedAt)}</span>
      </div>
      <p className="text-[13px] break-words">{preview.summary}</p>
      <NoticeList title="Patch blockers" tone="error" messages={preview.blockers} />
      {preview.files.length === 0 ? (
        <Hint tone="warning">No reviewable diffs were generated.</Hint>
      ) : (
        preview.files.map((change, index) => (
          <DiffViewer key={`${index}:${change.path}`} change={change} problem={problems[index]} />
        ))
      )}
      <p
        className={cn(
          'flex items-start gap-2 rounded-lg border px-3 py-2 text-[12.5px]',
          applied ? 'border-emerald-300 bg-emerald-50 text-emerald-900' : 'border-amber-300 bg-amber-50 text-amber-900',
        )}
      >
        <Lock size={14} aria-hidden className="mt-0.5 shrink-0" />
        <span>
          <b>{applied ? 'Applied' : 'Gated'}</b> ·{' '}
          {applied
            ? 'This saved diff has been written to the local workspace; it remains visible here for review and audit.'
            : 'This diff is still the durable review artifact. Files are not written until the patch approval is approved and applied.'}
        </span>
      </p>
    </div>
  );
}

function NoPatchNeededPanel(props: PatchPanelProps & { preview: ActiveTaskPatchPreview }) {
  const { preview, policy, busy } = props;
  const done = policy?.doneStatusName?.trim() || 'Done';
  const canClose = !!policy?.doneStatusOptionId;
  const commands = preview.validationCommands.map((command) => command.command);
  return (
    <div className="flex flex-col gap-3">
      <div className="flex flex-wrap items-center gap-2">
        <Pill tone="info">no patch needed</Pill>
        <Pill>0 files · 0 / 0</Pill>
        <Pill>generated {shortRelativeTime(preview.generatedAt)}</Pill>
        <span className="ml-auto">
          <Pill>{patchSourceLabel(preview)}</Pill>
        </span>
      </div>
      <div className="flex gap-2.5 rounded-lg border border-cyan-300 bg-cyan-50 px-3 py-2.5 text-[12.5px] text-cyan-900">
        <CheckCircle2 size={16} aria-hidden className="mt-0.5 shrink-0" />
        <div>
          <p className="font-semibold">Drafted and saved AI-backed patch preview locally</p>
          <p className="break-words">{preview.summary}</p>
        </div>
      </div>
      <div>
        <p className="mb-1.5 text-[12.5px] font-semibold">
          What Brimvale evaluated <span className="font-normal text-zinc-500">so you can verify the conclusion</span>
        </p>
        <ul className="flex flex-col gap-2">
          <CheckRow
            tone="success"
            title="Re-read approved implementation scope"
            detail={`${preview.repositoryFullName}#${preview.issueNumber} · ${preview.branchName}`}
          />
          <CheckRow
            tone="success"
            title="Matched requested behavior against bounded source"
            detail="AI concluded the current code already satisfies the requested change."
          />
          <CheckRow tone="success" title="Produced a zero-file diff" detail="0 files · 0 additions · 0 deletions" />
          <CheckRow
            tone="warning"
            title="Runtime behavior is not verified here"
            detail={
              commands.length > 0
                ? commands.join(' · ')
                : 'static analysis only - confirm with validation or human review before closing'
            }
          />
        </ul>
      </div>
      <div>
        <p className="mb-1.5 text-[12.5px] font-semibold">Where to go from here</p>
        <ul className="flex flex-col gap-2">
          <CheckRow
            tone="success"
            title={`Close as ${done}`}
            detail={`Move the Project item to ${done} and clear this active task when the issue is already satisfied.`}
          />
          <CheckRow
            tone="pending"
            title="Unclaim task"
            detail="Return the Project item to the intake status and clear the local active task so someone can pick it up later."
          />
          <CheckRow
            tone="pending"
            title="Regenerate with refreshed context"
            detail="Run the patch preview again if the conclusion looks stale or the source changed."
          />
          <CheckRow
            tone="warning"
            title="Force a patch anyway"
            detail="Rare. Return to the proposal and narrow the intent if a real file change is still required."
          />
        </ul>
      </div>
      <p className="text-[12px] text-zinc-600">
        Zero-file previews do not queue file-write approvals. Close the task if this issue is already satisfied, or unclaim
        it to return it to the intake.
      </p>
      <div className="flex flex-wrap gap-2">
        <Button
          disabled={busy || !canClose}
          title={canClose ? `Move task to ${done}` : `Configure a ${done} status before closing from Brimvale.`}
          onClick={props.onClose}
        >
          <Check size={14} aria-hidden /> Close as {done}
        </Button>
        <Button variant="secondary" disabled={busy} onClick={props.onUnclaim}>
          <Undo2 size={14} aria-hidden /> Unclaim task
        </Button>
        <Button variant="secondary" disabled={busy} onClick={props.onDraft}>
          <Sparkles size={14} aria-hidden /> Regenerate preview
        </Button>
        <Button variant="ghost" onClick={props.onBackToProposal}>
          Send back to Proposal
        </Button>
      </div>
    </div>
  );
}

/** The exact diff to approve: drafted, reviewed file by file, queued for file-write approval. */
export function PatchPreviewPanel(props: PatchPanelProps) {
  const { preview, busy, patchRun } = props;
  const noPatch = isNoPatchNeeded(preview);
  const blocker = patchQueueBlocker(preview, props.patchAction);
  const failed = patchRun?.status === 'failed' || patchRun?.status === 'timedOut';
  const stopped = wasStopped(patchRun);
  const statusTone = preview && preview.blockers.length > 0 ? 'error' : props.proposalReady ? 'warning' : 'neutral';
  return (
    <StageCard
      label="Patch preview"
      className={cn(noPatch && 'border-cyan-400')}
      title={
        <>
          Patch Preview
          <Pill tone={statusTone}>{statusWord(props)}</Pill>
          {preview && <Pill>{patchSourceLabel(preview)}</Pill>}
        </>
      }
      subtitle="Generate exact diff · review before apply"
      aside={
        <>
          <Button variant="secondary" disabled={busy || !props.proposalExists} onClick={props.onLoad}>
            Load
          </Button>
          <Button variant={preview ? 'secondary' : 'primary'} disabled={busy || !props.proposalReady} onClick={props.onDraft}>
            <BusyIcon busy={busy}>
              <FileDiff size={14} aria-hidden />
            </BusyIcon>
            {preview ? 'Re-draft' : 'Draft patch'}
          </Button>
          <Button disabled={busy || blocker != null} title={blocker ?? 'Queue patch approval'} onClick={props.onQueue}>
            <Send size={14} aria-hidden />
            {noPatch ? 'No patch to queue' : 'Queue patch approval'}
          </Button>
        </>
      }
    >
      <StageMessage message={props.message} tone={props.tone} />
      {!props.proposalExists ? (
        <Hint>Draft an implementation proposal before generating a patch preview.</Hint>
      ) : !props.proposalReady ? (
        <Hint tone="warning">Resolve proposal blockers or add file targets before drafting a patch preview.</Hint>
      ) : !preview ? (
        <Hint tone="warning">Draft the patch preview next to produce exact file diffs for review.</Hint>
      ) : null}
      {preview && preview.blockers.length > 0 && (
        <Hint tone="error">
          Patch preview is blocked. Re-draft to try again; file-write approval cannot be queued until reviewable diffs exist.
        </Hint>
      )}
      <ActionLine preview={preview} patchAction={props.patchAction} patchRun={patchRun} />
      {failed && patchRun && (
        <Hint tone={stopped ? 'warning' : 'error'}>
          Patch apply {runOutcomeWord(patchRun)}: {runSummaryText(patchRun)}
        </Hint>
      )}
      {preview &&
        (noPatch ? (
          <NoPatchNeededPanel {...props} preview={preview} />
        ) : (
          <PatchDiffList
            preview={preview}
            patchAction={props.patchAction}
            patchRun={patchRun}
            patchExecution={props.patchExecution}
            scanAt={props.scanAt}
          />
        ))}
    </StageCard>
  );
}
