// A whole workspace scan (walk, detectors, the two git queries) and the freshness check beside
// what other tools take on the same tree: `git status --porcelain` and `rg --files --hidden`.
// Every benchmark runs ten repetitions and reports their median (and mean and spread).
//
//   scan_bench [benchmark flags] [FOLDER]
//
// With FOLDER, that folder is measured. Without it, two synthetic monorepos are generated and
// committed as real Git repositories: a small one of a few thousand files and a large one of
// tens of thousands (nested .gitignore files, ignored output, a node_modules tree).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "automation/process.hpp"
#include "automation/scan.hpp"
#include "automation/scan_fingerprint.hpp"
#include "bench/synthetic_repo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bv;

struct Tree {
  std::string name;
  fs::path root;
};

std::vector<std::unique_ptr<bench::BenchTempDir>> g_temp_dirs;
std::vector<Tree> g_trees;

bool run_ok(const fs::path& root, std::vector<std::string> args) {
  auto spec = git_process_spec(root, std::move(args));
  spec.env_changes.push_back({"GIT_CONFIG_NOSYSTEM", "1"});
  auto r = run_process(spec);
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "git failed: %s\n", r ? r->stderr_text.c_str() : r.error().message.c_str());
    return false;
  }
  return true;
}

// A generated monorepo, made a real repository with everything not ignored committed.
fs::path synthetic_git_repository(bool large) {
  g_temp_dirs.push_back(std::make_unique<bench::BenchTempDir>());
  fs::path root = g_temp_dirs.back()->path();
  bench::SyntheticRepoShape shape;
  if (large) {
    shape.packages = 40;
    shape.node_modules_packages = 400;
  }
  bench::generate_synthetic_repository(root, shape);
  fs::remove_all(root / ".git");
  run_ok(root, {"init", "-q", "-b", "main"});
  bench::write_text(root / ".git" / "info" / "exclude", "# local\n*.local-notes\n");
  run_ok(root, {"add", "-A"});
  run_ok(root, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "init"});
  // One untracked and one changed file, as in a working copy in use.
  bench::write_text(root / "NOTES.md", "wip\n");
  bench::write_text(root / "README.md", "# repo, edited\n");
  return root;
}

void BM_Scan(benchmark::State& state, const Tree* tree) {
  std::size_t files = 0;
  for (auto _ : state) {
    auto scan = scan_workspace_path("ws-bench", tree->root);
    if (!scan) {
      state.SkipWithError(scan.error().message().c_str());
      break;
    }
    files = scan->files.size();
    benchmark::DoNotOptimize(scan);
  }
  state.counters["files"] = static_cast<double>(files);
}

void BM_FreshnessCheck(benchmark::State& state, const Tree* tree) {
  for (auto _ : state) {
    auto fp = workspace_fingerprint_path(tree->root);
    if (!fp) {
      state.SkipWithError(fp.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(fp);
  }
}

void BM_Program(benchmark::State& state, const Tree* tree, std::string program, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.cwd = tree->root;
  std::size_t lines = 0;
  for (auto _ : state) {
    auto r = run_process(spec);
    if (!r || r->exit_code != 0) {
      state.SkipWithError(("cannot run " + spec.program).c_str());
      break;
    }
    lines = static_cast<std::size_t>(std::count(r->stdout_text.begin(), r->stdout_text.end(), '\n'));
  }
  state.counters["lines"] = static_cast<double>(lines);
}

void register_tree(const Tree& tree) {
  auto add = [&](const std::string& what, auto&& fn) {
    benchmark::RegisterBenchmark((what + "/" + tree.name).c_str(), fn)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(10)
        ->ReportAggregatesOnly(true);
  };
  add("Scan", [&tree](benchmark::State& s) { BM_Scan(s, &tree); });
  add("FreshnessCheck", [&tree](benchmark::State& s) { BM_FreshnessCheck(s, &tree); });
  add("GitStatusPorcelain", [&tree](benchmark::State& s) {
    BM_Program(s, &tree, "git", {"-c", "core.fsmonitor=false", "status", "--porcelain"});
  });
  add("RipgrepFilesHidden", [&tree](benchmark::State& s) { BM_Program(s, &tree, "rg", {"--files", "--hidden"}); });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [benchmark flags] [FOLDER]\n", argv[0]);
    return 2;
  }
  g_trees.reserve(2);
  if (argc == 2) {
    g_trees.push_back({"given", fs::canonical(argv[1])});
  } else {
    g_trees.push_back({"small", synthetic_git_repository(false)});
    g_trees.push_back({"large", synthetic_git_repository(true)});
  }
  for (const auto& tree : g_trees) register_tree(tree);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_temp_dirs.clear();
  return 0;
}
