import { describe, expect, it } from 'vitest';
import { aiFailureCause, draftReport, patchApplyState } from './gates';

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
