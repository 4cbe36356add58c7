// The application in its real window: sign in through the browser hand-off, walk the setup,
// poll and claim a task, open About, log out, and check what the control plane received.
// The active task's own walk continues from `claimTask` (see app.mjs for the harness).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startDesktopApp } from './app.mjs';
import { walkRoutes } from './records.mjs';
import { until } from './webdriver.mjs';

let app;
before(async () => {
  app = await startDesktopApp({ routes: walkRoutes() });
});
after(async () => {
  await app?.close();
});

const bodyOf = (request) => JSON.parse(request.body || 'null');

test('sign in, set up, claim, About, log out', async () => {
  const { session } = app;

  // Sign-in: the page asks for the browser hand-off; the portal address carries the loopback callback.
  await app.waitForText('Welcome back to brimvale.');
  await app.shot('01-sign-in');
  await app.click('Continue with browser');
  await app.waitForText('Finish signing in from your browser.');
  const portal = new URL(await until(() => app.openerLines().find((line) => line.includes('/portal/login')), { what: 'the portal address' }));
  const callback = new URL(portal.searchParams.get('redirect_uri'));
  callback.searchParams.set('code', 'code-e2e');
  callback.searchParams.set('state', portal.searchParams.get('state'));
  const answer = await fetch(callback);
  assert.equal(answer.status, 200);
  await app.waitForText('Connect a local coding runtime');
  await app.shot('02-setup-ai');

  // Setup: the AI step is walked past through the sidebar; GitHub is verified by the fake.
  await app.click('GitHub Integration', { within: 'nav' });
  await app.waitForText('installed on acme');
  await app.shot('03-setup-github');
  await app.click('Continue →');
  await app.waitForText('Select a repository');
  await until(() => session.execute(`const b = document.querySelector('section[aria-label="Repository selection"] button[aria-pressed]'); if (!b) return false; b.click(); return true;`), { what: 'the repository row' });
  await app.shot('04-setup-repository');
  await app.click('Continue →');
  await app.waitForText('Map GitHub Project fields');
  await until(() => session.execute(`return document.querySelector('select')?.value === 'PVT_1';`), { what: 'the auto-mapped board' });
  await app.shot('05-setup-project');
  await app.click('Start polling tasks');

  // Task intake: the poll runs at once; the claim is the first GitHub mutation.
  await app.waitForText('Handle empty webhook bodies');
  await app.shot('06-inbox');
  await app.click('Claim');
  await app.waitForText('in progress');
  await until(() => session.execute(`return document.querySelector('nav').innerText.includes('#13');`), {
    what: 'the active task in the sidebar',
  });
  await app.shot('07-claimed');

  // About opens a second window from the brand button.
  const main = (await session.windowHandles())[0];
  await app.click('About Brimvale');
  const handles = await until(async () => {
    const all = await session.windowHandles();
    return all.length === 2 && all;
  }, { what: 'the About window', timeoutMs: 10_000 });
  const about = handles.find((handle) => handle !== main);
  await session.switchToWindow(about);
  assert.equal(await session.execute('return window.location.search;'), '?window=about');
  await app.waitForText('Version 0.1.1.');
  await app.shot('08-about');
  await session.switchToWindow(main);

  // Log out: back to sign-in, and the control plane is asked to revoke the session.
  await app.click('Log out');
  await app.waitForText('Welcome back to brimvale.');
  await app.shot('09-signed-out');

  const requests = await until(async () => {
    const all = await app.requests();
    return all.some((r) => r.method === 'DELETE' && r.path === '/v1/auth/desktop/session') && all;
  }, { what: 'the session revocation' });
  const find = (method, path) => requests.filter((r) => r.method === method && r.path === path);

  assert.deepEqual(bodyOf(find('POST', '/v1/integrations/github/repository-selection')[0]), { userId: 'user-1', repositoryId: 7 });
  const save = bodyOf(find('POST', '/v1/integrations/github/project-automation')[0]);
  assert.deepEqual(Object.keys(save), [
    'userId',
    'projectId',
    'statusFieldId',
    'readyStatusOptionId',
    'inProgressStatusOptionId',
    'reviewStatusOptionId',
    'doneStatusOptionId',
    'mainBranch',
    'branchNamePattern',
    'assigneeLogin',
    'pullRequestMode',
    'pullRequestDraft',
    'reviewTransitionMode',
    'doneTransitionMode',
  ]);
  assert.equal(save.assigneeLogin, 'octo');
  assert.equal(save.readyStatusOptionId, 'o1');
  assert.ok(find('GET', '/v1/integrations/github/project-tasks').length >= 1);
  assert.deepEqual(bodyOf(find('POST', '/v1/integrations/github/project-tasks/claim')[0]), {
    userId: 'user-1',
    projectItemId: 'PVTI_13',
  });
  const revoke = find('DELETE', '/v1/auth/desktop/session')[0];
  assert.ok(revoke.headers.some(([name, value]) => name.toLowerCase() === 'authorization' && value === 'Bearer tok-e2e'));
});
