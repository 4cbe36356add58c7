// Texts of the task brief and the rows of the branch preflight.
import type { GitBranchPreflightResult, GitHubActiveTask } from '../lib/records';
import type { ProjectCommand, WorkspaceScanResult, WorkspaceSummary, WorkspaceTrust } from '../lib/schemas';

const EXCERPT_LIMIT = 320;

/** The issue body on one line, cut at 320 code points (317 and "..."), never inside a character. */
export function issueBodyExcerpt(body: string | null | undefined): string {
  const text = (body ?? '').replace(/\s+/g, ' ').trim();
  if (text === '')
    return 'No issue body was provided. Use the title, repository context, and scanner output to prepare the work plan.';
  const points = Array.from(text);
  if (points.length <= EXCERPT_LIMIT) return text;
  return `${points
    .slice(0, EXCERPT_LIMIT - 3)
    .join('')
    .trimEnd()}...`;
}

export function commandList(commands: readonly ProjectCommand[]): string {
  return commands.length === 0 ? 'not detected' : commands.map((command) => command.command).join(' · ');
}

/** Up to four frameworks and three package managers, each name once. */
export function stackSummary(scan: WorkspaceScanResult): string {
  const names = [...new Set([...scan.frameworks.slice(0, 4), ...scan.packageManagers.slice(0, 3)])];
  return names.length === 0 ? 'Limited stack signals' : names.join(', ');
}

const BRIEF_KINDS = ['test', 'lint', 'build', 'install'] as const;

/** The scan's test, lint, build and install commands in that order, by label within a kind; eight at most. */
export function briefCommands(scan: WorkspaceScanResult): ProjectCommand[] {
  return scan.commands
    .filter((command) => (BRIEF_KINDS as readonly string[]).includes(command.kind))
    .sort(
      (a, b) =>
        BRIEF_KINDS.indexOf(a.kind as (typeof BRIEF_KINDS)[number]) -
          BRIEF_KINDS.indexOf(b.kind as (typeof BRIEF_KINDS)[number]) || a.label.localeCompare(b.label),
    )
    .slice(0, 8);
}

/** 512 B, 1.5 KB, 2.5 MB. */
export function formatByteSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

export type RowTone = 'success' | 'warning' | 'error' | 'pending';
export type PreflightRow = { title: string; detail: string; tone: RowTone; status: 'pass' | 'warn' | 'block' | 'pending' };

const statusOf = (tone: RowTone): PreflightRow['status'] =>
  tone === 'success' ? 'pass' : tone === 'warning' ? 'warn' : tone === 'error' ? 'block' : 'pending';
const row = (title: string, detail: string, tone: RowTone): PreflightRow => ({ title, detail, tone, status: statusOf(tone) });

function baseDetail(p: GitBranchPreflightResult): string {
  const base = p.baseBranch;
  if (p.baseBranchExists && p.baseRemoteExists) return `${base} · local + origin`;
  if (p.baseRemoteExists) return `${base} · origin only; prep will create local base`;
  if (p.baseBranchExists) return `${base} · local only; prep will fetch origin`;
  return `${base} · not in current refs; prep will fetch origin`;
}

function baseSyncRow(p: GitBranchPreflightResult | null): PreflightRow {
  if (!p)
    return row('Local branch compared with origin', 'Run Re-check to compare the local base branch with origin.', 'pending');
  const base = p.baseBranch;
  if (p.baseAheadCount == null || p.baseBehindCount == null)
    return row(
      `Base sync with origin/${base}`,
      p.baseRemoteExists
        ? 'Base branch comparison was unavailable.'
        : `Branch prep will fetch origin before checking whether ${base} can be synced.`,
      'warning',
    );
  const title = `Base sync: ahead ${p.baseAheadCount}, behind ${p.baseBehindCount}`;
  if (p.baseAheadCount > 0)
    return row(title, `Local ${base} has unpublished commits; branch prep is blocked until the base is reconciled.`, 'error');
  if (p.baseBehindCount > 0) return row(title, `Branch prep will fast-forward local ${base} from origin/${base}.`, 'warning');
  return row(title, `Local ${base} matches origin/${base}.`, 'success');
}

/** The six checks of the branch preflight panel. */
export function branchPreflightRows(
  task: GitHubActiveTask,
  workspace: WorkspaceSummary | null,
  scan: WorkspaceScanResult | null,
  trust: WorkspaceTrust | null,
  p: GitBranchPreflightResult | null,
): PreflightRow[] {
  const waiting =
    workspace && scan ? 'Run Re-check to inspect the linked checkout.' : 'Select and scan a local workspace first.';
  const trusted = trust?.trustedForLocalExecution === true;
  const rows = [
    row(
      'Local workspace trusted',
      workspace?.path ?? 'No local checkout linked',
      trusted ? 'success' : workspace ? 'warning' : 'pending',
    ),
  ];
  if (!p) {
    rows.push(
      row('Origin remote matches repo', waiting, 'pending'),
      row('Working tree clean', waiting, 'pending'),
      row('Base branch resolved', waiting, 'pending'),
      row('Target branch available', task.branchName, 'pending'),
    );
  } else {
    const remoteMatches = !!p.remoteRepository && p.remoteRepository === p.expectedRepository;
    const remoteBlocker = p.blockers.find((text) => /remote|origin/i.test(text));
    rows.push(
      row(
        'Origin remote matches repo',
        p.remoteUrl ?? remoteBlocker ?? 'No origin remote detected',
        remoteMatches ? 'success' : 'error',
      ),
      row(
        'Working tree clean',
        p.workingTreeClean ? 'No uncommitted changes' : 'Uncommitted changes detected',
        p.workingTreeClean ? 'success' : p.alreadyPrepared ? 'warning' : 'error',
      ),
      row('Base branch resolved', baseDetail(p), p.baseBranchExists && p.baseRemoteExists ? 'success' : 'warning'),
      p.alreadyPrepared
        ? row('Target branch available', `Workspace is already on ${p.targetBranch}`, 'success')
        : p.targetBranchExists
          ? row('Target branch available', `${p.targetBranch} exists locally; prep will switch to it`, 'warning')
          : row('Target branch available', `${p.targetBranch} does not exist yet`, 'success'),
    );
  }
  rows.push(baseSyncRow(p));
  return rows;
}

/** The tone of a loud preflight refresh. */
export function preflightTone(p: GitBranchPreflightResult): 'success' | 'warning' | 'error' {
  if (p.blockers.length > 0) return 'error';
  if (p.warnings.length > 0) return 'warning';
  if (p.alreadyPrepared) return 'success';
  return p.targetBranchExists ? 'warning' : 'success';
}
