// The overhead of running one trivial structured command: the runner alone, the whole local
// execution (queue, policy and trust reads, the run, the execution record and the audit event),
// and a plain fork, exec and wait of the same program for comparison.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "automation/command_runner.hpp"
#include "core/action_records.hpp"
#include "desktop/actions/executors.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/state_files.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/trust.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace {

// The floor for the other two figures: each iteration starts one child and reaps it before the
// next, so no zombies pile up and only one child exists at a time.
void BM_PlainForkExecWaitTrue(benchmark::State& state) {
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      // execvp takes pointers to non-const char, so the name sits in a writable array instead of a
      // string literal.
      char program[] = "true";
      char* argv[] = {program, nullptr};
      ::execvp(program, argv);
      ::_exit(127);
    }
    // Only the parent gets here: the child either becomes the new program or leaves through _exit,
    // so it never runs the benchmark loop itself.
    if (pid < 0) {
      state.SkipWithError("fork failed");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PlainForkExecWaitTrue)->Unit(benchmark::kMicrosecond);

void BM_RunCommandInvocationTrue(benchmark::State& state) {
  bv::test::TempDir workspace;
  const bv::CommandInvocation command{"true", {}, std::nullopt};
  for (auto _ : state) {
    auto out = bv::run_command_invocation(workspace.path(), command, std::chrono::seconds(120));
    // The result is tested before it is dereferenced; a run that gives no result and one with a
    // non-zero exit code both end the benchmark, so a failed start is not timed as a quick
    // success.
    if (!out || out->exit_code != 0) {
      state.SkipWithError("true did not run");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RunCommandInvocationTrue)->Unit(benchmark::kMicrosecond);

void BM_LocalExecutionTrue(benchmark::State& state) {
  // Both directories are declared before the application state, so they are destroyed after it.
  bv::test::TempDataDir home;
  bv::test::TempDir workspace;
  bv::AppState app;
  auto summary = bv::open_and_remember_workspace(workspace.path(), app);
  // The short circuit keeps the id from being read when opening failed. The same id ties the trust
  // entry to the queue item below.
  if (!summary || !bv::save_workspace_trust(summary->id, true)) {
    state.SkipWithError("workspace setup failed");
    return;
  }
  bv::ExecutionPolicy policy;
  policy.mode = bv::ExecutionPolicyMode::approvedLocal;
  (void)bv::StateFile<bv::ExecutionPolicy>{bv::state_files::execution_policy}.write(policy);
  bv::ActionQueueItem item;
  // Must equal the id handed to action_execute_local in the loop.
  item.id = "bench";
  item.plan_id = "plan-bench";
  item.workspace_id = summary->id;
  item.action.id = "bench";
  item.action.title = "Run true";
  item.action.kind = bv::ActionKind::shellCommand;
  item.action.command_invocation = bv::CommandInvocation{"true", {}, std::nullopt};
  item.status = bv::ActionQueueStatus::approved;
  item.decision = bv::ApprovalDecision::approved;
  (void)bv::write_action_queue({item});
  for (auto _ : state) {
    // The queue is written once, before timing starts, so every iteration executes the same
    // approved item again. An error stops the benchmark with its own text.
    auto result = bv::action_execute_local(app, "bench");
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_LocalExecutionTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
