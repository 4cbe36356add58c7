// The cost of one schema-bound Codex run beside the bare children it starts. The fake tool
// answers at once, so the difference is the runtime's own work: locating the tool, the sign-in
// check, the schema and output files, and noticing the end of each child without waiting out a
// poll interval.
#include <benchmark/benchmark.h>

#include "automation/process.hpp"
#include "desktop/drafting/codex_runtime.hpp"
#include "tests/support/fake_codex.hpp"
#include "tests/support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAnswer = R"({"summary":"Done"})";

struct Setup {
  bv::test::TempHome home;
  bv::test::FakeCodex fake{home.root()};
  bv::CodexRuntime runtime;  // the application's limits and poll interval
  std::vector<bv::CompletionMessage> messages{{bv::AiRole::system, "Be brief."}, {bv::AiRole::user, "Summarise."}};

  Setup() {
    fake.signed_in({{"answer", kAnswer}});
    runtime.candidates = {fake.executable()};
  }
};

void BM_CompleteCodexWithSchema(benchmark::State& state) {
  Setup s;
  const bv::Json schema = bv::Json::object();
  for (auto _ : state) {
    auto answer = bv::complete_codex_with_schema(s.runtime, s.home.root(), s.messages, "work-plan", schema);
    if (!answer || answer->content != kAnswer) {
      state.SkipWithError(answer ? "unexpected answer" : answer.error().c_str());
      break;
    }
    s.fake.clear_log();
  }
}
BENCHMARK(BM_CompleteCodexWithSchema)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same three children (`--version`, `login status`, the run with its prompt), each started
// and awaited with run_process directly.
void BM_PlainRunProcessOfItsChildren(benchmark::State& state) {
  Setup s;
  const fs::path schema = s.home.root() / "schema.json";
  const fs::path output = s.home.root() / "output.json";
  bv::test::write_file(schema, "{}");
  const std::string prompt = bv::codex_prompt(s.messages);
  auto spec = [&](std::vector<std::string> args, std::optional<std::string> input) {
    bv::ProcessSpec p;
    p.program = s.fake.executable().string();
    p.args = std::move(args);
    p.stdin_data = std::move(input);
    return p;
  };
  const std::vector<bv::ProcessSpec> children{
      spec({"--version"}, std::nullopt), spec({"login", "status"}, std::nullopt),
      spec(bv::codex_exec_arguments(s.home.root(), schema, output), prompt)};
  for (auto _ : state) {
    for (const auto& child : children) {
      auto run = bv::run_process(child);
      if (!run || run->exit_code != 0) {
        state.SkipWithError("a child failed");
        break;
      }
    }
    s.fake.clear_log();
  }
}
BENCHMARK(BM_PlainRunProcessOfItsChildren)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
