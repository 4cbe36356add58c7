// The page's wrappers against the real native handlers (`brimvale-invoke --lines` in a temporary
// home), on a temporary git repository whose origin is a local bare repository. The wrappers parse
// the answers with the page's schemas; the records without a schema must carry every key that the
// browser tests' records carry, since the panels were tested against those.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
// @ts-expect-error the browser tests' records are plain JavaScript
import { access, activeTask, idle, readiness, settings } from '../../browser-tests/records.mjs';
// @ts-expect-error the browser tests' records are plain JavaScript
import * as fixtures from '../../browser-tests/task-records.mjs';
// @ts-expect-error the fake Codex's helpers are plain JavaScript
import { draftingAnswers, installFakeCodex, signedIn } from '../../../../tests/fakes/codex_script.mjs';
import { commands } from './commands';
import type { GitHubActiveTask } from './records';
import { connectPage, invokePath, missingKeys, startBridge, unlessMissing } from '../testing/nativeBridge.node';

const git = (cwd: string, ...args: string[]) => execFileSync('git', args, { cwd, encoding: 'utf8' }).trim();

// Native processes and the first load of the schemas are slow on a loaded machine.
describe.runIf(existsSync(invokePath))('native answers of the active task stages', { timeout: 60_000 }, () => {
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
    connectPage(bridge);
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
