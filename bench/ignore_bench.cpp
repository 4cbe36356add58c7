// The ignore-file matcher: parsing, and matching realistic paths against a typical ".gitignore"
// and against a large generated one (the fast paths for plain names, extensions and anchored
// paths, and the general glob matcher).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "automation/ignore.hpp"
#include "bench/synthetic_repo.hpp"

namespace {

using namespace bv;

// Joins 8 directories with 16 names into 128 relative paths. Each directory carries its trailing
// slash, and the empty one yields the names at the root, such as "index.ts".
std::vector<std::string> sample_paths() {
  std::vector<std::string> paths;
  const char* dirs[] = {"",
                        "src/",
                        "src/components/",
                        "packages/pkg3/src/mod2/",
                        "docs/",
                        "packages/pkg1/generated/",
                        "tests/unit/",
                        "scripts/"};
  const char* names[] = {"index.ts",  "App.tsx",       "package.json", "README.md",
                         "debug.log", "important.log", "styles.css",   "x.generated.ts",
                         ".env",      ".env.local",    "main.pyc",     "build",
                         "notes.txt", "Cargo.toml",    "a.swp",        "mod.rs"};
  for (const char* d : dirs) {
    for (const char* n : names) paths.push_back(std::string(d) + n);
  }
  return paths;
}

// Builds 501 rules, one pattern shape per loop: 150 plain names, 150 extensions, 100 anchored
// paths, 100 globs of two kinds and one negation. By gitignore rules none of them matches a path
// from sample_paths, so the benchmark measures lookups that miss.
std::string large_gitignore() {
  std::string text;
  for (int i = 0; i < 150; ++i) text += "name" + std::to_string(i) + "\n";
  for (int i = 0; i < 150; ++i) text += "*.ext" + std::to_string(i) + "\n";
  for (int i = 0; i < 100; ++i) text += "/dir" + std::to_string(i) + "/file.txt\n";
  // For i = 7 this gives "pre7*-[a-f][0-9].tmp", which matches "pre7x-b3.tmp" but not
  // "pre7x-g3.tmp".
  for (int i = 0; i < 50; ++i) text += "pre" + std::to_string(i) + "*-[a-f][0-9].tmp\n";
  // "**" also spans zero directories: "src/gen3/a.ts" and "src/a/b/gen3/a.ts" both fit the rule
  // for i = 3.
  for (int i = 0; i < 50; ++i) text += "src/**/gen" + std::to_string(i) + "/*.ts\n";
  // In gitignore the last matching rule wins, so the negation has to follow "*.ext7" to bring back
  // a name like "keep1.ext7".
  text += "!keep*.ext7\n";
  return text;
}

// Takes rules that are already parsed and builds the paths before the loop, so only matching is
// timed.
void run_match(benchmark::State& state, const IgnoreRules& rules) {
  auto paths = sample_paths();
  std::size_t ignored = 0;
  for (auto _ : state) {
    for (const auto& p : paths) {
      if (rules.match(p, false) == IgnoreMatch::Ignore) ++ignored;
    }
  }
  // The count adds up over all iterations; it is used only to keep the match calls from being
  // optimised away.
  benchmark::DoNotOptimize(ignored);
  // One item is one path, 128 per iteration, so the reported rate is paths per second and can be
  // compared between rule sets.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}

void BM_MatchTypicalGitignore(benchmark::State& state) {
  run_match(state, IgnoreRules::parse(bench::kRootGitignore));
}
BENCHMARK(BM_MatchTypicalGitignore);

void BM_MatchLargeGitignore(benchmark::State& state) {
  run_match(state, IgnoreRules::parse(large_gitignore()));
}
BENCHMARK(BM_MatchLargeGitignore);

// Uses the same rules and paths as BM_MatchTypicalGitignore, so the gap between the two is the
// cost of match_with_parents over match. It has its own loop because run_match calls match.
void BM_MatchWithParents(benchmark::State& state) {
  IgnoreRules rules = IgnoreRules::parse(bench::kRootGitignore);
  auto paths = sample_paths();
  std::size_t ignored = 0;
  for (auto _ : state) {
    for (const auto& p : paths) {
      if (rules.match_with_parents(p, false) == IgnoreMatch::Ignore) ++ignored;
    }
  }
  benchmark::DoNotOptimize(ignored);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * paths.size()));
}
BENCHMARK(BM_MatchWithParents);

void BM_ParseTypicalGitignore(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(IgnoreRules::parse(bench::kRootGitignore));
}
BENCHMARK(BM_ParseTypicalGitignore);

void BM_ParseLargeGitignore(benchmark::State& state) {
  // Generated once outside the loop, so building the text does not count as parsing.
  std::string text = large_gitignore();
  for (auto _ : state) benchmark::DoNotOptimize(IgnoreRules::parse(text));
}
BENCHMARK(BM_ParseLargeGitignore);

// Many stars against a long name that almost matches: must stay linear, not exponential.
void BM_GlobManyStars(benchmark::State& state) {
  // The text has no "b", so the match must fail, yet each of the seven "*a" pairs could stop at
  // many of the 200 letters. A matcher that retried every combination would blow up here.
  std::string text(200, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(glob_matches("*a*a*a*a*a*a*a*b", text));
}
BENCHMARK(BM_GlobManyStars);

}  // namespace

