// What serving the page costs the window shell: looking an asset up by path and decompressing
// it (the largest asset, the script module, and the small HTML document).
#include <benchmark/benchmark.h>

#include "desktop/config/assets.hpp"

namespace {

const bv::EmbeddedAsset* largest_asset() {
  const bv::EmbeddedAsset* largest = nullptr;
  for (const bv::EmbeddedAsset& asset : bv::embedded_assets()) {
    if (!largest || asset.size > largest->size) largest = &asset;
  }
  return largest;
}

void BM_LookupAsset(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(bv::find_asset("/index.html"));
}
BENCHMARK(BM_LookupAsset);

void BM_ServeIndexHtml(benchmark::State& s) {
  for (auto _ : s) {
    auto bytes = bv::decompress_asset(*bv::find_asset(bv::asset_key_for_path("/")));
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ServeIndexHtml);

void BM_ServeLargestAsset(benchmark::State& s) {
  const bv::EmbeddedAsset* asset = largest_asset();
  for (auto _ : s) {
    auto bytes = bv::decompress_asset(*asset);
    benchmark::DoNotOptimize(bytes);
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * static_cast<int64_t>(asset->size));
  s.SetLabel(std::string(asset->path));
}
BENCHMARK(BM_ServeLargestAsset);

}  // namespace
