import { errorText } from '../lib/bridge';
import { commands } from '../lib/commands';
import { environmentLabelForApiUrl } from '../lib/environments';
import { confirmed, RESET_ENVIRONMENT_QUESTION, switchEnvironmentQuestion } from '../lib/confirm';
import { buildMockFixture } from '../lib/mockFixture';
import { formFromPolicy } from '../setup/logic';
import { always, patch, type Live, type WorkbenchContext } from './context';
import { clearGroup, initialGroups, type WorkbenchState } from './state';

export async function loadDeveloperState(ctx: WorkbenchContext, live: Live = always) {
  try {
    const [settings, access] = await Promise.all([
      commands.controlPlaneSettingsGet(),
      commands.developerOptionsAccessGet(),
    ]);
    if (live()) patch(ctx, 'developer', { settings, access });
  } catch (error) {
    if (live())
      patch(ctx, 'developer', { tone: 'error', message: errorText(error, 'Could not load Developer Options state.') });
  }
}

/** Back to a fresh setup: GitHub, repositories, project, task intake and every active-task group. */
export function resetWorkbench(state: WorkbenchState): WorkbenchState {
  const fresh = initialGroups();
  let next: WorkbenchState = {
    ...state,
    github: fresh.github,
    repositories: fresh.repositories,
    view: { section: 'setup', step: 'ai' },
  };
  next = clearGroup(next, 'project');
  next = clearGroup(next, 'workspace');
  next = {
    ...next,
    workspace: { ...next.workspace, candidate: fresh.workspace.candidate },
    prStatus: fresh.prStatus,
    prFeedback: fresh.prFeedback,
  };
  return next;
}

export type DeveloperActions = {
  setMockMode(on: boolean): void;
  signOut(): void;
};

async function run<T>(
  ctx: WorkbenchContext,
  command: () => Promise<T>,
  fallback: string,
  done: (answer: T) => void,
): Promise<void> {
  patch(ctx, 'developer', { busy: true, message: null });
  try {
    done(await command());
  } catch (error) {
    patch(ctx, 'developer', { tone: 'error', message: errorText(error, fallback) });
  } finally {
    patch(ctx, 'developer', { busy: false });
  }
}

export function switchEnvironment(ctx: WorkbenchContext, actions: DeveloperActions, apiUrl: string) {
  if (ctx.mock())
    return patch(ctx, 'developer', { tone: 'error', message: 'Disable mock mode before switching environments.' });
  if (!confirmed(switchEnvironmentQuestion(environmentLabelForApiUrl(apiUrl)))) return;
  return run(ctx, () => commands.developerEnvironmentSwitch(apiUrl), 'Could not switch environment.', (settings) => {
    actions.setMockMode(false);
    ctx.set(resetWorkbench);
    patch(ctx, 'developer', {
      settings,
      tone: 'success',
      message: `Environment switched to ${environmentLabelForApiUrl(settings.apiUrl)}. Sign in again for this environment.`,
    });
    actions.signOut();
  });
}

export function resetEnvironment(ctx: WorkbenchContext, actions: DeveloperActions) {
  if (ctx.mock())
    return patch(ctx, 'developer', { tone: 'error', message: 'Disable mock mode before resetting environment state.' });
  if (!confirmed(RESET_ENVIRONMENT_QUESTION)) return;
  return run(ctx, () => commands.developerEnvironmentReset(), 'Could not reset environment state.', (settings) => {
    actions.setMockMode(false);
    ctx.set(resetWorkbench);
    patch(ctx, 'developer', {
      settings,
      tone: 'success',
      message: 'Environment state reset. Sign in again before continuing.',
    });
    actions.signOut();
  });
}

export function checkApi(ctx: WorkbenchContext) {
  if (ctx.mock())
    return patch(ctx, 'developer', { tone: 'success', message: 'Mock mode is active. No API request was sent.' });
  return run(ctx, () => commands.controlPlaneCheck(), 'Could not check the control-plane API.', (answer) =>
    patch(ctx, 'developer', {
      settings: answer.settings,
      tone: 'success',
      message: `API check succeeded. Persistence: ${answer.capabilities.persistence.mode}.`,
    }),
  );
}

export function registerDevice(ctx: WorkbenchContext) {
  if (ctx.mock())
    return patch(ctx, 'developer', {
      tone: 'success',
      message: 'Mock mode is active. No device registration request was sent.',
    });
  return run(ctx, () => commands.controlPlaneRegister(), 'Could not register this device.', (answer) =>
    patch(ctx, 'developer', {
      settings: answer.settings,
      tone: 'success',
      message: `Device registered as ${answer.registration.installationId}.`,
    }),
  );
}

export function forgetTesterAccess(ctx: WorkbenchContext) {
  if (ctx.mock())
    return patch(ctx, 'developer', { tone: 'error', message: 'Disable mock mode before forgetting tester access.' });
  return run(ctx, () => commands.developerOptionsAccessForget(), 'Could not forget tester access.', (access) =>
    patch(ctx, 'developer', { access, tone: 'success', message: 'Remembered tester access cleared on this device.' }),
  );
}

/** Every group filled from the fixture for this user; the view opens the active task. */
export function loadMockFixture(state: WorkbenchState, userId: string): WorkbenchState {
  const f = buildMockFixture(userId);
  const fresh = initialGroups();
  const policy = f.automationPolicy;
  return {
    ...state,
    ai: { ...fresh.ai, readiness: f.aiReadiness, message: 'Codex account runtime is available in browser preview.' },
    github: { ...fresh.github, mode: 'organizationApp', appStatus: f.githubStatus, message: f.githubStatus.message },
    repositories: {
      ...fresh.repositories,
      filter: state.repositories.filter,
      list: f.repositories,
      selected: f.selectedRepository,
      chosenId: String(f.selectedRepository.id),
      message: 'Browser preview loaded with repositories selected from the GitHub App installation.',
    },
    project: {
      ...fresh.project,
      projects: f.projects,
      ...formFromPolicy(policy),
      preferredAssigneeLogin: policy.assigneeLogin ?? '',
      policy,
      message: 'Project Status setup is saved for the preview repository.',
    },
    tasks: {
      ...fresh.tasks,
      filter: state.tasks.filter,
      ready: f.readyTasks,
      active: f.activeTask,
      rules: f.taskRules,
      polledAt: f.polledAt,
      polled: { ready: f.readyTasks, active: f.activeTask },
      tone: 'success',
      message: 'Polling preview: 3 eligible issues, 1 active task, 1 skipped by assignee filter.',
    },
    workspace: {
      ...fresh.workspace,
      link: f.activeTaskWorkspaceLink,
      workspace: f.activeTaskWorkspace,
      scan: f.activeTaskScan,
      trust: f.activeTaskWorkspaceTrust,
      candidate: { workspace: f.activeTaskWorkspace, trust: f.activeTaskWorkspaceTrust, busy: false },
      tone: 'success',
      message: 'Read-only workspace scan loaded for browser preview.',
    },
    branch: {
      ...fresh.branch,
      result: f.activeTaskBranchPreflight,
      tone: 'success',
      message: 'Branch preflight is clean. Branch creation remains approval-gated.',
    },
    approvals: {
      ...fresh.approvals,
      items: f.activeTaskActions,
      previews: f.activeTaskPreviews,
      tone: 'warning',
      message: 'Preview queue contains implementation, patch, validation, push, and PR gates.',
    },
    plan: {
      ...fresh.plan,
      plan: f.activeTaskWorkPlan,
      tone: 'success',
      message: 'Work plan loaded from the claimed task and workspace scan.',
    },
    context: {
      ...fresh.context,
      pack: f.activeTaskFileContextPack,
      tone: 'success',
      message: 'File context pack is read-only and bounded.',
    },
    proposal: {
      ...fresh.proposal,
      proposal: f.activeTaskImplementationProposal,
      tone: 'success',
      message: 'Implementation proposal approved in the preview approval queue.',
    },
    patch: {
      ...fresh.patch,
      preview: f.activeTaskPatchPreview,
      tone: 'warning',
      message: 'Patch preview is queued and awaiting approval.',
    },
    validation: {
      ...fresh.validation,
      summary: f.activeTaskChangeSummary,
      commitMessage: f.activeTaskChangeSummary.commitMessage,
      tone: 'warning',
      message: 'Validation and commit are staged behind approvals.',
    },
    push: {
      ...fresh.push,
      preflight: f.activeTaskPushPreflight,
      proposal: f.activeTaskPushPrProposal,
      tone: 'warning',
      message: 'Push and PR proposal are ready but gated.',
    },
    prStatus: fresh.prStatus,
    prFeedback: fresh.prFeedback,
    feedbackPlan: fresh.feedbackPlan,
    feedbackFix: fresh.feedbackFix,
    feedbackPatch: fresh.feedbackPatch,
    view: { section: 'task' },
  };
}
