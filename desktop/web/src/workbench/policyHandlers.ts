// The execution policy as the approval inbox offers it: one switch between recording approved
// actions as dry runs only and running them on this machine.
import { errorText } from '../lib/bridge';
import { commands } from '../lib/commands';
import type { ExecutionPolicy } from '../lib/schemas';
import { always, busyWhile, patch, request, storeAnswer, type Live, type WorkbenchContext } from './context';
import { initialGroups, type GroupName, type WorkbenchState } from './state';
import { refreshApprovalInbox } from './taskHandlers';

/** What a fresh install holds until the policy is first saved. */
export const DEFAULT_EXECUTION_POLICY: ExecutionPolicy = {
  version: 1,
  mode: 'dryRunOnly',
  requireApprovalFor: ['fileWrite', 'shellCommand', 'gitOperation', 'remoteChange'],
  localCommandTimeoutSecs: 120,
  updatedAt: 0,
};

export async function loadExecutionPolicy(ctx: WorkbenchContext, live: Live = always) {
  if (ctx.mock()) {
    if (ctx.get().executionPolicy.policy == null) patch(ctx, 'executionPolicy', { policy: DEFAULT_EXECUTION_POLICY });
    return;
  }
  // A save answered meanwhile is newer than this load's policy.
  const inOrder = request(ctx, 'executionPolicy', 'inOrder');
  try {
    const policy = await commands.executionPolicyGet();
    if (live() && inOrder()) patch(ctx, 'executionPolicy', { policy, message: null });
  } catch (error) {
    if (live() && inOrder())
      patch(ctx, 'executionPolicy', { tone: 'error', message: errorText(error, 'Could not load the execution policy.') });
  }
}

/** The refusals of a run that the policy's dry-run mode gives; they no longer hold once runs are allowed. */
const POLICY_REFUSALS = [
  'Git execution is disabled by policy.',
  'Local execution is disabled by policy.',
  'Patch application is disabled by policy.',
];

/** The state without the messages that say the policy refuses runs, once a saved policy allows them. */
export function withoutPolicyRefusals(state: WorkbenchState, policy: ExecutionPolicy): WorkbenchState {
  if (policy.mode !== 'approvedLocal') return state;
  let next = state;
  for (const name of Object.keys(initialGroups()) as GroupName[]) {
    const group = next[name] as { message?: unknown };
    if (typeof group.message === 'string' && POLICY_REFUSALS.some((refusal) => (group.message as string).includes(refusal)))
      next = { ...next, [name]: { ...group, message: null } };
  }
  return next;
}

/**
 * Saves the policy with approved actions allowed to run here (`on`) or recorded as dry runs only,
 * keeping its other rules; then the approval lists load again, so that their previews (and with
 * them the run buttons) follow the new mode.
 */
export async function setLocalExecution(ctx: WorkbenchContext, on: boolean) {
  const group = ctx.get().executionPolicy;
  if (group.busy) return;
  const mode = on ? 'approvedLocal' : 'dryRunOnly';
  const base = group.policy ?? DEFAULT_EXECUTION_POLICY;
  if (ctx.mock()) {
    patch(ctx, 'executionPolicy', {
      policy: { ...base, mode },
      tone: 'success',
      message: 'Mock mode keeps the execution policy local.',
    });
    ctx.set((state) => withoutPolicyRefusals(state, { ...base, mode }));
    return;
  }
  const done = busyWhile(ctx, 'executionPolicy');
  patch(ctx, 'executionPolicy', { message: null });
  try {
    const policy = await commands.executionPolicySave({ ...base, mode });
    storeAnswer(ctx, 'executionPolicy', { policy });
    ctx.set((state) => withoutPolicyRefusals(state, policy));
    await refreshApprovalInbox(ctx, true);
  } catch (error) {
    patch(ctx, 'executionPolicy', { tone: 'error', message: errorText(error, 'Could not save the execution policy.') });
  } finally {
    done();
  }
}
