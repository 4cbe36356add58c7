// The whole road of a patch preview for the page's tests: real git repositories, the native
// handlers behind `brimvale-invoke --lines` (queue, approval, execution), and the file that the
// diff viewer's drawn rows show, read back from the rows (`drawnResult`) at the path its header
// draws, as git reads and writes the file there (line-ending conversion included). Node only.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, lstatSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { diffViews } from '../lib/diff';
import { quotedPath } from '../lib/diffMarks';
import { drawnResult, type ChangeType, type FileState } from '../lib/drawnResult';
import { invokePath, startBridge } from './nativeBridge.node';

export type { FileState };
export type FileChange = { path: string; changeType: ChangeType; unifiedDiff: string };
/** Every file under a repository's top folder, by its path from there. */
export type Tree = Map<string, FileState>;

export const gitEnv = {
  PATH: '/usr/bin:/bin',
  GIT_CONFIG_NOSYSTEM: '1',
  GIT_CONFIG_GLOBAL: '/dev/null',
  GIT_AUTHOR_NAME: 'Probe',
  GIT_AUTHOR_EMAIL: 'probe@example.com',
  GIT_COMMITTER_NAME: 'Probe',
  GIT_COMMITTER_EMAIL: 'probe@example.com',
  // A commit would otherwise start git's maintenance in a process of its own, every time.
  GIT_CONFIG_COUNT: '1',
  GIT_CONFIG_KEY_0: 'maintenance.auto',
  GIT_CONFIG_VALUE_0: 'false',
  LC_ALL: 'C',
};

/** One run of git in `root`, whatever its exit status. */
export function gitRun(root: string, args: string[], input?: string): { status: number | null; stdout: string; stderr: string } {
  const run = spawnSync('/usr/bin/git', args, { cwd: root, env: gitEnv, input, encoding: 'utf8', maxBuffer: 64 << 20 });
  if (run.error) throw run.error;
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

/** git's output in `root`, or a failure that names the command. */
export function git(root: string, args: string[], input?: string): string {
  const run = gitRun(root, args, input);
  if (run.status !== 0) throw new Error(`git ${args.join(' ')} failed: ${run.stderr}`);
  return run.stdout;
}

/**
 * The next turn of the event loop. The test runner's worker answers its runner only between
 * turns, and gives up on an answer after a minute: a long stretch of synchronous work (hundreds of
 * git runs on a loaded machine) must let it through now and then.
 */
export const nextTurn = () => new Promise<void>((resolve) => setImmediate(resolve));

/**
 * The native diff probe's answers (BRIMVALE_DIFF_PROBE), one JSON line for each request, read
 * without holding the event loop while the probe works.
 */
export async function askProbe<T>(probe: string, requests: unknown[]): Promise<T[]> {
  const child = spawn(probe, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  const out: Buffer[] = [];
  const err: Buffer[] = [];
  child.stdout.on('data', (chunk: Buffer) => out.push(chunk));
  child.stderr.on('data', (chunk: Buffer) => err.push(chunk));
  const status = new Promise<number | null>((resolve, reject) => {
    child.on('error', reject);
    child.on('close', resolve);
  });
  child.stdin.end(requests.map((request) => `${JSON.stringify(request)}\n`).join(''));
  const code = await status;
  if (code !== 0) throw new Error(`the diff probe ended with ${code}: ${Buffer.concat(err).toString('utf8')}`);
  const answers = Buffer.concat(out)
    .toString('utf8')
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line) as T);
  if (answers.length !== requests.length) throw new Error(`the diff probe answered ${answers.length} of ${requests.length} requests`);
  return answers;
}

/** The native harness, or a failure that says how to build it: these tests never skip. */
export function requireInvoke(): void {
  if (!existsSync(invokePath))
    throw new Error(
      `brimvale-invoke is missing at ${invokePath}: build it (ninja -C build brimvale-invoke) or name it in BRIMVALE_INVOKE`,
    );
}

/** Every file under `top` but git's own folders, with its text and its git mode. */
export function readTree(top: string): Tree {
  const tree: Tree = new Map();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = path.join(dir, name);
      if (name === '.git') continue;
      const stat = lstatSync(full);
      if (stat.isDirectory()) walk(full);
      else {
        const mode = stat.isSymbolicLink() ? '120000' : stat.mode & 0o100 ? '100755' : '100644';
        tree.set(path.relative(top, full), { text: readFileSync(full, 'utf8'), mode });
      }
    }
  };
  walk(top);
  return tree;
}

/** The first difference of two trees, in words; null when they are equal byte for byte. */
export function treeDifference(written: Tree, shown: Tree): string | null {
  const paths = [...new Set([...written.keys(), ...shown.keys()])].sort();
  for (const name of paths) {
    const [w, s] = [written.get(name), shown.get(name)];
    if (!w) return `${JSON.stringify(name)}: shown as ${JSON.stringify(s)}, not written`;
    if (!s) return `${JSON.stringify(name)}: written as ${JSON.stringify(w.text.slice(0, 200))}, not shown`;
    if (w.mode !== s.mode) return `${JSON.stringify(name)}: written with mode ${w.mode}, shown with ${s.mode}`;
    if (w.text !== s.text) {
      const [wl, sl] = [w.text.split('\n'), s.text.split('\n')];
      let line = 0;
      while (wl[line] === sl[line]) line++;
      return `${JSON.stringify(name)}: line ${line + 1} written as ${JSON.stringify(wl[line] ?? '<end>')}, shown as ${JSON.stringify(sl[line] ?? '<end>')}`;
    }
  }
  return null;
}

const C_UNESCAPES: Record<string, number> = { a: 7, b: 8, t: 9, n: 10, v: 11, f: 12, r: 13, '"': 34, '\\': 92 };

/** A path as a reader of the drawn header takes it: a C-quoted one unquoted, its octal escapes as bytes. */
export function unquotedPath(drawn: string): string {
  if (!drawn.startsWith('"')) return drawn;
  const bytes: number[] = [];
  const body = drawn.slice(1, -1);
  for (let i = 0; i < body.length; i++) {
    if (body[i] !== '\\') {
      bytes.push(...new TextEncoder().encode(body[i]));
      continue;
    }
    const next = body[++i];
    if (/[0-7]/.test(next)) {
      bytes.push(parseInt(body.slice(i, i + 3), 8));
      i += 2;
    } else bytes.push(C_UNESCAPES[next]);
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

/**
 * How git reads the files of a repository and writes them back: `toGit` is the text git holds a
 * diff against (the clean filters and line-ending conversion of the path), `toWorktree` the text
 * it writes for a result. Null for a repository that converts nothing.
 */
export type Conversion = { toGit: (name: string, text: string) => string; toWorktree: (name: string, text: string) => string };

/** git's own conversion of the files of the repository whose top is `top`. */
export function gitConversion(top: string): Conversion {
  const blob = (args: string[], text: string) => git(top, ['hash-object', '-w', ...args, '--stdin'], text).trim();
  return {
    toGit: (name, text) => git(top, ['cat-file', 'blob', blob([`--path=${name}`], text)]),
    toWorktree: (name, text) => git(top, ['cat-file', '--filters', `--path=${name}`, blob(['--no-filters'], text)]),
  };
}

/**
 * Where a preview stands: the repository's top folder (whose files `base` holds, by their path
 * from there), the workspace folder below it (`prefix`: its path from the top, "" or ending in
 * "/"), and git's conversion of the files there, if any.
 */
export type Place = { top: string; prefix: string; base: Tree; conversion: Conversion | null };

/**
 * The tree that the diff viewer's rows show once every file change is written in turn: each
 * change at the path its header draws (unquoted), below the workspace, its rows read back in
 * every view the viewer can draw (the rows as read and, for a one-hunk rewrite, the line diff),
 * all of which must show the same file.
 */
export function drawnTree(place: Place, files: FileChange[]): { tree: Tree } | { reason: string } {
  const tree = new Map(place.base);
  for (const file of files) {
    const name = place.prefix + unquotedPath(quotedPath(file.path));
    const now = tree.get(name) ?? null;
    const before = now && place.conversion ? { ...now, text: place.conversion.toGit(name, now.text) } : now;
    const { original, compare } = diffViews(file.unifiedDiff);
    const results = [original, ...(compare ? [compare] : [])].map((view) => ({ mode: view.mode, result: drawnResult(before, file.changeType, view) }));
    const shown = results[0].result;
    for (const { mode, result } of results) {
      if (!result.ok) return { reason: `${quotedPath(file.path)} in the ${mode} view: ${result.reason}` };
      if (JSON.stringify(result) !== JSON.stringify(shown))
        return { reason: `${quotedPath(file.path)}: the ${mode} view shows another file than the original view` };
    }
    if (!shown.ok) continue;
    if (shown.file == null) tree.delete(name);
    else tree.set(name, place.conversion ? { ...shown.file, text: place.conversion.toWorktree(name, shown.file.text) } : shown.file);
  }
  return { tree };
}

export function previewRecord(workspaceId: string, files: FileChange[]) {
  return {
    id: 'active-task-patch-preview-differential',
    userId: 'user-1',
    projectItemId: 'PVTI_1',
    workspaceId,
    repositoryFullName: 'acme/app',
    issueNumber: 1,
    issueTitle: 'Differential',
    branchName: 'main',
    implementationProposalId: 'active-task-implementation-differential',
    implementationActionId: '',
    summary: 'A generated change.',
    files: files.map((file) => ({ ...file, summary: `Change ${file.path}`, risk: 'low' })),
    validationCommands: [],
    risks: [],
    blockers: [],
    source: 'aiProvider',
    aiProvider: 'codex',
    aiModel: 'gpt-5-codex',
    queuedActionId: null,
    queuedAt: null,
    generatedAt: 1700000000,
  };
}

/** What became of a preview sent down the road: refused at queue time, or run with a status. */
export type RoadOutcome = { refused: string } | { status: string };

/** The native handlers in one `brimvale-invoke --lines` process, as the page calls them. */
export function nativeRoad(env: NodeJS.ProcessEnv) {
  const bridge = startBridge(env);
  const call = async (command: string, args: unknown): Promise<{ ok: unknown } | { error: string }> => {
    try {
      return { ok: JSON.parse((await bridge.call({ command, args })) as string) };
    } catch (error) {
      return { error: (error as Error).message };
    }
  };
  const ok = async (command: string, args: unknown) => {
    const answer = await call(command, args);
    if ('error' in answer) throw new Error(`${command}: ${answer.error}`);
    return answer.ok as Record<string, unknown>;
  };
  return {
    ok,
    close: () => bridge.close(),
    /** Lets approved actions run, as the page's policy does. */
    allowLocalRuns: () => ok('execution_policy_save', { policy: { version: 1, mode: 'approvedLocal', requireApprovalFor: [], updatedAt: 0 } }),
    /** Opens and trusts a workspace folder; its id. */
    async openWorkspace(folder: string): Promise<string> {
      const workspace = await ok('workspace_open', { path: folder });
      await ok('workspace_trust_save', { workspaceId: workspace.id, trustedForLocalExecution: true });
      return workspace.id as string;
    },
    /** Queues the preview, approves its action and runs it. */
    async send(workspaceId: string, files: FileChange[]): Promise<RoadOutcome> {
      const queued = await call('github_active_task_patch_preview_queue', { preview: previewRecord(workspaceId, files) });
      if ('error' in queued) return { refused: queued.error };
      const actionId = (queued.ok as { id: string }).id;
      await ok('approval_submit', { actionId, decision: 'approved' });
      const executed = await ok('action_execute_patch', { actionId });
      return { status: (executed.record as { status: string }).status };
    },
  };
}

/** Puts a repository's working copy back as committed, from any folder of it. */
export function resetRepository(folder: string): void {
  git(folder, ['reset', '-q', '--hard', 'HEAD']);
  git(folder, ['clean', '-qfd', ':/']);
}
