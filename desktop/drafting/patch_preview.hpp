#pragma once
// Patch previews: the local previews (no files), the diff of one drafted file change, the patch
// targets, the prompt and schema of the patch preview run, and the merge of its answer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"
#include "core/ai_draft_records.hpp"
#include "core/github_records.hpp"
#include "desktop/active_task/context/patch_source.hpp"
#include "desktop/drafting/codex_runtime.hpp"

namespace bv {

inline constexpr size_t kMaxPatchDiffChars = 393216;

std::expected<ActiveTaskPatchPreview, std::string> draft_active_task_patch_preview(
    const ActiveTaskImplementationProposal& proposal, std::string_view action_id, const PatchSourceContext& context);
std::expected<ActiveTaskPatchPreview, std::string> draft_active_task_feedback_fix_patch_preview(
    const ActiveTaskFeedbackFixProposal& fix, std::string_view action_id, const PatchSourceContext& context);

// The diff text of one drafted change, or none (the change is dropped).
std::optional<std::string> ai_patch_unified_diff(const AiPatchFileChangeDraft& change, std::string_view path,
                                                 ActiveTaskPatchChangeType change_type,
                                                 const std::vector<PatchSourceFile>& source_files);

// New files, and read files whose priority is below 4, in the proposal's order; at most 6.
std::vector<const ActiveTaskImplementationFileProposal*> patch_targets(const ActiveTaskImplementationProposal& proposal,
                                                                      const PatchSourceContext& context);
Json patch_target_prompt_entry(const ActiveTaskImplementationFileProposal& file,
                                         const PatchSourceContext& context);
Json skipped_source_prompt_entry(const ActiveTaskFileContextSkipped& skipped);

std::string active_task_patch_preview_user_prompt(const GitHubActiveTask& task,
                                                  const ActiveTaskImplementationProposal& proposal,
                                                  std::string_view action_id, const PatchSourceContext& context,
                                                  const ActiveTaskPatchPreview& local);
CompletionRequest active_task_patch_preview_completion_request(AiProviderId provider, const GitHubActiveTask& task,
                                                               const ActiveTaskImplementationProposal& proposal,
                                                               std::string_view action_id,
                                                               const PatchSourceContext& context,
                                                               const ActiveTaskPatchPreview& local);
Json active_task_patch_preview_json_schema();
std::expected<AiPatchPreviewDraft, std::string> parse_ai_patch_preview_draft(std::string_view text);
ActiveTaskPatchPreview merge_ai_patch_preview_draft(const ActiveTaskPatchPreview& local,
                                                    const ActiveTaskImplementationProposal& proposal,
                                                    const PatchSourceContext& context, AiPatchPreviewDraft draft,
                                                    AiProviderId provider, std::string_view model_label);

}  // namespace bv
