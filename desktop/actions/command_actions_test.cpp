// Queueing structured commands for approval.
#include "desktop/actions/command_actions.hpp"

#include <gtest/gtest.h>

#include "automation/invocation_rules.hpp"
#include "core/text.hpp"
#include "tests/support/action_fixtures.hpp"
#include "tests/support/invoker.hpp"

namespace bv {
namespace {

using namespace actions_test;

// The JSON is the codec's own output parsed back, so these tests send the field names and shapes
// the program itself writes, not a hand-written copy of them.
J invocation(std::string executable, std::vector<std::string> args, std::optional<std::string> dir = std::nullopt) {
  return J::parse(write_compact(CommandInvocation{std::move(executable), std::move(args), std::move(dir)}));
}

// Members are built in declaration order and destroyed in reverse, so the temporary home and the
// folder exist before the invoker and outlast it. Keep the invoker after them.
class CustomCommandTest : public ::testing::Test {
 protected:
  test::TempHome home;
  test::TempDir folder;
  test::Invoker inv;
  std::string ws;

  void SetUp() override {
    ws = open_workspace(inv, folder.path());
  }

  // Returns the raw answer, holding either "ok" or "error", and asserts nothing, so that accepted
  // and refused commands can both go through it.
  J queue(const std::string& workspace, const std::string& label, const J& command) {
    return inv.call("command_queue_custom", {{"workspaceId", workspace}, {"label", label}, {"invocation", command}});
  }
};

TEST_F(CustomCommandTest, QueuesOneGatedProposalInAOneActionPlan) {
  // Both the workspace id and the label carry outer blanks here; the ids, the goal and the title
  // below must show neither.
  J answer = queue(" " + ws + " ", "  Run tests  ", invocation("npm", {"run", "test"}, "web"));
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  const J& plan = answer["ok"];
  // The hashed text joins the workspace, the command line and the working directory with colons,
  // here "{ws}:npm run test:web".
  const std::string id = ws + "-custom-" + fnv1a64_hex(ws + ":npm run test:web");
  // The action id already begins with the workspace id, so the plan id holds the workspace twice:
  // "plan-{ws}-{ws}-custom-{hash}".
  EXPECT_EQ(plan["id"], "plan-" + ws + "-" + id);
  EXPECT_EQ(plan["goal"], "Queue custom command: Run tests");
  EXPECT_EQ(plan["workspaceId"], ws);
  EXPECT_EQ(plan["summary"], "Custom command queued for " + folder.path().filename().string());
  EXPECT_EQ(plan["context"]["role"], "aiSoftwareEngineer");
  ASSERT_EQ(plan["actions"].size(), 1u);
  EXPECT_EQ(plan["actions"][0],
            J::parse(R"({"id":")" + id +
                     R"(","title":"Approve command: Run tests","description":"User-entered structured command `npm run test`. Brimvale will keep this command gated until approval.","kind":"shellCommand","risk":"high","requiresApproval":true,"commandInvocation":{"executable":"npm","args":["run","test"],"workingDir":"web"},"gitOperation":null,"githubOperation":null})"));

  auto queued = read_action_queue();
  ASSERT_TRUE(queued);
  ASSERT_EQ(queued->size(), 1u);
  EXPECT_EQ((*queued)[0].status, ActionQueueStatus::pending);
  EXPECT_EQ((*queued)[0].decision, std::nullopt);
  std::vector<AuditEventKind> kinds;
  for (const auto& e : audit_events()) kinds.push_back(e.kind);
  // The events are compared as a set, whatever order the log gives them in. Sorting follows the
  // enum's values, so the expected list has to be in enumerator order.
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<AuditEventKind>{AuditEventKind::planDrafted, AuditEventKind::actionQueued}));
}

TEST_F(CustomCommandTest, IdsFollowTheCommandLineAndWorkingDirectoryNotTheLabel) {
  // Checks with EXPECT, because the ASSERT macros return from the enclosing function without a
  // value and this lambda must return a string.
  auto action_id = [&](const std::string& label, const J& command) {
    J answer = queue(ws, label, command);
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer["ok"]["actions"][0]["id"].get<std::string>();
  };
  const std::string root = action_id("A", invocation("make", {"check"}));
  EXPECT_NE(action_id("A", invocation("make", {"check"}, "sub")), root);
  // An argument with a blank and two arguments give the same line, hence the same id.
  EXPECT_EQ(action_id("x", invocation("echo", {"a b"})), action_id("y", invocation("echo", {"a", "b"})));

  // The same command with another label replaces the queued item and its title.
  ASSERT_EQ(inv.call("approval_submit", {{"actionId", root}, {"decision", "approved"}})["ok"]["accepted"], true);
  // The item is approved at this point, so finding it pending below shows that queueing the same
  // id again withdraws the approval: the renamed command must be approved anew.
  EXPECT_EQ(action_id("Renamed", invocation("make", {"check"})), root);
  auto queued = read_action_queue();
  ASSERT_TRUE(queued);
  // Five calls leave three items: make in the root, make in "sub", and the one id that both echo
  // commands share.
  EXPECT_EQ(queued->size(), 3u);
  const ActionQueueItem* item = find_queue_item(*queued, root);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->action.title, "Approve command: Renamed");
  EXPECT_EQ(item->status, ActionQueueStatus::pending);
}

TEST_F(CustomCommandTest, LabelsAreTrimmedAndCutToEightyCharacters) {
  std::string long_label;
  for (int i = 0; i < 100; ++i) long_label += (i % 2 ? "é" : "x");
  // "é" takes two bytes in UTF-8, which tells a cut by characters from a cut by bytes. Eighty
  // characters are 120 bytes here; a cut at 80 bytes would end in the middle of an "é".
  J cut = queue(ws, long_label, invocation("true", {}));
  ASSERT_TRUE(cut.contains("ok")) << cut.dump();
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += (i % 2 ? "é" : "x");
  EXPECT_EQ(cut["ok"]["actions"][0]["title"], "Approve command: " + expected);
  EXPECT_EQ(cut["ok"]["goal"], "Queue custom command: " + expected);
  J blank = queue(ws, " \t ", invocation("true", {}));
  EXPECT_EQ(blank["ok"]["actions"][0]["title"], "Approve command: Custom command");
}

TEST_F(CustomCommandTest, RefusalsInOrderQueueNothing) {
  // The blank id is paired with a shell executable, a second fault, to show that the id is judged
  // first.
  EXPECT_EQ(queue("  ", "x", invocation("bash", {}))["error"], "workspace id cannot be empty");
  // The invocation is judged before the workspace is resolved.
  EXPECT_EQ(queue("ws-unknown", "x", invocation("bash", {"-c", "ls"}))["error"],
            "shell executable is blocked by default: bash");
  EXPECT_EQ(queue(ws, "x", invocation("ls", {"a\tb"}))["error"],
            "command argument contains unsupported control characters: a\tb");
  EXPECT_EQ(queue("ws-unknown", "x", invocation("ls", {}))["error"], "workspace 'ws-unknown' is not open");
  // Opening the workspace in the set-up writes neither file, so their absence shows that no
  // refusal wrote one.
  EXPECT_FALSE(fs::exists(queue_file(home)));
  EXPECT_FALSE(fs::exists(audit_file(home)));
}

// A command that no process could be given is refused at the queue, naming the system's limit,
// before anything is written: an argument over 131071 bytes, or a line that does not fit beside
// the environment into the budget of a program's start.
TEST_F(CustomCommandTest, ACommandNoProcessCouldBeGivenIsRefusedAndTheQueueStaysAsItWas) {
  // One accepted command first, so that both files exist and the comparison at the end has content
  // to compare.
  ASSERT_TRUE(queue(ws, "first", invocation("make", {"check"})).contains("ok"));
  const std::string queued = test::read_file(queue_file(home));
  const std::string audited = test::read_file(audit_file(home));

  J one = queue(ws, "x", invocation("echo", {"a", std::string(10'000'000, 'a')}));
  EXPECT_EQ(one["error"], "command argument of 10000000 bytes is over the system's limit of 131071 bytes for one argument");

  // Each argument fits alone; together they pass the kernel's largest budget.
  const std::size_t budget = this_process_argument_space().budget;
  // One argument more than the whole hundred-thousands in the budget passes it whatever its size:
  // a budget of 2,000,000 gives 21 arguments, 2,100,000 bytes. Each stays under the limit for a
  // single argument, so only the total can be refused.
  J line = queue(ws, "x", invocation("echo", std::vector<std::string>(budget / 100'000 + 1, std::string(100'000, 'a'))));
  ASSERT_TRUE(line.contains("error")) << line.dump().substr(0, 200);
  const std::string text = line["error"];
  // The size in the middle includes the environment, which differs between machines, so only the
  // two ends of the message are compared.
  EXPECT_TRUE(text.starts_with("command line of ")) << text;
  EXPECT_TRUE(text.ends_with(" bytes with its environment is over the system's limit of " + std::to_string(budget) +
                             " bytes for a program's arguments and environment"))
      << text;

  EXPECT_EQ(test::read_file(queue_file(home)), queued);
  EXPECT_EQ(test::read_file(audit_file(home)), audited);
}

}  // namespace
}  // namespace bv
