// Steps that several end-to-end walks share: the browser sign-in hand-off and the setup up to a
// claimed task. `shot` names are prefixed so that each walk keeps its own screenshots.
import assert from 'node:assert/strict';

/** Signs in through the browser hand-off: the portal address carries the loopback callback. */
export async function signIn(app, shot = () => undefined) {
  await app.waitForText('Welcome back to brimvale.');
  await shot('sign-in');
  await app.click('Continue with browser');
  await app.waitForText('Finish signing in from your browser.');
  const portal = new URL(await app.until(() => app.openerLines().find((line) => line.includes('/portal/login')), { what: 'the portal address' }));
  const callback = new URL(portal.searchParams.get('redirect_uri'));
  callback.searchParams.set('code', 'code-e2e');
  callback.searchParams.set('state', portal.searchParams.get('state'));
  const answer = await fetch(callback);
  assert.equal(answer.status, 200);
  await app.waitForText('Connect a local coding runtime');
}

/** Walks the setup (the AI step through the sidebar), polls and claims the ready task #13. */
export async function setUpAndClaim(app, shot = () => undefined) {
  const { session } = app;
  await shot('setup-ai');
  await app.click('GitHub Integration', { within: 'nav' });
  await app.waitForText('installed on acme');
  await shot('setup-github');
  await app.click('Continue →');
  await app.waitForText('Select a repository');
  await app.until(() => session.execute(`const b = document.querySelector('section[aria-label="Repository selection"] button[aria-pressed]'); if (!b) return false; b.click(); return true;`), { what: 'the repository row' });
  await shot('setup-repository');
  await app.click('Continue →');
  await app.waitForText('Map GitHub Project fields');
  await app.until(() => session.execute(`return document.querySelector('select')?.value === 'PVT_1';`), { what: 'the auto-mapped board' });
  await shot('setup-project');
  await app.click('Start polling tasks');

  // Task intake: the poll runs at once; the claim is the first GitHub mutation.
  await app.waitForText('Handle empty webhook bodies');
  await shot('inbox');
  await app.click('Claim');
  await app.waitForText('in progress');
  await app.until(() => session.execute(`return document.querySelector('nav').innerText.includes('#13');`), {
    what: 'the active task in the sidebar',
  });
  await shot('claimed');
}
