import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appPerFile, argsOf, card, main, nav, panel, script, settle, shot, tab, waitForCall } from './harness.mjs';
import { executionPolicy, NOW, T } from './records.mjs';
import {
  approvalAnswer,
  commitGate,
  executionResult,
  feedbackFix,
  feedbackFixPatch,
  feedbackPlan,
  feedbackResult,
  fixGate,
  fixPatchGate,
  preview,
  prGate,
  queue,
  runRecord,
  scan,
  taskScript,
} from './task-records.mjs';

const app = appPerFile();

const SWITCH = 'Run approved actions on this machine';
const rescript = async (page, entries) => {
  for (const [name, entry] of Object.entries(entries)) await script(page, name, entry);
};

// An approved commit that the dry-run-only policy keeps from running.
const blockedCommit = () =>
  queue(
    [commitGate('approved')],
    [],
    [
      preview(commitGate('approved'), {
        policyMode: 'dryRunOnly',
        localExecutionAllowed: false,
        blockedReason: 'Git execution is disabled by policy.',
      }),
    ],
  );

describe('execution policy in the approval inbox', () => {
  test('a gate blocked by the dry-run policy says so; its switch saves approved-local and the run button appears', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({
        script: taskScript({
          ...blockedCommit(),
          execution_policy_get: { value: executionPolicy('dryRunOnly') },
          execution_policy_save: { value: executionPolicy('approvedLocal', 1_800_000_000) },
        }),
        scheme,
        clock: NOW,
      });
      await nav(page, /Approval inbox/).click();
      const body = main(page);
      const gate = card(body, 'Commit changes for issue #9');
      await gate.getByText('Git execution is disabled by policy.').waitFor();
      assert.equal(await gate.getByRole('button', { name: 'Create commit' }).count(), 0);
      const cardSwitch = gate.getByRole('switch', { name: SWITCH });
      assert.equal(await cardSwitch.getAttribute('aria-checked'), 'false');
      // The page's own switch shows the mode as well.
      assert.equal(await body.getByRole('switch', { name: SWITCH }).first().getAttribute('aria-checked'), 'false');
      assert.ok(await body.getByText('dry-run-only', { exact: true }).first().isVisible());
      await shot(page, 'approvals-policy-dry-run');
      if (scheme === 'light') continue;

      await rescript(page, queue([commitGate('approved')]));
      await cardSwitch.click();
      await gate.getByRole('button', { name: 'Create commit' }).waitFor();
      const [saved] = await argsOf(page, 'execution_policy_save');
      assert.deepEqual(saved.policy, { ...executionPolicy('dryRunOnly'), mode: 'approvedLocal' });
      assert.equal(await body.getByRole('switch', { name: SWITCH }).first().getAttribute('aria-checked'), 'true');
      assert.equal(await gate.getByRole('switch', { name: SWITCH }).count(), 0);
      await shot(page, 'approvals-policy-approved-local');

      // And back: the panel's switch saves dry-run-only.
      await script(page, 'execution_policy_save', { value: executionPolicy('dryRunOnly', 1_800_000_100) });
      await panel(page).getByRole('switch', { name: SWITCH }).click();
      await waitForCall(page, 'execution_policy_save', 2);
      assert.equal((await argsOf(page, 'execution_policy_save'))[1].policy.mode, 'dryRunOnly');
      await panel(page).getByRole('switch', { name: SWITCH, checked: false }).waitFor();
    }
  });

  test('a refused save shows its message beside the switch and keeps the mode', async () => {
    const page = await app.open({
      script: taskScript({
        ...blockedCommit(),
        execution_policy_get: { value: executionPolicy('dryRunOnly') },
        execution_policy_save: { error: 'failed to write execution policy: disk full' },
      }),
      clock: NOW,
    });
    await nav(page, /Approval inbox/).click();
    const gate = card(main(page), 'Commit changes for issue #9');
    await gate.getByRole('switch', { name: SWITCH }).click();
    await main(page).getByRole('alert').filter({ hasText: 'failed to write execution policy: disk full' }).first().waitFor();
    assert.equal(await gate.getByRole('switch', { name: SWITCH }).getAttribute('aria-checked'), 'false');
    assert.equal(await gate.getByRole('button', { name: 'Create commit' }).count(), 0);
  });
});

describe('review feedback in the Push & PR stage', () => {
  // The pull request gate ran, so the stage holds a pull request and shows its feedback.
  const opened = () => [commitGate('approved'), prGate('approved')];
  const openedRuns = () => [
    runRecord('act-commit', 'completed', { mode: 'gitOperation' }),
    runRecord('act-pr', 'completed', { mode: 'remoteChange' }),
  ];

  test('signals, plan, fix proposal and its gate, the fix patch and "Approve & apply" in the inbox', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({
        script: taskScript({
          ...queue(opened(), openedRuns()),
          github_active_task_pr_feedback_refresh: { value: feedbackResult() },
          github_active_task_feedback_work_plan_draft: { value: feedbackPlan() },
          github_active_task_feedback_fix_proposal_draft: { value: feedbackFix() },
          github_active_task_feedback_fix_proposal_queue: { value: fixGate() },
          github_active_task_feedback_fix_patch_preview_draft: { value: feedbackFixPatch() },
          github_active_task_feedback_fix_patch_preview_queue: { value: fixPatchGate() },
        }),
        scheme,
        clock: NOW,
      });
      await nav(page, /Active task/).click();
      await tab(page, 'Push & PR').click();
      const signals = page.getByRole('region', { name: 'Review feedback' });
      await signals.getByRole('button', { name: 'Refresh feedback' }).click();
      await signals.getByText('unit tests · failure').waitFor();
      assert.ok(await signals.getByText('e2e · in progress').isVisible());
      assert.ok(await signals.getByText('mona: Please stop at the limit.').isVisible());
      assert.ok(await signals.getByText('src/retry.ts:3 · mona: This loop never ends.').isVisible());
      assert.ok(await signals.getByText('checks failing · review changes requested').isVisible());
      const [refresh] = await argsOf(page, 'github_active_task_pr_feedback_refresh');
      assert.equal(refresh.baseBranch, 'main');

      const fix = page.getByRole('region', { name: 'Feedback fix' });
      await fix.getByRole('button', { name: 'Draft feedback plan' }).click();
      await fix.getByText('src/retry.ts:3 from mona').waitFor();
      const [planArgs] = await argsOf(page, 'github_active_task_feedback_work_plan_draft');
      assert.deepEqual(Object.keys(planArgs), ['activeTask', 'scan', 'feedback']);
      assert.equal(planArgs.feedback.pullRequest.number, 41);
      assert.equal(planArgs.scan.workspaceId, scan().workspaceId);

      await fix.getByRole('button', { name: 'Draft fix proposal' }).click();
      await fix.getByText('Drafted and saved AI-backed feedback fix proposal locally.').waitFor();
      assert.equal((await argsOf(page, 'github_active_task_feedback_fix_proposal_draft'))[0].feedbackWorkPlan.id, 'feedback-plan-9');
      const fixPatch = page.getByRole('region', { name: 'Feedback fix patch' });
      assert.ok(await fixPatch.getByRole('button', { name: 'Draft fix patch' }).isDisabled());

      // Queued, then approved in the inbox: the fix's patch can be drafted.
      await rescript(page, queue([...opened(), fixGate()], openedRuns()));
      await fix.getByRole('button', { name: 'Queue fix approval' }).click();
      await fix.getByText('Feedback fix approval Pending · act-fix').waitFor();
      assert.equal((await argsOf(page, 'github_active_task_feedback_fix_proposal_queue'))[0].proposal.id, 'feedback-fix-9');
      await rescript(page, { approval_submit: { value: approvalAnswer('act-fix') }, ...queue([...opened(), fixGate('approved')], openedRuns()) });
      await card(panel(page), 'Approve feedback fix proposal for issue #9').getByRole('button', { name: 'Approve' }).click();
      await fix.getByText('Feedback fix approval Approved · act-fix').waitFor();
      // Its approval is all it does, and nothing ran: the inbox keeps it approved and ready, with its
      // hint and no run button, never in the executed history.
      const fixCard = card(panel(page).getByRole('region', { name: 'Approved, ready to run' }), 'Approve feedback fix proposal for issue #9');
      await fixCard.getByText('Approved', { exact: true }).waitFor();
      assert.ok(await fixCard.getByText('Approved. Draft the feedback fix patch in Push & PR; it is applied through its own gate.').isVisible());
      assert.equal(await fixCard.getByRole('button', { name: /Run|Apply|Execute|Create|Push/ }).count(), 0);
      // The stage no longer says the approval waits.
      assert.equal(await fix.getByText(/^Queued the feedback fix approval\./).count(), 0);

      await fixPatch.getByRole('button', { name: 'Draft fix patch' }).click();
      await fixPatch.getByText('Drafted and saved AI-backed feedback fix patch preview locally.').waitFor();
      const [patchArgs] = await argsOf(page, 'github_active_task_feedback_fix_patch_preview_draft');
      assert.equal(patchArgs.feedbackFixProposal.queuedActionId, 'act-fix');
      await shot(page, 'task-feedback');
      if (scheme === 'light') continue;

      // The fix's patch goes through its own gate; "Approve & apply" applies it.
      await rescript(page, queue([...opened(), fixGate('approved'), fixPatchGate()], openedRuns()));
      await fixPatch.getByRole('button', { name: 'Queue fix patch approval' }).click();
      await fixPatch.getByText('Feedback fix patch Pending · act-fix-patch').waitFor();
      const waiting = fixPatch.getByText(/^Queued the feedback fix patch approval\./);
      assert.equal(await waiting.count(), 1);
      assert.equal(
        (await argsOf(page, 'github_active_task_feedback_fix_patch_preview_queue'))[0].preview.id,
        'active-task-feedback-fix-patch-preview-9',
      );
      await rescript(page, {
        // The saved fix records, read again after the apply's scan.
        github_active_task_feedback_work_plan_get: { value: feedbackPlan() },
        github_active_task_feedback_fix_proposal_get: { value: feedbackFix({ queuedActionId: 'act-fix', queuedAt: T - 120 }) },
        github_active_task_feedback_fix_patch_preview_get: {
          value: feedbackFixPatch({ queuedActionId: 'act-fix-patch', queuedAt: T - 120 }),
        },
        approval_submit: { value: approvalAnswer('act-fix-patch') },
        action_execute_patch: { value: executionResult('act-fix-patch', 'completed', 'Applied patch to 1 file.', { mode: 'filePatch' }) },
        ...queue(
          [...opened(), fixGate('approved'), fixPatchGate('approved')],
          [...openedRuns(), runRecord('act-fix-patch', 'completed', { mode: 'filePatch' })],
        ),
      });
      await card(panel(page), 'Apply feedback fix patch preview for issue #9').getByRole('button', { name: 'Approve & apply' }).click();
      await waitForCall(page, 'action_execute_patch');
      assert.deepEqual(await argsOf(page, 'action_execute_patch'), [{ actionId: 'act-fix-patch' }]);
      await panel(page).getByText('Applied patch to 1 file.').waitFor();
      // Approved and applied: the stage no longer says the fix patch waits for its review.
      await tab(page, 'Push & PR').click();
      await fixPatch.getByText('Feedback fix patch applied locally from approved gate act-fix-patch.').waitFor();
      assert.equal(await waiting.count(), 0);
    }
  });

  test('"Applies cleanly" for the fix patch only for the tree the check saw', async () => {
    const stored = (patchChange, gates = [], previews) =>
      app.open({
        script: taskScript({
          ...queue([...opened(), fixGate('approved'), ...gates], openedRuns(), previews),
          github_active_task_pr_feedback_refresh: { value: feedbackResult() },
          github_active_task_feedback_work_plan_get: { value: feedbackPlan() },
          github_active_task_feedback_fix_proposal_get: { value: feedbackFix({ queuedActionId: 'act-fix' }) },
          github_active_task_feedback_fix_patch_preview_get: { value: feedbackFixPatch(patchChange) },
        }),
        clock: NOW,
      });
    const fixPatch = async (page) => {
      await nav(page, /Active task/).click();
      await tab(page, 'Push & PR').click();
      // The stored plan, fix and patch load once the pull request's feedback is read.
      await page.getByRole('button', { name: 'Refresh feedback' }).click();
      return page.getByRole('region', { name: 'Feedback fix patch' });
    };

    // Drafted before the last scan and never queued: nothing has checked the current tree.
    const older = await fixPatch(await stored({ generatedAt: scan().generatedAt - 100 }));
    await older.getByText('Not re-checked since the last scan').waitFor();
    assert.equal(await older.getByText('Applies cleanly').count(), 0);
    await older.scrollIntoViewIfNeeded();
    await shot(older.page(), 'feedback-fix-patch-not-rechecked');

    // Queued; the action's preview, made after the scan, found it no longer applies.
    const gate = fixPatchGate();
    const stale = preview(gate, {
      blockedReason: 'Patch preview does not apply cleanly to the current workspace: error: patch failed: src/retry.ts:3',
    });
    const checked = await fixPatch(
      await stored({ generatedAt: scan().generatedAt - 100, queuedActionId: gate.id }, [gate], [stale]),
    );
    await checked.getByText('Does not apply to the current tree').waitFor();
    assert.equal(await checked.getByText('Applies cleanly').count(), 0);
  });

  test('a fix patch queued again after an interrupted run reads as pending, with its queue button off', async () => {
    const ROLLED_BACK =
      'Patch preview for issue #9 was interrupted while it was applied; it was rolled back, and its files are as they were before the run.';
    // The run Brimvale's closing cut off at T - 30; the re-drafted patch queued again on the same gate at T - 10.
    const again = { ...fixPatchGate(), updatedAt: T - 10 };
    const interrupted = runRecord('act-fix-patch', 'failed', {
      mode: 'filePatch',
      summary: ROLLED_BACK,
      exitCode: null,
      interrupted: 'rolledBack',
    });
    const page = await app.open({
      script: taskScript({
        ...queue([...opened(), fixGate('approved'), again], [...openedRuns(), interrupted]),
        github_active_task_pr_feedback_refresh: { value: feedbackResult() },
        github_active_task_feedback_work_plan_get: { value: feedbackPlan() },
        github_active_task_feedback_fix_proposal_get: { value: feedbackFix({ queuedActionId: 'act-fix' }) },
        github_active_task_feedback_fix_patch_preview_get: {
          value: feedbackFixPatch({ queuedActionId: 'act-fix-patch', queuedAt: T - 10 }),
        },
      }),
      clock: NOW,
    });
    await nav(page, /Active task/).click();
    await tab(page, 'Push & PR').click();
    await page.getByRole('button', { name: 'Refresh feedback' }).click();
    const fixPatch = page.getByRole('region', { name: 'Feedback fix patch' });
    const line = fixPatch.getByText(/^Feedback fix patch (Pending|Approved|Denied|stopped|interrupted|failed|timed out|applied)\b/);
    await line.first().waitFor();
    await settle(page);
    await fixPatch.scrollIntoViewIfNeeded();
    await shot(page, 'feedback-fix-patch-queued-again');
    assert.deepEqual(
      [await line.allTextContents(), await fixPatch.getByRole('button', { name: 'Queue fix patch approval' }).isDisabled()],
      [['Feedback fix patch Pending · act-fix-patch'], true],
    );
  });

  test('feedback without a pull request cannot be drafted into a plan', async () => {
    const page = await app.open({
      script: taskScript({
        ...queue([commitGate('approved'), prGate('approved')], [runRecord('act-pr', 'completed', { mode: 'remoteChange' })]),
        github_active_task_pr_feedback_refresh: { value: feedbackResult({ pullRequest: null, message: 'No pull request found.' }) },
      }),
      clock: NOW,
    });
    await nav(page, /Active task/).click();
    await tab(page, 'Push & PR').click();
    await page.getByRole('button', { name: 'Refresh feedback' }).click();
    await page.getByText('The control plane found no pull request for this branch yet.').waitFor();
    assert.ok(await page.getByRole('button', { name: 'Draft feedback plan' }).isDisabled());
  });
});
