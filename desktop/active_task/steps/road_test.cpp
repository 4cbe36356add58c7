// The active task's whole road through one harness, as the page walks it: link the workspace,
// prepare the branch, read the file context, queue and apply a patch, summarise the changes,
// commit, push, draft and queue the pull request, and preview what the inbox holds.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/road_fixture.hpp"

namespace bv {
namespace {

using namespace pipeline_test;

// Walks one task through the commands in a sandbox repository, where each step works on what the
// one before it left: the branch takes the patch, the patch becomes the commit, and the pushed
// commit lets the pull request be drafted without blockers. Local changes share one pattern: a
// command queues an action, the test approves it by id, and an execute command runs it. Results
// are checked both in the command's answer and in git or the file itself. The steps cannot be
// reordered or run alone, and the pull request is left waiting for approval.
class RoadTest : public SandboxRoad {
 protected:
  // Asks git directly, past the application, so a check does not rest on what a record claims. The
  // output keeps its line feed, which is why the expected texts end in one.
  std::string git(std::vector<std::string> args) { return box.git(repo, std::move(args)); }
};

TEST_F(RoadTest, FromLinkToPullRequest) {
  // Link the task to its workspace.
  J link = ok_of(inv.call("github_active_task_workspace_link_save",
                          {{"userId", " user-1 "}, {"projectItemId", "PVTI_7"}, {"workspaceId", ws}}));
  // The id was sent with spaces around it and comes back trimmed, so later lookups by "user-1"
  // find the link.
  EXPECT_EQ(link["userId"], "user-1");
  EXPECT_EQ(link["workspaceId"], ws);
  EXPECT_EQ(link["workspacePath"], fs::canonical(repo).string());

  // Prepare the task branch.
  J branch = ok_of(inv.call("github_active_task_branch_queue", {{"workspaceId", ws},
                                                                {"targetBranch", "feature/login"},
                                                                {"baseBranch", "main"},
                                                                {"expectedRepository", "Acme/Widget"},
                                                                {"issueNumber", 7},
                                                                {"issueTitle", "Fix the login form"}}));
  EXPECT_EQ(branch["message"],
            "Queued branch preparation for feature/login. Approval is required before any Git operation runs.");
  // This command answers with a message and the action's id in a field of its own, while the
  // patch, commit and push commands return the queued item, whose id is read directly.
  const std::string branch_action = branch["queuedActionId"];
  approve(branch_action);
  EXPECT_EQ(execute("action_execute_git_branch", branch_action)["record"]["status"], "completed");
  // The branch is current only now, after approval and execution; the patch and the commit below
  // land on it.
  EXPECT_EQ(git({"branch", "--show-current"}), "feature/login\n");

  // Read the file context.
  J pack = ok_of(inv.call("github_active_task_file_context_read",
                          {{"activeTask", active_task},
                           {"workspaceId", ws},
                           {"plan", to_j(work_plan(ws, {{"README.md", "The page to change."}}))}}));
  // The summary is built from the file's headings, here the single line that the patch below
  // expects as its old content.
  EXPECT_EQ(pack["files"][0]["summary"], "Markdown file with headings: # widget.");

  // Queue the patch preview, approve it and apply it.
  auto preview = patch_preview(ws, {file_change("README.md", whole_file_diff("README.md", {"# widget"},
                                                                             {"# widget", "", "Login works."}))});
  J patch_item = ok_of(inv.call("github_active_task_patch_preview_queue", {{"preview", to_j(preview)}}));
  EXPECT_EQ(patch_item["action"]["title"], "Apply patch preview for issue #7");
  // Queueing leaves the item pending; the file is written by the execute call after approval.
  EXPECT_EQ(patch_item["status"], "pending");
  const std::string patch_action = patch_item["id"];
  approve(patch_action);
  J applied = execute("action_execute_patch", patch_action);
  EXPECT_EQ(applied["message"], "Patch application finished with status completed.");
  EXPECT_EQ(applied["record"]["mode"], "filePatch");
  EXPECT_EQ(applied["record"]["stdout"], "Applied files:\nREADME.md");
  // The three new lines of the diff, the empty one included, each end in a line feed, and nothing
  // else is in the file.
  EXPECT_EQ(test::read_file(repo / "README.md"), "# widget\n\nLogin works.\n");
  J events = ok_of(inv.call("audit_event_list", J::object()));
  // The list can also hold events of the earlier steps, so the event is looked up by kind and then
  // tied to this patch by its action id.
  auto applied_event = std::find_if(events.begin(), events.end(),
                                    [](const J& e) { return e["kind"] == "executionFilePatch"; });
  ASSERT_NE(applied_event, events.end());
  EXPECT_EQ((*applied_event)["message"], "Applied patch preview for issue #7 with status completed.");
  EXPECT_EQ((*applied_event)["actionId"], patch_action);
  // The applied change now makes the checkout unclean for a second run.
  EXPECT_EQ(error_of(inv.call("action_execute_patch", {{"actionId", patch_action}})),
            "Working tree is not clean. Commit or stash local changes before applying the approved patch.");

  // Summarise the changes.
  J changes = ok_of(inv.call("github_active_task_changes_get", {{"activeTask", active_task}, {"workspaceId", ws}}));
  // The patch is still uncommitted at this point, and its file is the only change the summary may
  // find. A second entry would mean that an earlier step left something behind in the checkout.
  ASSERT_EQ(changes["changedFiles"].size(), 1u);
  EXPECT_EQ(changes["changedFiles"][0]["path"], "README.md");
  EXPECT_EQ(changes["blockers"], J::array());
  // The remote's name is reported in lower case although the task spells it Acme/Widget, so the
  // two must be compared without regard to case.
  EXPECT_EQ(changes["remoteRepository"], "acme/widget");
  // This suggested message is handed on unchanged to the commit step, and git's log must show it
  // as the subject.
  EXPECT_EQ(changes["commitMessage"], "Implement issue #7: Fix the login form");

  // Commit.
  J commit = ok_of(inv.call("github_active_task_commit_queue", {{"activeTask", active_task},
                                                               {"workspaceId", ws},
                                                               {"commitMessage", changes["commitMessage"]},
                                                               {"filePaths", {"./README.md"}}}));
  // The path was given as "./README.md", so the commit also shows that a leading "./" still names
  // the changed file.
  approve(commit["id"]);
  // Commit and push run through the same execute command as the branch; the queued action decides
  // which git operation takes place.
  EXPECT_EQ(execute("action_execute_git_branch", commit["id"])["record"]["status"], "completed");
  EXPECT_EQ(git({"log", "-1", "--format=%s"}), "Implement issue #7: Fix the login form\n");

  // Push.
  J preflight = ok_of(inv.call("github_active_task_push_preflight", {{"activeTask", active_task}, {"workspaceId", ws}}));
  EXPECT_EQ(preflight["canQueue"], true) << preflight.dump();
  // The branch holds one commit of its own, the one just made, and the push description below
  // takes its "1 local commit" from that count.
  EXPECT_EQ(preflight["aheadCount"], 1);
  J push = ok_of(inv.call("github_active_task_push_queue", {{"activeTask", active_task}, {"workspaceId", ws}}));
  EXPECT_EQ(push["action"]["description"],
            "Push 1 local commit for issue #7 (Fix the login form) to origin/feature/login. This publishes Git history "
            "but does not create a pull request.");
  approve(push["id"]);
  EXPECT_EQ(execute("action_execute_git_branch", push["id"])["record"]["status"], "completed");
  // Reads the branch tip in the origin repository itself and compares it with the local HEAD, so a
  // push that only reported success would fail here.
  EXPECT_EQ(box.git(box.origin(), {"rev-parse", "feature/login"}), git({"rev-parse", "HEAD"}));

  // Draft and queue the pull request.
  J proposal = ok_of(inv.call("github_active_task_pr_proposal_draft",
                              {{"activeTask", active_task}, {"workspaceId", ws}, {"draft", true}}));
  // Depends on the push: with the branch missing from origin, the proposal would carry a blocker
  // and the queue would refuse it.
  EXPECT_EQ(proposal["blockers"], J::array());
  EXPECT_EQ(proposal["title"], "#7 Fix the login form");
  // Compared whole, so that a lost section or a changed blank line shows up. The task has a URL
  // here, so the closing line uses it instead of the issue number.
  EXPECT_EQ(proposal["body"],
            "## Summary\n- Implements GitHub issue #7: Fix the login form\n\n## Scope\n- Repository: Acme/Widget\n"
            "- Branch: feature/login\n- Base: main\n\n## Attribution\n- Opened by: Brimvale GitHub App bot\n"
            "- On behalf of: Brimvale user `user-1`\n- GitHub assignee: @octocat\n- Project: Roadmap\n"
            "- Project status: In progress\n\n## Validation\n"
            "- Add the local validation result before creating or merging this PR.\n\n"
            "Closes https://github.com/Acme/Widget/issues/7");
  // Drafting also stores the proposal, and the user, project item and workspace together are
  // enough to read the same one back.
  EXPECT_EQ(ok_of(inv.call("github_active_task_pr_proposal_get",
                           {{"userId", "user-1"}, {"projectItemId", "PVTI_7"}, {"workspaceId", ws}})),
            proposal);
  J pr = ok_of(inv.call("github_active_task_pr_proposal_queue", {{"proposal", proposal}}));
  EXPECT_EQ(pr["action"]["kind"], "remoteChange");
  // The reviewed text must reach the GitHub operation unaltered, since that operation is what
  // approval covers.
  EXPECT_EQ(pr["action"]["githubOperation"]["body"], proposal["body"]);

  // What the inbox shows for the pull request.
  J previews = ok_of(inv.call("execution_preview_list", {{"workspaceId", ws}}));
  // One preview for each action queued on the way: branch, patch, commit, push and pull request.
  // The four that have already run stay listed, and the newest comes first.
  ASSERT_EQ(previews.size(), 5u);
  EXPECT_EQ(previews[0]["actionId"], pr["id"]);
  // The pull request was queued but never approved, so its preview names the missing approval as
  // what holds it back.
  EXPECT_EQ(previews[0]["blockedReason"], "Action is waiting for approval.");
  // The order of the lines counts too, as the whole array is compared. "Draft" in the first line
  // follows from the flag given when the proposal was drafted.
  EXPECT_EQ(previews[0]["previewLines"],
            J({"Would create a draft pull request in Acme/Widget.",
               "Head branch feature/login would target base branch main.",
               "If Project Status enables it, Brimvale will move the task to Review after PR creation.",
               "GitHub remote side effects stay gated behind approval and API checks.",
               "Approval is required before Brimvale can record execution intent.",
               "Current policy mode is approved-local."}));
}

}  // namespace
}  // namespace bv
