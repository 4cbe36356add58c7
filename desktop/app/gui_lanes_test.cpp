// The window answers while long commands run: the page's calls, posted in one turn through the
// real bridge, behind an approved command that runs until the test lets it go, behind a scan and
// the cached scan of that workspace, and behind a Codex that is slow to tell its readiness; and
// the environment's reset waits for the approved command that runs before it. Part of the window
// tests (gui_test.cpp starts the application and runs them).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "desktop/app/gui_test_page.hpp"
#include "tests/support/fake_codex.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

using namespace gui;  // NOLINT(google-build-using-namespace): the window tests' shared helpers
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

struct PageCall {
  std::string name;
  std::string command;
  json args;
};

// Posts the calls in one turn of the page, without awaiting them; each notes its answer in
// window.__answered, in the order the answers come.
void post_in_one_turn(const std::vector<PageCall>& calls) {
  std::string body = std::string(kPageCall) +
                     "window.__answered = window.__answered || [];\n"
                     "const note = (name, answer) => answer.then(\n"
                     "  value => window.__answered.push({name, ok: value}),\n"
                     "  e => window.__answered.push({name, error: e instanceof Error ? e.message : String(e)}));\n";
  for (const PageCall& c : calls)
    body += "note(" + json(c.name).dump() + ", call(" + json(c.command).dump() + ", " + c.args.dump() + "));\n";
  body += "return true;";
  ASSERT_EQ(script("main", body), true);
}

json answers() { return script("main", "return window.__answered || [];"); }

// The names of the answers so far, in order.
std::vector<std::string> answered() {
  std::vector<std::string> names;
  for (const json& a : answers()) names.push_back(a["name"]);
  return names;
}

bool has_answered(const std::string& name) {
  for (const std::string& n : answered())
    if (n == name) return true;
  return false;
}

json answer_of(const std::string& name) {
  for (const json& a : answers())
    if (a["name"] == name) return a;
  return nullptr;
}

json ok(const std::string& command, const json& args = json::object()) {
  const json r = bridge_call("main", command, args);
  EXPECT_TRUE(r.contains("ok")) << command << ": " << r.dump();
  return r.contains("ok") ? r["ok"] : json();
}

// A committed repository in the test's home, opened, trusted, with the policy that runs approved
// commands; answers its workspace id.
std::string open_trusted_workspace(const std::string& name) {
  const fs::path repo = fs::path(std::getenv("HOME")) / name;
  fs::create_directories(repo);
  test::write_file(repo / "README.md", "# busy\n");
  const std::string in = "cd '" + repo.string() + "' && ";
  EXPECT_EQ(std::system((in + "git init -q -b main && " + in + "git add -A && " + in +
                         "git -c user.name=T -c user.email=t@example.com commit -q -m start")
                            .c_str()),
            0);
  const std::string id = ok("workspace_open", {{"path", repo.string()}})["id"];
  ok("workspace_trust_save", {{"workspaceId", id}, {"trustedForLocalExecution", true}});
  json policy = ok("execution_policy_get");
  policy["mode"] = "approvedLocal";
  ok("execution_policy_save", {{"policy", policy}});
  return id;
}

std::string queue_custom(const std::string& id, const std::string& label, const std::string& executable,
                         const std::vector<std::string>& args) {
  const json plan = ok("command_queue_custom", {{"workspaceId", id},
                                                {"label", label},
                                                {"invocation", {{"executable", executable}, {"args", args}}}});
  return plan["actions"][0]["id"];
}

TEST(WindowLanes, QuickCommandsAnswerWhileAnApprovedCommandRuns) {
  const std::string id = open_trusted_workspace("busy-repo");
  // `sleep` is the test's stand-in (see main): it waits at the gate instead of a real time.
  const std::string running = queue_custom(id, "Wait for the gate", "sleep", {"600"});
  const std::string other = queue_custom(id, "Say true", "true", {});
  ok("approval_submit", {{"actionId", running}, {"decision", "approved"}});
  FifoGate gate(fs::path(std::getenv("BRIMVALE_TEST_SLEEP_GATE")));
  ASSERT_TRUE(gate.created());
  script("main", "window.__answered = []; return true;");

  // The run, a decision on another action, a decision on the running one, and a quick read.
  post_in_one_turn({{"run", "action_execute_local", {{"actionId", running}}},
                    {"decide other", "approval_submit", {{"actionId", other}, {"decision", "denied"}}},
                    {"decide running", "approval_submit", {{"actionId", running}, {"decision", "denied"}}},
                    {"read", "audit_event_list", json::object()}});
  ASSERT_TRUE(spin_until([&] { return gate.holding(); })) << "the approved command started";
  ASSERT_TRUE(spin_until([] { return has_answered("read") && has_answered("decide other"); })) << answers().dump();
  EXPECT_FALSE(has_answered("run"));
  EXPECT_FALSE(has_answered("decide running")) << "a decision on the running action waits for its run";
  EXPECT_EQ(answer_of("decide other")["ok"]["item"]["status"], "denied") << answers().dump();

  // A scan and the cached scan of the workspace the command runs in, and a read behind them.
  post_in_one_turn({{"scan", "workspace_scan", {{"workspaceId", id}}},
                    {"cached", "workspace_scan_cached", {{"workspaceId", id}}},
                    {"read again", "audit_event_list", json::object()}});
  ASSERT_TRUE(spin_until([] { return has_answered("scan") && has_answered("cached") && has_answered("read again"); }))
      << answers().dump();
  EXPECT_EQ(answer_of("scan")["ok"]["workspaceId"], id) << answers().dump();
  EXPECT_EQ(answer_of("cached")["ok"]["freshness"]["status"], "fresh") << answers().dump();
  EXPECT_FALSE(has_answered("run")) << "the command still runs";

  // Once the command ends, its run answers, then the decision that waited for it.
  gate.open();
  ASSERT_TRUE(spin_until([] { return has_answered("decide running"); })) << answers().dump();
  const std::vector<std::string> order = answered();
  EXPECT_LT(std::find(order.begin(), order.end(), "run"), std::find(order.begin(), order.end(), "decide running"));
  EXPECT_EQ(answer_of("run")["ok"]["record"]["status"], "completed") << answers().dump();
  EXPECT_EQ(answer_of("decide running")["ok"]["item"]["status"], "denied") << answers().dump();
}

// The environment's reset deletes what executions write. Posted behind a running approved
// command, it waits for the run (the commands behind it do not), then deletes the record the run
// wrote and the approval queue: nothing of the run outlives the reset.
TEST(WindowLanes, AnEnvironmentResetFollowsTheRunningExecutionAndClearsWhatItWrote) {
  const std::string id = open_trusted_workspace("reset-repo");
  const std::string running = queue_custom(id, "Wait for the gate", "sleep", {"600"});
  ok("approval_submit", {{"actionId", running}, {"decision", "approved"}});
  FifoGate gate(fs::path(std::getenv("BRIMVALE_TEST_SLEEP_GATE")));
  ASSERT_TRUE(gate.created());
  script("main", "window.__answered = []; return true;");

  post_in_one_turn({{"run", "action_execute_local", {{"actionId", running}}},
                    {"reset", "developer_environment_reset", json::object()},
                    {"read", "audit_event_list", json::object()}});
  // A reset beside the run would clear the queue before the run reads it, or its record after.
  ASSERT_TRUE(spin_until([&] { return gate.holding() || has_answered("run"); })) << answers().dump();
  ASSERT_TRUE(spin_until([] { return has_answered("read"); })) << answers().dump();
  EXPECT_FALSE(has_answered("run")) << "the approved command runs: " << answers().dump();
  EXPECT_FALSE(has_answered("reset")) << "the reset waits for the running execution";

  gate.open();
  ASSERT_TRUE(spin_until([] { return has_answered("reset"); })) << answers().dump();
  const std::vector<std::string> order = answered();
  EXPECT_LT(std::find(order.begin(), order.end(), "run"), std::find(order.begin(), order.end(), "reset"));
  EXPECT_EQ(answer_of("run")["ok"]["record"]["status"], "completed") << answers().dump();
  EXPECT_TRUE(answer_of("reset").contains("ok")) << answers().dump();
  EXPECT_EQ(ok("execution_record_list"), json::array()) << "the reset deleted the record written before it";
  EXPECT_EQ(ok("action_queue_list"), json::array());
}

TEST(WindowLanes, AQuickReadAnswersWhileCodexIsSlowToTellItsReadiness) {
  const fs::path home = std::getenv("HOME");
  test::FakeCodex codex(home);
  FifoGate gate(home / "codex-gate");
  ASSERT_TRUE(gate.created());
  codex.script({{"version", {{"stdout", "codex-cli 0.46.0\n"}}},
                {"loginStatus", {{"stdout", "Logged in using ChatGPT\n"}, {"gate", gate.path().string()}}}});
  script("main", "window.__answered = []; return true;");

  post_in_one_turn({{"readiness", "ai_provider_config_get", json::object()},
                    {"read", "audit_event_list", json::object()}});
  ASSERT_TRUE(spin_until([&] { return gate.holding(); })) << "Codex was asked for its sign-in";
  ASSERT_TRUE(spin_until([] { return has_answered("read"); })) << answers().dump();
  EXPECT_FALSE(has_answered("readiness"));

  gate.open();
  ASSERT_TRUE(spin_until([] { return has_answered("readiness"); }));
  EXPECT_EQ(answer_of("readiness")["ok"]["accountAuthenticated"], true) << answers().dump();
}

}  // namespace
}  // namespace bv
