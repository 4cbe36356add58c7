import { describe, expect, it } from 'vitest';
import { task } from '../testing/fixtures';
import { initialWorkbenchState, stageFollowsTask, type WorkbenchState } from './state';

const other = { ...task, projectItemId: 'ITEM_OTHER', number: task.number + 1 };
const holding = (active: typeof task | null, selectedStepId: string | null): WorkbenchState => {
  const start = initialWorkbenchState();
  return { ...start, selectedStepId, tasks: { ...start.tasks, active } };
};

describe('the shown stage belongs to the task it was chosen for', () => {
  it.each([
    // [what happens, before, after the change, the stage shown after it]
    ['the same task answered again (a poll) keeps the pick', holding(task, 'validate'), holding({ ...task }, 'validate'), 'validate'],
    ['a pick while the task stays is taken', holding(task, 'workspace'), holding(task, 'validate'), 'validate'],
    ['another task clears the pick', holding(task, 'validate'), holding(other, 'validate'), null],
    ['no task any more clears it', holding(task, 'validate'), holding(null, 'validate'), null],
    ['a first task starts with none', holding(null, null), holding(task, null), null],
  ] as const)('%s', (_, before, after, shown) => {
    expect(stageFollowsTask(before, after).selectedStepId).toBe(shown);
  });
});
