// The drafting commands. Each builds its local artifact first, asks the Codex tool only when the
// provider is ready and signed in, lays the answer over the local artifact, and saves the result;
// a provider that is not ready or a failed run leaves one line on the local artifact instead.

#include "desktop/drafting/draft_commands.hpp"

#include <fcntl.h>

#include <cerrno>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "desktop/active_task/checks/artifact_checks.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "desktop/active_task/context/file_context.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/drafting/ai_provider.hpp"
#include "desktop/drafting/draft_text.hpp"
#include "desktop/drafting/hunk_placement.hpp"
#include "desktop/drafting/implementation_proposal.hpp"
#include "desktop/drafting/patch_preview.hpp"
#include "desktop/drafting/work_plan.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

// Reads the provider setup and probes the tool; the drafting commands call this once their local
// artifact is built. An error here means that the setup could not be read and ends the command
// with nothing saved, while a provider that is merely not ready is a normal answer with ready
// false.
std::expected<DraftGate, std::string> read_draft_gate(const CodexRuntime& runtime) {
  auto config = BV_TRY(read_ai_provider_config());
  auto probe = probe_ai_provider_readiness(runtime, config);
  // Both flags are needed; either one false keeps the tool from being asked.
  const bool ready = probe.readiness.can_draft_with_ai && probe.readiness.account_authenticated;
  // The located executable travels with the gate, so the run uses the tool that was probed and
  // need not search again.
  return DraftGate{config, ready, std::move(probe.executable)};
}

// The one way from these commands to a tool run. Errors are handed back as text, and turning them
// into a fallback is left to the callers. It does not look at gate.ready, so the caller must have
// checked it.
std::expected<CompletionResponse, std::string> run_draft_completion(const DraftContext& ctx, const DraftGate& gate,
                                                                    const WorkspaceScanResult& scan,
                                                                    const CompletionRequest& request,
                                                                    std::string_view purpose, const Json& schema) {
  // Stops before the folder is looked up. Callers treat this text like the error of a failed run.
  if (!gate.config.hosted_provider) return std::unexpected(std::string("AI provider setup has no account runtime selected."));
  // The tool runs in the folder the workspace was opened at, never in a path the page sent.
  auto folder = BV_TRY(workspace_path(ctx.state, scan.workspace_id));
  // If the gate holds no executable, the callee locates the tool itself. The sign-in is asked
  // again there, so a run can still fail after the gate said ready.
  return complete_account_ai_provider_with_schema(ctx.runtime, gate.config.hosted_provider, folder, request, purpose,
                                                  schema, gate.executable);
}

namespace {

// Only Claude maps to claude; Codex and an empty setting both give codex. The result goes into the
// request and the merge, while the run itself goes by hosted_provider.
AiProviderId provider_id(const DraftGate& gate) {
  return gate.config.hosted_provider == CloudAiProviderId::claude ? AiProviderId::claude : AiProviderId::codex;
}

// Appends a line to the local artifact's risks and normalises them.
template <class Artifact>
void add_risk(Artifact& artifact, std::string line) {
  // Works for any artifact with a risks list. Appending before normalising puts the new line
  // through the same rules as the others.
  artifact.risks.push_back(std::move(line));
  artifact.risks = normalize_work_plan_risks(std::move(artifact.risks));
}

}  // namespace

// Past the gate, each path ends in save_active_task_draft, whose result is what the caller gets. A
// failed run is therefore still a success that carries a plan, whereas a failed save is an error
// even though a plan was made.
std::expected<ActiveTaskWorkPlan, std::string> draft_work_plan(const DraftContext& ctx, const GitHubActiveTask& task,
                                                               const WorkspaceScanResult& scan,
                                                               std::optional<ActiveTaskFileContextPack> given_pack,
                                                               const std::optional<ActiveTaskWorkPlanDraftOptions>& options) {
  // The pack is a help here, not a requirement: the result is passed on unchecked, while
  // draft_implementation_proposal refuses to go on without a match.
  const auto pack = matching_active_task_file_context_pack(std::move(given_pack), task, scan);
  auto plan = draft_active_task_work_plan(task, scan);
  // Without a local plan there is nothing to fall back on, so its error is returned before the
  // tool is probed.
  if (!plan) return plan;
  auto gate = BV_TRY(read_draft_gate(ctx.runtime));
  if (!gate.ready) {
    add_risk(*plan, "AI provider is not ready, so Brimvale generated a local deterministic proposal.");
    return save_active_task_draft(std::move(*plan));
  }
  const auto provider = provider_id(gate);
  auto answer = run_draft_completion(ctx, gate, scan,
                                     active_task_work_plan_completion_request(provider, task, scan, *plan, pack, options),
                                     "work-plan", active_task_work_plan_json_schema());
  // Folds two failures into one: a run that failed and an answer that does not parse both leave an
  // error text in draft, so the branch below serves both.
  auto draft = answer ? parse_ai_work_plan_draft(answer->content) : std::unexpected(answer.error());
  if (!draft) {
    // The error is set inside the sentence. With "Codex runtime exited with exit status: 3. boom"
    // the line reads "AI proposal failed: Codex runtime exited with exit status: 3. boom. Brimvale
    // generated a local deterministic fallback."
    add_risk(*plan, fmt("AI proposal failed: {}. Brimvale generated a local deterministic fallback.", draft.error()));
    return save_active_task_draft(std::move(*plan));
  }
  auto merged = merge_ai_work_plan_draft(*plan, std::move(*draft), provider, kCodexModelLabel);
  // Stamped after the merge, so a drafted plan carries the time at which its answer was ready; a
  // fallback keeps what the local plan was given.
  merged.generated_at = unix_timestamp();
  return save_active_task_draft(std::move(merged));
}

// Takes the course of draft_work_plan with stricter input: the pack and the plan must both match
// this task and scan. These checks come before the gate, so mismatched input is refused without
// starting a child process or saving anything.
std::expected<ActiveTaskImplementationProposal, std::string> draft_implementation_proposal(
    const DraftContext& ctx, const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskWorkPlan& plan,
    const ActiveTaskFileContextPack& given_pack) {
  const auto pack = matching_active_task_file_context_pack(given_pack, task, scan);
  if (!pack) return std::unexpected(std::string("file context pack does not match the active task workspace"));
  BV_TRY(ensure_active_task_plan_matches(task, scan, plan));
  // From here on the matched pack is used, not given_pack, both for the local proposal and for the
  // request.
  auto proposal = draft_active_task_implementation_proposal(task, scan, plan, *pack);
  if (!proposal) return proposal;
  auto gate = BV_TRY(read_draft_gate(ctx.runtime));
  if (!gate.ready) {
    add_risk(*proposal, "AI provider is not ready, so Brimvale generated a local deterministic implementation proposal.");
    return save_active_task_draft(std::move(*proposal));
  }
  const auto provider = provider_id(gate);
  // The local proposal is part of the request as well as the base of the later merge, so the two
  // must stay the same object until then.
  auto answer = run_draft_completion(
      ctx, gate, scan, active_task_implementation_proposal_completion_request(provider, task, plan, *pack, *proposal),
      "implementation-proposal", active_task_implementation_proposal_json_schema());
  auto draft = answer ? parse_ai_implementation_proposal_draft(answer->content) : std::unexpected(answer.error());
  if (!draft) {
    add_risk(*proposal,
             fmt("AI implementation proposal failed: {}. Brimvale generated a local deterministic fallback.", draft.error()));
    return save_active_task_draft(std::move(*proposal));
  }
  auto merged = merge_ai_implementation_proposal_draft(*proposal, plan, std::move(*draft), provider, kCodexModelLabel);
  merged.generated_at = unix_timestamp();
  return save_active_task_draft(std::move(merged));
}

// Starts from a feedback plan and takes no file context pack; otherwise it runs like
// draft_implementation_proposal, with its own risk texts.
std::expected<ActiveTaskFeedbackFixProposal, std::string> draft_feedback_fix_proposal(
    const DraftContext& ctx, const GitHubActiveTask& task, const WorkspaceScanResult& scan,
    const ActiveTaskFeedbackWorkPlan& plan) {
  BV_TRY(ensure_active_task_feedback_work_plan_matches(task, scan, plan));
  auto proposal = draft_active_task_feedback_fix_proposal(task, scan, plan);
  if (!proposal) return proposal;
  auto gate = BV_TRY(read_draft_gate(ctx.runtime));
  if (!gate.ready) {
    add_risk(*proposal, "AI provider is not ready, so Brimvale generated a local deterministic feedback fix proposal.");
    return save_active_task_draft(std::move(*proposal));
  }
  const auto provider = provider_id(gate);
  // The answer has the shape of an implementation proposal: schema and parser are shared with that
  // command, so a change to either reaches both. The request and the merge are separate. The
  // purpose differs too, which gives these runs file names and a lock of their own.
  auto answer = run_draft_completion(ctx, gate, scan,
                                     active_task_feedback_fix_proposal_completion_request(provider, task, plan, *proposal),
                                     "feedback-fix-proposal", active_task_implementation_proposal_json_schema());
  auto draft = answer ? parse_ai_implementation_proposal_draft(answer->content) : std::unexpected(answer.error());
  if (!draft) {
    add_risk(*proposal,
             fmt("AI feedback fix proposal failed: {}. Brimvale generated a local deterministic fallback.", draft.error()));
    return save_active_task_draft(std::move(*proposal));
  }
  auto merged = merge_ai_feedback_fix_proposal_draft(*proposal, plan, std::move(*draft), provider, kCodexModelLabel);
  merged.generated_at = unix_timestamp();
  return save_active_task_draft(std::move(merged));
}

// Asks the tool for a patch and merges it over the local preview. Unlike the three drafts above,
// it returns a failure as an error, saves nothing and does not compare the patch with the folder:
// finish_patch_preview supplies the fallback and the checks, and its callers save. The gate must
// already be ready.
std::expected<ActiveTaskPatchPreview, std::string> draft_active_task_patch_preview_ai(
    const DraftContext& ctx, const DraftGate& gate, const GitHubActiveTask& task, const WorkspaceScanResult& scan,
    const ActiveTaskImplementationProposal& proposal, std::string_view action_id, const PatchSourceContext& context,
    const ActiveTaskPatchPreview& local) {
  const auto provider = provider_id(gate);
  // Both patch preview commands run under this purpose, so they share its lock and take turns. It
  // also selects patch_preview_limit, 600 seconds in the standard runtime, in place of the 180 of
  // the other drafts.
  auto answer = BV_TRY(run_draft_completion(
             ctx, gate, scan,
             active_task_patch_preview_completion_request(provider, task, proposal, action_id, context, local),
             "patch-preview", active_task_patch_preview_json_schema()));
  auto draft = BV_TRY(parse_ai_patch_preview_draft(answer.content));
  auto merged = merge_ai_patch_preview_draft(local, proposal, context, std::move(draft), provider, kCodexModelLabel);
  merged.generated_at = unix_timestamp();
  return merged;
}

namespace {

// The lines a patch preview gets when the tool is not asked, or fails.
struct PatchPreviewLines {
  // Both members are views that own nothing; the callers pass string literals, which outlive the
  // call.
  std::string_view not_ready;
  std::string_view failed;  // with the run's error in place of "{}"
};

// A drafted file whose size passes this is left as drafted.
constexpr std::uint64_t kRenumberedFileSizeCap = 8 << 20;

// Renumbers the hunks of each drafted file to the lines where git writes them in the folder's
// file (a file that does not exist is read as empty). A path that is no workspace path, a link,
// or a file that cannot be read leaves its diff as drafted: the checks that follow name why.
void renumber_drafted_files(ActiveTaskPatchPreview& preview, const std::filesystem::path& root) {
  // Taken by reference, so the new diff lands in the preview itself.
  for (ActiveTaskPatchFileChange& file : preview.files) {
    // Must come before the join below: when the right-hand side is absolute, the path operator
    // drops root and keeps the other path alone.
    if (!validate_workspace_relative_path(file.path)) continue;
    const std::filesystem::path where = root / file.path;
    // With O_NOFOLLOW, a link in the file's place fails to open with ELOOP. That is not ENOENT, so
    // the next line does not take it for a new file.
    auto bytes = read_whole_file(where.c_str(), {.open_flags = O_NOFOLLOW, .size_cap = kRenumberedFileSizeCap});
    // Only ENOENT at the open step counts as an empty file, which lets a diff that creates a file
    // be placed. ENOENT also covers a missing parent folder, so a new file in a new folder is
    // treated alike. After any other error bytes stays an error and the diff is not touched.
    if (!bytes && bytes.error().step == WholeFileError::Step::open && bytes.error().err == ENOENT) bytes = std::string();
    if (bytes) file.unified_diff = renumber_drafted_hunks(file.unified_diff, *bytes);
  }
}

// Asks the tool when the provider is ready; a drafted preview is renumbered and checked against the workspace's
// folder with `git apply --check`. Without a drafted preview the local one carries the reason.
std::expected<ActiveTaskPatchPreview, std::string> finish_patch_preview(
    const DraftContext& ctx, const GitHubActiveTask& task, const WorkspaceScanResult& scan,
    const ActiveTaskImplementationProposal& proposal, std::string_view action_id, const PatchSourceContext& context,
    ActiveTaskPatchPreview local, PatchPreviewLines lines) {
  // A setup that cannot be read is returned as an error, not noted as a blocker, so the caller
  // saves nothing.
  auto gate = BV_TRY(read_draft_gate(ctx.runtime));
  // The reason why no drafted preview exists is kept whole (only the apply check's is cut).
  const auto add_reason = [&local](std::string reason) {
    // The reason goes to blockers, not to risks as in the plan and proposal drafts. Deduplicating
    // after the append keeps a reason that was already listed from showing twice.
    local.blockers.push_back(std::move(reason));
    local.blockers = dedupe_strings(std::move(local.blockers));
  };
  // Returned as a success, so the caller goes on to save the local preview with its blocker.
  if (!gate.ready) {
    add_reason(std::string(lines.not_ready));
    return local;
  }
  // local goes in by const reference and is still whole for the fallback below.
  auto merged = draft_active_task_patch_preview_ai(ctx, gate, task, scan, proposal, action_id, context, local);
  if (!merged) {
    // With "AI patch preview failed: {}." and the error "failed to send prompt to Codex runtime:
    // Broken pipe", the blocker reads "AI patch preview failed: failed to send prompt to Codex
    // runtime: Broken pipe."
    add_reason(fmt(lines.failed, merged.error()));
    return local;
  }
  // Renumbered and checked in the folder the workspace was opened at, like the run itself.
  if (auto folder = workspace_path(ctx.state, scan.workspace_id); folder) {
    // Renumbering comes first, so that the check sees the diffs in the form in which they are
    // returned.
    renumber_drafted_files(*merged, *folder);
    add_patch_preview_apply_check_blocker(*merged, *folder);
  }
  else if (!merged->files.empty() && merged->blockers.empty())
    add_patch_preview_blocker(*merged, fmt("Patch preview does not apply cleanly to the current workspace: {}", folder.error()));
  return merged;
}

}  // namespace

// Builds the local preview from the files on disk, lets finish_patch_preview replace it or add a
// blocker, and saves whichever comes back. A mismatched proposal, unreadable sources or a failed
// local preview end the command before the tool is probed.
std::expected<ActiveTaskPatchPreview, std::string> draft_patch_preview(const DraftContext& ctx,
                                                                      const GitHubActiveTask& task,
                                                                      const WorkspaceScanResult& scan,
                                                                      const ActiveTaskImplementationProposal& proposal) {
  BV_TRY(ensure_active_task_implementation_proposal_matches(task, scan, proposal));
  // The same id goes to the local preview and to the request, so both concern one action.
  const std::string action_id = active_task_implementation_action_id(proposal);
  // Read once and shared by the local preview, the request and the merge. The later renumbering
  // reads the files from disk again, so it sees a change made during the run.
  auto context = BV_TRY(read_patch_source_context_for_files(proposal.workspace_id, proposal.files, ctx.state));
  auto local = draft_active_task_patch_preview(proposal, action_id, context);
  if (!local) return local;
  // Moves the local preview out; only preview may be used after this call.
  auto preview = finish_patch_preview(
      ctx, task, scan, proposal, action_id, context, std::move(*local),
      {"AI provider is not ready, so Brimvale cannot generate an exact patch preview yet.", "AI patch preview failed: {}."});
  if (!preview) return preview;
  // The only save on this path: a drafted preview and a local one with its blocker both end here.
  return save_active_task_draft(std::move(*preview));
}

// Runs like draft_patch_preview with one more condition, that the feedback proposal has been
// approved.
std::expected<ActiveTaskPatchPreview, std::string> draft_feedback_fix_patch_preview(
    const DraftContext& ctx, const GitHubActiveTask& task, const WorkspaceScanResult& scan,
    const ActiveTaskFeedbackFixProposal& proposal) {
  BV_TRY(ensure_active_task_feedback_fix_proposal_matches(task, scan, proposal));
  // Comes before the files are read and the tool is asked, so an unapproved proposal costs
  // neither. The approval also supplies the id that draft_patch_preview takes from
  // active_task_implementation_action_id.
  auto approved = BV_TRY(ensure_feedback_fix_proposal_approved(proposal));
  auto context = BV_TRY(read_patch_source_context_for_files(proposal.workspace_id, proposal.files, ctx.state));
  // The feedback proposal in the type that finish_patch_preview takes, so both commands share its
  // request, merge and checks. The local preview is still built from the feedback proposal itself.
  const auto view = feedback_fix_as_implementation_proposal(proposal);
  auto local = draft_active_task_feedback_fix_patch_preview(proposal, approved.id, context);
  if (!local) return local;
  auto preview = finish_patch_preview(ctx, task, scan, view, approved.id, context, std::move(*local),
                                      {"AI provider is not ready, so Brimvale cannot generate an exact feedback fix "
                                       "patch preview yet.",
                                       "AI feedback fix patch preview failed: {}."});
  if (!preview) return preview;
  return save_active_task_draft(std::move(*preview));
}

namespace {

// Adapts a table call to draft_work_plan. The standard runtime is chosen in these wrappers and
// nowhere deeper, so the draft functions can also be called with other candidates and limits. The
// context is a temporary that lives until the inner call returns, which is long enough because the
// whole run happens inside that call.
std::expected<ActiveTaskWorkPlan, std::string> github_active_task_work_plan_draft(
    CallContext& ctx, GitHubActiveTask task, WorkspaceScanResult scan, std::optional<ActiveTaskFileContextPack> pack,
    std::optional<ActiveTaskWorkPlanDraftOptions> options) {
  return draft_work_plan({ctx.state, CodexRuntime::standard()}, task, scan, std::move(pack), options);
}

// The pack is a plain parameter here, not an optional one, in step with the inner refusal to work
// without a match.
std::expected<ActiveTaskImplementationProposal, std::string> github_active_task_implementation_proposal_draft(
    CallContext& ctx, GitHubActiveTask task, WorkspaceScanResult scan, ActiveTaskWorkPlan plan,
    ActiveTaskFileContextPack pack) {
  return draft_implementation_proposal({ctx.state, CodexRuntime::standard()}, task, scan, plan, pack);
}

std::expected<ActiveTaskFeedbackFixProposal, std::string> github_active_task_feedback_fix_proposal_draft(
    CallContext& ctx, GitHubActiveTask task, WorkspaceScanResult scan, ActiveTaskFeedbackWorkPlan plan) {
  return draft_feedback_fix_proposal({ctx.state, CodexRuntime::standard()}, task, scan, plan);
}

// Takes no pack: the sources are read from the workspace for the files that the proposal names.
std::expected<ActiveTaskPatchPreview, std::string> github_active_task_patch_preview_draft(
    CallContext& ctx, GitHubActiveTask task, WorkspaceScanResult scan, ActiveTaskImplementationProposal proposal) {
  return draft_patch_preview({ctx.state, CodexRuntime::standard()}, task, scan, proposal);
}

std::expected<ActiveTaskPatchPreview, std::string> github_active_task_feedback_fix_patch_preview_draft(
    CallContext& ctx, GitHubActiveTask task, WorkspaceScanResult scan, ActiveTaskFeedbackFixProposal proposal) {
  return draft_feedback_fix_patch_preview({ctx.state, CodexRuntime::standard()}, task, scan, proposal);
}

}  // namespace

// The arg entries must follow the wrapper's parameters after CallContext in order and type: for
// the work plan that is task, scan, pack, options. The quoted names are what callers send, so a
// C++ parameter can be renamed freely, but a changed string breaks them. The entries are Async,
// and a run behind them may last minutes.
void register_draft_commands(CommandTable& t) {
  t.add(command<github_active_task_work_plan_draft>(
      "github_active_task_work_plan_draft", Mode::Async, arg<GitHubActiveTask>("activeTask"),
      arg<WorkspaceScanResult>("scan"), arg<std::optional<ActiveTaskFileContextPack>>("fileContextPack"),
      arg<std::optional<ActiveTaskWorkPlanDraftOptions>>("options")));
  // fileContextPack is required here although the entry above takes it as optional under the same
  // name.
  t.add(command<github_active_task_implementation_proposal_draft>(
      "github_active_task_implementation_proposal_draft", Mode::Async, arg<GitHubActiveTask>("activeTask"),
      arg<WorkspaceScanResult>("scan"), arg<ActiveTaskWorkPlan>("plan"),
      arg<ActiveTaskFileContextPack>("fileContextPack")));
  // The plan is sent as "feedbackWorkPlan" here and as "plan" in the entry above; the two are
  // different types.
  t.add(command<github_active_task_feedback_fix_proposal_draft>(
      "github_active_task_feedback_fix_proposal_draft", Mode::Async, arg<GitHubActiveTask>("activeTask"),
      arg<WorkspaceScanResult>("scan"), arg<ActiveTaskFeedbackWorkPlan>("feedbackWorkPlan")));
  t.add(command<github_active_task_patch_preview_draft>(
      "github_active_task_patch_preview_draft", Mode::Async, arg<GitHubActiveTask>("activeTask"),
      arg<WorkspaceScanResult>("scan"), arg<ActiveTaskImplementationProposal>("implementationProposal")));
  // Differs from the entry above in the proposal's name and type only; both end in
  // finish_patch_preview.
  t.add(command<github_active_task_feedback_fix_patch_preview_draft>(
      "github_active_task_feedback_fix_patch_preview_draft", Mode::Async, arg<GitHubActiveTask>("activeTask"),
      arg<WorkspaceScanResult>("scan"), arg<ActiveTaskFeedbackFixProposal>("feedbackFixProposal")));
}

}  // namespace bv
