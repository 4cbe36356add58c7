#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>

#include "tests/support/control_plane_samples.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/test_seed.hpp"

extern char** environ;

namespace bv {
namespace {

TEST(Invoke, HealthIgnoresItsArguments) {
  auto r = test::invoke_once("app_health", R"({"x":1})");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, R"({"status":"ready","version":"0.1.1.2026061917"})");
}

TEST(Invoke, UnknownNamesAnswerNotFound) {
  for (const std::string& name : std::vector<std::string>{"app_healthz", "App_health", "app_health ", std::string(52, 'a')}) {
    auto r = test::invoke_once(name);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\"Command " + name + " not found\"");
  }
}

// A received value that an error text quotes comes back cut to its first 200 characters and
// "…", however long it was.
TEST(Invoke, ReceivedValuesAreQuotedCutShort) {
  test::TempHome home;
  test::Invoker inv;
  const std::string huge(10 * 1024 * 1024, 'a');
  const std::string cut = std::string(200, 'a') + "\u2026";
  const std::string with_control = "\n" + huge;
  const std::string with_control_cut = "\n" + std::string(199, 'a') + "\u2026";
  struct Case {
    std::string command;
    nlohmann::ordered_json args;
    std::string error;
  };
  const Case cases[] = {
      {huge, nlohmann::ordered_json::object(), "Command " + cut + " not found"},
      {"workspace_open", {{"path", huge}}, "workspace path does not exist: " + cut},
      {"auth_open_login", {{"intent", huge}},
       "invalid args `intent` for command `auth_open_login`: unknown variant `" + cut +
           "`, expected `signin` or `signup`"},
      {"workspace_trust_save", {{"workspaceId", "ws-1"}, {"trustedForLocalExecution", huge}},
       "invalid args `trustedForLocalExecution` for command `workspace_trust_save`: invalid type: string \"" + cut +
           "\", expected a boolean"},
      {"command_queue_custom",
       {{"workspaceId", "ws-1"}, {"label", "x"}, {"invocation", {{"executable", "npm"}, {"args", {with_control}}}}},
       "command argument contains unsupported control characters: " + with_control_cut},
      {"command_queue_custom",
       {{"workspaceId", "ws-1"}, {"label", "x"}, {"invocation", {{"executable", " " + huge}, {"args", nlohmann::ordered_json::array()}}}},
       "command executable is not safe for structured execution:  " + std::string(199, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    auto answer = inv.call(c.command, c.args);
    ASSERT_TRUE(answer.contains("error")) << c.command.substr(0, 40);
    EXPECT_EQ(answer["error"], c.error) << c.command.substr(0, 40);
  }
}

TEST(Invoke, LinesModeAnswersInOrderInOneProcess) {
  test::TempHome home;
  test::Invoker inv;
  EXPECT_EQ(inv.call("app_health")["ok"]["status"], "ready");
  EXPECT_EQ(inv.call("audit_event_list", {{"workspaceId", 5}})["error"],
            "invalid args `workspaceId` for command `audit_event_list`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(inv.call("audit_event_list")["ok"], nlohmann::ordered_json::array());
  EXPECT_EQ(inv.raw("not json"), R"({"error":"invalid harness line: expected {\"command\": NAME, \"args\": {...}}"})");
  EXPECT_EQ(inv.call("nope_nope_nope")["error"], "Command nope_nope_nope not found");
}

TEST(Invoke, LinesModeKeepsMemoryAcrossCallsAndLetsATestActBetweenThem) {
  test::TempHome home;
  test::TempDir folder;
  test::Invoker inv;
  auto opened = inv.call("workspace_open", {{"path", folder.path().string()}});
  ASSERT_TRUE(opened.contains("ok")) << opened.dump();
  std::string id = opened["ok"]["id"];
  // Between two calls: the remembered list goes away. The open workspace lives on in this
  // process's memory, while a fresh process no longer knows it.
  std::filesystem::remove(home.data_dir() / "recent-workspaces.json");
  auto scanned = inv.call("workspace_scan", {{"workspaceId", id}});
  EXPECT_TRUE(scanned.contains("ok")) << scanned.dump();
  auto fresh = test::invoke_once("workspace_scan", nlohmann::ordered_json({{"workspaceId", id}}).dump());
  EXPECT_EQ(fresh.exit_code, 1);
  EXPECT_EQ(fresh.out, "\"workspace '" + id + "' is not open\"");
}

TEST(Invoke, AClosedOutputDoesNotKillTheProcess) {
  // Standard output is a pipe whose reader is gone: writing the answer fails, and the process
  // still ends by itself instead of being killed by SIGPIPE. The child starts with SIGPIPE at its
  // default action, whatever this test process does with it.
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  close(out[0]);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &pipe_only);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::string binary = test::invoke_binary();
  std::string name = "app_health";
  char* argv[] = {binary.data(), name.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, binary.c_str(), &fa, &attr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(out[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// A SIGTERM that comes as the input ends (a pipeline's writer gone, `timeout` ending it) ends the
// harness with 143, never with the status of a normal end nor a crash: the signal is sent
// before the input closes, and whichever the harness sees first, the signal decides.
TEST(Invoke, ASigtermAsTheInputEndsEndsItWith143EveryTime) {
  test::TempHome home;
  std::vector<std::string> outcomes;
  for (int run = 0; run < 40; ++run) {
    test::Invoker inv;
    ASSERT_EQ(inv.call("app_health")["ok"]["status"], "ready");
    ASSERT_EQ(::kill(inv.pid(), SIGTERM), 0);
    const int status = inv.finish();
    outcomes.push_back(WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status)));
  }
  EXPECT_EQ(outcomes, std::vector<std::string>(40, "exit 143"));
}

// Two closing signals 0 to 5 ms apart: the harness ends with the first one's status, the second
// only ends the graces. When both reach it before it takes the first, SIGTERM counts before
// SIGINT before SIGHUP, so every pair sent in that order ends with the first one's status.
TEST(Invoke, ASecondSignalSoonAfterTheFirstDoesNotChangeTheStatus) {
  test::TempHome home;
  std::mt19937_64 random(test::test_seed());
  const std::pair<int, int> pairs[] = {{SIGTERM, SIGHUP}, {SIGTERM, SIGINT}, {SIGINT, SIGHUP}};
  std::vector<std::string> wrong;
  for (int run = 0; run < 30; ++run) {
    const auto [first, second] = pairs[random() % std::size(pairs)];
    const auto gap = std::chrono::microseconds(random() % 5001);
    test::Invoker inv;
    ASSERT_EQ(inv.call("app_health")["ok"]["status"], "ready");
    ASSERT_EQ(::kill(inv.pid(), first), 0);
    if (gap.count() > 0) std::this_thread::sleep_for(gap);
    ::kill(inv.pid(), second);  // the harness may be gone already; it is not reaped yet
    const int status = inv.finish();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 128 + first)
      wrong.push_back(std::to_string(first) + " then " + std::to_string(second) + " " +
                      std::to_string(gap.count()) + " us apart: " +
                      (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status))));
  }
  EXPECT_EQ(wrong, std::vector<std::string>{});
}

// A SIGUSR1 from elsewhere is nothing to the harness: it neither ends it nor keeps a closing
// signal sent 0 to 20 ms after it from ending it, before its input closes, with that signal's
// status.
TEST(Invoke, AStraySigusr1NeitherEndsTheHarnessNorSilencesTheClosing) {
  test::TempHome home;
  std::mt19937_64 random(test::test_seed());
  for (int run = 0; run < 10; ++run) {
    const auto delay = std::chrono::microseconds(random() % 20001);
    test::Invoker inv;
    ASSERT_EQ(inv.call("app_health")["ok"]["status"], "ready");
    ASSERT_EQ(::kill(inv.pid(), SIGUSR1), 0);
    std::this_thread::sleep_for(delay);
    ASSERT_EQ(inv.call("app_health")["ok"]["status"], "ready");
    ASSERT_EQ(::kill(inv.pid(), SIGTERM), 0);
    // The closing ends it with the input still open: waiting for it cannot end otherwise.
    int status = 0;
    ASSERT_EQ(::waitpid(inv.pid(), &status, 0), inv.pid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143)
        << delay.count() << " us between the two: "
        << (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status)) : "signal " + std::to_string(WTERMSIG(status)));
  }
}

// Once the harness has closed its standard output (its work done, no closing signal taken), its
// status is its work's: a SIGTERM that reaches it after that, while it still ends, changes nothing.
TEST(Invoke, ASigtermAfterTheOutputClosedKeepsTheWorksStatus) {
  test::TempHome home;
  std::mt19937_64 random(test::test_seed());
  std::vector<std::string> outcomes;
  for (int run = 0; run < 30; ++run) {
    test::Invoker inv;
    ASSERT_EQ(inv.call("app_health")["ok"]["status"], "ready");
    inv.read_to_end();
    if (const auto delay = std::chrono::microseconds(random() % 2001); delay.count() > 0)
      std::this_thread::sleep_for(delay);
    ::kill(inv.pid(), SIGTERM);
    const int status = inv.finish();
    outcomes.push_back(WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status)));
  }
  EXPECT_EQ(outcomes, std::vector<std::string>(30, "exit 0"));
}

// A slow command: the control-plane check against a fake that holds its answer until the test
// releases it (`release`).
struct SlowCheck {
  SlowCheck() {
    EXPECT_TRUE(fake.running()) << fake.error();
    test::FakeResponse slow = test::FakeResponse::json(200, cp_test::capabilities_json());
    slow.hold = "capabilities";
    fake.route("GET", "/v1/capabilities", slow);
  }
  void release() { fake.release("capabilities"); }
  std::string line(std::string_view id) const {
    return nlohmann::ordered_json({{"id", std::string(id)},
                                   {"command", "control_plane_check"},
                                   {"args", {{"apiUrl", fake.base_url()}}}})
        .dump();
  }
  test::TempHome home;
  test::FakeControlPlane fake;
};

TEST(Invoke, TaggedLinesStartWithoutWaitingAndAnswerWithTheirId) {
  SlowCheck slow;
  test::Invoker inv;
  inv.start("slow", "control_plane_check", {{"apiUrl", slow.fake.base_url()}});
  slow.fake.wait_for_requests(1);
  EXPECT_EQ(inv.call("app_health")["ok"]["status"], "ready");
  inv.start("quick", "app_health");
  inv.start("lost", "nope_nope_nope");
  EXPECT_EQ(inv.wait("lost").dump(), R"({"id":"lost","error":"Command nope_nope_nope not found"})");
  EXPECT_EQ(inv.wait("quick").dump(), R"({"id":"quick","ok":{"status":"ready","version":"0.1.1.2026061917"}})");
  slow.release();
  auto answer = inv.wait("slow");
  EXPECT_EQ(answer.begin().key(), "id");
  EXPECT_EQ(answer["ok"]["capabilities"]["apiVersion"], "2026-06-01") << answer.dump();
  EXPECT_EQ(inv.raw(R"({"id":5,"command":"app_health"})"), R"({"error":"invalid harness line: \"id\" must be a string"})");
}

TEST(Invoke, TaggedAnswersComeWhenReadyAndTheEndOfInputWaitsForThem) {
  SlowCheck slow;
  test::TempDir dir;
  const auto input = dir.path() / "input";
  test::write_file(input, slow.line("slow") + "\n" + R"({"command":"app_health"})" + "\n");
  std::string shell = test::invoke_binary() + " --lines < " + input.string();
  FILE* pipe = popen(shell.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // The first line, while the check's answer is held; then the rest, once it is let go.
  char buf[4096];
  const std::string first = std::fgets(buf, sizeof buf, pipe) != nullptr ? buf : "";
  slow.release();
  std::string out;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(first, std::string(R"({"ok":{"status":"ready","version":"0.1.1.2026061917"}})") + "\n");
  EXPECT_TRUE(out.starts_with(R"({"id":"slow","ok":{)")) << out;
}

}  // namespace
}  // namespace bv
