// The stage tabs stay where they are: neither the records answering (state dots, file counts)
// nor the tab the user picks (its bold label) moves a tab sideways, so a click aimed at one tab
// lands on it.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { appPerFile, main, nav, settle, shot, tab, waitForCall } from './harness.mjs';
import { activeTask, NOW, poll } from './records.mjs';
import { link, taskScript } from './task-records.mjs';

const app = appPerFile();

/** Each tab's name and left and right edges, in page pixels. */
const edges = (page) =>
  page
    .getByRole('tablist', { name: 'Stage panels' })
    .getByRole('tab')
    .evaluateAll((tabs) =>
      tabs.map((el) => {
        const box = el.getBoundingClientRect();
        return { tab: el.innerText.split('\n')[0].trim(), left: box.left, right: box.right };
      }),
    );
const withoutNames = (list) => list.map(({ left, right }) => ({ left, right }));

for (const scheme of ['dark', 'light']) {
  test(`the stage tabs keep their places as the records load and as another stage is picked (${scheme})`, async () => {
    const page = await app.open({
      script: taskScript({ github_project_tasks_poll: { hold: true }, github_active_task_workspace_link_get: { hold: true } }),
      clock: NOW,
      scheme,
    });
    await nav(page, /Active task/).click();
    await waitForCall(page, 'github_project_tasks_poll');
    await page.evaluate((answer) => window.__fakeShell.release('github_project_tasks_poll', answer), { value: poll([], activeTask()) });
    await waitForCall(page, 'github_active_task_workspace_link_get');
    await settle(page);
    const before = await edges(page);
    assert.equal(before.length, 10);
    assert.match(await tab(page, 'Context').innerText(), /^Context$/);

    // Every record answers: the dots and the counts appear, and no tab moves.
    await page.evaluate((answer) => window.__fakeShell.release('github_active_task_workspace_link_get', answer), { value: link() });
    await main(page).locator('nav button[aria-label^="Stage 2:"][aria-label$="(done)"]').waitFor();
    await tab(page, 'Diff').getByText(/^\d+f$/).waitFor();
    await settle(page);
    assert.match(await tab(page, 'Context').innerText(), /^Context\s+\d+$/);
    assert.deepEqual(withoutNames(await edges(page)), withoutNames(before));
    await shot(page, 'stage-tabs-loaded', scheme);

    // Another stage is picked: its label goes bold and no tab moves.
    await tab(page, 'Validate').click();
    await settle(page);
    assert.equal(await tab(page, 'Validate').getAttribute('aria-selected'), 'true');
    assert.deepEqual(withoutNames(await edges(page)), withoutNames(before));
    await tab(page, 'Diff').click();
    await settle(page);
    assert.equal(await tab(page, 'Diff').getAttribute('aria-selected'), 'true');
    assert.deepEqual(withoutNames(await edges(page)), withoutNames(before));
    await shot(page, 'stage-tabs-diff-picked', scheme);
  });
}
