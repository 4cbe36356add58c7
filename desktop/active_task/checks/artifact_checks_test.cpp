// The artifact checks: which key differs decides the message, and the feedback fix approval gate
// against the action queue.
#include "desktop/active_task/checks/artifact_checks.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "desktop/actions/queue.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "tests/support/active_task_samples.hpp"
#include "tests/support/pipeline_fixtures.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

using namespace pipeline_test;

// Sets the keys of any of the four artifacts to those of the fixture task and workspace "ws-1".
template <class A>
A matching(A artifact) {
  // The stray spaces here and below are deliberate: a matching artifact has to pass in spite of
  // them, which shows that the checks trim.
  artifact.user_id = " user-1 ";
  artifact.project_item_id = "PVTI_7";
  artifact.workspace_id = "ws-1 ";
  artifact.repository_full_name = " Acme/Widget";
  artifact.issue_number = 7;
  artifact.branch_name = "feature/login ";
  return artifact;
}

// Runs one check on a matching artifact, which has to pass, and then on copies with changed keys,
// which have to fail with the message of the key group that was changed.
template <class A, class Check>
void expect_messages(A base, Check check, const std::string& noun) {
  WorkspaceScanResult scan;
  scan.workspace_id = "ws-1";
  const auto t = task();
  EXPECT_TRUE(check(t, scan, matching(base)));
  const std::string workspace = noun + " does not match the scanned workspace";
  const std::string issue = noun + " does not match the active GitHub issue";
  const std::vector<std::pair<std::function<void(A&)>, std::string>> cases = {
      {[](A& a) { a.user_id = "user-2"; }, workspace},
      {[](A& a) { a.project_item_id = "PVTI_8"; }, workspace},
      {[](A& a) { a.workspace_id = "ws-2"; }, workspace},
      {[](A& a) { a.repository_full_name = "acme/widget"; }, issue},
      {[](A& a) { a.issue_number = 8; }, issue},
      {[](A& a) { a.branch_name = "feature/other"; }, issue},
      // Another workspace and another issue: the workspace is named first.
      {[](A& a) { a.workspace_id = "ws-2"; a.issue_number = 8; }, workspace},
  };
  for (const auto& [change, message] : cases) {
    // A fresh copy for each case, so that one case's change does not carry over into the next.
    A a = matching(base);
    change(a);
    auto r = check(t, scan, a);
    // This has to stop the function, since reading error() from a result that holds a value is
    // undefined.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), message);
  }
}

// Each call instantiates the helper for another artifact type, so this compiles only while all
// four types carry the six keys under the same names.
TEST(ArtifactChecks, EachFamilyMemberNamesItsArtifact) {
  expect_messages(test::sample_work_plan(), ensure_active_task_plan_matches, "active task work plan");
  expect_messages(test::sample_implementation_proposal(), ensure_active_task_implementation_proposal_matches,
                  "implementation proposal");
  expect_messages(test::sample_feedback_work_plan(), ensure_active_task_feedback_work_plan_matches,
                  "feedback work plan");
  expect_messages(test::sample_feedback_fix_proposal(), ensure_active_task_feedback_fix_proposal_matches,
                  "feedback fix proposal");
}

// Gives each test its own data directory and a proposal whose queue item can be built to pass the
// gate or to fail it in one respect.
class FeedbackFixApprovalTest : public ::testing::Test {
 protected:
  test::TempDataDir home;
  ActiveTaskFeedbackFixProposal proposal = test::sample_feedback_fix_proposal();
  // Initialised after `proposal`, which it reads, so the two members must keep this order. It is
  // not worked out again when a test changes the proposal later.
  std::string action_id = active_task_feedback_fix_action_id(proposal);

  // With the defaults and an approved status the item passes the gate. An empty `workspace` means
  // the proposal's own with a space in front, which the gate has to trim.
  ActionQueueItem item(std::string id, ActionQueueStatus status, ActionKind kind = ActionKind::fileWrite,
                       std::string workspace = "") {
    ActionQueueItem i;
    i.id = std::move(id);
    i.plan_id = "plan-1";
    i.workspace_id = workspace.empty() ? " " + proposal.workspace_id : workspace;
    // Read from `i.id`, as `id` has been moved from by now.
    i.action.id = i.id;
    i.action.kind = kind;
    i.status = status;
    return i;
  }
  // Folds both outcomes into one text, so that a case needs a single expected string: the error,
  // or "approved " and the id of the item returned.
  std::string refusal() {
    auto r = ensure_feedback_fix_proposal_approved(proposal);
    return r ? std::string("approved ") + r->id : r.error();
  }
};

TEST_F(FeedbackFixApprovalTest, GatesInOrder) {
  proposal.queued_action_id.reset();
  EXPECT_EQ(refusal(), "Queue and approve the feedback fix proposal before generating a feedback patch preview.");
  // Not queued yet, and the queue file is never read for it.
  test::write_file(home.data_dir() / "action-queue.json", "not json");
  EXPECT_EQ(refusal(), "Queue and approve the feedback fix proposal before generating a feedback patch preview.");

  // With an id set, the same broken file is read and its parse error comes through.
  proposal.queued_action_id = action_id;
  EXPECT_TRUE(refusal().starts_with("failed to parse action queue: ")) << refusal();

  struct Case {
    std::vector<ActionQueueItem> queue;
    std::string expected;
  };
  // The items with the wrong workspace or kind are approved, so nothing but the fault under test
  // can refuse them.
  const std::vector<Case> cases = {
      {{}, "Feedback fix approval action was not found."},
      {{item(action_id, ActionQueueStatus::approved, ActionKind::fileWrite, "ws-elsewhere")},
       "Feedback fix approval action does not match this workspace."},
      {{item(action_id, ActionQueueStatus::approved, ActionKind::readOnly)},
       "Feedback fix approval action does not match this workspace."},
      {{item(action_id, ActionQueueStatus::pending)},
       "Approve the feedback fix proposal before generating a feedback patch preview."},
      {{item(action_id, ActionQueueStatus::denied)},
       "Approve the feedback fix proposal before generating a feedback patch preview."},
      {{item(action_id, ActionQueueStatus::approved)}, "approved " + action_id},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Replaces the queue of the case before, and at first the broken file from above.
    ASSERT_TRUE(write_action_queue(c.queue));
    EXPECT_EQ(refusal(), c.expected);
  }
}

// The proposal points at an item that exists, is approved and lies in its own workspace, so only
// the comparison with its own action id can refuse it.
TEST_F(FeedbackFixApprovalTest, AnApprovedActionOfAnotherProposalDoesNotCount) {
  ActiveTaskFeedbackFixProposal other = proposal;
  // The pull request number goes into the action id, so `other` gets a different one; with equal
  // ids the gate would approve.
  other.pull_request_number += 1;
  const std::string other_id = active_task_feedback_fix_action_id(other);
  ASSERT_TRUE(write_action_queue({item(other_id, ActionQueueStatus::approved)}));
  proposal.queued_action_id = other_id;
  EXPECT_EQ(refusal(), "Feedback fix approval action was not found.");
}

}  // namespace
}  // namespace bv
