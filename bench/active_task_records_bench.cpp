// A full list of 100 patch previews, six 8 KB diffs each (about 5 MB): fetching one preview and
// saving one, each beside its baseline on the same text in the same run. A fetch should cost at
// most twice nlohmann's parse of the text; a save at most twice nlohmann's parse and dump plus
// the atomic write of the same bytes.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "desktop/active_task/records/identifiers.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/shell/state_files.hpp"
#include "tests/support/active_task_samples.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace {

// About 8 KB of unified diff with the characters that need escaping in JSON.
std::string diff_of(int file) {
  std::string diff = "--- a/src/module" + std::to_string(file) + ".ts\n+++ b/src/module" + std::to_string(file) +
                     ".ts\n@@ -1,120 +1,120 @@\n";
  for (int line = 0; diff.size() < 8 * 1024; ++line)
    diff += (line % 3 == 0 ? "-" : "+") + std::string("\tconst value") + std::to_string(line) +
            " = compute(\"key\", " + std::to_string(line * 7) + "); // \\ path ü\n";
  return diff;
}

std::vector<bv::ActiveTaskPatchPreview> full_list() {
  std::vector<bv::ActiveTaskPatchPreview> list;
  for (int i = 0; i < 100; ++i) {
    auto preview = bv::test::sample_patch_preview(
        *bv::active_task_patch_preview_id("u1", "PVTI_" + std::to_string(i), "ws-0123456789abcdef"),
        1'765'500'000u - static_cast<unsigned>(i));
    preview.files.clear();
    for (int f = 0; f < 6; ++f) preview.files.push_back(bv::test::sample_file_change(diff_of(f)));
    list.push_back(std::move(preview));
  }
  return list;
}

struct FullList {
  bv::test::TempDataDir home;
  std::vector<bv::ActiveTaskPatchPreview> list = full_list();
  std::filesystem::path path = *bv::state_files::active_task_patch_previews.path();
  std::string text = bv::write_pretty(list);
  FullList() { (void)bv::write_state_text(path, "active task patch previews", text); }
};

void BM_FetchBaselineNlohmannParse(benchmark::State& s) {
  FullList f;
  for (auto _ : s) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(f.text));
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.text.size()));
}
BENCHMARK(BM_FetchBaselineNlohmannParse)->Unit(benchmark::kMillisecond);

// What github_active_task_patch_preview_get does: build the id, read the list, answer the entry.
void BM_FetchPatchPreview(benchmark::State& s) {
  FullList f;
  for (auto _ : s) {
    auto id = bv::active_task_patch_preview_id("u1", "PVTI_99", "ws-0123456789abcdef");
    auto list = bv::read_active_task_patch_previews();
    const auto* found = bv::find_active_task_artifact(*list, *id);
    benchmark::DoNotOptimize(bv::write_compact(*found));
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.text.size()));
}
BENCHMARK(BM_FetchPatchPreview)->Unit(benchmark::kMillisecond);

void BM_SaveBaselineParseDumpWrite(benchmark::State& s) {
  FullList f;
  for (auto _ : s) {
    auto value = nlohmann::ordered_json::parse(f.text);
    auto out = value.dump(2);
    benchmark::DoNotOptimize(bv::write_state_text(f.path, "active task patch previews", out));
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.text.size()));
}
BENCHMARK(BM_SaveBaselineParseDumpWrite)->Unit(benchmark::kMillisecond);

// Replacing one stored preview in the full list (the list stays at 100).
void BM_SavePatchPreview(benchmark::State& s) {
  FullList f;
  auto preview = f.list[50];
  for (auto _ : s) benchmark::DoNotOptimize(bv::save_active_task_patch_preview(preview));
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.text.size()));
}
BENCHMARK(BM_SavePatchPreview)->Unit(benchmark::kMillisecond);

}  // namespace
