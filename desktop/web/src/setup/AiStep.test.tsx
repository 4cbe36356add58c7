import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { NOW, readiness, signedOutReadiness as signedOut } from '../testing/fixtures';
import { initialGroups, type WorkbenchGroups } from '../workbench/state';
import { accountLine, AiRuntimePanel, runtimePill } from './AiStep';

const ai = (change: Partial<WorkbenchGroups['ai']>): WorkbenchGroups['ai'] => ({ ...initialGroups().ai, ...change });

/** Each button of the markup by its text, and whether it is disabled. */
function buttons(html: string): Map<string, boolean> {
  const found = new Map<string, boolean>();
  for (const [, attributes, inner] of html.matchAll(/<button([^>]*)>(.*?)<\/button>/gs)) {
    found.set(inner.replace(/<[^>]*>/g, '').trim(), /\sdisabled=""/.test(attributes));
  }
  return found;
}

type Connect = 'enabled' | 'disabled' | 'absent';

describe('the AI Provider step at each point of the readiness check', () => {
  // [state, the group, pill, pill tone, account line, "Connect" and "Connect Codex"]
  const cases: [string, WorkbenchGroups['ai'], string, string, string, Connect][] = [
    ['no read yet', ai({}), 'Codex checking', 'neutral', 'Checking local account session', 'enabled'],
    ['the first read in flight', ai({ busy: true }), 'Codex checking', 'neutral', 'Checking local account session', 'disabled'],
    [
      'the last read failed',
      ai({ readFailed: true, message: 'Could not load AI provider setup.' }),
      'Codex check failed',
      'warning',
      'Could not check the local account session',
      'enabled',
    ],
    [
      'read again after a failed read',
      ai({ readFailed: true, busy: true, message: 'Could not load AI provider setup.' }),
      'Codex checking',
      'neutral',
      'Checking local account session',
      'disabled',
    ],
    [
      'a connection test running after a failed read',
      ai({ readFailed: true, testing: true }),
      'Codex checking',
      'neutral',
      'Checking local account session',
      'disabled',
    ],
    ['ready', ai({ readiness: readiness() }), 'Codex available', 'ready', 'Authenticated with ChatGPT', 'absent'],
    ['needs setup', ai({ readiness: signedOut }), 'Codex needs setup', 'warning', 'Account session not connected', 'enabled'],
    [
      'unavailable',
      ai({ readiness: { ...signedOut, status: 'unavailable' } }),
      'Codex unavailable',
      'warning',
      'Account session not connected',
      'enabled',
    ],
  ];

  it.each(cases)('%s', (_, group, pill, tone, account, connect) => {
    expect(runtimePill(group)).toEqual({ text: pill, tone });
    expect(accountLine(group, NOW)).toBe(account);

    const html = renderToStaticMarkup(<AiRuntimePanel ai={group} onTest={() => {}} onConnect={() => {}} />);
    expect(html).toContain(`>${pill}</span>`);
    expect(html).toContain(`>${account}</p>`);
    const shown = buttons(html);
    if (connect === 'absent') {
      expect(shown.has('Connect Codex')).toBe(false);
      expect(shown.get('Re-check')).toBe(false);
    } else {
      expect(shown.get('Connect')).toBe(connect === 'disabled');
      expect(shown.get('Connect Codex')).toBe(connect === 'disabled');
    }
    if (group.message != null) expect(html).toContain(group.message);
  });

  it('takes the held readiness over an older failed read', () => {
    const group = ai({ readiness: signedOut, readFailed: true });
    expect(runtimePill(group).text).toBe('Codex needs setup');
    expect(accountLine(group, NOW)).toBe('Account session not connected');
  });
});
