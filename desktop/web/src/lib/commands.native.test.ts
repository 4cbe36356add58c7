// The page's wrappers against the real native handlers: every call goes through
// `brimvale-invoke --lines` (one process, so state lives across calls) in a temporary home, on a
// temporary git repository whose origin is a local bare repository. The wrappers parse the
// answers with the page's schemas; the records without a schema must carry every key that the
// browser tests' records carry, since the panels were tested against those.
import { execFileSync, spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
// @ts-expect-error the browser tests' records are plain JavaScript
import { access, activeTask, idle, readiness, settings } from '../../browser-tests/records.mjs';
// @ts-expect-error the browser tests' records are plain JavaScript
import * as fixtures from '../../browser-tests/task-records.mjs';
// @ts-expect-error the fake Codex's helpers are plain JavaScript
import { draftingAnswers, installFakeCodex, signedIn } from '../../../../tests/fakes/codex_script.mjs';
import { commands } from './commands';
import type { GitHubActiveTask } from './records';

const repoRoot = new URL('../../../../', import.meta.url);
const invokePath = process.env.BRIMVALE_INVOKE ?? new URL('build/bin/brimvale-invoke', repoRoot).pathname;

/**
 * One `brimvale-invoke --lines` process answering the page's bridge, one line per call, with the
 * answer's JSON text as the window's bridge does.
 */
function startBridge(env: NodeJS.ProcessEnv) {
  const child: ChildProcessWithoutNullStreams = spawn(invokePath, ['--lines'], { env, stdio: 'pipe' });
  const waiting: ((line: string) => void)[] = [];
  createInterface({ input: child.stdout }).on('line', (line) => waiting.shift()?.(line));
  let chain = Promise.resolve();
  const call = (message: { command: string; args: unknown }) => {
    const answer = chain.then(
      () =>
        new Promise<unknown>((resolve, reject) => {
          waiting.push((line) => {
            const parsed = JSON.parse(line) as { ok?: unknown; error?: string };
            if ('error' in parsed) reject(new Error(parsed.error));
            else resolve(JSON.stringify(parsed.ok ?? null));
          });
          child.stdin.write(`${JSON.stringify(message)}\n`);
        }),
    );
    chain = answer.then(
      () => undefined,
      () => undefined,
    );
    return answer;
  };
  return { call, close: () => child.stdin.end() };
}

/**
 * Keys of `expected` (recursively through plain objects) missing from `actual`; a null may be left
 * out, and a nested record may be answered null (a fresh data directory has no last call yet).
 */
function missingKeys(expected: unknown, actual: unknown, at = ''): string[] {
  if (expected === null || typeof expected !== 'object' || Array.isArray(expected)) return [];
  if (actual === null && at) return [];
  if (actual === null || typeof actual !== 'object') return [at || '(record)'];
  const record = actual as Record<string, unknown>;
  return Object.entries(expected as Record<string, unknown>).flatMap(([key, value]) => {
    const where = at ? `${at}.${key}` : key;
    if (!(key in record)) return value === null ? [] : [where];
    return missingKeys(value, record[key], where);
  });
}

/** The answer, or null when the native table has no such command. */
async function unlessMissing<T>(answer: Promise<T>): Promise<T | null> {
  try {
    return await answer;
  } catch (error) {
    if (typeof error === 'string' && /^Command \S+ not found$/.test(error)) return null;
    throw error;
  }
}

const git = (cwd: string, ...args: string[]) => execFileSync('git', args, { cwd, encoding: 'utf8' }).trim();

describe.runIf(existsSync(invokePath))('native answers of the active task stages', () => {
  let root = '';
  let repo = '';
  let bare = '';
  let bridge: ReturnType<typeof startBridge>;
  let codex: { script: (value: unknown) => void; execCalls: () => unknown[] };

  beforeAll(() => {
    root = mkdtempSync(path.join(tmpdir(), 'brimvale-contract-'));
    repo = path.join(root, 'rocket');
    bare = path.join(root, 'rocket.git');
    execFileSync('git', ['init', '-q', '-b', 'main', repo]);
    git(repo, 'config', 'user.email', 'dana@example.com');
    git(repo, 'config', 'user.name', 'Dana');
    writeFileSync(path.join(repo, 'package.json'), '{"name":"rocket","scripts":{"test":"node -e \\"process.exit(0)\\""}}\n');
    writeFileSync(path.join(repo, 'package-lock.json'), '{"lockfileVersion":3}\n');
    mkdirSync(path.join(repo, 'src'));
    writeFileSync(path.join(repo, 'src/retry.ts'), 'export function retry() {\n  while (true) {}\n}\n');
    git(repo, 'add', '-A');
    git(repo, 'commit', '-q', '-m', 'Start');
    execFileSync('git', ['clone', '-q', '--bare', repo, bare]);
    git(repo, 'remote', 'add', 'origin', 'https://github.com/acme/rocket.git');
    git(repo, 'config', `url.${bare}.insteadOf`, 'https://github.com/acme/rocket.git');
    git(repo, 'fetch', '-q', 'origin');
    const home = path.join(root, 'home');
    codex = installFakeCodex(home);
    bridge = startBridge({
      ...codex.env,
      PATH: '/usr/bin:/bin',
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local/share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      LANG: 'C.UTF-8',
    });
    vi.stubGlobal('window', {
      __BRIMVALE_INTERNALS__: { bridge: 'brimvale', window: 'main' },
      webkit: { messageHandlers: { brimvale: { postMessage: bridge.call } } },
    });
  }, 60_000); // git and the bridge start slowly on a loaded machine

  afterAll(() => {
    bridge?.close();
    vi.unstubAllGlobals();
    if (root) rmSync(root, { recursive: true, force: true });
  });

  it("answers the page's first reads of a fresh data directory", async () => {
    expect(missingKeys(idle(), await commands.authStatus())).toEqual([]);
    expect(missingKeys(access(), await commands.developerOptionsAccessGet())).toEqual([]);
    expect(missingKeys(settings(), await commands.controlPlaneSettingsGet())).toEqual([]);
    expect((await commands.githubConnectionModeGet()).mode).toBe('organizationApp');
    const ai = await unlessMissing(commands.aiProviderConfigGet());
    if (ai) expect(missingKeys(readiness(), ai)).toEqual([]);
  });

  it('walk from the linked checkout through branch prep, drafts, validation, commit and push', async () => {
    const task: GitHubActiveTask = activeTask();
    const approveAndRun = async (id: string, run: (id: string) => ReturnType<typeof commands.actionExecuteLocal>) => {
      const approval = await commands.approvalSubmit(id, 'approved');
      expect(approval.accepted, approval.message).toBe(true);
      const result = await run(id);
      expect(result.record.status, result.message).toBe('completed');
      return result;
    };

    // The page has no control for the execution policy: like the trust, it is set up beforehand.
    await bridge.call({
      command: 'execution_policy_save',
      args: { policy: { version: 1, mode: 'approvedLocal', requireApprovalFor: [], updatedAt: 0 } },
    });

    // Workspace stage
    const workspace = await commands.workspaceOpen(repo);
    expect((await commands.workspaceTrustSave(workspace.id, true)).trustedForLocalExecution).toBe(true);
    let scan = await commands.workspaceScan(workspace.id);
    expect(scan.git.remoteUrl).toBe('https://github.com/acme/rocket.git');
    expect(await commands.workspaceScanCached(workspace.id)).not.toBeNull();
    expect((await commands.workspaceRecent()).map((entry) => entry.id)).toContain(workspace.id);
    const link = await commands.githubActiveTaskWorkspaceLinkSave(task.userId, task.projectItemId, workspace.id);
    expect(missingKeys(fixtures.link(), link)).toEqual([]);
    expect(await commands.githubActiveTaskWorkspaceLinkGet(task.userId, task.projectItemId)).toEqual(link);

    // Branch stage: preflight, queue, approve and run
    const branchArgs = {
      workspaceId: workspace.id,
      targetBranch: task.branchName,
      baseBranch: 'main',
      expectedRepository: task.repositoryFullName,
    };
    const preflight = await commands.githubActiveTaskBranchPreflight(branchArgs);
    expect(missingKeys(fixtures.preflight(), preflight)).toEqual([]);
    expect(preflight.canQueue).toBe(true);
    const queued = await commands.githubActiveTaskBranchQueue({ ...branchArgs, issueNumber: task.number, issueTitle: task.title });
    const [item] = await commands.actionQueueList(workspace.id);
    expect(item.id).toBe(queued.queuedActionId);
    expect(missingKeys(fixtures.branchPrep(), item)).toEqual([]);
    const [preview] = await commands.executionPreviewList(workspace.id);
    expect(missingKeys(fixtures.preview(fixtures.branchPrep()), preview)).toEqual([]);
    await approveAndRun(item.id, commands.actionExecuteGitBranch);
    expect(git(repo, 'branch', '--show-current')).toBe(task.branchName);
    const [record] = await commands.executionRecordList(workspace.id);
    expect(missingKeys(fixtures.runRecord(item.id, 'completed'), record)).toEqual([]);
    scan = await commands.workspaceScan(workspace.id);

    // Drafted records: the plan, context, proposal and patch preview, with the fake Codex's
    // scripted answers; the approved patch writes the change into the checkout.
    const before = 'export function retry() {\n  while (true) {}\n}\n';
    const after = 'export function retry(max: number) {\n  for (let i = 0; i < max; i++) {}\n}\n';
    codex.script(signedIn(draftingAnswers({ file: 'src/retry.ts', before, after, objective: 'Bound the retry loop.' })));
    const plan = await commands.githubActiveTaskWorkPlanDraft(task, scan, null, { lens: 'standard', seed: null });
    expect(missingKeys(fixtures.workPlan(), plan)).toEqual([]);
    expect([plan.source, plan.objective]).toEqual(['aiProvider', 'Bound the retry loop.']);
    const pack = await commands.githubActiveTaskFileContextRead(task, workspace.id, plan);
    expect(missingKeys(fixtures.contextPack(), pack)).toEqual([]);
    expect(pack.files.map((file) => file.path)).toEqual(['src/retry.ts']);
    const proposal = await commands.githubActiveTaskImplementationProposalDraft(task, scan, plan, pack);
    expect(missingKeys(fixtures.proposal(), proposal)).toEqual([]);
    expect(proposal.source).toBe('aiProvider');
    const patchPreview = await commands.githubActiveTaskPatchPreviewDraft(task, scan, proposal);
    expect(missingKeys(fixtures.patchPreview(), patchPreview)).toEqual([]);
    expect(patchPreview.blockers).toEqual([]);
    expect(patchPreview.files.map((file) => file.path)).toEqual(['src/retry.ts']);
    expect(codex.execCalls()).toHaveLength(3);
    const patchItem = await commands.githubActiveTaskPatchPreviewQueue(patchPreview);
    expect(missingKeys(fixtures.patchGate(), patchItem)).toEqual([]);
    await approveAndRun(patchItem.id, commands.actionExecutePatch);
    expect(readFileSync(path.join(repo, 'src/retry.ts'), 'utf8')).toBe(after);

    // Validation and commit of the applied change
    scan = await commands.workspaceScan(workspace.id);
    const changes = await commands.githubActiveTaskChangesGet(task, workspace.id);
    expect(missingKeys(fixtures.changeSummary(), changes)).toEqual([]);
    expect(changes.changedFiles.map((file) => file.path)).toEqual(['src/retry.ts']);
    const testCommand = changes.validationCommands.find((command) => command.kind === 'test');
    expect(testCommand, 'the scanner finds the test script').toBeDefined();
    const validation = await commands.githubActiveTaskValidationQueue(task, workspace.id, testCommand!.id);
    expect(missingKeys(fixtures.validationGate(), validation)).toEqual([]);
    await approveAndRun(validation.id, commands.actionExecuteLocal);
    const commit = await commands.githubActiveTaskCommitQueue(task, workspace.id, 'Bound the retry loop (#9)', ['src/retry.ts']);
    await approveAndRun(commit.id, commands.actionExecuteGitBranch);
    expect(git(repo, 'log', '-1', '--format=%s')).toBe('Bound the retry loop (#9)');

    // Push and pull request proposal
    const push = await commands.githubActiveTaskPushPreflight(task, workspace.id);
    expect(missingKeys(fixtures.pushPreflight(), push)).toEqual([]);
    expect(push.blockers).toEqual([]);
    const pushItem = await commands.githubActiveTaskPushQueue(task, workspace.id);
    await approveAndRun(pushItem.id, commands.actionExecuteGitBranch);
    expect(git(bare, 'log', '-1', '--format=%s', task.branchName)).toBe('Bound the retry loop (#9)');
    const prProposal = await unlessMissing(commands.githubActiveTaskPrProposalDraft(task, workspace.id, true));
    if (prProposal) {
      expect(missingKeys(fixtures.prProposal(), prProposal)).toEqual([]);
      expect(prProposal.branchName).toBe(task.branchName);
    }
  }, 120_000);
});
