/*
 * Turns an implementation or feedback fix proposal into a patch preview, a set of unified diffs to
 * be read before anything is written. A local preview without diffs comes first and carries ids,
 * risks and blockers. The prompt then offers the model the patch targets and source files, and the
 * merge checks each returned change against those same targets before adding it. The proposal and
 * source context must therefore be the same at all three steps. Diffs come either from the model
 * or from comparing its full file content with the known source.
 */
#include "desktop/drafting/patch_preview.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/drafting/draft_json.hpp"
#include "desktop/drafting/draft_text.hpp"
#include "desktop/drafting/unified_diff.hpp"
#include "desktop/drafting/work_plan.hpp"

namespace bv {

namespace {

// Limits the files offered to the model, and thereby also the paths that the merge will accept.
constexpr size_t kMaxPatchTargets = 6;
// Limits what the merge takes from an answer, independently of the smaller number that the prompt
// asks for.
constexpr size_t kMaxAcceptedChanges = 6;
// Only told to the model, under three places of the prompt; the merge does not use it.
constexpr int kChangedFileLimit = 4;

// Steps by whole UTF-8 characters, because white space beyond ASCII can take several bytes. The
// result is a view into the argument, so the argument's text must outlive it.
std::string_view trim_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t len = 0;
    if (!is_unicode_whitespace(decode_utf8_at(text, i, len))) break;
    i += len;
  }
  return text.substr(i);
}

// The local entries followed by the drafted ones, each cut, and of the whole list the first
// `max_entries` that are not blank: the local ones count towards the limit too.
std::vector<std::string> first_entries(const std::vector<std::string>& local, const std::vector<std::string>& drafted,
                                       size_t max_entries) {
  // Local entries stand in front, so they are the last to fall to the limit. With a limit of 8 and
  // 6 local entries, at most 2 drafted ones get in.
  std::vector<std::string> all = local;
  all.insert(all.end(), drafted.begin(), drafted.end());
  return cut_drafted_texts(all, kDraftedTextLimit, max_entries);
}

// True when the context lists the path, whether or not the file exists on disk; that is a separate
// flag on the source file.
bool in_source_context(std::string_view path, const PatchSourceContext& context) {
  return std::any_of(context.files.begin(), context.files.end(), [&](const auto& f) { return f.path == path; });
}

// The fields both local previews share.
ActiveTaskPatchPreview local_preview_of(const ActiveTaskImplementationProposal& p, std::string_view action_id) {
  ActiveTaskPatchPreview preview;
  preview.user_id = p.user_id;
  preview.project_item_id = p.project_item_id;
  preview.workspace_id = p.workspace_id;
  preview.repository_full_name = p.repository_full_name;
  preview.issue_number = p.issue_number;
  preview.issue_title = p.issue_title;
  preview.branch_name = p.branch_name;
  preview.implementation_proposal_id = p.id;
  preview.implementation_action_id = std::string(action_id);
  preview.validation_commands = p.validation_commands;
  preview.source = ActiveTaskWorkPlanSource::localHeuristic;
  preview.generated_at = unix_timestamp();
  return preview;
}

// A cheap check of form, not a parse: it wants an old and a new file header, either of which may
// be /dev/null for a created or deleted file, a hunk header at the start of a later line, and the
// path somewhere in the text. Plain prose or a bare code block fails it.
bool reviewable(std::string_view diff, std::string_view path) {
  auto has = [&](std::string_view part) { return diff.find(part) != std::string_view::npos; };
  return !diff.empty() && (has("--- a/") || has("--- /dev/null")) && (has("+++ b/") || has("+++ /dev/null")) &&
         has("\n@@ ") && has(path);
}

std::optional<ActiveTaskPatchFileChange> accept_change(const AiPatchFileChangeDraft& change,
                                                       const std::vector<std::string>& allowed,
                                                       const std::vector<PatchSourceFile>& source_files) {
  auto path = sanitize_relative_path(change.path);
  // The cleaned path must be one of the offered targets. This is what holds the model to the rule
  // about patchTargets, whatever the answer says.
  if (!path || std::find(allowed.begin(), allowed.end(), *path) == allowed.end()) return std::nullopt;
  const std::string_view summary = trim(change.summary);
  // A change without a type is treated as a modification, which also decides below how its content
  // is turned into a diff.
  const auto type = change.change_type.value_or(ActiveTaskPatchChangeType::modify);
  auto diff = ai_patch_unified_diff(change, *path, type, source_files);
  // Applies to diffs from the model and to generated ones alike, so an entry in the preview has
  // passed the same check whichever way it was made.
  if (!diff || !reviewable(*diff, *path)) return std::nullopt;
  return ActiveTaskPatchFileChange{*path,
                                   type,
                                   truncate_chars(summary.empty() ? "AI generated a patch for this file." : summary, 260),
                                   std::move(*diff),
                                   change.risk.value_or(ActionRisk::medium)};
}

constexpr std::string_view kPatchSystem =
    "You are Brimvale, a local-gated AI software engineer. Generate a reviewable patch preview for one implementation "
    "proposal. Do not modify files, do not execute commands, and do not include Markdown fences. Use only the task "
    "metadata, implementation proposal, and bounded source files provided. Return only files that actually need "
    "changes; use other source files as read-only references. For create changes, return complete post-change file "
    "contents in newContent. For modify or delete changes, prefer a small git-applyable unifiedDiff and leave "
    "newContent empty unless a whole-file replacement is clearly safer. If a patch cannot be generated safely, return "
    "blockers instead of guessing. Return one valid JSON object matching the requested schema.";

}  // namespace

// The result has no files yet; only the merge adds diffs. Lack of source files is a blocker
// because there is nothing to base a patch on, while a single skipped file is only a risk, with
// its reason given.
std::expected<ActiveTaskPatchPreview, std::string> draft_active_task_patch_preview(
    const ActiveTaskImplementationProposal& proposal, std::string_view action_id, const PatchSourceContext& context) {
  std::vector<std::string> risks = proposal.risks;
  std::vector<std::string> blockers;
  if (context.files.empty()) blockers.emplace_back("No readable source files were available for patch preview generation.");
  for (const auto& s : context.skipped) risks.push_back(fmt("{} was not included in the patch prompt: {}", s.path, s.reason));
  auto id = BV_TRY(active_task_patch_preview_id(proposal.user_id, proposal.project_item_id, proposal.workspace_id));
  auto preview = local_preview_of(proposal, action_id);
  preview.id = std::move(id);
  preview.summary = fmt("Patch preview for implementation proposal on {}.", proposal.branch_name);
  preview.risks = normalize_work_plan_risks(std::move(risks));
  preview.blockers = std::move(blockers);
  return preview;
}

// Unlike the preview for an issue, this one starts from the blockers of its proposal, and so
// deduplicates them after adding its own.
std::expected<ActiveTaskPatchPreview, std::string> draft_active_task_feedback_fix_patch_preview(
    const ActiveTaskFeedbackFixProposal& fix, std::string_view action_id, const PatchSourceContext& context) {
  std::vector<std::string> risks = fix.risks;
  std::vector<std::string> blockers = fix.blockers;
  if (context.files.empty())
    blockers.emplace_back("No readable source files were available for feedback fix patch preview generation.");
  for (const auto& s : context.skipped)
    risks.push_back(fmt("{} was not included in the feedback patch prompt: {}", s.path, s.reason));
  auto id = BV_TRY(active_task_feedback_fix_patch_preview_id(fix.user_id, fix.project_item_id, fix.workspace_id));
  // Converting the fix to an implementation proposal lets both previews share one way of filling
  // the common fields. The id comes from a function of its own.
  auto preview = local_preview_of(feedback_fix_as_implementation_proposal(fix), action_id);
  preview.id = std::move(id);
  preview.summary = fmt("Feedback fix patch preview for PR #{} on {}.", fix.pull_request_number, fix.branch_name);
  preview.risks = normalize_work_plan_risks(std::move(risks));
  preview.blockers = dedupe_strings(std::move(blockers));
  return preview;
}

// Picks the diff for one change, or nothing when there is none to show. Without newContent the
// model's diff is the only candidate. Non-empty content wins over a diff for modify and create,
// since a diff made here follows from the known source; for delete the model's diff comes first.
std::optional<std::string> ai_patch_unified_diff(const AiPatchFileChangeDraft& change, std::string_view path,
                                                 ActiveTaskPatchChangeType change_type,
                                                 const std::vector<PatchSourceFile>& source_files) {
  // Only leading white space goes: a diff's last line may be an empty context line.
  const std::string ai_diff = truncate_chars(trim_start(change.unified_diff), kMaxPatchDiffChars);
  // An empty diff text becomes an empty optional, so the branches below can treat "no diff" in one
  // way.
  auto ai = [&]() -> std::optional<std::string> {
    if (ai_diff.empty()) return std::nullopt;
    return ai_diff;
  };
  auto generated = [&](std::optional<std::string> old_text, std::optional<std::string> new_text) {
    return truncate_chars(whole_file_unified_diff(path, old_text, new_text), kMaxPatchDiffChars);
  };
  const PatchSourceFile* source = nullptr;
  for (const auto& f : source_files)
    if (f.path == path) {
      source = &f;
      break;
    }
  // A listed file that does not exist counts as no source at all. Otherwise its content would be
  // taken as the old side of a diff for a file that is not there.
  if (source && !source->exists) source = nullptr;

  // Absent and empty content differ: absent goes straight to the model's diff for each change
  // type, empty is judged by the type below.
  if (!change.new_content) return ai();
  const std::string& content = *change.new_content;
  switch (change_type) {
    case ActiveTaskPatchChangeType::modify:
      // The prompt asks for an empty newContent beside a unifiedDiff, so empty means "see the
      // diff" and not "empty the file".
      if (content.empty()) return ai();
      // Needs the old text to compare with. Content equal to the source gives no diff, so a change
      // that alters nothing drops out.
      if (source && source->content != content) return generated(source->content, content);
      return std::nullopt;
    case ActiveTaskPatchChangeType::create:
      if (content.empty()) return ai();
      // No old text is passed, even if a source with this path is known, so the diff shows the
      // file as new.
      return generated(std::nullopt, content);
    case ActiveTaskPatchChangeType::delete_:
      // Falls back to a generated diff that removes the whole known content, which lets a delete
      // come with nothing but a path. Without a source there is nothing to remove and the change
      // is dropped.
      if (auto d = ai()) return d;
      if (source) return generated(source->content, std::nullopt);
      return std::nullopt;
  }
  return std::nullopt;
}

// New files are taken without further test, as they cannot be expected in the source context.
// Others must have been read into the context and have a priority below 4. The pointers refer to
// proposal.files, so the proposal must outlive the result. Both the prompt and the merge call
// this, which keeps the offered and the accepted files the same.
std::vector<const ActiveTaskImplementationFileProposal*> patch_targets(const ActiveTaskImplementationProposal& proposal,
                                                                      const PatchSourceContext& context) {
  std::vector<const ActiveTaskImplementationFileProposal*> targets;
  for (const auto& f : proposal.files) {
    if (targets.size() >= kMaxPatchTargets) break;
    if (f.new_file || (in_source_context(f.path, context) && patch_source_target_priority(f) < 4)) targets.push_back(&f);
  }
  return targets;
}

// Texts are shortened to keep the prompt small. The bound for referenceOnly, above 3, is the
// counterpart of the bound below 4 in patch_targets, so the two have to change together.
Json patch_target_prompt_entry(const ActiveTaskImplementationFileProposal& file,
                                         const PatchSourceContext& context) {
  std::vector<std::string> changes;
  for (const auto& c : file.expected_changes) changes.push_back(truncate_chars(c, 180));
  return {{"expectedChanges", changes},
          {"includedInSourceContext", in_source_context(file.path, context)},
          {"intent", truncate_chars(file.intent, 220)},
          {"newFile", file.new_file},
          {"path", file.path},
          {"referenceOnly", patch_source_target_priority(file) > 3},
          {"risk", enum_name(file.risk)}};
}

Json skipped_source_prompt_entry(const ActiveTaskFileContextSkipped& skipped) {
  return {{"path", skipped.path}, {"reason", truncate_chars(skipped.reason, 220)}};
}

// Gathers everything the model may rely on into one JSON context. Only the files from
// patch_targets are listed as changeable, while sourceContext holds all files that were read, so
// the others can serve as reference.
std::string active_task_patch_preview_user_prompt(const GitHubActiveTask& task,
                                                  const ActiveTaskImplementationProposal& proposal,
                                                  std::string_view action_id, const PatchSourceContext& context,
                                                  const ActiveTaskPatchPreview& local) {
  Json targets = Json::array();
  for (const auto* t : patch_targets(proposal, context)) targets.push_back(patch_target_prompt_entry(*t, context));
  Json skipped = Json::array();
  for (const auto& s : context.skipped) skipped.push_back(skipped_source_prompt_entry(s));
  // The limit, the target list and the key names recur in the rules as text, such as
  // "implementationProposal.patchTargets". Renaming a key here means changing the rules that
  // mention it as well.
  const Json context_json = {
      {"implementationIntent",
       {{"approvalRequiredBeforePatchPreview", false},
        {"id", action_id},
        {"status", "proposal-drafted"},
        {"writeApprovalRequiredAfterPatchPreview", true}}},
      {"implementationProposal",
       {{"branchName", proposal.branch_name},
        {"changedFileLimit", kChangedFileLimit},
        {"id", proposal.id},
        {"patchTargets", targets},
        {"risks", proposal.risks},
        {"summary", proposal.summary},
        {"validationCommands", json_list(proposal.validation_commands)}}},
      {"localBaseline",
       {{"blockers", local.blockers},
        {"risks", local.risks},
        {"summary", local.summary},
        {"validationCommands", json_list(local.validation_commands)}}},
      {"patchStrategy",
       {{"maxChangedFiles", kChangedFileLimit},
        {"omitNavigationIfUnclear", true},
        {"preferMinimalRoutePageComponent", true},
        {"skippedOptionalFilesAreNotBlockers", true}}},
      {"requiredJsonShape",
       {{"blockers", {"blocker strings"}},
        {"files",
         {{{"changeType", "modify|create|delete"},
           {"newContent", "complete post-change file content for create; optional for modify; empty when unifiedDiff is provided"},
           {"path", "relative/path"},
           {"risk", "low|medium|high"},
           {"summary", "short explanation of this diff"},
           {"unifiedDiff", "preferred git-applyable unified diff for modify/delete; optional for create when newContent is provided"}}}},
        {"risks", {"risk strings"}},
        {"summary", "short patch preview summary"},
        {"validationCommands", Json::array({validation_command_example()})}}},
      {"rules",
       {"Do not change files outside implementationProposal.patchTargets.",
        fmt("Return at most {} changed files.", kChangedFileLimit),
        "Return only files that need actual edits; do not return reference-only files.",
        "For create changes, return the complete final file content in newContent.",
        "For modify changes, prefer unifiedDiff and set newContent to an empty string.",
        "For delete changes, set newContent to an empty string.",
        "If using unifiedDiff, it must be a valid git-applyable unified diff scoped to the file path.",
        "Use sourceContext.files as the only available file contents and read-only references.",
        "If optional navigation or shared-layout files were skipped, omit those edits instead of blocking.",
        "Only add a blocker for skipped files when they are strictly required to implement the issue safely.",
        "Keep the patch minimal and scoped to the GitHub issue.",
        "For validationCommands, only use commands present in implementationProposal.validationCommands.",
        "If no safe diff can be generated, return files as an empty array and explain blockers."}},
      {"sourceContext", {{"files", json_list(context.files)}, {"limits", to_json(ActiveTaskFileContextLimits{context.max_files, context.max_bytes_per_file, context.max_total_bytes})}, {"skipped", skipped}}},
      {"task", prompt_task_object(task)}};
  return "Generate the active task patch preview from this JSON context:\n" + prompt_context_text(context_json);
}

CompletionRequest active_task_patch_preview_completion_request(AiProviderId provider, const GitHubActiveTask& task,
                                                               const ActiveTaskImplementationProposal& proposal,
                                                               std::string_view action_id,
                                                               const PatchSourceContext& context,
                                                               const ActiveTaskPatchPreview& local) {
  return {{{AiRole::system, std::string(kPatchSystem)},
           {AiRole::user, active_task_patch_preview_user_prompt(task, proposal, action_id, context, local)}},
          provider};
}

// Has both newContent and unifiedDiff among the listed properties, which is why the prompt has the
// model leave the unused one empty, and why empty strings are handled apart from absent ones when
// the diff is made.
Json active_task_patch_preview_json_schema() {
  const auto file = object_schema({"path", "changeType", "summary", "newContent", "unifiedDiff", "risk"},
                                  {{"path", string_schema()},
                                   {"changeType", enum_schema({"modify", "create", "delete"})},
                                   {"summary", string_schema()},
                                   {"newContent", string_schema()},
                                   {"unifiedDiff", string_schema()},
                                   {"risk", risk_schema()}});
  return file_changes_answer_schema("brimvale_active_task_patch_preview", file);
}

std::expected<AiPatchPreviewDraft, std::string> parse_ai_patch_preview_draft(std::string_view text) {
  return parse_ai_draft<AiPatchPreviewDraft>(text, "patch preview");
}

// Overlays the answer on a copy of the local preview. Id, proposal link and branch stay local;
// files come from the answer alone.
ActiveTaskPatchPreview merge_ai_patch_preview_draft(const ActiveTaskPatchPreview& local,
                                                    const ActiveTaskImplementationProposal& proposal,
                                                    const PatchSourceContext& context, AiPatchPreviewDraft draft,
                                                    AiProviderId provider, std::string_view model_label) {
  ActiveTaskPatchPreview merged = local;
  merged.summary = first_non_empty_truncated(draft.summary, local.summary, 700);
  // Worked out anew from proposal and context, not read from the answer. With another context than
  // the prompt had, changes to files that were offered could be refused.
  std::vector<std::string> allowed;
  for (const auto* t : patch_targets(proposal, context))
    if (auto p = sanitize_relative_path(t->path)) allowed.push_back(*p);
  merged.files.clear();
  size_t accepted = 0;
  // Refused changes do not count towards the limit, but accepted repeats do: six accepted changes
  // of which two share a path leave five files. The first change for a path is kept.
  for (const auto& change : draft.files) {
    if (accepted >= kMaxAcceptedChanges) break;
    auto file = accept_change(change, allowed, context.files);
    if (!file) continue;
    ++accepted;
    if (std::none_of(merged.files.begin(), merged.files.end(), [&](const auto& f) { return f.path == file->path; }))
      merged.files.push_back(std::move(*file));
  }
  // Filtered against the commands of the proposal, which are also the ones the prompt allows.
  merged.validation_commands = sanitize_ai_validation_commands(draft.validation_commands, proposal.validation_commands);
  merged.risks = normalize_work_plan_risks(first_entries(local.risks, draft.risks, kDraftedRiskLimit));
  merged.blockers = dedupe_strings(first_entries(local.blockers, draft.blockers, kDraftedBlockerLimit));
  // A preview with neither diffs nor a reason would look finished but say nothing, so a blocker is
  // added. If the model or the local preview already gave one, that explanation stands alone.
  if (merged.files.empty() && merged.blockers.empty())
    merged.blockers.emplace_back("AI did not return any reviewable file diffs.");
  merged.source = ActiveTaskWorkPlanSource::aiProvider;
  merged.ai_provider = provider;
  merged.ai_model = std::string(model_label);
  // The local preview may have been queued; the merged one has other content and must not pass for
  // the queued one.
  merged.queued_action_id.reset();
  merged.queued_at.reset();
  return merged;
}

}  // namespace bv
