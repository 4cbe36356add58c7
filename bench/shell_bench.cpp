// Dispatch cost of a synchronous command, and the cost of reading, writing and appending to a
// full audit log of 500 events. The append is measured twice in the same run: as the application
// does it (the codec writes the text straight from the records) and as it was done before (the
// records turned into a JSON tree first, which nlohmann-json then printed); same bytes on disk.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "core/list_cap.hpp"

#include "desktop/app/all_commands.hpp"
#include "desktop/shell/app_state.hpp"
#include "core/text.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "desktop/app/headless_services.hpp"
#include "desktop/shell/state_files.hpp"
#include "tests/support/temp_data_dir.hpp"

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
  bv::test::TempDataDir home;
  fill_audit_log();
  for (auto _ : s) benchmark::DoNotOptimize(bv::read_audit_events());
}
BENCHMARK(BM_ReadFullAuditLog)->Unit(benchmark::kMicrosecond);

// Serialising and replacing the whole file, without the read that an append does first.
void BM_WriteFullAuditLog(benchmark::State& s) {
  bv::test::TempDataDir home;
  auto events = full_audit_log();
  const bv::StateFile<std::vector<bv::AuditEvent>> file{bv::state_files::audit_events};
  for (auto _ : s) benchmark::DoNotOptimize(file.write(events));
}
BENCHMARK(BM_WriteFullAuditLog)->Unit(benchmark::kMicrosecond);

void BM_AppendToFullAuditLog(benchmark::State& s) {
  bv::test::TempDataDir home;
  fill_audit_log();
  for (auto _ : s) {
    auto r = bv::append_audit_event({bv::audit_event_id("execution", "act-x"), bv::AuditEventKind::executionDryRun,
                                     "ws-0123456789abcdef", std::nullopt, "act-x", "Recorded a dry run.",
                                     bv::unix_timestamp()});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AppendToFullAuditLog)->Unit(benchmark::kMicrosecond);

// The same append with the encoding of before: read, merge, cap, then print through a JSON tree.
void BM_AppendToFullAuditLogThroughTree(benchmark::State& s) {
  bv::test::TempDataDir home;
  fill_audit_log();
  const bv::StateFile<std::vector<bv::AuditEvent>> file{bv::state_files::audit_events};
  for (auto _ : s) {
    bv::AuditEvent event{bv::audit_event_id("execution", "act-x"), bv::AuditEventKind::executionDryRun,
                         "ws-0123456789abcdef", std::nullopt, "act-x", "Recorded a dry run.", bv::unix_timestamp()};
    auto held = file.lock();
    auto stored = file.read(*held);
    std::vector<std::pair<bv::AuditEvent, bool>> all;
    for (auto& e : *stored) all.emplace_back(std::move(e), false);
    all.emplace_back(std::move(event), true);
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.first.created_at > b.first.created_at; });
    bv::trim_to_cap_sparing(all, bv::kAuditEventCap, [](const auto& tagged) { return tagged.second; });
    stored->clear();
    for (auto& tagged : all) stored->push_back(std::move(tagged.first));
    std::string text = bv::to_json(*stored).dump(2, ' ', false, bv::Json::error_handler_t::replace);
    benchmark::DoNotOptimize(bv::write_state_text(*held, "audit events", text));
  }
}
BENCHMARK(BM_AppendToFullAuditLogThroughTree)->Unit(benchmark::kMicrosecond);

// Printing the full log alone, both ways.
void BM_EncodeFullAuditLog(benchmark::State& s) {
  auto events = full_audit_log();
  for (auto _ : s) benchmark::DoNotOptimize(bv::write_pretty(events));
}
BENCHMARK(BM_EncodeFullAuditLog)->Unit(benchmark::kMicrosecond);

void BM_EncodeFullAuditLogThroughTree(benchmark::State& s) {
  auto events = full_audit_log();
  for (auto _ : s)
    benchmark::DoNotOptimize(bv::to_json(events).dump(2, ' ', false, bv::Json::error_handler_t::replace));
}
BENCHMARK(BM_EncodeFullAuditLogThroughTree)->Unit(benchmark::kMicrosecond);

}  // namespace
