// What the Workbench loads, and when: the developer state and execution policy per user, the setup
// chain (GitHub connection, repositories, projects, ready tasks) as each link appears, the active
// task's stages, and the GitHub connection pollers while a browser connection runs.
import { useEffect, useRef } from 'react';
import { ASSIGNEE_MESSAGE, GITHUB_CONNECTION_POLL_MS, TASK_POLL_MS } from '../lib/pageValues';
import { loadAiProviderSetup } from './aiHandlers';
import { patch, type WorkbenchContext } from './context';
import { loadDeveloperState, loadMockFixture } from './developerHandlers';
import { useLiveEffect } from './liveEffect';
import { loadExecutionPolicy } from './policyHandlers';
import * as setup from './setupHandlers';
import type { WorkbenchState } from './state';
import { useTaskEffects } from './taskEffects';

export function useWorkbenchLoads(ctx: WorkbenchContext, state: WorkbenchState, mock: boolean) {
  const userId = ctx.userId;
  useLiveEffect((live) => void loadDeveloperState(ctx, live), [mock, userId]);
  useLiveEffect((live) => void loadExecutionPolicy(ctx, live), [mock, userId]);

  useEffect(() => {
    if (mock) ctx.set((s) => loadMockFixture(s, userId));
  }, [mock, state.fixtureGeneration, userId, ctx]);

  useSetupLoads(ctx, state, mock);
  // The active task's stages load from here; without a task they are cleared.
  useTaskEffects(ctx, state, mock);
  useConnectionPollers(ctx, state);
}

/** Each link of the setup chain loads once the one before it is there, and is cleared without it. */
function useSetupLoads(ctx: WorkbenchContext, state: WorkbenchState, mock: boolean) {
  const userId = ctx.userId;
  useLiveEffect(
    (live) => {
      if (mock) return;
      void setup.loadGitHubConnectionMode(ctx, live);
      void loadAiProviderSetup(ctx, live);
    },
    [mock, userId],
  );
  useReadinessOnOpen(ctx, state, mock);

  const mode = state.github.mode;
  const reachAttempt = state.reach.attempt;
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (mode === 'personalAuthorization') void setup.loadPersonalGitHubStatus(ctx, live);
      else if (mode === 'organizationApp') void setup.loadGitHubAppStatus(ctx, live);
    },
    [mode, mock, userId, reachAttempt],
  );

  const installationId = state.github.appStatus?.connection?.installationId;
  const verification = state.github.appStatus?.connection?.verificationStatus;
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (mode !== 'organizationApp' || verification !== 'verified') setup.clearRepositories(ctx);
      else void setup.loadRepositories(ctx, live);
    },
    [mode, installationId, verification, mock, userId],
  );

  const repositoryId = state.repositories.selected?.id ?? null;
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (mode !== 'organizationApp' || repositoryId == null) setup.resetProjectSetup(ctx);
      else void setup.loadProjects(ctx, live);
    },
    [mode, repositoryId, mock, userId],
  );

  const policy = state.project.policy;
  const assignee = policy?.assigneeLogin ?? null;
  useLiveEffect(
    (live) => {
      if (mock) return;
      if (mode !== 'organizationApp' || repositoryId == null || policy == null) return setup.clearTasks(ctx);
      if (!assignee) {
        setup.clearTasks(ctx);
        patch(ctx, 'tasks', { tone: 'warning', message: ASSIGNEE_MESSAGE });
        return;
      }
      void setup.pollTasks(ctx, true, live);
      const timer = window.setInterval(() => void setup.pollTasks(ctx, true, live), TASK_POLL_MS);
      return () => window.clearInterval(timer);
    },
    [assignee, policy?.projectId, policy?.readyStatusOptionId, mode, repositoryId, mock, userId],
  );
}

/** The open screen that states the AI readiness: the AI Provider step, the Plan stage, or none. */
function readinessScreen(state: Pick<WorkbenchState, 'view' | 'selectedStepId' | 'tasks'>): 'ai' | 'plan' | null {
  const { view } = state;
  if (view.section === 'setup') return view.step === 'ai' ? 'ai' : null;
  return view.section === 'task' && state.tasks.active != null && state.selectedStepId === 'plan' ? 'plan' : null;
}

/**
 * The readiness is read again each time the AI Provider step or the Plan stage is opened: the
 * Codex sign-in changes outside the window, and both say what the last answer found. The first
 * read at start is the setup chain's.
 */
function useReadinessOnOpen(ctx: WorkbenchContext, state: WorkbenchState, mock: boolean) {
  const screen = readinessScreen(state);
  const shown = useRef(screen);
  useEffect(() => {
    const opened = screen != null && screen !== shown.current;
    shown.current = screen;
    if (opened && !mock) void loadAiProviderSetup(ctx);
  }, [screen, mock, ctx]);
}

/** While a browser connection runs, its status is asked for again every poll interval. */
function useConnectionPollers(ctx: WorkbenchContext, state: WorkbenchState) {
  const { mode, appPolling, appPollStartedAt, personalPolling, personalPollStartedAt } = state.github;
  useConnectionPoller(ctx, false, appPolling && mode === 'organizationApp', appPollStartedAt);
  useConnectionPoller(ctx, true, personalPolling && mode === 'personalAuthorization', personalPollStartedAt);
}

function useConnectionPoller(ctx: WorkbenchContext, personal: boolean, running: boolean, startedAt: number | null) {
  useLiveEffect(
    (live) => {
      if (!running) return;
      const began = startedAt ?? Date.now();
      const timer = window.setInterval(
        () => void setup.connectionPollTick(ctx, personal, began, live),
        GITHUB_CONNECTION_POLL_MS,
      );
      return () => window.clearInterval(timer);
    },
    [running, startedAt, ctx.userId],
  );
}
