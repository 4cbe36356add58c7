// What the page says once the facts behind a statement changed: a banner that an action waits,
// a policy refusal, a failed GitHub start, the feedback plan's pill, the polling tip, GitHub states.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { pollingTip } from '../inbox/IdleTaskView';
import type { GitHubAppConnectionStatus, GitHubProjectAutomationPolicy } from '../lib/records';
import type { ActionQueueItem, ExecutionPolicy } from '../lib/schemas';
import { githubMessageTone } from '../setup/GitHubStep';
import { feedbackPlanPill } from '../task/FeedbackPanels';
import { stateWords } from '../task/feedback';
import { invocation, item, run, task } from '../testing/fixtures';
import { stubBridge, workbenchContext, type BridgeMessage } from '../testing/workbench';
import { approveAllPending, runLocalCommandAction, submitApproval } from './approvalHandlers';
import { taskPolling } from './derived';
import { DEFAULT_EXECUTION_POLICY, setLocalExecution, withoutPolicyRefusals } from './policyHandlers';
import { startGitHubConnection } from './setupHandlers';
import { initialWorkbenchState, type GroupName, type WorkbenchState } from './state';

afterEach(() => {
  vi.unstubAllGlobals();
});

/** A bridge that answers from `answers` by command; anything else fails as the window would. */
function bridge(answers: Record<string, (message: BridgeMessage) => unknown>) {
  stubBridge(async (message) => {
    const answer = answers[message.command];
    if (!answer) throw new Error(`${message.command} is not part of this test`);
    const value = answer(message);
    if (value instanceof Error) throw value;
    return JSON.stringify(value);
  });
}

const lists = { action_queue_list: () => [], execution_preview_list: () => [], execution_record_list: () => [] };

const validation = (status: ActionQueueItem['status']) =>
  item('act-validate', {
    status,
    action: { kind: 'shellCommand', title: 'Run validation for issue #9', commandInvocation: invocation() },
  });
const feedbackFix = (status: ActionQueueItem['status']) =>
  item('act-fix', { status, action: { kind: 'fileWrite', title: 'Approve feedback fix proposal for issue #9' } });

const VALIDATION_BANNER = 'Validation approval requested as act-validate. Approve it in the Approval Inbox to run the command.';
const FIX_BANNER = 'Queued the feedback fix approval. Approve it in the approval inbox before drafting its patch.';

describe('a banner that says an action waits clears after any decision on it and after any run', () => {
  type Step = 'approve' | 'deny' | 'approve all' | 'run completed' | 'run failed' | 'run timed out';
  const cases: [string, GroupName, string, ActionQueueItem, Step][] = [
    ['validation approved (and run)', 'validation', VALIDATION_BANNER, validation('pending'), 'approve'],
    ['validation denied', 'validation', VALIDATION_BANNER, validation('pending'), 'deny'],
    ['validation approved with Approve all', 'validation', VALIDATION_BANNER, validation('pending'), 'approve all'],
    ['validation run that completed', 'validation', VALIDATION_BANNER, validation('approved'), 'run completed'],
    ['validation run that failed', 'validation', VALIDATION_BANNER, validation('approved'), 'run failed'],
    ['validation run that timed out', 'validation', VALIDATION_BANNER, validation('approved'), 'run timed out'],
    ['feedback fix approved', 'feedbackFix', FIX_BANNER, feedbackFix('pending'), 'approve'],
    ['feedback fix denied', 'feedbackFix', FIX_BANNER, feedbackFix('pending'), 'deny'],
    ['feedback fix approved with Approve all', 'feedbackFix', FIX_BANNER, feedbackFix('pending'), 'approve all'],
  ];
  it.each(cases)('%s', async (_, group, banner, queued, step) => {
    const runStatus = step === 'run timed out' ? 'timedOut' : step === 'run failed' ? 'failed' : 'completed';
    bridge({
      ...lists,
      approval_submit: ({ args }) => ({ actionId: args.actionId, accepted: true, message: 'Decision recorded.', item: null }),
      action_execute_local: ({ args }) => ({
        actionId: args.actionId,
        message: `Local command finished with status ${runStatus}.`,
        record: run(String(args.actionId), runStatus),
      }),
      github_active_task_changes_get: () => ({
        changedFiles: [],
        validationCommands: [],
        commitMessage: 'Fix the retry loop',
        blockers: [],
        warnings: [],
        generatedAt: 1,
      }),
    });
    const start = initialWorkbenchState();
    const ctx = workbenchContext({
      ...start,
      tasks: { ...start.tasks, active: task },
      workspace: { ...start.workspace, workspace: { id: 'ws-1', path: '/repo', name: 'repo', isGitRepo: true, lastOpenedAt: 1 } },
      approvals: { ...start.approvals, items: [queued] },
      [group]: { ...start[group], tone: 'success', message: banner },
    });
    if (step === 'approve' || step === 'deny') await submitApproval(ctx, queued.id, step === 'approve' ? 'approved' : 'denied');
    else if (step === 'approve all') await approveAllPending(ctx);
    else await runLocalCommandAction(ctx, queued.id);
    expect(ctx.get()[group].message).toBeNull();
  });

  it('keeps a banner about another action', async () => {
    bridge({ ...lists, approval_submit: ({ args }) => ({ actionId: args.actionId, accepted: true, message: 'Denied.', item: null }) });
    const start = initialWorkbenchState();
    const other = 'Validation approval requested as act-other. Approve it in the Approval Inbox to run the command.';
    const ctx = workbenchContext({
      ...start,
      tasks: { ...start.tasks, active: task },
      approvals: { ...start.approvals, items: [validation('pending')] },
      validation: { ...start.validation, message: other },
    });
    await submitApproval(ctx, 'act-validate', 'denied');
    expect(ctx.get().validation.message).toBe(other);
  });
});

describe('policy refusals once the policy allows runs', () => {
  const allowed: ExecutionPolicy = { ...DEFAULT_EXECUTION_POLICY, mode: 'approvedLocal' };
  const refusing = (message: string): WorkbenchState => {
    const start = initialWorkbenchState();
    return { ...start, approvals: { ...start.approvals, tone: 'error', message }, push: { ...start.push, message: 'Push queued.' } };
  };
  it.each([
    ['Git execution is disabled by policy.', allowed, null],
    ['Local execution is disabled by policy.', allowed, null],
    ['Patch application is disabled by policy.', allowed, null],
    ['Git execution is disabled by policy.', DEFAULT_EXECUTION_POLICY, 'Git execution is disabled by policy.'],
    ['Workspace must be trusted before Brimvale can run Git operations there.', allowed, 'Workspace must be trusted before Brimvale can run Git operations there.'],
  ])('%j with the policy saved as %j', (message, policy, left) => {
    const next = withoutPolicyRefusals(refusing(message), policy as ExecutionPolicy);
    expect(next.approvals.message).toBe(left);
    expect(next.push.message).toBe('Push queued.');
  });

  it('the switch clears the refusal when approvedLocal is saved', async () => {
    bridge({ ...lists, execution_policy_save: ({ args }) => args.policy });
    const ctx = workbenchContext(refusing('Git execution is disabled by policy.'));
    await setLocalExecution(ctx, true);
    expect(ctx.get().executionPolicy.policy?.mode).toBe('approvedLocal');
    expect(ctx.get().approvals.message).toBeNull();
  });
});

describe('the GitHub message tone', () => {
  const verified = {
    connection: { verificationStatus: 'verified', installationId: 1 },
  } as unknown as GitHubAppConnectionStatus;
  it('a failed "Manage on GitHub" on a verified connection shows in the error tone', async () => {
    bridge({ github_connection_start: () => new Error('failed to open the browser') });
    const start = initialWorkbenchState();
    const ctx = workbenchContext({ ...start, github: { ...start.github, appStatus: verified } });
    await startGitHubConnection(ctx);
    expect(ctx.get().github.message).toBe('failed to open the browser');
    expect(githubMessageTone(ctx.get())).toBe('error');
  });

  it.each([
    ['the connection’s own message', 'GitHub App verified.', null, 'success'],
    ['a failure', 'Could not start GitHub connection.', 'Could not start GitHub connection.', 'error'],
    ['a later message after a failure', 'GitHub App verified.', 'Could not start GitHub connection.', 'success'],
  ])('%s', (_, message, failedMessage, tone) => {
    const start = initialWorkbenchState();
    const state = { ...start, github: { ...start.github, appStatus: verified, message, failedMessage } };
    expect(githubMessageTone(state)).toBe(tone);
  });
});

describe('the Feedback fix pill', () => {
  const plan = { signals: [{}, {}], steps: [{}] } as never;
  it.each([
    ['before the saved plan was read', { plan: null, read: false }, 'not loaded'],
    ['once the store answered none', { plan: null, read: true }, 'no plan yet'],
  ])('%s', (_, group, pill) => {
    expect(feedbackPlanPill(group)).toBe(pill);
  });
  it('with a plan, its counts', () => {
    expect(feedbackPlanPill({ plan, read: true })).not.toMatch(/not loaded|no plan yet/);
  });
});

describe('the background polling tip', () => {
  const policy = { assigneeLogin: 'octo' } as GitHubProjectAutomationPolicy;
  const state = (assignee: string | null, repository: boolean): WorkbenchState => {
    const start = initialWorkbenchState();
    return {
      ...start,
      repositories: { ...start.repositories, selected: repository ? ({ id: 1 } as never) : null },
      project: { ...start.project, policy: { ...policy, assigneeLogin: assignee } },
    };
  };
  it.each([
    ['a repository and an assignee', state('octo', true), false, 'running'],
    ['no assignee', state(null, true), false, 'off'],
    ['no repository', state('octo', false), false, 'off'],
    ['mock mode', state('octo', true), true, 'mock'],
    ['Personal GitHub', { ...state('octo', true), github: { ...initialWorkbenchState().github, mode: 'personalAuthorization' } }, false, 'appOnly'],
    ['Local private', { ...state('octo', true), github: { ...initialWorkbenchState().github, mode: 'localPrivate' } }, false, 'appOnly'],
  ] as const)('%s: %s', (_, given, mock, polling) => {
    expect(taskPolling(given, mock)).toBe(polling);
  });
  it('never says polling starts once setup is saved where it never runs', () => {
    const [before, after] = pollingTip('appOnly');
    expect(`${before}Poll tasks${after}`).not.toMatch(/starts once/);
    expect(before).toContain('only with the Organization GitHub App');
  });
  it('never says polling is off while it runs, and names the 60 s loop', () => {
    const [before, after] = pollingTip('running');
    expect(`${before}Poll tasks${after}`).not.toMatch(/\boff\b/);
    expect(before).toContain('60s');
  });
});

describe('GitHub states as words', () => {
  it.each([
    ['changesRequested', 'changes requested'],
    ['reviewRequired', 'review required'],
    ['REVIEW_REQUIRED', 'review required'],
    ['in_progress', 'in progress'],
    ['approved', 'approved'],
    ['none', 'none'],
  ])('%j reads %j', (state, words) => {
    expect(stateWords(state)).toBe(words);
  });
});
