import { FileDiff, Sparkles } from 'lucide-react';
import { Button } from '../components/Button';
import { Pill } from '../components/ui';
import type { ActionQueueItem, ActiveTaskFileContextPack, ActiveTaskImplementationProposal, ActiveTaskWorkPlan } from '../lib/schemas';
import { planSourceLabel, plural } from './gates';
import { BusyIcon, CheckRow, Hint, StageCard, StageMessage, type StageStatus } from './parts';
import { isProposalReady } from './stages';

export type ProposalPanelProps = StageStatus & {
  plan: ActiveTaskWorkPlan | null;
  pack: ActiveTaskFileContextPack | null;
  proposal: ActiveTaskImplementationProposal | null;
  items: readonly ActionQueueItem[];
  onLoad: () => void;
  onDraft: () => void;
  onOpenDiff: () => void;
};

const riskTone = { high: 'error', medium: 'warning', low: 'success' } as const;
const riskWord = { high: 'High', medium: 'Medium', low: 'Low' } as const;
const decision = {
  approved: ['Approved', 'success'],
  denied: ['Denied', 'error'],
  pending: ['Pending', 'warning'],
} as const;

function LegacyGate({ proposal, items }: { proposal: ActiveTaskImplementationProposal; items: readonly ActionQueueItem[] }) {
  const id = proposal.queuedActionId;
  if (!id) return null;
  const action = items.find((item) => item.id === id);
  if (!action)
    return (
      <Hint tone="warning">
        Legacy implementation gate {id}; refresh approvals to load its status. This gate is no longer required for patch
        preview.
      </Hint>
    );
  const [word, tone] = decision[action.status];
  return (
    <Hint tone={tone}>
      Legacy implementation gate {word} · {action.id}. This gate is no longer required; open Diff to generate an exact
      patch preview.
    </Hint>
  );
}

/** The file-level proposal: what would change and how, before any diff exists. */
export function ImplementationProposalPanel(props: ProposalPanelProps) {
  const { proposal, busy } = props;
  const ready = isProposalReady(proposal);
  const canDraft = props.plan != null && (props.pack?.files.length ?? 0) > 0;
  return (
    <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_320px]">
      <StageCard
        label="Implementation proposal"
        title={
          <>
            Implementation proposal
            <Pill tone={ready ? 'success' : 'warning'}>{ready ? 'ready for diff' : proposal ? 'blocked' : 'not drafted'}</Pill>
            {proposal && <Pill>{planSourceLabel(proposal)}</Pill>}
          </>
        }
        aside={
          <>
            <Button variant="secondary" disabled={busy || !props.plan} onClick={props.onLoad}>
              Load
            </Button>
            <Button variant={ready ? 'secondary' : 'primary'} disabled={busy || !canDraft} onClick={props.onDraft}>
              <BusyIcon busy={busy}>
                <Sparkles size={14} aria-hidden />
              </BusyIcon>
              {proposal ? 'Regenerate' : 'Draft proposal'}
            </Button>
            <Button variant={ready ? 'primary' : 'secondary'} disabled={busy || !ready} onClick={props.onOpenDiff}>
              <FileDiff size={14} aria-hidden /> Open Diff
            </Button>
          </>
        }
      >
        <StageMessage message={props.message} tone={props.tone} />
        {!canDraft ? (
          <Hint tone="warning">Read a file context pack before drafting a file-level implementation proposal.</Hint>
        ) : !proposal ? (
          <Hint>No implementation proposal has been drafted yet.</Hint>
        ) : (
          <>
            <p className="text-[13px] break-words">{proposal.summary}</p>
            <LegacyGate proposal={proposal} items={props.items} />
            {ready && (
              <div className="flex flex-wrap items-center gap-3 rounded-lg border border-emerald-300 bg-emerald-50 px-3 py-2 text-[12.5px] text-emerald-900">
                <span className="min-w-0 flex-1">
                  <b>Next step:</b> open Diff and draft a patch preview. File writes are approved only after the exact diff is
                  generated.
                </span>
                <Button className="h-7" disabled={busy} onClick={props.onOpenDiff}>
                  <FileDiff size={13} aria-hidden /> Open Diff
                </Button>
              </div>
            )}
            <ul className="flex flex-col gap-2">
              {proposal.files.map((file) => (
                <li key={file.path} className="rounded-lg border border-zinc-200 px-3 py-2">
                  <p className="flex flex-wrap items-center gap-2">
                    <span className="min-w-0 flex-1 font-mono text-[12px] break-all">{file.path}</span>
                    <Pill tone={riskTone[file.risk]}>{riskWord[file.risk]} risk</Pill>
                    {file.newFile && <Pill tone="info">new file</Pill>}
                    <span className="font-mono text-[11px] text-zinc-500">{plural(file.expectedChanges.length, 'change')}</span>
                  </p>
                  <p className="mt-1 text-[12.5px] text-zinc-700">{file.intent}</p>
                  {file.expectedChanges.length > 0 && (
                    <p className="mt-0.5 text-[12px] text-zinc-500">{file.expectedChanges.slice(0, 2).join(' · ')}</p>
                  )}
                </li>
              ))}
            </ul>
          </>
        )}
      </StageCard>
      <StageCard label="Scope check" title="Scope check">
        <ul className="flex flex-col gap-2">
          {!proposal ? (
            <CheckRow tone="warning" title="Waiting for proposal scope." />
          ) : (
            <>
              <CheckRow tone="success" title={`Narrow · ${plural(proposal.files.length, 'file')} · ${proposal.branchName}`} />
              <li className="rounded-lg border border-blue-200 bg-blue-50 px-3 py-2 text-[12.5px] text-blue-900">
                {proposal.validationCommands.length > 0
                  ? `Validation included · ${proposal.validationCommands.map((command) => command.command).join(' · ')}`
                  : 'Validation missing · choose an explicit command before implementation is considered complete.'}
              </li>
              {proposal.risks.map((risk, index) => (
                <CheckRow key={`r${index}`} tone="warning" title={risk} />
              ))}
              {proposal.blockers.map((blocker, index) => (
                <CheckRow key={`b${index}`} tone="error" title={blocker} />
              ))}
              {proposal.risks.length === 0 && proposal.blockers.length === 0 && (
                <CheckRow tone="success" title="No proposal blockers. Patch generation remains a separate approval-gated step." />
              )}
            </>
          )}
        </ul>
      </StageCard>
    </div>
  );
}
