import { errorText } from '../lib/bridge';
import { commands } from '../lib/commands';
import { ASSIGNEE_MESSAGE, GITHUB_CONNECTION_WAIT_MS } from '../lib/pageValues';
import { confirmed, RESET_GITHUB_QUESTION } from '../lib/confirm';
import type { GitHubConnectionMode, GitHubProjectAutomationPolicy, GitHubProjectSummary, GitHubReadyTask } from '../lib/records';
import { autoMapProject, formFromPolicy, selectedProject } from '../setup/logic';
import {
  ACTIVE_TASK,
  always,
  busyWhile,
  patch,
  request,
  storeAnswer,
  takeAnswer,
  takeConnection,
  type Live,
  type WorkbenchContext,
} from './context';
import { probeControlPlane } from './controlPlaneReach';
import { clearGroup, initialGroups } from './state';

// ---------------------------------------------------------------------------------------------
// GitHub connection
// ---------------------------------------------------------------------------------------------

export const modeTitles: Record<GitHubConnectionMode, string> = {
  organizationApp: 'Organization GitHub App',
  personalAuthorization: 'Personal GitHub',
  localPrivate: 'Local private',
};

export function modeTitle(mode: string): string {
  return modeTitles[mode as GitHubConnectionMode] ?? 'GitHub connection mode';
}

/** A failed GitHub command's text, marked so that it shows in the error tone. */
const failed = (message: string) => ({ message, failedMessage: message });

const stopPolls = { appPolling: false, appPollStartedAt: null, personalPolling: false, personalPollStartedAt: null };

// The kinds of the GitHub connection's loads. Each load takes its ticket as it is sent, and the
// actions that answer the same value (a mode saved, a connection reset) take theirs at their
// answer: the status loads, the poll ticks that do not wait for each other and the buttons
// overlap, and an older answer never replaces a newer one.
const MODE = 'github.mode';
const APP_STATUS = 'github.appStatus';
const PERSONAL_STATUS = 'github.personalStatus';

export async function loadGitHubConnectionMode(ctx: WorkbenchContext, live: Live = always) {
  if (ctx.mock()) return;
  const inOrder = request(ctx, MODE, 'inOrder');
  const done = busyWhile(ctx, 'github', 'modeBusy');
  try {
    const answer = await commands.githubConnectionModeGet();
    if (live() && inOrder()) patch(ctx, 'github', { mode: answer.mode });
  } catch (error) {
    if (live() && inOrder()) patch(ctx, 'github', failed(errorText(error, 'Could not load the GitHub connection mode.')));
  } finally {
    done();
  }
}

export async function saveGitHubConnectionMode(ctx: WorkbenchContext, mode: GitHubConnectionMode) {
  if (ctx.mock()) {
    patch(ctx, 'github', { mode, message: `${modeTitle(mode)} selected for mock mode.` });
    return;
  }
  const done = busyWhile(ctx, 'github', 'modeBusy');
  patch(ctx, 'github', { message: null });
  patch(ctx, 'repositories', { message: null });
  patch(ctx, 'project', { message: null });
  try {
    const answer = await commands.githubConnectionModeSave(mode);
    takeAnswer(ctx, MODE);
    patch(ctx, 'github', { mode: answer.mode, message: `${modeTitle(answer.mode)} selected.`, ...stopPolls });
  } catch (error) {
    patch(ctx, 'github', failed(errorText(error, 'Could not save the GitHub connection mode.')));
  } finally {
    done();
  }
}

export async function loadGitHubAppStatus(ctx: WorkbenchContext, live: Live = always) {
  if (ctx.mock()) return patch(ctx, 'github', { message: 'Mock mode keeps GitHub status local.' });
  const inOrder = request(ctx, APP_STATUS, 'inOrder');
  const done = busyWhile(ctx, 'github');
  patch(ctx, 'github', { message: null });
  try {
    const appStatus = await commands.githubConnectionStatus(ctx.userId);
    if (!live() || !inOrder()) return;
    const settled =
      appStatus.connection != null || appStatus.status === 'approvalRequested' || appStatus.status === 'notConnected';
    patch(ctx, 'reach', { unreachable: false });
    patch(ctx, 'github', {
      appStatus,
      message: appStatus.message,
      ...(settled ? { appPolling: false, appPollStartedAt: null } : {}),
    });
  } catch (error) {
    if (live() && inOrder()) {
      patch(ctx, 'github', failed(errorText(error, 'Could not load GitHub connection status.')));
      void probeControlPlane(ctx);
    }
  } finally {
    done();
  }
}

export async function loadPersonalGitHubStatus(ctx: WorkbenchContext, live: Live = always) {
  if (ctx.mock()) return patch(ctx, 'github', { message: 'Mock mode keeps Personal GitHub status local.' });
  const inOrder = request(ctx, PERSONAL_STATUS, 'inOrder');
  const done = busyWhile(ctx, 'github');
  patch(ctx, 'github', { message: null });
  try {
    const personalStatus = await commands.githubPersonalConnectionStatus(ctx.userId);
    if (!live() || !inOrder()) return;
    const settled =
      personalStatus.connection != null || personalStatus.status === 'notConnected' || personalStatus.status === 'expired';
    patch(ctx, 'reach', { unreachable: false });
    patch(ctx, 'github', {
      personalStatus,
      message: personalStatus.message,
      ...(settled ? { personalPolling: false, personalPollStartedAt: null } : {}),
    });
  } catch (error) {
    if (live() && inOrder()) {
      patch(ctx, 'github', failed(errorText(error, 'Could not load Personal GitHub connection status.')));
      void probeControlPlane(ctx);
    }
  } finally {
    done();
  }
}

export function refreshGitHubConnection(ctx: WorkbenchContext) {
  const { mode } = ctx.get().github;
  if (mode === 'personalAuthorization') return loadPersonalGitHubStatus(ctx);
  if (mode === 'organizationApp') return loadGitHubAppStatus(ctx);
  return Promise.resolve();
}

export async function startGitHubConnection(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'github', { message: 'Mock mode does not open external GitHub flows.' });
  const personal = ctx.get().github.mode === 'personalAuthorization';
  const done = busyWhile(ctx, 'github');
  patch(ctx, 'github', { message: null });
  try {
    const answer = personal
      ? await commands.githubPersonalConnectionStart(ctx.userId)
      : await commands.githubConnectionStart(ctx.userId);
    const started = answer.configured === true;
    patch(ctx, 'github', {
      message: answer.message,
      ...(started && personal ? { personalPolling: true, personalPollStartedAt: Date.now() } : {}),
      ...(started && !personal ? { appPolling: true, appPollStartedAt: Date.now() } : {}),
    });
  } catch (error) {
    patch(ctx, 'github', failed(errorText(error, 'Could not start GitHub connection.')));
  } finally {
    done();
  }
}

/** Empties the repository step and the Project Status setup behind it. */
export function clearRepositories(ctx: WorkbenchContext) {
  ctx.set((state) => {
    const next = clearGroup(state, 'project');
    return {
      ...next,
      repositories: { ...state.repositories, list: [], selected: null, chosenId: '' },
    };
  });
}

export async function resetGitHubConnection(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'github', { message: 'Mock mode does not reset real GitHub connection state.' });
  if (!confirmed(RESET_GITHUB_QUESTION)) return;
  const done = busyWhile(ctx, 'github');
  patch(ctx, 'github', { appPolling: false, appPollStartedAt: null, message: null });
  clearRepositories(ctx);
  patch(ctx, 'repositories', { message: null });
  try {
    const appStatus = await commands.githubConnectionReset(ctx.userId);
    takeAnswer(ctx, APP_STATUS);
    patch(ctx, 'github', { appStatus, message: appStatus.message });
  } catch (error) {
    patch(ctx, 'github', failed(errorText(error, 'Could not reset GitHub connection.')));
  } finally {
    done();
  }
}

/** One tick of a connection poll loop; `live` tells whether the loop still runs. */
export async function connectionPollTick(ctx: WorkbenchContext, personal: boolean, startedAt: number, live: Live) {
  if (Date.now() - startedAt > GITHUB_CONNECTION_WAIT_MS) {
    patch(
      ctx,
      'github',
      personal
        ? {
            personalPolling: false,
            personalPollStartedAt: null,
            message:
              'Personal GitHub did not complete authorization. If the browser window was closed, click Connect personal GitHub to start again.',
          }
        : {
            appPolling: false,
            appPollStartedAt: null,
            message:
              'GitHub did not complete the connection. If the browser window was closed, click Connect GitHub to start again.',
          },
    );
    return;
  }
  // The timer does not wait for a tick's answer: the ticks and the status loads take their answers in order.
  const inOrder = request(ctx, personal ? PERSONAL_STATUS : APP_STATUS, 'inOrder');
  try {
    if (personal) {
      const personalStatus = await commands.githubPersonalConnectionStatus(ctx.userId);
      if (!live() || !inOrder()) return;
      const done = personalStatus.connection != null;
      patch(ctx, 'github', {
        personalStatus,
        message: personalStatus.message,
        ...(done ? { personalPolling: false, personalPollStartedAt: null } : {}),
      });
    } else {
      const appStatus = await commands.githubConnectionStatus(ctx.userId);
      if (!live() || !inOrder()) return;
      const done = appStatus.connection != null || appStatus.status === 'approvalRequested';
      patch(ctx, 'github', {
        appStatus,
        message: appStatus.message,
        ...(done ? { appPolling: false, appPollStartedAt: null } : {}),
      });
    }
  } catch (error) {
    if (!live() || !inOrder()) return;
    patch(ctx, 'github', {
      ...failed(
        errorText(
          error,
          personal ? 'Could not refresh Personal GitHub connection status.' : 'Could not refresh GitHub connection status.',
        ),
      ),
      ...(personal ? { personalPolling: false, personalPollStartedAt: null } : { appPolling: false, appPollStartedAt: null }),
    });
  }
}

// ---------------------------------------------------------------------------------------------
// Repository
// ---------------------------------------------------------------------------------------------

export async function loadRepositories(ctx: WorkbenchContext, live: Live = always) {
  if (ctx.mock()) return patch(ctx, 'repositories', { message: 'Mock mode uses fixture repositories.' });
  // A selection answered meanwhile is newer than this list's word on the selected repository.
  const inOrder = request(ctx, 'repositories', 'inOrder');
  const done = busyWhile(ctx, 'repositories');
  patch(ctx, 'repositories', { message: null });
  try {
    const answer = await commands.githubRepositoriesList(ctx.userId);
    if (!live() || !inOrder()) return;
    patch(ctx, 'repositories', {
      list: answer.repositories ?? [],
      selected: answer.selectedRepository ?? null,
      chosenId: answer.selectedRepository ? String(answer.selectedRepository.id) : '',
      message: answer.message,
    });
    takeConnection(ctx, answer.connection);
  } catch (error) {
    if (live() && inOrder()) patch(ctx, 'repositories', { message: errorText(error, 'Could not load GitHub repositories.') });
  } finally {
    done();
  }
}

export async function selectRepository(ctx: WorkbenchContext, repositoryId?: number): Promise<boolean> {
  const id = repositoryId ?? Number(ctx.get().repositories.chosenId);
  if (!Number.isFinite(id) || id <= 0) {
    patch(ctx, 'repositories', { message: 'Choose a repository first.' });
    return false;
  }
  if (ctx.mock()) {
    patch(ctx, 'repositories', { message: 'Mock mode keeps repository selection in the fixture.' });
    return true;
  }
  const done = busyWhile(ctx, 'repositories');
  patch(ctx, 'repositories', { message: null });
  try {
    const answer = await commands.githubRepositorySelect(ctx.userId, id);
    const selected = answer.selectedRepository;
    storeAnswer(ctx, 'repositories', { selected, chosenId: String(selected.id), message: answer.message });
    patch(ctx, 'project', { baseBranch: selected.defaultBranch || 'main' });
    takeConnection(ctx, answer.connection);
    return true;
  } catch (error) {
    patch(ctx, 'repositories', { message: errorText(error, 'Could not select GitHub repository.') });
    return false;
  } finally {
    done();
  }
}

// ---------------------------------------------------------------------------------------------
// Project Status
// ---------------------------------------------------------------------------------------------

export function resetProjectSetup(ctx: WorkbenchContext) {
  ctx.set((state) => clearGroup(state, 'project'));
}

export function chooseProject(ctx: WorkbenchContext, projectId: string) {
  const { project, repositories } = ctx.get();
  const chosen = project.projects.find((candidate) => candidate.id === projectId);
  if (!chosen) return patch(ctx, 'project', { projectId: '' });
  patch(ctx, 'project', autoMapProject(chosen, project.preferredAssigneeLogin, repositories.selected?.defaultBranch));
}

function emptyForm(defaultBranch: string | null | undefined) {
  const fresh = initialGroups().project;
  return {
    projectId: '',
    readyOptionId: '',
    inProgressOptionId: '',
    reviewOptionId: '',
    doneOptionId: '',
    baseBranch: defaultBranch || 'main',
    branchPattern: fresh.branchPattern,
    pullRequestMode: fresh.pullRequestMode,
    pullRequestDraft: fresh.pullRequestDraft,
    reviewTransitionMode: fresh.reviewTransitionMode,
    doneTransitionMode: fresh.doneTransitionMode,
  };
}

export async function loadProjects(ctx: WorkbenchContext, live: Live = always) {
  if (ctx.mock()) return patch(ctx, 'project', { message: 'Mock mode uses fixture GitHub Projects.' });
  const repository = ctx.get().repositories.selected;
  if (!repository) return resetProjectSetup(ctx);
  // A save answered meanwhile is newer than this list's policy and form.
  const inOrder = request(ctx, 'project', 'inOrder');
  const done = busyWhile(ctx, 'project');
  patch(ctx, 'project', { message: null });
  try {
    const answer = await commands.githubProjectsList(ctx.userId);
    if (!live() || !inOrder()) return;
    const preferred = answer.preferredAssigneeLogin ?? '';
    const projects: GitHubProjectSummary[] = answer.projects ?? [];
    const policy = answer.automationPolicy ?? null;
    const listed = policy != null && projects.some((project) => project.id === policy.projectId);
    const form = listed
      ? formFromPolicy(policy)
      : projects.length > 0
        ? autoMapProject(projects[0], preferred, repository.defaultBranch)
        : { ...emptyForm(repository.defaultBranch), assigneeLogin: preferred };
    patch(ctx, 'project', { preferredAssigneeLogin: preferred, projects, policy, ...form, message: answer.message });
    takeConnection(ctx, answer.connection);
  } catch (error) {
    if (live() && inOrder()) patch(ctx, 'project', { message: errorText(error, 'Could not load GitHub Projects.') });
  } finally {
    done();
  }
}

export async function saveProjectStatusSetup(ctx: WorkbenchContext): Promise<GitHubProjectAutomationPolicy | null> {
  const form = ctx.get().project;
  const project = selectedProject(form);
  if (!project?.statusField) {
    patch(ctx, 'project', { message: 'Choose a GitHub Project with a Status field first.' });
    return null;
  }
  if (ctx.mock()) {
    patch(ctx, 'project', { message: 'Mock mode keeps Project Status setup local.' });
    return form.policy;
  }
  const done = busyWhile(ctx, 'project');
  patch(ctx, 'project', { message: null });
  try {
    const answer = await commands.githubProjectAutomationSave({
      userId: ctx.userId,
      projectId: project.id,
      statusFieldId: project.statusField.id,
      readyStatusOptionId: form.readyOptionId,
      inProgressStatusOptionId: form.inProgressOptionId,
      reviewStatusOptionId: form.reviewOptionId,
      doneStatusOptionId: form.doneOptionId === '' ? null : form.doneOptionId,
      mainBranch: form.baseBranch,
      branchNamePattern: form.branchPattern,
      assigneeLogin: form.assigneeLogin.trim(),
      pullRequestMode: form.pullRequestMode,
      pullRequestDraft: form.pullRequestDraft,
      reviewTransitionMode: form.reviewTransitionMode,
      doneTransitionMode: form.doneTransitionMode,
    });
    const policy = answer.automationPolicy;
    storeAnswer(ctx, 'project', {
      policy,
      preferredAssigneeLogin: answer.preferredAssigneeLogin ?? '',
      ...formFromPolicy(policy),
      message: answer.message,
    });
    takeConnection(ctx, answer.connection);
    clearTasks(ctx);
    return policy;
  } catch (error) {
    patch(ctx, 'project', { message: errorText(error, 'Could not save Project Status setup.') });
    return null;
  } finally {
    done();
  }
}

// ---------------------------------------------------------------------------------------------
// Task intake
// ---------------------------------------------------------------------------------------------

export function clearTasks(ctx: WorkbenchContext) {
  ctx.set((state) => clearGroup(state, 'tasks'));
}

export async function pollTasks(ctx: WorkbenchContext, quiet: boolean, live: Live = always) {
  if (ctx.mock()) {
    if (!quiet) patch(ctx, 'tasks', { tone: 'success', message: 'Mock mode uses fixture tasks.' });
    return null;
  }
  const policy = ctx.get().project.policy;
  if (!policy) {
    clearTasks(ctx);
    return null;
  }
  if (!policy.assigneeLogin) {
    clearTasks(ctx);
    if (!quiet) patch(ctx, 'tasks', { tone: 'warning', message: ASSIGNEE_MESSAGE });
    return null;
  }
  // The 60 s loop and the explicit polls overlap, and a claim or a pull request's answer may land
  // between a poll's request and its answer: an older answer never replaces a newer one.
  const inOrder = request(ctx, ACTIVE_TASK, 'inOrder');
  const done = busyWhile(ctx, 'tasks');
  if (!quiet) patch(ctx, 'tasks', { message: null });
  try {
    const answer = await commands.githubProjectTasksPoll(ctx.userId);
    if (!live() || !inOrder()) return null;
    const found = (answer.tasks?.length ?? 0) > 0 || answer.activeTask != null;
    patch(ctx, 'tasks', {
      ready: answer.tasks ?? [],
      active: answer.activeTask ?? null,
      rules: answer.rules ?? [],
      polledAt: answer.polledAt ?? null,
      polled: { ready: answer.tasks ?? [], active: answer.activeTask ?? null },
      pollFailure: null,
      tone: found ? 'success' : 'warning',
      message: answer.message,
    });
    if (answer.automationPolicy) patch(ctx, 'project', { policy: answer.automationPolicy });
    takeConnection(ctx, answer.connection);
    return answer;
  } catch (error) {
    if (live() && inOrder()) {
      const message = errorText(error, 'Could not poll GitHub tasks.');
      patch(ctx, 'tasks', { tone: 'error', message, pollFailure: { at: Math.floor(Date.now() / 1000), message } });
    }
    return null;
  } finally {
    done();
  }
}

export async function claimTask(ctx: WorkbenchContext, task: GitHubReadyTask) {
  const policy = ctx.get().project.policy;
  if (ctx.mock()) {
    patch(ctx, 'tasks', (tasks) => ({
      ready: tasks.ready.filter((candidate) => candidate.projectItemId !== task.projectItemId),
      active: {
        ...task,
        userId: ctx.userId,
        statusName: policy?.inProgressStatusName ?? task.statusName,
        statusOptionId: policy?.inProgressStatusOptionId ?? null,
        assigneeLogin: task.assignees[0] ?? policy?.assigneeLogin ?? null,
        projectId: policy?.projectId ?? null,
        projectTitle: policy?.projectTitle ?? null,
        claimedAt: Math.floor(Date.now() / 1000),
      },
      tone: 'success' as const,
      message: `Claimed mock task #${task.number}.`,
    }));
    return;
  }
  if (!policy?.assigneeLogin) return patch(ctx, 'tasks', { tone: 'warning', message: ASSIGNEE_MESSAGE });
  // One claim at a time, whatever asks for a second (the buttons wait too).
  if (ctx.get().tasks.claimingId != null) return;
  patch(ctx, 'tasks', { claimingId: task.projectItemId, message: null });
  try {
    const answer = await commands.githubProjectTaskClaim(ctx.userId, task.projectItemId);
    takeAnswer(ctx, ACTIVE_TASK);
    patch(ctx, 'project', { policy: answer.automationPolicy });
    patch(ctx, 'tasks', (tasks) => ({
      active: answer.activeTask,
      ready: tasks.ready.filter((candidate) => candidate.projectItemId !== task.projectItemId),
      tone: 'success' as const,
      message: answer.message,
    }));
    takeConnection(ctx, answer.connection);
  } catch (error) {
    patch(ctx, 'tasks', { tone: 'error', message: errorText(error, 'Could not claim GitHub task.') });
  } finally {
    patch(ctx, 'tasks', { claimingId: null });
  }
}
