// Whether the control plane answers at all. When a start-up load from it fails, a capabilities
// check tells an unreachable control plane from a failing request; the pages that would
// otherwise claim "no task" or "no setup" say so instead and offer a retry.
import { CloudOff, RefreshCw } from 'lucide-react';
import { Button } from '../components/Button';
import { Spinner } from '../components/ThemeButton';
import { errorText } from '../lib/bridge';
import { commands } from '../lib/commands';
import { patch, type WorkbenchContext } from './context';

/** The check's own text for a control plane that did not answer. */
export const UNREACHABLE_PREFIX = 'failed to reach control plane';

/** Runs the capabilities check after a failed load; only a failure to reach it marks it unreachable. */
export async function probeControlPlane(ctx: WorkbenchContext) {
  if (ctx.mock()) return;
  patch(ctx, 'reach', { busy: true });
  try {
    await commands.controlPlaneCheck();
    patch(ctx, 'reach', { unreachable: false });
  } catch (error) {
    const text = errorText(error, '');
    patch(ctx, 'reach', { unreachable: text.startsWith(UNREACHABLE_PREFIX) });
  } finally {
    patch(ctx, 'reach', { busy: false });
  }
}

/** Starts the loads from the control plane again (the Workbench's effects follow `attempt`). */
export function retryControlPlane(ctx: WorkbenchContext) {
  patch(ctx, 'reach', (reach) => ({ unreachable: false, attempt: reach.attempt + 1 }));
}

export function ControlPlaneUnreachable({
  address,
  busy,
  onRetry,
}: {
  address: string | null;
  busy: boolean;
  onRetry: () => void;
}) {
  return (
    <section
      role="alert"
      aria-label="Control plane unreachable"
      className="flex flex-wrap items-center gap-3 rounded-xl border border-amber-300 bg-amber-50 px-4 py-3 text-amber-900"
    >
      <CloudOff size={18} aria-hidden className="shrink-0" />
      <div className="min-w-0 flex-1">
        <p className="text-[13.5px] font-semibold break-words">
          Cannot reach the control plane at {address ?? 'its saved address'}
        </p>
        <p className="text-[12.5px]">
          GitHub status, tasks and pull requests come from it. Check the network or VPN, then retry.
        </p>
      </div>
      <Button variant="secondary" disabled={busy} onClick={onRetry}>
        {busy ? <Spinner /> : <RefreshCw size={14} aria-hidden />} Retry
      </Button>
    </section>
  );
}
