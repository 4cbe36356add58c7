// The active task's road in the real window, from the claim to the merged pull request: a
// checkout of acme/app, opened and trusted beforehand, is linked on claim; the first approved
// gate is held back by the fresh install's dry-run policy until the approval panel's switch lets
// approved actions run here; branch prep runs from the approval panel; the plan, context,
// proposal and patch are drafted with the fake Codex's scripted answers and "Approve & apply"
// writes the change; a real validation command runs from the approval panel, is stopped by the
// window's end while it runs (its run waits on a FIFO the test holds) and shows why once the
// window is open again, then runs to its end; the pull request proposal is drafted before the
// push, and the completed push lets it be queued with its edited title; the commit and the push
// run from the approval panel; the pull request goes to the fake control plane, whose board then reports the task in
// review (a reload of the page resumes it there); its review feedback (a failing check,
// requested changes on a line) becomes a feedback plan, an approved fix proposal and a fix patch
// that "Approve & apply" writes; and its merged status returns to the inbox, with the task off
// the board. The checkout's origin is
// "https://github.com/acme/app.git", which Git fetches from and pushes to a local bare
// repository (url.<bare>.insteadOf), so nothing leaves the machine.
//
// The window opens on a 1280 by 800 screen, smaller than the window's configured size: it opens at
// the screen's size, and every click of the road is the pointer's own on a control the user can
// reach there (app.mjs, `pointer`), down to the header's controls and the user's log-out at the end.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, constants, openSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { draftingAnswers, feedbackFixAnswers, signedIn, signedOut } from '../fakes/codex_script.mjs';
import { startDesktopApp } from './app.mjs';
import { framedWindows } from './display.mjs';
import { activeTask, roadRoutes, walkRoutes } from './records.mjs';
import { BODY, FIX_SUMMARY, FIXED_BODY, git, HOLD_TEST, OBJECTIVE, REVIEWED_BODY, sampleRepository } from './sample_repo.mjs';
import { setUpAndClaim, signIn } from './steps.mjs';

const BRANCH = activeTask.branchName;

let app;
let repo;
let bare;
before(async () => {
  app = await startDesktopApp({
    routes: [...walkRoutes(), ...roadRoutes()],
    screen: '1280x800x24',
    // A window manager that draws a title bar and borders around the window, as a desktop's does.
    windowManager: 'openbox',
    pointer: true,
    prepare: ({ home, invoke }) => {
      ({ repo, bare } = sampleRepository(home));
      const [workspace] = invoke([['workspace_open', { path: repo }]]);
      // The execution policy stays the fresh install's dry-run-only: the window's switch changes it.
      invoke([['workspace_trust_save', { workspaceId: workspace.id, trustedForLocalExecution: true }]]);
    },
  });
});
after(async () => {
  await app?.close();
});

const bodyOf = (request) => JSON.parse(request.body || 'null');

/** A record list of the window's data directory, as the native side last wrote it. */
function stored(name) {
  try {
    return JSON.parse(readFileSync(path.join(app.home, '.local/share/Brimvale', name), 'utf8'));
  } catch {
    return [];
  }
}

/** The gate the last click queued: the newest queued action that `matches`. */
function queued(what, matches) {
  return app.until(() => stored('action-queue.json').filter(matches).sort((a, b) => b.createdAt - a.createdAt)[0], { what });
}

/**
 * Waits for the run of `gate`'s own execution record (its `runs`-th, the latest), which must have
 * completed, and then for the page to show it (`shown`): the panel's card of that gate
 * "Executed", and the stage's own word.
 */
async function ranAndShown(gate, shown, runs = 1) {
  const title = gate.action.title;
  const record = await app.until(
    () => {
      const own = stored('execution-records.json').filter((r) => r.actionId === gate.id);
      return own.length >= runs && own.sort((a, b) => b.createdAt - a.createdAt)[0];
    },
    { what: `the execution record of ${JSON.stringify(title)} (${gate.id})`, timeoutMs: 120_000 },
  );
  assert.equal(record.status, 'completed', `${title}: ${record.summary}\n${record.stderr ?? ''}`);
  await app.until(
    () =>
      app.session.execute(
        `const [panel, title] = arguments;
         const card = [...document.querySelectorAll(panel + ' article')].find((a) => a.getAttribute('aria-label') === title);
         return card?.innerText.includes('Executed') ?? false;`,
        [panel, title],
      ),
    { what: `"Executed" on the card ${JSON.stringify(title)}` },
  );
  await app.until(shown, { what: `the stage after ${JSON.stringify(title)}` });
}
const panel = 'aside[aria-label="Approval inbox side panel"]';
const main = 'main';

test('from the claim to the merged pull request', async () => {
  try {
    await road();
  } catch (error) {
    await app.shot('road-failed').catch(() => undefined);
    await app.report().catch(() => undefined);
    throw error;
  }
});

/** Whether the page's element that `selector` finds holds `text`. */
function holds(selector, text) {
  return app.session.execute('return document.querySelector(arguments[0])?.innerText.includes(arguments[1]) ?? false;', [selector, text]);
}

const STOPPED = 'Brimvale closed while the command was running; the command was stopped.';

/**
 * The main window, framed by the window manager (a title bar above it), lies in the work area with
 * its frame and fills it. The window is placed once the window manager has framed it: until then
 * its frame may reach past the area, and a frame that never comes inside fails the wait, which
 * says where it was last seen.
 */
async function framedInWorkArea() {
  let seen;
  const inside = ({ x, y, width, height }, area) =>
    x >= area.x && y >= area.y && x + width <= area.x + area.width && y + height <= area.y + area.height;
  const main = await app.until(
    () => {
      seen = framedWindows(app.display);
      const framed = seen.windows.find((w) => w.title === 'Brimvale' && w.extents.top > 0);
      if (framed && !inside(framed.frame, seen.workArea))
        throw new Error(`the frame ${JSON.stringify(framed.frame)} reaches past the work area ${JSON.stringify(seen.workArea)}`);
      return framed;
    },
    { what: 'the main window framed by the window manager within the work area' },
  );
  process.stdout.write(`the main window: ${JSON.stringify(main)}; the work area: ${JSON.stringify(seen.workArea)}\n`);
  assert.deepEqual(main.frame, seen.workArea);
}

async function road() {
  let { session } = app;
  let step = 10;
  const shot = (name) => app.shot(`road-${String(step++).padStart(2, '0')}-${name}`);
  await signIn(app);
  await setUpAndClaim(app);

  // The window fills the small screen, no more: its frame, title bar and borders included, lies in
  // the work area.
  await framedInWorkArea();

  // The trusted checkout of acme/app is linked on claim and scanned.
  await app.click('Active task', { within: 'nav' });
  await app.click('Watch issue', { within: main });
  await app.until(() => app.openerLines().includes('https://github.com/acme/app/issues/13'), { what: 'the issue handed to the opener' });
  await app.click('Workspace', { within: main });
  await app.waitForText('Trusted workspace reused for this task. Repository matches acme/app and the working tree is clean.');
  await shot('workspace');

  // Branch prep: queued from the stage and approved from the panel, where the dry-run policy
  // holds it back; the card says so and offers the switch, after which it runs.
  await app.click('Branch', { within: main });
  await app.click('Queue branch prep', { within: main });
  await app.click('Approve & run branch prep', { within: panel });
  await app.waitForText('Git execution is disabled by policy.');
  const blockedCard = `${panel} article[aria-label^="Create branch"]`;
  await app.until(() => session.execute(`return document.querySelector(arguments[0])?.innerText.includes('dry-run-only') ?? false;`, [blockedCard]), {
    what: 'the switch on the blocked card',
  });
  await shot('policy-blocked');
  await app.click('Run approved actions on this machine', { within: blockedCard });
  await app.click('Run branch prep', { within: panel });
  await app.until(() => git(repo, 'branch', '--show-current') === BRANCH, { what: 'the task branch' });
  const policyFile = path.join(app.home, '.local/share/Brimvale/execution-policy.json');
  assert.equal(JSON.parse(readFileSync(policyFile, 'utf8')).mode, 'approvedLocal');
  await shot('branch');

  // Plan, context, proposal and patch, drafted from the window with the fake Codex's answers.
  const drafts = draftingAnswers({ file: 'src/body.js', before: BODY, after: FIXED_BODY, objective: OBJECTIVE });
  const fix = feedbackFixAnswers({ file: 'src/body.js', before: FIXED_BODY, after: REVIEWED_BODY, summary: FIX_SUMMARY });
  app.codex.script(signedIn({ answers: [...fix, ...drafts.answers] }));
  await app.click('Plan', { within: main });
  await app.click('Draft standard plan', { within: main });
  await app.waitForText('Drafted and saved AI-backed active task work plan locally.', 60_000);
  await app.waitForText(OBJECTIVE);
  await shot('plan');

  // Signed out of Codex, "Refresh plan" answers the local plan, which never replaces the AI plan
  // saved before: the notice says so, the stored plan is the AI one, and "Load" brings it back.
  const plansFile = path.join(app.home, '.local/share/Brimvale/github-active-task-work-plans.json');
  const storedPlan = () => JSON.parse(readFileSync(plansFile, 'utf8'))[0];
  const aiPlan = storedPlan();
  app.codex.script(signedOut);
  await app.click('Refresh plan', { within: main });
  await app.waitForText(
    'Codex is not ready, so the work plan shown is the local fallback; an AI draft saved earlier for this task is kept and can be loaded again.',
    60_000,
  );
  assert.deepEqual(storedPlan(), aiPlan);
  await shot('plan-signed-out-refresh');
  await app.click('Load', { within: main });
  await app.waitForText('Loaded saved work plan.');
  await app.waitForText(OBJECTIVE);
  app.codex.script(signedIn({ answers: [...fix, ...drafts.answers] }));
  await app.click('Context', { within: main });
  await app.click('Read context files', { within: main });
  await app.waitForText('Read 1 file context summary.', 60_000);
  await shot('context');
  await app.click('Proposal', { within: main });
  await app.click('Draft proposal', { within: main });
  await app.waitForText('Drafted and saved AI-backed implementation proposal locally.', 60_000);
  await shot('proposal');
  await app.click('Open Diff', { within: main });
  await app.click('Draft patch', { within: main });
  await app.waitForText('Applies cleanly', 60_000);
  await shot('patch');
  assert.equal(app.codex.execCalls().length, 3);

  // "Approve & apply" writes the change into the checkout, and the validation stage opens.
  await app.click('Queue patch approval', { within: main });
  await app.click('Approve & apply', { within: panel });
  await app.until(() => readFileSync(path.join(repo, 'src/body.js'), 'utf8') === FIXED_BODY, { what: 'the applied patch', timeoutMs: 60_000 });
  await app.until(() => session.execute(`return document.querySelector('[role=tab][aria-selected=true]')?.innerText.startsWith('Validate');`), {
    what: 'the validation stage',
  });
  await app.until(() => session.execute(`return document.querySelector('main').innerText.includes('src/body.js');`), {
    what: 'the changed file',
  });
  await shot('applied');

  // A real validation command, stopped by the window's end while it runs: its run reads a FIFO
  // the test holds open. The stage says "running" meanwhile; the window ends as its Quit does,
  // which stops the run, and the window opened again shows why the run failed, in the stage's
  // console and on the gate's card, not only npm's header.
  const hold = path.join(repo, HOLD_TEST);
  execFileSync('mkfifo', [hold]);
  await app.click('Request validation approval', { within: main });
  const stoppedGate = await queued('the queued validation', (item) => item.action.kind === 'shellCommand');
  await app.click('Approve & run validation', { within: panel });
  // Opening the FIFO for writing succeeds once the run has opened it for reading.
  const holder = await app.until(() => {
    try {
      return { fd: openSync(hold, constants.O_WRONLY | constants.O_NONBLOCK) };
    } catch {
      return null;
    }
  }, { what: 'the validation run reading the FIFO' });
  const validationSection = 'main section[aria-label="Validation"]';
  await app.until(() => holds(validationSection, 'running…'), { what: 'the validation running' });
  await shot('validation-running');
  await app.restart();
  session = app.session;
  await framedInWorkArea();
  closeSync(holder.fd);
  rmSync(hold);
  const stoppedRun = stored('execution-records.json').find((r) => r.actionId === stoppedGate.id);
  assert.equal(stoppedRun?.status, 'failed');
  assert.ok(stoppedRun.summary.endsWith(STOPPED), stoppedRun.summary);
  assert.ok(stoppedRun.summary.includes(' with exit code none. '), stoppedRun.summary);
  await app.click('Active task', { within: 'nav' });
  // The window opened again loads the task's board, workspace and scan in turn; the stage tabs
  // gain their marks and counts as the records answer, so they move sideways meanwhile, and a
  // pointer aimed at one could land on its neighbour: the stage is chosen once the workspace is
  // loaded again.
  await app.until(
    () => session.execute(`return document.querySelector('main nav button[aria-label^="Stage 2:"]')?.getAttribute('aria-label').endsWith('(done)') ?? false;`),
    { what: 'the workspace loaded again' },
  );
  await app.click('Validate', { within: main });
  await app.until(() => holds(validationSection, STOPPED), { what: 'the stopped run\'s reason in the console' });
  await app.until(() => holds(`${panel} article[aria-label="${stoppedGate.action.title}"]`, STOPPED), {
    what: 'the stopped run\'s reason on its card',
  });
  await shot('validation-stopped');

  // Asked for again, it runs to its end. The commit is requested only once the validation's own
  // run is recorded and shown: the patch and the branch gates are "Executed" in the panel before it.
  await app.click('Request validation approval', { within: main });
  const validation = await app.until(
    () => stored('action-queue.json').find((item) => item.action.kind === 'shellCommand' && item.status === 'pending'),
    { what: 'the validation queued again' },
  );
  const earlierRuns = stored('execution-records.json').filter((r) => r.actionId === validation.id).length;
  await app.click('Approve & run validation', { within: panel });
  await ranAndShown(
    validation,
    () => session.execute(`return document.querySelector('main section[aria-label="Validation"]')?.innerText.includes('passed') ?? false;`),
    earlierRuns + 1,
  );
  await shot('validated');

  // The commit, then the push to the bare repository.
  await app.click('Request commit approval', { within: main });
  const commit = await queued('the queued commit', (item) => item.action.gitOperation?.kind === 'commit');
  await app.click('Approve & commit', { within: panel });
  await ranAndShown(commit, () =>
    session.execute('return document.body.innerText.includes(arguments[0]);', [
      'Local commit created. Queue push when you are ready to publish the branch.',
    ]),
  );
  assert.equal(git(repo, 'status', '--porcelain'), '');

  // The pull request proposal, drafted before the push: the branch is not on origin yet, so it
  // cannot be queued. Its title is edited; the completed push lets it be queued as edited, with
  // no Regenerate.
  const queuePr = (enabled) =>
    session.execute(
      `return [...document.querySelectorAll('main button')].some((b) => b.innerText.trim() === 'Queue PR proposal' && b.disabled === !arguments[0]);`,
      [enabled],
    );
  const NOT_PUSHED = 'has not been pushed to origin yet';
  await app.click('Draft', { within: main });
  await app.waitForText(NOT_PUSHED);
  assert.ok(await queuePr(false), '"Queue PR proposal" waits for the push');
  const titleField = 'section[aria-label="Drafted PR body"] input';
  const title = await app.until(() => session.find(titleField).catch(() => null), { what: 'the title field' });
  await session.clear(title);
  await session.type(title, 'Handle empty webhook bodies (#13)');
  await app.click('Queue push', { within: main });
  await app.click('Approve & push', { within: panel });
  await app.until(() => {
    try {
      return git(bare, 'rev-parse', BRANCH) === git(repo, 'rev-parse', 'HEAD');
    } catch {
      return false;
    }
  }, { what: 'the pushed branch', timeoutMs: 60_000 });
  await app.until(() => queuePr(true), { what: '"Queue PR proposal" once the push completed' });
  assert.equal(await holds(main, NOT_PUSHED), false);
  assert.equal(await session.execute('return document.querySelector(arguments[0]).value;', [titleField]), 'Handle empty webhook bodies (#13)');
  await shot('pushed');

  // The pull request proposal, queued as edited and approved.
  await app.click('Queue PR proposal', { within: main });
  await app.click('Approve & create PR', { within: panel });
  await app.waitForText('Created GitHub pull request #31');
  await app.waitForText('Moved #13 to In Review.');
  await shot('pull-request');

  // The run's follow-up loads poll the board, then ask the pull request's status and its
  // feedback: wait for them, so that only the refresh below sees the board without the task.
  await app.until(async () => {
    const all = await app.requests();
    const created = all.findIndex((r) => r.method === 'POST' && r.path === '/v1/integrations/github/pull-requests');
    const after = created >= 0 ? all.slice(created).map((r) => r.path) : [];
    return after.includes('/v1/integrations/github/project-tasks') && after.includes('/v1/integrations/github/pull-requests/feedback');
  }, { what: 'the follow-up poll after the pull request run' });

  // A reload mid-road resumes the task, not the setup: the control plane kept the repository and
  // the Project Status setup, and its board now reports the task in review.
  await session.execute('window.beforeReload = true; location.reload();');
  const resumed = `return !window.beforeReload && (document.querySelector('nav')?.innerText.includes('#13') ?? false);`;
  await app.until(() => session.execute(resumed), {
    what: 'the resumed task in the sidebar',
  });
  await app.click('Active task', { within: 'nav' });
  const status = `return document.querySelector('main header h1')?.nextElementSibling?.firstElementChild?.innerText;`;
  await app.until(async () => (await session.execute(status)) === 'In Review', { what: 'the task in review' });
  await shot('reloaded');

  // The review feedback: the failing check and the comment on its line, drafted into a plan and
  // a fix proposal, whose gate is approved in the panel; the fix's patch has its own gate, and
  // "Approve & apply" writes it.
  await app.click('Push & PR', { within: main });
  await app.click('Refresh feedback', { within: main });
  await app.waitForText('test · failure');
  await app.waitForText('src/body.js:1 · mona: Trim the text once and parse the trimmed text.');
  await shot('feedback');
  await app.click('Draft feedback plan', { within: main });
  await app.waitForText('src/body.js:1 from mona');
  await app.click('Draft fix proposal', { within: main });
  await app.waitForText('Drafted and saved AI-backed feedback fix proposal locally.', 60_000);
  await app.click('Queue fix approval', { within: main });
  const fixGate = `${panel} article[aria-label="Approve feedback fix proposal for issue #13"]`;
  await app.click('Approve', { within: fixGate });
  await app.waitForText('Feedback fix approval Approved');
  await app.click('Draft fix patch', { within: main });
  await app.waitForText('Drafted and saved AI-backed feedback fix patch preview locally.', 60_000);
  await shot('feedback-fix-patch');
  await app.click('Queue fix patch approval', { within: main });
  await app.click('Approve & apply', { within: `${panel} article[aria-label="Apply feedback fix patch preview for issue #13"]` });
  await app.until(() => readFileSync(path.join(repo, 'src/body.js'), 'utf8') === REVIEWED_BODY, {
    what: 'the applied feedback fix',
    timeoutMs: 60_000,
  });
  // The applied fix waits for a commit of its own: the stage no longer says the tree is clean.
  await app.waitForText('changes since the last commit');
  await app.waitForText('not run since the last change');
  assert.equal(await session.execute('return document.body.innerText.includes(arguments[0]);', ['working tree is clean']), false);
  await shot('feedback-applied');
  assert.equal(app.codex.execCalls().length, 5);

  // The merged status returns to the inbox, and the board no longer holds the task (Done).
  await app.click('Push & PR', { within: main });
  await app.click('Refresh PR status', { within: main });
  await app.until(() => session.execute(`return document.querySelector('main h1')?.innerText === 'Task inbox';`), { what: 'the task inbox' });
  await app.until(async () => {
    const requests = await app.requests();
    const merged = requests.findLastIndex((r) => r.path === '/v1/integrations/github/pull-requests/status');
    return requests.slice(merged + 1).some((r) => r.path === '/v1/integrations/github/project-tasks');
  }, { what: 'the poll after the merge' });
  await app.until(
    () => session.execute(`return [...document.querySelectorAll('main button')].some((b) => b.innerText.trim() === 'Poll tasks' && !b.disabled);`),
    { what: 'the answered poll' },
  );
  assert.equal(await session.execute(`return document.querySelector('nav').innerText.includes('#13');`), false);
  // The inbox shows only failures: no notice of how the task ended.
  assert.equal(await session.execute('return document.body.innerText.includes(arguments[0]);', ['Pull request #31 merged.']), false);
  await shot('merged');

  const requests = await app.requests();
  const created = requests.filter((r) => r.method === 'POST' && r.path === '/v1/integrations/github/pull-requests');
  assert.equal(created.length, 1);
  const sent = bodyOf(created[0]);
  assert.equal(sent.title, 'Handle empty webhook bodies (#13)');
  assert.equal(sent.headBranch, BRANCH);

  // The header's controls and the user's log-out, within reach on the small screen too.
  await app.click('Switch to light mode');
  await app.click('Switch to dark mode');
  await app.click('Hide approval inbox panel');
  await app.until(async () => !(await session.execute('return document.querySelector(arguments[0]) != null;', [panel])), {
    what: 'the hidden approval panel',
  });
  await app.click('Show approval inbox panel');
  await app.until(() => session.execute('return document.querySelector(arguments[0]) != null;', [panel]), { what: 'the approval panel' });
  await app.click('Log out');
  await app.waitForText('Welcome back to brimvale.');
}
