/*
 * Keeps the queue of proposed actions in one state file and records changes to it in the audit
 * log. Drafted plans enter through a shared routine that edits a queue in memory and collects the
 * matching events; it serves both the single-call path and the prepare and commit pair. Decisions
 * take the file's lock themselves and change one item. In each of these paths the queue is written
 * before the audit log.
 */
#include "desktop/actions/queue.hpp"

#include <algorithm>
#include <set>

#include "core/format.hpp"
#include "core/list_cap.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_files.hpp"

namespace bv {

namespace {

constexpr StateFile<std::vector<ActionQueueItem>> kQueueFile{state_files::action_queue};

// Stability matters because all items queued by one call share the same `updated_at`; ties keep
// the order they already had.
void sort_newest_first(std::vector<ActionQueueItem>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const ActionQueueItem& a, const ActionQueueItem& b) { return a.updated_at > b.updated_at; });
}

}  // namespace

std::expected<std::vector<ActionQueueItem>, std::string> read_action_queue() {
  return kQueueFile.read();
}

std::expected<void, std::string> write_action_queue(const std::vector<ActionQueueItem>& items) {
  return kQueueFile.write(items);
}

// The pointer refers into the caller's vector, so it is valid only while that vector lives and is
// not changed in a way that moves its items.
const ActionQueueItem* find_queue_item(const std::vector<ActionQueueItem>& items, std::string_view action_id) {
  for (const auto& item : items)
    if (item.id == action_id) return &item;
  return nullptr;
}

std::expected<std::vector<ActionQueueItem>, std::string> action_queue_list(
    const std::optional<std::string>& workspace_id) {
  auto items = BV_TRY(read_action_queue());
  if (workspace_id && !trim(*workspace_id).empty()) {
    std::erase_if(items, [&](const ActionQueueItem& item) { return item.workspace_id != *workspace_id; });
  }
  // The file itself may be out of order: a decision renews an item's `updated_at` but leaves it in
  // its place.
  sort_newest_first(items);
  return items;
}

namespace {

// Queues the plan's actions in `queue` at `now` (see enqueue_plan_actions) and adds the events
// that tell it to `events`.
void queue_plan_actions(std::vector<ActionQueueItem>& queue, const AutomationPlan& plan, std::uint64_t now,
                        std::vector<AuditEvent>& events) {
  // Added before the loop, so it precedes the action events and is recorded even for a plan
  // without actions.
  events.push_back(AuditEvent{
      .id = audit_event_id("plan", plan.id),
      .kind = AuditEventKind::planDrafted,
      .workspace_id = plan.workspace_id,
      .plan_id = plan.id,
      .action_id = std::nullopt,
      .message = fmt("Drafted plan {} with {} proposed actions.", plan.id, plan.actions.size()),
      .created_at = now,
  });
  // Time stamps could not identify this call's items, since another plan queued at the same time
  // would carry the same `updated_at`.
  std::set<std::string> queued_now;
  for (const auto& action : plan.actions) {
    // Searched afresh for each action, because inserting at the front invalidates iterators. An id
    // that occurs twice in one plan finds its own first entry and replaces it.
    auto existing = std::find_if(queue.begin(), queue.end(),
                                 [&](const ActionQueueItem& item) { return item.id == action.id; });
    ActionQueueItem item;
    item.id = action.id;
    item.plan_id = plan.id;
    item.workspace_id = plan.workspace_id;
    item.action = action;
    // Queueing an id again discards its earlier decision: an approved action that requires
    // approval goes back to pending.
    if (action.requires_approval) {
      item.status = ActionQueueStatus::pending;
      item.decision = std::nullopt;
    } else {
      item.status = ActionQueueStatus::approved;
      item.decision = ApprovalDecision::approved;
    }
    // Has to be read before the old item is overwritten below.
    item.created_at = existing != queue.end() ? existing->created_at : now;
    item.updated_at = now;
    // New items are inserted at the front one by one, so new actions A, B, C end up as C, B, A,
    // and the stable sort keeps them so.
    if (existing != queue.end()) *existing = std::move(item);
    else queue.insert(queue.begin(), std::move(item));
    queued_now.insert(action.id);
    events.push_back(AuditEvent{
        .id = audit_event_id("queue", action.id),
        .kind = AuditEventKind::actionQueued,
        .workspace_id = plan.workspace_id,
        .plan_id = plan.id,
        .action_id = action.id,
        .message = fmt("Queued action {} as {}.", action.title,
                       action.requires_approval ? "pending approval" : "pre-approved read-only work"),
        .created_at = now,
    });
  }
  sort_newest_first(queue);
  // The oldest items this call did not queue go first.
  trim_to_cap_sparing(queue, kActionQueueCap,
                      [&](const ActionQueueItem& item) { return queued_now.contains(item.id); });
}

using Queued = std::expected<std::vector<ActionQueueItem>, std::string>;

}  // namespace

// The callback fills `events` while the queue is being updated; they are appended only once that
// update has succeeded.
std::expected<std::vector<ActionQueueItem>, std::string> enqueue_plan_actions(const AutomationPlan& plan) {
  std::vector<AuditEvent> events;
  auto written = kQueueFile.update([&](std::vector<ActionQueueItem>& queue) -> Queued {
    queue_plan_actions(queue, plan, unix_timestamp(), events);
    return queue;
  });
  if (!written) return written;
  BV_TRY(append_audit_events(std::move(events)));
  return written;
}

std::expected<PreparedPlanQueue, std::string> prepare_plan_actions(const AutomationPlan& plan) {
  // One time is taken here and kept in the result, so that items worked out again at commit carry
  // the same stamps as the events prepared now.
  const std::uint64_t now = unix_timestamp();
  std::vector<AuditEvent> events;
  auto queue = BV_TRY(kQueueFile.prepare([&](std::vector<ActionQueueItem>& items) -> Queued {
    queue_plan_actions(items, plan, now, events);
    return items;
  }));
  auto audit = BV_TRY(prepare_audit_events(std::move(events)));
  // The plan is stored by value, so the caller's own plan need not live until the commit.
  return PreparedPlanQueue{plan, now, std::move(queue), std::move(audit)};
}

std::expected<std::vector<ActionQueueItem>, std::string> commit_plan_actions(PreparedPlanQueue& prepared) {
  // Applies the kept plan and time to whatever items it is handed, rather than relying on the
  // queue seen during preparation.
  auto written = kQueueFile.commit(prepared.queue, [&](std::vector<ActionQueueItem>& items) -> Queued {
    std::vector<AuditEvent> told;  // the prepared events already tell it
    queue_plan_actions(items, prepared.plan, prepared.now, told);
    return items;
  });
  if (!written) return written;
  BV_TRY(commit_audit_events(prepared.audit));
  return written;
}

// The item's present status is not consulted, so a later decision replaces an earlier one. The
// returned item is a copy taken after the write succeeded.
std::expected<ApprovalResult, std::string> approval_submit(std::string_view action_id, ApprovalDecision decision) {
  std::optional<ActionQueueItem> changed;
  {
    // One lock across the read, change and write, so a decision never overwrites a queue that
    // another command changed in between. An unknown id writes nothing.
    auto held = BV_TRY(kQueueFile.lock());
    auto queue = BV_TRY(kQueueFile.read(held));
    auto found = std::find_if(queue.begin(), queue.end(),
                              [&](const ActionQueueItem& item) { return item.id == action_id; });
    // Leaves before the audit step too, so an unknown id produces no event.
    if (found == queue.end()) {
      return ApprovalResult{std::string(action_id), false, std::string(kActionNotQueuedForApproval), std::nullopt};
    }
    found->status = decision == ApprovalDecision::approved ? ActionQueueStatus::approved : ActionQueueStatus::denied;
    found->decision = decision;
    found->updated_at = unix_timestamp();
    BV_TRY(kQueueFile.write(held, queue));
    changed = *found;
  }
  // The lock's scope has ended, so the audit log is written without holding the queue file.
  const bool approved = decision == ApprovalDecision::approved;
  AuditEvent event{
      .id = audit_event_id("approval", changed->id),
      .kind = AuditEventKind::approvalSubmitted,
      .workspace_id = changed->workspace_id,
      .plan_id = changed->plan_id,
      .action_id = changed->id,
      .message = fmt("{} action {}.", approved ? "Approved" : "Denied", changed->action.title),
      .created_at = unix_timestamp(),
  };
  BV_TRY(append_audit_event(std::move(event)));
  // The flag is false for a denial as well as for an unknown id; the message and the presence of
  // the item tell the two apart. `changed` is moved from only here, after the event has taken its
  // fields.
  return ApprovalResult{std::string(action_id), approved,
                        std::string(approved ? kApprovalRecordedMessage : kDenialRecordedMessage), std::move(changed)};
}

}  // namespace bv
