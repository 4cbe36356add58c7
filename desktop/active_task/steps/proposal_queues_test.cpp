// The pull request proposal (body, attribution, blockers, queue), the feedback fix proposal
// queue, the implementation proposal refusal and the workspace link.
#include <gtest/gtest.h>

#include "desktop/actions/queue.hpp"
#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/active_task/steps/pr_proposal.hpp"
#include "desktop/active_task/steps/task_queues.hpp"
#include "desktop/workspace/onboarding.hpp"
#include "tests/support/active_task_samples.hpp"
#include "tests/support/pipeline_fixtures.hpp"

namespace bv {
namespace {

using namespace pipeline_test;

// Checks the step from a finished branch to queued work, calling some functions directly and
// reaching the read-only refusal and the workspace links through the command harness. The pull
// request tests start from one unblocked preflight, pushed and with a clean tree, and spoil single
// fields of it, so a blocker or warning can be traced to the field changed. Drafting turns task
// and preflight into a proposal, and queueing turns that into an action waiting in a stored list.
// The tests that reach those lists run in a temporary home and also check that a refusal leaves
// the files alone.
ActiveTaskPushPreflight pushed_preflight() {
  ActiveTaskPushPreflight p;
  p.workspace_id = "ws-1";
  p.repository_full_name = "Acme/Widget";
  p.branch_name = "feature/login";
  p.base_branch = "main";
  p.remote_branch_exists = true;
  p.working_tree_clean = true;
  return p;
}

TEST(PullRequestProposal, AttributionAndClosingReference) {
  // Spaces and leading @ signs are stripped before a single @ is put back, so " @@octo " gives
  // "@octo". A login with nothing left after that reads "unassigned" instead of a bare @.
  EXPECT_EQ(github_login_markdown(" @@octo "), "@octo");
  EXPECT_EQ(github_login_markdown("@@"), "unassigned");
  EXPECT_EQ(github_login_markdown("  "), "unassigned");

  auto t = task();
  // Without a URL the closing line falls back to the issue number, "Closes #7".
  t.url.reset();
  t.assignee_login = "";
  // Twelve entries go in and eight names come out: the blank one is dropped, the second a is kept,
  // and h, i and j fall past the limit. Blanks go before the count, otherwise the list would end
  // at @f.
  t.assignees = {" @a", "b", "", "a", "c", "d", "e", "f", "g", "h", "i", "j"};
  const std::string body = active_task_pull_request_body(t, pushed_preflight());
  EXPECT_NE(body.find("- GitHub assignee: unassigned\n"), std::string::npos);
  EXPECT_NE(body.find("- GitHub assignees: @a, @b, @a, @c, @d, @e, @f, @g\n"), std::string::npos) << body;
  EXPECT_TRUE(body.ends_with("\n\nCloses #7"));

  // When no name survives, the plural line is left out altogether; it gets no "unassigned" text as
  // the single assignee line does.
  t.assignees = {" ", ""};
  const std::string without = active_task_pull_request_body(t, pushed_preflight());
  EXPECT_EQ(without.find("GitHub assignees"), std::string::npos);
  EXPECT_NE(without.find("- Project status: In progress\n\n## Validation\n"), std::string::npos);
}

TEST(PullRequestProposal, BlockersAndWarningsComeOnlyFromThePushAndTheRemote) {
  auto preflight = pushed_preflight();
  preflight.remote_branch_exists = false;
  preflight.working_tree_clean = false;
  // Neither text is passed on as it stands. The mismatch comes back as a blocker in the proposal's
  // own words, while the unclean tree only yields a warning, because uncommitted files do not stop
  // a pull request for commits already pushed.
  preflight.blockers = {"Working tree is not clean. Commit or stash local changes before pushing.",
                        "Remote mismatch. This workspace points to acme/gadget, but the task belongs to acme/widget."};
  auto p = build_active_task_pull_request_proposal(task(), preflight, false);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->blockers, (std::vector<std::string>{
                             "Branch feature/login has not been pushed to origin yet. Queue and run the push action "
                             "before creating a pull request.",
                             "Workspace remote does not match the active task repository, so PR creation is blocked."}));
  EXPECT_EQ(p->warnings, std::vector<std::string>{"Workspace has uncommitted changes. The PR proposal should be "
                                                  "regenerated after commit/push state changes."});
  // The id hashes user, project item and workspace only, so drafting again for the same three
  // gives the same id whatever the branch or text.
  EXPECT_EQ(p->id, "active-task-pull-request-proposal-" + fnv1a64_hex("user-1:PVTI_7:ws-1"));
  auto no_item = task();
  // A blank id counts as missing and gives an error with no proposal, whereas the blockers above
  // still come back inside a proposal.
  no_item.project_item_id = " ";
  EXPECT_EQ(build_active_task_pull_request_proposal(no_item, preflight, false).error(),
            "project item id is required for active task pull request proposals");
}

class ProposalQueueTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one starts with a home of its
  // own and no queue left by another.
  test::TempHome home;
};

TEST_F(ProposalQueueTest, PullRequestQueueRefusesBlockersAndDescribesTheRequest) {
  auto proposal = build_active_task_pull_request_proposal(task(), pushed_preflight(), true);
  ASSERT_TRUE(proposal);
  auto one = *proposal;
  one.blockers = {"Not pushed."};
  EXPECT_EQ(github_active_task_pr_proposal_queue(one).error(), "Pull request proposal has unresolved blocker: Not pushed.");
  // A second blocker switches the message to the plural and joins the texts with a space.
  one.blockers.push_back("Mismatch.");
  EXPECT_EQ(github_active_task_pr_proposal_queue(one).error(),
            "Pull request proposal has unresolved blockers: Not pushed. Mismatch.");
  auto head = *proposal;
  head.branch_name = " ";
  EXPECT_EQ(github_active_task_pr_proposal_queue(head).error(), "head branch cannot be empty");
  // Must stay ahead of the first successful call: it shows that the three refusals did not even
  // create the queue file.
  EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "action-queue.json"));

  auto item = github_active_task_pr_proposal_queue(*proposal);
  ASSERT_TRUE(item) << item.error();
  // The repository enters the hash in lower case, though the proposal spells it Acme/Widget, so a
  // difference in case cannot queue the same request twice.
  EXPECT_EQ(item->id, "ws-1-pull-request-" + fnv1a64_hex("user-1:acme/widget:feature/login:main"));
  EXPECT_EQ(item->plan_id, "plan-ws-1-" + item->id);
  EXPECT_EQ(item->action.title, "Create pull request for issue #7");
  EXPECT_EQ(item->action.description,
            "Create a draft pull request for issue #7 (Fix the login form) from feature/login into main in "
            "Acme/Widget. This is a remote GitHub change and does not modify local files.");
  ASSERT_TRUE(item->action.github_operation);
  EXPECT_EQ(item->action.github_operation->title, "#7 Fix the login form");
  EXPECT_TRUE(item->action.github_operation->draft);
  EXPECT_EQ(item->action.github_operation->issue_number, 7);

  auto ready = *proposal;
  // Draft or ready is not part of the id, so this call replaces the queued item, and the queue
  // still holds one entry with the new wording.
  ready.draft = false;
  auto again = github_active_task_pr_proposal_queue(ready);
  EXPECT_EQ(again->id, item->id);
  EXPECT_EQ(again->action.description.rfind("Create a pull request for issue #7", 0), 0u);
  EXPECT_EQ(read_action_queue()->size(), 1u);
}

TEST_F(ProposalQueueTest, FeedbackFixProposalQueueAndTheReadOnlyImplementationProposal) {
  auto blocked = test::sample_feedback_fix_proposal();
  EXPECT_EQ(github_active_task_feedback_fix_proposal_queue(blocked).error(),
            "feedback fix proposal has blockers and cannot be queued");
  auto empty = blocked;
  empty.blockers.clear();
  empty.files.clear();
  // Refused before the onboarding profile is read, so a damaged one does not matter.
  test::write_file(home.data_dir() / "onboarding-profile.json", "{");
  EXPECT_EQ(github_active_task_feedback_fix_proposal_queue(empty).error(),
            "feedback fix proposal has no file targets to queue");
  // The successful queueing below needs a readable profile, so the damaged one has to go first.
  std::filesystem::remove(home.data_dir() / "onboarding-profile.json");

  auto proposal = blocked;
  proposal.blockers.clear();
  // Cleared so that the id found in the stored proposal further down can only come from the queue
  // call.
  proposal.queued_action_id.reset();
  // Adds a second path to the described file scope and a high risk, which the queued action must
  // carry as its own.
  proposal.files.push_back({.path = "src/b.ts", .intent = "x", .expected_changes = {}, .risk = ActionRisk::high,
                            .new_file = false});
  auto item = github_active_task_feedback_fix_proposal_queue(proposal);
  ASSERT_TRUE(item) << item.error();
  EXPECT_EQ(item->id, active_task_feedback_fix_action_id(proposal));
  EXPECT_EQ(item->action.title, "Approve feedback fix proposal for issue #42");
  EXPECT_EQ(item->action.risk, ActionRisk::high);
  EXPECT_EQ(item->action.description,
            "Review-approved PR feedback fix proposal for issue #42 (Fix the login) on PR #7 and branch feature/x. "
            "Proposed file scope: src/login.ts, src/b.ts. This approval does not write files yet; feedback patch "
            "generation remains a separate gated step.");
  // Queueing also stores the proposal, marked with the action's id and time, so that the two
  // records can be matched.
  auto stored = read_active_task_feedback_fix_proposals();
  ASSERT_TRUE(stored && stored->size() == 1);
  EXPECT_EQ((*stored)[0].queued_action_id, item->id);
  EXPECT_EQ((*stored)[0].queued_at, item->updated_at);

  test::Invoker inv;
  J answer = inv.call("github_active_task_implementation_proposal_queue",
                      {{"proposal", to_j(test::sample_implementation_proposal())}});
  EXPECT_EQ(error_of(answer), std::string(kImplementationProposalsReadOnly));
  // The argument is decoded before the fixed refusal is given, so a number in place of a proposal
  // gets the decoding error. Only its beginning is compared, as the parser's own words follow.
  J malformed = inv.call("github_active_task_implementation_proposal_queue", {{"proposal", 5}});
  EXPECT_TRUE(error_of(malformed).starts_with(
      "invalid args `proposal` for command `github_active_task_implementation_proposal_queue`: "));
}

TEST_F(ProposalQueueTest, WorkspaceLinksReplaceTheirPairAndStopAtTwoHundred) {
  test::TempDir first, second;
  test::Invoker inv;
  std::string ws1 = open_workspace(inv, first.path());
  std::string ws2 = open_workspace(inv, second.path());
  std::vector<GitHubActiveTaskWorkspaceLink> others;
  // Fills the list to its limit with u0 to u199, so the next new link has to push one out.
  for (int i = 0; i < 200; ++i) others.push_back(test::sample_workspace_link("u" + std::to_string(i), "item"));
  ASSERT_TRUE(write_active_task_workspace_links(others));

  auto save = [&](std::string user, std::string ws) {
    return inv.call("github_active_task_workspace_link_save",
                    {{"userId", user}, {"projectItemId", "PVTI_7"}, {"workspaceId", ws}});
  };
  J linked = ok_of(save("user-1", ws1));
  EXPECT_EQ(linked["workspacePath"], fs::canonical(first.path()).string());
  // The first save put user-1 in front and dropped u199. This one trims the user id, finds the
  // same pair and replaces it, so nothing more is dropped: u0 stays second and u198 last. Without
  // the trim, the older user-1 link would sit in second place.
  ok_of(save(" user-1 ", ws2));
  auto links = read_active_task_workspace_links();
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 200u);
  EXPECT_EQ((*links)[0].workspace_id, ws2);
  EXPECT_EQ((*links)[1].user_id, "u0");
  EXPECT_EQ(links->back().user_id, "u198");

  const std::string before = snapshot(home.data_dir() / "github-active-task-workspaces.json");
  EXPECT_EQ(error_of(save("user-1", "ws-missing")), "workspace 'ws-missing' is not open");
  EXPECT_EQ(error_of(save(" ", ws1)), "user id cannot be empty");
  // Taken before the folder is removed, because fs::canonical fails on a path that does not exist.
  const std::string gone = fs::canonical(second.path()).string();
  fs::remove_all(second.path());
  // The workspace is still open here, so its id is accepted and the missing folder is what causes
  // the refusal.
  EXPECT_EQ(error_of(save("user-1", ws2)), "workspace path does not exist: " + gone);
  // Compares the stored file after all three refusals, so a refused save can neither drop the
  // existing link nor reorder the list.
  EXPECT_EQ(snapshot(home.data_dir() / "github-active-task-workspaces.json"), before);
}

}  // namespace
}  // namespace bv
