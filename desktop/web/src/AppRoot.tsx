import { isAboutWindow } from './lib/window';
import { AboutView } from './views/AboutView';
import { PageShell } from './views/PageShell';

const aboutWindow = typeof window !== 'undefined' && isAboutWindow(window.location.search);

/** The page's root: the About view in the About window, the application frame elsewhere. */
export function AppRoot() {
  if (aboutWindow) return <AboutView />;
  return <PageShell />;
}
