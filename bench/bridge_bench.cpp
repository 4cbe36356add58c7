// The command bridge in the real window on a private X server: a workspace scan as the page calls
// it (postMessage, the answer's text across, JSON.parse in the page) beside the same command run
// natively in the same process, and how long an ordinary read (the audit log) waits for its answer
// with nothing running, sent right behind a scan, behind a three-second approved command and a
// decision on another action, behind a scan and the cached scan of the workspace that command runs
// in, and behind a readiness read whose Codex takes three seconds to tell its sign-in.
//
//   bridge_bench [benchmark flags] [FOLDER]
//
// With FOLDER, that repository is scanned; without it, a generated monorepo of about 2,800 files
// is committed as a real repository. Times of the page are taken in the page (performance.now());
// the native command runs right before each page call, and the last lines print the medians and
// the ratio of bridge to native, and how long the read waited behind each long command against its
// wait with nothing running.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/synthetic_repo.hpp"
#include "desktop/app/all_commands.hpp"
#include "desktop/app/run.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/window/gtk_shell.hpp"
#include "desktop/window/window_probe.hpp"
#include "tests/support/fake_codex.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/xvfb_display.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

bv::GtkShell* g_shell = nullptr;
bv::WindowProbe* g_probe = nullptr;
fs::path g_repo;
std::string g_workspace_id;

// Every iteration's time in milliseconds, by benchmark, for the summary.
std::vector<double> g_bridge_ms, g_native_ms, g_ratios, g_read_alone_ms, g_read_behind_scan_ms, g_scan_ahead_ms,
    g_read_behind_local_ms, g_local_ahead_ms, g_read_behind_busy_scans_ms, g_busy_ahead_ms, g_read_behind_readiness_ms,
    g_readiness_ahead_ms;

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Runs `body` as an async function in the main window's page; its JSON result, or null.
json page(const std::string& body) {
  auto result = g_probe->evaluate("main", body, std::chrono::minutes(2));
  if (!result || !result->has_value()) {
    std::fprintf(stderr, "bridge_bench: the page failed: %s\n", !result ? "timed out" : result->error().c_str());
    return nullptr;
  }
  return json::parse(**result);
}

std::string scan_call() {
  return "window.webkit.messageHandlers.brimvale.postMessage({command: 'workspace_scan', args: {workspaceId: " +
         json(g_workspace_id).dump() + "}})";
}

// The native command as the bridge runs it: the dispatcher, the scan, the cache and the answer text.
struct NativeScan {
  bv::CommandTable table;
  bv::AppState app_state;
  std::optional<bv::Dispatcher> dispatcher;
  std::string args = json{{"workspaceId", g_workspace_id}}.dump();

  NativeScan() {
    bv::register_all_commands(table);
    dispatcher.emplace(table, app_state, *g_shell);
  }
  // Milliseconds, or nullopt when the scan failed.
  std::optional<double> run(size_t& answer_bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    bv::Answer answer;
    dispatcher->dispatch("workspace_scan", bv::CallArgs{*bv::json::parse(args, bv::json::ParseMode::Value), false},
                         [&](bv::Answer a) { answer = std::move(a); });
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (!answer.ok) return std::nullopt;
    answer_bytes = answer.payload.size();
    return ms;
  }
};

// Each iteration runs the native command and then the same command from the page, so that both
// see the same load on the machine; the iteration's time is the page's round trip.
void BM_ScanThroughTheBridge(benchmark::State& state) {
  const std::string body = "const t0 = performance.now();\n"
                           "const scan = JSON.parse(await " + scan_call() + ");\n"
                           "return {ms: performance.now() - t0, files: scan.files.length};";
  NativeScan native;
  double files = 0;
  size_t answer_bytes = 0;
  for (auto _ : state) {
    const std::optional<double> native_ms = native.run(answer_bytes);
    const json r = page(body);
    if (!native_ms || !r.is_object()) {
      state.SkipWithError("the scan failed");
      break;
    }
    const double ms = r["ms"].get<double>();
    g_native_ms.push_back(*native_ms);
    g_bridge_ms.push_back(ms);
    g_ratios.push_back(ms / *native_ms);
    files = r["files"].get<double>();
    state.SetIterationTime(ms / 1000);
  }
  state.counters["files"] = files;
  state.counters["answer_bytes"] = static_cast<double>(answer_bytes);
  state.counters["native_ms"] = median(g_native_ms);
}

// An ordinary read (the audit log) sent right behind a long command and the calls `between`:
// how long the read waits for its answer, how long the long command takes, and whether the read
// answered first. `prepare` runs in the page before the clock starts and may set `longArgs` for
// the long command; `between` may post further calls (not awaited) with `call`.
struct ReadBehind {
  std::string prepare;
  std::string long_command;
  std::vector<double>* read_ms;
  std::vector<double>* long_ms;
  std::string between = {};
};

void run_read_behind(benchmark::State& state, const ReadBehind& probe) {
  const std::string body =
      "const call = (command, args) => window.webkit.messageHandlers.brimvale.postMessage({command, args});\n"
      "let longArgs = {};\n" + probe.prepare + "\n"
      "const t0 = performance.now();\n"
      "let longDone = 0;\n"
      "const long = call('" + probe.long_command + "', longArgs).then(() => { longDone = performance.now(); });\n"
      "const others = [];\n" + probe.between + "\n"
      "await call('audit_event_list', {});\n"
      "const read = performance.now() - t0;\n"
      "const before = longDone === 0;\n"
      "await long;\n"
      "await Promise.all(others);\n"
      "return {read, long: longDone - t0, before};";
  double before = 0;
  for (auto _ : state) {
    const json r = page(body);
    if (!r.is_object()) {
      state.SkipWithError("the calls failed in the page");
      break;
    }
    probe.read_ms->push_back(r["read"].get<double>());
    probe.long_ms->push_back(r["long"].get<double>());
    before += r["before"].get<bool>() ? 1 : 0;
    state.SetIterationTime(r["read"].get<double>() / 1000);
  }
  state.counters["answered_before_the_long_command"] =
      benchmark::Counter(before, benchmark::Counter::kAvgIterations);
  state.counters["long_command_ms"] = median(*probe.long_ms);
}

// The read with nothing running: the health check, which answers at once, stands for the long one.
void BM_ReadAlone(benchmark::State& state) {
  std::vector<double> health_ms;
  run_read_behind(state, {"", "app_health", &g_read_alone_ms, &health_ms});
}

void BM_ReadBehindAScan(benchmark::State& state) {
  run_read_behind(state, {"longArgs = {workspaceId: " + json(g_workspace_id).dump() + "};", "workspace_scan",
                          &g_read_behind_scan_ms, &g_scan_ahead_ms});
}

// Queues the user's own three-second command and one more action in the trusted workspace,
// approves the first and sets `longArgs` to run it; `other` is the second action's id.
std::string queue_three_second_command() {
  const std::string workspace = json(g_workspace_id).dump();
  return "const queue = async (label, invocation) => JSON.parse(await call('command_queue_custom', {workspaceId: " +
         workspace + ", label, invocation})).actions[0].id;\n"
         "const waiting = await queue('Wait three seconds', {executable: 'sleep', args: ['3']});\n"
         "const other = await queue('Say true', {executable: 'true', args: []});\n"
         "await call('approval_submit', {actionId: waiting, decision: 'approved'});\n"
         "longArgs = {actionId: waiting};";
}

// The approved command, then a decision on another action, then the read.
void BM_ReadBehindALocalCommandAndADecision(benchmark::State& state) {
  run_read_behind(state, {queue_three_second_command(), "action_execute_local", &g_read_behind_local_ms,
                          &g_local_ahead_ms,
                          "others.push(call('approval_submit', {actionId: other, decision: 'denied'}));"});
}

// The approved command, then a scan and the cached scan of the workspace it runs in, then the read.
void BM_ReadBehindScansOfABusyWorkspace(benchmark::State& state) {
  const std::string workspace = json(g_workspace_id).dump();
  run_read_behind(state, {queue_three_second_command(), "action_execute_local", &g_read_behind_busy_scans_ms,
                          &g_busy_ahead_ms,
                          "others.push(call('workspace_scan', {workspaceId: " + workspace + "}));\n"
                          "others.push(call('workspace_scan_cached', {workspaceId: " + workspace + "}));"});
}

// The AI readiness read while Codex takes three seconds to answer its sign-in check.
void BM_ReadBehindASlowReadinessRead(benchmark::State& state) {
  bv::test::FakeCodex codex(std::getenv("HOME"));
  codex.script({{"version", {{"stdout", "codex-cli 0.46.0\n"}}},
                {"loginStatus", {{"stdout", "Logged in using ChatGPT\n"}, {"sleep", 3}}}});
  run_read_behind(state, {"", "ai_provider_config_get", &g_read_behind_readiness_ms, &g_readiness_ahead_ms});
}

// Lets local commands run in the workspace: trusted, and the policy that runs approved commands.
bool allow_local_commands() {
  const json done = page(
      "const call = (command, args) => window.webkit.messageHandlers.brimvale.postMessage({command, args})"
      "  .then(text => JSON.parse(text));\n"
      "await call('workspace_trust_save', {workspaceId: " + json(g_workspace_id).dump() +
      ", trustedForLocalExecution: true});\n"
      "const policy = await call('execution_policy_get', {});\n"
      "await call('execution_policy_save', {policy: {...policy, mode: 'approvedLocal'}});\n"
      "return true;");
  return done == true;
}

void run_benchmarks(bv::GtkShell& shell) {
  g_shell = &shell;
  static bv::WindowProbe probe(shell);
  g_probe = &probe;
  const json opened = page("return JSON.parse(await window.webkit.messageHandlers.brimvale.postMessage("
                           "{command: 'workspace_open', args: {path: " + json(g_repo.string()).dump() + "}}));");
  if (!opened.is_object()) {
    shell.quit(1);
    return;
  }
  g_workspace_id = opened["id"];
  // One scan first, so that every measured one finds git's index as fresh as the last left it.
  page("await " + scan_call() + "; return true;");

  if (!allow_local_commands()) {
    shell.quit(1);
    return;
  }

  const auto add = [](const char* name, void (*fn)(benchmark::State&), int iterations, int repetitions) {
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(iterations)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
  };
  add("ScanThroughTheBridge", BM_ScanThroughTheBridge, 10, 5);
  add("ReadAlone", BM_ReadAlone, 10, 5);
  add("ReadBehindAScan", BM_ReadBehindAScan, 10, 5);
  add("ReadBehindALocalCommandAndADecision", BM_ReadBehindALocalCommandAndADecision, 3, 3);
  add("ReadBehindScansOfABusyWorkspace", BM_ReadBehindScansOfABusyWorkspace, 3, 3);
  add("ReadBehindASlowReadinessRead", BM_ReadBehindASlowReadinessRead, 3, 3);
  benchmark::RunSpecifiedBenchmarks();

  const double bridge = median(g_bridge_ms), native = median(g_native_ms);
  std::printf("\nmedian scan through the bridge %.2f ms, native %.2f ms (%.2fx); median of the paired ratios %.2fx\n",
              bridge, native, native > 0 ? bridge / native : 0.0, median(g_ratios));
  const double alone = median(g_read_alone_ms);
  std::printf("median audit_event_list with nothing running %.2f ms\n", alone);
  const auto behind = [&](const char* what, const std::vector<double>& read, const std::vector<double>& ahead) {
    std::printf("median audit_event_list behind %s %.2f ms (%+.2f ms against nothing running), what ran ahead %.2f ms\n",
                what, median(read), median(read) - alone, median(ahead));
  };
  behind("a scan", g_read_behind_scan_ms, g_scan_ahead_ms);
  behind("an approved command and a decision on another action", g_read_behind_local_ms, g_local_ahead_ms);
  behind("a scan and the cached scan of a busy workspace", g_read_behind_busy_scans_ms, g_busy_ahead_ms);
  behind("a readiness read of a slow Codex", g_read_behind_readiness_ms, g_readiness_ahead_ms);
  std::fflush(stdout);
  shell.quit(0);
}

// A generated monorepo of about 2,800 files, committed, with one changed and one new file.
fs::path generated_repository(const fs::path& root) {
  bv::bench::generate_synthetic_repository(root, bv::bench::SyntheticRepoShape{});
  fs::remove_all(root / ".git");
  const std::string in = "cd '" + root.string() + "' && GIT_CONFIG_NOSYSTEM=1 ";
  if (std::system((in + "git init -q -b main && " + in + "git add -A && " + in +
                   "git -c user.name=Bench -c user.email=bench@example.com commit -q -m init")
                      .c_str()) != 0) {
    std::fprintf(stderr, "bridge_bench: git failed\n");
    std::exit(1);
  }
  bv::bench::write_text(root / "NOTES.md", "wip\n");
  bv::bench::write_text(root / "README.md", "# repo, edited\n");
  return root;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [benchmark flags] [FOLDER]\n", argv[0]);
    return 2;
  }
  static bv::test::TempHome home;
  static bv::test::XvfbDisplay display(1920, 1080);
  if (!display.ok()) {
    std::fprintf(stderr, "bridge_bench: Xvfb did not start\n");
    return 1;
  }
  setenv("DISPLAY", display.name().c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  setenv("GDK_BACKEND", "x11", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  g_repo = argc == 2 ? fs::canonical(argv[1]) : generated_repository(home.root() / "monorepo");

  bv::StartupOptions options;
  options.on_ready = run_benchmarks;
  bv::run(std::move(options));
}
