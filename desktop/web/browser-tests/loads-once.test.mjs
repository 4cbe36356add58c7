// Each run's follow-up loads leave once, and a double click sends one request: after a patch, a
// commit and a push run the stages read the branch, the changes, the push state and the pull
// request proposal once each, whether the run's new scan moved the scan time or not.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appPerFile, card, commandNames, nav, panel, script, settle, waitForCall } from './harness.mjs';
import { NOW } from './records.mjs';
import {
  approvalAnswer,
  commitGate,
  contextPack,
  executionResult,
  feedbackPlan,
  feedbackResult,
  openTask,
  patchGate,
  patchPreview,
  preview,
  prGate,
  pushGate,
  queue,
  runRecord,
  scan,
  taskScript,
} from './task-records.mjs';

const app = appPerFile();

const LOADS = [
  'github_active_task_branch_preflight',
  'github_active_task_changes_get',
  'github_active_task_push_preflight',
  'github_active_task_pr_proposal_get',
];

async function loadCounts(page) {
  const names = await commandNames(page);
  return Object.fromEntries(LOADS.map((name) => [name, names.filter((sent) => sent === name).length]));
}

const rescript = async (page, entries) => {
  for (const [name, entry] of Object.entries(entries)) await script(page, name, entry);
};

const allowed = (items) => items.map((item) => preview(item, { localExecutionAllowed: item.status === 'approved' }));

describe('the loads that follow a run', () => {
  test('after a patch, a commit and a push run, each load is sent once', async () => {
    const page = await openTask(
      app,
      taskScript({
        ...queue([patchGate('pending')], [], allowed([patchGate('pending')])),
        github_active_task_patch_preview_get: { value: patchPreview({ queuedActionId: 'act-patch' }) },
        approval_submit: { value: approvalAnswer('act-patch') },
        action_execute_patch: { value: executionResult('act-patch', 'completed', 'Patch application finished with status completed.', { mode: 'filePatch' }) },
      }),
      { stage: 'Diff' },
    );
    await settle(page);
    const runs = [];
    const step = async (name, button, title, command, entries, scanAt) => {
      await script(page, 'workspace_scan', { value: scan({ generatedAt: scanAt }) });
      await rescript(page, entries);
      await settle(page);
      const before = await loadCounts(page);
      await card(panel(page), title).getByRole('button', { name: button }).click();
      await waitForCall(page, command, runs.filter((run) => run === command).length + 1);
      runs.push(command);
      await settle(page);
      const after = await loadCounts(page);
      assert.deepEqual(
        Object.fromEntries(LOADS.map((load) => [load, after[load] - before[load]])),
        Object.fromEntries(LOADS.map((load) => [load, 1])),
        `the loads after the ${name} run`,
      );
    };

    const patchRun = runRecord('act-patch', 'completed', { mode: 'filePatch' });
    await step('patch', 'Approve & apply', 'Apply patch preview for issue #9', 'action_execute_patch', {
      ...queue([patchGate('approved'), commitGate('pending')], [patchRun], allowed([patchGate('approved'), commitGate('pending')])),
    }, scan().generatedAt + 100);

    // The commit's scan answers the same scan time: nothing moves the reload rules, so the run loads itself.
    const commitRun = runRecord('act-commit', 'completed', { mode: 'gitOperation' });
    await step('commit', 'Approve & commit', 'Commit changes for issue #9', 'action_execute_git_branch', {
      approval_submit: { value: approvalAnswer('act-commit') },
      action_execute_git_branch: { value: executionResult('act-commit', 'completed', 'Git commit finished with status completed.', { mode: 'gitOperation' }) },
      ...queue(
        [commitGate('approved'), pushGate('pending'), patchGate('approved')],
        [patchRun, commitRun],
        allowed([commitGate('approved'), pushGate('pending'), patchGate('approved')]),
      ),
    }, scan().generatedAt + 100);

    await step('push', 'Approve & push', 'Push branch for issue #9', 'action_execute_git_branch', {
      approval_submit: { value: approvalAnswer('act-push') },
      action_execute_git_branch: { value: executionResult('act-push', 'completed', 'Git push finished with status completed.', { mode: 'gitOperation' }) },
      ...queue(
        [pushGate('approved'), commitGate('approved'), patchGate('approved')],
        [patchRun, commitRun, runRecord('act-push', 'completed', { mode: 'gitOperation' })],
        allowed([pushGate('approved'), commitGate('approved'), patchGate('approved')]),
      ),
    }, scan().generatedAt + 200);
  });
});

describe('double clicks', () => {
  /**
   * Clicks a button twice in one task, as a double click whose second click comes before the page
   * has drawn the button disabled, with the request held; and counts what was sent.
   */
  async function doubleClick(page, button, command) {
    const sent = (await commandNames(page)).filter((name) => name === command).length;
    await script(page, command, { hold: true });
    await button.evaluate((element) => {
      element.click();
      element.click();
    });
    await waitForCall(page, command, sent + 1);
    await settle(page);
    assert.equal((await commandNames(page)).filter((name) => name === command).length, sent + 1, command);
  }

  test('"Read context files" sends one request', async () => {
    const page = await openTask(app, taskScript({ github_active_task_file_context_get: { value: null } }), { stage: 'Context' });
    const read = page.getByRole('button', { name: 'Read context files' });
    await read.and(page.locator(':enabled')).waitFor();
    await doubleClick(page, read, 'github_active_task_file_context_read');
    await page.evaluate((pack) => window.__fakeShell.release('github_active_task_file_context_read', { value: pack }), contextPack());
  });

  test('"Draft feedback plan" sends one request', async () => {
    const page = await openTask(
      app,
      taskScript({
        ...queue([commitGate('approved'), prGate('approved')], [runRecord('act-pr', 'completed', { mode: 'remoteChange' })]),
        github_active_task_pr_feedback_refresh: { value: feedbackResult() },
      }),
      { stage: 'Push & PR' },
    );
    await page.getByRole('button', { name: 'Refresh feedback' }).click();
    const draft = page.getByRole('button', { name: 'Draft feedback plan' });
    await draft.and(page.locator(':enabled')).waitFor();
    await doubleClick(page, draft, 'github_active_task_feedback_work_plan_draft');
    await page.evaluate((plan) => window.__fakeShell.release('github_active_task_feedback_work_plan_draft', { value: plan }), feedbackPlan());
  });

  test('"Poll tasks" sends one request', async () => {
    const page = await app.open({ script: taskScript(), clock: NOW });
    await nav(page, 'Task inbox').click();
    const poll = page.getByRole('button', { name: 'Poll tasks' });
    await poll.and(page.locator(':enabled')).waitFor();
    await doubleClick(page, poll, 'github_project_tasks_poll');
  });
});
