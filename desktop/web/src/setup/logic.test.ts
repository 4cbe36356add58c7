import { describe, expect, it } from 'vitest';
import type { GitHubProjectSummary, GitHubRepositorySummary } from '../lib/records';
import {
  autoMapProject,
  canSaveProjectSetup,
  initials,
  repositoryMatchesFilter,
  reviewMappedToDone,
  type ProjectForm,
} from './logic';

function board(...names: string[]): GitHubProjectSummary {
  return {
    id: 'p1',
    title: 'Board',
    statusField: { id: 'f', name: 'Status', options: names.map((name, i) => ({ id: `o${i}`, name })) },
  };
}

const nameOf = (project: GitHubProjectSummary, id: string) =>
  project.statusField?.options.find((o) => o.id === id)?.name ?? '';

describe('autoMapProject', () => {
  it.each([
    [['Todo', 'In Progress', 'Done'], ['Todo', 'In Progress', 'Done', 'Done']],
    [['Backlog', 'Ready', 'Doing', 'In Review', 'Closed'], ['Backlog', 'Doing', 'In Review', 'Closed']],
    [['Ready', 'In Progress', 'In Review', 'Done'], ['Ready', 'In Progress', 'In Review', 'Done']],
    [['New', 'Working'], ['New', 'Working', '', '']],
    [[' TO DO ', 'Started', 'PR', 'Merged'], [' TO DO ', 'Started', 'PR', 'Merged']],
  ])('maps %j to %j', (names, expected) => {
    const project = board(...names);
    const form = autoMapProject(project, 'octo', null);
    expect([form.readyOptionId, form.inProgressOptionId, form.reviewOptionId, form.doneOptionId].map((id) => nameOf(project, id))).toEqual(expected);
    expect(form).toMatchObject({
      assigneeLogin: 'octo',
      baseBranch: 'main',
      branchPattern: 'work/{issueNumber}-{issueSlug}',
      pullRequestMode: 'gated',
      pullRequestDraft: true,
      reviewTransitionMode: 'afterPullRequest',
      doneTransitionMode: 'manual',
    });
  });

  it('takes the base branch from the repository', () => {
    expect(autoMapProject(board('Ready'), '', 'trunk').baseBranch).toBe('trunk');
  });
});

describe('canSaveProjectSetup and reviewMappedToDone', () => {
  const project = board('Todo', 'In Progress', 'In Review', 'Done');
  const base = (): ProjectForm & { projects: GitHubProjectSummary[] } => ({
    ...autoMapProject(project, 'octo', 'main'),
    projects: [project],
  });

  it.each<[string, Partial<ProjectForm>, boolean, boolean]>([
    ['a full mapping', {}, true, false],
    ['review mapped to Done', { reviewOptionId: 'o3' }, false, true],
    ['review on Done with the transition off', { reviewOptionId: 'o3', reviewTransitionMode: 'manual' }, true, false],
    ['review on Done with pull requests off', { reviewOptionId: 'o3', pullRequestMode: 'disabled' }, true, false],
    ['review equal to the done option', { doneOptionId: 'o2' }, false, true],
    ['no review option', { reviewOptionId: '' }, false, false],
    ['no ready option', { readyOptionId: '' }, false, false],
    ['done on merge without a done option', { doneTransitionMode: 'afterPullRequestMerge', doneOptionId: '' }, false, false],
    ['done on merge with a done option', { doneTransitionMode: 'afterPullRequestMerge' }, true, false],
    ['an assignee of spaces', { assigneeLogin: '   ' }, false, false],
    ['an empty base branch', { baseBranch: ' ' }, false, false],
    ['an empty pattern', { branchPattern: '' }, false, false],
    ['no project', { projectId: '' }, false, false],
  ])('%s: saves %s, review-to-done %s', (_name, change, saves, conflict) => {
    const form = { ...base(), ...change };
    expect(canSaveProjectSetup(form)).toBe(saves);
    expect(reviewMappedToDone(form)).toBe(conflict);
  });

  it('cannot save a project without a status field', () => {
    const bare = { ...base(), projects: [{ id: 'p1', title: 'Board', statusField: null }] };
    expect(canSaveProjectSetup(bare)).toBe(false);
  });
});

describe('repositoryMatchesFilter', () => {
  const repo: GitHubRepositorySummary = {
    id: 1,
    owner: 'Acme',
    name: 'Rocket',
    fullName: 'Acme/Rocket',
    private: false,
    htmlUrl: 'https://github.com/Acme/Rocket',
    defaultBranch: null,
    description: 'Launch Tools',
    archived: false,
    disabled: false,
  };
  it.each([
    ['', true],
    ['   ', true],
    [' acme ', true],
    ['ROCK', true],
    ['e/r', true],
    ['launch', true],
    ['main', false],
    ['other', false],
  ])('%j matches: %s', (filter, expected) => {
    expect(repositoryMatchesFilter(repo, filter)).toBe(expected);
  });
});

describe('initials', () => {
  it.each([
    ['Dana Scully', 'DS'],
    ['dana', 'DA'],
    ['dana.scully@example.com', 'DS'],
    ['x', 'X'],
    ['brimvale-bot', 'BB'],
    ['__a', '__'],
  ])('%j gives %j', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});
