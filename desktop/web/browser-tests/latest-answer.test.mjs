// Each banner, badge and card says what holds after the latest answer: a review fix that is not on
// the pull request yet, a denial and the gate queued again, a validation asked for again after a
// fix, a run stopped by the closing, and a pull request that cannot be queued before the push.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appPerFile, argsOf, card, panel, region, script, shot, waitForCall } from './harness.mjs';
import { activeTask, connection, policy, T } from './records.mjs';
import {
  BRANCH,
  changeSummary,
  commitGate,
  executionResult,
  openPrStatus,
  openTask,
  patchGate,
  patchPreview,
  preview,
  prGate,
  pushGate,
  pushPreflight,
  queue,
  runRecord,
  taskScript,
  testCommand,
  validationGate,
} from './task-records.mjs';

const app = appPerFile();

const DENIED = 'Action denied and recorded in the local action queue. No side effects were performed.';
const QUEUED_PATCH = 'Queued patch approval. Review it in the approval inbox before any file writes are allowed.';
const NOT_PUSHED = `Branch ${BRANCH} has not been pushed to origin yet. Queue and run the push action before creating a pull request.`;

const rescript = async (page, entries) => {
  for (const [name, entry] of Object.entries(entries)) await script(page, name, entry);
};

// ---- a review fix that is not on the pull request yet ------------------------------------------

/** The pull request opened; then the review fix was applied (and maybe committed): its gates and runs. */
function afterTheFix({ committed }) {
  const commit = commitGate('approved');
  const items = [commit, pushGate('approved'), prGate('approved'), patchGate('approved', 'act-fix-patch')];
  const records = [
    // The gates were decided at T - 120; the commit ran again for the fix when it is committed.
    runRecord('act-commit', 'completed', { mode: 'gitOperation', createdAt: committed ? T - 20 : T - 110 }),
    runRecord('act-push', 'completed', { mode: 'gitOperation', createdAt: T - 100 }),
    runRecord('act-pr', 'completed', { mode: 'remoteChange', createdAt: T - 90 }),
    runRecord('act-fix-patch', 'completed', { mode: 'filePatch', createdAt: T - 60 }),
  ];
  return {
    ...queue(items, records),
    github_active_task_pr_status_refresh: { value: openPrStatus() },
    github_project_task_done: {
      value: { connection: connection(), automationPolicy: policy(), activeTask: null, message: 'Moved #9 to Done.' },
    },
    github_active_task_changes_get: {
      value: committed ? changeSummary({ changedFiles: [] }) : changeSummary({ changedFiles: [{ path: 'src/retry.ts', status: 'modified', additions: 2, deletions: 1 }] }),
    },
    github_active_task_push_preflight: {
      value: committed
        ? pushPreflight({ remoteBranchExists: true, aheadCount: 1, hasLocalCommits: true, canQueue: true, warnings: [] })
        : pushPreflight({ remoteBranchExists: true, aheadCount: 0, hasLocalCommits: false, canQueue: false, warnings: [] }),
    },
  };
}

describe('a review fix that is not on the pull request yet', () => {
  for (const [situation, committed, words, finish] of [
    [
      'committed and not pushed',
      true,
      '1 local commit not pushed',
      'PR #31 does not have the latest changes yet: 1 local commit not pushed to origin. Push them before moving the Project item to Done.',
    ],
    [
      'applied and not committed',
      false,
      '1 changed file not committed',
      'PR #31 does not have the latest changes yet: 1 changed file not committed. Commit and push them before moving the Project item to Done.',
    ],
  ]) {
    test(`${situation}: the badge and Finish task say so, and "Move to Done" asks first`, async () => {
      for (const scheme of ['dark', 'light']) {
        const page = await openTask(app, taskScript(afterTheFix({ committed })), { stage: 'Push & PR', scheme });
        const finishCard = region(page, 'Finish task');
        await finishCard.getByRole('button', { name: 'Refresh PR status' }).click();
        await finishCard.getByText(finish).waitFor();
        const stage = region(page, 'Push & PR');
        assert.ok(await stage.getByText(words, { exact: true }).isVisible());
        assert.equal(await stage.getByText('draft PR open').count(), 0);
        assert.ok(await finishCard.getByText('not on the PR yet', { exact: true }).isVisible());
        assert.equal(await finishCard.getByText('ready to close').count(), 0);
        await shot(page, `push-pr-fix-${committed ? 'not-pushed' : 'not-committed'}`);

        // "Move to Done" names what the pull request lacks and waits for a second answer.
        await finishCard.getByRole('button', { name: 'Move to Done', exact: true }).click();
        const ask = finishCard.getByRole('alertdialog', { name: 'Move to Done?' });
        await ask.getByText(`Move to Done with ${words}?`).waitFor();
        await ask.scrollIntoViewIfNeeded();
        assert.ok(await ask.getByText('PR #31 will not have them, and this active task is cleared from Brimvale.').isVisible());
        await shot(page, `push-pr-fix-${committed ? 'not-pushed' : 'not-committed'}-confirm`);
        assert.equal((await argsOf(page, 'github_project_task_done')).length, 0);
        if (scheme === 'light') continue;
        await ask.getByRole('button', { name: 'Cancel' }).click();
        assert.equal(await finishCard.getByRole('alertdialog').count(), 0);
        assert.equal((await argsOf(page, 'github_project_task_done')).length, 0);
        await finishCard.getByRole('button', { name: 'Move to Done', exact: true }).click();
        await finishCard.getByRole('button', { name: 'Move to Done anyway' }).click();
        await waitForCall(page, 'github_project_task_done');
        assert.equal((await argsOf(page, 'github_project_task_done')).length, 1);
      }
    });
  }

  test('once the fix is pushed the pull request holds it: ready to close, and "Move to Done" moves at once', async () => {
    const pushed = afterTheFix({ committed: true });
    pushed.github_active_task_push_preflight = {
      value: pushPreflight({ remoteBranchExists: true, aheadCount: 0, hasLocalCommits: false, canQueue: false, warnings: [] }),
    };
    const page = await openTask(app, taskScript(pushed), { stage: 'Push & PR' });
    const finishCard = region(page, 'Finish task');
    await finishCard.getByRole('button', { name: 'Refresh PR status' }).click();
    await finishCard.getByText('ready to close', { exact: true }).waitFor();
    assert.ok(await region(page, 'Push & PR').getByText('draft PR open').isVisible());
    await finishCard.getByRole('button', { name: 'Move to Done', exact: true }).click();
    await waitForCall(page, 'github_project_task_done');
  });
});

// ---- a denial, and the gate queued again --------------------------------------------------------

describe('deny, then queue again', () => {
  test('the pending banner goes with the denial, and the denial\u2019s message with the new request', async () => {
    for (const scheme of ['dark', 'light']) {
      const pending = patchGate('pending');
      const denied = patchGate('denied');
      const page = await openTask(
        app,
        taskScript({
          ...queue([], []),
          github_active_task_patch_preview_queue: { value: pending },
          approval_submit: { value: { actionId: pending.id, accepted: false, message: DENIED, item: denied } },
        }),
        { stage: 'Diff', scheme },
      );
      await rescript(page, queue([pending]));
      await page.getByRole('button', { name: 'Queue patch approval' }).click();
      await page.getByText(QUEUED_PATCH).waitFor();

      await rescript(page, queue([denied]));
      await card(panel(page), pending.action.title).getByRole('button', { name: 'Deny' }).click();
      await page.getByText(`Patch approval Denied · ${pending.id}`).waitFor();
      assert.equal(await page.getByText(QUEUED_PATCH).count(), 0);
      await panel(page).getByText(DENIED).waitFor();
      await shot(page, 'patch-denied');

      // Queued again: the card is pending, and the denial no longer stands above it.
      await rescript(page, { ...queue([{ ...pending, updatedAt: T - 5 }]) });
      await page.getByRole('button', { name: 'Queue patch approval' }).click();
      await page.getByText(`Patch approval Pending · ${pending.id}`).waitFor();
      await card(panel(page), pending.action.title).getByRole('button', { name: 'Approve & apply' }).waitFor();
      assert.equal(await panel(page).getByText(DENIED).count(), 0);
      await shot(page, 'patch-queued-again');
    }
  });

  test('a run\u2019s message does not stay above a gate queued after it', async () => {
    const commit = commitGate('pending');
    const page = await openTask(
      app,
      taskScript({
        ...queue([commit], [], [preview(commit, { localExecutionAllowed: true })]),
        approval_submit: { value: { actionId: commit.id, accepted: true, message: 'Approval recorded.', item: null } },
        action_execute_git_branch: {
          value: executionResult(commit.id, 'completed', 'Git commit finished with status completed.', { mode: 'gitOperation' }),
        },
        github_active_task_push_queue: { value: pushGate('pending') },
      }),
      { stage: 'Push & PR' },
    );
    await rescript(page, queue([commitGate('approved')], [runRecord(commit.id, 'completed', { mode: 'gitOperation' })]));
    await card(panel(page), commit.action.title).getByRole('button', { name: 'Approve & commit' }).click();
    await panel(page).getByText('Git commit finished with status completed.').waitFor();

    await rescript(page, queue([pushGate('pending'), commitGate('approved')], [runRecord(commit.id, 'completed', { mode: 'gitOperation' })]));
    await region(page, 'Push & PR').getByRole('button', { name: 'Queue push' }).click();
    await card(panel(page), 'Push branch for issue #9').getByRole('button', { name: 'Approve & push' }).waitFor();
    assert.equal(await panel(page).getByText('Git commit finished with status completed.').count(), 0);
  });
});

// ---- a validation asked for again after the fix --------------------------------------------------

describe('a validation asked for again after a fix', () => {
  test('is a new request: queued now, no "Executed", its last run named as the earlier one', async () => {
    for (const scheme of ['dark', 'light']) {
      // Queued 10 minutes ago and run 6 minutes ago; the fix was applied since, and the command asked for again just now.
      const again = { ...validationGate('pending'), createdAt: T - 600, updatedAt: T - 10 };
      const records = [
        runRecord(again.id, 'completed', { createdAt: T - 360 }),
        runRecord('act-fix-patch', 'completed', { mode: 'filePatch', createdAt: T - 200 }),
      ];
      const page = await openTask(
        app,
        taskScript(queue([again], records, [preview(again, { previewLines: [`Would run structured command: ${testCommand.command}.`] })])),
        { stage: 'Validate', scheme },
      );
      const gate = card(panel(page).getByRole('region', { name: 'Pending' }), again.action.title);
      await gate.getByText('Earlier run 6m ago: executed').waitFor();
      assert.ok(await gate.getByText('queued just now').isVisible());
      assert.ok(await gate.getByText(`Would run structured command: ${testCommand.command}.`).isVisible());
      assert.equal(await gate.getByText('Executed', { exact: true }).count(), 0);
      assert.equal(await gate.getByText(/^Ran structured command/).count(), 0);
      assert.ok(await gate.getByRole('button', { name: 'Approve & run validation' }).isVisible());
      const validation = region(page, 'Validation');
      await validation.getByText('queued', { exact: true }).waitFor();
      assert.equal(
        await validation.locator('pre').first().innerText(),
        '$ npm test\nearlier run, before this request:\n12 tests passed',
      );
      await shot(page, 'validate-asked-again');
    }
  });
});

// ---- a run stopped by the closing -----------------------------------------------------------------

describe('a stopped run', () => {
  const STOPPED =
    'Local command `npm test` finished as failed in 4021 ms with exit code none. Brimvale closed while the command was running; the command was stopped.';
  const SHOWN =
    'Local command `npm test` stopped after 4021 ms with no exit code. Brimvale closed while the command was running; the command was stopped.';

  test('reads "stopped", not a red "failed", says "no exit code", and no "Approved only" beside it', async () => {
    for (const scheme of ['dark', 'light']) {
      const gate = validationGate('approved');
      const stopped = runRecord(gate.id, 'failed', { stdout: '> rocket@1.0.0 test\n> vitest run', summary: STOPPED, exitCode: null });
      const page = await openTask(app, taskScript(queue([gate], [stopped], [preview(gate, { localExecutionAllowed: true })])), {
        scheme,
        stage: 'Validate',
      });
      const validation = region(page, 'Validation');
      await validation.getByText('stopped', { exact: true }).waitFor();
      assert.equal(await validation.getByText('failed', { exact: true }).count(), 0);
      assert.match(await validation.locator('pre').first().innerText(), new RegExp(`${SHOWN.replace(/[.*+?^${}()|[\]\\`]/g, '\\$&')}$`));
      const ready = card(panel(page).getByRole('region', { name: 'Approved, ready to run' }), gate.action.title);
      await ready.getByText(SHOWN).waitFor();
      assert.ok(await ready.getByText('Stopped', { exact: true }).isVisible());
      assert.equal(await ready.getByText('Failed', { exact: true }).count(), 0);
      assert.equal(await ready.getByText(/^Approved only\./).count(), 0);
      assert.equal(await page.getByText('exit code none').count(), 0);
      // It can be run again.
      assert.ok(await ready.getByRole('button', { name: 'Run validation' }).isEnabled());
      await shot(page, 'validate-stopped');
    }
  });
});

// ---- the pull request before the push -------------------------------------------------------------

describe('a fresh PR stage before the push', () => {
  test('"Queue PR proposal" is off, with the reason as its tool tip', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(
        app,
        taskScript({
          ...queue([commitGate('approved')], [runRecord('act-commit', 'completed', { mode: 'gitOperation' })]),
          github_active_task_changes_get: { value: changeSummary({ changedFiles: [] }) },
          github_active_task_pr_proposal_get: { value: null },
        }),
        { stage: 'Push & PR', scheme },
      );
      const stage = region(page, 'Push & PR');
      await stage.getByText('not yet on origin').waitFor();
      const queuePr = stage.getByRole('button', { name: 'Queue PR proposal' });
      assert.ok(await queuePr.isDisabled());
      assert.equal(await queuePr.getAttribute('title'), NOT_PUSHED);
      assert.ok(await stage.getByRole('button', { name: 'Queue push' }).isEnabled());
      await queuePr.hover({ force: true });
      await shot(page, 'push-pr-before-push');
      assert.equal((await argsOf(page, 'github_active_task_pr_proposal_draft')).length, 0);
    }
  });
});

