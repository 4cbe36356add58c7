// The initial plan queued with the detected commands, against a scanned fixture workspace.
#include "desktop/actions/initial_plan_queue.hpp"

#include <gtest/gtest.h>

#include "desktop/actions/command_actions.hpp"
#include "tests/support/action_fixtures.hpp"
#include "tests/support/invoker.hpp"

namespace bv {
namespace {

using namespace actions_test;

// Detected in this order: install, build, build:docs, dev, e2e:test, format, lint, test.
constexpr std::string_view kPackageJson =
    R"({"name":"shop","scripts":{"dev":"vite","build":"vite build","test":"vitest","lint":"eslint .",)"
    R"("format":"prettier -w .","e2e:test":"playwright test","build:docs":"typedoc"}})";

// Gives each test its own home and a temporary npm project opened as a workspace. The project is
// scanned once up front, so tests can name commands by label instead of by generated id.
class DetectedCommandsTest : public ::testing::Test {
 protected:
  test::TempHome home;
  test::TempDir folder;
  test::Invoker inv;
  std::string ws;
  std::map<std::string, std::string> command_ids;  // label → detected command id

  void SetUp() override {
    test::write_file(folder.path() / "package.json", kPackageJson);
    // The lockfile is what makes the scan offer "Install dependencies (npm)"; the scripts in
    // package.json supply the other commands.
    test::write_file(folder.path() / "package-lock.json", "{}");
    ws = open_workspace(inv, folder.path());
    J scan = inv.call("workspace_scan", {{"workspaceId", ws}});
    ASSERT_TRUE(scan.contains("ok")) << scan.dump();
    // The ids are taken from a real scan, so the expectations below don't depend on how an id is
    // computed.
    for (const auto& c : scan["ok"]["commands"]) command_ids[c["label"]] = c["id"];
    // Drafting and queueing scan afresh; only this set-up wrote the scan cache.
    fs::remove_all(home.data_dir() / "workspace-scans");
  }

  // Keeps the plan's order, so comparing the result with a vector checks the sequence as well as
  // the content.
  std::vector<std::string> action_ids(const J& plan) {
    std::vector<std::string> out;
    for (const auto& a : plan["actions"]) out.push_back(a["id"]);
    return out;
  }
  // Mirrors the action id format, workspace id then "-" then command id. Using at() makes a
  // mistyped label throw instead of yielding an id with an empty tail.
  std::string action_for(const std::string& label) { return ws + "-" + command_ids.at(label); }
};

// Of the eight detected commands, install, build and build:docs are taken, dev is skipped as not
// eligible, and e2e:test fills the fourth place. The limit is then reached, so lint and test are
// left out although they qualify.
TEST_F(DetectedCommandsTest, DraftAddsTheFirstFourQualifyingCommandsInScanOrder) {
  J answer = inv.call("agent_draft_plan", {{"goal", ""}, {"workspaceId", ws}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const J& plan = answer["ok"];
  EXPECT_EQ(plan["id"], "plan-" + ws);
  EXPECT_EQ(plan["goal"], "");
  // No profile was written in this test, so the summary shows the defaults: an unspecified
  // specialization, no tech stacks and the existing-project wording.
  EXPECT_EQ(plan["summary"], "Initial gated software engineering plan for " + folder.path().filename().string());
  EXPECT_EQ(action_ids(plan),
            (std::vector<std::string>{ws + "-scan", ws + "-draft", ws + "-verify", action_for("Install dependencies (npm)"),
                                      action_for("build"), action_for("build:docs"), action_for("e2e:test")}));
  // Indexes 0 to 2 hold the fixed proposals, so 3 is the first detected command.
  const J& install = plan["actions"][3];
  EXPECT_EQ(install["title"], "Approve command: Install dependencies (npm)");
  EXPECT_EQ(install["description"],
            "Detected `npm install` from lockfile. Brimvale will keep this as a structured command proposal until the "
            "user approves it.");
  EXPECT_EQ(install["kind"], "shellCommand");
  EXPECT_EQ(install["risk"], "high");
  EXPECT_EQ(install["requiresApproval"], true);
  EXPECT_EQ(install["commandInvocation"], J::parse(R"({"executable":"npm","args":["install"],"workingDir":null})"));

  auto queued = read_action_queue();
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 7u);
  for (const auto& item : *queued) {
    // The scan proposal is the only one that requires no approval, so it enters the queue already
    // approved. The other six wait as pending with no decision.
    const bool scan = item.id == ws + "-scan";
    EXPECT_EQ(item.status, scan ? ActionQueueStatus::approved : ActionQueueStatus::pending) << item.id;
    EXPECT_EQ(item.decision, scan ? std::optional(ApprovalDecision::approved) : std::nullopt) << item.id;
    EXPECT_EQ(item.plan_id, "plan-" + ws);
  }
  // Starts false so that a missing planDrafted event fails the test too. The expected 7 is three
  // fixed proposals plus four commands.
  bool counted = false;
  for (const auto& e : audit_events())
    if (e.kind == AuditEventKind::planDrafted) counted = e.message == "Drafted plan plan-" + ws + " with 7 proposed actions.";
  EXPECT_TRUE(counted);
  EXPECT_FALSE(fs::exists(home.data_dir() / "workspace-scans"));
}

// Action ids don't depend on the goal, so the second draft meets the same seven ids: the queue
// stays at 7 items instead of growing to 14.
TEST_F(DetectedCommandsTest, DraftingAgainReplacesTheItemsAndResetsDecisions) {
  ASSERT_TRUE(inv.call("agent_draft_plan", {{"goal", "one"}, {"workspaceId", ws}}).contains("ok"));
  auto first = *read_action_queue();
  for (auto& item : first) {
    // A creation time of 50 can't be mistaken for a fresh one, so finding it after the second
    // draft shows that it was carried over while the denial was dropped.
    item.created_at = 50;
    item.status = ActionQueueStatus::denied;
    item.decision = ApprovalDecision::denied;
  }
  ASSERT_TRUE(write_action_queue(first));
  ASSERT_TRUE(inv.call("agent_draft_plan", {{"goal", "two"}, {"workspaceId", ws}}).contains("ok"));
  auto second = *read_action_queue();
  ASSERT_EQ(second.size(), 7u);
  for (const auto& item : second) {
    EXPECT_EQ(item.created_at, 50u);
    EXPECT_NE(item.status, ActionQueueStatus::denied) << item.id;
  }
}

TEST_F(DetectedCommandsTest, DraftFailuresQueueNothing) {
  // The leading space makes this a different id: drafting doesn't trim it, and the message quotes
  // it as given.
  EXPECT_EQ(inv.call("agent_draft_plan", {{"goal", "g"}, {"workspaceId", " " + ws}})["error"],
            "workspace ' " + ws + "' is not open");
  // An unfinished JSON object makes reading the profile fail, after the workspace has been found
  // and scanned.
  test::write_file(home.data_dir() / "onboarding-profile.json", "{");
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(inv.call("agent_draft_plan", {{"goal", "g"}, {"workspaceId", ws}})["error"].get<std::string>().rfind(
                "failed to parse onboarding profile: ", 0),
            0u);
  EXPECT_FALSE(fs::exists(queue_file(home)));
}

// Queues one command by id. Unlike drafting, this call trims both ids, as the plan id and
// workspaceId below show. Lint can be queued this way even though the draft's limit of four leaves
// it out.
TEST_F(DetectedCommandsTest, QueueingADetectedCommand) {
  const std::string lint = command_ids.at("lint");
  J answer = inv.call("command_queue_detected", {{"workspaceId", " " + ws}, {"commandId", "  " + lint + " "}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const J& plan = answer["ok"];
  EXPECT_EQ(plan["id"], "plan-" + ws + "-" + lint);
  EXPECT_EQ(plan["goal"], "Queue detected command: lint");
  EXPECT_EQ(plan["workspaceId"], ws);
  EXPECT_EQ(plan["summary"], "Detected command queued for " + folder.path().filename().string());
  EXPECT_EQ(action_ids(plan), std::vector<std::string>{action_for("lint")});
  EXPECT_EQ(plan["actions"][0]["description"],
            "Detected `npm run lint` from package.json. Brimvale will keep this as a structured command proposal until "
            "the user approves it.");

  auto first = *read_action_queue();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].status, ActionQueueStatus::pending);
  // A marker value: queueing the same command again must replace the single item yet keep this
  // creation time.
  first[0].created_at = 7;
  ASSERT_TRUE(write_action_queue(first));
  ASSERT_TRUE(inv.call("command_queue_detected", {{"workspaceId", ws}, {"commandId", lint}}).contains("ok"));
  auto second = *read_action_queue();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].created_at, 7u);
  EXPECT_FALSE(fs::exists(home.data_dir() / "workspace-scans"));
}

// Each input also breaks a later rule where possible, which pins the order of the checks: blank
// workspace id, blank command id, unopened workspace, unknown command, ineligible command.
TEST_F(DetectedCommandsTest, RefusalsInOrder) {
  auto refused = [&](const std::string& workspace, const std::string& command) {
    J answer = inv.call("command_queue_detected", {{"workspaceId", workspace}, {"commandId", command}});
    EXPECT_TRUE(answer.contains("error")) << answer.dump();
    return answer["error"].get<std::string>();
  };
  EXPECT_EQ(refused(" ", "x"), "workspace id cannot be empty");
  // The workspace is unknown as well, so this message shows that the command id is checked before
  // the workspace is looked up.
  EXPECT_EQ(refused("ws-unknown", " "), "command id cannot be empty");
  EXPECT_EQ(refused("ws-unknown", "cmd-1"), "workspace 'ws-unknown' is not open");
  EXPECT_EQ(refused(ws, "cmd-0000000000000000"), "Detected command is no longer available in the current scan.");
  // dev and format are present in the scan, so they get past the lookup and are refused for their
  // kind.
  EXPECT_EQ(refused(ws, command_ids.at("dev")), "Detected command is not eligible for local approval.");
  EXPECT_EQ(refused(ws, command_ids.at("format")), "Detected command is not eligible for local approval.");
  // A command of the previous scan that the present one no longer produces.
  test::write_file(folder.path() / "package.json", R"({"name":"shop","scripts":{}})");
  EXPECT_EQ(refused(ws, command_ids.at("lint")), "Detected command is no longer available in the current scan.");
  // None of the refusals above may leave a queue file behind.
  EXPECT_FALSE(fs::exists(queue_file(home)));
}

// Calls detected_command_action directly, so no workspace or scan is needed and each condition can
// be varied alone.
TEST(DetectedCommandAction, OnlyInstallBuildTestAndLintWithASafeInvocation) {
  ProjectCommand command{"cmd-1", ProjectCommandKind::test, "Unit", "npm test", "package.json",
                         CommandInvocation{"npm", {"test"}, std::nullopt}};
  struct Case {
    ProjectCommandKind kind;
    bool qualifies;
  } kinds[] = {{ProjectCommandKind::install, true}, {ProjectCommandKind::dev, false},
               {ProjectCommandKind::build, true},   {ProjectCommandKind::test, true},
               {ProjectCommandKind::lint, true},    {ProjectCommandKind::format, false},
               {ProjectCommandKind::other, false}};
  // The invocation stays the same throughout, so only the kind can change the result.
  for (const auto& c : kinds) {
    command.kind = c.kind;
    EXPECT_EQ(detected_command_action("ws-1", command).has_value(), c.qualifies) << enum_name(c.kind);
  }
  // The loop ended on a kind that is refused; going back to test means the refusals below can only
  // come from the invocation.
  command.kind = ProjectCommandKind::test;
  auto action = detected_command_action("ws-1", command);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->id, "ws-1-cmd-1");
  EXPECT_EQ(action->title, "Approve command: Unit");
  command.invocation = std::nullopt;
  EXPECT_FALSE(detected_command_action("ws-1", command));
  // The same npm test wrapped in a bash -c call is refused, although the kind qualifies and the
  // command's displayed text is unchanged.
  command.invocation = CommandInvocation{"bash", {"-c", "npm test"}, std::nullopt};
  EXPECT_FALSE(detected_command_action("ws-1", command));
}

}  // namespace
}  // namespace bv
