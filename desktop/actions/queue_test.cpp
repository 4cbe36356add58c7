// The action queue: file form, listing, enqueueing and approval decisions.
#include "desktop/actions/queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/action_fixtures.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

using namespace actions_test;

// Two items go through the file form: the written text is checked in pieces, then read back and
// compared whole. A hand-written file with keys left out then shows which defaults a reader fills
// in.
TEST(ActionQueueFile, ExactPrettyFormWithNullsAndDefaultsOnRead) {
  test::TempDataDir home;
  ActionQueueItem pr = item("ws-a-pr", 7);
  pr.action.kind = ActionKind::remoteChange;
  // -5 ends up as `issueNumber`: a negative number is written as it stands and not turned into
  // null.
  pr.action.github_operation =
      GitHubOperationInvocation{GitHubOperationKind::createPullRequest, "u1", "o/r", "task/1", "main", "T", "B", true, -5};
  // The nullopt here is what the `"commitMessage": null` check below looks for, so an unset text
  // is written as an explicit null and its key is not dropped.
  ActionQueueItem git = item("ws-a-git", 6);
  git.action.git_operation = GitOperationInvocation{GitOperationKind::push, "task/1", "main", "o/r", std::nullopt, {}};
  ASSERT_TRUE(write_action_queue({pr, git}));
  const std::string text = test::read_file(queue_file(home));
  // `rfind(prefix, 0)` can match only at position 0 and otherwise gives npos, so comparing with 0
  // asks whether the text starts with the prefix. The tests below use the same idiom.
  EXPECT_EQ(text.rfind("[\n  {\n    \"id\": \"ws-a-pr\",\n    \"planId\": \"plan-ws-a\",\n    \"workspaceId\": \"ws-a\",\n"
            "    \"action\": {\n      \"id\": \"ws-a-pr\",\n      \"title\": \"Title ws-a-pr\",\n", 0),
            0u);
  // A line break straight after -5, with no comma, pins `issueNumber` as the last key of its
  // object.
  EXPECT_NE(text.find("\"issueNumber\": -5\n"), std::string::npos);
  EXPECT_NE(text.find("\"commitMessage\": null,\n"), std::string::npos);
  // An action carries all three invocation keys in this order, with null for the two that this
  // item does not use.
  EXPECT_NE(text.find("\"commandInvocation\": null,\n      \"gitOperation\": null,\n      \"githubOperation\": {"),
            std::string::npos);
  // The file ends at the bracket, with no line break after it.
  EXPECT_EQ(text.back(), ']');
  auto back = read_action_queue();
  ASSERT_TRUE(back);
  // Equality over the whole vector covers the fields that the text checks above skip, and the
  // order of the items.
  EXPECT_EQ(*back, (std::vector<ActionQueueItem>{pr, git}));

  pr.action.github_operation->issue_number = std::nullopt;
  EXPECT_NE(write_pretty(pr).find("\"issueNumber\": null\n"), std::string::npos);

  // Keys left out: a decision and the three invocations read as null and are written back as null.
  test::write_file(queue_file(home), R"([{"id":"x","planId":"p","workspaceId":"w","status":"approved",
    "createdAt":1,"updatedAt":2,"extra":true,
    "action":{"id":"x","title":"t","description":"d","kind":"readOnly","risk":{"low":null},"requiresApproval":false}}])");
  // Besides the missing keys, this input has an unknown key `extra` and the risk in its object
  // form `{"low":null}`. Both must be accepted. The status is approved although no decision is
  // stored, and the reader does not derive one from the other.
  auto read = read_action_queue();
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ((*read)[0].decision, std::nullopt);
  EXPECT_EQ((*read)[0].action.risk, ActionRisk::low);
  // Writing back normalises the item: `extra` is gone, the risk is a plain string, and `status`
  // moves behind `action`, because the order comes from the type and not from the text that was
  // read.
  EXPECT_EQ(write_compact((*read)[0]),
            R"({"id":"x","planId":"p","workspaceId":"w","action":{"id":"x","title":"t","description":"d","kind":"readOnly","risk":"low","requiresApproval":false,"commandInvocation":null,"gitOperation":null,"githubOperation":null},"status":"approved","decision":null,"createdAt":1,"updatedAt":2})");
}

// A queue file that does not parse must stop listing, deciding and enqueueing alike. Treating it
// as empty would let the next write replace the user's queue, so the test compares the bytes
// afterwards.
TEST(ActionQueueFile, DamagedFilesFailEveryReaderAndWriterAndStayUnchanged) {
  test::TempHome home;
  const std::string missing_updated =
      R"([{"id":"x","planId":"p","workspaceId":"w","status":"pending","createdAt":1,
    "action":{"id":"x","title":"t","description":"d","kind":"readOnly","risk":"low","requiresApproval":false}}])";
  test::write_file(queue_file(home), missing_updated);
  test::Invoker inv;
  auto listed = inv.call("action_queue_list");
  ASSERT_TRUE(listed.contains("error"));
  // Only the text up to "at line" is compared, so the position reported for a missing key is left
  // open here.
  EXPECT_EQ(listed["error"].get<std::string>().rfind("failed to parse action queue: missing field `updatedAt` at line", 0),
            0u);

  // Variant names are case-sensitive. Column 21 is the opening quote of "Pending": the colon
  // before it is the 20th character. The bad variant is reported although `planId` and other keys
  // are missing too, so the first problem in reading order wins.
  test::write_file(queue_file(home), R"([{"id":"x","status":"Pending"}])");
  EXPECT_EQ(inv.call("approval_submit", {{"actionId", "x"}, {"decision", "approved"}})["error"],
            "failed to parse action queue: unknown variant `Pending`, expected one of `pending`, `approved`, `denied` "
            "at line 1 column 21");
  // The direct call fails with the same prefix as the commands do, before anything is written.
  auto enqueued = enqueue_plan_actions(plan("p", "w", {proposal("a")}));
  ASSERT_FALSE(enqueued);
  EXPECT_EQ(enqueued.error().rfind("failed to parse action queue: ", 0), 0u);
  EXPECT_EQ(test::read_file(queue_file(home)), R"([{"id":"x","status":"Pending"}])");
  // Neither the refused decision nor the refused plan may leave a trace in the audit log, since
  // nothing happened to the queue.
  EXPECT_TRUE(audit_events().empty());
}

// Listing is a pure read: it sorts and filters what it returns and leaves the file's own order
// alone.
TEST(ActionQueueList, FiltersOnTheExactIdAndSortsNewestFirstStably) {
  test::TempHome home;
  test::Invoker inv;
  // With no data directory yet, the answer is an empty list, and asking must not create the
  // directory.
  EXPECT_EQ(inv.raw(R"({"command":"action_queue_list","args":{}})"), R"({"ok":[]})");
  EXPECT_FALSE(fs::exists(home.data_dir()));

  store_queue(home, {item("a1", 5, "ws-a"), item("b1", 9, "ws-b"), item("a2", 9, "ws-a"), item("a3", 5, "ws-a"),
                     item("b2", 1, "ws-b")});
  const std::string before = test::read_file(queue_file(home));
  // Runs the command and returns the ids in the order of the reply. It checks with EXPECT because
  // a fatal ASSERT needs a function that returns void, and this lambda returns a vector.
  auto list_ids = [&](const J& args) {
    std::vector<std::string> out;
    J answer = inv.call("action_queue_list", args);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    for (const auto& i : answer["ok"]) out.push_back(i["id"]);
    return out;
  };
  using V = std::vector<std::string>;
  // Stamp 9 gives b1 then a2, stamp 5 gives a1 then a3, and stamp 1 gives b2. Within a stamp the
  // file's order holds, which an unstable sort would not guarantee.
  EXPECT_EQ(list_ids(J::object()), (V{"b1", "a2", "a1", "a3", "b2"}));
  // A null and a blank workspace both mean no filter, the same as leaving the key out.
  EXPECT_EQ(list_ids({{"workspaceId", nullptr}}), (V{"b1", "a2", "a1", "a3", "b2"}));
  EXPECT_EQ(list_ids({{"workspaceId", "  "}}), (V{"b1", "a2", "a1", "a3", "b2"}));
  EXPECT_EQ(list_ids({{"workspaceId", "ws-a"}}), (V{"a2", "a1", "a3"}));
  // The id is trimmed only to see whether it is blank, not for the comparison. " ws-a" therefore
  // matches nothing, rather than matching ws-a or listing everything.
  EXPECT_EQ(list_ids({{"workspaceId", " ws-a"}}), V{});
  EXPECT_EQ(test::read_file(queue_file(home)), before);
}

// Follows one plan into an empty queue, then a second plan that proposes an action already queued
// and decided. The queue, the returned list and the audit events have to agree after the first
// plan.
TEST(EnqueuePlanActions, NewItemsGoInFrontAndQueuedIdsAreReplacedInPlace) {
  test::TempDataDir home;
  auto first = enqueue_plan_actions(
      plan("plan-1", "ws-a", {proposal("a"), proposal("b", ActionKind::readOnly, false), proposal("c")}));
  ASSERT_TRUE(first) << first.error();
  // The last proposal ends up in front: a, b, c are queued as c, b, a. They share one stamp, so
  // the order cannot come from their times.
  EXPECT_EQ(ids(*first), (std::vector<std::string>{"c", "b", "a"}));
  // One clock reading serves the whole plan. The items and the events below are all compared with
  // this value.
  const std::uint64_t queued_at = (*first)[0].updated_at;
  for (const auto& i : *first) {
    EXPECT_EQ(i.created_at, queued_at);
    EXPECT_EQ(i.plan_id, "plan-1");
    EXPECT_EQ(i.workspace_id, "ws-a");
  }
  // b was proposed as read-only with `false`, so it enters the queue already approved and with a
  // decision set. c takes the defaults and waits as pending with no decision.
  EXPECT_EQ((*first)[1].status, ActionQueueStatus::approved);
  EXPECT_EQ((*first)[1].decision, ApprovalDecision::approved);
  EXPECT_EQ((*first)[0].status, ActionQueueStatus::pending);
  EXPECT_EQ((*first)[0].decision, std::nullopt);
  // The returned list is exactly what was stored, so a caller can show it without reading the file
  // again.
  EXPECT_EQ(test::read_file(queue_file(home)), write_pretty(*first));

  // Events: the plan's first, then one per action, all stamped with the same time.
  auto events = audit_events();
  // One event for the plan and one for each of its three actions. They follow the plan's order a,
  // b, c, not the queue's c, b, a.
  ASSERT_EQ(events.size(), 4u);
  std::vector<std::string> messages;
  for (const auto& e : events) {
    EXPECT_EQ(e.created_at, queued_at);
    EXPECT_EQ(e.workspace_id, "ws-a");
    EXPECT_EQ(e.plan_id, "plan-1");
    messages.push_back(e.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"Drafted plan plan-1 with 3 proposed actions.",
                                                "Queued action Title a as pending approval.",
                                                "Queued action Title b as pre-approved read-only work.",
                                                "Queued action Title c as pending approval."}));
  EXPECT_EQ(events[0].kind, AuditEventKind::planDrafted);
  // The plan's event belongs to no single action, so its action id stays empty.
  EXPECT_EQ(events[0].action_id, std::nullopt);
  // The prefix is "plan-" followed by the plan's own id "plan-1" and a dash, hence the doubled
  // word.
  EXPECT_EQ(events[0].id.rfind("plan-plan-1-", 0), 0u);
  EXPECT_EQ(events[1].kind, AuditEventKind::actionQueued);
  EXPECT_EQ(events[1].action_id, "a");
  EXPECT_EQ(events[1].id.rfind("queue-a-", 0), 0u);

  // A decided item queued again is pending again, keeps its first createdAt and its place.
  auto queue = *read_action_queue();
  // Both stamps are set to 100 so that a kept createdAt can be told from a fresh one. Denied is
  // the state that queueing again must not carry over.
  for (auto& i : queue) {
    i.created_at = 100;
    i.updated_at = 100;
    i.status = ActionQueueStatus::denied;
    i.decision = ApprovalDecision::denied;
  }
  // 4000000000 lies far above the other stamps, so this item has to stay in the lead after the
  // next plan.
  queue.insert(queue.begin(), item("newer", 4000000000ull));
  ASSERT_TRUE(write_action_queue(queue));
  ActionProposal fresh = proposal("b");
  fresh.title = "Fresh b";
  auto second = enqueue_plan_actions(plan("plan-2", "ws-a", {fresh}));
  ASSERT_TRUE(second) << second.error();
  // The list was stored as newer, c, b, a. Now b has a later `updated_at` than c and a, which are
  // still at 100, and stands ahead of them, behind newer.
  EXPECT_EQ(ids(*second), (std::vector<std::string>{"newer", "b", "c", "a"}));
  const auto& b = (*second)[1];
  // An earlier decision does not outlive a new proposal: the content may have changed, as the
  // title did here, so it has to be decided again.
  EXPECT_EQ(b.status, ActionQueueStatus::pending);
  EXPECT_EQ(b.decision, std::nullopt);
  EXPECT_EQ(b.created_at, 100u);
  // Greater or equal, because both plans can be queued within the same tick of the clock.
  EXPECT_GE(b.updated_at, queued_at);
  EXPECT_EQ(b.plan_id, "plan-2");
  EXPECT_EQ(b.action.title, "Fresh b");
}

TEST(EnqueuePlanActions, CapKeepsTheNewestTwoHundredAndNeverDropsWhatWasJustQueued) {
  test::TempDataDir home;
  std::vector<ActionQueueItem> full;
  // Integer division gives each stamp to two neighbours: old-0 and old-1 get 1000, old-196 and
  // old-197 get 902, old-198 and old-199 get 901.
  for (int i = 0; i < 200; ++i) full.push_back(item("old-" + std::to_string(i), 1000 - static_cast<std::uint64_t>(i) / 2));
  // The last four share the two oldest stamps: ties keep the items nearer the front.
  ASSERT_TRUE(write_action_queue(full));
  // 200 stored items and 3 new ones make 203, so exactly three have to go.
  auto queued = enqueue_plan_actions(plan("p", "ws-a", {proposal("a"), proposal("b"), proposal("c")}));
  ASSERT_TRUE(queued) << queued.error();
  ASSERT_EQ(queued->size(), 200u);
  EXPECT_EQ(ids(*queued)[0], "c");
  EXPECT_EQ(ids(*queued)[1], "b");
  EXPECT_EQ(ids(*queued)[2], "a");
  // From the back, old-199 and old-198 at 901 go first, then old-197 at 902. Its twin old-196 has
  // the same stamp but stands nearer the front, and stays as the last item.
  EXPECT_EQ(queued->back().id, "old-196");
  for (const auto& dropped : {"old-197", "old-198", "old-199"})
    EXPECT_EQ(find_queue_item(*queued, dropped), nullptr) << dropped;

  // Stored items stamped in the future still never push out the items being queued.
  std::vector<ActionQueueItem> future;
  // With 9000000000 on every stored item, the new one is the oldest of the 201. A cap that simply
  // cut the end of the sorted list would drop it.
  for (int i = 0; i < 200; ++i) future.push_back(item("f-" + std::to_string(i), 9000000000ull));
  ASSERT_TRUE(write_action_queue(future));
  auto again = enqueue_plan_actions(plan("p", "ws-a", {proposal("x")}));
  ASSERT_TRUE(again) << again.error();
  ASSERT_EQ(again->size(), 200u);
  // x sorts to the end and stays there. The stored item just before it, f-199, is dropped instead.
  EXPECT_EQ(again->back().id, "x");
  EXPECT_EQ(find_queue_item(*again, "f-199"), nullptr);
}

// A plan without proposals is no error and no shortcut: the queue is still sorted and written, and
// the plan still leaves its event.
TEST(EnqueuePlanActions, AnEmptyPlanRewritesTheQueueAndCountsZeroActions) {
  test::TempDataDir home;
  store_queue(home, {item("a", 1), item("b", 3)});
  auto queued = enqueue_plan_actions(plan("empty", "ws-a", {}));
  ASSERT_TRUE(queued) << queued.error();
  // The file held a at 1 before b at 3. Enqueueing puts the whole list in newest-first order even
  // with nothing to add.
  EXPECT_EQ(ids(*queued), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(test::read_file(queue_file(home)), write_pretty(*queued));
  auto events = audit_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "Drafted plan empty with 0 proposed actions.");
}

// Denies an item, approves it, then approves it again. Each submission takes effect and leaves its
// own event, so an earlier decision does not block a later one.
TEST(ApprovalSubmit, DecisionsChangeTheItemInPlaceAndLeaveAnEvent) {
  test::TempHome home;
  // The stamps 5, 1, 3 are out of order on purpose: if a decision sorted the file, the comparison
  // below would fail.
  store_queue(home, {item("first", 5), item("target", 1), item("last", 3)});
  test::Invoker inv;

  J denied = inv.call("approval_submit", {{"actionId", "target"}, {"decision", "denied"}})["ok"];
  EXPECT_EQ(denied["actionId"], "target");
  // `accepted` tells whether the action was approved, not whether the decision was stored. A
  // recorded denial answers false.
  EXPECT_EQ(denied["accepted"], false);
  EXPECT_EQ(denied["message"], "Action denied and recorded in the local action queue. No side effects were performed.");
  EXPECT_EQ(denied["item"]["status"], "denied");
  EXPECT_EQ(denied["item"]["decision"], "denied");

  // The decision is also read in its object form `{"approved": null}`, and it overrides the denial
  // just recorded.
  J approved = inv.call("approval_submit", {{"actionId", "target"}, {"decision", {{"approved", nullptr}}}})["ok"];
  EXPECT_EQ(approved["accepted"], true);
  EXPECT_EQ(approved["message"],
            "Approval recorded. No side effect has run yet; execute the approved gate from the Approval Inbox when ready.");
  // The time comes from the clock, so the test takes it from the reply. It has to be later than
  // the stored 1.
  const std::uint64_t at = approved["item"]["updatedAt"];
  EXPECT_GT(at, 1u);

  // The file keeps its order; only the decided item changed.
  ActionQueueItem expected = item("target", 1);
  expected.status = ActionQueueStatus::approved;
  expected.decision = ApprovalDecision::approved;
  expected.updated_at = at;
  // `expected` starts from the untouched fixture, so this also shows that createdAt is still 1 and
  // that the action itself was not altered.
  EXPECT_EQ(approved["item"], J::parse(write_compact(expected)));
  EXPECT_EQ(test::read_file(queue_file(home)), write_pretty(std::vector{item("first", 5), expected, item("last", 3)}));

  // Approving an approved item again succeeds again.
  EXPECT_EQ(inv.call("approval_submit", {{"actionId", "target"}, {"decision", "approved"}})["ok"]["accepted"], true);

  auto events = audit_events();
  // One denial and two approvals: the repeated approval is logged again, not merged with the
  // first.
  ASSERT_EQ(events.size(), 3u);
  std::vector<std::string> messages;
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, AuditEventKind::approvalSubmitted);
    EXPECT_EQ(e.workspace_id, "ws-a");
    EXPECT_EQ(e.plan_id, "plan-ws-a");
    EXPECT_EQ(e.action_id, "target");
    EXPECT_EQ(e.id.rfind("approval-target-", 0), 0u);
    messages.push_back(e.message);
  }
  // Sorting makes the check independent of the order in which the three events come back.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Approved action Title target.", "Approved action Title target.",
                                                "Denied action Title target."}));
}

// An unknown id is a normal answer under `ok` with a null item, while bad arguments come back
// under `error`. In both cases nothing is written.
TEST(ApprovalSubmit, UnknownIdsAndBadDecisionsChangeNothing) {
  test::TempHome home;
  test::Invoker inv;
  const J not_queued = J::parse(
      R"({"actionId":"target ","accepted":false,"message":"Action is not in the approval queue. Draft a plan before approving actions.","item":null})");
  // The id has a trailing space and is echoed unchanged. With no queue file the answer is the same
  // as for an id that is not queued, and no directory appears.
  J no_file = inv.call("approval_submit", {{"actionId", "target "}, {"decision", "approved"}});
  EXPECT_EQ(no_file["ok"], not_queued);
  EXPECT_FALSE(fs::exists(home.data_dir()));

  store_queue(home, {item("target", 1)});
  const std::string before = test::read_file(queue_file(home));
  // Now "target" is stored, but "target " still does not match it: ids are compared exactly.
  EXPECT_EQ(inv.call("approval_submit", {{"actionId", "target "}, {"decision", "approved"}})["ok"], not_queued);
  // "Approved" differs only in case and is refused as an argument, although the action it names
  // exists.
  EXPECT_EQ(inv.call("approval_submit", {{"actionId", "target"}, {"decision", "Approved"}})["error"],
            "invalid args `decision` for command `approval_submit`: unknown variant `Approved`, expected `approved` or "
            "`denied`");
  EXPECT_EQ(inv.call("approval_submit", {{"decision", "approved"}})["error"],
            "invalid args `actionId` for command `approval_submit`: command approval_submit missing required key "
            "actionId");
  EXPECT_EQ(test::read_file(queue_file(home)), before);
  // The fixture wrote only the queue, so the missing audit file shows that none of the four calls
  // logged anything.
  EXPECT_FALSE(fs::exists(audit_file(home)));
}

}  // namespace
}  // namespace bv
