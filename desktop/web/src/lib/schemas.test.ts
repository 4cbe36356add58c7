import { describe, expect, it } from 'vitest';
import {
  ActionExecutionRecordSchema,
  ActiveTaskWorkPlanSchema,
  AiProviderConfigSchema,
  AiProviderReadinessSchema,
  ControlPlaneCheckResultSchema,
  ControlPlaneRegistrationResultSchema,
  ControlPlaneSettingsSchema,
  ExecutionPreviewSchema,
  ExecutionResultSchema,
  WorkspaceScanResultSchema,
  WorkspaceSummarySchema,
} from './schemas';

const settings = {
  apiUrl: 'http://127.0.0.1:8787',
  installationId: null,
  registeredAt: null,
  lastCheckedAt: null,
  lastEventSyncedAt: null,
};

const capabilities = {
  apiVersion: 'v1',
  supportsAgentRegistration: true,
  supportsAgentHeartbeat: true,
  supportsAgentEventIngest: false,
  syncModes: ['agentRegistration'],
  managedAiProviderModes: ['bringYourOwn'],
  integrations: ['github'],
  dataBoundary: { rawSourceCodeAccepted: false, rawCommandOutputAccepted: false, notes: [] },
};

const preview = {
  actionId: 'a',
  planId: 'p',
  workspaceId: 'ws',
  actionKind: 'shellCommand',
  risk: 'low',
  queueStatus: 'pending',
  policyMode: 'approvedLocal',
  dryRunAvailable: true,
  localExecutionAllowed: true,
  localExecutionAvailable: true,
  workspaceTrusted: true,
  localCommandTimeoutSecs: 600,
  blockedReason: null,
  previewLines: [],
  generatedAt: 1,
};

const record = {
  id: 'exec-a-1',
  actionId: 'a',
  planId: 'p',
  workspaceId: 'ws',
  mode: 'localCommand',
  status: 'failed',
  summary: 's',
  createdAt: 1,
  completedAt: 2,
  commandInvocation: null,
  exitCode: -1,
  stdout: null,
  stderr: null,
  durationMs: 5,
};

const scan = {
  workspaceId: 'ws',
  rootPath: '/w',
  generatedAt: 10,
  profile: {
    systemType: 'library',
    repositoryShape: 'singleProject',
    recommendedSpecialization: 'backend',
    confidence: 40,
    summary: '',
    signals: [],
  },
  files: [],
  git: { branch: null, hasUncommittedChanges: false, remoteUrl: null, remoteHost: null },
  languages: [],
  packageManagers: [],
  frameworks: [],
  scripts: [],
  commands: [],
  configFiles: [],
  importantFiles: [],
  risks: [],
  limits: { maxFiles: 900, reached: false },
};

const plan = {
  id: 'plan-1',
  userId: 'u',
  projectItemId: 'i',
  workspaceId: 'ws',
  repositoryFullName: 'o/r',
  issueNumber: 4,
  issueTitle: 't',
  issueUrl: null,
  issueBodySummary: null,
  objective: '',
  contextSummary: '',
  branchName: 'b',
  fileTargets: [],
  steps: [],
  validationCommands: [],
  risks: [],
  blockers: [],
  generatedAt: 3,
};

const readiness = {
  config: { version: 1, mode: 'bringYourOwn', hostedProvider: 'codex', updatedAt: 0 },
  status: 'ready',
  activeProvider: 'codex',
  canDraftWithAi: true,
  accountAuthenticated: true,
  missing: [],
  message: 'ok',
};

const with_ = (base: object, change: object) => ({ ...base, ...change });
const without = (base: Record<string, unknown>, key: string) => {
  const copy = { ...base };
  delete copy[key];
  return copy;
};

describe('record schemas', () => {
  it.each([
    ['preview time limit 4', ExecutionPreviewSchema, with_(preview, { localCommandTimeoutSecs: 4 }), false],
    ['preview time limit 5', ExecutionPreviewSchema, with_(preview, { localCommandTimeoutSecs: 5 }), true],
    ['preview time limit 1800', ExecutionPreviewSchema, with_(preview, { localCommandTimeoutSecs: 1800 }), true],
    ['preview time limit 1801', ExecutionPreviewSchema, with_(preview, { localCommandTimeoutSecs: 1801 }), false],
    ['check with api version v1', ControlPlaneCheckResultSchema, { settings, capabilities }, true],
    [
      'check with api version v2',
      ControlPlaneCheckResultSchema,
      { settings, capabilities: with_(capabilities, { apiVersion: 'v2' }) },
      false,
    ],
    [
      'registration not accepted',
      ControlPlaneRegistrationResultSchema,
      { settings, capabilities, registration: { accepted: false, installationId: 'x', registeredAt: 1 } },
      false,
    ],
    [
      'registration accepted',
      ControlPlaneRegistrationResultSchema,
      { settings, capabilities, registration: { accepted: true, installationId: 'x', registeredAt: 1 } },
      true,
    ],
    ['config version 2', AiProviderConfigSchema, with_(readiness.config, { version: 2 }), false],
    ['config version 1', AiProviderConfigSchema, readiness.config, true],
    ['record without commandInvocation', ActionExecutionRecordSchema, without(record, 'commandInvocation'), false],
    ['result with exit code -1', ExecutionResultSchema, { actionId: 'a', message: 'm', record }, true],
    [
      'result with duration -1',
      ExecutionResultSchema,
      { actionId: 'a', message: 'm', record: with_(record, { durationMs: -1 }) },
      false,
    ],
    ['plan with unknown source', ActiveTaskWorkPlanSchema, with_(plan, { source: 'human' }), false],
    ['whole 1.5', WorkspaceSummarySchema, { id: 'w', path: '/', name: 'n', isGitRepo: true, lastOpenedAt: 1.5 }, false],
    [
      'whole beyond 2^53 - 1',
      WorkspaceSummarySchema,
      { id: 'w', path: '/', name: 'n', isGitRepo: true, lastOpenedAt: 2 ** 53 },
      false,
    ],
    [
      'whole at 2^53 - 1',
      WorkspaceSummarySchema,
      { id: 'w', path: '/', name: 'n', isGitRepo: true, lastOpenedAt: 2 ** 53 - 1 },
      true,
    ],
    ['settings with empty apiUrl', ControlPlaneSettingsSchema, with_(settings, { apiUrl: '' }), false],
    ['settings with empty installationId', ControlPlaneSettingsSchema, with_(settings, { installationId: '' }), false],
    ['settings with null installationId', ControlPlaneSettingsSchema, settings, true],
    ['settings without installationId', ControlPlaneSettingsSchema, without(settings, 'installationId'), false],
    ['readiness with an enum value of another case', AiProviderReadinessSchema, with_(readiness, { status: 'Ready' }), false],
  ])('%s: passes = %s', (_name, schema, value, passes) => {
    expect(schema.safeParse(value).success).toBe(passes);
  });

  it('fills defaults and drops unknown keys', () => {
    const parsedRecord = ActionExecutionRecordSchema.parse({ ...record, extra: 1 });
    expect(parsedRecord.gitOperation).toBeNull();
    expect(parsedRecord.githubOperation).toBeNull();
    expect('extra' in parsedRecord).toBe(false);

    const parsedPlan = ActiveTaskWorkPlanSchema.parse(plan);
    expect([parsedPlan.source, parsedPlan.aiProvider, parsedPlan.aiModel]).toEqual(['localHeuristic', null, null]);

    const parsedScan = WorkspaceScanResultSchema.parse(scan);
    expect(parsedScan.fingerprint).toEqual({ fileCount: 0, totalBytes: 0, hash: '' });
    expect(parsedScan.freshness).toEqual({ status: 'unknown', checkedAt: 0, reason: 'Freshness was not checked.' });

    const check = ControlPlaneCheckResultSchema.parse({ settings, capabilities });
    expect(check.capabilities.persistence).toEqual({ mode: 'unknown', durable: false });
    expect(check.settings.eventSyncBaselineAt).toBeNull();

    expect(AiProviderReadinessSchema.parse(readiness).runtimeDetails).toBeNull();
  });

  it('names the path of a failed check in its message', () => {
    const result = WorkspaceScanResultSchema.safeParse(with_(scan, { limits: { maxFiles: 0, reached: false } }));
    expect(result.success).toBe(false);
    expect(result.error?.message).toContain('maxFiles');
  });
});
