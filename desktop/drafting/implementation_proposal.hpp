/*
 * Declares the steps that lead from a work plan to a proposal, in the order a caller runs them:
 * draft locally, build the completion request with that draft inside, parse the answer, merge it
 * into the draft. The local proposal is complete in itself, so it can stand when there is no AI
 * answer. Plan and local proposal have to be kept until the merge, which needs both again.
 */
#pragma once
// The implementation proposal and the feedback fix proposal: the local proposals, the prompts of
// their runs (one output schema for both), and the reading and merging of the tool's answer.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/active_task_records.hpp"
#include "core/ai_draft_records.hpp"
#include "core/github_records.hpp"
#include "core/scan_records.hpp"
#include "desktop/drafting/codex_runtime.hpp"

namespace bv {

// Of entries with the same path the first is kept, and the order stays.
std::vector<ActiveTaskImplementationFileProposal> dedupe_implementation_files(
    std::vector<ActiveTaskImplementationFileProposal> files);
// At most 8 usable drafted files (paths cleaned, repeats dropped), else the fallback files.
std::vector<ActiveTaskImplementationFileProposal> sanitize_ai_implementation_files(
    const std::vector<AiImplementationFileProposalDraft>& drafted,
    const std::vector<ActiveTaskImplementationFileProposal>& fallback);

// Fails when the plan does not match task and scan or when no id can be formed. Missing files or
// context are reported as blockers in a successful result.
std::expected<ActiveTaskImplementationProposal, std::string> draft_active_task_implementation_proposal(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskWorkPlan& plan,
    const ActiveTaskFileContextPack& pack);
std::string active_task_implementation_proposal_user_prompt(const GitHubActiveTask& task, const ActiveTaskWorkPlan& plan,
                                                            const ActiveTaskFileContextPack& pack,
                                                            const ActiveTaskImplementationProposal& local);
// Wraps the user prompt above together with the system text, so callers need not build the prompt
// themselves.
CompletionRequest active_task_implementation_proposal_completion_request(AiProviderId provider,
                                                                         const GitHubActiveTask& task,
                                                                         const ActiveTaskWorkPlan& plan,
                                                                         const ActiveTaskFileContextPack& pack,
                                                                         const ActiveTaskImplementationProposal& local);
Json active_task_implementation_proposal_json_schema();
// Reads the answers of both proposal kinds; the result is unchecked until it has been merged.
std::expected<AiImplementationProposalDraft, std::string> parse_ai_implementation_proposal_draft(std::string_view text);
// Does not fail: whatever is unusable in the draft gives way to the local proposal or the plan.
// The result is marked as made by the given provider and model, and is not queued.
ActiveTaskImplementationProposal merge_ai_implementation_proposal_draft(const ActiveTaskImplementationProposal& local,
                                                                        const ActiveTaskWorkPlan& plan,
                                                                        AiImplementationProposalDraft draft,
                                                                        AiProviderId provider,
                                                                        std::string_view model_label);

// Feedback fixes.
std::vector<const ActiveTaskFeedbackSignal*> actionable_feedback_signals(const std::vector<ActiveTaskFeedbackSignal>& signals);
// Does nothing when the path is already among the targets, so the earlier reason stands.
void push_feedback_file_target(std::vector<ActiveTaskWorkPlanFileTarget>& targets, std::string path, std::string reason);
// Needs no file context pack; the signals of the plan take its place as the source of change
// items.
std::expected<ActiveTaskFeedbackFixProposal, std::string> draft_active_task_feedback_fix_proposal(
    const GitHubActiveTask& task, const WorkspaceScanResult& scan, const ActiveTaskFeedbackWorkPlan& plan);
std::string active_task_feedback_fix_proposal_user_prompt(const GitHubActiveTask& task,
                                                          const ActiveTaskFeedbackWorkPlan& plan,
                                                          const ActiveTaskFeedbackFixProposal& local);
CompletionRequest active_task_feedback_fix_proposal_completion_request(AiProviderId provider,
                                                                       const GitHubActiveTask& task,
                                                                       const ActiveTaskFeedbackWorkPlan& plan,
                                                                       const ActiveTaskFeedbackFixProposal& local);
// Pass the plan that the local proposal was drafted from, since its commands decide which drafted
// ones are kept.
ActiveTaskFeedbackFixProposal merge_ai_feedback_fix_proposal_draft(const ActiveTaskFeedbackFixProposal& local,
                                                                   const ActiveTaskFeedbackWorkPlan& plan,
                                                                   AiImplementationProposalDraft draft,
                                                                   AiProviderId provider, std::string_view model_label);

}  // namespace bv
