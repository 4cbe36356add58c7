// Screens that agree with themselves once a gate was asked for again or a stage was drafted again:
// a validation requested again reads as queued whatever its earlier run did, and a draft keeps
// what it does not touch (the change summary, the push state, the pull request's status), and
// never offers the pull request's queue while the push state is unknown.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appPerFile, card, panel, region, script, settle, shot, tab, waitForCall } from './harness.mjs';
import { T } from './records.mjs';
import {
  BRANCH,
  changeSummary,
  contextPack,
  openPrStatus,
  openTask,
  proposal,
  prGate,
  pushPreflight,
  queue,
  runRecord,
  taskScript,
  testCommand,
  validationGate,
  workPlan,
} from './task-records.mjs';

const app = appPerFile();

const NOT_PUSHED = `Branch ${BRANCH} has not been pushed to origin yet. Queue and run the push action before creating a pull request.`;

const STOPPED =
  'Local command `npm test` finished as failed in 4021 ms with exit code none. Brimvale closed while the command was running; the command was stopped.';

/** The gate asked for again at T - 10, after a run at T - 30 (and a patch written at T - 20 on the third road). */
const requestedAgain = () => ({ ...validationGate('pending'), updatedAt: T - 10 });
const ROADS = [
  ['a stopped run', [runRecord('act-test', 'failed', { summary: STOPPED, exitCode: null })]],
  ['a failed run', [runRecord('act-test', 'failed')]],
  [
    'a passed run and a file change',
    [runRecord('act-test', 'completed'), runRecord('act-patch', 'completed', { mode: 'filePatch', createdAt: T - 20 })],
  ],
];

describe('a validation requested again', () => {
  for (const [road, records] of ROADS) {
    test(`after ${road}: the pill reads "queued" and the request button is off`, async () => {
      const page = await openTask(
        app,
        taskScript({
          ...queue([requestedAgain()], records),
          github_active_task_changes_get: { value: changeSummary({ validationCommands: [testCommand] }) },
        }),
        { stage: 'Validate' },
      );
      const validation = region(page, 'Validation');
      // The card says the request waits, beside the earlier run.
      await card(panel(page), requestedAgain().action.title).getByText(/^Earlier run /).waitFor();
      await settle(page);
      assert.deepEqual(
        [
          await validation.getByText('queued', { exact: true }).count(),
          await validation.getByRole('button', { name: 'Request validation approval' }).isDisabled(),
        ],
        [1, true],
      );
      if (road === 'a stopped run') await shot(page, 'validate-requested-again');
    });
  }
});

// [the stage, its draft button, the draft's command and answer]
const DRAFTS = [
  ['Plan', 'Refresh plan', 'github_active_task_work_plan_draft', workPlan({ generatedAt: T - 2 })],
  ['Context', 'Read context files', 'github_active_task_file_context_read', contextPack(2, { generatedAt: T - 2 })],
  ['Proposal', 'Regenerate', 'github_active_task_implementation_proposal_draft', proposal({ generatedAt: T - 2 })],
];

async function draft(page, [stage, button, command]) {
  await tab(page, stage).click();
  await page.getByRole('main').getByRole('button', { name: button }).click();
  await waitForCall(page, command);
  await settle(page);
}

describe('a draft keeps the push and the pull request', () => {
  for (const entry of DRAFTS) {
    const [stage, , command, answer] = entry;
    test(`after the ${stage} stage's draft, Push & PR still shows PR #31 and the branch on origin, and Validate its commands`, async () => {
      const pushed = queue([prGate('approved')], [runRecord('act-pr', 'completed', { mode: 'remoteChange' })]);
      const page = await openTask(
        app,
        taskScript({
          ...pushed,
          github_active_task_push_preflight: {
            value: pushPreflight({ remoteBranchExists: true, aheadCount: 0, hasLocalCommits: false, canQueue: false, warnings: [] }),
          },
          github_active_task_pr_status_refresh: { value: openPrStatus() },
          [command]: { value: answer },
        }),
        { stage: 'Push & PR' },
      );
      const push = region(page, 'Push & PR');
      await page.getByRole('button', { name: 'Refresh PR status' }).click();
      await push.getByText('PR #31 draft').waitFor();
      await draft(page, entry);
      await tab(page, 'Push & PR').click();
      await settle(page);
      assert.deepEqual(
        [await push.getByText('PR #31 draft').count(), await push.getByText('not inspected').count()],
        [1, 0],
      );
      await tab(page, 'Validate').click();
      await region(page, 'Validation').getByText('Run tests', { exact: true }).waitFor();
      if (stage === 'Plan') await shot(page, 'validate-after-a-draft');
    });
  }

  test('"Queue PR proposal" stays off after a draft while the push state is read again, and after it', async () => {
    const page = await openTask(
      app,
      taskScript({ [DRAFTS[0][2]]: { value: DRAFTS[0][3] } }),
      { stage: 'Push & PR' },
    );
    const queuePr = page.getByRole('button', { name: 'Queue PR proposal' });
    await queuePr.and(page.locator(':disabled')).waitFor();
    await settle(page);
    await script(page, 'github_active_task_push_preflight', { hold: true });
    await draft(page, DRAFTS[0]);
    await waitForCall(page, 'github_active_task_push_preflight', 2);
    await tab(page, 'Push & PR').click();
    const whileUnknown = [await queuePr.isDisabled(), await queuePr.getAttribute('title')];
    await page.evaluate((answer) => window.__fakeShell.release('github_active_task_push_preflight', { value: answer }), pushPreflight());
    await settle(page);
    await shot(page, 'push-after-a-draft');
    assert.deepEqual(
      [whileUnknown, [await queuePr.isDisabled(), await queuePr.getAttribute('title')]],
      [
        [true, 'Push state has not been inspected for this workspace yet.'],
        [true, NOT_PUSHED],
      ],
    );
  });
});
