import * as z from 'zod/mini';
import en from 'zod/v4/locales/en.js';

// The control-plane settings are the one record that the sign-in screen checks before it can show:
// its schema is written with zod's tree-shakable build, so that the page's first chunk carries only
// what this record needs. The other schemas (schemas.ts, zod's full build) load with the first
// answer that needs one and take this one in as their own. Both builds share zod's core, and with
// it the messages of a failed check: English, as the full build sets them.
z.config(en());

const wholeAtLeast0 = z.int().check(z.minimum(0));
const nonEmptyText = z.string().check(z.minLength(1));

export const ControlPlaneSettingsSchema = z.object({
  apiUrl: nonEmptyText,
  installationId: z.nullable(nonEmptyText),
  registeredAt: z.nullable(wholeAtLeast0),
  lastCheckedAt: z.nullable(wholeAtLeast0),
  lastEventSyncedAt: z.nullable(wholeAtLeast0),
  eventSyncBaselineAt: z._default(z.nullable(wholeAtLeast0), null),
});

export type ControlPlaneSettings = z.infer<typeof ControlPlaneSettingsSchema>;
