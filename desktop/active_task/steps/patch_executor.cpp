#include "desktop/active_task/steps/patch_executor.hpp"

#include "automation/git_runner.hpp"

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/actions/execution_lock.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/patch_run_journal.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/active_task/checks/joined_patch_lines.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "desktop/active_task/checks/shown_result_check.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_patch.hpp"
#include "desktop/git/git_preflight.hpp"
#include "desktop/git/git_queries.hpp"
#include "desktop/git/patch_rollback.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/trust.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

namespace {

using Reply = std::expected<ExecutionResult, std::string>;

Reply refuse(std::string message) { return std::unexpected(std::move(message)); }

// A refusal before git applies anything. Once the window's closing has come, the git calls that
// led to it may have been stopped and answered falsely, and nothing ran: the answer says so.
Reply refuse_before_run(std::string message) {
  if (GitStopScope::current().stop_requested()) return refuse(std::string(kNotStartedByClose));
  return refuse(std::move(message));
}

std::vector<std::string> file_paths(const ActiveTaskPatchPreview& preview) {
  std::vector<std::string> out;
  for (const auto& file : preview.files) out.push_back(file.path);
  return out;
}

// The preview's repository and branch, normalised; names are checked before git is asked anything.
struct PatchTarget {
  std::string repository;
  std::string branch;
};
std::expected<PatchTarget, std::string> patch_target(const ActiveTaskPatchPreview& preview) {
  auto repository = BV_TRY(normalized_github_repository(preview.repository_full_name));
  auto branch = BV_TRY(normalized_git_branch_name(preview.branch_name, "patch branch"));
  return PatchTarget{std::move(repository), std::move(branch)};
}

// What the review shows at each of the patch's paths (by `before.paths`); unknown everywhere when
// a diff's shown result cannot be built.
std::vector<ShownAtPath> shown_at_paths(const std::vector<ActiveTaskPatchFileChange>& files,
                                        const PatchFilesBefore& before) {
  std::vector<ShownAtPath> out(before.paths.size());
  auto results = shown_results(files, before);
  if (!results) return out;
  for (size_t i = 0; i < out.size() && i < results->size(); ++i) out[i] = ShownAtPath{true, std::move((*results)[i])};
  return out;
}

// `first`, then git's own words when it said something, then the rollback's lines.
std::string with_rollback(std::string first, std::string_view git_stderr, const RollbackOutcome& outcome) {
  if (!trim(git_stderr).empty()) first += fmt("\n{}", trim(git_stderr));
  if (std::string lines = rollback_lines(outcome); !lines.empty()) first += "\n" + lines;
  return first;
}

// How the rollback after git's write ended: "so the patch was rolled back" only when every path
// stands as before, else where the patch is left applied.
std::string rollback_end(const RollbackOutcome& outcome) {
  if (outcome.whole()) return "so the patch was rolled back";
  return fmt("and the patch is left partly applied; not put back: {}", join_texts(outcome.left(), ", "));
}

// Why a patch that git applied was taken back out: the working copy as git ended differs from the
// review, and how.
std::string written_otherwise_text(std::string_view difference, std::string_view git_stderr,
                                   const RollbackOutcome& outcome) {
  const std::string_view cause = "git wrote the working copy otherwise than the review shows";
  return with_rollback(fmt("{}, {}: {}", cause, rollback_end(outcome), difference), git_stderr, outcome);
}

// How a run ended, its working copy settled.
struct SettledRun {
  GitCommandOutput output;
  bool failed = false;
  bool patch_at_fault = false;  // the preview gets the failure blocker
  bool journaled = false;       // git wrote: the run's journal stands until its record is written
  std::vector<std::string> left;        // the paths the rollback left otherwise than before the run
  std::vector<std::string> still_held;  // the paths it could not write back: their snapshot stays
};

// Applies the patch, its journal written just before git writes, and settles the working copy: a
// run that fails, is stopped, or leaves the working copy otherwise than the review shows is rolled
// back. Its one snapshot is the files as the check read them (`before`).
std::expected<SettledRun, std::string> apply_and_settle(const PatchRunStart& run,
                                                        const std::vector<ActiveTaskPatchFileChange>& files,
                                                        const PatchFilesBefore& before, CheckedOn checked,
                                                        std::string_view patch) {
  const std::filesystem::path& root = run.root;
  const PatchSnapshot snapshot = snapshot_patch_files(root, before.paths, before.states);
  const std::vector<ShownAtPath> shown = shown_at_paths(files, before);
  SettledRun out;
  // Held by git's group: set once git's run is over, by this process or, should it die first, by
  // the guards' watchers once git has ended.
  PatchRunEndMark end_mark;
  auto output = run_git_apply_patch(
      before.repository, patch,
      [&]() -> std::expected<void, std::string> {
        BV_TRY(begin_patch_run(run, snapshot, shown));
        out.journaled = true;
        return end_mark.hold(root);
      },
      [&](int git) { note_patch_run_git(root, git); });
  end_mark.let_go();
  if (!output) {
    // A path that could not be put back keeps the journal, for the next start to try again.
    if (out.journaled) {
      if (roll_back(root, snapshot, shown, {}).failed.empty())
        drop_patch_run(root);
      else
        mark_patch_run_rollback_end(root);
    }
    return std::unexpected(std::move(output.error()));
  }
  out.output = std::move(*output);
  // What git left, read right as it ended: what differs from it later was changed by another
  // program after git ended; what differs from the review already then counts as git's writing
  // (a save while git ran cannot be told from it, and is left where it stands).
  const std::vector<PathStanding> at_git_end =
      out.journaled ? paths_standing(root, before.paths) : std::vector<PathStanding>{};
  // A run that the window's closing stopped, or one that another program's change made fail, says
  // nothing against the patch: the preview stays appliable.
  out.failed = out.output.exit_code != 0 || out.output.stopped;
  out.patch_at_fault = !out.output.stopped;
  std::string& told = out.output.stderr_text;
  if (out.failed && !out.output.stopped) out.output = explain_joined_patch_output(files, std::move(out.output));
  auto settle = [&](const RollbackOutcome& outcome) {
    out.left = outcome.left();
    out.still_held = outcome.failed;
    if (!out.still_held.empty()) mark_patch_run_rollback_end(root);
  };
  if (out.failed && out.journaled) {
    const RollbackOutcome outcome = roll_back(root, snapshot, shown, {}, false, at_git_end);
    settle(outcome);
    if (std::string lines = rollback_lines(outcome); !lines.empty())
      told = trim(told).empty() ? lines : fmt("{}\n{}", trim(told), lines);
    return out;
  }
  if (out.failed) return out;
  std::vector<std::optional<FileState>> written;
  for (const auto& standing : at_git_end) written.push_back(written_file_of(standing));
  if (!out.journaled) written = read_written_files(root, before.paths);
  auto as_shown = judge_written_as_shown(files, before, written);
  if (as_shown) return out;
  out.failed = true;
  // Where git wrote the shown result on copies of these very files, what git ended with in the
  // working copy is not taken for git's alone: it is left, never written over. Where only the
  // working copy shows git's result, that is put back as git's.
  const RollbackOutcome outcome = checked == CheckedOn::copies
                                      ? roll_back(root, snapshot, shown, {}, true, at_git_end)
                                      : roll_back(root, snapshot, shown, written, true, at_git_end);
  settle(outcome);
  told = written_otherwise_text(as_shown.error(), told, outcome);
  out.patch_at_fault = checked != CheckedOn::copies;
  return out;
}

}  // namespace

const ActiveTaskPatchPreview* find_patch_preview_for_action(const std::vector<ActiveTaskPatchPreview>& previews,
                                                            std::string_view action_id) {
  for (const auto& preview : previews)
    if (preview.queued_action_id && *preview.queued_action_id == action_id) return &preview;
  return nullptr;
}

std::expected<ActiveTaskPatchPreview, std::string> patch_preview_for_action(std::string_view action_id) {
  auto previews = BV_TRY(read_active_task_patch_previews());
  const ActiveTaskPatchPreview* found = find_patch_preview_for_action(previews, action_id);
  if (!found) return std::unexpected(std::string(kNoLinkedPatchPreview));
  return *found;
}

std::expected<PatchWorkspaceFacts, std::string> gather_patch_workspace_facts(const std::filesystem::path& root) {
  PatchWorkspaceFacts facts;
  facts.current_branch = BV_TRY(git_current_branch(root));
  facts.working_tree_clean = BV_TRY(git_working_tree_clean(root));
  facts.origin_url = BV_TRY(git_origin_remote_url(root));
  return facts;
}

std::expected<void, std::string> judge_patch_workspace(const PatchWorkspaceFacts& facts, std::string_view repository,
                                                       std::string_view branch) {
  const std::string current = facts.current_branch.value_or("detached");
  if (current != branch) {
    return std::unexpected(fmt("Patch application requires branch {}; current branch is {}. Run Branch prep for this "
                               "task or switch the checkout to the target branch before applying.",
                               branch, current));
  }
  if (!facts.working_tree_clean)
    return std::unexpected(
        std::string("Working tree is not clean. Commit or stash local changes before applying the approved patch."));
  if (!facts.origin_url) return std::unexpected(origin_remote_error(std::nullopt, OriginErrorForm::full));
  auto remote = github_repository_from_remote(*facts.origin_url);
  if (!remote) return std::unexpected(origin_remote_error(facts.origin_url, OriginErrorForm::full));
  if (*remote != repository)
    return std::unexpected(
        fmt("Remote mismatch. This workspace points to {}, but the patch belongs to {}.", *remote, repository));
  return {};
}

std::expected<void, std::string> ensure_patch_workspace_ready(const PatchWorkspaceFacts& facts,
                                                              const ActiveTaskPatchPreview& preview) {
  auto target = BV_TRY(patch_target(preview));
  return judge_patch_workspace(facts, target.repository, target.branch);
}

std::expected<void, std::string> ensure_patch_workspace_ready(const std::filesystem::path& root,
                                                              const ActiveTaskPatchPreview& preview) {
  auto target = BV_TRY(patch_target(preview));
  auto facts = BV_TRY(gather_patch_workspace_facts(root));
  return judge_patch_workspace(facts, target.repository, target.branch);
}

std::expected<void, std::string> mark_patch_preview_apply_failure(const ActiveTaskPatchPreview& preview,
                                                                  const GitCommandOutput& output) {
  const std::string blocker = fmt("Patch preview failed local application and must be regenerated before retrying: {}",
                                  patch_apply_failure_detail(output));
  BV_TRY(change_active_task_patch_preview(preview.id, [&](ActiveTaskPatchPreview& stored) {
    if (stored.files != preview.files) return false;
    add_patch_preview_blocker(stored, blocker);
    return true;
  }));
  return {};
}

std::expected<ExecutionResult, std::string> action_execute_patch(AppState& state, std::string_view action_id) {
  ActionExecutionLock running(action_id);
  auto loaded =
      load_queued_execution(action_id, "Action is not in the approval queue. Draft a patch preview first.");
  if (!loaded) return refuse_before_run(std::move(loaded.error()));
  const ActionQueueItem& item = loaded->item;
  if (item.status != ActionQueueStatus::approved)
    return refuse_before_run("Patch action must be approved before file writes.");
  if (!is_patch_preview_action(item))
    return refuse_before_run("Action is not an approved patch preview application.");
  if (loaded->policy.mode != ExecutionPolicyMode::approvedLocal)
    return refuse_before_run("Patch application is disabled by policy.");
  auto trusted = workspace_is_trusted(item.workspace_id);
  if (!trusted) return refuse_before_run(std::move(trusted.error()));
  if (!*trusted)
    return refuse_before_run("Workspace must be trusted before Brimvale can apply patch previews there.");
  auto preview = patch_preview_for_action(item.id);
  if (!preview) return refuse_before_run(std::move(preview.error()));
  if (auto valid = validate_patch_preview_for_apply(*preview); !valid)
    return refuse_before_run(std::move(valid.error()));
  auto root_text = workspace_path(state, item.workspace_id);
  if (!root_text) return refuse_before_run(std::move(root_text.error()));
  const std::filesystem::path root(*root_text);
  auto working_copy = WorkingCopyLock::hold_unless_stopped(root, state.window_closing.get_token());
  if (!working_copy) return refuse_before_run(std::string(kNotStartedByClose));
  if (auto recovered = recover_patch_run(root); !recovered) return refuse_before_run(std::move(recovered.error()));
  if (auto ready = ensure_patch_workspace_ready(root, *preview); !ready)
    return refuse_before_run(std::move(ready.error()));
  auto patch = combined_patch_preview_diff(preview->files);
  if (!patch) return refuse_before_run(std::move(patch.error()));
  const PatchFilesBefore before = read_patch_files(root, preview->files);
  auto checked = check_patch_before_apply(preview->files, before, *patch);
  if (!checked) return refuse_before_run(std::move(checked.error()));

  if (state.window_closing.stop_requested()) return refuse_before_run(std::string(kNotStartedByClose));
  const std::uint64_t created_at = unix_timestamp();
  const PatchRunStart run{.root = root,
                          .record_id = execution_record_id(item.id),
                          .action_id = item.id,
                          .plan_id = item.plan_id,
                          .workspace_id = item.workspace_id,
                          .issue_number = preview->issue_number,
                          .started_at = created_at};
  auto settled = apply_and_settle(run, preview->files, before, *checked, *patch);
  if (!settled) return refuse(std::move(settled.error()));
  const GitCommandOutput& output = settled->output;
  const bool failed = settled->failed;
  const bool journaled = settled->journaled;
  // Closed between the look above and git's start: nothing ran.
  if (output.none_started) {
    if (journaled) drop_patch_run(root);
    return refuse(std::string(kNotStartedByClose));
  }
  const std::uint64_t completed_at = unix_timestamp();
  if (failed && settled->patch_at_fault) {
    if (auto marked = mark_patch_preview_apply_failure(*preview, output); !marked) {
      if (journaled) drop_patch_run(root);
      return refuse(std::move(marked.error()));
    }
  }
  const ExecutionStatus status = failed ? ExecutionStatus::failed : ExecutionStatus::completed;
  std::string summary = patch_execution_summary(preview->issue_number, preview->files.size(), output, failed);
  if (failed && !settled->left.empty())
    summary += fmt(" The patch is left partly applied; not put back: {}.", join_texts(settled->left, ", "));
  if (output.stopped) summary += fmt(" {}", kStoppedByClose);
  ActionExecutionRecord record =
      execution_record(item, ExecutionMode::filePatch, status, std::move(summary), created_at, completed_at);
  record.id = run.record_id;
  record.exit_code = output.exit_code;
  record.stdout_text = patch_execution_stdout(file_paths(*preview), output, failed);
  record.stderr_text = output.stderr_text;
  if (!settled->still_held.empty())
    record.stderr_text = record.stderr_text.value_or("") + fmt("\nHeld for a later try: {} (the files as they were before the run are kept in {})",
                              join_texts(settled->still_held, ", "), patch_run_snapshot_folder(root));
  record.duration_ms = output.duration_ms;
  const std::string_view label = execution_status_label(status);
  std::string audit_message = fmt("Applied patch preview for issue #{} with status {}.", preview->issue_number, label);
  std::string message = fmt("Patch application finished with status {}.", label);
  if (!journaled)
    return record_execution(action_id, item, std::move(record), AuditEventKind::executionFilePatch,
                            std::move(audit_message), std::move(message));
  const AuditEvent event =
      execution_audit_event(item, AuditEventKind::executionFilePatch, std::move(audit_message), completed_at);
  if (auto finished = finish_patch_run(root, record, event, settled->still_held); !finished)
    return refuse(std::move(finished.error()));
  return ExecutionResult{std::string(action_id), std::move(message), std::move(record)};
}

}  // namespace bv
