import { Switch } from '../components/ui';
import { cn } from '../lib/cn';
import type { ExecutionPolicyMode } from '../lib/schemas';

export const LOCAL_EXECUTION_LABEL = 'Run approved actions on this machine';

/** The execution policy as the inbox shows it: the mode (none until loaded) and the save in flight. */
export type PolicySwitchState = {
  mode: ExecutionPolicyMode | null;
  busy: boolean;
  message: string | null;
  tone: 'success' | 'warning' | 'error';
};

/** The mode's label and what it means, in the words of the audit log's policy events. */
export function policyModeText(mode: ExecutionPolicyMode | null): { label: string; detail: string } {
  if (mode === 'approvedLocal')
    return { label: 'approved-local', detail: 'Approved actions run on this machine once you press their run button.' };
  if (mode === 'dryRunOnly')
    return {
      label: 'dry-run-only',
      detail: 'Approved actions are only recorded; branches, patches, commands, commits and pushes do not run.',
    };
  return { label: 'not loaded', detail: 'The execution policy has not been read yet.' };
}

/**
 * "Run approved actions on this machine": a switch between the approved-local and the dry-run-only
 * policy, with the current mode; `compact` is the form inside an approval card.
 */
export function PolicySwitch({
  policy,
  onChange,
  compact = false,
}: {
  policy: PolicySwitchState;
  onChange: (on: boolean) => void;
  compact?: boolean;
}) {
  const on = policy.mode === 'approvedLocal';
  const text = policyModeText(policy.mode);
  return (
    <div
      role="group"
      aria-label="Execution policy"
      className={cn(
        'flex flex-col gap-1 rounded-lg border',
        compact ? 'px-2.5 py-2' : 'px-3 py-2.5',
        on ? 'border-emerald-300 bg-emerald-50/60' : 'border-amber-300 bg-amber-50/60',
      )}
    >
      <div className="flex items-center gap-2.5">
        <Switch checked={on} disabled={policy.busy || policy.mode == null} onChange={onChange} label={LOCAL_EXECUTION_LABEL} />
        <span className={cn('font-semibold text-zinc-900', compact ? 'text-[12px]' : 'text-[12.5px]')}>
          {LOCAL_EXECUTION_LABEL}
        </span>
        <span
          className={cn(
            'ml-auto rounded-full px-2 font-mono text-[10.5px] whitespace-nowrap',
            on ? 'bg-emerald-100 text-emerald-800' : 'bg-amber-200 text-amber-900',
          )}
        >
          {text.label}
        </span>
      </div>
      {!compact && <p className="text-[12px] text-zinc-600">{text.detail}</p>}
      {policy.message != null && (
        <p role={policy.tone === 'error' ? 'alert' : 'status'} className={cn('text-[12px]', policy.tone === 'error' ? 'text-rose-700' : 'text-zinc-600')}>
          {policy.message}
        </p>
      )}
    </div>
  );
}
