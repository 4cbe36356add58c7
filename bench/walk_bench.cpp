// The scan's file walk on a generated monorepo (a small one of a few thousand files and a large
// one of tens of thousands), beside a plain directory walk that reads the same metadata without
// any ignore rules: the difference is the cost of the ignore files.
//
// Set BRIMVALE_BENCH_TREE to a folder to walk that folder instead of the generated ones.
// For the median of several runs:
//   walk_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "automation/walk.hpp"
#include "bench/synthetic_repo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bv;

struct Tree {
  std::unique_ptr<bench::BenchTempDir> tmp;
  fs::path root;
};

const fs::path& tree(int size) {
  static Tree trees[2];
  Tree& t = trees[size];
  if (t.root.empty()) {
    if (const char* given = std::getenv("BRIMVALE_BENCH_TREE")) {
      t.root = fs::canonical(given);
    } else {
      t.tmp = std::make_unique<bench::BenchTempDir>();
      bench::SyntheticRepoShape shape;
      if (size == 1) {
        shape.packages = 40;
        shape.node_modules_packages = 400;
      }
      t.root = t.tmp->path();
      bench::generate_synthetic_repository(t.root, shape);
    }
  }
  return t.root;
}

WalkOptions options(std::size_t max_files) {
  WalkOptions o;
  o.max_files = max_files;
  return o;
}

void BM_CollectFiles(benchmark::State& state) {
  const fs::path& root = tree(static_cast<int>(state.range(0)));
  std::size_t files = 0;
  for (auto _ : state) {
    auto walk = collect_files(root, options(kScanMaxFiles));
    if (!walk) state.SkipWithError(walk.error().message().c_str());
    files = walk ? walk->files.size() : 0;
    benchmark::DoNotOptimize(walk);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_CollectFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_CollectFilesUncapped(benchmark::State& state) {
  const fs::path& root = tree(static_cast<int>(state.range(0)));
  std::size_t files = 0;
  for (auto _ : state) {
    auto walk = collect_files(root, options(std::numeric_limits<std::size_t>::max()));
    if (!walk) state.SkipWithError(walk.error().message().c_str());
    files = walk ? walk->files.size() : 0;
    benchmark::DoNotOptimize(walk);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_CollectFilesUncapped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Baseline: list every folder (except the skipped names), read each regular file's metadata and
// keep its relative path, size and modification time; no ignore files.
struct PlainEntry {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

void plain_walk(int dir_fd, std::string& rel, std::vector<PlainEntry>& out) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  std::size_t base = rel.size();
  while (dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    rel.resize(base);
    if (base > 0) rel += '/';
    rel += name;
    if (e->d_type == DT_DIR) {
      if (is_skipped_dir(name, true)) continue;
      int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd >= 0) plain_walk(fd, rel, out);
    } else if (e->d_type == DT_REG) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        out.push_back({rel, static_cast<std::uint64_t>(st.st_size),
                       st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec});
      }
    }
  }
  rel.resize(base);
  ::closedir(dir);
}

void BM_PlainWalk(benchmark::State& state) {
  const fs::path& root = tree(static_cast<int>(state.range(0)));
  std::size_t files = 0;
  for (auto _ : state) {
    std::vector<PlainEntry> entries;
    std::string rel;
    plain_walk(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), rel, entries);
    files = entries.size();
    benchmark::DoNotOptimize(entries);
  }
  state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_PlainWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

