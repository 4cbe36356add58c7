import { z } from 'zod';

// Schemas of the native records that the page parses before a screen sees them. Every object
// drops keys it does not list; a key is required unless it has a default; one failed check fails
// the whole parse.

/** An integer that a double represents exactly. */
export const whole = z.int();
const wholeAtLeast0 = z.int().min(0);
const wholeAbove0 = z.int().min(1);
const text = z.string();
const nonEmptyText = z.string().min(1);
const yesNo = z.boolean();
const texts = z.array(text);

export const AiProviderIdSchema = z.enum(['mock', 'brimvale', 'codex', 'claude']);
export const AiProviderModeSchema = z.enum(['brimvaleCredits', 'bringYourOwn']);
export const CloudAiProviderIdSchema = z.enum(['codex', 'claude']);
export const AiProviderReadinessStatusSchema = z.enum(['ready', 'needsConfiguration', 'unavailable']);
export const EngagementModeSchema = z.enum(['existingProject', 'startFromScratch']);
export const SoftwareRoleSchema = z.enum(['aiSoftwareEngineer']);
export const SpecializationSchema = z.enum([
  'backend',
  'frontend',
  'fullStack',
  'devOps',
  'qa',
  'data',
  'mobile',
  'unspecified',
]);
export const AutonomyLevelSchema = z.enum([
  'manualAssistant',
  'planAndAsk',
  'approvedExecution',
  'autonomousWithinPolicy',
]);
export const IntegrationPreferenceSchema = z.enum(['github', 'gitlab', 'jira']);
export const WorkspaceSystemTypeSchema = z.enum([
  'desktopApp',
  'webApp',
  'apiService',
  'library',
  'cliTool',
  'mobileApp',
  'unknown',
]);
export const WorkspaceRepositoryShapeSchema = z.enum(['singleProject', 'monorepo', 'unknown']);
export const WorkspaceScanFreshnessStatusSchema = z.enum(['fresh', 'possiblyStale', 'unknown']);
export const ProjectCommandKindSchema = z.enum(['install', 'dev', 'build', 'test', 'lint', 'format', 'other']);
export const ActionRiskSchema = z.enum(['low', 'medium', 'high']);
export const ActionKindSchema = z.enum(['readOnly', 'fileWrite', 'shellCommand', 'gitOperation', 'remoteChange']);
export const GitOperationKindSchema = z.enum(['createBranch', 'switchBranch', 'commit', 'push']);
export const GitHubOperationKindSchema = z.enum(['createPullRequest']);
export const ApprovalDecisionSchema = z.enum(['approved', 'denied']);
export const ActionQueueStatusSchema = z.enum(['pending', 'approved', 'denied']);
export const ExecutionPolicyModeSchema = z.enum(['dryRunOnly', 'approvedLocal']);
export const ExecutionModeSchema = z.enum(['dryRun', 'localCommand', 'gitOperation', 'filePatch', 'remoteChange']);
export const ExecutionStatusSchema = z.enum(['completed', 'failed', 'timedOut']);
/** What became of a patch run that a kill cut off, as a later start recorded it. */
export const RunInterruptionSchema = z.enum(['rolledBack', 'partlyApplied', 'leftForYou', 'journalUnreadable']);
export const WorkPlanToneSchema = z.enum(['neutral', 'success', 'warning', 'error']);
export const ActiveTaskWorkPlanSourceSchema = z.enum(['localHeuristic', 'aiProvider']);
export const ActiveTaskFeedbackSignalKindSchema = z.enum([
  'checkFailure',
  'checkPending',
  'reviewChange',
  'reviewComment',
  'permissionWarning',
  'info',
]);
export const ActiveTaskPatchChangeTypeSchema = z.enum(['modify', 'create', 'delete']);
export const ControlPlaneSyncModeSchema = z.enum(['agentRegistration', 'agentHeartbeat', 'manualAgentEventIngest']);
export const ControlPlanePersistenceModeSchema = z.enum(['inMemory', 'postgres', 'unknown']);

// ---------------------------------------------------------------------------------------------
// AI provider
// ---------------------------------------------------------------------------------------------
export const AiProviderConfigSchema = z.object({
  version: z.literal(1),
  mode: AiProviderModeSchema,
  hostedProvider: CloudAiProviderIdSchema.nullable(),
  updatedAt: wholeAtLeast0,
});

export const AiProviderRuntimeLastCallSchema = z.object({
  completedAt: wholeAtLeast0,
  latencyMs: wholeAtLeast0,
  tokens: wholeAtLeast0.nullable(),
});

export const AiProviderRuntimeDetailsSchema = z.object({
  runtimeName: text,
  runtimeVersion: text.nullable(),
  runtimeHomePath: text.nullable(),
  accountEmail: text.nullable(),
  organizationName: text.nullable(),
  organizationId: text.nullable(),
  defaultModel: text.nullable(),
  sessionExpiresAt: wholeAtLeast0.nullable(),
  lastCall: AiProviderRuntimeLastCallSchema.nullable(),
});

export const AiProviderReadinessSchema = z.object({
  config: AiProviderConfigSchema,
  status: AiProviderReadinessStatusSchema,
  activeProvider: AiProviderIdSchema.nullable(),
  canDraftWithAi: yesNo,
  accountAuthenticated: yesNo,
  missing: texts,
  message: text,
  runtimeDetails: AiProviderRuntimeDetailsSchema.nullable().default(null),
});

// ---------------------------------------------------------------------------------------------
// Workspaces and scans
// ---------------------------------------------------------------------------------------------
export const WorkspaceSummarySchema = z.object({
  id: text,
  path: text,
  name: text,
  isGitRepo: yesNo,
  lastOpenedAt: wholeAtLeast0,
});

export const WorkspaceTrustSchema = z.object({
  workspaceId: text,
  trustedForLocalExecution: yesNo,
  trustedAt: wholeAtLeast0.nullable(),
  updatedAt: wholeAtLeast0,
});

export const WorkspaceFileSchema = z.object({ path: text, language: text.nullable(), sizeBytes: wholeAtLeast0 });

export const WorkspaceProfileSchema = z.object({
  systemType: WorkspaceSystemTypeSchema,
  repositoryShape: WorkspaceRepositoryShapeSchema,
  recommendedSpecialization: SpecializationSchema,
  confidence: z.int().min(0).max(100),
  summary: text,
  signals: texts,
});

export const GitStatusSummarySchema = z.object({
  branch: text.nullable(),
  hasUncommittedChanges: yesNo,
  remoteUrl: text.nullable(),
  remoteHost: text.nullable(),
});

export const LanguageSummarySchema = z.object({ language: text, fileCount: wholeAtLeast0, totalBytes: wholeAtLeast0 });
export const ProjectScriptSchema = z.object({ source: text, name: text, command: text });
export const CommandInvocationSchema = z.object({ executable: text, args: texts, workingDir: text.nullable() });

export const ProjectCommandSchema = z.object({
  id: text,
  kind: ProjectCommandKindSchema,
  label: text,
  command: text,
  source: text,
  invocation: CommandInvocationSchema.nullable(),
});

export const WorkspaceRiskSchema = z.object({ level: ActionRiskSchema, message: text });
export const ScanLimitsSchema = z.object({ maxFiles: wholeAbove0, reached: yesNo });

export const WorkspaceScanFingerprintSchema = z.object({
  fileCount: wholeAtLeast0,
  totalBytes: wholeAtLeast0,
  hash: text,
});

export const WorkspaceScanFreshnessSchema = z.object({
  status: WorkspaceScanFreshnessStatusSchema,
  checkedAt: wholeAtLeast0,
  reason: text,
});

export const WorkspaceScanResultSchema = z.object({
  workspaceId: text,
  rootPath: text,
  generatedAt: wholeAtLeast0,
  profile: WorkspaceProfileSchema,
  // Scans stored before fingerprints and freshness existed read with these defaults.
  fingerprint: WorkspaceScanFingerprintSchema.default({ fileCount: 0, totalBytes: 0, hash: '' }),
  freshness: WorkspaceScanFreshnessSchema.default({
    status: 'unknown',
    checkedAt: 0,
    reason: 'Freshness was not checked.',
  }),
  files: z.array(WorkspaceFileSchema),
  git: GitStatusSummarySchema,
  languages: z.array(LanguageSummarySchema),
  packageManagers: texts,
  frameworks: texts,
  scripts: z.array(ProjectScriptSchema),
  commands: z.array(ProjectCommandSchema),
  configFiles: texts,
  importantFiles: texts,
  risks: z.array(WorkspaceRiskSchema),
  limits: ScanLimitsSchema,
});

// ---------------------------------------------------------------------------------------------
// Actions, approvals and execution
// ---------------------------------------------------------------------------------------------
export const GitOperationInvocationSchema = z.object({
  kind: GitOperationKindSchema,
  targetBranch: text,
  baseBranch: text,
  expectedRepository: text,
  commitMessage: text.nullable().default(null),
  filePaths: texts.default([]),
});

export const GitHubOperationInvocationSchema = z.object({
  kind: GitHubOperationKindSchema,
  userId: text,
  repositoryFullName: text,
  headBranch: text,
  baseBranch: text,
  title: text,
  body: text,
  draft: yesNo,
  issueNumber: whole.nullable().default(null),
});

export const ActionProposalSchema = z.object({
  id: text,
  title: text,
  description: text,
  kind: ActionKindSchema,
  risk: ActionRiskSchema,
  requiresApproval: yesNo,
  commandInvocation: CommandInvocationSchema.nullable().default(null),
  gitOperation: GitOperationInvocationSchema.nullable().default(null),
  githubOperation: GitHubOperationInvocationSchema.nullable().default(null),
});

export const AutomationPlanContextSchema = z.object({
  engagementMode: EngagementModeSchema,
  role: SoftwareRoleSchema,
  specialization: SpecializationSchema,
  techStacks: texts,
  aiProviderMode: AiProviderModeSchema,
  autonomyLevel: AutonomyLevelSchema,
  integrations: z.array(IntegrationPreferenceSchema),
});

export const AutomationPlanSchema = z.object({
  id: text,
  goal: text,
  workspaceId: text,
  summary: text,
  context: AutomationPlanContextSchema,
  actions: z.array(ActionProposalSchema),
});

export const ActionQueueItemSchema = z.object({
  id: text,
  planId: text,
  workspaceId: text,
  action: ActionProposalSchema,
  status: ActionQueueStatusSchema,
  decision: ApprovalDecisionSchema.nullable(),
  createdAt: wholeAtLeast0,
  updatedAt: wholeAtLeast0,
});

export const ApprovalResultSchema = z.object({
  actionId: text,
  accepted: yesNo,
  message: text,
  item: ActionQueueItemSchema.nullable(),
});

export const ActionExecutionRecordSchema = z.object({
  id: text,
  actionId: text,
  planId: text,
  workspaceId: text,
  mode: ExecutionModeSchema,
  status: ExecutionStatusSchema,
  summary: text,
  createdAt: wholeAtLeast0,
  completedAt: wholeAtLeast0,
  commandInvocation: CommandInvocationSchema.nullable(),
  gitOperation: GitOperationInvocationSchema.nullable().default(null),
  githubOperation: GitHubOperationInvocationSchema.nullable().default(null),
  exitCode: whole.nullable(),
  stdout: text.nullable(),
  stderr: text.nullable(),
  durationMs: wholeAtLeast0.nullable(),
  interrupted: RunInterruptionSchema.nullable().default(null),
});

export const ExecutionResultSchema = z.object({ actionId: text, message: text, record: ActionExecutionRecordSchema });

export const ExecutionPreviewSchema = z.object({
  actionId: text,
  planId: text,
  workspaceId: text,
  actionKind: ActionKindSchema,
  risk: ActionRiskSchema,
  queueStatus: ActionQueueStatusSchema,
  policyMode: ExecutionPolicyModeSchema,
  dryRunAvailable: yesNo,
  localExecutionAllowed: yesNo,
  localExecutionAvailable: yesNo,
  workspaceTrusted: yesNo,
  localCommandTimeoutSecs: z.int().min(5).max(1800),
  blockedReason: text.nullable(),
  previewLines: texts,
  generatedAt: wholeAtLeast0,
});

/** The standing rule for what approved actions may do on this machine. */
export const ExecutionPolicySchema = z.object({
  version: wholeAtLeast0,
  mode: ExecutionPolicyModeSchema,
  requireApprovalFor: z.array(ActionKindSchema),
  localCommandTimeoutSecs: wholeAtLeast0,
  updatedAt: wholeAtLeast0,
});

// ---------------------------------------------------------------------------------------------
// Active-task artifacts
// ---------------------------------------------------------------------------------------------
const identityKeys = {
  id: text,
  userId: text,
  projectItemId: text,
  workspaceId: text,
  repositoryFullName: text,
  issueNumber: whole,
};
const provenanceKeys = {
  source: ActiveTaskWorkPlanSourceSchema.default('localHeuristic'),
  aiProvider: AiProviderIdSchema.nullable().default(null),
  aiModel: text.nullable().default(null),
};
const queueKeys = {
  queuedActionId: text.nullable().default(null),
  queuedAt: wholeAtLeast0.nullable().default(null),
};
const generatedAt = { generatedAt: wholeAtLeast0 };

export const ActiveTaskWorkPlanFileTargetSchema = z.object({ path: text, reason: text });
export const ActiveTaskWorkPlanStepSchema = z.object({ id: text, title: text, detail: text, tone: WorkPlanToneSchema });
export const ActiveTaskWorkPlanCommandSchema = z.object({
  label: text,
  command: text,
  kind: ProjectCommandKindSchema,
  source: text,
});
export const ActiveTaskFeedbackSignalSchema = z.object({
  kind: ActiveTaskFeedbackSignalKindSchema,
  title: text,
  detail: text,
  tone: WorkPlanToneSchema,
  url: text.nullable(),
  path: text.nullable(),
  line: whole.nullable(),
});
export const ActiveTaskFileContextEntrySchema = z.object({
  path: text,
  reason: text,
  byteCount: wholeAtLeast0,
  lineCount: wholeAtLeast0,
  language: text.nullable(),
  summary: text,
  signals: texts,
});
export const ActiveTaskFileContextSkippedSchema = z.object({ path: text, reason: text });
export const ActiveTaskFileContextLimitsSchema = z.object({
  maxFiles: wholeAbove0,
  maxBytesPerFile: wholeAbove0,
  maxTotalBytes: wholeAbove0,
});
export const ActiveTaskImplementationFileProposalSchema = z.object({
  path: text,
  intent: text,
  expectedChanges: texts,
  risk: ActionRiskSchema,
  newFile: yesNo,
});
export const ActiveTaskPatchFileChangeSchema = z.object({
  path: text,
  changeType: ActiveTaskPatchChangeTypeSchema,
  summary: text,
  unifiedDiff: text,
  risk: ActionRiskSchema,
});

const planLists = {
  fileTargets: z.array(ActiveTaskWorkPlanFileTargetSchema),
  steps: z.array(ActiveTaskWorkPlanStepSchema),
  validationCommands: z.array(ActiveTaskWorkPlanCommandSchema),
  risks: texts,
  blockers: texts,
};

export const ActiveTaskWorkPlanSchema = z.object({
  ...identityKeys,
  issueTitle: text,
  issueUrl: text.nullable(),
  issueBodySummary: text.nullable(),
  objective: text,
  contextSummary: text,
  branchName: text,
  ...planLists,
  ...provenanceKeys,
  ...generatedAt,
});

export const ActiveTaskFeedbackWorkPlanSchema = z.object({
  ...identityKeys,
  issueTitle: text,
  branchName: text,
  pullRequestNumber: whole,
  pullRequestUrl: text,
  summary: text,
  signals: z.array(ActiveTaskFeedbackSignalSchema),
  ...planLists,
  source: provenanceKeys.source,
  ...generatedAt,
});

export const ActiveTaskFileContextPackSchema = z.object({
  ...identityKeys,
  files: z.array(ActiveTaskFileContextEntrySchema),
  skipped: z.array(ActiveTaskFileContextSkippedSchema),
  limits: ActiveTaskFileContextLimitsSchema,
  ...generatedAt,
});

const proposalTail = {
  files: z.array(ActiveTaskImplementationFileProposalSchema),
  validationCommands: z.array(ActiveTaskWorkPlanCommandSchema),
  risks: texts,
  blockers: texts,
  ...provenanceKeys,
  ...queueKeys,
  ...generatedAt,
};

export const ActiveTaskImplementationProposalSchema = z.object({
  ...identityKeys,
  issueTitle: text,
  branchName: text,
  summary: text,
  ...proposalTail,
});

export const ActiveTaskFeedbackFixProposalSchema = z.object({
  ...identityKeys,
  issueTitle: text,
  branchName: text,
  pullRequestNumber: whole,
  pullRequestUrl: text,
  feedbackWorkPlanId: text,
  summary: text,
  ...proposalTail,
});

export const ActiveTaskPatchPreviewSchema = z.object({
  ...identityKeys,
  issueTitle: text,
  branchName: text,
  implementationProposalId: text,
  implementationActionId: text,
  summary: text,
  files: z.array(ActiveTaskPatchFileChangeSchema),
  validationCommands: z.array(ActiveTaskWorkPlanCommandSchema),
  risks: texts,
  blockers: texts,
  ...provenanceKeys,
  ...queueKeys,
  ...generatedAt,
});

// ---------------------------------------------------------------------------------------------
// Control plane
// ---------------------------------------------------------------------------------------------
export const ControlPlaneSettingsSchema = z.object({
  apiUrl: nonEmptyText,
  installationId: nonEmptyText.nullable(),
  registeredAt: wholeAtLeast0.nullable(),
  lastCheckedAt: wholeAtLeast0.nullable(),
  lastEventSyncedAt: wholeAtLeast0.nullable(),
  eventSyncBaselineAt: wholeAtLeast0.nullable().default(null),
});

export const ControlPlanePersistenceInfoSchema = z.object({ mode: ControlPlanePersistenceModeSchema, durable: yesNo });

export const ControlPlaneDataBoundarySchema = z.object({
  rawSourceCodeAccepted: yesNo,
  rawCommandOutputAccepted: yesNo,
  notes: texts,
});

export const ControlPlaneCapabilitiesSchema = z.object({
  apiVersion: z.literal('v1'),
  supportsAgentRegistration: yesNo,
  supportsAgentHeartbeat: yesNo,
  supportsAgentEventIngest: yesNo,
  syncModes: z.array(ControlPlaneSyncModeSchema),
  managedAiProviderModes: z.array(AiProviderModeSchema),
  integrations: z.array(IntegrationPreferenceSchema),
  persistence: ControlPlanePersistenceInfoSchema.default({ mode: 'unknown', durable: false }),
  dataBoundary: ControlPlaneDataBoundarySchema,
});

export const AgentInstallationRegistrationResultSchema = z.object({
  accepted: z.literal(true),
  installationId: text,
  registeredAt: wholeAtLeast0,
});

export const ControlPlaneCheckResultSchema = z.object({
  settings: ControlPlaneSettingsSchema,
  capabilities: ControlPlaneCapabilitiesSchema,
});

export const ControlPlaneRegistrationResultSchema = z.object({
  settings: ControlPlaneSettingsSchema,
  registration: AgentInstallationRegistrationResultSchema,
  capabilities: ControlPlaneCapabilitiesSchema,
});

// Answers read only in part: the branch queue's plan and the change summary's commands.
export const BranchQueueAnswerSchema = z.looseObject({ plan: AutomationPlanSchema });
export const ChangeSummaryAnswerSchema = z.looseObject({ validationCommands: z.array(ProjectCommandSchema) });

// Lists
export const WorkspaceSummaryListSchema = z.array(WorkspaceSummarySchema);
export const ActionQueueItemListSchema = z.array(ActionQueueItemSchema);
export const ActionExecutionRecordListSchema = z.array(ActionExecutionRecordSchema);
export const ExecutionPreviewListSchema = z.array(ExecutionPreviewSchema);

export type AiProviderConfig = z.infer<typeof AiProviderConfigSchema>;
export type AiProviderReadiness = z.infer<typeof AiProviderReadinessSchema>;
export type AiProviderRuntimeDetails = z.infer<typeof AiProviderRuntimeDetailsSchema>;
export type WorkspaceSummary = z.infer<typeof WorkspaceSummarySchema>;
export type WorkspaceTrust = z.infer<typeof WorkspaceTrustSchema>;
export type WorkspaceScanResult = z.infer<typeof WorkspaceScanResultSchema>;
export type ProjectCommand = z.infer<typeof ProjectCommandSchema>;
export type ActionProposal = z.infer<typeof ActionProposalSchema>;
export type AutomationPlan = z.infer<typeof AutomationPlanSchema>;
export type ActionQueueItem = z.infer<typeof ActionQueueItemSchema>;
export type ApprovalResult = z.infer<typeof ApprovalResultSchema>;
export type ActionExecutionRecord = z.infer<typeof ActionExecutionRecordSchema>;
export type ExecutionResult = z.infer<typeof ExecutionResultSchema>;
export type ExecutionPreview = z.infer<typeof ExecutionPreviewSchema>;
export type ExecutionPolicy = z.infer<typeof ExecutionPolicySchema>;
export type ExecutionPolicyMode = z.infer<typeof ExecutionPolicyModeSchema>;
export type ActiveTaskWorkPlan = z.infer<typeof ActiveTaskWorkPlanSchema>;
export type ActiveTaskFeedbackWorkPlan = z.infer<typeof ActiveTaskFeedbackWorkPlanSchema>;
export type ActiveTaskFileContextPack = z.infer<typeof ActiveTaskFileContextPackSchema>;
export type ActiveTaskImplementationProposal = z.infer<typeof ActiveTaskImplementationProposalSchema>;
export type ActiveTaskFeedbackFixProposal = z.infer<typeof ActiveTaskFeedbackFixProposalSchema>;
export type ActiveTaskPatchPreview = z.infer<typeof ActiveTaskPatchPreviewSchema>;
export type ControlPlaneSettings = z.infer<typeof ControlPlaneSettingsSchema>;
export type ControlPlaneCapabilities = z.infer<typeof ControlPlaneCapabilitiesSchema>;
export type ControlPlaneCheckResult = z.infer<typeof ControlPlaneCheckResultSchema>;
export type ControlPlaneRegistrationResult = z.infer<typeof ControlPlaneRegistrationResultSchema>;
