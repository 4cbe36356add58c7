// Whether a local checkout belongs to the claimed task.
import type { GitHubActiveTask } from '../lib/records';
import type { WorkspaceScanResult, WorkspaceSummary } from '../lib/schemas';

const REMOTE_FORMS = [
  /^git@github\.com:([^/]+\/.+)$/i,
  /^ssh:\/\/git@github\.com\/([^/]+\/.+)$/i,
  /^https?:\/\/github\.com\/([^/]+\/.+)$/i,
];

/** "owner/name" in lower case from a remote on the public GitHub host, or null for anything else. */
export function repositoryFromRemoteUrl(url: string | null | undefined): string | null {
  let text = (url ?? '').trim();
  if (text.endsWith('/')) text = text.slice(0, -1);
  text = text.replace(/\.git$/i, '');
  for (const form of REMOTE_FORMS) {
    const match = form.exec(text);
    if (match) return match[1].toLowerCase();
  }
  return null;
}

export type MatchTone = 'success' | 'warning' | 'error';

/** How the linked checkout and its scan fit the task. */
export function describeWorkspaceMatch(
  task: GitHubActiveTask,
  workspace: WorkspaceSummary | null,
  scan: WorkspaceScanResult | null,
): { tone: MatchTone; detail: string } {
  if (!workspace)
    return { tone: 'warning', detail: 'Choose the local checkout for this claimed task before preparing local work.' };
  if (!scan)
    return { tone: 'warning', detail: 'Workspace is linked. Run Scan to verify the Git remote and codebase profile.' };
  const remote = scan.git.remoteUrl?.trim() ?? '';
  if (remote === '')
    return {
      tone: 'warning',
      detail: 'No origin remote was detected. Confirm this folder is the selected GitHub repository before local work.',
    };
  const parsed = repositoryFromRemoteUrl(remote);
  if (!parsed) return { tone: 'error', detail: `Origin remote is not a recognized GitHub URL: ${remote}` };
  const expected = task.repositoryFullName;
  if (parsed !== expected.toLowerCase())
    return {
      tone: 'error',
      detail: `Remote mismatch. This workspace points to ${parsed}, but the task belongs to ${expected}.`,
    };
  if (scan.git.hasUncommittedChanges)
    return { tone: 'warning', detail: `Repository matches ${expected}, but the working tree has uncommitted changes.` };
  return { tone: 'success', detail: `Repository matches ${expected} and the working tree is clean.` };
}
