// The cost of one child process run: the full runner (pipes, polling, reaping) against a bare
// posix_spawn and waitpid of the same program.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "automation/process.hpp"

// Each benchmark builds its arguments before the timed loop, so an iteration covers only starting
// a child and collecting its result; the bare spawn hands this environment on to its child.
extern char** environ;

namespace {

void BM_RunProcessTrue(benchmark::State& state) {
  bv::ProcessSpec spec;
  spec.program = "true";
  spec.output_cap = 65536;
  spec.timeout = std::chrono::seconds(60);
  for (auto _ : state) {
    auto result = bv::run_process(spec);
    if (!result || result->exit_code != 0) state.SkipWithError("true did not run");
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RunProcessTrue)->Unit(benchmark::kMicrosecond);

void BM_RunProcessPrintfCaptured(benchmark::State& state) {
  bv::ProcessSpec spec;
  spec.program = "printf";
  // The doubled backslash leaves \n for printf itself to turn into a newline, so the child writes
  // 17 bytes.
  spec.args = {"%s\\n", "a line of output"};
  for (auto _ : state) {
    auto result = bv::run_process(spec);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_RunProcessPrintfCaptured)->Unit(benchmark::kMicrosecond);

void BM_PlainSpawnWaitTrue(benchmark::State& state) {
  // posix_spawn does not search PATH, so it needs the full path.
  char program[] = "/usr/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("spawn failed");
      // Leaving here keeps a pid of -1 from waitpid, where it would mean any child.
      break;
    }
    int status = 0;
    // Reaping inside the loop leaves no zombies to pile up over the iterations.
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_PlainSpawnWaitTrue)->Unit(benchmark::kMicrosecond);

}  // namespace
