// Screens in the states that follow a run, a push, a claim or a denial: each says what holds, so
// that the next click is the right one. A stopped run reads as stopped, a pushed branch as pushed,
// a running gate as running, a denied patch as queueable again, and the poller's lines as what
// the last poll answered.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appPerFile, argsOf, card, nav, panel, region, script, shot, waitForCall } from './harness.mjs';
import { activeTask, connection, NOW, policy, readyTask, setUpScript, T } from './records.mjs';
import {
  approvalAnswer,
  BRANCH,
  executionResult,
  openTask,
  patchGate,
  patchPreview,
  preview,
  prGate,
  prProposal,
  pushGate,
  pushPreflight,
  queue,
  runRecord,
  taskScript,
  validationGate,
} from './task-records.mjs';

const app = appPerFile();

const STOPPED =
  'Command failed after 4021 ms with exit code none. Brimvale closed while the command was running; the command was stopped.';
const STOPPED_SHOWN =
  'Command failed after 4021 ms with no exit code. Brimvale closed while the command was running; the command was stopped.';
const NOT_PUSHED = `Branch ${BRANCH} has not been pushed to origin yet. Queue and run the push action before creating a pull request.`;

/** Answers the native side gives once `item` was approved and ran (the queue, its preview and its record). */
async function scriptQueue(page, items, records = []) {
  for (const [name, entry] of Object.entries(queue(items, records, items.map((item) => preview(item, { localExecutionAllowed: true })))))
    await script(page, name, entry);
}

describe('runs', () => {
  test('a validation stopped when Brimvale closed shows why, in its console and on its card', async () => {
    const gate = validationGate('approved');
    const stopped = runRecord(gate.id, 'failed', { stdout: '> rocket@1.0.0 test\n> vitest run', summary: STOPPED, exitCode: null });
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(app, taskScript(queue([gate], [stopped], [preview(gate, { localExecutionAllowed: true })])), {
        scheme,
        stage: 'Validate',
      });
      const validation = region(page, 'Validation');
      await validation.getByText('stopped', { exact: true }).waitFor();
      const console = await validation.locator('pre').first().innerText();
      assert.equal(console, `$ npm test\n> rocket@1.0.0 test\n> vitest run\n${STOPPED_SHOWN}`);
      await card(panel(page), gate.action.title).getByText(STOPPED_SHOWN).waitFor();
      // It can be asked for again.
      assert.ok(await validation.getByRole('button', { name: 'Request validation approval' }).isEnabled());
      await shot(page, 'validate-stopped-run');
    }
  });

  test('a validation under way reads "running": approved, out of Pending, and no commit request meanwhile', async () => {
    const pending = validationGate('pending');
    const approved = validationGate('approved');
    const page = await openTask(
      app,
      taskScript({
        ...queue([pending]),
        approval_submit: { value: approvalAnswer(pending.id) },
        action_execute_local: { hold: true },
      }),
      { stage: 'Validate' },
    );
    const validation = region(page, 'Validation');
    const commit = region(page, 'Commit');
    await validation.getByText('queued', { exact: true }).waitFor();
    await scriptQueue(page, [approved]);
    await panel(page).getByRole('button', { name: 'Approve & run validation' }).click();
    await waitForCall(page, 'action_execute_local');

    await validation.getByText('running', { exact: true }).waitFor();
    assert.equal(await validation.locator('pre').first().innerText(), '$ npm test\nrunning…');
    assert.equal(await validation.getByText('queued', { exact: true }).count(), 0);
    const running = card(panel(page), approved.action.title);
    await running.getByText('Running', { exact: true }).waitFor();
    assert.equal(await panel(page).getByRole('region', { name: 'Pending' }).count(), 0);
    assert.ok(await panel(page).getByRole('region', { name: 'Approved, ready to run' }).getByRole('article').isVisible());
    assert.ok(await commit.getByRole('button', { name: 'Request commit approval' }).isDisabled());
    await shot(page, 'validate-running');

    // The run ends: its outcome replaces "running", and the commit can be requested.
    await scriptQueue(page, [approved], [runRecord(approved.id, 'completed')]);
    await page.evaluate(
      (answer) => window.__fakeShell.release('action_execute_local', { value: answer }),
      executionResult(approved.id, 'completed', 'Command completed.'),
    );
    await validation.getByText('passed', { exact: true }).waitFor();
    await validation.getByText('12 tests passed').waitFor();
    await commit.getByRole('button', { name: 'Request commit approval' }).and(page.locator(':enabled')).waitFor();
  });
});

describe('the patch gate', () => {
  test('a denied patch can be queued again, also when the page is opened after the denial', async () => {
    const denied = patchGate('denied');
    const page = await openTask(
      app,
      taskScript({
        github_active_task_patch_preview_get: { value: patchPreview({ queuedActionId: denied.id, queuedAt: T - 100 }) },
        ...queue([denied]),
        github_active_task_patch_preview_queue: { value: patchGate('pending') },
      }),
      { stage: 'Diff' },
    );
    await page.getByText(`Patch approval Denied · ${denied.id}`).waitFor();
    const queueButton = page.getByRole('button', { name: 'Queue patch approval' });
    assert.ok(await queueButton.isEnabled());
    assert.equal(await queueButton.getAttribute('title'), 'Queue patch approval');
    await shot(page, 'patch-denied-queue-again');
    await scriptQueue(page, [patchGate('pending')]);
    await queueButton.click();
    await page.getByText('Queued patch approval. Review it in the approval inbox before any file writes are allowed.').waitFor();
    assert.equal((await argsOf(page, 'github_active_task_patch_preview_queue')).length, 1);
    await page.getByText(`Patch approval Pending · ${denied.id}`).waitFor();
    assert.equal(await queueButton.getAttribute('title'), 'Patch approval is already queued.');
  });
});

describe('the pull request proposal', () => {
  test('after the push completes, the proposal can be queued with its edited title and body, without Regenerate', async () => {
    const push = pushGate('pending');
    const drafted = prProposal({ blockers: [NOT_PUSHED] });
    const page = await openTask(
      app,
      taskScript({
        ...queue([push], [], [preview(push, { localExecutionAllowed: true })]),
        github_active_task_pr_proposal_get: { value: drafted },
        approval_submit: { value: approvalAnswer(push.id) },
        action_execute_git_branch: {
          value: executionResult(push.id, 'completed', `Pushed ${BRANCH} to origin.`, { mode: 'gitOperation' }),
        },
        github_active_task_pr_proposal_draft: { value: prProposal({ generatedAt: T - 2 }) },
        github_active_task_pr_proposal_queue: { value: prGate() },
      }),
      { stage: 'Push & PR' },
    );
    const stage = region(page, 'Push & PR');
    const queuePr = stage.getByRole('button', { name: 'Queue PR proposal' });
    await page.getByText(NOT_PUSHED).waitFor();
    assert.ok(await queuePr.isDisabled());
    const body = region(page, 'Drafted PR body');
    await body.getByRole('textbox', { name: 'Pull request title' }).fill('Bound the retry loop (#9)');
    await body.getByRole('textbox', { name: 'Pull request body' }).fill('Stops retrying after the configured attempts.\n\nCloses #9');

    // The push runs from the panel; the branch is on origin now.
    await script(page, 'github_active_task_push_preflight', {
      value: pushPreflight({ remoteBranchExists: true, hasLocalCommits: false, aheadCount: 0, canQueue: false, warnings: [] }),
    });
    await scriptQueue(page, [pushGate('approved')], [runRecord(push.id, 'completed', { mode: 'gitOperation', summary: 'Pushed.' })]);
    await panel(page).getByRole('button', { name: 'Approve & push' }).click();
    await queuePr.and(page.locator(':enabled')).waitFor();
    assert.equal(await page.getByText(NOT_PUSHED).count(), 0);
    await stage.getByText('on origin').waitFor();
    assert.equal(await body.getByRole('textbox', { name: 'Pull request title' }).inputValue(), 'Bound the retry loop (#9)');
    await shot(page, 'push-pr-after-push');

    await queuePr.click();
    await page.getByText(/^Queued PR action act-pr\./).waitFor();
    const [sent] = await argsOf(page, 'github_active_task_pr_proposal_queue');
    assert.deepEqual([sent.proposal.title, sent.proposal.body, sent.proposal.blockers], [
      'Bound the retry loop (#9)',
      'Stops retrying after the configured attempts.\n\nCloses #9',
      [],
    ]);
    // Drafted again once, by the push's follow-up; never by Regenerate.
    assert.equal((await argsOf(page, 'github_active_task_pr_proposal_draft')).length, 1);
  });
});

describe('setup and the task inbox', () => {
  test('the poller activity keeps what the last poll answered after a claim', async () => {
    const page = await app.open({ script: setUpScript(), clock: NOW });
    await nav(page, 'Task inbox').click();
    // The box is named by its heading alone; "last poll" stands beside it.
    const activity = page.getByRole('region', { name: 'Poller activity', exact: true });
    assert.equal(await page.getByRole('heading', { name: 'Poller activity', exact: true }).count(), 1);
    await activity.getByText(/#12 - eligible/).waitFor();
    const before = await activity.locator('pre').innerText();
    assert.match(before, /polled · 2 eligible \/ 0 active \/ 0 skipped$/);
    assert.ok(await activity.getByText('last poll', { exact: true }).isVisible());
    assert.equal(await page.getByText('last 12 hours').count(), 0);

    await script(page, 'github_project_task_claim', {
      value: { connection: connection(), automationPolicy: policy(), activeTask: activeTask(12, 'Add rate limits'), message: 'Claimed #12.' },
    });
    await page.getByRole('region', { name: 'Ready tasks' }).getByRole('button', { name: 'Claim' }).first().click();
    await page.getByRole('region', { name: 'Currently active' }).getByText('Add rate limits').waitFor();
    assert.equal(await activity.locator('pre').innerText(), before);
    assert.doesNotMatch(before, /active \(In Progress/);
    await shot(page, 'inbox-after-claim');
  });

  test('"Auto-link PR to issue body" is on, and the commit field shows the message really suggested', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({ script: setUpScript(), scheme, clock: NOW });
      await nav(page, /Project Status/).click();
      const autoLink = page.getByRole('switch', { name: 'Auto-link PR to issue body' });
      await autoLink.waitFor();
      assert.equal(await autoLink.getAttribute('aria-checked'), 'true');
      assert.ok(await autoLink.isDisabled());
      await page.getByText('delete that line from the body to keep the issue open', { exact: false }).waitFor();
      const message = page.getByRole('textbox', { name: /^Commit message/ });
      assert.equal(await message.inputValue(), 'Implement issue #{issueNumber}: {issueTitle}');
      assert.equal(await page.getByText('Commit prefix').count(), 0);
      await autoLink.scrollIntoViewIfNeeded();
      await shot(page, 'setup-project-auto-link');
    }
  });

  test('with Personal GitHub the polling tip says polling does not run, not that it starts once setup is saved', async () => {
    const personal = setUpScript();
    personal.github_connection_mode_get = { value: { mode: 'personalAuthorization', updatedAt: T - 900 } };
    personal.github_personal_connection_status = {
      value: { status: 'connected', configured: true, connection: { login: 'octo', connectedAt: T - 600 }, message: 'Personal GitHub connected as octo.' },
    };
    const page = await app.open({ script: personal, clock: NOW });
    await nav(page, /Active task/).click();
    const tip = page.getByRole('complementary', { name: 'Task polling tip' });
    await tip.getByText(/Task polling runs only with the Organization GitHub App connection\./).waitFor();
    assert.doesNotMatch(await tip.innerText(), /starts once/);
    await shot(page, 'idle-personal-polling-tip');
  });
});
