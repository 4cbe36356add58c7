/*
 * Works out what running each queued action would do and what holds it back. The list function
 * reads policy, trust and queue, gathers facts for one item at a time and passes them to the
 * builder, which judges from its arguments alone and yields flags, a blocking reason and text
 * lines. Two helper classes live for one list call and remember what they learned about a
 * workspace, so further items of that workspace reuse it. The text has two parts: what the action
 * would do, whatever its state, then what approval, policy and trust make of it.
 */
#include "desktop/active_task/steps/execution_preview.hpp"

#include <map>

#include "automation/invocation_rules.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/policy.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/active_task/steps/patch_executor.hpp"
#include "desktop/git/git_names.hpp"
#include "desktop/git/git_patch.hpp"
#include "desktop/git/git_push_destinations.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/trust.hpp"

namespace bv {

namespace {

using Lines = std::vector<std::string>;

std::string policy_line(ExecutionPolicyMode mode) {
  return fmt("Current policy mode is {}.", execution_policy_mode_label(mode));
}

// Describes the operation as it stands without judging it: a commit with no paths still yields a
// full set of lines. Whether it is valid arrives separately, as git_operation_valid.
Lines git_operation_lines(const GitOperationInvocation& op) {
  const std::string remote = fmt("Repository remote must still match {}.", op.expected_repository);
  switch (op.kind) {
    case GitOperationKind::createBranch:
    case GitOperationKind::switchBranch:
      return {fmt("Would {} to {}.", op.kind == GitOperationKind::createBranch ? "create branch" : "switch branch",
                  op.target_branch),
              remote, "Working tree must still be clean at execution time."};
    case GitOperationKind::commit: {
      // One path reads "1 reviewed file path"; zero and three take the plural "paths".
      const size_t n = op.file_paths.size();
      return {fmt("Would create one local commit on {}.", op.target_branch), remote,
              fmt("Would stage only {} reviewed file path{}.", n, n == 1 ? "" : "s"),
              "This action does not push to GitHub."};
    }
    case GitOperationKind::push:
      return {fmt("Would push local commits on {} to origin/{}.", op.target_branch, op.target_branch), remote,
              "Working tree must still be clean and the branch must still be ahead of origin.",
              "This action does not create a pull request."};
  }
  // Reached only when the kind matches none of the cases above.
  return {};
}

// The first part of the preview text. It depends on the kind and on whether an operation or
// command is attached, not on queue status, policy or trust, so approving an action leaves these
// lines as they were. The patch flag matters to file writes alone.
Lines kind_lines(const ActionProposal& action, bool patch) {
  switch (action.kind) {
    case ActionKind::readOnly:
      return {"Would inspect code and metadata only.", "No file writes, shell commands, or Git operations are needed."};
    case ActionKind::fileWrite:
      if (patch)
        return {"Would apply the saved unified diff to local workspace files.",
                "File writes stay gated behind approval, policy, trust, branch, and clean-tree checks."};
      return {"Would require explicit file paths and a patch preview before writing.",
              "File writes stay gated behind approval and policy checks."};
    case ActionKind::shellCommand: {
      // A missing command gets generic text. One that is present is shown even when it breaks the
      // invocation rules, so the reader sees what was asked for; command_valid then keeps it from
      // being allowed.
      if (!action.command_invocation)
        return {"Would require an exact executable and argument list.", "Raw shell-string execution remains disabled."};
      const auto& command = *action.command_invocation;
      Lines lines = {fmt("Would run structured command: {}.", format_command_invocation(command)),
                     "Raw shell-string execution remains disabled."};
      if (command.working_dir) lines.push_back(fmt("Working directory: {}.", *command.working_dir));
      return lines;
    }
    case ActionKind::gitOperation:
      if (!action.git_operation)
        return {"This queued Git action needs to be refreshed before it can run.",
                "Refreshing requeues the action with a structured Git operation."};
      return git_operation_lines(*action.git_operation);
    case ActionKind::remoteChange: {
      // Tested before the dereference below; without an operation there is no repository or branch
      // to name.
      if (!action.github_operation)
        return {"Would require a structured GitHub remote operation.",
                "Remote GitHub changes stay gated behind approval and API checks."};
      const auto& op = *action.github_operation;
      return {fmt("Would create a {}pull request in {}.", op.draft ? "draft " : "", op.repository_full_name),
              fmt("Head branch {} would target base branch {}.", op.head_branch, op.base_branch),
              "If Project Status enables it, Brimvale will move the task to Review after PR creation.",
              "GitHub remote side effects stay gated behind approval and API checks."};
    }
  }
  return {};
}

// Used for approved actions only, and only once the operation is known to be valid. The wording
// does not depend on policy or trust, so it also appears while one of them still blocks the
// action.
std::string_view approved_git_line(GitOperationKind kind) {
  switch (kind) {
    case GitOperationKind::createBranch:
      return "Approved branch prep fetches origin, fast-forwards the configured base branch, then creates the task "
             "branch.";
    case GitOperationKind::switchBranch:
      return "Approved branch prep fetches origin and switches to the existing task branch after clean-tree checks.";
    case GitOperationKind::commit: return "Approved Git commit can run after fresh branch, remote, and changed-file checks.";
    case GitOperationKind::push:
      return "Approved Git push can run after fresh branch, remote, clean-tree, and ahead/behind checks.";
  }
  return "";
}

// Where a url.insteadOf rule sends each workspace's push, read once per workspace and call; only
// shown, so a workspace that cannot be read shows nothing.
class PushRewrites {
 public:
  explicit PushRewrites(AppState& state) : state_(state) {}

  const std::vector<std::string>& of(const std::string& workspace_id) {
    // The empty entry goes in before anything is read. If the folder or its destinations cannot be
    // read, the entry stays empty and later calls find it, so a failing workspace is not tried
    // again in this call. References into a std::map survive later insertions, so returning one is
    // sound.
    auto [at, inserted] = notes_.try_emplace(workspace_id);
    if (inserted) {
      if (auto folder = workspace_path(state_, workspace_id)) {
        if (auto destinations = git_origin_push_destinations(*folder)) at->second = push_rewrite_notes(*destinations);
      }
    }
    return at->second;
  }

 private:
  AppState& state_;
  std::map<std::string, std::vector<std::string>> notes_;
};

// Why a patch action cannot apply its patch now, from facts gathered once per call. The saved
// previews are read when it is made, straight into their member: g++ 12 at -O3 miscompiled the
// former lazy assignment of the read into an empty optional holding them (the error text of an
// unreadable file was freed twice), so the list is made only where a patch action needs it.
class PatchReasons {
 public:
  explicit PatchReasons(AppState& state) : state_(state), previews_(read_active_task_patch_previews()) {}

  // The checks run in a fixed order and the first failure is the answer. Later steps need earlier
  // ones: a preview must be found before it can be validated, and a folder must be known before
  // its facts are gathered. The trial against the workspace comes last and is the one step on
  // workspace files that is repeated for each patch. An empty result means the patch is ready.
  std::optional<std::string> reason(const ActionQueueItem& item) {
    // A failed read is kept as a value, so every patch action in the list reports it while the
    // other kinds are unaffected.
    if (!previews_) return fmt("Could not read saved patch previews before applying: {}", previews_.error());
    const ActiveTaskPatchPreview* preview = find_patch_preview_for_action(*previews_, item.id);
    if (!preview) return std::string(kNoLinkedPatchPreview);
    if (auto valid = validate_patch_preview_for_apply(*preview); !valid)
      return fmt("Saved patch preview cannot be applied: {}", valid.error());
    const std::optional<std::string>& root = folder(item.workspace_id);
    if (!root)
      return std::string("No local workspace is linked. Open the Workspace step and choose the checkout for this task.");
    // A failure to gather facts is remembered like a success, so each patch in that folder shows
    // the same error.
    const auto& gathered = facts(*root);
    if (!gathered) return gathered.error();
    if (auto ready = ensure_patch_workspace_ready(*gathered, *preview); !ready) return ready.error();
    if (auto applies = validate_patch_preview_against_workspace(*preview, *root); !applies)
      return fmt("Patch preview does not apply cleanly to the current workspace: {}", applies.error());
    return std::nullopt;
  }

 private:
  // The error of a failed lookup is dropped and only its absence is kept; reason() then tells the
  // user to link a checkout.
  const std::optional<std::string>& folder(const std::string& workspace_id) {
    auto found = folders_.find(workspace_id);
    if (found != folders_.end()) return found->second;
    auto path = workspace_path(state_, workspace_id);
    return folders_.emplace(workspace_id, path ? std::optional<std::string>(*path) : std::nullopt).first->second;
  }
  // Keyed by folder, not by workspace id, so two ids that resolve to the same path share one
  // inspection.
  const std::expected<PatchWorkspaceFacts, std::string>& facts(const std::string& root) {
    auto found = facts_.find(root);
    if (found != facts_.end()) return found->second;
    return facts_.emplace(root, gather_patch_workspace_facts(root)).first->second;
  }

  AppState& state_;
  std::expected<std::vector<ActiveTaskPatchPreview>, std::string> previews_;
  std::map<std::string, std::optional<std::string>> folders_;
  std::map<std::string, std::expected<PatchWorkspaceFacts, std::string>> facts_;
};

}  // namespace

// The caller must keep facts and item in step: git_operation_valid may be true only when the
// action holds a Git operation, because the operation is dereferenced below on the strength of
// that flag.
ExecutionPreview build_execution_preview(const ActionQueueItem& item, const ExecutionPolicy& policy,
                                         const ExecutionPreviewFacts& facts, std::uint64_t now) {
  const ActionProposal& action = item.action;
  const bool patch = is_patch_preview_action(item);
  // A patch_reason counts only for patch actions, so its absence on another kind does not make
  // that action ready.
  const bool patch_ready = patch && !facts.patch_reason;
  const bool approved = item.status == ActionQueueStatus::approved;
  const bool local_policy = policy.mode == ExecutionPolicyMode::approvedLocal;
  const bool trusted = facts.workspace_trusted;
  // Says whether there is something concrete to run, apart from approval, policy and trust. A
  // read-only action with a valid command counts too. A pending action can therefore be available
  // and still not allowed.
  const bool structured = facts.command_valid || facts.git_operation_valid || patch_ready ||
                          (action.kind == ActionKind::remoteChange && action.github_operation);

  std::optional<std::string> blocked;
  bool allowed = false;
  // Approval comes before any other reason: a pending patch that no longer applies still reports
  // that it is waiting. Here allowed keeps its initial false. Any status other than approved or
  // denied is reported as waiting.
  if (!approved) {
    blocked = item.status == ActionQueueStatus::denied ? "Action was denied by the user." : "Action is waiting for approval.";
  } else if (action.kind == ActionKind::gitOperation) {
    // A missing operation is named before policy and trust, since changing those settings would
    // not make the action runnable.
    if (!structured) blocked = "This Git action is missing a valid structured operation. Refresh the action, then approve it again.";
    else if (!local_policy) blocked = "Git execution is disabled by policy.";
    else if (!trusted) blocked = "Workspace is not trusted for Git execution.";
    allowed = facts.git_operation_valid && trusted && local_policy;
  } else if (action.kind == ActionKind::remoteChange) {
    if (!structured)
      blocked = "This remote GitHub action is missing a valid structured operation. Refresh the PR proposal, then "
                "approve it again.";
    // Neither policy mode nor workspace trust is consulted for a remote change: an approved action
    // with an operation is allowed under dry-run-only and in an untrusted workspace.
    allowed = action.github_operation.has_value();
  } else {
    if (!local_policy) blocked = "Local execution is disabled by policy.";
    else if (!trusted) blocked = "Workspace is not trusted for local execution.";
    else if (!structured && !patch)
      blocked = action.kind == ActionKind::fileWrite ? "Generate and approve a patch preview before file writes."
                                                     : "Action does not have a valid structured command invocation.";
    // Overwrites a policy or trust reason set just above. For a stale patch under dry-run-only the
    // user reads why the patch fails, not that execution is disabled. A ready patch has no such
    // reason and keeps the policy or trust one.
    if (patch && facts.patch_reason) blocked = facts.patch_reason;
    allowed = (patch ? patch_ready : facts.command_valid) && trusted && local_policy;
  }

  Lines lines = kind_lines(action, patch);
  // Placed before the approval lines, so the real destination of a push is visible while the user
  // is still deciding.
  if (action.git_operation && action.git_operation->kind == GitOperationKind::push)
    lines.insert(lines.end(), facts.push_rewrites.begin(), facts.push_rewrites.end());
  if (!approved) {
    lines.push_back("Approval is required before Brimvale can record execution intent.");
    lines.push_back(policy_line(policy.mode));
  } else {
    lines.push_back("Dry-run can be recorded without filesystem, shell, or Git side effects.");
    if (patch) {
      if (facts.patch_reason) {
        lines.push_back(*facts.patch_reason);
      } else {
        // Shown whenever the patch itself is ready, even if policy or trust still blocks it; the
        // line after it needs all of them.
        lines.push_back("Approved patch can be applied after fresh branch, remote, and clean-tree checks.");
        if (allowed) lines.push_back("Approved-local policy allows this reviewed diff to write local files.");
      }
    } else if (action.kind == ActionKind::gitOperation) {
      // The flag guards the dereference. The literal on the other side converts to std::string, as
      // both sides need one type.
      lines.push_back(facts.git_operation_valid ? std::string(approved_git_line(action.git_operation->kind))
                                                : "This Git action is missing a valid structured operation.");
    } else if (action.kind == ActionKind::remoteChange) {
      lines.push_back(action.github_operation
                          ? "Approved GitHub remote change can run without local filesystem, shell, or Git side effects."
                          : "This remote GitHub action is missing a valid structured operation.");
    } else if (allowed) {
      // Patches, Git and remote actions were handled above, so allowed here means a valid command
      // in a trusted workspace under the approved-local policy.
      lines.push_back("Approved-local policy allows this structured command to run after approval.");
      lines.push_back(fmt("Local command timeout is {} seconds.", policy.local_command_timeout_secs));
    } else if (local_policy && !trusted) {
      lines.push_back("Workspace must be marked trusted before local commands can run.");
    } else {
      // Covers two cases: the policy forbids local execution, or policy and trust are fine but
      // there is no valid command. In the second the line reads "Current policy mode is
      // approved-local." and blocked_reason tells the rest.
      lines.push_back(policy_line(policy.mode));
    }
  }

  return ExecutionPreview{.action_id = item.id,
                          .plan_id = item.plan_id,
                          .workspace_id = item.workspace_id,
                          .action_kind = action.kind,
                          .risk = action.risk,
                          .queue_status = item.status,
                          .policy_mode = policy.mode,
                          .dry_run_available = approved,
                          .local_execution_allowed = approved && allowed,
                          .local_execution_available = structured,
                          .workspace_trusted = trusted,
                          .local_command_timeout_secs = policy.local_command_timeout_secs,
                          .blocked_reason = std::move(blocked),
                          .preview_lines = std::move(lines),
                          .generated_at = now};
}

std::expected<std::vector<ExecutionPreview>, std::string> execution_preview_list(
    AppState& state, const std::optional<std::string>& workspace_id) {
  // The three reads come before the loop, so a failure returns its error and no partial list.
  auto policy = BV_TRY(read_execution_policy());
  auto trust = BV_TRY(read_workspace_trust());
  auto items = BV_TRY(action_queue_list(workspace_id));

  std::optional<PatchReasons> patches;
  PushRewrites push_rewrites(state);
  // Taken once, so all previews of a call carry the same time.
  const std::uint64_t now = unix_timestamp();
  std::vector<ExecutionPreview> previews;
  previews.reserve(items.size());
  for (const auto& item : items) {
    // Made anew for each item, so a patch reason or rewrite line cannot carry over to the next
    // one.
    ExecutionPreviewFacts facts;
    facts.workspace_trusted = workspace_trust_for(item.workspace_id, trust).trusted_for_local_execution;
    const auto& command = item.action.command_invocation;
    facts.command_valid = command && validate_command_invocation(*command).has_value();
    const auto& operation = item.action.git_operation;
    facts.git_operation_valid = operation && normalized_git_operation(*operation).has_value();
    if (is_patch_preview_action(item)) {
      // Made at the first patch action and reused by later ones.
      if (!patches) patches.emplace(state);
      facts.patch_reason = patches->reason(item);
    }
    // The validity flag is tested first because it also proves that the operation pointed to
    // exists.
    if (facts.git_operation_valid && operation->kind == GitOperationKind::push)
      facts.push_rewrites = push_rewrites.of(item.workspace_id);
    previews.push_back(build_execution_preview(item, policy, facts, now));
  }
  return previews;
}

}  // namespace bv
