import { AlertTriangle, Check } from 'lucide-react';
import type { ReactNode } from 'react';
import { Notice, Switch } from '../components/ui';
import type { WorkbenchGroups, WorkbenchState } from '../workbench/state';
import { reviewMappedToDone, reviewOption, selectedProject } from './logic';
import { SetupPrerequisiteCard, SetupStepHeader } from './parts';

type Actions = { chooseProject(id: string): void; change(change: Partial<WorkbenchGroups['project']>): void };

const field =
  'h-8 w-full rounded-md border border-zinc-300 bg-(--bg-elev) px-2 text-[12.5px] outline-none focus:border-(--cyan) disabled:opacity-60';

function SetupSection({ title, subtitle, children }: { title: string; subtitle?: string; children: ReactNode }) {
  return (
    <section className="rounded-xl border border-zinc-200 bg-(--bg-elev) p-4 shadow-[var(--card-shadow)]">
      <h2 className="text-[13px] font-semibold">
        {title}
        {subtitle && <span className="ml-2 font-mono text-[11px] font-normal text-zinc-500">{subtitle}</span>}
      </h2>
      <div className="mt-3">{children}</div>
    </section>
  );
}

function Field({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1">
      <span className="text-[12px] font-medium text-zinc-700">
        {label}
        {hint && <span className="ml-1.5 font-mono text-[10.5px] font-normal text-zinc-500">{hint}</span>}
      </span>
      {children}
    </label>
  );
}

function SettingSwitch({
  label,
  detail,
  checked,
  disabled,
  onChange,
}: {
  label: string;
  detail: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (value: boolean) => void;
}) {
  return (
    <div className="flex items-center gap-3 border-t border-zinc-200 py-2.5 first:border-t-0 first:pt-0">
      <div className="min-w-0 flex-1">
        <p className="text-[12.5px] font-medium">{label}</p>
        <p className="font-mono text-[11px] text-zinc-500">{detail}</p>
      </div>
      <Switch checked={checked} disabled={disabled} onChange={onChange} label={label} />
    </div>
  );
}

type Form = WorkbenchGroups['project'];
type SectionProps = { form: Form; actions: Actions };

export function ProjectStep({
  state,
  actions,
  onGoToRepository,
}: {
  state: WorkbenchState;
  actions: Actions & { startPolling(): void };
  onGoToRepository: () => void;
}) {
  if (!state.repositories.selected) {
    return (
      <SetupPrerequisiteCard
        title="Select a repository first"
        text="Project Status setup is available after Brimvale has a GitHub repository scope."
        action={{ label: 'Go to Repository', onClick: onGoToRepository }}
      />
    );
  }
  const form = state.project;
  return (
    <div className="flex flex-col gap-4">
      <SetupStepHeader
        eyebrow="Step 04 / Project Status"
        title="Map GitHub Project fields"
        description="This is the automation contract for polling, claiming, branch naming, PR behavior, and status transitions."
      />
      <ProjectSection form={form} actions={actions} />
      <StatusMappingSection form={form} actions={actions} />
      <AssigneeSection form={form} actions={actions} />
      <BranchSection form={form} actions={actions} />
      <PullRequestSection form={form} actions={actions} />
      {form.message != null && <Notice tone={form.policy ? 'success' : 'warning'}>{form.message}</Notice>}
    </div>
  );
}

function ProjectSection({ form, actions }: SectionProps) {
  const project = selectedProject(form);
  return (
    <SetupSection title="Project">
      <div className="grid gap-3 sm:grid-cols-2">
        <Field label="GitHub Project">
          <select
            className={field}
            value={form.projectId}
            disabled={form.busy || form.projects.length === 0}
            onChange={(event) => actions.chooseProject(event.target.value)}
          >
            <option value="">Select a Project</option>
            {form.projects.map((candidate) => (
              <option key={candidate.id} value={candidate.id}>
                {candidate.title}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Status field">
          <select className={field} disabled value="status">
            <option value="status">{project?.statusField?.name ?? 'Status'}</option>
          </select>
        </Field>
      </div>
    </SetupSection>
  );
}

const statusSelects: [string, string, 'readyOptionId' | 'inProgressOptionId' | 'reviewOptionId' | 'doneOptionId'][] = [
  ['Ready / Todo', 'eligible for claim', 'readyOptionId'],
  ['In Progress', 'after claim', 'inProgressOptionId'],
  ['Review', 'after PR opened', 'reviewOptionId'],
  ['Done', 'after merge', 'doneOptionId'],
];

function StatusMappingSection({ form, actions }: SectionProps) {
  const options = selectedProject(form)?.statusField?.options ?? [];
  return (
    <SetupSection title="Status value mapping" subtitle="match your Project's options to Brimvale lifecycle stages">
      <div className="grid gap-3 sm:grid-cols-2">
        {statusSelects.map(([label, hint, key]) => (
          <Field key={key} label={label} hint={hint}>
            <select
              className={field}
              value={form[key]}
              disabled={form.busy || options.length === 0}
              onChange={(event) => {
                const value = event.target.value;
                actions.change(
                  key === 'doneOptionId' && value === '' ? { doneOptionId: '', doneTransitionMode: 'manual' } : { [key]: value },
                );
              }}
            >
              <option value="">{key === 'doneOptionId' ? 'No status' : 'Select status'}</option>
              {options.map((option) => (
                <option key={option.id} value={option.id}>
                  {option.name}
                </option>
              ))}
            </select>
          </Field>
        ))}
      </div>
    </SetupSection>
  );
}

function AssigneeSection({ form, actions }: SectionProps) {
  const login = form.assigneeLogin.trim() || 'this-login';
  return (
    <SetupSection title="Assignee filter" subtitle="only tasks assigned to this login are claimable">
      <Field label="Assignee login">
        <span className="flex">
          <span className="grid h-8 place-items-center rounded-l-md border border-r-0 border-zinc-300 bg-zinc-100 px-2.5 font-mono text-[12px] text-zinc-600">
            @
          </span>
          <input
            className={`${field} rounded-l-none font-mono`}
            value={form.assigneeLogin}
            placeholder="GitHub username"
            autoCapitalize="off"
            autoComplete="off"
            autoCorrect="off"
            spellCheck={false}
            disabled={form.busy}
            onChange={(event) => actions.change({ assigneeLogin: event.target.value })}
          />
        </span>
      </Field>
      <p className="mt-2 flex items-start gap-2 text-[12.5px] text-zinc-700">
        <Check size={14} className="mt-0.5 shrink-0 text-emerald-600" aria-hidden />
        <span>
          Tasks not assigned to @{login} are skipped during polling
          <span className="block font-mono text-[11px] text-zinc-500">
            prevents accidentally grabbing work humans intend to do themselves
          </span>
        </span>
      </p>
    </SetupSection>
  );
}

function BranchSection({ form, actions }: SectionProps) {
  return (
    <SetupSection title="Branch & commit pattern">
      <Field label="Branch pattern">
        <input
          className={`${field} font-mono`}
          value={form.branchPattern}
          disabled={form.busy}
          onChange={(event) => actions.change({ branchPattern: event.target.value })}
        />
      </Field>
      <p className="mt-1.5 font-mono text-[11px] text-zinc-500">tokens: {'{issueNumber} {issueSlug} {key} {date}'}</p>
      <div className="mt-3 grid gap-3 sm:grid-cols-2">
        <Field label="Base branch">
          <input
            className={`${field} font-mono`}
            value={form.baseBranch}
            disabled={form.busy}
            onChange={(event) => actions.change({ baseBranch: event.target.value })}
          />
        </Field>
        <Field label="Commit message" hint="suggested, editable per task">
          <input className={`${field} font-mono`} value="Implement issue #{issueNumber}: {issueTitle}" readOnly disabled />
        </Field>
      </div>
    </SetupSection>
  );
}

function PullRequestSection({ form, actions }: SectionProps) {
  const prOff = form.pullRequestMode === 'disabled';
  return (
    <SetupSection title="PR behavior" subtitle="all of these are still individually approval-gated per task">
      <SettingSwitch
        label="Create pull requests"
        detail="when off, Brimvale stops after push"
        checked={!prOff}
        disabled={form.busy}
        onChange={(on) =>
          actions.change(
            on
              ? { pullRequestMode: 'gated' }
              : { pullRequestMode: 'disabled', reviewTransitionMode: 'manual', doneTransitionMode: 'manual' },
          )
        }
      />
      <SettingSwitch
        label="Open as draft"
        detail="ready-for-review must be flipped manually or by a check"
        checked={form.pullRequestDraft}
        disabled={form.busy || prOff}
        onChange={(on) => actions.change({ pullRequestDraft: on })}
      />
      <SettingSwitch
        label="Move task to Review when PR is opened"
        detail="updates the Project Status field"
        checked={form.reviewTransitionMode === 'afterPullRequest'}
        disabled={form.busy || prOff}
        onChange={(on) => actions.change({ reviewTransitionMode: on ? 'afterPullRequest' : 'manual' })}
      />
      {reviewMappedToDone(form) && (
        <p className="my-2 flex items-start gap-2 rounded-lg border border-amber-300 bg-amber-50 px-3 py-2 text-[12px] text-amber-900">
          <AlertTriangle size={14} className="mt-0.5 shrink-0" aria-hidden />
          Review is mapped to {reviewOption(form)?.name || 'a Done status'}. Opening a PR would move the task to Done too
          early; choose a Review/In Review status or turn this transition off.
        </p>
      )}
      <SettingSwitch
        label="Move task to Done when PR is merged"
        detail="Brimvale does not merge; humans do"
        checked={form.doneTransitionMode === 'afterPullRequestMerge'}
        disabled={form.busy || prOff || form.doneOptionId === ''}
        onChange={(on) => actions.change({ doneTransitionMode: on ? 'afterPullRequestMerge' : 'manual' })}
      />
      {/* Every drafted body ends with the closing line; only deleting it from the body keeps the issue open. */}
      <SettingSwitch
        label="Auto-link PR to issue body"
        detail="every drafted PR body ends with Closes {issue URL}, so the merge closes the issue; delete that line from the body to keep the issue open"
        checked
        disabled
        onChange={() => undefined}
      />
    </SetupSection>
  );
}
