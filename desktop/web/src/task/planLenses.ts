/** The plan stage's lenses: how wide a change the work plan aims for. */
export type PlanLens = {
  id: 'surgical' | 'standard' | 'thorough';
  title: string;
  subtitle: string;
  steps: string;
  patchSize: string;
  risk: string;
  riskTone: 'low' | 'balanced' | 'wide';
  firstStep: string;
  note: string;
  recommended?: true;
};

export const planLenses: readonly PlanLens[] = [
  {
    id: 'surgical',
    title: 'Surgical',
    subtitle: 'Smallest viable change',
    steps: '3',
    patchSize: '~12 LOC',
    risk: 'low',
    riskTone: 'low',
    firstStep: 'Target the smallest safe implementation path',
    note: 'Reuses existing primitives · avoids new tests unless needed',
  },
  {
    id: 'standard',
    title: 'Standard',
    subtitle: 'Fix with targeted coverage',
    steps: '5',
    patchSize: '~28 LOC',
    risk: 'balanced',
    riskTone: 'balanced',
    firstStep: 'Use bounded context, then draft the focused change',
    note: 'Recommended for this issue',
    recommended: true,
  },
  {
    id: 'thorough',
    title: 'Thorough',
    subtitle: 'Fix, refactor, broaden tests',
    steps: '8',
    patchSize: '~60 LOC',
    risk: 'wider blast radius',
    riskTone: 'wide',
    firstStep: 'Inspect adjacent paths and include broader coverage',
    note: 'Larger review burden',
  },
];

/** The lens of that id; an unknown id selects "standard". */
export function planLensFor(id: string | null | undefined): PlanLens {
  return planLenses.find((lens) => lens.id === id) ?? planLenses[1];
}
