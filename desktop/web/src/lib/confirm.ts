const LOST =
  "You will be signed out, and this device's active-task records, approval queue, execution records and sync state will be deleted.";

/** What a switch to another control-plane environment asks before anything is sent. */
export function switchEnvironmentQuestion(label: string): string {
  return `Switch to ${label}? ${LOST}`;
}

export const RESET_ENVIRONMENT_QUESTION = `Reset environment state? ${LOST}`;

export const RESET_GITHUB_QUESTION =
  'Reset the local GitHub App connection for this Brimvale user? This does not uninstall the GitHub App from GitHub.';

/** Asks the user; a page without a dialog answers no. */
export function confirmed(question: string): boolean {
  try {
    return typeof window.confirm === 'function' && window.confirm(question);
  } catch {
    return false;
  }
}
