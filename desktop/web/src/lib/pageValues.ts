// Page-wide values: poll intervals, fixed texts and the keys of stored preferences.

export const GITHUB_CONNECTION_WAIT_MS = 120_000;
export const GITHUB_CONNECTION_POLL_MS = 1_800;
export const TASK_POLL_MS = 60_000;
export const SIGN_IN_POLL_MS = 700;
/** The longest the page's first frame waits for the saved session's answers and the web fonts. */
export const FIRST_FRAME_GRACE_MS = 250;
export const UPDATE_FEED_INTERVAL_MS = 1_800_000;
export const ASSIGNEE_MESSAGE = 'Save Project Status setup with an assignee login before polling tasks.';
export const UPDATE_FEED_OVERRIDE_KEY = 'brimvale-desktop-update-runtime-config-url';
export const LOCAL_SMOKE_FEED_URL = 'http://127.0.0.1:4174/api/runtime-config';
export const MOCK_MODE_KEY = 'brimvale-safe-ui-mock-mode';
export const APPROVAL_PANEL_KEY = 'brimvale-approval-panel-open';
