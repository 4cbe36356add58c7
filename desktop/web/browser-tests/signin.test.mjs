import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { advance, appPerFile, calls, commandNames, script, shot } from './harness.mjs';
import { access, idle, LOCAL, NOW, session, settings, signedIn, STAGING } from './records.mjs';

const app = appPerFile();

const restore = (auth, { remembered = false } = {}) => ({
  auth_status: auth,
  developer_options_access_get: { value: access(remembered) },
  control_plane_settings_get: { value: settings() },
});

describe('About window', () => {
  for (const scheme of ['dark', 'light']) {
    test(`shows the version and sends nothing (${scheme})`, async () => {
      const page = await app.open({ search: '?window=about', scheme });
      await page.getByRole('heading', { name: 'Brimvale' }).waitFor();
      assert.match(await page.locator('main').innerText(), /Version 0\.1\.1\.\d+\s*•\s*Released \w{3} \d+, \d{4}/);
      assert.deepEqual(await calls(page), []);
      await shot(page, 'about', scheme);
    });
  }
});

describe('session restore', () => {
  test('an idle status shows the sign-in screen with the stored scheme applied', async () => {
    for (const scheme of ['dark', 'light']) {
      const page = await app.open({ script: restore({ value: idle() }), scheme });
      await page.getByRole('heading', { name: 'Welcome back to brimvale.' }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), scheme);
      assert.ok(await page.evaluate(() => document.documentElement.classList.contains('brimvale-auth-document')));
      assert.deepEqual((await commandNames(page)).sort(), [
        'auth_status',
        'control_plane_settings_get',
        'developer_options_access_get',
      ]);
      await shot(page, 'sign-in-idle');
      await page.getByRole('button', { name: 'Create an account' }).click();
      await page.getByRole('heading', { name: 'Spin up your brimvale.' }).waitFor();
      await shot(page, 'sign-in-signup');
    }
  });

  test('no stored scheme opens dark and stores it', async () => {
    const page = await app.open({ script: restore({ value: idle() }), storage: { 'brimvale-color-scheme': 'other' } });
    await page.getByRole('heading', { name: 'Welcome back to brimvale.' }).waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('brimvale-color-scheme')), 'dark');
  });

  test('an authenticated status opens the workbench', async () => {
    const page = await app.open({ script: restore({ value: signedIn() }) });
    await page.getByRole('navigation', { name: 'Brimvale workflow' }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains('brimvale-auth-document')), false);
  });

  for (const [name, error, shown] of [
    ['blank error', '   ', 'Could not restore the saved login session.'],
    ['expired session', 'Desktop session has expired. Sign in again.', 'Desktop session has expired. Sign in again.'],
    ['markup in a native message', '<img src=x onerror="window.__owned=1">', '<img src=x onerror="window.__owned=1">'],
  ]) {
    test(`a failed restore shows its text: ${name}`, async () => {
      const page = await app.open({ script: restore({ error }) });
      const alert = page.getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.innerText(), shown);
      assert.equal(await page.locator('img[src=x]').count(), 0);
      assert.equal(await page.evaluate(() => window.__owned), undefined);
      assert.ok(await page.getByRole('heading', { name: "We couldn't verify that." }).isVisible());
      if (name === 'expired session') {
        await shot(page, 'sign-in-error');
        assert.ok(!(await commandNames(page)).includes('auth_logout'));
      }
    });
  }
});

describe('first frame', () => {
  // Records every heading the page ever shows, from before its script runs.
  const watchHeadings = () => {
    window.__headings = [];
    new MutationObserver(() => {
      for (const heading of document.querySelectorAll('h1')) {
        if (!window.__headings.includes(heading.textContent)) window.__headings.push(heading.textContent);
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  };

  test('is the restored screen: the check is never drawn when the answers come soon', async () => {
    // Answered a moment after the page's script has run, as the native side does.
    for (const [answer, heading] of [
      [{ value: idle(), delay: 100 }, 'Welcome back to brimvale.'],
      [{ error: 'Desktop session has expired. Sign in again.', delay: 100 }, "We couldn't verify that."],
    ]) {
      const page = await app.open({ script: restore(answer), init: watchHeadings });
      await page.getByRole('heading', { name: heading }).waitFor();
      assert.deepEqual(await page.evaluate(() => window.__headings), [heading]);
    }
  });

  test("asks for the saved session while the document is read, before the page's script has loaded", async () => {
    // Notes each call with the document's state when it was sent (the fake shell is installed first).
    const watchCalls = () => {
      const handler = window.webkit.messageHandlers.brimvale;
      const post = handler.postMessage;
      window.__sent = [];
      handler.postMessage = (message) => {
        window.__sent.push([message.command, document.readyState]);
        return post(message);
      };
    };
    const page = await app.open({ script: restore({ value: idle() }), init: watchCalls });
    await page.getByRole('heading', { name: 'Welcome back to brimvale.' }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__sent), [
      ['auth_status', 'loading'],
      ['developer_options_access_get', 'loading'],
      ['control_plane_settings_get', 'loading'],
    ]);
  });

  test('shows the check while the answers are late, then the restored screen', async () => {
    const page = await app.open({ script: { ...restore({ value: idle() }), auth_status: { hold: true } }, init: watchHeadings });
    await page.getByRole('heading', { name: 'Checking your saved session.' }).waitFor();
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('brimvale-auth-document')));
    await page.evaluate((value) => window.__fakeShell.release('auth_status', { value }), idle());
    await page.getByRole('heading', { name: 'Welcome back to brimvale.' }).waitFor();
    assert.deepEqual(await page.evaluate(() => window.__headings), ['Checking your saved session.', 'Welcome back to brimvale.']);
  });
});

test('the spinner turns in steps, and not at all when less motion is asked for', async () => {
  const page = await app.open({ script: { ...restore({ value: idle() }), auth_status: { hold: true } } });
  const spinner = page.locator('.brimvale-spinner').first();
  await spinner.waitFor();
  const motion = () =>
    spinner.evaluate((element) => {
      const style = getComputedStyle(element);
      return { name: style.animationName, timing: style.animationTimingFunction };
    });
  const turning = await motion();
  assert.equal(turning.name, 'brimvale-spin');
  assert.match(turning.timing, /^steps\(8\b/);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal((await motion()).name, 'none');
});

describe('browser hand-off', () => {
  test('waits, polls every 700 ms and opens the workbench on success', async () => {
    const page = await app.open({ script: restore({ value: idle() }), clock: NOW });
    await page.getByRole('button', { name: 'Continue with browser' }).waitFor();
    await script(page, 'auth_open_login', { value: { loginUrl: 'http://localhost:3000/auth/login?client=desktop' } });
    await script(page, 'auth_status', [{ value: { status: 'waiting', session: null, error: null } }, { value: signedIn() }]);
    await page.getByRole('button', { name: 'Continue with browser' }).click();
    await page.getByRole('button', { name: 'Re-open browser tab' }).waitFor();
    assert.match(await page.getByRole('status').innerText(), /Finish signing in from your browser/);
    assert.match(await page.locator('.brimvale-login-callbox').innerText(), /waiting for signin\.completed/);
    await shot(page, 'sign-in-waiting');
    const sent = await calls(page);
    assert.deepEqual(sent.at(-1), { command: 'auth_open_login', args: { intent: 'signin' } });

    await advance(page, 700);
    await page.getByRole('button', { name: 'Re-open browser tab' }).waitFor();
    await advance(page, 700);
    await page.getByRole('navigation', { name: 'Brimvale workflow' }).waitFor();
    const names = await commandNames(page);
    assert.equal(names.filter((name) => name === 'auth_status').length, 3);
    assert.equal(names.at(-1) === 'developer_options_access_get' || names.includes('ai_provider_config_get'), true);
  });

  test('an error answer of the callback shows the fallback text and stops polling', async () => {
    const page = await app.open({ script: restore({ value: idle() }), clock: NOW });
    await page.getByRole('button', { name: 'Continue with browser' }).waitFor();
    await script(page, 'auth_open_login', { value: { loginUrl: 'http://localhost:3000/auth/login?client=desktop' } });
    await script(page, 'auth_status', { value: { status: 'error', session: null, error: null } });
    await page.getByRole('button', { name: 'Continue with browser' }).click();
    await page.getByRole('button', { name: 'Re-open browser tab' }).waitFor();
    await advance(page, 700);
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').innerText(), 'The browser login callback failed.');
    const polls = (await commandNames(page)).filter((name) => name === 'auth_status').length;
    await advance(page, 2100);
    assert.equal((await commandNames(page)).filter((name) => name === 'auth_status').length, polls);
    assert.equal(await page.getByRole('group', { name: 'Authentication intent' }).count(), 0);
  });

  test('a failed open names the sign-up flow for the sign-up shortcut', async () => {
    const page = await app.open({ script: restore({ value: idle() }) });
    await script(page, 'auth_open_login', { error: '' });
    await page.getByRole('button', { name: 'Need beta access?' }).click();
    await page.getByRole('alert').waitFor();
    assert.equal(await page.getByRole('alert').innerText(), 'Could not open the browser signup flow.');
    assert.deepEqual((await calls(page)).at(-1), { command: 'auth_open_login', args: { intent: 'signup' } });
  });
});

describe('environment switch', () => {
  test('is offered only with remembered access; confirmed it switches, declined it sends nothing', async () => {
    const plain = await app.open({ script: restore({ value: idle() }) });
    await plain.getByRole('heading', { name: 'Welcome back to brimvale.' }).waitFor();
    assert.equal(await plain.getByText('Developer environment').count(), 0);

    const page = await app.open({ script: restore({ value: idle() }, { remembered: true }) });
    await page.getByText('Developer environment').waitFor();
    assert.ok(await page.getByRole('button', { name: 'Local', exact: true }).isDisabled());
    await shot(page, 'sign-in-environments');

    const questions = [];
    page.on('dialog', (dialog) => {
      questions.push(dialog.message());
      return questions.length === 1 ? dialog.dismiss() : dialog.accept();
    });
    await page.getByRole('button', { name: 'Staging' }).click();
    assert.deepEqual(questions, [
      "Switch to Staging? You will be signed out, and this device's active-task records, approval queue, execution records and sync state will be deleted.",
    ]);
    assert.ok(!(await commandNames(page)).includes('developer_environment_switch'));

    await script(page, 'developer_environment_switch', { value: settings(STAGING) });
    await page.getByRole('button', { name: 'Staging' }).click();
    await page.getByText('Environment set to Staging.').waitFor();
    assert.deepEqual((await calls(page)).at(-1), { command: 'developer_environment_switch', args: { apiUrl: STAGING } });
    assert.ok(await page.getByRole('heading', { name: 'Welcome back to brimvale.' }).isVisible());
    assert.equal(await page.getByRole('alert').count(), 0);
    assert.ok(await page.getByText(STAGING).first().isVisible());
    assert.ok(LOCAL);
  });
});

test('sign-out from the workbench returns to the sign-in screen', async () => {
  const page = await app.open({ script: { ...restore({ value: signedIn() }), auth_logout: { value: null } } });
  await page.getByRole('button', { name: 'Log out' }).click();
  await page.getByRole('heading', { name: 'Welcome back to brimvale.' }).waitFor();
  assert.ok((await commandNames(page)).includes('auth_logout'));
  assert.ok(session());
});
