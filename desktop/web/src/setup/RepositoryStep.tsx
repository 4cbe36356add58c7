import { Check, Lock, RefreshCw } from 'lucide-react';
import { Button } from '../components/Button';
import { GitHubMark } from '../components/GitHubMark';
import { Spinner } from '../components/ThemeButton';
import { Notice, Pill } from '../components/ui';
import { cn } from '../lib/cn';
import type { WorkbenchState } from '../workbench/state';
import { repositoryMatchesFilter } from './logic';
import { SetupPrerequisiteCard, SetupStepHeader } from './parts';

type Actions = { choose(id: number): void; filter(text: string): void; refresh(): void; continue(): void };

const FAILURE_WORDS = ['could not', 'choose', 'failed', 'error', 'unavailable'];

/** Whether the repository message shows: always without a selection, else only failures. */
export function showRepositoryMessage(message: string | null, hasSelection: boolean): boolean {
  if (message == null) return false;
  if (!hasSelection) return true;
  const lower = message.toLowerCase();
  return FAILURE_WORDS.some((word) => lower.includes(word));
}

export function RepositoryStep({
  state,
  actions,
  onGoToGitHub,
}: {
  state: WorkbenchState;
  actions: Actions;
  onGoToGitHub: () => void;
}) {
  const verified = state.github.appStatus?.connection?.verificationStatus === 'verified';
  if (state.github.mode !== 'organizationApp' || !verified) {
    return (
      <SetupPrerequisiteCard
        title="Connect the Organization GitHub App first"
        text="Repository selection is available after the GitHub App installation is verified."
        action={{ label: 'Go to GitHub Integration', onClick: onGoToGitHub }}
      />
    );
  }
  const { list, selected, chosenId, filter, busy, message } = state.repositories;
  const kept = list.filter((repository) => repositoryMatchesFilter(repository, filter));
  const projectCount = state.project.projects.length;
  return (
    <div className="flex flex-col gap-4">
      <SetupStepHeader
        eyebrow="Step 03 / Repository"
        title="Select a repository"
        description="Only repositories selected during GitHub App installation appear here. This becomes the repository scope for task intake and PR creation."
      />
      <section
        aria-label="Repository selection"
        className="rounded-xl border border-zinc-200 bg-(--bg-elev) shadow-[var(--card-shadow)]"
      >
        <header className="flex flex-wrap items-center gap-3 border-b border-zinc-200 px-4 py-2.5">
          <h2 className="text-[13px] font-semibold">Repositories</h2>
          <span className="font-mono text-[11px] text-zinc-500">
            {kept.length} of {list.length}
          </span>
          <label className="ml-auto">
            <span className="sr-only">Filter repositories</span>
            <input
              type="search"
              value={filter}
              placeholder="filter..."
              disabled={busy}
              onChange={(event) => actions.filter(event.target.value)}
              className="h-7 w-48 rounded-md border border-zinc-300 bg-(--bg-elev) px-2 font-mono text-[12px] outline-none focus:border-(--cyan) disabled:opacity-60"
            />
          </label>
        </header>
        <div className="flex flex-col gap-1.5 p-3">
          {kept.map((repository) => {
            const chosen = String(repository.id) === chosenId;
            const isSelected = selected?.id === repository.id;
            const detail = [
              repository.defaultBranch || 'default branch unknown',
              repository.archived ? 'archived' : null,
              repository.disabled ? 'disabled' : null,
              isSelected ? `${projectCount} ${projectCount === 1 ? 'project' : 'projects'}` : null,
            ]
              .filter((part) => part != null)
              .join(' · ');
            return (
              <button
                key={repository.id}
                type="button"
                disabled={busy}
                aria-pressed={chosen}
                onClick={() => actions.choose(repository.id)}
                className={cn(
                  'flex items-center gap-3 rounded-lg border px-3 py-2.5 text-left transition-colors disabled:cursor-progress',
                  chosen ? 'border-(--cyan) bg-cyan-50' : 'border-zinc-200 hover:bg-zinc-50',
                )}
              >
                <span className="grid size-8 shrink-0 place-items-center rounded-md bg-zinc-900 text-white">
                  <GitHubMark size={15} />
                </span>
                <span className="min-w-0 flex-1">
                  <span className="flex items-center gap-1.5 text-[13px]">
                    <span className="font-normal text-zinc-500">{repository.owner}</span>
                    <span className="text-zinc-400">/</span>
                    <span className="truncate font-semibold">{repository.name}</span>
                    {repository.private && (
                      <Pill>
                        <Lock size={10} aria-hidden /> private
                      </Pill>
                    )}
                  </span>
                  <span className="block truncate font-mono text-[11px] text-zinc-500">{detail}</span>
                </span>
                {chosen ? (
                  busy ? (
                    <span className="flex items-center gap-1.5 font-mono text-[11px] text-zinc-500">
                      <Spinner size={12} /> saving
                    </span>
                  ) : (
                    <span className="flex items-center gap-1.5 font-mono text-[11px] text-cyan-700">
                      <span className="size-1.5 rounded-full bg-cyan-500" aria-hidden /> selected
                    </span>
                  )
                ) : repository.archived || repository.disabled ? (
                  <Pill tone="warning">unavailable</Pill>
                ) : null}
              </button>
            );
          })}
          {kept.length === 0 &&
            (list.length === 0 ? (
              <div className="flex flex-col items-center gap-2 py-8 text-center">
                <p className="text-[13.5px] font-semibold">No repositories loaded</p>
                <p className="text-[12.5px] text-zinc-600">
                  Refresh the GitHub App installation after selecting repositories on GitHub.
                </p>
                <Button variant="secondary" className="mt-1" disabled={busy} onClick={actions.refresh}>
                  {busy ? <Spinner /> : <RefreshCw size={14} aria-hidden />} Refresh repositories
                </Button>
              </div>
            ) : (
              <div className="py-8 text-center">
                <p className="text-[13.5px] font-semibold">No repositories match the filter</p>
                <p className="text-[12.5px] text-zinc-600">Adjust the repository filter to see more installed repositories.</p>
              </div>
            ))}
          {showRepositoryMessage(message, selected != null) && (
            <Notice tone={selected ? 'success' : 'warning'} className="mt-1">
              {message}
            </Notice>
          )}
        </div>
      </section>
      <section className="rounded-xl border border-zinc-200 bg-(--bg-elev) p-4">
        <h2 className="mb-2 text-[13px] font-semibold">Scope notes</h2>
        <ul className="flex flex-col gap-1.5 text-[12.5px] text-zinc-700">
          <li className="flex gap-2">
            <Check size={14} className="mt-0.5 shrink-0 text-emerald-600" aria-hidden />
            Read access is sufficient to scan, plan, and propose patches
          </li>
          <li className="flex gap-2">
            <Check size={14} className="mt-0.5 shrink-0 text-emerald-600" aria-hidden />
            Write access is needed to push branches and open PRs (still gated by approvals)
          </li>
          <li className="flex gap-2">
            <span className="w-3.5 shrink-0 text-center font-bold text-amber-600" aria-hidden>
              !
            </span>
            A repo without a connected Project can be selected, but task polling will be empty until you link one
          </li>
        </ul>
      </section>
    </div>
  );
}
