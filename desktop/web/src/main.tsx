import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { AppRoot } from './AppRoot';
import { applyColorScheme, storedColorScheme } from './lib/theme';
import { isAboutWindow } from './lib/window';

// The colour scheme applies before the first paint, so the page never flashes the other one.
if (!isAboutWindow(window.location.search)) {
  applyColorScheme(storedColorScheme(window.localStorage), window.localStorage);
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
