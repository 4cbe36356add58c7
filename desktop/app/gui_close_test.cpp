// The window goes while an approved command or git step runs: closed, quit from the menu, ended
// by SIGTERM or SIGHUP (a logout, a shutdown), or killed. None of the run's processes outlives it
// (the process the command started included), and what is recorded agrees with what happened.
// Each test starts the application in a window of its own on a private X server (this program
// again, with --window), which opens a workspace, queues, approves and runs the action through its
// page's bridge; the test closes or kills it from outside once the action has told it runs. The
// command, and the git hook that holds a commit or a push, is tests/fakes/fork_tree_main.cpp,
// which starts a process of its own and waits with it at its gate, a FIFO that no one opens: only
// a signal ends them. The window holds its stop graces (`hold_stop_graces`), so no test here races
// the three seconds git has to end on SIGTERM, or the closing's wait for its runs.

#include <fcntl.h>
#include <glib-unix.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "automation/process.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/app/gui_test_page.hpp"
#include "desktop/app/run.hpp"
#include "desktop/window/gtk_shell.hpp"
#include "desktop/window/window_probe.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/process_tree.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/xvfb_display.hpp"

extern char** environ;

namespace bv {
namespace {

using namespace gui;  // NOLINT(google-build-using-namespace): the window tests' shared helpers
namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr const char* kRepoVariable = "BRIMVALE_TEST_REPO";
constexpr const char* kReportVariable = "BRIMVALE_TEST_TREE_REPORT";
constexpr const char* kGateVariable = "BRIMVALE_TEST_TREE_GATE";
// When set, the command holds out against SIGTERM and says so on this FIFO ("hold" below).
constexpr const char* kTermsVariable = "BRIMVALE_TEST_TREE_TERMS";

// ---- the window (this program with --window MODE) -------------------------------------------

// "close": as its close button would; "quit": the menu's Quit; anything else: nothing (the test
// ends the window itself).
std::string g_mode;
// What runs: "command" (an approved local command), "commit" or "push" (an approved git step
// whose hook waits).
std::string g_what;

std::optional<json> page_ok(const std::string& command, const json& args = json::object()) {
  const json r = bridge_call("main", command, args);
  if (!r.contains("ok")) {
    std::fprintf(stderr, "%s failed: %s\n", command.c_str(), r.dump().c_str());
    return std::nullopt;
  }
  return r["ok"];
}

// Sends the run of the approved action `action` through `executor`, and a dry run of it that waits
// in line behind the run, without awaiting their answers.
bool send_the_run(const std::string& executor, const std::string& action) {
  const std::string args = json{{"actionId", action}}.dump();
  const json sent = script("main", std::string(kPageCall) + "call('" + executor + "', " + args +
                                       ").catch(() => {});\ncall('action_execute_dry_run', " + args +
                                       ").catch(() => {});\nreturn true;");
  return sent == true;
}

// Queues the approved git step (as the page's task queue would) of workspace `id`: a commit of
// "change.txt" or a push of branch "task/7" to acme/widget, and sends its run.
bool start_the_approved_git_step(const std::string& id) {
  ActionQueueItem item;
  item.id = "git-step";
  item.plan_id = "plan-" + id;
  item.workspace_id = id;
  item.action.id = item.id;
  item.action.title = "The task's git step";
  item.action.description = "Waits in its hook";
  item.action.kind = ActionKind::gitOperation;
  item.action.risk = ActionRisk::high;
  item.action.requires_approval = true;
  GitOperationInvocation& step = item.action.git_operation.emplace();
  step.kind = g_what == "commit" ? GitOperationKind::commit : GitOperationKind::push;
  step.target_branch = "task/7";
  step.base_branch = "main";
  step.expected_repository = "acme/widget";
  if (g_what == "commit") {
    step.commit_message = "Change the widget";
    step.file_paths = {"change.txt"};
  }
  item.status = ActionQueueStatus::approved;
  item.decision = ApprovalDecision::approved;
  if (auto written = write_action_queue({item}); !written) {
    std::fprintf(stderr, "queueing the git step failed: %s\n", written.error().c_str());
    return false;
  }
  return send_the_run("action_execute_git_branch", item.id);
}

// Opens and trusts the repository, lets approved actions run, queues and approves the stand-in
// command (or the git step), and sends its run.
bool start_the_approved_command() {
  auto workspace = page_ok("workspace_open", {{"path", std::getenv(kRepoVariable)}});
  if (!workspace) return false;
  const std::string id = (*workspace)["id"];
  if (!page_ok("workspace_trust_save", {{"workspaceId", id}, {"trustedForLocalExecution", true}})) return false;
  auto policy = page_ok("execution_policy_get");
  if (!policy) return false;
  (*policy)["mode"] = "approvedLocal";
  if (!page_ok("execution_policy_save", {{"policy", *policy}})) return false;
  if (g_what != "command") return start_the_approved_git_step(id);
  json args = {std::getenv(kReportVariable), std::getenv(kGateVariable)};
  if (const char* terms = std::getenv(kTermsVariable)) {
    args.push_back("hold");
    args.push_back(terms);
  }
  auto plan = page_ok("command_queue_custom", {{"workspaceId", id},
                                               {"label", "Start a process and wait"},
                                               {"invocation", {{"executable", "fork-tree"}, {"args", args}}}});
  if (!plan) return false;
  const std::string action = (*plan)["actions"][0]["id"];
  if (!page_ok("approval_submit", {{"actionId", action}, {"decision", "approved"}})) return false;
  return send_the_run("action_execute_local", action);
}

bool g_command_sent = false;
bool g_close_requested = false;

gboolean close_now(gpointer) {
  if (g_mode == "close") g_probe->close_window("main");
  if (g_mode == "quit") g_probe->activate_predefined_menu_item(PredefinedMenuAction::Quit);
  return G_SOURCE_REMOVE;
}

// The request may come while the page is still answering the call that sent the command: then
// the window closes once that call is done.
gboolean on_close_request(gpointer) {
  if (g_command_sent) return close_now(nullptr);
  g_close_requested = true;
  return G_SOURCE_REMOVE;
}

[[noreturn]] void window_main(std::string mode, std::string what) {
  // No stop races a clock here: git is stopped, and the window waits for its runs, however slow
  // the machine is; only a second signal ends the grace of a command that holds out.
  hold_stop_graces();
  g_mode = std::move(mode);
  g_what = std::move(what);
  StartupOptions options;
  options.on_ready = [](GtkShell& shell) {
    g_shell = &shell;
    static WindowProbe probe(shell);
    g_probe = &probe;
    // The test asks for the close with SIGUSR1 once the command runs.
    g_unix_signal_add(SIGUSR1, on_close_request, nullptr);
    if (!start_the_approved_command()) {
      shell.quit(3);
      return;
    }
    g_command_sent = true;
    if (g_close_requested) g_idle_add(close_now, nullptr);
  };
  run(std::move(options));
}

// ---- the tests --------------------------------------------------------------------------------

// One private X server for the test process, started by the first test that needs it.
const test::XvfbDisplay& display() {
  static test::XvfbDisplay server(1280, 800);
  return server;
}

// A committed repository, the stand-in on the search path, its report and its gate, and the
// window started on them.
class WindowGoes : public ::testing::Test {
 protected:
  test::TempHome home;
  fs::path repo = home.root() / "busy-repo";
  fs::path report = home.root() / "tree-report";
  fs::path gate = home.root() / "tree-gate";
  pid_t window = -1;

  void SetUp() override {
    ASSERT_TRUE(display().ok());
    ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    fs::create_directories(repo);
    test::write_file(repo / "README.md", "# busy\n");
    const std::string in = "cd '" + repo.string() + "' && ";
    ASSERT_EQ(std::system((in + "git init -q -b main && " + in + "git add -A && " + in +
                           "git -c user.name=T -c user.email=t@example.com commit -q -m start")
                              .c_str()),
              0);
    test::link_fork_tree(home.root() / "bin");
  }

  void start_window(const std::string& mode, const std::string& what = "command",
                    std::optional<fs::path> terms = std::nullopt) {
    const char* path = std::getenv("PATH");
    test::ScopedEnv search_path("PATH", (home.root() / "bin").string() + ":" + BRIMVALE_SOURCE_DIR +
                                            "/tests/fake-bin:" + (path ? path : "/usr/bin:/bin"));
    test::ScopedEnv display_variable("DISPLAY", display().name());
    test::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    test::ScopedEnv backend("GDK_BACKEND", "x11");
    test::ScopedEnv settings("GSETTINGS_BACKEND", "memory");
    test::ScopedEnv repo_variable(kRepoVariable, repo.string());
    test::ScopedEnv report_variable(kReportVariable, report.string());
    test::ScopedEnv gate_variable(kGateVariable, gate.string());
    test::ScopedEnv terms_variable(kTermsVariable, terms ? std::optional<std::string>(terms->string()) : std::nullopt);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string flag = "--window";
    std::string how = mode;
    std::string run = what;
    char* argv[] = {self.data(), flag.data(), how.data(), run.data(), nullptr};
    ASSERT_EQ(posix_spawn(&window, self.c_str(), nullptr, nullptr, argv, environ), 0);
  }

  // Waits for the window's end (bounded only so that a window that never ends fails the test);
  // answers its wait status.
  int window_end(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    test::ProcessWatch watch(window);
    EXPECT_TRUE(watch.ended(limit)) << "the window ended";
    if (!watch.ended(std::chrono::milliseconds(0))) ::kill(window, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(window, &status, 0), window);
    window = -1;
    return status;
  }

  static json execution_records() {
    const auto listed = test::invoke_once("execution_record_list", "{}");
    EXPECT_EQ(listed.exit_code, 0) << listed.out;
    return json::parse(listed.out, nullptr, false);
  }

  // The one execution record a stopped run leaves: failed, with no exit code, its summary ending
  // in the closing's sentence. Answers that summary (empty without exactly one record).
  static std::string expect_one_stopped_record() {
    const json records = execution_records();
    EXPECT_TRUE(records.is_array() && records.size() == 1) << records.dump();
    if (!records.is_array() || records.size() != 1) return "";
    const json& record = records[0];
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["exitCode"], nullptr);
    const std::string summary = record.value("summary", "");
    EXPECT_TRUE(summary.ends_with(" " + std::string(kStoppedByClose))) << summary;
    return summary;
  }

  void TearDown() override {
    if (window > 0) {
      ::kill(window, SIGKILL);
      ::waitpid(window, nullptr, 0);
    }
  }
};

class WindowCloses : public WindowGoes, public ::testing::WithParamInterface<const char*> {};

// Closed or quit while the approved command runs, the window stops it before it ends: the command
// and the process it started are gone, and the run is recorded as failed, saying why. The dry run
// that waited in line behind it is dropped unrun.
TEST_P(WindowCloses, StopsTheApprovedCommandAndRecordsTheStop) {
  start_window(GetParam());
  const auto tree = test::await_fork_tree(report, window, std::chrono::seconds(120));
  ASSERT_TRUE(tree) << "the approved command reported its processes";
  test::ProcessWatch process(tree->process), child(tree->child);
  ASSERT_EQ(::kill(window, SIGUSR1), 0);

  const int status = window_end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(process.ended()) << "the approved command";
  EXPECT_TRUE(child.ended()) << "the process it started";

  expect_one_stopped_record();
}

INSTANTIATE_TEST_SUITE_P(ClosedOrQuit, WindowCloses, ::testing::Values("close", "quit"),
                         [](const auto& param_info) { return std::string(param_info.param); });

// How the window goes while the run waits: "close" (its close button), or the signal a logout, a
// shutdown or an interrupt sends it ("SIGTERM", "SIGHUP", "SIGINT"; "SIGTERM_twice": again once
// the closing has begun, as a supervisor repeats it); and what runs: "command", "commit" or
// "push".
struct Ending {
  const char* what;
  const char* how;
};

// A clone of acme/widget on the task branch "task/7", for a git step: with "change.txt" changed
// and a pre-commit hook for a commit, or with one commit to push and a pre-receive hook in origin
// for a push. The hook is the stand-in, waiting at its gate.
class WindowEnds : public WindowGoes, public ::testing::WithParamInterface<Ending> {
 protected:
  std::optional<test::GitSandbox> box;
  std::string head_before;

  void SetUp() override {
    WindowGoes::SetUp();
    const std::string what = GetParam().what;
    if (what == "command") return;
    box.emplace();
    repo = box->clone("work");
    box->git(repo, {"switch", "--quiet", "--create", "task/7"});
    const fs::path hooks = what == "commit" ? repo / ".git" / "hooks" : box->origin() / "hooks";
    const fs::path hook = hooks / (what == "commit" ? "pre-commit" : "pre-receive");
    fs::create_directories(hooks);
    test::write_file(hook, "#!/bin/sh\nexec '" + test::fork_tree_binary().string() + "' '" + report.string() +
                               "' '" + gate.string() + "'\n");
    fs::permissions(hook, fs::perms::owner_all);
    if (what == "commit") test::write_file(repo / "change.txt", "changed\n");
    else box->commit_file(repo, "change.txt", "changed\n", "Change the widget");
    head_before = box->git(repo, {"rev-parse", "HEAD"});
  }

  // The summary's start: the executor's own form.
  static std::string summary_start(const std::string& what) {
    if (what == "commit") return "Git commit on branch task/7 finished as failed in ";
    if (what == "push") return "Git push branch for branch task/7 finished as failed in ";
    return "Local command `fork-tree ";
  }
};

// Waits for a line on the FIFO `terms` (open for reading without blocking), or for the end of
// `window`, whose end means none will come; bounded only for a test that fails.
bool await_term_notice(int terms, pid_t window) {
  const int window_end = static_cast<int>(::syscall(SYS_pidfd_open, window, 0));
  bool heard = false;
  for (int round = 0; round < 600 && !heard && window_end >= 0; ++round) {
    pollfd fds[2] = {{terms, POLLIN, 0}, {window_end, POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      char buffer[64];
      heard = ::read(terms, buffer, sizeof buffer) > 0;
    }
    if (!heard && (fds[1].revents & POLLIN)) break;
  }
  if (window_end >= 0) ::close(window_end);
  return heard;
}

// However the window goes while an approved command, commit or push runs, its processes are
// stopped (git with SIGTERM first, so it removes its own lock files), the window ends at once, and
// the run is recorded as failed in its executor's summary form, saying why. Nothing of the git step
// landed. A second SIGTERM while the window closes (its command holds out against the first that
// the closing sent it) ends the command's grace, and nothing else: the stop is still recorded.
TEST_P(WindowEnds, StopsTheRunAndRecordsTheStop) {
  const std::string what = GetParam().what;
  const std::string how = GetParam().how;
  const bool twice = how == "SIGTERM_twice";
  const fs::path terms = home.root() / "tree-terms";
  int terms_fd = -1;
  if (twice) {
    ASSERT_EQ(::mkfifo(terms.c_str(), 0600), 0);
    // Open before the command could write: its writes never wait for a reader.
    terms_fd = ::open(terms.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(terms_fd, 0);
  }
  start_window(how == "close" ? "close" : "signal", what, twice ? std::optional<fs::path>(terms) : std::nullopt);
  const auto tree = test::await_fork_tree(report, window, std::chrono::seconds(120));
  ASSERT_TRUE(tree) << "the run's waiting process reported";
  test::ProcessWatch process(tree->process), child(tree->child);
  const int signal = how == "close" ? SIGUSR1 : how == "SIGHUP" ? SIGHUP : how == "SIGINT" ? SIGINT : SIGTERM;
  ASSERT_EQ(::kill(window, signal), 0);
  if (twice) {
    // The closing has begun: it sent the command its SIGTERM.
    ASSERT_TRUE(await_term_notice(terms_fd, window)) << "the command heard the closing's SIGTERM";
    ASSERT_EQ(::kill(window, SIGTERM), 0);
    ::close(terms_fd);
  }

  const int status = window_end(std::chrono::seconds(20));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(process.ended()) << "the run's waiting process";
  EXPECT_TRUE(child.ended()) << "the process it started";

  const std::string summary = expect_one_stopped_record();
  EXPECT_TRUE(summary.starts_with(summary_start(what))) << summary;
  const auto listed = test::invoke_once("audit_event_list", "{}");
  const json events = json::parse(listed.out, nullptr, false);
  const std::string kind = what == "command" ? "executionLocalCommand" : "executionGitOperation";
  ASSERT_TRUE(events.is_array()) << listed.out;
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [&](const json& e) { return e["kind"] == kind; }), 1)
      << events.dump();
  if (what == "command") return;
  EXPECT_FALSE(fs::exists(repo / ".git" / "index.lock"));
  EXPECT_EQ(box->git(repo, {"rev-parse", "HEAD"}), head_before);
  EXPECT_FALSE(box->git_outcome(box->origin(), {"rev-parse", "--verify", "--quiet", "refs/heads/task/7"}).exit_code == 0);
}

INSTANTIATE_TEST_SUITE_P(Runs, WindowEnds,
                         ::testing::Values(Ending{"commit", "close"}, Ending{"push", "close"},
                                           Ending{"commit", "SIGTERM"}, Ending{"push", "SIGHUP"},
                                           Ending{"command", "SIGTERM"}, Ending{"command", "SIGHUP"},
                                           Ending{"command", "SIGINT"}, Ending{"command", "SIGTERM_twice"}),
                         [](const auto& param_info) {
                           return std::string(param_info.param.what) + "_" + param_info.param.how;
                         });

// Killed, the window writes nothing more; but the command's processes go with it, so a new start
// can never run the same approved action beside them.
TEST_F(WindowGoes, KilledItLeavesNoneOfTheApprovedCommandsProcesses) {
  start_window("kill");
  const auto tree = test::await_fork_tree(report, window, std::chrono::seconds(120));
  ASSERT_TRUE(tree) << "the approved command reported its processes";
  test::ProcessWatch process(tree->process), child(tree->child);
  ASSERT_EQ(::kill(window, SIGKILL), 0);

  const int status = window_end();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_TRUE(process.ended()) << "the approved command";
  EXPECT_TRUE(child.ended()) << "the process it started";
  EXPECT_EQ(execution_records(), json::array());
}

}  // namespace
}  // namespace bv

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--window") bv::window_main(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
