// Execution previews: every kind in every queue state, policy and trust, with exact lines; then
// the list over a real queue with patch actions.
#include "desktop/active_task/steps/execution_preview.hpp"

#include <gtest/gtest.h>

#include "desktop/actions/policy.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/trust.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/pipeline_fixtures.hpp"

namespace bv {
namespace {

using namespace pipeline_test;
using Lines = std::vector<std::string>;

// The expected texts are written out here and not taken from the code under test, so a change of
// wording shows up as a failure.
const std::string kWaiting = "Action is waiting for approval.";
const std::string kDenied = "Action was denied by the user.";
const std::string kApprovalRequired = "Approval is required before Brimvale can record execution intent.";
const std::string kDryRun = "Dry-run can be recorded without filesystem, shell, or Git side effects.";
const std::string kLocalOff = "Local execution is disabled by policy.";
const std::string kLocalUntrusted = "Workspace is not trusted for local execution.";
const std::string kPatchReason = "Patch preview does not apply cleanly to the current workspace: error: corrupt patch";

// The branch and repository are fixed, and the expected lines in rows() spell them out. Only a
// commit gets a message, and leaving out the paths gives the invalid commit row its "0 reviewed
// file paths".
GitOperationInvocation git_op(GitOperationKind kind, std::vector<std::string> paths = {}) {
  return {.kind = kind,
          .target_branch = "feature/login",
          .base_branch = "main",
          .expected_repository = "acme/widget",
          .commit_message = kind == GitOperationKind::commit ? std::optional<std::string>("Commit") : std::nullopt,
          .file_paths = std::move(paths)};
}

// The default title keeps a file write from being taken for a patch; the patch rows pass a title
// that starts with "Apply patch preview". Status is left for the caller to set.
ActionQueueItem queued(ActionKind kind, std::string title = "Do it") {
  ActionQueueItem item;
  item.id = "act-1";
  item.plan_id = "plan-1";
  item.workspace_id = "ws-1";
  item.action.id = item.id;
  item.action.title = std::move(title);
  item.action.kind = kind;
  item.action.risk = ActionRisk::medium;
  return item;
}

// The outcome of an approved item under one policy and trust.
struct Approved {
  // Empty when nothing stands in the way.
  std::optional<std::string> blocked;
  bool allowed = false;
  Lines state_lines;  // after the dry-run line
};

// One action together with everything expected of it. The pending and denied results do not depend
// on the row apart from kind_lines and structured, so only approved outcomes are spelled out.
struct Row {
  std::string name;
  ActionQueueItem item;
  ExecutionPreviewFacts facts;  // trust is set by the loop
  // The expected local_execution_available, the same in every status, policy and trust setting.
  bool structured = false;
  // The opening lines, expected unchanged in every status.
  Lines kind_lines;
  // dryRunOnly untrusted, dryRunOnly trusted, approvedLocal untrusted, approvedLocal trusted
  std::array<Approved, 4> approved;
};

// Builds the table for the test below. Outcomes shared by several kinds are made first, then each
// row fills the four approved slots, whose order the loop relies on.
std::vector<Row> rows() {
  std::vector<Row> out;
  const Lines readonly_lines = {"Would inspect code and metadata only.",
                                "No file writes, shell commands, or Git operations are needed."};
  // Serves both dry-run-only slots, since for local actions the policy is tested before trust.
  const Approved off{kLocalOff, false, {"Current policy mode is dry-run-only."}};
  const Approved untrusted{kLocalUntrusted, false, {"Workspace must be marked trusted before local commands can run."}};
  // The 300 seconds must agree with the timeout that the test loop puts into the policy.
  const Approved runs{std::nullopt, true,
                      {"Approved-local policy allows this structured command to run after approval.",
                       "Local command timeout is 300 seconds."}};
  // The outcomes of an approved local action with nothing valid to run. Policy and trust hide the
  // real cause in the first three slots; only in the last, where both are satisfied, does the
  // given reason appear, next to a line that merely names the policy mode.
  auto local = [&](std::optional<std::string> otherwise) {
    Approved trusted_without{std::move(otherwise), false, {"Current policy mode is approved-local."}};
    return std::array<Approved, 4>{off, off, untrusted, trusted_without};
  };

  out.push_back({"readOnly", queued(ActionKind::readOnly), {}, false, readonly_lines,
                 local("Action does not have a valid structured command invocation.")});
  {
    // A valid command makes even a read-only action runnable. Its opening lines stay those of its
    // kind and do not mention the command.
    Row r{"readOnly with command", queued(ActionKind::readOnly), {}, true, readonly_lines, {off, off, untrusted, runs}};
    r.item.action.command_invocation = CommandInvocation{"git", {"status"}, std::nullopt};
    r.facts.command_valid = true;
    out.push_back(r);
  }
  out.push_back({"fileWrite", queued(ActionKind::fileWrite), {}, false,
                 {"Would require explicit file paths and a patch preview before writing.",
                  "File writes stay gated behind approval and policy checks."},
                 local("Generate and approve a patch preview before file writes.")});
  const Lines patch_lines = {"Would apply the saved unified diff to local workspace files.",
                             "File writes stay gated behind approval, policy, trust, branch, and clean-tree checks."};
  // This line is expected in all four slots because it speaks of the patch alone, not of policy or
  // trust.
  const std::string patch_ok = "Approved patch can be applied after fresh branch, remote, and clean-tree checks.";
  // The capitals in this title differ from those in the next row, and both must be recognised as
  // patches. No patch_reason is set, which is what makes this one ready.
  out.push_back({"patch ready", queued(ActionKind::fileWrite, "Apply Patch Preview for issue #7"), {}, true, patch_lines,
                 {Approved{kLocalOff, false, {patch_ok}}, Approved{kLocalOff, false, {patch_ok}},
                  Approved{kLocalUntrusted, false, {patch_ok}},
                  Approved{std::nullopt, true,
                           {patch_ok, "Approved-local policy allows this reviewed diff to write local files."}}}});
  {
    // The patch's own reason outranks policy and trust, so all four slots are equal. It is
    // expected twice: as the blocking reason and as the last line.
    Approved reason{kPatchReason, false, {kPatchReason}};
    Row r{"patch blocked", queued(ActionKind::fileWrite, "Apply patch preview"), {}, false, patch_lines,
          {reason, reason, reason, reason}};
    r.facts.patch_reason = kPatchReason;
    out.push_back(r);
  }
  const Lines no_shell = {"Raw shell-string execution remains disabled."};
  out.push_back({"shell without command", queued(ActionKind::shellCommand), {}, false,
                 {"Would require an exact executable and argument list.", no_shell[0]},
                 local("Action does not have a valid structured command invocation.")});
  {
    // The arguments are joined by spaces, and the working directory has a line of its own at the
    // end.
    Row r{"shell with command", queued(ActionKind::shellCommand), {}, true,
          {"Would run structured command: npm run test.", no_shell[0], "Working directory: web."},
          {off, off, untrusted, runs}};
    r.item.action.command_invocation = CommandInvocation{"npm", {"run", "test"}, "web"};
    r.facts.command_valid = true;
    out.push_back(r);
  }
  {
    // command_valid stays false, as it would for a command that fails the rules. The builder goes
    // by that flag and does not check the command itself, yet still prints it.
    Row r{"shell with unsafe command", queued(ActionKind::shellCommand), {}, false,
          {"Would run structured command: sh -c ls.", no_shell[0]},
          local("Action does not have a valid structured command invocation.")};
    r.item.action.command_invocation = CommandInvocation{"sh", {"-c", "ls"}, std::nullopt};
    out.push_back(r);
  }

  const std::string git_missing = "This Git action is missing a valid structured operation.";
  // The blocking reason is the preview line plus advice on what to do. It is the same in all four
  // slots because a missing operation is reported ahead of policy and trust.
  const Approved git_refresh{git_missing + " Refresh the action, then approve it again.", false, {git_missing}};
  out.push_back({"git without operation", queued(ActionKind::gitOperation), {}, false,
                 {"This queued Git action needs to be refreshed before it can run.",
                  "Refreshing requeues the action with a structured Git operation."},
                 {git_refresh, git_refresh, git_refresh, git_refresh}});
  // Makes a row for a valid Git operation. The approved line is the same in all four slots; only
  // the blocking reason changes, from policy to trust to none.
  auto git_row = [&](std::string name, GitOperationInvocation op, Lines lines, std::string approved_line) {
    Row r{std::move(name), queued(ActionKind::gitOperation), {}, true, std::move(lines), {}};
    r.item.action.git_operation = std::move(op);
    r.facts.git_operation_valid = true;
    const Approved disabled{"Git execution is disabled by policy.", false, {approved_line}};
    r.approved = {disabled, disabled, Approved{"Workspace is not trusted for Git execution.", false, {approved_line}},
                  Approved{std::nullopt, true, {approved_line}}};
    return r;
  };
  const std::string remote = "Repository remote must still match acme/widget.";
  out.push_back(git_row("create branch", git_op(GitOperationKind::createBranch),
                        {"Would create branch to feature/login.", remote,
                         "Working tree must still be clean at execution time."},
                        "Approved branch prep fetches origin, fast-forwards the configured base branch, then creates "
                        "the task branch."));
  out.push_back(git_row("switch branch", git_op(GitOperationKind::switchBranch),
                        {"Would switch branch to feature/login.", remote,
                         "Working tree must still be clean at execution time."},
                        "Approved branch prep fetches origin and switches to the existing task branch after "
                        "clean-tree checks."));
  const std::string commit_line = "Approved Git commit can run after fresh branch, remote, and changed-file checks.";
  // This row and the next differ only in the number of paths, which pins the singular "path"
  // against the plural "paths".
  out.push_back(git_row("commit one", git_op(GitOperationKind::commit, {"a"}),
                        {"Would create one local commit on feature/login.", remote,
                         "Would stage only 1 reviewed file path.", "This action does not push to GitHub."},
                        commit_line));
  out.push_back(git_row("commit three", git_op(GitOperationKind::commit, {"a", "b", "c"}),
                        {"Would create one local commit on feature/login.", remote,
                         "Would stage only 3 reviewed file paths.", "This action does not push to GitHub."},
                        commit_line));
  // No rewrite lines are set in the facts here, so the push shows just its own four; the list
  // tests below cover the rewritten case.
  out.push_back(git_row("push", git_op(GitOperationKind::push),
                        {"Would push local commits on feature/login to origin/feature/login.", remote,
                         "Working tree must still be clean and the branch must still be ahead of origin.",
                         "This action does not create a pull request."},
                        "Approved Git push can run after fresh branch, remote, clean-tree, and ahead/behind checks."));
  {
    // Starts from a valid row and then replaces what differs, so the empty lines and approved text
    // passed in are never compared. The operation is present but flagged invalid: its description
    // is still printed, while the outcome equals that of a missing one.
    Row r = git_row("invalid commit", git_op(GitOperationKind::commit), {}, "");
    r.kind_lines = {"Would create one local commit on feature/login.", remote, "Would stage only 0 reviewed file paths.",
                    "This action does not push to GitHub."};
    r.facts.git_operation_valid = false;
    r.structured = false;
    r.approved = {git_refresh, git_refresh, git_refresh, git_refresh};
    out.push_back(r);
  }

  // Missing in all four slots alike, since a remote change is not measured against policy or
  // trust.
  const Approved remote_missing{"This remote GitHub action is missing a valid structured operation. Refresh the PR "
                                "proposal, then approve it again.",
                                false,
                                {"This remote GitHub action is missing a valid structured operation."}};
  out.push_back({"remote without operation", queued(ActionKind::remoteChange), {}, false,
                 {"Would require a structured GitHub remote operation.",
                  "Remote GitHub changes stay gated behind approval and API checks."},
                 {remote_missing, remote_missing, remote_missing, remote_missing}});
  // Both values run through the same row; the word "draft" in the first line is the only text that
  // changes.
  for (bool draft : {true, false}) {
    Row r{draft ? "draft pull request" : "pull request", queued(ActionKind::remoteChange), {}, true,
          {fmt("Would create a {}pull request in Acme/Widget.", draft ? "draft " : ""),
           "Head branch feature/login would target base branch main.",
           "If Project Status enables it, Brimvale will move the task to Review after PR creation.",
           "GitHub remote side effects stay gated behind approval and API checks."},
          {}};
    r.item.action.github_operation = GitHubOperationInvocation{.kind = GitHubOperationKind::createPullRequest,
                                                               .user_id = "user-1",
                                                               .repository_full_name = "Acme/Widget",
                                                               .head_branch = "feature/login",
                                                               .base_branch = "main",
                                                               .title = "#7",
                                                               .body = "",
                                                               .draft = draft,
                                                               .issue_number = 7};
    // Allowed in all four slots, including dry-run-only in an untrusted workspace. A change that
    // made remote actions depend on either setting would fail here.
    const Approved runs_remote{std::nullopt, true,
                               {"Approved GitHub remote change can run without local filesystem, shell, or Git side "
                                "effects."}};
    r.approved = {runs_remote, runs_remote, runs_remote, runs_remote};
    out.push_back(r);
  }
  return out;
}

// Runs 18 rows through four combinations and three statuses, 216 previews in all. It calls the
// builder directly with prepared facts, so no queue, file or repository is involved.
TEST(ExecutionPreviewTable, EveryKindStatePolicyAndTrust) {
  for (const Row& row : rows()) {
    for (int combo = 0; combo < 4; ++combo) {
      // Turns the index into the order of Row::approved: 0 is dry-run-only untrusted, 1
      // dry-run-only trusted, 2 approved-local untrusted, 3 approved-local trusted. Changing
      // either side alone would compare the wrong outcomes.
      const bool local = combo >= 2;
      const bool trusted = combo % 2 == 1;
      ExecutionPolicy policy;
      policy.mode = local ? ExecutionPolicyMode::approvedLocal : ExecutionPolicyMode::dryRunOnly;
      policy.local_command_timeout_secs = 300;
      // A copy, because trust varies with the combination while the other facts belong to the row.
      ExecutionPreviewFacts facts = row.facts;
      facts.workspace_trusted = trusted;
      for (auto status : {ActionQueueStatus::pending, ActionQueueStatus::denied, ActionQueueStatus::approved}) {
        // Names the row, status, policy and trust in a failure message, as the assertions below
        // are shared by all cases.
        SCOPED_TRACE(row.name + " / " + std::string(enum_names(status)[static_cast<size_t>(status)]) + " / " +
                     std::string(execution_policy_mode_label(policy.mode)) + (trusted ? " / trusted" : " / untrusted"));
        ActionQueueItem item = row.item;
        item.status = status;
        // Differs from the 1234 passed as the current time, so generated_at cannot pass by copying
        // the item's own time.
        item.updated_at = 42;
        ExecutionPreview p = build_execution_preview(item, policy, facts, 1234);
        // The expected text is put together as the builder does it: the kind's lines, then a line
        // for the approval state, then the lines that go with it.
        Lines expected = row.kind_lines;
        if (status == ActionQueueStatus::approved) {
          const Approved& a = row.approved[combo];
          EXPECT_EQ(p.blocked_reason, a.blocked);
          EXPECT_EQ(p.local_execution_allowed, a.allowed);
          expected.push_back(kDryRun);
          expected.insert(expected.end(), a.state_lines.begin(), a.state_lines.end());
        } else {
          // Without approval the reason depends on the status alone, even for rows whose patch or
          // operation is broken.
          EXPECT_EQ(p.blocked_reason, status == ActionQueueStatus::pending ? kWaiting : kDenied);
          EXPECT_FALSE(p.local_execution_allowed);
          expected.push_back(kApprovalRequired);
          expected.push_back(fmt("Current policy mode is {}.", execution_policy_mode_label(policy.mode)));
        }
        EXPECT_EQ(p.preview_lines, expected);
        // Checked for pending and denied items too: being available does not mean being allowed.
        EXPECT_EQ(p.local_execution_available, row.structured);
        EXPECT_EQ(p.dry_run_available, status == ActionQueueStatus::approved);
        EXPECT_EQ(p.workspace_trusted, trusted);
        EXPECT_EQ(p.policy_mode, policy.mode);
        EXPECT_EQ(p.local_command_timeout_secs, 300u);
        EXPECT_EQ(p.generated_at, 1234u);
        EXPECT_EQ(p.action_kind, row.item.action.kind);
        EXPECT_EQ(p.risk, ActionRisk::medium);
        EXPECT_EQ(p.queue_status, status);
      }
    }
  }
}

// Runs the list against a real clone, a stored queue and stored previews, so the gathering of
// facts is tested as well as the wording.
class ExecutionPreviewListTest : public ::testing::Test {
 protected:
  // Must be declared before repo, whose initialiser calls it: members are initialised in order of
  // declaration.
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  AppState state;
  // The id given when the clone is registered; items must carry it for their folder to be found.
  std::string ws;

  void SetUp() override {
    // Moves the clone to the branch that git_op names before the workspace is registered.
    box.git(repo, {"switch", "--quiet", "-c", "feature/login"});
    auto opened = open_and_remember_workspace(repo, state);
    ASSERT_TRUE(opened);
    ws = opened->id;
  }
  ActionQueueItem patch_item(std::string id, std::uint64_t updated_at, ActionQueueStatus status) {
    ActionQueueItem item = queued(ActionKind::fileWrite, "Apply patch preview for issue #7");
    // Both ids are set, replacing the "act-1" that queued() gave to the item and its action.
    item.id = item.action.id = std::move(id);
    item.workspace_id = ws;
    item.status = status;
    item.updated_at = updated_at;
    return item;
  }
  // Saves a preview that replaces the line given as before with "# new" in README.md. The patch
  // applies only if the clone's file really holds that line: "# widget" works and "# gone" does
  // not. The link to the action is queued_action_id, not the preview's own id.
  void save_preview(const std::string& action_id, const std::string& before, std::string id) {
    auto preview = patch_preview(ws, {file_change("README.md", whole_file_diff("README.md", {before}, {"# new"}))});
    preview.id = std::move(id);
    preview.queued_action_id = action_id;
    ASSERT_TRUE(save_active_task_patch_preview(preview));
  }
  std::vector<ExecutionPreview> list(std::optional<std::string> workspace = std::nullopt) {
    auto l = execution_preview_list(state, workspace);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(l) << l.error();
    return l ? *l : std::vector<ExecutionPreview>{};
  }
};

TEST_F(ExecutionPreviewListTest, PatchReasonsOrderAndFilter) {
  // An empty queue is a success with no previews, not an error.
  EXPECT_TRUE(list().empty());
  ActionQueueItem other = queued(ActionKind::readOnly);
  other.id = "other-ws";
  other.workspace_id = "ws-other";
  other.updated_at = 50;
  // Written out of order on purpose. With times 10, 20, 50 and 20 the list must give other-ws,
  // stale, unlinked, ready.
  ASSERT_TRUE(write_action_queue({patch_item("ready", 10, ActionQueueStatus::approved),
                                  patch_item("stale", 20, ActionQueueStatus::pending), other,
                                  patch_item("unlinked", 20, ActionQueueStatus::approved)}));
  // The previews are saved in another order than their actions, and "unlinked" gets none, so
  // matching has to go by action id.
  save_preview("stale", "# gone", "p-stale");
  save_preview("ready", "# widget", "p-ready");
  // With trust granted, the policy is the only thing left to block the ready patch.
  ASSERT_TRUE(save_workspace_trust(ws, true));

  // A filter of blanks counts as none, so the item of the other workspace is listed as well.
  auto all = list(std::string("  "));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].action_id, "other-ws");
  EXPECT_EQ(all[1].action_id, "stale");  // equal times keep the queue's order
  EXPECT_EQ(all[2].action_id, "unlinked");
  EXPECT_EQ(all[3].action_id, "ready");
  // This patch does not apply, but while it is pending the approval reason wins.
  EXPECT_EQ(all[1].blocked_reason, kWaiting);
  // Approved but without a preview: the missing link is reported in place of the dry-run-only
  // policy.
  EXPECT_EQ(all[2].blocked_reason, std::string(
      "No saved patch preview is linked to this action. Refresh the patch preview and queue approval again."));
  EXPECT_EQ(all[3].blocked_reason, "Local execution is disabled by policy.");
  EXPECT_EQ(all[3].preview_lines.back(), "Approved patch can be applied after fresh branch, remote, and clean-tree checks.");
  // Available although blocked, since the patch is ready and only the policy is against it.
  EXPECT_TRUE(all[3].local_execution_available);

  // Approved, the stale patch shows git's complaint even under the dry-run-only policy.
  ASSERT_TRUE(approval_submit("stale", ApprovalDecision::approved));
  auto mine = list(ws);
  // The filter removes other-ws. From here on "ready" is the last of three, which the later checks
  // on index 2 rely on.
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_EQ(mine[0].action_id, "stale");
  ASSERT_TRUE(mine[0].blocked_reason);
  // Only the start is compared: the fixed prefix and git's first complaint, up to the file and
  // line.
  EXPECT_TRUE(mine[0].blocked_reason->starts_with("Patch preview does not apply cleanly to the current workspace: "
                                                  "error: patch failed: README.md:1"))
      << *mine[0].blocked_reason;
  EXPECT_EQ(mine[0].preview_lines.back(), *mine[0].blocked_reason);

  // Policy and trust now both permit the patch, so whatever still blocks it must come from the
  // patch or its workspace.
  ExecutionPolicy policy;
  policy.mode = ExecutionPolicyMode::approvedLocal;
  ASSERT_TRUE(save_execution_policy(policy));
  // A new file that git does not track is enough to make the tree count as dirty.
  test::write_file(repo / "dirty.txt", "x");
  auto dirty = list(ws);
  EXPECT_EQ(dirty[2].action_id, "ready");
  EXPECT_EQ(dirty[2].blocked_reason,
            "Working tree is not clean. Commit or stash local changes before applying the approved patch.");
  // Each list call gathers its facts again, so removing the file is noticed by the next one.
  fs::remove(repo / "dirty.txt");
  auto ready = list(ws);
  // The one point in this test where approval, policy, trust, workspace and patch all agree.
  EXPECT_EQ(ready[2].blocked_reason, std::nullopt);
  EXPECT_TRUE(ready[2].local_execution_allowed);

  // An unfinished JSON array makes the stored previews unreadable. The list must still succeed,
  // which list() checks itself, and the failure appears as the reason on the patch action.
  test::write_file(box.root() / ".local/share/Brimvale/github-active-task-patch-previews.json", "[");
  auto unreadable = list(ws);
  EXPECT_TRUE(unreadable[2].blocked_reason->starts_with(
      "Could not read saved patch previews before applying: failed to parse active task patch previews: "))
      << *unreadable[2].blocked_reason;
}

// The sandbox's url.insteadOf rule sends origin's pushes to the bare repository: a push action's
// preview names it, a commit's does not.
TEST_F(ExecutionPreviewListTest, APushNamesWhereARewriteSendsIt) {
  // The status is left at its default, because rewrite lines are shown whether or not the action
  // is approved.
  ActionQueueItem push = queued(ActionKind::gitOperation);
  push.id = push.action.id = "push";
  push.workspace_id = ws;
  push.action.git_operation = git_op(GitOperationKind::push);
  // Copied from the push, so both share the workspace and its rewrite rule. The kind of operation
  // is then what must keep the line out of the commit's preview.
  ActionQueueItem commit = push;
  commit.id = commit.action.id = "commit";
  commit.action.git_operation = git_op(GitOperationKind::commit, {"a"});
  ASSERT_TRUE(write_action_queue({push, commit}));
  // Compared as a whole line, so both the destination and the wording have to match.
  const std::string line = "Pushes to " + box.origin().string() + " (rewritten by url.insteadOf)";
  for (const auto& preview : list(ws)) {
    const auto& lines = preview.preview_lines;
    const bool named = std::find(lines.begin(), lines.end(), line) != lines.end();
    EXPECT_EQ(named, preview.action_id == "push") << preview.action_id;
  }
  // The push address is now the bare repository's own path, which no rule rewrites. The next list
  // call reads the configuration afresh, so the line must be gone from both previews.
  box.git(repo, {"config", "--local", "remote.origin.pushurl", box.origin().string()});
  for (const auto& preview : list(ws)) {
    const auto& lines = preview.preview_lines;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), line), lines.end()) << "no rewrite: nothing to name";
  }
}

}  // namespace
}  // namespace bv
