// The active task's workspace: linking a checkout, reusing a trusted one, scanning, trust, and the
// approval lists of the linked workspace. Also the shapes every stage handler follows, and what a
// draft left stored.
import { errorText } from '../lib/bridge';
import { commands } from '../lib/commands';
import type { GitHubActiveTask } from '../lib/records';
import type { ActiveTaskWorkPlan, WorkspaceSummary, WorkspaceTrust } from '../lib/schemas';
import { nowSeconds } from '../lib/time';
import { draftReport, storedDraft, type StoredDraft } from '../task/gates';
import { describeWorkspaceMatch, repositoryFromRemoteUrl } from '../task/workspace';
import { loadAiProviderSetup } from './aiHandlers';
import { always, busyWhile, patch, request, takeAnswer, type Live, type WorkbenchContext } from './context';
import { clearGroup, resetGroup, type GroupName, type Tone, type WorkbenchGroups } from './state';

type Told = { tone: Tone; message: string };
export type StageGroup = Exclude<GroupName, 'developer' | 'ai' | 'github' | 'repositories' | 'project' | 'tasks' | 'reach'>;

/** Resets a stage and every stage after it. */
export function resetStage(ctx: WorkbenchContext, name: GroupName) {
  ctx.set((state) => clearGroup(state, name));
}

/** Resets only this stage (a reload rule whose input is missing). */
export function resetStageOnly(ctx: WorkbenchContext, name: GroupName) {
  ctx.set((state) => resetGroup(state, name));
}

/** The failure text the last failed load of each stage showed. */
const failures = new WeakMap<WorkbenchContext['set'], Map<string, string>>();
function failed(ctx: WorkbenchContext): Map<string, string> {
  let texts = failures.get(ctx.set);
  if (!texts) failures.set(ctx.set, (texts = new Map()));
  return texts;
}

/**
 * Loads a saved record into its stage: busy while it runs, quiet loads set no message unless they
 * fail, loud ones report what they loaded; a failure clears the record. An answer whose inputs
 * changed meanwhile is dropped. Mock mode loads nothing: its records come from the fixture.
 */
export async function stageLoad<G extends StageGroup, V>(
  ctx: WorkbenchContext,
  group: G,
  options: {
    quiet: boolean;
    live?: Live;
    /** The kind of the answer's ticket: the group's, unless the group holds records loaded apart. */
    kind?: string;
    fetch: () => Promise<V>;
    store: (value: V) => Partial<WorkbenchGroups[G]>;
    loud: (value: V) => Told;
    fallback: string;
    cleared: Partial<WorkbenchGroups[G]>;
  },
): Promise<V | null> {
  if (ctx.mock()) return null;
  const live = options.live ?? always;
  // Loads of one stage may answer out of order (the scans and git reads behind them run apart):
  // an older answer never replaces what a newer one stored.
  const inOrder = request(ctx, options.kind ?? group, 'inOrder');
  const done = busyWhile(ctx, group);
  if (!options.quiet) patch(ctx, group, { message: null } as Partial<WorkbenchGroups[G]>);
  try {
    const value = await options.fetch();
    if (!live() || !inOrder()) return null;
    // A quiet load says nothing, but a failure an earlier load reported no longer holds.
    const stale = ctx.get()[group].message === failures.get(ctx.set)?.get(group) ? { message: null } : {};
    patch(ctx, group, { ...stale, ...options.store(value), ...(options.quiet ? {} : options.loud(value)) });
    return value;
  } catch (error) {
    if (live() && inOrder()) {
      const message = errorText(error, options.fallback);
      failed(ctx).set(group, message);
      patch(ctx, group, { ...options.cleared, tone: 'error', message } as Partial<WorkbenchGroups[G]>);
    }
    return null;
  } finally {
    done();
  }
}

/** Runs a stage operation: busy, message cleared; its report, or the error text with the fallback. */
export async function stageRun<G extends StageGroup>(
  ctx: WorkbenchContext,
  group: G,
  work: () => Promise<Told | void>,
  fallback: string,
  extra: { start?: Partial<WorkbenchGroups[G]>; end?: Partial<WorkbenchGroups[G]> } = {},
): Promise<boolean> {
  const done = busyWhile(ctx, group);
  patch(ctx, group, { message: null, ...extra.start } as Partial<WorkbenchGroups[G]>);
  try {
    const told = await work();
    if (told) patch(ctx, group, told as Partial<WorkbenchGroups[G]>);
    return true;
  } catch (error) {
    patch(ctx, group, { tone: 'error', message: errorText(error, fallback) } as Partial<WorkbenchGroups[G]>);
    return false;
  } finally {
    patch(ctx, group, { ...extra.end } as Partial<WorkbenchGroups[G]>);
    done();
  }
}

/**
 * After a draft answered a local fallback (Codex not ready, or its run failed): what the store
 * holds for it now, read back through `get` (a fallback never replaces an AI draft saved earlier),
 * and the AI readiness read again, so the AI Provider step and the Plan stage say what holds now.
 */
export async function storedAfterDraft<T extends { id: string; source: string; generatedAt: number }>(
  ctx: WorkbenchContext,
  answer: T,
  get: () => Promise<T | null>,
): Promise<StoredDraft> {
  if (answer.source === 'aiProvider') return 'answer';
  void loadAiProviderSetup(ctx);
  try {
    return storedDraft(answer, await get());
  } catch {
    return 'unknown';
  }
}

/**
 * What a stage says once a draft answered: its own words for an AI draft (`ai`) or a local one
 * (`local`), or, for a local fallback, why Codex did not draft it and what the store holds now.
 */
export async function reportDraft<
  T extends Pick<ActiveTaskWorkPlan, 'source' | 'risks' | 'blockers'> & { id: string; generatedAt: number },
>(ctx: WorkbenchContext, answer: T, what: string, words: { ai: string; local: string }, get: () => Promise<T | null>) {
  const stored = await storedAfterDraft(ctx, answer, get);
  const drafted = {
    tone: answer.blockers.length > 0 ? ('warning' as const) : ('success' as const),
    message: answer.source === 'aiProvider' ? words.ai : words.local,
  };
  return draftReport(answer, what, drafted, stored);
}

/** The linked workspace, or null. */
export const linkedWorkspace = (ctx: WorkbenchContext) => ctx.get().workspace.workspace;

// ---------------------------------------------------------------------------------------------
// Approval lists
// ---------------------------------------------------------------------------------------------

export async function refreshApprovalInbox(ctx: WorkbenchContext, quiet: boolean, live: Live = always) {
  if (ctx.mock()) {
    if (!quiet) patch(ctx, 'approvals', { tone: 'success', message: 'Mock mode keeps approval state local.' });
    return;
  }
  const task = ctx.get().tasks.active;
  const workspace = linkedWorkspace(ctx);
  if (!task || !workspace) return patch(ctx, 'approvals', { items: [], previews: [], records: [] });
  // The previews run apart and may answer after those of a newer refresh (one sent after an action
  // was queued): an older refresh never replaces the lists a newer one brought.
  const inOrder = request(ctx, 'approvals', 'inOrder');
  const done = busyWhile(ctx, 'approvals');
  if (!quiet) patch(ctx, 'approvals', { message: null });
  try {
    const [items, previews, records] = await Promise.all([
      commands.actionQueueList(workspace.id),
      commands.executionPreviewList(workspace.id),
      commands.executionRecordList(workspace.id),
    ]);
    if (!live() || !inOrder()) return;
    patch(ctx, 'approvals', {
      items,
      previews,
      records,
      ...(quiet ? {} : { tone: 'success' as const, message: 'Approval inbox refreshed.' }),
    });
  } catch (error) {
    if (live() && inOrder())
      patch(ctx, 'approvals', {
        items: [],
        previews: [],
        records: [],
        tone: 'error',
        message: errorText(error, 'Could not load approval inbox.'),
      });
  } finally {
    done();
  }
}

/**
 * After a stage queued a gate: what the approval panel said of an earlier decision or run ("Action
 * denied and recorded…", "Git operation finished…") would stand above the new gate as if it were
 * about it, so it goes, unless a decision or run is under way; then the lists are read again.
 */
export async function refreshAfterQueueing(ctx: WorkbenchContext) {
  patch(ctx, 'approvals', (group) => (group.decidingId == null && group.runningId == null ? { message: null } : {}));
  await refreshApprovalInbox(ctx, true);
}

// ---------------------------------------------------------------------------------------------
// Workspace
// ---------------------------------------------------------------------------------------------

function matchMessage(task: GitHubActiveTask, workspace: WorkspaceSummary, scan: Parameters<typeof describeWorkspaceMatch>[2], lead: string) {
  const { tone, detail } = describeWorkspaceMatch(task, workspace, scan);
  return { tone, message: `${lead} ${detail}` };
}

/** Notes a remembered workspace folder that could not be opened. */
function markMissing(ctx: WorkbenchContext, path: string) {
  patch(ctx, 'workspace', (group) => (group.missingPaths.includes(path) ? {} : { missingPaths: [...group.missingPaths, path] }));
}

/** Whether the workspace's folder is known to be gone. */
export function folderMissing(state: { workspace: { missingPaths: string[] } }, workspace: WorkspaceSummary | null): boolean {
  return workspace != null && state.workspace.missingPaths.includes(workspace.path);
}

/** The kind of the loads and actions that set which workspace the active task is linked to. */
export const WORKSPACE_LINK = 'workspace.link';

/**
 * Opens the task's saved link again with its cached scan, or reuses a trusted matching checkout.
 * Loads overlap (a task claimed again, a reload), and a link picked meanwhile is newer than any of
 * them: an older load's answer, success or failure, never replaces what a newer one stored.
 */
export async function loadLinkedWorkspace(ctx: WorkbenchContext, task: GitHubActiveTask, live: Live = always) {
  const inOrder = request(ctx, WORKSPACE_LINK, 'inOrder');
  const current = () => live() && inOrder();
  const done = busyWhile(ctx, 'workspace');
  patch(ctx, 'workspace', { message: null });
  try {
    const link = await commands.githubActiveTaskWorkspaceLinkGet(ctx.userId, task.projectItemId);
    if (!current()) return;
    patch(ctx, 'workspace', { link });
    if (!link) {
      if (await reuseTrustedWorkspace(ctx, task, current)) return;
      if (current()) patch(ctx, 'workspace', { workspace: null, scan: null });
      return;
    }
    let workspace: WorkspaceSummary;
    try {
      workspace = await commands.workspaceOpen(link.workspacePath);
    } catch (error) {
      if (current()) markMissing(ctx, link.workspacePath);
      throw error;
    }
    const scan = await commands.workspaceScanCached(workspace.id);
    if (!current()) return;
    patch(ctx, 'workspace', {
      workspace,
      scan,
      ...(scan
        ? matchMessage(task, workspace, scan, 'Linked workspace loaded.')
        : { tone: 'warning' as const, message: 'Linked workspace loaded. Run Scan to verify repository context.' }),
    });
  } catch (error) {
    if (current())
      patch(ctx, 'workspace', {
        link: null,
        workspace: null,
        scan: null,
        tone: 'error',
        message: errorText(error, 'Could not load the linked workspace.'),
      });
  } finally {
    done();
  }
}

/**
 * Links the first recent workspace that is trusted and whose origin is the task's repository.
 * Untrusted entries are never opened or scanned; a failure with one entry skips it, a failure to
 * list or to read a trust ends the load (it throws).
 */
export async function reuseTrustedWorkspace(ctx: WorkbenchContext, task: GitHubActiveTask, live: Live = always) {
  const recent = await commands.workspaceRecent();
  const expected = task.repositoryFullName.toLowerCase();
  for (const entry of recent) {
    if (!live()) return true;
    const trust = await commands.workspaceTrustGet(entry.id);
    if (!trust.trustedForLocalExecution) continue;
    let opened = false;
    try {
      const workspace = await commands.workspaceOpen(entry.path);
      opened = true;
      const scan = await commands.workspaceScan(workspace.id);
      if (repositoryFromRemoteUrl(scan.git.remoteUrl) !== expected) continue;
      // A load that is no longer current saves nothing: a folder picked meanwhile, or another
      // task, holds the link now, and this save would replace it.
      if (!live()) return true;
      const link = await commands.githubActiveTaskWorkspaceLinkSave(ctx.userId, task.projectItemId, workspace.id);
      if (!live()) return true;
      patch(ctx, 'workspace', {
        link,
        workspace,
        scan,
        trust,
        candidate: { workspace, trust, busy: false },
        ...matchMessage(task, workspace, scan, 'Trusted workspace reused for this task.'),
      });
      return true;
    } catch {
      // This checkout cannot be used; try the next one. One that does not open is gone.
      if (!opened) markMissing(ctx, entry.path);
    }
  }
  return false;
}

export async function pickWorkspace(ctx: WorkbenchContext) {
  if (ctx.mock()) return patch(ctx, 'workspace', { tone: 'success', message: 'Mock mode uses the fixture workspace.' });
  const task = ctx.get().tasks.active;
  if (!task) return;
  const done = busyWhile(ctx, 'workspace');
  patch(ctx, 'workspace', { message: null });
  try {
    const picked = await commands.workspacePickFolder();
    if (!picked) return patch(ctx, 'workspace', { tone: 'warning', message: 'Workspace selection cancelled.' });
    const link = await commands.githubActiveTaskWorkspaceLinkSave(ctx.userId, task.projectItemId, picked.id);
    takeAnswer(ctx, WORKSPACE_LINK);
    const scan = await commands.workspaceScan(picked.id);
    patch(ctx, 'workspace', {
      link,
      workspace: picked,
      scan,
      ...matchMessage(task, picked, scan, 'Workspace linked and scanned.'),
    });
  } catch (error) {
    patch(ctx, 'workspace', { tone: 'error', message: errorText(error, 'Could not link the workspace.') });
  } finally {
    done();
  }
}

export async function scanWorkspace(ctx: WorkbenchContext) {
  if (ctx.mock())
    return patch(ctx, 'workspace', { tone: 'success', message: 'Mock mode keeps the fixture workspace scan.' });
  const task = ctx.get().tasks.active;
  const workspace = linkedWorkspace(ctx);
  if (!task || !workspace) return;
  const done = busyWhile(ctx, 'workspace');
  patch(ctx, 'workspace', { message: null });
  try {
    const scan = await commands.workspaceScan(workspace.id);
    patch(ctx, 'workspace', { scan, ...matchMessage(task, workspace, scan, 'Workspace scanned.') });
    // The queued actions' previews check again against the tree just scanned (a patch's apply check).
    await refreshApprovalInbox(ctx, true);
  } catch (error) {
    patch(ctx, 'workspace', { tone: 'error', message: errorText(error, 'Could not scan the linked workspace.') });
  } finally {
    done();
  }
}

/** The kind of the trust loads, and of the saves whose answers outrank them. */
const TRUST = 'workspace.trust';

export async function loadWorkspaceTrust(ctx: WorkbenchContext, workspaceId: string, quiet: boolean, live: Live = always) {
  const inOrder = request(ctx, TRUST, 'inOrder');
  const current = () => live() && inOrder();
  const done = busyWhile(ctx, 'workspace', 'trustBusy');
  try {
    const trust = await commands.workspaceTrustGet(workspaceId);
    if (!current()) return;
    patch(ctx, 'workspace', { trust });
    if (quiet) {
      if (ctx.get().tasks.active && linkedWorkspace(ctx)?.id === workspaceId) await refreshApprovalInbox(ctx, true, live);
    } else {
      patch(
        ctx,
        'workspace',
        trust.trustedForLocalExecution
          ? { tone: 'success', message: 'Workspace is trusted for approved local execution.' }
          : { tone: 'warning', message: 'Workspace is not trusted for approved local execution.' },
      );
    }
  } catch (error) {
    if (current())
      patch(ctx, 'workspace', { trust: null, tone: 'error', message: errorText(error, 'Could not load workspace trust status.') });
  } finally {
    done();
  }
}

function mockTrust(workspaceId: string, trusted: boolean): WorkspaceTrust {
  const now = nowSeconds();
  return { workspaceId, trustedForLocalExecution: trusted, trustedAt: trusted ? now : null, updatedAt: now };
}

export async function saveWorkspaceTrust(ctx: WorkbenchContext, trusted: boolean) {
  const workspace = linkedWorkspace(ctx);
  if (!workspace) return;
  if (ctx.mock()) {
    const trust = mockTrust(workspace.id, trusted);
    return patch(ctx, 'workspace', {
      trust,
      candidate: { workspace, trust, busy: false },
      tone: trusted ? 'success' : 'warning',
      message: 'Mock workspace trust updated locally.',
    });
  }
  const done = busyWhile(ctx, 'workspace', 'trustBusy');
  patch(ctx, 'workspace', { message: null });
  try {
    const trust = await commands.workspaceTrustSave(workspace.id, trusted);
    takeAnswer(ctx, TRUST);
    patch(
      ctx,
      'workspace',
      trusted
        ? {
            trust,
            tone: 'success',
            message:
              'Workspace trusted. Approved patch and local execution actions can now be enabled after their final checks pass.',
          }
        : {
            trust,
            tone: 'warning',
            message: 'Workspace trust removed. Local file writes and commands are disabled for this workspace.',
          },
    );
    await refreshApprovalInbox(ctx, true);
  } catch (error) {
    patch(ctx, 'workspace', { tone: 'error', message: errorText(error, 'Could not update workspace trust.') });
  } finally {
    done();
  }
}

/** The sidebar switch's workspace while none is linked: the first trusted recent one, else the first. */
export async function findTrustCandidate(ctx: WorkbenchContext, live: Live = always) {
  const set = (workspace: WorkspaceSummary | null, trust: WorkspaceTrust | null, busy: boolean) =>
    patch(ctx, 'workspace', { candidate: { workspace, trust, busy } });
  set(ctx.get().workspace.candidate.workspace, ctx.get().workspace.candidate.trust, true);
  let chosen: { workspace: WorkspaceSummary | null; trust: WorkspaceTrust | null } = { workspace: null, trust: null };
  try {
    const recent = await commands.workspaceRecent();
    for (const workspace of recent) {
      const trust = await commands.workspaceTrustGet(workspace.id);
      if (trust.trustedForLocalExecution) {
        chosen = { workspace, trust };
        break;
      }
      if (!chosen.workspace) chosen = { workspace, trust };
    }
  } catch {
    chosen = { workspace: null, trust: null };
  }
  if (live()) set(chosen.workspace, chosen.trust, false);
  else patch(ctx, 'workspace', (group) => ({ candidate: { ...group.candidate, busy: false } }));
}

/** The sidebar's trust switch: the linked workspace's trust, else the candidate's. */
export async function switchCandidateTrust(ctx: WorkbenchContext, trusted: boolean) {
  if (linkedWorkspace(ctx) || ctx.mock()) return saveWorkspaceTrust(ctx, trusted);
  const target = ctx.get().workspace.candidate.workspace;
  if (!target) return;
  patch(ctx, 'workspace', (group) => ({ candidate: { ...group.candidate, busy: true } }));
  try {
    const trust = await commands.workspaceTrustSave(target.id, trusted);
    patch(ctx, 'workspace', { candidate: { workspace: target, trust, busy: false } });
  } catch (error) {
    patch(ctx, 'tasks', { tone: 'error', message: errorText(error, 'Could not update workspace trust.') });
  } finally {
    patch(ctx, 'workspace', (group) => ({ candidate: { ...group.candidate, busy: false } }));
  }
}
