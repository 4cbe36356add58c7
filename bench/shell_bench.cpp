// Dispatch cost of a synchronous command, and the cost of reading, writing and appending to a
// full audit log of 500 events.
#include <benchmark/benchmark.h>

#include "desktop/app/all_commands.hpp"
#include "desktop/shell/app_state.hpp"
#include "core/text.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/app/headless_services.hpp"
#include "desktop/shell/state_files.hpp"
#include "tests/support/temp_home.hpp"

namespace {

void BM_DispatchAppHealth(benchmark::State& s) {
  bv::CommandTable table;
  bv::register_all_commands(table);
  bv::AppState state;
  bv::HeadlessServices services;
  bv::Dispatcher dispatcher(table, state, services);
  auto args = bv::json::parse(R"({"x":1})", bv::json::ParseMode::Value).value();
  for (auto _ : s) {
    std::string out;
    dispatcher.dispatch("app_health", bv::CallArgs{args, false}, [&](bv::Answer a) { out = std::move(a.payload); });
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DispatchAppHealth);

void BM_LookupCommandName(benchmark::State& s) {
  bv::CommandTable table;
  bv::register_all_commands(table);
  for (auto _ : s) benchmark::DoNotOptimize(table.find("audit_event_list"));
}
BENCHMARK(BM_LookupCommandName);

std::vector<bv::AuditEvent> full_audit_log() {
  std::vector<bv::AuditEvent> events;
  for (int i = 0; i < 500; ++i)
    events.push_back({"execution-act-" + std::to_string(i) + "-1765500000000000000", bv::AuditEventKind::executionLocalCommand,
                      "ws-0123456789abcdef", "plan-1", "act-" + std::to_string(i),
                      "Ran npm test in the workspace with exit code 0.", 1765500000u + static_cast<unsigned>(i)});
  return events;
}

void fill_audit_log() { (void)bv::append_audit_events(full_audit_log()); }

void BM_ReadFullAuditLog(benchmark::State& s) {
  bv::test::TempHome home;
  fill_audit_log();
  for (auto _ : s) benchmark::DoNotOptimize(bv::read_audit_events());
}
BENCHMARK(BM_ReadFullAuditLog)->Unit(benchmark::kMicrosecond);

// Serialising and replacing the whole file, without the read that an append does first.
void BM_WriteFullAuditLog(benchmark::State& s) {
  bv::test::TempHome home;
  auto events = full_audit_log();
  const bv::StateFile<std::vector<bv::AuditEvent>> file{bv::state_files::audit_events};
  for (auto _ : s) benchmark::DoNotOptimize(file.write(events));
}
BENCHMARK(BM_WriteFullAuditLog)->Unit(benchmark::kMicrosecond);

void BM_AppendToFullAuditLog(benchmark::State& s) {
  bv::test::TempHome home;
  fill_audit_log();
  for (auto _ : s) {
    auto r = bv::append_audit_event({bv::audit_event_id("execution", "act-x"), bv::AuditEventKind::executionDryRun,
                                     "ws-0123456789abcdef", std::nullopt, "act-x", "Recorded a dry run.",
                                     bv::unix_timestamp()});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AppendToFullAuditLog)->Unit(benchmark::kMicrosecond);

}  // namespace
