// The ten stages of the active task, their states and the stage shown by default.
import type { StageId } from '../approvals/logic';
import type {
  ActiveTaskChangeSummary,
  ActiveTaskPullRequestProposal,
  ActiveTaskPushPreflight,
  GitBranchPreflightResult,
  GitHubActiveTask,
  GitHubPullRequestStatusResult,
} from '../lib/records';
import type {
  ActionExecutionRecord,
  ActionQueueItem,
  ActiveTaskFileContextPack,
  ActiveTaskImplementationProposal,
  ActiveTaskPatchPreview,
  ActiveTaskWorkPlan,
  WorkspaceScanResult,
  WorkspaceSummary,
  WorkspaceTrust,
} from '../lib/schemas';
import { relativeTime } from '../lib/time';
import { commitHoldsChanges, completionLabel, currentActions, gateFacts, latestRun } from './gates';

export type StageState = 'done' | 'current' | 'blocked' | 'pending';

export type ActiveTaskStage = {
  id: StageId;
  num: string;
  title: string;
  label: string;
  tabLabel?: string;
  state: StageState;
  detail: string;
  countLabel?: string;
  /** The tab keeps room for a count, so it does not widen when the count arrives. */
  counted?: true;
};

/** The records the stages are judged by. */
export type StageInputs = {
  task: GitHubActiveTask;
  workspace: WorkspaceSummary | null;
  scan: WorkspaceScanResult | null;
  trust: WorkspaceTrust | null;
  preflight: GitBranchPreflightResult | null;
  plan: ActiveTaskWorkPlan | null;
  pack: ActiveTaskFileContextPack | null;
  proposal: ActiveTaskImplementationProposal | null;
  preview: ActiveTaskPatchPreview | null;
  summary: ActiveTaskChangeSummary | null;
  pushPreflight: ActiveTaskPushPreflight | null;
  prProposal: ActiveTaskPullRequestProposal | null;
  prStatus: GitHubPullRequestStatusResult | null;
  items: readonly ActionQueueItem[];
  records: readonly ActionExecutionRecord[];
};

const decisionWord = (status: ActionQueueItem['status']) =>
  status === 'approved' ? 'Approved' : status === 'denied' ? 'Denied' : 'Pending';

export function isProposalReady(proposal: ActiveTaskImplementationProposal | null): boolean {
  return proposal != null && proposal.blockers.length === 0 && proposal.files.length > 0;
}

/**
 * Whether the checkout is on the task's branch, by the newer of the branch preflight and the
 * scan: a preflight that can queue the branch's creation is not yet on it.
 */
export function onTaskBranch({ task, scan, preflight }: Pick<StageInputs, 'task' | 'scan' | 'preflight'>): boolean {
  if (preflight && (!scan || preflight.checkedAt >= scan.generatedAt))
    return preflight.currentBranch != null && preflight.currentBranch === preflight.targetBranch;
  return scan != null && scan.git.branch != null && scan.git.branch === task.branchName;
}

/** The quantities the stage rules use, computed once per render. */
export function stageFacts(inputs: StageInputs) {
  const { workspace, scan, preflight, proposal, preview, summary, items, records } = inputs;
  const patchAction = preview?.queuedActionId ? (items.find((item) => item.id === preview.queuedActionId) ?? null) : null;
  const patchRun = patchAction ? latestRun(records, patchAction.id) : null;
  const actions = currentActions(items, inputs.task);
  return {
    scanned: workspace != null && scan != null,
    preflightBlocked: preflight != null && preflight.blockers.length > 0,
    preflightReady:
      preflight != null && preflight.blockers.length === 0 && (preflight.alreadyPrepared || preflight.canQueue),
    onTaskBranch: onTaskBranch(inputs),
    proposalReady: isProposalReady(proposal),
    patchAction,
    patchRun,
    changesReady: summary != null || patchRun?.status === 'completed',
    actions,
    ...gateFacts(actions, records, inputs.prStatus),
  };
}

export type StageFacts = ReturnType<typeof stageFacts>;

/** The ten stages in order. */
export function buildStages(inputs: StageInputs, now = Date.now()): ActiveTaskStage[] {
  const { task, workspace, scan, trust, preflight, plan, pack, proposal, preview, summary } = inputs;
  const f = stageFacts(inputs);
  const pr = inputs.prStatus?.pullRequest ?? null;

  let proposalState: StageState;
  if (proposal) proposalState = f.proposalReady ? 'done' : 'current';
  else proposalState = pack ? 'current' : 'pending';
  const proposalWord = f.proposalReady ? 'ready for diff' : proposal?.blockers.length ? 'blocked' : 'needs file targets';

  let prState: StageState = 'pending';
  let prDetail = 'Waiting for validation and commit gates.';
  const committedAll = commitHoldsChanges(f.committed, summary);
  if (f.committed) {
    // After a review fix the pull request is not done until the fix is committed and pushed.
    const published = committedAll && !f.commitUnpushed;
    prState =
      f.prExists && !f.prInFlight && published ? 'done' : inputs.pushPreflight || f.prInFlight || f.prExists ? 'current' : 'pending';
    if (pr && !published)
      prDetail = `PR #${pr.number} · ${completionLabel(pr.completionState)} · ${committedAll ? 'new commit not yet pushed' : 'changes not yet committed'}`;
    else if (pr) prDetail = `PR #${pr.number} · ${completionLabel(pr.completionState)}`;
    else if (f.prExecuted) prDetail = 'Pull request gate executed. Finish or unclaim the active task when ready.';
    else if (inputs.prProposal)
      prDetail = `${inputs.prProposal.draft ? 'draft' : 'ready'} PR proposal · ${inputs.prProposal.baseBranch}`;
    else prDetail = 'Waiting for push and PR gates.';
  }

  let validateDetail = 'Waiting for approved patch application.';
  if (f.changesReady && summary)
    validateDetail = committedAll
      ? 'Local changes were committed. Push and PR gates stay separate.'
      : `${summary.changedFiles.length} changed file(s) ready for validation and commit.`;

  return [
    {
      id: 'claim',
      num: '1',
      title: 'Claim record',
      label: 'Claim',
      state: 'done',
      detail: `${task.repositoryFullName}#${task.number} claimed ${relativeTime(task.claimedAt, now)}`,
    },
    {
      id: 'workspace',
      num: '2',
      title: 'Local Workspace',
      label: 'Workspace',
      state: f.scanned ? 'done' : 'current',
      detail:
        f.scanned && workspace && scan
          ? [workspace.name, scan.git.branch ?? 'detached', trust?.trustedForLocalExecution ? 'trusted' : 'untrusted'].join(' · ')
          : 'Choose a checkout and run a read-only scan.',
    },
    {
      id: 'brief',
      num: '3',
      title: 'Task Brief',
      label: 'Brief',
      state: scan ? 'done' : 'pending',
      detail: scan ? scan.profile.summary : 'Issue body and scanner output are summarized after workspace scan.',
    },
    {
      id: 'branch',
      num: '4',
      title: 'Branch Preflight',
      label: 'Branch',
      state: f.preflightBlocked ? 'blocked' : f.onTaskBranch ? 'done' : scan ? 'current' : 'pending',
      detail: preflight
        ? `${preflight.operation} · ${preflight.workingTreeClean ? 'clean tree' : 'uncommitted changes'}`
        : 'Base branch, target branch, and working tree checks run after scan.',
    },
    {
      id: 'plan',
      num: '5',
      title: 'Active Task Work Plan',
      label: 'Plan',
      state: plan ? 'done' : f.preflightReady ? 'current' : 'pending',
      detail: plan
        ? `${plan.steps.length} steps · ${plan.validationCommands.length} validation command(s)`
        : 'Drafted after preflight context.',
    },
    {
      id: 'context',
      num: '6',
      title: 'File Context Pack',
      label: 'Context',
      state: pack ? 'done' : plan ? 'current' : 'pending',
      detail: pack ? `${pack.files.length} files read · no writes` : 'Needs work plan file targets.',
      counted: true,
      ...(pack ? { countLabel: String(pack.files.length) } : {}),
    },
    {
      id: 'proposal',
      num: '7',
      title: 'Implementation Proposal',
      label: 'Proposal',
      state: proposalState,
      detail: proposal
        ? `${proposal.files.length} file target(s) · ${proposalWord}`
        : 'No patch is generated before this read-only proposal exists.',
    },
    {
      id: 'patch',
      num: '8',
      title: 'Patch Preview',
      label: 'Patch',
      tabLabel: 'Diff',
      state: preview ? (f.changesReady ? 'done' : 'current') : f.proposalReady ? 'current' : 'pending',
      detail: preview
        ? `${preview.files.length} diff(s) · ${f.patchAction ? decisionWord(f.patchAction.status) : 'not queued'}`
        : 'Draft exact patch preview before any file-write approval.',
      counted: true,
      ...(preview ? { countLabel: `${preview.files.length}f` } : {}),
    },
    {
      id: 'validate',
      num: '9',
      title: 'Validation & Commit',
      label: 'Validate',
      state: f.changesReady && committedAll ? 'done' : f.changesReady ? 'current' : 'pending',
      detail: validateDetail,
    },
    {
      id: 'pr',
      num: '10',
      title: 'Push & PR',
      label: 'PR',
      tabLabel: 'Push & PR',
      state: prState,
      detail: prDetail,
    },
  ];
}

/** The first stage that is current or blocked, else the last one. */
export function defaultStage(stages: readonly ActiveTaskStage[]): ActiveTaskStage {
  return stages.find((stage) => stage.state === 'current' || stage.state === 'blocked') ?? stages[stages.length - 1];
}
