// The screens say only what is true: failed runs read as failures, checks as old as they are,
// executed gates in the past tense, and an unreachable control plane or browser as such.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { advance, appPerFile, commandNames, nav, region, script, shot, tab } from './harness.mjs';
import { access, activeTask, idle, notReady, NOW, poll, readiness, settings, setUpScript, T } from './records.mjs';
import {
  approvalAnswer,
  BRANCH,
  branchPrep,
  changeSummary,
  commitGate,
  executionResult,
  openTask,
  patchGate,
  patchPreview,
  preflight,
  preview,
  prGate,
  queue,
  runRecord,
  taskScript,
  validationGate,
  workPlan,
  workspace,
} from './task-records.mjs';

const app = appPerFile();

describe('drafts and checks', () => {
  test('a failed AI draft is a warning with its cause first, never "Drafted and saved"', async () => {
    const fallback = workPlan({
      source: 'localHeuristic',
      aiProvider: null,
      aiModel: null,
      risks: ['AI proposal failed: Codex runtime exited with exit status: 1. Rate limit reached. Brimvale generated a local deterministic fallback.'],
    });
    const page = await openTask(
      app,
      taskScript({
        github_active_task_work_plan_get: { value: null },
        github_active_task_work_plan_draft: { value: fallback },
      }),
      { stage: 'Plan' },
    );
    await page.getByRole('button', { name: /^Draft \w+ plan$/ }).click();
    const notice = page.getByText(/^Codex could not draft the work plan: Codex runtime exited with exit status: 1\. Rate limit reached\./);
    await notice.waitFor();
    assert.equal(await page.getByText(/Drafted and saved/).count(), 0);
    await shot(page, 'plan-ai-failed');
  });

  test('a local fallback says what is stored: an AI draft saved earlier, or the fallback itself', async () => {
    const notReadyPlan = workPlan({
      source: 'localHeuristic',
      aiProvider: null,
      aiModel: null,
      generatedAt: T - 5,
      risks: ['AI provider is not ready, so Brimvale generated a local deterministic proposal.'],
    });
    const failedPlan = workPlan({
      ...notReadyPlan,
      risks: ['AI proposal failed: Codex runtime exited with exit status: 1. Rate limit reached. Brimvale generated a local deterministic fallback.'],
    });
    const kept = /an AI draft saved earlier for this task is kept/;
    // [the draft's answer, what the store gives back afterwards, the notice, whether it tells of a kept AI draft]
    for (const [answer, stored, notice, keeps] of [
      [notReadyPlan, workPlan(), 'Codex is not ready, so the work plan shown is the local fallback; an AI draft saved earlier for this task is kept and can be loaded again.', true],
      [notReadyPlan, notReadyPlan, 'Drafted and saved local active task work plan locally.', false],
      [failedPlan, workPlan(), 'Codex could not draft the work plan: Codex runtime exited with exit status: 1. Rate limit reached. This is the local fallback; an AI draft saved earlier for this task is kept and can be loaded again.', true],
      [failedPlan, failedPlan, 'Codex could not draft the work plan: Codex runtime exited with exit status: 1. Rate limit reached. This is the local fallback, saved for this task.', false],
    ]) {
      const page = await openTask(
        app,
        taskScript({
          github_active_task_work_plan_get: { value: workPlan() },
          github_active_task_work_plan_draft: { value: answer },
        }),
        { stage: 'Plan' },
      );
      await page.getByText('Codex · gpt-5-codex').waitFor();
      await script(page, 'github_active_task_work_plan_get', { value: stored });
      await page.getByRole('button', { name: 'Refresh plan' }).click();
      await page.getByText(notice, { exact: true }).waitFor();
      assert.equal(await page.getByText(kept).count(), keeps ? 1 : 0, notice);
      if (keeps && answer === notReadyPlan) await shot(page, 'plan-not-ready-ai-draft-kept');

      // The saved draft loads again.
      if (keeps) {
        await page.getByRole('button', { name: 'Load', exact: true }).click();
        await page.getByText('Loaded saved work plan.').waitFor();
        await page.getByText('Codex · gpt-5-codex').waitFor();
      }
    }
  });

  test('"Codex runtime ready" only when the readiness says so', async () => {
    // [the readiness read's answer (none: the script's ready one), what the Plan stage says, what it never says]
    for (const [read, expected, absent] of [
      [null, 'Codex runtime ready', /Codex runtime not ready/],
      [{ value: notReady() }, /Codex runtime not ready/, /^Codex runtime ready$/],
      [{ error: 'failed to read AI provider config: permission denied' }, /Codex runtime not ready/, /^Codex runtime ready$|checking/i],
    ]) {
      const page = await openTask(
        app,
        taskScript({
          github_active_task_work_plan_get: { value: null },
          ...(read ? { ai_provider_config_get: read } : {}),
        }),
        { stage: 'Plan' },
      );
      await page.getByText(expected).first().waitFor();
      assert.equal(await page.getByText(absent).count(), 0);
      if (read?.value) await shot(page, 'plan-runtime-not-ready');
      if (read?.error) await shot(page, 'plan-runtime-unread');
    }
  });

  test('"Applies cleanly" only for the tree the check saw', async () => {
    // Drafted before the last scan, not queued: nothing has checked the current tree.
    const older = await openTask(app, taskScript({ github_active_task_patch_preview_get: { value: patchPreview({ generatedAt: T - 400 }) } }), {
      stage: 'Diff',
    });
    await older.getByText('Not re-checked since the last scan').waitFor();
    assert.equal(await older.getByText('Applies cleanly').count(), 0);
    await shot(older, 'patch-not-rechecked');

    // Queued, and the action's preview made after the scan says it no longer applies.
    const gate = patchGate('pending');
    const stale = preview(gate, {
      generatedAt: T - 10,
      blockedReason: 'Patch preview does not apply cleanly to the current workspace: error: patch failed: src/retry.ts:3',
    });
    const page = await openTask(
      app,
      taskScript({
        github_active_task_patch_preview_get: { value: patchPreview({ generatedAt: T - 400, queuedActionId: gate.id }) },
        ...queue([gate], [], [stale]),
      }),
      { stage: 'Diff' },
    );
    await page.getByText('Does not apply to the current tree').waitFor();
    assert.equal(await page.getByText('Applies cleanly').count(), 0);
  });

  test('a workspace whose folder is gone is never shown trusted', async () => {
    const page = await openTask(
      app,
      taskScript({
        workspace_open: { error: 'workspace path does not exist: /home/dana/src/rocket' },
        workspace_recent: { value: [workspace()] },
      }),
    );
    const state = page.getByRole('navigation', { name: 'Brimvale workflow' });
    await state.getByText('Folder missing').waitFor();
    assert.equal(await state.getByText('Trusted', { exact: true }).count(), 0);
    assert.ok(await state.getByRole('button', { name: /Folder missing/ }).isDisabled());
    assert.match(await page.getByRole('button', { name: /Stage 2: Local Workspace/ }).getAttribute('aria-label'), /\(current\)/);
    await shot(page, 'workspace-folder-missing');
  });

  test('the branch stage is done only once the checkout is on the task branch', async () => {
    const strip = (page) => page.getByRole('button', { name: /Stage 4: Branch Preflight/ });
    const canQueue = await openTask(app, taskScript({ github_active_task_branch_preflight: { value: preflight({ canQueue: true }) } }));
    await canQueue.waitForFunction(() =>
      document.querySelector('[aria-label^="Stage 4: Branch Preflight"]')?.getAttribute('aria-label')?.endsWith('(current)'),
    );
    await canQueue.waitForTimeout(200);
    assert.match(await strip(canQueue).getAttribute('aria-label'), /\(current\)/);
    const onBranch = await openTask(
      app,
      taskScript({
        github_active_task_branch_preflight: { value: preflight({ alreadyPrepared: true, canQueue: false, currentBranch: BRANCH }) },
      }),
    );
    await onBranch.waitForFunction(() =>
      document.querySelector('[aria-label^="Stage 4: Branch Preflight"]')?.getAttribute('aria-label')?.endsWith('(done)'),
    );
  });
});

describe('gates that ran', () => {
  test('an executed card reads in the past tense', async () => {
    const gate = branchPrep('approved');
    const page = await openTask(
      app,
      taskScript({
        ...queue([gate], [runRecord(gate.id, 'completed')], [preview(gate, { previewLines: [`Would create branch to ${BRANCH}.`] })]),
      }),
    );
    await nav(page, /Approval inbox/).click();
    const card = page.getByRole('main').getByRole('article', { name: 'Prepare branch for issue #9' });
    await card.getByText(`Created branch ${BRANCH}.`).waitFor();
    assert.equal(await card.getByText(/^Would /).count(), 0);
    await shot(page, 'approvals-executed-card');
  });

  test('a stage banner about a waiting action goes once it ran', async () => {
    const pending = validationGate('pending');
    const approved = validationGate('approved');
    const page = await openTask(
      app,
      taskScript({
        github_active_task_validation_queue: { value: pending },
        approval_submit: { value: approvalAnswer(pending.id) },
        action_execute_local: { value: executionResult(pending.id, 'completed', 'Command completed.') },
      }),
      { stage: 'Validate' },
    );
    const stage = region(page, 'Validation');
    await script(page, 'action_queue_list', { value: [pending] });
    await stage.getByRole('button', { name: 'Request validation approval' }).click();
    await page.getByText(`Validation approval requested as ${pending.id}. Approve it in the Approval Inbox to run the command.`).waitFor();
    await script(page, 'action_queue_list', { value: [approved] });
    await script(page, 'execution_record_list', { value: [runRecord(pending.id, 'completed')] });
    await page.getByRole('complementary', { name: 'Approval inbox side panel' }).getByRole('button', { name: 'Approve & run validation' }).click();
    await page.waitForFunction(() => window.__fakeShell.calls.some((call) => call.command === 'action_execute_local'));
    await page.getByText(/Validation approval requested as/).waitFor({ state: 'detached' });
  });

  test('a change made after the commit (an applied review fix) is never "committed" or "working tree is clean"', async () => {
    const committedRun = runRecord('act-commit', 'completed', { mode: 'gitOperation', summary: 'Created one local commit.' });
    for (const [files, expected, absent] of [
      [[], 'Commit is complete and the working tree is clean. Continue in Push & PR to publish the branch.', 'changes since the last commit'],
      [changeSummary().changedFiles.slice(0, 1), 'changes since the last commit', /working tree is clean/],
    ]) {
      const page = await openTask(
        app,
        taskScript({
          ...queue([commitGate('approved')], [committedRun]),
          github_active_task_changes_get: { value: changeSummary({ changedFiles: files }) },
        }),
        { stage: 'Validate' },
      );
      await page.getByText(expected).first().waitFor();
      assert.equal(await page.getByText(absent).count(), 0);
      if (files.length > 0) {
        // The commit can be asked for again, and the stage is not done.
        assert.ok(await region(page, 'Commit').getByRole('button', { name: 'Request commit approval' }).isVisible());
        assert.equal(await page.getByText('commit complete').count(), 0);
        await shot(page, 'validate-changes-after-commit');
      }
    }
  });

  test('the task header follows "Moved #9 to In Review."', async () => {
    const gate = prGate('approved');
    const page = await openTask(
      app,
      taskScript({
        ...queue([gate], [], [preview(gate, { localExecutionAllowed: true, blockedReason: null })]),
        action_execute_github_pull_request: {
          value: executionResult(gate.id, 'completed', 'Opened draft pull request #31. Moved #9 to In Review.', { mode: 'remoteChange' }),
        },
        github_active_task_pr_status_refresh: { error: 'failed to refresh pull request status: timeout' },
        github_active_task_pr_feedback_refresh: { error: 'failed to refresh pull request feedback: timeout' },
      }),
    );
    const header = page.locator('header').filter({ has: page.getByRole('heading', { name: /#9\s*Fix the retry loop/ }) });
    await header.getByText('In Progress', { exact: true }).waitFor();
    await nav(page, /Approval inbox/).click();
    await page.getByRole('main').getByRole('button', { name: 'Create PR' }).click();
    await page.getByText('Opened draft pull request #31. Moved #9 to In Review.').first().waitFor();
    await nav(page, /Active task/).click();
    // The board's poll still answers In Progress; the run's own word is the later one.
    await header.getByText('In Review', { exact: true }).waitFor();
    assert.ok((await commandNames(page)).filter((name) => name === 'github_project_tasks_poll').length >= 2);
  });
});

describe('task polling', () => {
  test('a failed poll is logged as a failure and turns the pill to a warning', async () => {
    const failing = setUpScript();
    failing.github_project_tasks_poll = { error: 'failed to poll GitHub tasks: operation timed out' };
    const page = await app.open({ script: failing, clock: NOW });
    await nav(page, 'Task inbox').click();
    await page.getByText('poll failed · retry 60s').waitFor();
    const activity = page.locator('pre');
    assert.match(await activity.innerText(), /^\d\d:\d\d:\d\d {2}poll failed · failed to poll GitHub tasks: operation timed out$/);
    assert.doesNotMatch(await activity.innerText(), /0 new/);
    await shot(page, 'inbox-poll-failed');
    await script(page, 'github_project_tasks_poll', { value: poll([], activeTask()) });
    await page.getByRole('button', { name: 'Poll tasks' }).click();
    await page.getByText('polling · 60s').waitFor();
    assert.doesNotMatch(await activity.innerText(), /poll failed/);
  });
});

describe('an unreachable control plane', () => {
  test('says so with the address and a retry, not "No task claimed" or "Save Project Status setup first"', async () => {
    const down = setUpScript();
    down.github_connection_status = { error: "failed to read GitHub connection status: Couldn't connect to server" };
    down.control_plane_check = { error: "failed to reach control plane: Failed to connect to 127.0.0.1 port 8787: Couldn't connect to server" };
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({ script: structuredClone(down), scheme, clock: NOW });
      await nav(page, 'Task inbox').click();
      const alert = page.getByRole('alert', { name: 'Control plane unreachable' });
      await alert.getByText('Cannot reach the control plane at http://127.0.0.1:8787').waitFor();
      assert.equal(await page.getByText('Save Project Status setup first').count(), 0);
      await shot(page, 'control-plane-unreachable-inbox');
      await nav(page, 'Active task').click();
      await alert.waitFor();
      assert.equal(await page.getByText('No task claimed.').count(), 0);
      if (scheme === 'light') continue;

      // The control plane is back: Retry loads the status again and the pages return.
      await script(page, 'github_connection_status', setUpScript().github_connection_status);
      await script(page, 'github_project_tasks_poll', { value: poll() });
      await alert.getByRole('button', { name: 'Retry' }).click();
      await page.getByRole('heading', { name: 'No task claimed.' }).waitFor();
      assert.equal(await alert.count(), 0);
    }
  });

  test('a request the control plane refuses is no unreachable control plane', async () => {
    const refused = setUpScript();
    refused.github_connection_status = { error: 'GitHub App connection status failed with HTTP 500.' };
    refused.control_plane_check = { value: { settings: settings(), capabilities: { persistence: { mode: 'memory', durable: false } } } };
    const page = await app.open({ script: refused, clock: NOW });
    await page.waitForFunction(() => window.__fakeShell.calls.some((call) => call.command === 'control_plane_check'));
    await nav(page, 'Task inbox').click();
    await page.getByText('Save Project Status setup first').waitFor();
    assert.equal(await page.getByText(/Cannot reach the control plane/).count(), 0);
  });
});

describe('sign-in without a browser', () => {
  const restore = () => ({
    auth_status: { value: idle() },
    developer_options_access_get: { value: access(false) },
    control_plane_settings_get: { value: settings() },
  });
  const address = 'http://localhost:3000/desktop/sign-in?client=desktop&intent=signin&state=s1';

  test('shows the address to copy and Cancel back to the idle screen', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({
        script: { ...restore(), auth_open_login: { value: { loginUrl: address, openError: 'xdg-open was not found' } } },
        scheme,
        clock: NOW,
      });
      await page.getByRole('button', { name: 'Continue with browser' }).click();
      await page.getByText('Could not open the browser: xdg-open was not found.').waitFor();
      await page.getByRole('heading', { name: 'Open the sign-in address in a browser.' }).waitFor();
      assert.equal(await page.getByText('Open the browser tab we launched.').count(), 0);
      assert.equal(await page.getByRole('textbox', { name: 'Sign-in address to open in your browser' }).inputValue(), address);
      await shot(page, 'sign-in-no-browser');
      if (scheme === 'light') continue;
      // The sign-in still waits for its callback meanwhile.
      await advance(page, 1400);
      assert.ok((await commandNames(page)).filter((name) => name === 'auth_status').length >= 2);
      await page.getByRole('button', { name: 'Cancel' }).click();
      await page.getByRole('heading', { name: 'Welcome back to brimvale.' }).waitFor();
      assert.equal(await page.getByRole('textbox', { name: /Sign-in address/ }).count(), 0);
    }
  });

  test('the wait for the browser has no time limit, with or without the address to copy', async () => {
    const polls = async (page) => (await commandNames(page)).filter((name) => name === 'auth_status').length;
    for (const answer of [{ loginUrl: address }, { loginUrl: address, openError: 'xdg-open was not found' }]) {
      const page = await app.open({ script: { ...restore(), auth_open_login: { value: answer } }, clock: NOW });
      await page.getByRole('button', { name: 'Continue with browser' }).click();
      await page.getByRole('button', { name: 'Re-open browser tab' }).waitFor();
      // Well past any limit a wait could have: still waiting, no failure, and the poll goes on.
      await advance(page, 660_000);
      await page.clock.fastForward(24 * 60 * 60 * 1000);
      const before = await polls(page);
      await advance(page, 1_400);
      assert.equal(await polls(page), before + 2, 'the poll goes on');
      assert.equal(await page.getByRole('alert').count(), 0);
      assert.ok(await page.getByText('awaiting browser approval').first().isVisible());
      if (answer.openError == null) {
        assert.match(await page.getByRole('status').innerText(), /Finish signing in from your browser/);
        await shot(page, 'sign-in-waiting-a-day');
      } else {
        await page.getByRole('button', { name: 'Copy address' }).waitFor();
        await page.getByRole('button', { name: 'Cancel' }).click();
        await page.getByRole('heading', { name: 'Welcome back to brimvale.' }).waitFor();
        const left = await polls(page);
        await advance(page, 2_100);
        assert.equal(await polls(page), left, 'Cancel ends the poll');
      }
    }
  });
});

describe('Linux keyboard hints', () => {
  test('the idle view names Ctrl, never ⌘, and Ctrl+I opens the intake', async () => {
    const page = await app.open({ script: setUpScript(), clock: NOW });
    await nav(page, 'Active task').click();
    await page.getByRole('heading', { name: 'No task claimed.' }).waitFor();
    await page.getByText('Ctrl+I', { exact: true }).waitFor();
    assert.equal(await page.getByText(/⌘/).count(), 0);
    await page.keyboard.press('Control+KeyI');
    await page.getByRole('heading', { name: 'Task inbox' }).waitFor();
  });
});

describe('the AI readiness, checked again', () => {
  const signedOut = 'Codex is not signed in with a ChatGPT account session. Click Connect Codex and complete browser sign-in.';
  const aiStep = (page) => nav(page, /AI Provider/);
  const ticked = async (page) => (await aiStep(page).getByLabel('done').count()) === 1;

  test('"Re-check" with Codex signed out since shows it signed out, not the first answer', async () => {
    const page = await app.open({
      script: { ...setUpScript(), ai_provider_config_get: { value: readiness() } },
      clock: NOW,
    });
    await aiStep(page).click();
    await page.getByText('Codex available').waitFor();
    assert.ok(await ticked(page));

    await script(page, 'ai_provider_connection_test', { error: signedOut });
    await script(page, 'ai_provider_config_get', { value: notReady() });
    await page.getByRole('button', { name: 'Re-check' }).click();
    await page.getByText('Codex needs setup').waitFor();
    await page.getByText(signedOut).waitFor();
    assert.equal(await page.getByText('Codex available').count(), 0);
    assert.equal(await page.getByText(/^Authenticated (with ChatGPT|as )/).count(), 0);
    assert.ok(await page.getByText('Account session not connected').isVisible());
    assert.ok(await page.getByRole('button', { name: 'Connect', exact: true }).isVisible());
    assert.ok(await page.getByRole('button', { name: 'Connect Codex' }).isVisible());
    assert.equal(await ticked(page), false);
    await shot(page, 'setup-ai-rechecked-signed-out');
  });

  test('a re-check whose readiness cannot be read again claims no readiness', async () => {
    const page = await app.open({ script: { ...setUpScript(), ai_provider_config_get: { value: readiness() } }, clock: NOW });
    await aiStep(page).click();
    await page.getByText('Codex available').waitFor();
    await script(page, 'ai_provider_connection_test', { error: 'failed to write AI provider config: disk full' });
    await script(page, 'ai_provider_config_get', { error: 'failed to read AI provider config: disk full' });
    await page.getByRole('button', { name: 'Re-check' }).click();
    await page.getByText('failed to write AI provider config: disk full').waitFor();
    await page.getByText('Codex check failed').waitFor();
    assert.ok(await page.getByText('Could not check the local account session').isVisible());
    assert.equal(await page.getByText('Codex checking').count(), 0);
    assert.ok(await page.getByRole('button', { name: 'Connect Codex' }).isVisible());
    assert.equal(await ticked(page), false);
  });

  test('opening the AI step or the Plan stage again reads the readiness again', async () => {
    const page = await openTask(app, taskScript({ github_active_task_work_plan_get: { value: null } }), { stage: 'Plan' });
    await page.getByText('Codex runtime ready').waitFor();
    const reads = async () => (await commandNames(page)).filter((name) => name === 'ai_provider_config_get').length;
    const before = await reads();

    // Signed out in a terminal meanwhile: the Plan stage, opened again, says so.
    await script(page, 'ai_provider_config_get', { value: notReady() });
    await tab(page, 'Context').click();
    await tab(page, 'Plan').click();
    await page.getByText(/Codex runtime not ready/).waitFor();
    assert.equal(await page.getByText('Codex runtime ready', { exact: true }).count(), 0);
    assert.equal(await reads(), before + 1);
    assert.equal(await ticked(page), false);
    await shot(page, 'plan-rechecked-signed-out');

    // Signed in again: the AI step, opened again, says so.
    await script(page, 'ai_provider_config_get', { value: readiness() });
    await aiStep(page).click();
    await page.getByText('Codex available').waitFor();
    assert.ok(await ticked(page));
    assert.equal(await reads(), before + 2);
  });
});
