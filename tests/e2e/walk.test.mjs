// The application in its real window: sign in through the browser hand-off, walk the setup,
// poll and claim a task, open About, log out, and check what the control plane received.
// road.test.mjs continues from the claimed task with the same steps (steps.mjs).
//
// The screen is 1600 by 1000, narrower than the window's configured width: the window opens as
// wide as the screen, and every click is the pointer's own on a control within reach (app.mjs).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { automationSaveKeys } from '../../desktop/web/browser-tests/records.mjs';
import { signedIn, signedOut } from '../fakes/codex_script.mjs';
import { startDesktopApp } from './app.mjs';
import { setUpAndClaim, signIn } from './steps.mjs';
import { walkRoutes } from './records.mjs';

let app;
before(async () => {
  app = await startDesktopApp({ routes: walkRoutes(), screen: '1600x1000x24', pointer: true });
});
after(async () => {
  await app?.close();
});

const bodyOf = (request) => JSON.parse(request.body || 'null');
const aiPanel = 'section[aria-label="AI provider setup"]';
const aiStepDone = () =>
  app.session.execute(`return [...document.querySelectorAll('nav button')].find((b) => b.innerText.includes('AI Provider'))?.querySelector('[aria-label="done"]') != null;`);

/**
 * The AI step says what the Codex tool says now: signed in elsewhere, it shows so once the step is
 * opened again; signed out since, "Re-check" shows it signed out, not the answer before.
 */
async function codexSignInAndOut() {
  await app.waitForText('Codex needs setup');
  app.codex.script(signedIn());
  await app.click('GitHub Integration', { within: 'nav' });
  await app.click('AI Provider', { within: 'nav' });
  await app.waitForText('Codex available');
  await app.waitForText('Authenticated with ChatGPT');
  assert.equal(await aiStepDone(), true);
  await app.shot('02a-setup-ai-signed-in');

  app.codex.script(signedOut);
  await app.click('Re-check', { within: aiPanel });
  await app.waitForText('Codex needs setup');
  const text = await app.session.execute('return document.querySelector(arguments[0]).innerText;', [aiPanel]);
  assert.ok(!text.includes('Codex available') && !text.includes('Authenticated with ChatGPT'), text);
  assert.ok(text.includes('Account session not connected') && text.includes('Connect Codex'), text);
  assert.equal(await aiStepDone(), false);
  await app.shot('02b-setup-ai-signed-out');
}

test('sign in, set up, claim, About, log out', async () => {
  const { session } = app;
  // As wide as the screen, as high as configured, centred.
  assert.deepEqual(await session.windowRect(), { x: 0, y: 30, width: 1600, height: 940 });

  // Sign-in, setup, poll and claim.
  const names = { 'sign-in': '01-sign-in', 'setup-ai': '02-setup-ai', 'setup-github': '03-setup-github',
    'setup-repository': '04-setup-repository', 'setup-project': '05-setup-project', inbox: '06-inbox', claimed: '07-claimed' };
  const shot = (name) => app.shot(names[name]);
  await signIn(app, shot);
  await codexSignInAndOut();
  await setUpAndClaim(app, shot);

  // About opens a second window from the brand button.
  const main = (await session.windowHandles())[0];
  await app.click('About Brimvale');
  const handles = await app.until(async () => {
    const all = await session.windowHandles();
    return all.length === 2 && all;
  }, { what: 'the About window' });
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

  const requests = await app.until(async () => {
    const all = await app.requests();
    return all.some((r) => r.method === 'DELETE' && r.path === '/v1/auth/desktop/session') && all;
  }, { what: 'the session revocation' });
  const find = (method, path) => requests.filter((r) => r.method === method && r.path === path);

  assert.deepEqual(bodyOf(find('POST', '/v1/integrations/github/repository-selection')[0]), { userId: 'user-1', repositoryId: 7 });
  const save = bodyOf(find('POST', '/v1/integrations/github/project-automation')[0]);
  assert.deepEqual(Object.keys(save), automationSaveKeys);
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
