import type {
  GitHubProjectAutomationPolicy,
  GitHubProjectStatusOption,
  GitHubProjectSummary,
  GitHubRepositorySummary,
} from '../lib/records';
import { DEFAULT_BRANCH_PATTERN, type WorkbenchGroups } from '../workbench/state';

export type ProjectForm = Pick<
  WorkbenchGroups['project'],
  | 'projectId'
  | 'readyOptionId'
  | 'inProgressOptionId'
  | 'reviewOptionId'
  | 'doneOptionId'
  | 'assigneeLogin'
  | 'baseBranch'
  | 'branchPattern'
  | 'pullRequestMode'
  | 'pullRequestDraft'
  | 'reviewTransitionMode'
  | 'doneTransitionMode'
>;

const stageWords = {
  ready: ['ready', 'selected', 'todo', 'to do', 'backlog', 'open'],
  inProgress: ['in progress', 'doing', 'active', 'started'],
  review: ['review', 'in review', 'ready for review', 'pull request', 'pr'],
  done: ['done', 'completed', 'complete', 'closed', 'merged'],
};

const normalized = (name: string) => name.trim().toLowerCase();

/** The first option, in board order, whose name is one of the words. */
function firstMatching(options: GitHubProjectStatusOption[], words: string[]) {
  return options.find((option) => words.includes(normalized(option.name)));
}

export function isDoneLike(name: string | null | undefined): boolean {
  return name != null && stageWords.done.includes(normalized(name));
}

/** The form a project is mapped to from its option names. */
export function autoMapProject(
  project: GitHubProjectSummary,
  preferredLogin: string,
  defaultBranch: string | null | undefined,
): ProjectForm {
  const options = project.statusField?.options ?? [];
  const pick = (words: string[], fallback: GitHubProjectStatusOption | undefined) =>
    (firstMatching(options, words) ?? fallback)?.id ?? '';
  return {
    projectId: project.id,
    readyOptionId: pick(stageWords.ready, options[0]),
    inProgressOptionId: pick(stageWords.inProgress, options[1]),
    reviewOptionId: pick(stageWords.review, options[2]),
    doneOptionId: pick(stageWords.done, undefined),
    assigneeLogin: preferredLogin,
    baseBranch: defaultBranch || 'main',
    branchPattern: DEFAULT_BRANCH_PATTERN,
    pullRequestMode: 'gated',
    pullRequestDraft: true,
    reviewTransitionMode: 'afterPullRequest',
    doneTransitionMode: 'manual',
  };
}

/** The form filled from a saved policy. */
export function formFromPolicy(policy: GitHubProjectAutomationPolicy): ProjectForm {
  return {
    projectId: policy.projectId,
    readyOptionId: policy.readyStatusOptionId,
    inProgressOptionId: policy.inProgressStatusOptionId,
    reviewOptionId: policy.reviewStatusOptionId,
    doneOptionId: policy.doneStatusOptionId ?? '',
    assigneeLogin: policy.assigneeLogin ?? '',
    baseBranch: policy.mainBranch,
    branchPattern: policy.branchNamePattern,
    pullRequestMode: policy.pullRequestMode ?? 'gated',
    pullRequestDraft: policy.pullRequestDraft ?? true,
    reviewTransitionMode: policy.reviewTransitionMode ?? 'afterPullRequest',
    doneTransitionMode: policy.doneTransitionMode ?? 'manual',
  };
}

type MappingInput = ProjectForm & { projects: GitHubProjectSummary[] };

export function selectedProject(form: MappingInput): GitHubProjectSummary | undefined {
  return form.projects.find((project) => project.id === form.projectId);
}

function option(form: MappingInput, id: string) {
  return selectedProject(form)?.statusField?.options.find((candidate) => candidate.id === id);
}

export function reviewOption(form: MappingInput) {
  return option(form, form.reviewOptionId);
}

/** Opening a pull request would move the task to a done-like status. */
export function reviewMappedToDone(form: MappingInput): boolean {
  const review = reviewOption(form);
  if (form.pullRequestMode === 'disabled' || form.reviewTransitionMode !== 'afterPullRequest' || !review) return false;
  const done = option(form, form.doneOptionId);
  return isDoneLike(review.name) || (done != null && done.id === review.id);
}

export function canSaveProjectSetup(form: MappingInput): boolean {
  return (
    selectedProject(form)?.statusField != null &&
    form.readyOptionId !== '' &&
    form.inProgressOptionId !== '' &&
    form.reviewOptionId !== '' &&
    (form.doneTransitionMode !== 'afterPullRequestMerge' || form.doneOptionId !== '') &&
    !reviewMappedToDone(form) &&
    form.assigneeLogin.trim() !== '' &&
    form.baseBranch.trim() !== '' &&
    form.branchPattern.trim() !== ''
  );
}

export function repositoryMatchesFilter(repository: GitHubRepositorySummary, filter: string): boolean {
  const needle = filter.trim().toLowerCase();
  if (!needle) return true;
  return [repository.owner, repository.name, repository.fullName, repository.defaultBranch, repository.description].some(
    (field) => (field ?? '').toLowerCase().includes(needle),
  );
}

/** Two letters for a name: the first letters of its first two parts, else its first two characters. */
export function initials(name: string): string {
  const parts = name.split(/[-_\s@.]+/).filter((part) => part.length > 0);
  const letters = parts.length >= 2 ? parts[0][0] + parts[1][0] : name.slice(0, 2);
  return letters.toUpperCase();
}

/** The first text that is not blank after trimming, else the empty text. */
export function firstNonBlank(...values: (string | null | undefined)[]): string {
  return values.find((value) => value != null && value.trim() !== '') ?? '';
}
