// First: the saved session's answers are taken (or asked for) before the rest of the script is set up.
import { startupAnswers } from './lib/startupAsk';
import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { AppRoot } from './AppRoot';
import { loadPageFonts, settledWithin } from './lib/firstFrame';
import { FIRST_FRAME_GRACE_MS } from './lib/pageValues';
import { applyColorScheme, storedColorScheme } from './lib/theme';
import { isAboutWindow } from './lib/window';

// The colour scheme applies before the first paint, so the page never flashes the other one.
if (!isAboutWindow(window.location.search)) {
  applyColorScheme(storedColorScheme(window.localStorage), window.localStorage);
}

// The first frame waits, briefly, for the saved session's answers and the web fonts (firstFrame.ts),
// and is then rendered at once, in this task: left to React's scheduler, it would wait behind
// whatever else the page has queued by then.
const root = createRoot(document.getElementById('root')!);
const fontsLoaded = loadPageFonts(document.fonts).then(() => performance.mark('fonts loaded'));
void settledWithin([startupAnswers(), fontsLoaded], FIRST_FRAME_GRACE_MS).then(() => {
  performance.mark('first render');
  flushSync(() =>
    root.render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    ),
  );
});
