// The fake Codex tool (brimvale-fake-codex, built from tests/fakes/codex_main.cpp) for the JavaScript tests: installs it under a temporary
// HOME and writes its scripts, among them the scripted answers of the drafting runs for one
// change of one file (work plan, implementation proposal, patch preview).
import { copyFileSync, chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const binDir = process.env.BRIMVALE_BIN_DIR ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../build/bin');
const source = path.join(binDir, 'brimvale-fake-codex');

/** A Codex that is installed but signed out. */
export const signedOut = { version: { stdout: 'codex-cli 0.48.0\n' }, loginStatus: { stdout: 'Not logged in\n', exit: 1 } };

/** A Codex signed in with ChatGPT whose `exec` runs follow `exec` (see tests/fakes/codex_main.cpp). */
export const signedIn = (exec = {}) => ({
  version: { stdout: 'codex-cli 0.48.0\n' },
  loginStatus: { stdout: 'Logged in using ChatGPT\n' },
  exec,
});

/**
 * Copies the fake to {home}/.local/bin/codex with its own CODEX_HOME; `env` is what the process
 * under test needs, `script(value)` replaces the script the next call reads, `execCalls()` lists
 * the drafting runs so far.
 */
export function installFakeCodex(home, initial = signedOut) {
  const bin = path.join(home, '.local/bin');
  const codexHome = path.join(home, 'codex-home');
  mkdirSync(bin, { recursive: true });
  mkdirSync(codexHome, { recursive: true });
  copyFileSync(source, path.join(bin, 'codex'));
  chmodSync(path.join(bin, 'codex'), 0o755);
  const script = (value) => writeFileSync(path.join(codexHome, 'fake-codex.json'), JSON.stringify(value));
  script(initial);
  const log = path.join(codexHome, 'fake-codex.log');
  return {
    env: { CODEX_HOME: codexHome },
    script,
    execCalls: () =>
      (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [])
        .map((line) => JSON.parse(line))
        .filter((call) => call.argv.includes('exec')),
  };
}

/** A unified diff that replaces the whole text `before` of `file` by `after` (both end with a newline). */
export function wholeFileDiff(file, before, after) {
  const lines = (text) => text.replace(/\n$/, '').split('\n');
  const [old, next] = [lines(before), lines(after)];
  return [
    `--- a/${file}`,
    `+++ b/${file}`,
    `@@ -1,${old.length} +1,${next.length} @@`,
    ...old.map((line) => `-${line}`),
    ...next.map((line) => `+${line}`),
    '',
  ].join('\n');
}

/**
 * The `exec` part of a script whose runs answer the drafts of one change: `file` goes from
 * `before` to `after` for `objective`. Each run is told apart by its prompt.
 */
export function draftingAnswers({ file, before, after, objective }) {
  const plan = {
    objective,
    contextSummary: `The change lives in ${file}.`,
    fileTargets: [{ path: file, reason: 'Holds the code to change.' }],
    steps: [{ id: 'change', title: `Change ${file}`, detail: objective }],
    validationCommands: [],
    risks: [],
    blockers: [],
  };
  const proposal = {
    summary: objective,
    files: [{ path: file, intent: objective, expectedChanges: [objective], risk: 'low', newFile: false }],
    validationCommands: [],
    risks: [],
    blockers: [],
  };
  const patch = {
    summary: objective,
    files: [{ path: file, changeType: 'modify', summary: objective, unifiedDiff: wholeFileDiff(file, before, after), risk: 'low' }],
  };
  return {
    answers: [
      { contains: 'Draft the active task work plan from this JSON context', answer: JSON.stringify(plan) },
      { contains: 'Draft the active task implementation proposal from this JSON context', answer: JSON.stringify(proposal) },
      { contains: 'Generate the active task patch preview from this JSON context', answer: JSON.stringify(patch) },
    ],
  };
}

/**
 * Answers for the review feedback's fix of one file, placed before `draftingAnswers`' own: the fix
 * proposal, and the fix's patch (told from the first patch by the fix proposal's `summary`, which
 * only the fix's patch prompt carries).
 */
export function feedbackFixAnswers({ file, before, after, summary }) {
  const proposal = {
    summary,
    files: [{ path: file, intent: summary, expectedChanges: [summary], risk: 'low', newFile: false }],
    validationCommands: [],
    risks: [],
    blockers: [],
  };
  const patch = {
    summary,
    files: [{ path: file, changeType: 'modify', summary, unifiedDiff: wholeFileDiff(file, before, after), risk: 'low' }],
  };
  return [
    { contains: summary, answer: JSON.stringify(patch) },
    { contains: 'Draft the active PR feedback fix proposal from this JSON context', answer: JSON.stringify(proposal) },
  ];
}
