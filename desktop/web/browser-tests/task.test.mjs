import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { appPerFile, argsOf, calls, commandNames, nav, panel, script, shot, tab, waitForCall } from './harness.mjs';
import { activeTask, poll, T } from './records.mjs';
import {
  approvalAnswer,
  BRANCH,
  branchPrep,
  changeSummary,
  commitGate,
  contextPack,
  executionResult,
  link,
  openTask,
  patchGate,
  patchPreview,
  preflight,
  prGate,
  proposal,
  pushPreflight,
  queue,
  runRecord,
  scan,
  taskScript,
  trust,
  validationGate,
  workPlan,
  workspace,
  WS,
} from './task-records.mjs';

const app = appPerFile();

describe('workspace stage', () => {
  test('reuses the first trusted checkout of the task repository; an untrusted one is never opened', async () => {
    const paths = { a: '/src/a-untrusted', b: '/src/b-other', c: '/src/c-match' };
    const otherRemote = scan({ workspaceId: 'ws-b', git: { ...scan().git, remoteUrl: 'git@github.com:acme/other.git' } });
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(
        app,
        taskScript({
          github_active_task_workspace_link_get: { value: null },
          workspace_recent: { value: [workspace('ws-a', paths.a, 'a'), workspace('ws-b', paths.b, 'b'), workspace('ws-c', paths.c, 'rocket')] },
          workspace_trust_get: {
            by: 'workspaceId',
            answers: { 'ws-a': { value: trust('ws-a', false) }, 'ws-b': { value: trust('ws-b') }, 'ws-c': { value: trust('ws-c') } },
          },
          workspace_open: {
            by: 'path',
            answers: { [paths.b]: { value: workspace('ws-b', paths.b, 'b') }, [paths.c]: { value: workspace('ws-c', paths.c, 'rocket') } },
          },
          workspace_scan: { by: 'workspaceId', answers: { 'ws-b': { value: otherRemote } }, otherwise: { value: scan({ workspaceId: 'ws-c' }) } },
          github_active_task_workspace_link_save: { value: link('ws-c', paths.c) },
        }),
        // Every later record exists, so the default stage is a later one: look at the workspace.
        { scheme, stage: 'Workspace' },
      );
      const box = page.getByRole('region', { name: 'Local workspace' });
      await box.getByText('Trusted workspace reused for this task. Repository matches acme/rocket and the working tree is clean.').waitFor();
      assert.deepEqual(
        (await argsOf(page, 'workspace_open')).map((args) => args.path),
        [paths.b, paths.c],
      );
      assert.ok(!(await argsOf(page, 'workspace_scan')).some((args) => args.workspaceId === 'ws-a'));
      assert.deepEqual(await argsOf(page, 'github_active_task_workspace_link_save'), [
        { userId: 'user-7', projectItemId: 'ITEM_9', workspaceId: 'ws-c' },
      ]);
      assert.ok(await box.getByText('trusted', { exact: true }).isVisible());
      await shot(page, 'task-workspace-reused');
    }
  });

  test('without a checkout it guides, a cancelled picker says so, a foreign remote is an error, trust is saved', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(
        app,
        taskScript({
          github_active_task_workspace_link_get: { value: null },
          workspace_recent: { value: [] },
          workspace_pick_folder: [{ value: null }, { value: workspace('ws-x', '/src/x', 'x') }],
          github_active_task_workspace_link_save: { value: link('ws-x', '/src/x') },
          workspace_scan: { value: scan({ workspaceId: 'ws-x', git: { ...scan().git, remoteUrl: 'git@github.com:acme/other.git' } }) },
          workspace_trust_get: { value: trust('ws-x', false) },
        }),
        { scheme },
      );
      const box = page.getByRole('region', { name: 'Local workspace' });
      await box.getByText('Choose the local checkout for this claimed task before preparing local work.').waitFor();
      assert.ok(await page.getByRole('button', { name: /Stage 2: Local Workspace \(current\)/ }).isVisible());
      await shot(page, 'task-workspace-empty');
      if (scheme === 'light') continue;

      await box.getByRole('button', { name: 'Choose folder' }).click();
      await box.getByText('Workspace selection cancelled.').waitFor();
      await box.getByRole('button', { name: 'Choose folder' }).click();
      await box
        .getByText(
          'Workspace linked and scanned. Remote mismatch. This workspace points to acme/other, but the task belongs to acme/rocket.',
        )
        .waitFor();
      assert.equal(await box.getByRole('alert').count(), 1);
      await shot(page, 'task-workspace-mismatch');

      await script(page, 'workspace_trust_save', { value: trust('ws-x', true) });
      await box.getByRole('button', { name: 'Trust workspace' }).click();
      await box.getByText(/^Workspace trusted\. Approved patch/).waitFor();
      assert.deepEqual(await argsOf(page, 'workspace_trust_save'), [{ workspaceId: 'ws-x', trustedForLocalExecution: true }]);
      assert.ok(await box.getByRole('button', { name: 'Remove trust' }).isVisible());
    }
  });
});

describe('brief and branch stages', () => {
  test('the brief shows the issue and the scan; the branch stage queues branch prep and the panel runs it', async () => {
    const body = `${'Retries never stop. '.repeat(20)}<img src=x onerror=alert(1)>`;
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(
        app,
        taskScript({
          github_project_tasks_poll: { value: poll([], { ...activeTask(), issueBody: body, state: 'open' }) },
        }),
        { scheme, stage: 'Brief' },
      );
      const issue = page.getByRole('region', { name: 'GitHub issue' });
      await issue.getByRole('link', { name: 'View on GitHub' }).waitFor();
      assert.equal(await issue.getByRole('link', { name: 'View on GitHub' }).getAttribute('href'), 'https://github.com/acme/rocket/issues/9');
      assert.ok(await issue.getByText(/Retries never stop\. .*\.\.\.$/).isVisible());
      const local = page.getByRole('region', { name: 'Local context' });
      assert.ok(await local.getByText('Express, Vitest, npm').isVisible());
      assert.ok(await local.getByText('1,284 files · 2.5 MB').isVisible());
      assert.ok(await local.getByText('Scanner risks · Retries touch every outbound call.').isVisible());
      await shot(page, 'task-brief');

      await tab(page, 'Branch').click();
      const branch = page.getByRole('region', { name: 'Branch preflight' });
      await branch.getByText('Base sync: ahead 0, behind 2').waitFor();
      assert.ok(await branch.getByText('Branch prep will fast-forward local main from origin/main.').isVisible());
      await shot(page, 'task-branch');
      if (scheme === 'light') continue;

      await script(page, 'github_active_task_branch_queue', {
        value: {
          preflight: preflight(),
          plan: { id: 'plan-q', goal: 'g', workspaceId: WS, summary: 's', context: { engagementMode: 'existingProject', role: 'aiSoftwareEngineer', specialization: 'backend', techStacks: [], aiProviderMode: 'bringYourOwn', autonomyLevel: 'planAndAsk', integrations: [] }, actions: [] },
          queuedActionId: 'act-branch',
          message: `Queued branch preparation for ${BRANCH}. Approval is required before any Git operation runs.`,
        },
      });
      await script(page, 'action_queue_list', { value: [branchPrep()] });
      await script(page, 'execution_preview_list', { value: [] });
      await branch.getByRole('button', { name: 'Queue branch prep' }).click();
      await branch
        .getByText(`Queued branch preparation for ${BRANCH}. Approval is required before any Git operation runs. Action act-branch is pending approval.`)
        .waitFor();
      assert.deepEqual(await argsOf(page, 'github_active_task_branch_queue'), [
        { workspaceId: WS, targetBranch: BRANCH, baseBranch: 'main', expectedRepository: 'acme/rocket', issueNumber: 9, issueTitle: 'Fix the retry loop' },
      ]);

      await script(page, 'approval_submit', { value: approvalAnswer('act-branch') });
      await script(page, 'action_execute_git_branch', { value: executionResult('act-branch', 'completed', 'Created branch.', { mode: 'gitOperation' }) });
      const before = (await calls(page)).length;
      await panel(page).getByRole('button', { name: 'Approve & run branch prep' }).click();
      await waitForCall(page, 'action_execute_git_branch');
      const sent = (await calls(page)).slice(before).map((call) => call.command);
      assert.deepEqual(sent.slice(0, 1), ['approval_submit']);
      assert.ok(sent.indexOf('action_execute_git_branch') > 0);
      assert.deepEqual(await argsOf(page, 'action_execute_git_branch'), [{ actionId: 'act-branch' }]);
      await panel(page).getByText('Created branch.').waitFor();
    }
  });
});

describe('plan, context and proposal stages', () => {
  test('drafts with the chosen lens and a blank seed as null, after polling the board', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(
        app,
        taskScript({
          github_active_task_work_plan_get: { value: null },
          github_active_task_work_plan_draft: { value: workPlan({ generatedAt: T - 2 }) },
        }),
        { scheme, stage: 'Plan' },
      );
      const chooser = page.getByRole('region', { name: 'Plan approach' });
      await chooser.getByRole('heading', { name: 'How should Codex approach this?' }).waitFor();
      assert.equal(await chooser.getByRole('button', { name: /Standard/ }).getAttribute('aria-pressed'), 'true');
      await shot(page, 'task-plan-lenses');
      await chooser.getByRole('button', { name: /Surgical/ }).click();
      await chooser.getByRole('textbox').fill('   ');
      const polls = (await argsOf(page, 'github_project_tasks_poll')).length;
      await chooser.getByRole('button', { name: 'Draft surgical plan' }).click();
      const plan = page.getByRole('region', { name: 'Active task work plan' });
      await plan.getByText('Drafted and saved AI-backed active task work plan locally.').waitFor();
      const [draft] = await argsOf(page, 'github_active_task_work_plan_draft');
      assert.deepEqual(draft.options, { lens: 'surgical', seed: null });
      // Without a plan no pack is loaded (the pack belongs to a plan), so none goes with the draft.
      assert.equal(draft.fileContextPack, null);
      assert.equal((await argsOf(page, 'github_project_tasks_poll')).length, polls + 1);
      assert.ok(await plan.getByText('Stop retrying after the configured attempts.').isVisible());
      await shot(page, 'task-plan');
    }
  });

  test('a poll that answers another active task drafts nothing and says so', async () => {
    const page = await openTask(app, taskScript({ github_active_task_work_plan_get: { value: null } }), { stage: 'Plan' });
    await script(page, 'github_project_tasks_poll', { value: poll([], activeTask(12, 'Add rate limits')) });
    await page.getByRole('button', { name: 'Draft standard plan' }).click();
    // The new task opens at its first unfinished stage (its checkout is not on its branch yet).
    await page.getByRole('heading', { name: /#12\s*Add rate limits/ }).waitFor();
    await tab(page, 'Plan').click();
    await page.getByText('The active task changed while polling. Review it before drafting a work plan.').waitFor();
    assert.ok(!(await commandNames(page)).includes('github_active_task_work_plan_draft'));
  });

  test('reads the context files, browses them, drafts a proposal and opens its diff stage', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(
        app,
        taskScript({
          github_active_task_file_context_get: { value: null },
          github_active_task_file_context_read: { value: contextPack(2) },
          github_active_task_implementation_proposal_get: { value: null },
          github_active_task_implementation_proposal_draft: { value: proposal({ generatedAt: T - 1 }) },
          github_active_task_patch_preview_get: { value: null },
        }),
        { scheme, stage: 'Context' },
      );
      const context = page.getByRole('region', { name: 'File context pack' });
      await context.getByText(/^No file context pack yet\./).waitFor();
      await context.getByRole('button', { name: 'Read context files' }).click();
      await context.getByText('Read 2 file context summaries. Refresh the plan to let Codex use them.').waitFor();
      assert.equal((await argsOf(page, 'github_active_task_file_context_read'))[0].plan.id, 'plan-9');
      await context.getByRole('button', { name: /client\.ts/ }).click();
      await context.getByText('HTTP client.').first().waitFor();
      await shot(page, 'task-context');

      await tab(page, 'Proposal').click();
      const proposalCard = page.getByRole('region', { name: 'Implementation proposal' });
      await proposalCard.getByText('No implementation proposal has been drafted yet.').waitFor();
      await proposalCard.getByRole('button', { name: 'Draft proposal' }).click();
      await proposalCard.getByText('Drafted and saved AI-backed implementation proposal locally.').waitFor();
      assert.ok(await proposalCard.getByText('ready for diff').isVisible());
      await shot(page, 'task-proposal');
      await proposalCard.getByRole('button', { name: 'Open Diff' }).first().click();
      assert.equal(await tab(page, 'Diff').getAttribute('aria-selected'), 'true');
    }
  });
});

describe('patch stage', () => {
  test('compares a whole-file rewrite, queues the preview, and applying it opens validation', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(app, taskScript(), { scheme, stage: 'Diff' });
      const retry = page.getByRole('region', { name: 'Diff of src/retry.ts' });
      await retry.getByText('compare view').waitFor();
      const rows = retry.getByRole('row');
      assert.deepEqual(await rows.allInnerTexts().then((texts) => texts.map((t) => t.replace(/\s+/g, ' ').trim())), [
        // The hunk ends three rows after the first change of its run, so the closing brace stays out.
        '@@ -1,5 +1,5 @@',
        '1 1 export async function retry(call, options) {',
        '2 2 let attempt = 0;',
        '3 - while (true) {',
        '3 + while (attempt < options.maxAttempts) {',
        '4 4 attempt += 1;',
        '5 5 try { return await call(); } catch (error) { await wait(attempt); }',
      ]);
      const client = page.getByRole('region', { name: 'Diff of src/client.ts' });
      assert.equal(await client.getByText('compare view').count(), 0);
      await shot(page, 'task-diff');
      if (scheme === 'light') continue;

      await script(page, 'github_active_task_patch_preview_queue', { value: patchGate() });
      await script(page, 'action_queue_list', { hold: true });
      const card = page.getByRole('region', { name: 'Patch preview' });
      await card.getByRole('button', { name: 'Queue patch approval' }).click();
      await card.getByText('queued approval', { exact: true }).waitFor();
      assert.equal((await argsOf(page, 'github_active_task_patch_preview_queue'))[0].preview.id, 'patch-9');
      await page.evaluate((items) => window.__fakeShell.release('action_queue_list', { value: items }), [patchGate()]);
      await card.getByText('approval pending', { exact: true }).waitFor();

      await script(page, 'approval_submit', { value: approvalAnswer('act-patch') });
      await script(page, 'action_execute_patch', { value: executionResult('act-patch', 'completed', 'Patch applied.', { mode: 'filePatch' }) });
      await script(page, 'execution_record_list', { value: [runRecord('act-patch', 'completed', { mode: 'filePatch' })] });
      await script(page, 'action_queue_list', { value: [patchGate('approved')] });
      await panel(page).getByRole('button', { name: 'Approve & apply' }).click();
      await waitForCall(page, 'action_execute_patch');
      assert.deepEqual(await argsOf(page, 'action_execute_patch'), [{ actionId: 'act-patch' }]);
      await page.waitForFunction(() => document.querySelector('[role=tab][aria-selected=true]')?.textContent?.startsWith('Validate'));
    }
  });

  test('a diff whose hunk counts run past its end says it cannot be applied as shown; git\'s own diff says nothing', async () => {
    // git's diff of a new line and of a last line that loses its line feed.
    const gitDiff = [
      'diff --git a/src/client.ts b/src/client.ts',
      'index 3b18e51..a4c2f0d 100644',
      '--- a/src/client.ts',
      '+++ b/src/client.ts',
      '@@ -10,3 +10,4 @@ export function client() {',
      '   const options = defaults();',
      '+  options.maxAttempts ??= 5;',
      '   return retry(send, options);',
      '-}',
      '\\ No newline at end of file',
      '+}',
      '',
    ].join('\n');
    // Its last hunk counts two more lines than the diff holds: git would read them from the next file's diff.
    const overrun = gitDiff.replace('@@ -10,3 +10,4 @@', '@@ -10,5 +10,6 @@');
    const files = (unifiedDiff) => [{ path: 'src/client.ts', changeType: 'modify', summary: 'Default to five attempts.', unifiedDiff, risk: 'low' }];
    for (const scheme of ['dark', 'light']) {
      for (const [name, unifiedDiff] of [
        ['task-diff-fault', overrun],
        ['task-diff-git', gitDiff],
      ]) {
        const page = await openTask(app, taskScript({ github_active_task_patch_preview_get: { value: patchPreview({ files: files(unifiedDiff) }) } }), {
          scheme,
          stage: 'Diff',
        });
        const client = page.getByRole('region', { name: 'Diff of src/client.ts' });
        await client.getByRole('row').first().waitFor();
        const rows = await client.getByRole('row').allInnerTexts();
        assert.deepEqual(
          rows.map((text) => text.replace(/\s+/g, ' ').trim()),
          [
            'index 3b18e51..a4c2f0d 100644',
            unifiedDiff.split('\n')[4],
            '10 10 const options = defaults();',
            '11 + options.maxAttempts ??= 5;',
            '11 12 return retry(send, options);',
            '12 - }',
            '\\ No newline at end of file',
            '13 + }',
          ],
        );
        const notice = client.getByText('Cannot be applied as shown');
        if (name === 'task-diff-fault') {
          await notice.waitFor();
          assert.ok(await client.getByText('The hunk at line 5 ("@@ -10,5 +10,6 @@ export function client() {") counts other lines than it holds.').isVisible());
        } else {
          assert.equal(await notice.count(), 0);
        }
        await shot(page, name);
      }
    }
  });

  test('a line that differs only by a carriage return is marked, and a preview naming a file twice says so', async () => {
    // The old line ends in a line feed, the new one in a carriage return and a line feed.
    const crDiff = ['--- a/src/client.ts', '+++ b/src/client.ts', '@@ -3 +3 @@', '-  return retry(send, options);', '+  return retry(send, options);\r', ''].join('\n');
    const files = [
      { path: 'src/client.ts', changeType: 'modify', summary: 'Windows line end.', unifiedDiff: crDiff, risk: 'low' },
      { path: 'src/client.ts', changeType: 'create', summary: 'Again.', unifiedDiff: crDiff, risk: 'low' },
    ];
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(app, taskScript({ github_active_task_patch_preview_get: { value: patchPreview({ files }) } }), {
        scheme,
        stage: 'Diff',
      });
      const [first, second] = [0, 1].map((i) => page.getByRole('region', { name: 'Diff of src/client.ts' }).nth(i));
      await first.getByRole('row').first().waitFor();
      const rows = first.getByRole('row');
      assert.equal(await rows.nth(1).getByRole('img', { name: 'carriage return' }).count(), 0);
      assert.equal(await rows.nth(2).getByRole('img', { name: 'carriage return' }).count(), 1);
      // The mark is beside the text, never part of it when a line is copied.
      assert.equal(
        await rows.nth(2).locator('.brimvale-diff-mark').evaluate((mark) => getComputedStyle(mark).userSelect),
        'none',
      );
      assert.equal(await first.getByText('Cannot be applied as shown').count(), 0);
      await second.getByText('Cannot be applied as shown').waitFor();
      assert.ok(
        await second.getByText('An earlier diff of this preview names src/client.ts too; a file may appear once in a preview.').isVisible(),
      );
      await shot(page, 'task-diff-cr');
    }
  });

  test('a preview that needs no patch offers to close or unclaim and queues nothing', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(
        app,
        taskScript({
          github_active_task_patch_preview_get: {
            value: patchPreview({ files: [], summary: 'The code already implements bounded retries; no patch is needed.' }),
          },
        }),
        { scheme, stage: 'Diff' },
      );
      const card = page.getByRole('region', { name: 'Patch preview' });
      await card.getByText('What Brimvale evaluated').waitFor();
      assert.ok(await card.getByRole('button', { name: 'No patch to queue' }).isDisabled());
      assert.ok(await card.getByRole('button', { name: 'Close as Done' }).isEnabled());
      await shot(page, 'task-no-patch');
    }
  });
});

describe('validation and commit stage', () => {
  test('approving a current validation runs it; a failed run keeps Run validation; a commit opens Push & PR', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await openTask(
        app,
        taskScript({ ...queue([validationGate(), commitGate()]) }),
        { scheme, stage: 'Validate' },
      );
      const validation = page.getByRole('region', { name: 'Validation' });
      await validation.getByText('queued', { exact: true }).waitFor();
      await shot(page, 'task-validate');
      if (scheme === 'light') continue;

      await script(page, 'approval_submit', { value: approvalAnswer('act-test') });
      await script(page, 'action_execute_local', { value: executionResult('act-test', 'failed', 'Command failed with exit code 1.') });
      for (const [name, entry] of Object.entries(queue([validationGate('approved'), commitGate()], [runRecord('act-test', 'failed')])))
        await script(page, name, entry);
      const before = (await calls(page)).length;
      await panel(page).getByRole('button', { name: 'Approve & run validation' }).click();
      await waitForCall(page, 'action_execute_local');
      const sent = (await calls(page)).slice(before).map((call) => call.command);
      assert.deepEqual(sent.slice(0, 2), ['approval_submit', 'action_execute_local']);
      assert.deepEqual(await argsOf(page, 'action_execute_local'), [{ actionId: 'act-test' }]);
      await panel(page).getByRole('alert').getByText('Command failed with exit code 1.').waitFor();
      await panel(page).getByRole('button', { name: 'Run validation' }).waitFor();
      await validation.getByText('1 test failed').waitFor();

      await script(page, 'approval_submit', { value: approvalAnswer('act-commit') });
      await script(page, 'action_execute_git_branch', {
        value: executionResult('act-commit', 'completed', 'Created local commit abc123.', { mode: 'gitOperation' }),
      });
      await panel(page).getByRole('button', { name: 'Approve & commit' }).click();
      await page.getByText('Local commit created. Queue push when you are ready to publish the branch.').waitFor();
      assert.equal(await tab(page, 'Push & PR').getAttribute('aria-selected'), 'true');
    }
  });
});

describe('push and pull request stage', () => {
  test('queueing the PR sends the edited title, kept across a reload of the same proposal', async () => {
    for (const scheme of ['dark', 'light']) {
      // The branch is on origin: the pull request can be queued.
      const pushed = pushPreflight({ remoteBranchExists: true, hasLocalCommits: false, aheadCount: 0, canQueue: false, warnings: [] });
      const page = await openTask(
        app,
        taskScript({ github_active_task_pr_proposal_queue: { value: prGate() }, github_active_task_push_preflight: { value: pushed } }),
        { scheme, stage: 'Push & PR' },
      );
      const body = page.getByRole('region', { name: 'Drafted PR body' });
      const title = body.getByRole('textbox', { name: 'Pull request title' });
      await title.waitFor();
      await shot(page, 'task-push');
      if (scheme === 'light') continue;
      await title.fill('Bound the retry loop (#9)');
      // A new scan reloads the push state and the same saved proposal: the edit stays.
      const loads = (await argsOf(page, 'github_active_task_pr_proposal_get')).length;
      await page.getByRole('button', { name: 'Re-scan' }).click();
      await waitForCall(page, 'github_active_task_pr_proposal_get', loads + 1);
      await page.getByRole('button', { name: 'Re-scan' }).and(page.locator(':enabled')).waitFor();
      assert.equal(await title.inputValue(), 'Bound the retry loop (#9)');
      await page.getByRole('region', { name: 'Push & PR' }).getByRole('button', { name: 'Queue PR proposal' }).click();
      await page.getByText(/^Queued PR action act-pr\./).waitFor();
      const [sent] = await argsOf(page, 'github_active_task_pr_proposal_queue');
      assert.equal(sent.proposal.title, 'Bound the retry loop (#9)');
      assert.equal(sent.proposal.id, 'pr-proposal-9');
    }
  });

  test('a merged pull request with the task gone returns to the inbox without a success notice', async () => {
    const page = await openTask(
      app,
      taskScript({
        github_active_task_pr_status_refresh: {
          value: {
            connection: null,
            automationPolicy: null,
            pullRequest: { number: 31, state: 'closed', draft: false, completionState: 'merged' },
            activeTask: null,
            doneTransitioned: true,
            message: 'Pull request #31 merged. Task #9 moved to Done.',
          },
        },
      }),
      { stage: 'Push & PR' },
    );
    await script(page, 'github_project_tasks_poll', { value: poll([], null) });
    await page.getByRole('button', { name: 'Refresh PR status' }).click();
    await page.getByRole('heading', { name: 'Task inbox' }).waitFor();
    assert.ok(await nav(page, 'Task inbox').getAttribute('aria-current'));
    // The inbox shows only failures: no green notice of how the task ended.
    assert.equal(await page.getByText('Pull request #31 merged. Task #9 moved to Done.').count(), 0);
    assert.deepEqual((await argsOf(page, 'github_active_task_pr_status_refresh'))[0].baseBranch, 'main');
  });
});
