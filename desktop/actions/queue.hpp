#pragma once
// The action queue, "action-queue.json": every proposal waiting for, or holding, the user's
// decision, across all workspaces. Enqueueing is the one way in; a decision changes one item in
// place; executing never changes an item.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_records.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {

inline constexpr std::size_t kActionQueueCap = 200;

inline constexpr std::string_view kActionNotQueuedForApproval =
    "Action is not in the approval queue. Draft a plan before approving actions.";
inline constexpr std::string_view kApprovalRecordedMessage =
    "Approval recorded. No side effect has run yet; execute the approved gate from the Approval Inbox when ready.";
inline constexpr std::string_view kDenialRecordedMessage =
    "Action denied and recorded in the local action queue. No side effects were performed.";

// The whole queue in file order; a missing file is the empty queue.
std::expected<std::vector<ActionQueueItem>, std::string> read_action_queue();
// Replaces the file with exactly the given list (no sorting, no cap).
std::expected<void, std::string> write_action_queue(const std::vector<ActionQueueItem>& items);

// The first item whose id equals `action_id` byte for byte, or none.
const ActionQueueItem* find_queue_item(const std::vector<ActionQueueItem>& items, std::string_view action_id);

// The queue newest first (stable by `updatedAt`), of one workspace when `workspace_id` is given
// and not blank (compared untrimmed). Never writes.
std::expected<std::vector<ActionQueueItem>, std::string> action_queue_list(
    const std::optional<std::string>& workspace_id);

// Queues every action of the plan: an id already queued is replaced where it stands (keeping its
// `createdAt`), a new one goes in front; the queue is then ordered newest first and capped at
// 200, never dropping an item this call queued while an older one can go. Writes the queue, then
// the plan's `planDrafted` event and one `actionQueued` event per action, all stamped with one
// time. Returns the queue as written.
std::expected<std::vector<ActionQueueItem>, std::string> enqueue_plan_actions(const AutomationPlan& plan);

// `enqueue_plan_actions` in two halves, so that its writes' flushes can overlap other work: the
// queue's and the log's new texts worked out and staged now (`prepare_plan_actions`, stamped with
// this time), put in place in the same order later (`commit_plan_actions`). Both files end as the
// whole call at commit time would leave them; dropped uncommitted, nothing of it is written.
struct PreparedPlanQueue {
  AutomationPlan plan;
  std::uint64_t now = 0;
  PreparedStateChange<std::expected<std::vector<ActionQueueItem>, std::string>> queue;
  PreparedAuditEvents audit;
};
std::expected<PreparedPlanQueue, std::string> prepare_plan_actions(const AutomationPlan& plan);
std::expected<std::vector<ActionQueueItem>, std::string> commit_plan_actions(PreparedPlanQueue& prepared);

// Records the user's decision on a queued item, then its `approvalSubmitted` audit event. An id
// that is not queued is answered with `accepted` false and changes nothing.
std::expected<ApprovalResult, std::string> approval_submit(std::string_view action_id, ApprovalDecision decision);

}  // namespace bv
