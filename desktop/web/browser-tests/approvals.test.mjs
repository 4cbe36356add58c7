import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appPerFile, argsOf, calls, card, commandNames, main, nav, panel, script, shot } from './harness.mjs';
import { NOW } from './records.mjs';
import {
  approvalAnswer,
  branchPrep,
  commitGate,
  prGate,
  queue,
  runRecord,
  staleGate,
  taskScript,
  validationGate,
} from './task-records.mjs';

const app = appPerFile();

// Two pending gates (validation, pull request), an approved commit ready to run, an executed
// branch preparation and a stale branch preparation for another repository.
const mixed = () =>
  queue(
    [validationGate(), prGate(), commitGate('approved'), branchPrep('approved'), staleGate()],
    [runRecord('act-branch', 'completed', { mode: 'gitOperation', summary: 'Created branch.' })],
  );

async function openInbox(change = {}, scheme = 'dark', first = 'Run validation for issue #9: Run tests') {
  const page = await app.open({ script: taskScript({ ...mixed(), ...change }), scheme, clock: NOW });
  await nav(page, /Approval inbox/).click();
  await main(page).getByRole('heading', { name: 'Approval inbox' }).waitFor();
  await card(main(page), first).waitFor();
  return page;
}

describe('approval inbox', () => {
  test('groups pending, approved, executed and stale gates; a stale Git action has its reason and no approve button', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openInbox({}, scheme);
      const body = main(page);
      assert.ok(await body.getByText('2 pending', { exact: true }).isVisible());
      assert.ok(await body.getByRole('region', { name: '2 gates awaiting approval' }).isVisible());
      const ready = body.getByRole('region', { name: 'Approved, ready to run' });
      assert.ok(await card(ready, 'Commit changes for issue #9').getByRole('button', { name: 'Create commit' }).isVisible());
      const executed = body.getByRole('region', { name: 'Executed history' });
      assert.ok(await card(executed, 'Prepare branch for issue #9').getByText('Executed', { exact: true }).isVisible());

      const stale = card(body.getByRole('region', { name: 'Other' }), 'Prepare branch for issue #9 in a fork');
      await stale
        .getByText(
          'This Git action targets work/9-fix-the-retry-loop, but it was prepared for acme/rocket-fork. The active task now belongs to acme/rocket.',
        )
        .waitFor();
      assert.equal(await stale.getByRole('button', { name: /^Approve/ }).count(), 0);
      assert.ok(await stale.getByRole('button', { name: 'Queue current branch' }).isVisible());
      assert.ok(await page.getByText('1 stale', { exact: true }).isVisible());
      assert.equal(await panel(page).getByRole('button', { name: 'Queue current branch' }).count(), 0);
      await shot(page, 'approvals-page');
      await nav(page, /Active task/).click();
      await card(panel(page), 'Run validation for issue #9: Run tests').waitFor();
      await shot(page, 'approvals-panel');
    }
  });

  test('"Approve all" approves the current pending gates one by one and runs nothing', async () => {
    const page = await openInbox();
    for (const [name, entry] of Object.entries(
      queue([validationGate('approved'), prGate('approved'), commitGate('approved'), branchPrep('approved'), staleGate()]),
    ))
      await script(page, name, entry);
    await script(page, 'approval_submit', [{ value: approvalAnswer('act-test') }, { value: approvalAnswer('act-pr') }]);
    const before = (await calls(page)).length;
    await main(page).getByRole('button', { name: 'Approve all' }).click();
    await panel(page)
      .getByText('Approved 2 pending gates. Nothing has run yet; execute approved gates from the Approval Inbox when ready.')
      .waitFor();
    const sent = (await calls(page)).slice(before);
    assert.deepEqual(
      sent.filter((call) => call.command === 'approval_submit').map((call) => call.args),
      [
        { actionId: 'act-test', decision: 'approved' },
        { actionId: 'act-pr', decision: 'approved' },
      ],
    );
    assert.ok(!sent.some((call) => call.command.startsWith('action_execute')));
  });

  test('"Approve all" stops at the first refusal with its message', async () => {
    const page = await openInbox();
    await script(page, 'approval_submit', { value: approvalAnswer('act-test', false, 'Workspace trust changed; review again.') });
    await main(page).getByRole('button', { name: 'Approve all' }).click();
    await panel(page).getByText('Workspace trust changed; review again.').waitFor();
    assert.deepEqual(await argsOf(page, 'approval_submit'), [{ actionId: 'act-test', decision: 'approved' }]);
  });

  test('a refused approval shows its message, runs nothing and refreshes quietly', async () => {
    const page = await openInbox();
    await script(page, 'approval_submit', { value: approvalAnswer('act-test', false, 'This gate is no longer current.') });
    const lists = (await argsOf(page, 'action_queue_list')).length;
    await card(main(page), 'Run validation for issue #9: Run tests').getByRole('button', { name: 'Approve & run validation' }).click();
    await panel(page).getByText('This gate is no longer current.').waitFor();
    await page.waitForFunction((n) => window.__fakeShell.calls.filter((c) => c.command === 'action_queue_list').length > n, lists);
    assert.ok(!(await commandNames(page)).some((name) => name.startsWith('action_execute')));
    assert.equal(await panel(page).getByText('Approval inbox refreshed.').count(), 0);
  });

  test('"Inspect" opens the stage that queued the gate', async () => {
    const page = await openInbox();
    await card(main(page), 'Create draft pull request for issue #9').getByRole('button', { name: 'Inspect' }).click();
    await page.getByRole('tab', { name: /^Push & PR/, selected: true }).waitFor();
    await nav(page, /Approval inbox/).click();
    await card(main(page), 'Commit changes for issue #9').getByRole('button', { name: 'Inspect' }).click();
    await page.getByRole('tab', { name: /^Validate/, selected: true }).waitFor();
  });

  test('an approved branch preparation runs from its card and reports in the panel', async () => {
    const page = await openInbox(queue([branchPrep('approved')]), 'dark', 'Prepare branch for issue #9');
    await script(page, 'action_execute_git_branch', {
      value: { actionId: 'act-branch', message: 'Created branch work/9-fix-the-retry-loop.', record: runRecord('act-branch', 'completed', { mode: 'gitOperation' }) },
    });
    await card(main(page), 'Prepare branch for issue #9').getByRole('button', { name: 'Run branch prep' }).click();
    await panel(page).getByText('Created branch work/9-fix-the-retry-loop.').waitFor();
    assert.deepEqual(await argsOf(page, 'action_execute_git_branch'), [{ actionId: 'act-branch' }]);
  });
});
