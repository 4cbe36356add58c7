import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { advance, appPerFile, calls, commandNames, nav, script, shot } from './harness.mjs';
import {
  access,
  activeTask,
  appStatus,
  automationSaveKeys,
  connection,
  notConnected,
  notReady,
  NOW,
  poll,
  policy,
  project,
  projects,
  readiness,
  readyTask,
  repo,
  repositories,
  selection,
  settings,
  setUpScript,
  signedIn,
  T,
} from './records.mjs';

const app = appPerFile();

/** A signed-in user at the start of setup: nothing connected yet. */
function freshScript(change = {}) {
  return {
    auth_status: { value: signedIn() },
    developer_options_access_get: { value: access(false) },
    control_plane_settings_get: { value: settings() },
    github_connection_mode_get: { value: { mode: 'organizationApp', updatedAt: 0 } },
    ai_provider_config_get: { value: notReady() },
    github_connection_status: { value: notConnected() },
    ...change,
  };
}


describe('AI provider step', () => {
  test('shows a runtime that needs setup, and Continue saves before moving on', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({ script: freshScript(), scheme });
      await page.getByText('Codex needs setup').waitFor();
      assert.ok(await page.getByText('Account session not connected').isVisible());
      assert.equal(await page.getByText('Codex CLI is not signed in.').count(), 1);
      assert.ok(await page.getByRole('button', { name: 'Connect Codex' }).isVisible());
      await shot(page, 'setup-ai-needs-setup');
      if (scheme === 'light') continue;

      await script(page, 'ai_provider_config_save', { error: 'Could not write ai-provider-config.json' });
      await page.getByRole('button', { name: 'Continue →' }).click();
      await page.getByText('Could not write ai-provider-config.json').waitFor();
      assert.ok(await page.getByText('Step 01 / AI Provider').isVisible());

      await script(page, 'ai_provider_config_save', { value: readiness() });
      await page.getByRole('button', { name: 'Continue →' }).click();
      await page.getByText('Step 02 / GitHub Integration').waitFor();
      const save = (await calls(page)).filter((call) => call.command === 'ai_provider_config_save').at(-1);
      assert.deepEqual(save.args, {
        config: { version: 1, mode: 'bringYourOwn', hostedProvider: 'codex', updatedAt: T - 600 },
      });
    }
  });

  test('a ready runtime shows its account, session and last call', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({ script: freshScript({ ai_provider_config_get: { value: readiness() } }), scheme, clock: NOW });
      await page.getByText('Codex available').waitFor();
      assert.ok(await page.getByText('Authenticated as dana@example.com · session expires in 2h').isVisible());
      assert.ok(await page.getByText('codex-cli · v0.48.0 · /home/dana/.codex').isVisible());
      assert.ok(await page.getByText('5 min ago · 1,412ms · 18,400 tokens').isVisible());
      await shot(page, 'setup-ai-ready');
    }
  });

  test('a readiness that cannot be read says the check failed and keeps Connect offered', async () => {
    const aiStep = (page) => nav(page, /AI Provider/);
    // [the failed read, the message it leaves, how a later answer comes]
    for (const [failure, message, later] of [
      [{ error: 'failed to read AI provider config: permission denied' }, 'failed to read AI provider config: permission denied', 'reopen'],
      [{ error: '' }, 'Could not load AI provider setup.', 'connect'],
    ]) {
      for (const scheme of later === 'reopen' ? ['dark', 'light'] : ['dark']) {
        const page = await app.open({ script: freshScript({ ai_provider_config_get: { hold: true } }), scheme, clock: NOW });
        // While the first read runs, the step says it is checking.
        await page.getByText('Codex checking').waitFor();
        assert.ok(await page.getByText('Checking local account session').isVisible());

        await page.evaluate((entry) => window.__fakeShell.release('ai_provider_config_get', entry), failure);
        await page.getByText('Codex check failed').waitFor();
        assert.ok(await page.getByText('Could not check the local account session').isVisible());
        assert.ok(await page.getByText(message, { exact: true }).isVisible());
        assert.equal(await page.getByText(/^Codex checking$|^Checking local account session$/).count(), 0);
        assert.ok(await page.getByRole('button', { name: 'Connect Codex' }).isEnabled());
        assert.ok(await page.getByRole('button', { name: 'Connect', exact: true }).isEnabled());
        await shot(page, 'setup-ai-check-failed');
        if (scheme === 'light') continue;

        // A later answer replaces the failure: the step opened again, or Connect.
        if (later === 'reopen') {
          await script(page, 'ai_provider_config_get', { value: notReady() });
          await nav(page, /GitHub Integration/).click();
          await page.getByText('Step 02 / GitHub Integration').waitFor();
          await aiStep(page).click();
          await page.getByText('Codex needs setup').waitFor();
          assert.ok(await page.getByText('Account session not connected').isVisible());
        } else {
          await script(page, 'ai_provider_account_connect', { value: readiness() });
          await page.getByRole('button', { name: 'Connect Codex' }).click();
          await page.getByText('Codex available').waitFor();
          assert.ok(await page.getByText('Authenticated as dana@example.com · session expires in 2h').isVisible());
        }
        assert.equal(await page.getByText(/Codex check failed|Could not check the local account session/).count(), 0);
      }
    }
  });
});

describe('GitHub step', () => {
  test('connect starts the App poll loop, which ends after 120 s without a connection', async () => {
    const page = await app.open({
      script: freshScript({
        github_connection_start: {
          value: { configured: true, installUrl: 'https://github.com/apps/x', setupUrl: null, state: 's', message: 'Opened GitHub.' },
        },
      }),
      clock: NOW,
    });
    await nav(page, /GitHub Integration/).click();
    await page.getByText('No GitHub installation connected').waitFor();
    await shot(page, 'setup-github-not-connected');
    await script(page, 'github_connection_status', { value: appStatus({ status: 'pending', connection: null, message: 'Waiting for GitHub.' }) });
    await page.getByRole('button', { name: 'Connect GitHub' }).click();
    await page.getByText('Opened GitHub.').waitFor();
    assert.ok(await page.getByRole('button', { name: 'Continue →' }).isDisabled());
    await advance(page, 1800);
    await page.getByText('Waiting for GitHub.').waitFor();
    const before = (await commandNames(page)).filter((name) => name === 'github_connection_status').length;
    await advance(page, 120_000);
    await page
      .getByText('GitHub did not complete the connection. If the browser window was closed, click Connect GitHub to start again.')
      .waitFor();
    const during = (await commandNames(page)).filter((name) => name === 'github_connection_status').length;
    assert.ok(during > before);
    await advance(page, 5400);
    assert.equal((await commandNames(page)).filter((name) => name === 'github_connection_status').length, during);
    assert.ok(await page.getByRole('button', { name: 'Continue →' }).isEnabled());
  });

  test('a verified connection shows its installation; a failed verification offers a reset that asks first', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({
        script: freshScript({ github_connection_status: { value: appStatus() }, github_repositories_list: { value: repositories() } }),
        scheme,
      });
      await nav(page, /GitHub Integration/).click();
      await page.getByText('installed on acme').waitFor();
      await page.getByText('Brimvale · acme').waitFor();
      await page.getByText(/2 repositories selected/).waitFor();
      await shot(page, 'setup-github-verified');
    }
    const failed = appStatus({
      connection: connection({ verificationStatus: 'verificationFailed' }),
      message: 'Installation could not be verified.',
    });
    const page = await app.open({ script: freshScript({ github_connection_status: { value: failed } }) });
    await nav(page, /GitHub Integration/).click();
    await page.getByText('pending verification').waitFor();
    const questions = [];
    page.on('dialog', (dialog) => {
      questions.push(dialog.message());
      return dialog.dismiss();
    });
    await page.getByRole('button', { name: 'Reset connection' }).click();
    assert.equal(questions.length, 1);
    assert.ok(!(await commandNames(page)).includes('github_connection_reset'));
    await shot(page, 'setup-github-failed');
  });

  test('choosing personal mode saves it, empties the repositories and locks the repository step', async () => {
    const page = await app.open({
      script: freshScript({
        github_connection_status: { value: appStatus() },
        github_repositories_list: { value: repositories(), delay: 400 },
        github_connection_mode_save: { value: { mode: 'personalAuthorization', updatedAt: T } },
        github_personal_connection_status: {
          value: { status: 'expired', configured: true, connection: { login: 'dana-s', name: null, scope: null, expiresAt: null }, message: 'Authorization expired.' },
        },
      }),
      clock: NOW,
    });
    await nav(page, /GitHub Integration/).click();
    await page.getByRole('radio', { name: /Personal GitHub/ }).click();
    await page.getByText('@dana-s').waitFor();
    const save = (await calls(page)).find((call) => call.command === 'github_connection_mode_save');
    assert.deepEqual(save?.args, { mode: 'personalAuthorization' });
    // The repository list asked for before the switch never refills the step.
    await advance(page, 1000);
    assert.ok(await page.getByRole('radio', { name: /Local private/ }).isDisabled());
    await shot(page, 'setup-github-personal-expired');
    await nav(page, /Repository/).click();
    await page.getByText('Connect the Organization GitHub App first').waitFor();
    await shot(page, 'setup-repository-locked');
  });
});

describe('repository step', () => {
  test('Continue with the selected repository sends nothing; another one is selected first', async () => {
    for (const scheme of ['dark', 'light']) {
      const rocket = repo(11, 'rocket');
      const page = await app.open({
        script: freshScript({
          github_connection_status: { value: appStatus() },
          github_repositories_list: { value: repositories(selection(rocket)) },
          github_projects_list: { value: projects() },
        }),
        scheme,
      });
      await nav(page, /Repository/).click();
      await page.getByText('2 of 2').waitFor();
      await page.getByText('unavailable').waitFor();
      await shot(page, 'setup-repository');
      if (scheme === 'light') continue;
      await page.getByRole('searchbox').fill('zzz');
      await page.getByText('No repositories match the filter').waitFor();
      await page.getByRole('searchbox').fill('');
      const sent = (await calls(page)).length;
      await page.getByRole('button', { name: 'Continue →' }).click();
      await page.getByText('Step 04 / Project Status').waitFor();
      assert.ok(!(await commandNames(page)).slice(sent).includes('github_repository_select'));

      await nav(page, /Repository/).click();
      await script(page, 'github_repository_select', {
        value: { connection: connection(), selectedRepository: selection(repo(12, 'launchpad', { defaultBranch: null })), message: 'Selected.' },
      });
      await page.getByRole('button', { name: /launchpad/ }).click();
      await page.getByRole('button', { name: 'Continue →' }).click();
      await page.getByText('Step 04 / Project Status').waitFor();
      const select = (await calls(page)).find((call) => call.command === 'github_repository_select');
      assert.deepEqual(select.args, { userId: 'user-7', repositoryId: 12 });
    }
  });
});

describe('Project Status step', () => {
  test('auto-maps the board, warns about review on Done, and saves the fourteen keys in order', async () => {
    const rocket = repo(11, 'rocket');
    const page = await app.open({
      script: freshScript({
        github_connection_status: { value: appStatus() },
        github_repositories_list: { value: repositories(selection(rocket)) },
        github_projects_list: { value: projects(null, [project(['Todo', 'In Progress', 'Done'])]) },
        github_project_automation_save: {
          value: { connection: connection(), automationPolicy: policy(), preferredAssigneeLogin: 'octo', message: 'Saved.' },
        },
        github_project_tasks_poll: { value: poll() },
      }),
    });
    await nav(page, /Project Status/).click();
    await page.getByText('Review is mapped to Done.', { exact: false }).waitFor();
    assert.ok(await page.getByRole('button', { name: 'Start polling tasks' }).isDisabled());
    await shot(page, 'setup-project-conflict');
    await page.getByRole('switch', { name: 'Move task to Review when PR is opened' }).click();
    await page.getByLabel('Assignee login').fill('  octo  ');
    await page.getByRole('button', { name: 'Start polling tasks' }).click();
    await page.getByRole('heading', { name: 'Task inbox' }).waitFor();
    const save = (await calls(page)).find((call) => call.command === 'github_project_automation_save');
    assert.deepEqual(Object.keys(save.args), automationSaveKeys);
    assert.deepEqual(save.args, {
      userId: 'user-7',
      projectId: 'PVT_1',
      statusFieldId: 'FIELD_1',
      readyStatusOptionId: 'OPT_0',
      inProgressStatusOptionId: 'OPT_1',
      reviewStatusOptionId: 'OPT_2',
      doneStatusOptionId: 'OPT_2',
      mainBranch: 'main',
      branchNamePattern: 'work/{issueNumber}-{issueSlug}',
      assigneeLogin: 'octo',
      pullRequestMode: 'gated',
      pullRequestDraft: true,
      reviewTransitionMode: 'manual',
      doneTransitionMode: 'manual',
    });
  });

  test('a saved mapping renders in both schemes', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({ script: setUpScript(), scheme });
      await nav(page, /Project Status/).click();
      await page.getByText('Step 04 / Project Status').waitFor();
      await page.getByText('1 Project available.').waitFor();
      await shot(page, 'setup-project-saved');
    }
  });
});

describe('task inbox', () => {
  test('polls at once and every 60 s, claims one task at a time and shows the claimed task', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({ script: setUpScript(), scheme, clock: NOW });
      await nav(page, 'Task inbox').click();
      await page.getByText('#12', { exact: true }).waitFor();
      assert.ok(await page.getByText('2 eligible', { exact: true }).isVisible());
      await shot(page, 'inbox-ready');
      if (scheme === 'light') continue;

      const polls = () => commandNames(page).then((names) => names.filter((name) => name === 'github_project_tasks_poll').length);
      assert.equal(await polls(), 1);
      await advance(page, 60_000);
      await page.waitForFunction(() => window.__fakeShell.calls.filter((c) => c.command === 'github_project_tasks_poll').length === 2);

      await script(page, 'github_project_task_claim', { hold: true });
      const claims = page.getByRole('button', { name: 'Claim' });
      await claims.first().click();
      await claims.nth(0).locator('.brimvale-spinner').waitFor();
      // Every Claim waits while one claim is in flight: a second claim would move a second item.
      assert.ok(await claims.nth(0).isDisabled());
      assert.ok(await claims.nth(1).isDisabled(), 'every Claim waits while one claim is in flight');
      await claims.nth(1).click({ force: true });
      await shot(page, 'inbox-claiming');
      await page.evaluate((answer) => window.__fakeShell.release('github_project_task_claim', { value: answer }), {
        connection: connection(),
        automationPolicy: policy(),
        activeTask: activeTask(12, 'Add rate limits'),
        message: 'Claimed #12.',
      });
      await page.getByText('in progress', { exact: true }).waitFor();
      const claimCalls = (await calls(page)).filter((call) => call.command === 'github_project_task_claim');
      assert.deepEqual(claimCalls.map((call) => call.args), [{ userId: 'user-7', projectItemId: 'ITEM_12' }]);
      assert.equal(await page.getByRole('button', { name: 'Claim' }).count(), 1);
      assert.ok(await page.getByRole('button', { name: 'Claim' }).isEnabled(), 'the claim ended: the other row can be claimed');
      assert.ok(await nav(page, /Active task.*#12/).isVisible());
      await shot(page, 'inbox-claimed');
      await page.getByRole('button', { name: /#12\s*Add rate limits/ }).click();
      await page.getByRole('heading', { name: /Add rate limits/ }).waitFor();
      await shot(page, 'task-header');
    }
  });

  test('a policy without an assignee pauses polling and sends no poll', async () => {
    const noAssignee = setUpScript();
    noAssignee.github_projects_list = { value: projects(policy({ assigneeLogin: null })) };
    const page = await app.open({ script: noAssignee });
    await nav(page, 'Task inbox').click();
    await page.getByText('polling paused').waitFor();
    assert.ok(await page.getByRole('button', { name: 'Poll tasks' }).isDisabled());
    assert.ok(!(await commandNames(page)).includes('github_project_tasks_poll'));
    await shot(page, 'inbox-paused');
  });

  test('a failed poll shows its text as text; the next poll removes it', async () => {
    const failing = setUpScript();
    failing.github_project_tasks_poll = [{ error: '<img src=x onerror="window.__owned=1"> Desktop session has expired. Sign in again.' }, { value: poll() }];
    const page = await app.open({ script: failing });
    await nav(page, 'Task inbox').click();
    const alert = page.getByRole('alert');
    await alert.waitFor();
    assert.match(await alert.innerText(), /^<img src=x onerror=/);
    assert.equal(await page.locator('main img').count(), 0);
    await shot(page, 'inbox-error');
    await page.getByRole('button', { name: 'Poll tasks' }).click();
    await page.getByText('No active task').waitFor();
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.ok(!(await commandNames(page)).includes('auth_logout'));
  });
});

describe('idle task view and approvals', () => {
  test('the idle view counts setup and offers the intake', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({ script: setUpScript(), scheme, clock: NOW });
      await nav(page, 'Active task').click();
      await page.getByRole('heading', { name: 'No task claimed.' }).waitFor();
      await page.getByText('4/4').waitFor();
      await shot(page, 'task-idle');
      await nav(page, 'Approval inbox').click();
      await page.getByRole('heading', { name: 'Approval inbox' }).first().waitFor();
      await shot(page, 'approvals-empty');
      if (scheme === 'dark') {
        await page.getByRole('button', { name: 'Hide approval inbox panel' }).click();
        assert.equal(await page.evaluate(() => localStorage.getItem('brimvale-approval-panel-open')), 'false');
      }
    }
  });
});

describe('mock mode and developer options', () => {
  test('sends only the two developer reads and opens the fixture task', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({
        script: { ...setUpScript({ tester: true }) },
        scheme,
        storage: { 'brimvale-safe-ui-mock-mode': 'true' },
      });
      await page.getByText('Safe UI mock mode').first().waitFor();
      await page.getByRole('heading', { name: /Webhook handler drops events/ }).waitFor();
      const names = (await commandNames(page)).filter(
        (name) => !['auth_status', 'developer_options_access_get', 'control_plane_settings_get'].includes(name),
      );
      assert.deepEqual(names, []);
      await shot(page, 'mock-task');
      await nav(page, 'Developer Options').click();
      await page.getByText('Fixture data is active.').waitFor();
      assert.ok(await page.getByRole('button', { name: 'Check API' }).isDisabled());
      await shot(page, 'developer-mock');
    }
  });

  test('a non-tester never gets mock mode and its stored switch is rewritten', async () => {
    const page = await app.open({ script: setUpScript(), storage: { 'brimvale-safe-ui-mock-mode': 'true' } });
    await page.getByText('Step 01 / AI Provider').waitFor();
    await page.waitForFunction(() => localStorage.getItem('brimvale-safe-ui-mock-mode') === 'false');
    assert.equal(await nav(page, 'Developer Options').count(), 0);
  });

  test('a declined reset sends nothing; an accepted switch signs out', async () => {
    const page = await app.open({ script: { ...setUpScript({ tester: true }), auth_logout: { value: null } } });
    await nav(page, 'Developer Options').click();
    await page.getByText('Current API').waitFor();
    await shot(page, 'developer');
    const answers = [false, true];
    const questions = [];
    page.on('dialog', (dialog) => {
      questions.push(dialog.message());
      return answers.shift() ? dialog.accept() : dialog.dismiss();
    });
    await page.getByRole('button', { name: 'Reset environment state' }).click();
    assert.equal(
      questions[0],
      "Reset environment state? You will be signed out, and this device's active-task records, approval queue, execution records and sync state will be deleted.",
    );
    assert.ok(!(await commandNames(page)).includes('developer_environment_reset'));
    await script(page, 'developer_environment_switch', { value: settings('https://api.brimvale.app') });
    await page.getByRole('button', { name: /Production/ }).click();
    await page.getByRole('heading', { name: 'Welcome back to brimvale.' }).waitFor();
    assert.ok((await commandNames(page)).includes('auth_logout'));
  });
});

test('the brand button opens About; the account badge shows initials', async () => {
  const page = await app.open({ script: { ...setUpScript(), app_about_open: { value: null } } });
  await page.getByRole('button', { name: 'About Brimvale' }).click();
  await page.waitForFunction(() => window.__fakeShell.calls.some((c) => c.command === 'app_about_open'));
  assert.ok(await page.getByText('DS', { exact: true }).isVisible());
  assert.ok(await page.getByText('acme · org').isVisible());
  assert.ok(readyTask && T);
});
