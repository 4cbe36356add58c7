import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { errorText } from './lib/bridge';
import { commands, type SignInIntent } from './lib/commands';
import { environmentLabelForApiUrl } from './lib/environments';
import { SIGN_IN_POLL_MS } from './lib/pageValues';
import { confirmed, switchEnvironmentQuestion } from './lib/confirm';
import type { DesktopAuthSession, DeveloperOptionsAccess } from './lib/records';
import type { ControlPlaneSettings } from './lib/schemas';
import { takeSettledStartup, takeStartupAsk, type StartupOutcome } from './lib/startupAsk';
import { applyColorScheme, pageStorage, storedColorScheme, type ColorScheme } from './lib/theme';
import { isAboutWindow } from './lib/window';
import { AboutView } from './views/AboutView';
import { SignInScreen, type SignInStatus } from './signin/SignInScreen';

// The workbench (and with it every setup and task screen) is a chunk of its own, so the sign-in
// screen parses only what it shows. Its load starts as soon as a sign-in is under way or a saved
// session is restored. The loaded module is kept in state rather than behind a suspense boundary,
// so the workbench shows as soon as the chunk arrives, without a reveal delay.
type WorkbenchModule = typeof import('./workbench/Workbench');
let workbenchLoad: Promise<WorkbenchModule> | null = null;
const loadWorkbench = () =>
  (workbenchLoad ??= import('./workbench/Workbench').catch((error: unknown) => {
    workbenchLoad = null; // the next sign-in asks again
    throw error;
  }));

function useWorkbenchModule(wanted: boolean): { module: WorkbenchModule | null; failure: string | null } {
  const [module, setModule] = useState<WorkbenchModule | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    if (!wanted || module) return;
    let live = true;
    loadWorkbench().then(
      (loaded) => {
        if (live) setModule(() => loaded);
      },
      (error: unknown) => {
        if (live) setFailure(errorText(error, 'Could not load the workbench.'));
      },
    );
    return () => {
      live = false;
    };
  }, [wanted, module]);
  return { module, failure };
}

const aboutWindow = typeof window !== 'undefined' && isAboutWindow(window.location.search);

type RestoredState = {
  status: SignInStatus;
  session: DesktopAuthSession | null;
  message: string | null;
  access: DeveloperOptionsAccess | null;
  settings: ControlPlaneSettings | null;
};

const checkingState: RestoredState = { status: 'checking', session: null, message: null, access: null, settings: null };

/** The sign-in state after the restore: signed in with a session the status names, else idle; the
 *  failure of any of the three asks as an error with its text (and no access or settings). */
function restoredState(outcome: StartupOutcome): RestoredState {
  if ('error' in outcome) {
    return {
      ...checkingState,
      status: 'error',
      message: errorText(outcome.error, 'Could not restore the saved login session.'),
    };
  }
  const [auth, access, settings] = outcome.answers;
  if (auth?.status === 'authenticated' && auth.session) {
    return { status: 'authenticated', session: auth.session, message: null, access, settings };
  }
  return { status: 'idle', session: null, message: null, access, settings };
}

const waitingMessage: Record<SignInIntent, string> = {
  signin: 'Finish signing in from your browser. Brimvale is waiting for the login callback.',
  signup: 'Finish creating your account from your browser. Brimvale is waiting for the login callback.',
};
const openFallback: Record<SignInIntent, string> = {
  signin: 'Could not open the browser login flow.',
  signup: 'Could not open the browser signup flow.',
};

/** The page's root: the About view in the About window, else sign-in or the workbench. */
export function AppRoot() {
  if (aboutWindow) return <AboutView />;
  return <MainWindow />;
}

function MainWindow() {
  // The first ask's answers, when they came before the window was drawn: its first frame shows them.
  const [restored] = useState<RestoredState | null>(() => {
    const settled = takeSettledStartup();
    return settled ? restoredState(settled) : null;
  });
  const initial = restored ?? checkingState;
  const [status, setStatus] = useState<SignInStatus>(initial.status);
  const [intent, setIntent] = useState<SignInIntent>('signin');
  const [message, setMessage] = useState<string | null>(initial.message);
  const [manualUrl, setManualUrl] = useState<string | null>(null);
  const [session, setSession] = useState<DesktopAuthSession | null>(initial.session);
  const [access, setAccess] = useState<DeveloperOptionsAccess | null>(initial.access);
  const [settings, setSettings] = useState<ControlPlaneSettings | null>(initial.settings);
  const [developerBusy, setDeveloperBusy] = useState(false);
  const [developerMessage, setDeveloperMessage] = useState<string | null>(null);
  const [scheme, setScheme] = useState<ColorScheme>(() => storedColorScheme(pageStorage()));
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    if (restored) return;
    void takeStartupAsk().then((answered) => {
      if (!mounted.current) return;
      const next = restoredState(answered);
      setAccess(next.access);
      setSettings(next.settings);
      setSession(next.session);
      setStatus(next.status);
      setMessage(next.message);
    });
    return () => {
      mounted.current = false;
    };
  }, [restored]);

  const signedIn = status === 'authenticated' && session != null;
  const { module: workbench, failure: workbenchFailure } = useWorkbenchModule(signedIn);

  // While signed out the page fills the window and shows the sign-in screen's colour scheme. Set
  // before the frame is painted: set after it, they would have the whole window laid out and
  // painted a second time.
  useLayoutEffect(() => {
    const root = document.documentElement;
    if (status === 'authenticated') {
      root.classList.remove('brimvale-auth-document');
      document.body.classList.remove('brimvale-auth-body');
      return;
    }
    root.classList.add('brimvale-auth-document');
    document.body.classList.add('brimvale-auth-body');
    applyColorScheme(scheme, pageStorage());
  }, [status, scheme]);

  // The waiting poll: every 700 ms while, and only while, the status is "waiting". It has no time
  // limit, like the native listener whose outcome it asks for.
  useEffect(() => {
    if (status !== 'waiting') {
      setManualUrl(null);
      return;
    }
    let live = true;
    const timer = window.setInterval(() => {
      commands
        .authStatus()
        .then((answer) => {
          if (!live) return;
          if (answer?.status === 'authenticated' && answer.session) {
            setSession(answer.session);
            setStatus('authenticated');
            setMessage(null);
            commands
              .developerOptionsAccessGet()
              .then((value) => mounted.current && setAccess(value))
              .catch(() => mounted.current && setAccess(null));
          } else if (answer?.status === 'error') {
            setSession(null);
            setStatus('error');
            setMessage(answer.error?.trim() ? answer.error : 'The browser login callback failed.');
          }
        })
        .catch((error: unknown) => {
          if (!live) return;
          setSession(null);
          setStatus('error');
          setMessage(errorText(error, 'Could not read the login callback status.'));
        });
    }, SIGN_IN_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [status]);

  const startHandOff = useCallback(async (chosen: SignInIntent) => {
    setStatus('opening');
    setMessage(null);
    setSession(null);
    void loadWorkbench().catch(() => undefined);
    try {
      const answer = await commands.authOpenLogin(chosen);
      if (!mounted.current) return;
      setStatus('waiting');
      if (answer.openError != null) {
        // The listener waits all the same: the user opens the address by hand.
        setManualUrl(answer.loginUrl);
        setMessage(`Could not open the browser: ${answer.openError}.`);
      } else {
        setMessage(waitingMessage[chosen]);
      }
    } catch (error) {
      if (!mounted.current) return;
      setStatus('error');
      setMessage(errorText(error, openFallback[chosen]));
    }
  }, []);

  const cancelHandOff = useCallback(() => {
    setStatus('idle');
    setMessage(null);
    setManualUrl(null);
  }, []);

  const startSignUp = useCallback(() => {
    setIntent('signup');
    void startHandOff('signup');
  }, [startHandOff]);

  const switchEnvironment = useCallback(async (apiUrl: string) => {
    if (!confirmed(switchEnvironmentQuestion(environmentLabelForApiUrl(apiUrl)))) return;
    setDeveloperBusy(true);
    setDeveloperMessage(null);
    try {
      const answer = await commands.developerEnvironmentSwitch(apiUrl);
      if (!mounted.current) return;
      setSettings(answer);
      setMessage(null);
      setStatus('idle');
      setDeveloperMessage(`Environment set to ${environmentLabelForApiUrl(answer.apiUrl)}.`);
    } catch (error) {
      if (mounted.current) setDeveloperMessage(errorText(error, 'Could not switch environment.'));
    } finally {
      if (mounted.current) setDeveloperBusy(false);
    }
  }, []);

  const signOut = useCallback(async () => {
    try {
      await commands.authLogout();
      if (!mounted.current) return;
      setSession(null);
      setStatus('idle');
      setMessage(null);
    } catch (error) {
      if (!mounted.current) return;
      setSession(null);
      setStatus('error');
      setMessage(errorText(error, 'Could not sign out.'));
    }
  }, []);

  if (signedIn) {
    if (!workbench) return <div className="min-h-screen p-6 text-sm text-zinc-500">{workbenchFailure}</div>;
    return <workbench.Workbench session={session} onSignOut={() => void signOut()} />;
  }
  return (
    <SignInScreen
      status={status}
      intent={intent}
      message={message}
      settings={settings}
      showEnvironmentSwitch={access?.remembered === true}
      developerBusy={developerBusy}
      developerMessage={developerMessage}
      scheme={scheme}
      onIntentChange={setIntent}
      onStart={(chosen) => void startHandOff(chosen)}
      onSignUp={startSignUp}
      onSwitchEnvironment={(apiUrl) => void switchEnvironment(apiUrl)}
      onToggleScheme={() => setScheme((current) => (current === 'dark' ? 'light' : 'dark'))}
      manualUrl={status === 'waiting' ? manualUrl : null}
      onCancel={cancelHandOff}
    />
  );
}
