// The Workbench's stored display preferences: colour scheme, approval panel, and for testers the
// safe UI mock mode and the update feed override. Each is read once and written back on change.
import { useEffect, useState } from 'react';
import type { DesktopAuthSession } from '../lib/records';
import { APPROVAL_PANEL_KEY, MOCK_MODE_KEY, UPDATE_FEED_OVERRIDE_KEY } from '../lib/pageValues';
import { applyColorScheme, pageStorage, storedColorScheme, type ColorScheme } from '../lib/theme';

export type Preferences = ReturnType<typeof usePreferences>;

export function usePreferences(session: DesktopAuthSession) {
  const storage = pageStorage();
  const tester = session.isTester === true;
  const [scheme, setScheme] = useState<ColorScheme>(() => storedColorScheme(storage));
  const [panelOpen, setPanelOpen] = useState(() => storage?.getItem(APPROVAL_PANEL_KEY) !== 'false');
  const [mockSwitch, setMockSwitch] = useState(() => tester && storage?.getItem(MOCK_MODE_KEY) === 'true');
  const [updateOverride, setUpdateOverride] = useState(() =>
    session.isTester ? (storage?.getItem(UPDATE_FEED_OVERRIDE_KEY) ?? '') : '',
  );

  useEffect(() => applyColorScheme(scheme, storage), [scheme, storage]);
  useEffect(() => storage?.setItem(APPROVAL_PANEL_KEY, String(panelOpen)), [panelOpen, storage]);
  useEffect(() => {
    if (!tester && mockSwitch) setMockSwitch(false);
    storage?.setItem(MOCK_MODE_KEY, String(tester && mockSwitch));
  }, [mockSwitch, tester, storage]);
  useEffect(() => {
    if (!tester) {
      if (updateOverride !== '') setUpdateOverride('');
      storage?.removeItem(UPDATE_FEED_OVERRIDE_KEY);
      return;
    }
    const value = updateOverride.trim();
    if (value) storage?.setItem(UPDATE_FEED_OVERRIDE_KEY, value);
    else storage?.removeItem(UPDATE_FEED_OVERRIDE_KEY);
  }, [updateOverride, tester, storage]);

  return {
    tester,
    /** Mock mode is on only while a tester has switched it on. */
    mock: tester && mockSwitch,
    setMockSwitch,
    scheme,
    toggleScheme: () => setScheme((current) => (current === 'dark' ? 'light' : 'dark')),
    panelOpen,
    togglePanel: () => setPanelOpen((open) => !open),
    /** The override as typed in the developer options. */
    updateOverride,
    setUpdateOverride,
    /** The update feed override in force: the tester's, empty for anyone else. */
    feedOverride: tester ? updateOverride : '',
  };
}
