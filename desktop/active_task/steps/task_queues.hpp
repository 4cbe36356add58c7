#pragma once
// Putting the active task's work into the approval queue. Every queue builds one action that
// requires approval, wraps it in a one-action plan "plan-{workspace}-{action}" whose context comes
// from the onboarding profile, and enqueues it; the action ids are stable, so queueing the same
// step again replaces the earlier item (pending again, its `createdAt` kept).
//
// A patch preview is queued only once it validates and applies to the workspace right now; the
// stored preview (or feedback fix proposal) then carries `queuedActionId` and `queuedAt`, which
// is how the executor and the feedback fix approval check find the action again.

#include <expected>
#include <string>
#include <string_view>

#include "core/action_records.hpp"
#include "core/active_task_records.hpp"

namespace bv {

struct AppState;

inline constexpr std::string_view kImplementationProposalsReadOnly =
    "Implementation proposals are read-only. Open Diff and draft a patch preview; only patch previews can be queued "
    "for file-write approval.";

// Enqueues `action` alone in a plan of `workspace_id` with the goal and summary; returns its
// queue item ("queued action was not found" should the queue not hold it).
std::expected<ActionQueueItem, std::string> queue_single_active_task_action(std::string_view workspace_id,
                                                                            ActionProposal action, std::string goal,
                                                                            std::string summary);

// The file-write action that applies a preview (feedback fix wording for a feedback fix preview,
// whichever command queues it); its risk is the highest of the file changes'.
ActionProposal patch_preview_action(const ActiveTaskPatchPreview& preview);
// The approval gate of a feedback fix proposal; it writes no file itself.
ActionProposal feedback_fix_proposal_action(const ActiveTaskFeedbackFixProposal& proposal);

// Which command queues the preview: only the refusal's first words differ ("Patch preview cannot
// be queued: {}" or "Feedback fix patch preview cannot be queued: {}").
enum class PatchQueueCommand { patchPreview, feedbackFixPatchPreview };

// Validates the preview against the workspace's registered folder, queues it and stores it with
// its queue item.
std::expected<ActionQueueItem, std::string> github_active_task_patch_preview_queue(AppState& state,
                                                                                   const ActiveTaskPatchPreview& preview,
                                                                                   PatchQueueCommand command);

// Refuses a proposal with blockers or without files; queues it and stores it with its item.
std::expected<ActionQueueItem, std::string> github_active_task_feedback_fix_proposal_queue(
    const ActiveTaskFeedbackFixProposal& proposal);

}  // namespace bv
