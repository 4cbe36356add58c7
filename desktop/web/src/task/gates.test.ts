import { describe, expect, it } from 'vitest';
import { aiFailureCause, draftReport, patchApplyState, storedDraft } from './gates';

const record = (source: 'aiProvider' | 'localHeuristic', risks: string[] = [], blockers: string[] = []) =>
  ({ source, risks, blockers }) as const;
const drafted = { tone: 'success' as const, message: 'Drafted and saved local active task work plan locally.' };

describe('a failed AI draft', () => {
  it.each([
    [
      'work plan: exit status',
      record('localHeuristic', [
        'Keep the change small.',
        'AI proposal failed: Codex runtime exited with exit status: 3. boom. Brimvale generated a local deterministic fallback.',
      ]),
      'Codex runtime exited with exit status: 3. boom',
    ],
    [
      'proposal: time-out',
      record('localHeuristic', [
        'AI implementation proposal failed: Codex runtime timed out after 180 seconds while generating the AI response.. Brimvale generated a local deterministic fallback.',
      ]),
      'Codex runtime timed out after 180 seconds while generating the AI response',
    ],
    [
      'patch preview: rate limit, as a blocker',
      record('localHeuristic', [], ['AI patch preview failed: Rate limit reached for gpt-5-codex..']),
      'Rate limit reached for gpt-5-codex',
    ],
    ['provider not ready is no failed run', record('localHeuristic', ['AI provider is not ready, so Brimvale generated a local deterministic proposal.']), null],
    ['an AI draft never failed', record('aiProvider', ['AI proposal failed: x. Brimvale generated a local deterministic fallback.']), null],
  ])('%s', (_name, value, cause) => {
    expect(aiFailureCause(value)).toBe(cause);
  });

  it('is reported with a warning tone and its cause first, never as drafted and saved', () => {
    const report = draftReport(
      record('localHeuristic', ['AI proposal failed: Codex runtime exited with exit status: 1. rate limit. Brimvale generated a local deterministic fallback.']),
      'work plan',
      drafted,
    );
    expect(report.tone).toBe('warning');
    expect(report.message.startsWith('Codex could not draft the work plan: Codex runtime exited with exit status: 1. rate limit.')).toBe(true);
    expect(report.message).not.toContain('Drafted and saved');
    expect(draftReport(record('aiProvider'), 'work plan', drafted)).toBe(drafted);
  });
});

describe('what a draft reports of what is stored', () => {
  const failed = record('localHeuristic', [], ['AI patch preview failed: Rate limit reached..']);
  const notReady = record('localHeuristic', [], ['AI provider is not ready, so Brimvale cannot generate an exact patch preview yet.']);
  const ai = record('aiProvider');
  const local = { tone: 'warning' as const, message: 'Patch preview needs AI before file diffs can be generated.' };
  const kept = 'an AI draft saved earlier for this task is kept and can be loaded again.';
  it.each([
    ['failed, the fallback stored', failed, 'answer', 'Codex could not draft the patch preview: Rate limit reached. This is the local fallback, saved for this task.'],
    ['failed, an AI draft kept', failed, 'aiDraft', `Codex could not draft the patch preview: Rate limit reached. This is the local fallback; ${kept}`],
    ['failed, the store unread', failed, 'unknown', 'Codex could not draft the patch preview: Rate limit reached. This is the local fallback.'],
    ['not ready, the fallback stored', notReady, 'answer', local.message],
    ['not ready, an AI draft kept', notReady, 'aiDraft', `Codex is not ready, so the patch preview shown is the local fallback; ${kept}`],
    ['not ready, the store unread', notReady, 'unknown', 'Codex is not ready, so the patch preview shown is the local fallback.'],
    ['drafted by Codex', ai, 'answer', local.message],
  ] as const)('%s', (_name, value, stored, message) => {
    const report = draftReport(value, 'patch preview', local, stored);
    expect(report.message).toBe(message);
    expect(report.tone).toBe('warning');
    expect(report.message.includes('saved earlier')).toBe(stored === 'aiDraft');
  });

  const answer = { id: 'plan-1', source: 'localHeuristic', generatedAt: 200 };
  it.each([
    ['the answer drafted by Codex is what a save stores', { ...answer, source: 'aiProvider' }, null, 'answer'],
    ['the store holds the fallback', answer, answer, 'answer'],
    ['the store holds an AI draft of the same id', answer, { ...answer, source: 'aiProvider', generatedAt: 100 }, 'aiDraft'],
    ['the store holds another local draft', answer, { ...answer, generatedAt: 100 }, 'unknown'],
    ['the store holds nothing', answer, null, 'unknown'],
    ['the store holds another id', answer, { ...answer, id: 'plan-2', source: 'aiProvider' }, 'unknown'],
  ] as const)('%s', (_name, drafted, stored, expected) => {
    expect(storedDraft(drafted, stored)).toBe(expected);
  });
});

describe('patchApplyState', () => {
  const drafted = { blockers: [], generatedAt: 100 };
  const check = (blockedReason: string | null, generatedAt: number) => ({ blockedReason, generatedAt });
  it.each([
    ['checked when drafted, no scan since', drafted, 90, null, false, 'Applies cleanly'],
    ['a scan after the draft, nothing re-checked', drafted, 120, null, false, 'Not re-checked since the last scan'],
    ['a scan after the draft, the queued action re-checked since', drafted, 120, check(null, 130), false, 'Applies cleanly'],
    ['the re-check says it no longer applies', drafted, 120,
      check('Patch preview does not apply cleanly to the current workspace: error: patch failed: a.ts:3', 130), false,
      'Does not apply to the current tree'],
    ['a re-check older than the scan does not count', drafted, 120, check(null, 110), false, 'Not re-checked since the last scan'],
    ['applied: no claim about applying', drafted, 90, null, true, null],
    ['blocked: the blockers speak', { blockers: ['x'], generatedAt: 100 }, 90, null, false, null],
  ])('%s', (_name, preview, scanAt, execution, applied, label) => {
    expect(patchApplyState(preview, scanAt, execution, applied)?.label ?? null).toBe(label);
  });
});
