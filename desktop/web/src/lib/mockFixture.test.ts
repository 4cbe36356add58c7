import { describe, expect, it } from 'vitest';
import { z } from 'zod';
import { buildMockFixture } from './mockFixture';
import {
  ActionQueueItemSchema,
  ActiveTaskFileContextPackSchema,
  ActiveTaskImplementationProposalSchema,
  ActiveTaskPatchPreviewSchema,
  ActiveTaskWorkPlanSchema,
  AiProviderReadinessSchema,
  ExecutionPreviewSchema,
  ProjectCommandSchema,
  WorkspaceScanResultSchema,
  WorkspaceSummarySchema,
  WorkspaceTrustSchema,
} from './schemas';

const fixture = buildMockFixture('user-42', 1_800_000_000_000);

describe('buildMockFixture', () => {
  it.each([
    ['aiReadiness', AiProviderReadinessSchema],
    ['activeTaskWorkspace', WorkspaceSummarySchema],
    ['activeTaskScan', WorkspaceScanResultSchema],
    ['activeTaskWorkspaceTrust', WorkspaceTrustSchema],
    ['activeTaskActions', z.array(ActionQueueItemSchema)],
    ['activeTaskPreviews', z.array(ExecutionPreviewSchema)],
    ['activeTaskWorkPlan', ActiveTaskWorkPlanSchema],
    ['activeTaskFileContextPack', ActiveTaskFileContextPackSchema],
    ['activeTaskImplementationProposal', ActiveTaskImplementationProposalSchema],
    ['activeTaskPatchPreview', ActiveTaskPatchPreviewSchema],
  ] as const)('%s passes its schema unchanged', (key, schema) => {
    const value = fixture[key];
    expect(schema.parse(value)).toEqual(value);
  });

  it('gives the change summary validation commands of the command schema', () => {
    expect(() => z.array(ProjectCommandSchema).parse(fixture.activeTaskChangeSummary.validationCommands)).not.toThrow();
  });

  it('links its records to each other', () => {
    const { activeTask, activeTaskWorkspaceLink, activeTaskActions, activeTaskPatchPreview } = fixture;
    expect(activeTask.userId).toBe('user-42');
    expect(activeTaskWorkspaceLink.workspaceId).toBe(fixture.activeTaskWorkspace.id);
    expect(activeTask.repositoryFullName).toBe(fixture.selectedRepository.fullName);
    for (const artifact of [fixture.activeTaskWorkPlan, fixture.activeTaskImplementationProposal, activeTaskPatchPreview]) {
      expect(artifact).toMatchObject({
        userId: 'user-42',
        projectItemId: activeTask.projectItemId,
        workspaceId: fixture.activeTaskWorkspace.id,
        repositoryFullName: activeTask.repositoryFullName,
        issueNumber: activeTask.number,
        branchName: activeTask.branchName,
      });
    }
    const ids = activeTaskActions.map((item) => item.id);
    expect(ids).toContain(fixture.activeTaskImplementationProposal.queuedActionId);
    expect(ids).toContain(activeTaskPatchPreview.queuedActionId);
    expect(fixture.projects[0].id).toBe(fixture.automationPolicy.projectId);
  });

  it('shifts every time stamp with the clock and changes nothing else', () => {
    const later = buildMockFixture('user-42', 1_800_000_000_000 + 7_000);
    const shift = (value: unknown): unknown => {
      if (Array.isArray(value)) return value.map(shift);
      if (value && typeof value === 'object')
        return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, shift(v)]));
      if (typeof value === 'number' && value > 1_700_000_000 && value < 1_900_000_000) return value + 7;
      return value;
    };
    expect(later).toEqual(shift(fixture));
    expect(later.polledAt - fixture.polledAt).toBe(7);
  });
});
