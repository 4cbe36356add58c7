// The stage shown while the task's records still load: opened before the board's poll answered,
// the task view shows a stage and keeps it as the records answer (it does not move under the
// user's pointer), and the stage the user picks holds.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { appPerFile, main, nav, settle, shot, tab, waitForCall } from './harness.mjs';
import { activeTask, NOW, poll } from './records.mjs';
import { link, taskScript } from './task-records.mjs';

const app = appPerFile();

test('the stage shown as the task view opens does not move as the loads answer, and a pick holds', async () => {
  // The window opens on the Active task view while the board's poll is still out; the task's
  // workspace link is held after it.
  const page = await app.open({
    script: taskScript({ github_project_tasks_poll: { hold: true }, github_active_task_workspace_link_get: { hold: true } }),
    clock: NOW,
  });
  await nav(page, /Active task/).click();
  await waitForCall(page, 'github_project_tasks_poll');
  await page.evaluate((answer) => window.__fakeShell.release('github_project_tasks_poll', answer), { value: poll([], activeTask()) });
  await waitForCall(page, 'github_active_task_workspace_link_get');
  await settle(page);
  const selected = () => page.getByRole('tab', { selected: true }).innerText();
  const first = await selected();
  assert.match(first, /^Workspace/);
  // The workspace, its scan and every stage's record answer: the stage shown stays where it was.
  await page.evaluate((answer) => window.__fakeShell.release('github_active_task_workspace_link_get', answer), { value: link() });
  await main(page).locator('nav button[aria-label^="Stage 2:"][aria-label$="(done)"]').waitFor();
  await settle(page);
  assert.equal(await selected(), first);
  await shot(page, 'stage-shown-after-loads');
  // The user's pick holds.
  await tab(page, 'Validate').click();
  await settle(page);
  assert.match(await selected(), /^Validate/);
});
