import { AlertTriangle, ArrowRight, ArrowUpRight, Loader2 } from 'lucide-react';
import { BrandMark } from '../components/BrandMark';
import { Spinner, ThemeButton } from '../components/ThemeButton';
import { shortVersionLabel } from '../lib/build';
import type { SignInIntent } from '../lib/commands';
import { environmentLabelForApiUrl, environments, normalizeApiUrl } from '../lib/environments';
import { clsx } from 'clsx';
import type { ControlPlaneSettings } from '../lib/schemas';
import type { ColorScheme } from '../lib/theme';
import { ManualSignIn } from './ManualSignIn';

export type SignInStatus = 'checking' | 'idle' | 'opening' | 'waiting' | 'authenticated' | 'error';
type Tone = 'idle' | 'info' | 'awaiting' | 'ok' | 'bad';

export type SignInScreenProps = {
  status: SignInStatus;
  intent: SignInIntent;
  message: string | null;
  settings: ControlPlaneSettings | null;
  showEnvironmentSwitch: boolean;
  developerBusy: boolean;
  developerMessage: string | null;
  scheme: ColorScheme;
  onIntentChange: (intent: SignInIntent) => void;
  onStart: (intent: SignInIntent) => void;
  onSignUp: () => void;
  onSwitchEnvironment: (apiUrl: string) => void;
  onToggleScheme: () => void;
  /** The sign-in address to open by hand while the browser could not be opened, else null. */
  manualUrl?: string | null;
  onCancel?: () => void;
};

type StatusCopy = { tone: Tone; label: string; heading: string; lede: string };

const handOffLede = 'Approve Brimvale in your browser to continue. This window is listening for the local callback.';

const handOffWithoutBrowser = (status: SignInStatus, manualUrl: string | null | undefined) =>
  status === 'waiting' && manualUrl != null && manualUrl !== '';

/** The tone, label, heading and lede of a sign-in status. */
export function signInCopy(status: SignInStatus, intent: SignInIntent): StatusCopy {
  const idle =
    intent === 'signup'
      ? {
          heading: 'Spin up your brimvale.',
          lede: "A careful junior teammate that ships through six gates. We'll hand off to your browser - no passwords live in this window.",
        }
      : {
          heading: 'Welcome back to brimvale.',
          lede: 'Pick up where you left off. Your tasks, gates, and runtime credentials are waiting.',
        };
  switch (status) {
    case 'checking':
      return {
        tone: 'info',
        label: 'checking',
        heading: 'Checking your saved session.',
        lede: 'Brimvale is checking local desktop auth state before opening the workspace.',
      };
    case 'opening':
      return { tone: 'awaiting', label: 'opening browser', heading: 'Open the browser tab we launched.', lede: handOffLede };
    case 'waiting':
      return {
        tone: 'awaiting',
        label: 'awaiting browser approval',
        heading: 'Open the browser tab we launched.',
        lede: handOffLede,
      };
    case 'error':
      return {
        tone: 'bad',
        label: 'auth failed',
        heading: "We couldn't verify that.",
        lede: 'The browser handoff did not complete. Start a fresh browser flow to try again.',
      };
    case 'authenticated':
      return { tone: 'ok', label: 'signed in', ...idle };
    default:
      return { tone: 'idle', label: 'idle', ...idle };
  }
}

function Heading({ text }: { text: string }) {
  const at = text.lastIndexOf('brimvale.');
  if (at < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, at)}
      <span className="brimvale-login-title-accent">brimvale.</span>
    </>
  );
}

function StateDot({ tone }: { tone: Tone }) {
  return <span className={`brimvale-login-dot brimvale-login-dot-${tone}`} aria-hidden="true" />;
}

/** The window's content while no desktop session is known. */
export function SignInScreen(props: SignInScreenProps) {
  const { status, intent, message, settings } = props;
  const base = signInCopy(status, intent);
  // No browser tab was launched: the heading says what to do instead.
  const copy =
    handOffWithoutBrowser(status, props.manualUrl)
      ? {
          ...base,
          heading: 'Open the sign-in address in a browser.',
          lede: 'Brimvale could not start your browser. Copy the address below into a browser to continue. This window is listening for the local callback.',
        }
      : base;
  const handingOff = status === 'opening' || status === 'waiting';
  const busy = status === 'checking' || status === 'opening';
  const mainLabel =
    status === 'checking'
      ? 'Checking session'
      : handingOff
        ? 'Re-open browser tab'
        : intent === 'signup'
          ? 'Create account in browser'
          : 'Continue with browser';
  const environmentLabel = environmentLabelForApiUrl(settings?.apiUrl);

  return (
    <div className="brimvale-login-app">
      <header className="brimvale-login-topbar">
        <div className="brimvale-login-brand">
          <BrandMark size={24} className="brimvale-orb-mark" />
          <span className="brimvale-login-wordmark">brimvale</span>
          <span className="brimvale-login-muted">v{shortVersionLabel}</span>
        </div>
        <div className="brimvale-login-topbar-right">
          <span className="brimvale-login-env">{environmentLabel}</span>
          <ThemeButton scheme={props.scheme} onToggle={props.onToggleScheme} className="brimvale-login-ghost" />
          <StateDot tone={copy.tone} />
        </div>
      </header>

      <main className="brimvale-login-stage">
        <div className="brimvale-login-glow" aria-hidden="true" />
        <section className="brimvale-login-card" aria-labelledby="brimvale-login-heading">
          <div className="brimvale-login-card-head">
            <BrandMark size={34} className="brimvale-orb-mark" />
            <div className="brimvale-login-card-meta">
              <span className="brimvale-login-wordmark">brimvale</span>
              <span className="brimvale-login-muted">desktop beta · v{shortVersionLabel}</span>
            </div>
            <span className={`brimvale-login-badge brimvale-login-badge-${copy.tone}`}>
              <StateDot tone={copy.tone} />
              {copy.label}
            </span>
          </div>

          <div className="brimvale-login-card-body">
            {handingOff && (
              <div className="brimvale-login-pulse" aria-hidden="true">
                <span className="brimvale-login-pulse-ring" />
                <span className="brimvale-login-pulse-ring brimvale-login-pulse-ring-late" />
                <BrandMark size={48} />
              </div>
            )}
            {status === 'error' && (
              <div className="brimvale-login-tile brimvale-login-tile-bad" aria-hidden="true">
                <AlertTriangle size={22} />
              </div>
            )}
            {status === 'checking' && (
              <div className="brimvale-login-tile" aria-hidden="true">
                <Loader2 size={22} className="brimvale-spinner" />
              </div>
            )}

            {status === 'idle' && (
              <div className="brimvale-login-segment" role="group" aria-label="Authentication intent">
                {(['signin', 'signup'] as const).map((value) => (
                  <button
                    key={value}
                    type="button"
                    aria-pressed={intent === value}
                    className={clsx('brimvale-login-segment-button', intent === value && 'is-on')}
                    onClick={() => props.onIntentChange(value)}
                  >
                    {value === 'signin' ? 'Sign in' : 'Create an account'}
                  </button>
                ))}
              </div>
            )}

            <div>
              <span className={`brimvale-login-badge brimvale-login-badge-${copy.tone}`}>{copy.label}</span>
              <h1 id="brimvale-login-heading" className="brimvale-login-title">
                <Heading text={copy.heading} />
              </h1>
              <p className="brimvale-login-lede">{copy.lede}</p>
            </div>

            {handingOff && props.manualUrl && props.onCancel && (
              <ManualSignIn url={props.manualUrl} onCancel={props.onCancel} />
            )}
            {handingOff && !props.manualUrl && (
              <div className="brimvale-login-callbox">
                <div className="brimvale-login-callbox-head">
                  <span>handoff.url</span>
                  <span>browser auth</span>
                </div>
                <div className="brimvale-login-callbox-line">
                  <span className="brimvale-login-typing" aria-hidden="true">
                    <span />
                    <span />
                    <span />
                  </span>
                  waiting for {intent}.completed
                </div>
              </div>
            )}

            {message != null &&
              (status === 'error' ? (
                <p role="alert" className="brimvale-login-message brimvale-login-message-bad">
                  {message}
                </p>
              ) : (
                <p role="status" className="brimvale-login-message brimvale-login-message-info">
                  {message}
                </p>
              ))}

            {props.showEnvironmentSwitch && (
              <EnvironmentSwitchPanel
                apiUrl={settings?.apiUrl ?? null}
                busy={props.developerBusy}
                message={props.developerMessage}
                onSwitch={props.onSwitchEnvironment}
              />
            )}

            <button
              type="button"
              className={clsx('brimvale-login-cta', status === 'waiting' && 'brimvale-login-cta-quiet')}
              disabled={busy}
              aria-busy={busy}
              onClick={() => props.onStart(intent)}
            >
              {busy && <Spinner size={15} />}
              {mainLabel}
              {!busy && <ArrowRight size={15} aria-hidden />}
            </button>

            {status === 'idle' && (
              <button type="button" className="brimvale-login-link" onClick={props.onSignUp}>
                {intent === 'signup' ? 'Open account portal' : 'Need beta access?'}
                <ArrowUpRight size={14} aria-hidden />
              </button>
            )}
            <button
              type="button"
              className="brimvale-login-link"
              disabled
              title="Device-code login is not enabled in this beta build."
            >
              Use a device code instead
            </button>
          </div>
        </section>
        <p className="brimvale-login-footnote">
          <span>browser handoff only</span>
          <span aria-hidden="true">·</span>
          <span>credentials never enter this window</span>
          <span aria-hidden="true">·</span>
          <span className="brimvale-login-mono">{settings?.apiUrl ?? 'control plane not loaded'}</span>
        </p>
      </main>
    </div>
  );
}

/** The control-plane environment switch offered to testers whose access is remembered. */
export function EnvironmentSwitchPanel({
  apiUrl,
  busy,
  message,
  onSwitch,
}: {
  apiUrl: string | null;
  busy: boolean;
  message: string | null;
  onSwitch: (apiUrl: string) => void;
}) {
  const current = normalizeApiUrl(apiUrl ?? '');
  return (
    <div className="brimvale-login-envbox">
      <div className="brimvale-login-envbox-head">
        <span>Developer environment</span>
        <span className="brimvale-login-muted">{environmentLabelForApiUrl(apiUrl)}</span>
      </div>
      <div className="brimvale-login-envbox-buttons">
        {environments.map((environment) => {
          const selected = environment.apiUrl === current;
          return (
            <button
              key={environment.id}
              type="button"
              className={clsx('brimvale-login-envbutton', selected && 'is-on')}
              disabled={selected || busy}
              aria-pressed={selected}
              onClick={() => onSwitch(environment.apiUrl)}
            >
              {environment.label}
            </button>
          );
        })}
      </div>
      {message != null && <p className="brimvale-login-envbox-message">{message}</p>}
    </div>
  );
}
