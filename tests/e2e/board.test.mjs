// The demonstration's board (records.mjs) on the fake control plane, without a window: #13 is
// claimed, released back to Ready and claimed again, and each answer carries the times the real
// control plane would give it (a poll the time it was answered, the task the time it was claimed),
// read against the clock around each request.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startFakeControlPlane } from './app.mjs';
import { roadRoutes, walkRoutes } from './records.mjs';

const tasks = '/v1/integrations/github/project-tasks';
let home;
let fake;

before(async () => {
  home = mkdtempSync(path.join(tmpdir(), 'brimvale-board-'));
  fake = await startFakeControlPlane(home, [...walkRoutes(), ...roadRoutes()]);
});

after(() => {
  fake?.child.kill('SIGTERM');
  if (home) rmSync(home, { recursive: true, force: true });
});

const seconds = () => Math.floor(Date.now() / 1000);

/** One request as the window sends it; its JSON answer and the clock's span around it. */
async function ask(method, route, body) {
  const from = seconds();
  const response = await fetch(`${fake.base}${route}`, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  const answer = await response.json();
  const to = seconds();
  assert.equal(response.status, 200, `${method} ${route}: ${JSON.stringify(answer)}`);
  return { answer, within: (at) => Number.isInteger(at) && from <= at && at <= to };
}

const poll = () => ask('GET', `${tasks}?userId=user-1`);

test('a claimed task is released back to Ready, and claimed again', async () => {
  let board = await poll();
  assert.deepEqual(board.answer.tasks.map((task) => [task.number, task.statusName]), [[13, 'Ready']]);
  assert.equal(board.answer.activeTask, null);
  assert.ok(board.within(board.answer.polledAt), `polled now: ${board.answer.polledAt}`);

  const claim = await ask('POST', `${tasks}/claim`, { userId: 'user-1', projectItemId: 'PVTI_13' });
  const claimedAt = claim.answer.activeTask.claimedAt;
  assert.ok(claim.within(claimedAt), `claimed now: ${claimedAt}`);
  board = await poll();
  assert.equal(board.answer.activeTask.statusName, 'In Progress');
  assert.equal(board.answer.activeTask.claimedAt, claimedAt, 'the board says when the task was claimed');
  assert.ok(board.within(board.answer.polledAt));

  const release = await ask('POST', `${tasks}/unclaim`, { userId: 'user-1', issueNumber: 13 });
  assert.equal(release.answer.activeTask, null);
  assert.equal(release.answer.transitioned, true);
  assert.equal(release.answer.automationPolicy.readyStatusName, 'Ready');
  board = await poll();
  assert.equal(board.answer.activeTask, null);
  assert.deepEqual(board.answer.tasks.map((task) => [task.number, task.statusName]), [[13, 'Ready']]);
  assert.ok(release.within(board.answer.tasks[0].updatedAt), 'back on the board since the release');

  const again = await ask('POST', `${tasks}/claim`, { userId: 'user-1', projectItemId: 'PVTI_13' });
  assert.ok(again.within(again.answer.activeTask.claimedAt));
  board = await poll();
  assert.equal(board.answer.activeTask.claimedAt, again.answer.activeTask.claimedAt);
});

test('the road after the claim still says when the task was claimed', async () => {
  const claim = await ask('POST', `${tasks}/claim`, { userId: 'user-1', projectItemId: 'PVTI_13' });
  const claimedAt = claim.answer.activeTask.claimedAt;
  const review = await ask('POST', `${tasks}/review`, { userId: 'user-1', issueNumber: 13 });
  assert.equal(review.answer.activeTask.statusName, 'In Review');
  assert.equal(review.answer.activeTask.claimedAt, claimedAt);
  assert.ok(review.within(review.answer.activeTask.updatedAt));
  const board = await poll();
  assert.equal(board.answer.activeTask.statusName, 'In Review');
  assert.equal(board.answer.activeTask.claimedAt, claimedAt);
  const status = await ask('POST', '/v1/integrations/github/pull-requests/status', {});
  assert.equal(status.answer.activeTask.claimedAt, claimedAt);
  const feedback = await ask('POST', '/v1/integrations/github/pull-requests/feedback', {});
  assert.equal(feedback.answer.activeTask.claimedAt, claimedAt);
  const merged = await ask('POST', '/v1/integrations/github/pull-requests/status', {});
  assert.equal(merged.answer.pullRequest.completionState, 'merged');
  assert.ok(merged.within(merged.answer.pullRequest.mergedAt), 'merged when the status answered it');
});
