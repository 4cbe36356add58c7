// The workspace scan beside the tools a user would compare it with, on the same trees in the same
// run: `rg --files --hidden` followed by `git status --porcelain=v1 --branch`, both with this
// process's environment (the one the scan's own git children get).
//
//   scan_bench [benchmark flags] [FOLDER]
//
// Measured per tree:
//   Command   `workspace_scan` as the page calls it: the argument text parsed, the command
//             dispatched, the folder walked, git asked, the cache file written, the answer text made
//             (of a workspace the user trusts)
//   Untrusted the same command on a workspace the user has not trusted: git's children get the
//             workspace's own filter drivers neutralised (read from its plain configuration files;
//             a configuration only Git reads is listed once and kept while its files stay untouched)
//   FirstOpen Untrusted with the configuration rewritten (the same bytes) before each scan, so no
//             kept listing serves it, as on the first scan of a workspace
//   Baseline  rg + git status, one after the other
//   Engine    the scan alone (walk, detectors, git), without the command around it
// and, at the end, the median of Command over the median of Baseline for every tree, and of
// Untrusted and FirstOpen over Command.
//
// Without FOLDER these trees are generated and committed as real repositories:
//   monorepo  a front-end monorepo of about 2,800 files, one file changed and one untracked
//   cloned    a fresh `git clone` of it: every scan starts from the index as the clone wrote it
//             (its entries never refreshed)
//   touched   a clone whose every file gets a new modification time before each scan
//   large     about 100,000 files
// With FOLDER, only that folder is measured, as it is.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "automation/git_runner.hpp"
#include "automation/process.hpp"
#include "automation/scan.hpp"
#include "bench/synthetic_repo.hpp"
#include "core/codec.hpp"
#include "core/json.hpp"
#include "core/workspace_records.hpp"
#include "desktop/app/all_commands.hpp"
#include "desktop/app/headless_services.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/dispatcher.hpp"
#include "tests/support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bv;

// Puts a tree back into the state each measured run starts from (outside the timing).
using Reset = std::function<void()>;

struct Tree {
  std::string name;
  fs::path root;
  Reset reset = [] {};
  std::string workspace_id;
};

std::vector<std::unique_ptr<bench::BenchTempDir>> g_temp_dirs;
std::vector<Tree> g_trees;

fs::path new_temp_dir() {
  g_temp_dirs.push_back(std::make_unique<bench::BenchTempDir>());
  return g_temp_dirs.back()->path();
}

void git(const fs::path& cwd, std::vector<std::string> args) {
  ProcessSpec spec;
  spec.program = "git";
  spec.args = std::move(args);
  spec.cwd = cwd;
  auto r = run_process(spec);
  if (!r || r->exit_code != 0) {
    std::fprintf(stderr, "git failed: %s\n", r ? r->stderr_text.c_str() : r.error().message.c_str());
    std::exit(1);
  }
}

// A generated monorepo, everything not ignored committed, then one file changed and one added.
fs::path committed_monorepo(const bench::SyntheticRepoShape& shape) {
  fs::path root = new_temp_dir();
  bench::generate_synthetic_repository(root, shape);
  fs::remove_all(root / ".git");
  git(root, {"init", "-q", "-b", "main"});
  bench::write_text(root / ".git" / "info" / "exclude", "# local\n*.local-notes\n");
  git(root, {"add", "-A"});
  git(root, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "init"});
  git(root, {"remote", "add", "origin", "https://github.com/example/monorepo.git"});
  bench::write_text(root / "NOTES.md", "wip\n");
  bench::write_text(root / "README.md", "# repo, edited\n");
  return root;
}

fs::path fresh_clone(const fs::path& from) {
  fs::path root = new_temp_dir() / "clone";
  git(from, {"clone", "-q", "--no-hardlinks", from.native(), root.native()});
  return root;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every run starts from the index exactly as the clone wrote it.
Reset restore_index(const fs::path& root) {
  auto bytes = std::make_shared<std::string>(read_bytes(root / ".git" / "index"));
  return [root, bytes] { bench::write_text(root / ".git" / "index", *bytes); };
}

// Every run starts after each file outside ".git" got a new modification time.
Reset touch_every_file(const fs::path& root) {
  auto files = std::make_shared<std::vector<fs::path>>();
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files->push_back(it->path());
  }
  auto next = std::make_shared<std::time_t>(std::time(nullptr));
  return [files, next] {
    ++*next;  // a second later than the previous touch, so git always sees a change
    const timespec times[2] = {{*next, 0}, {*next, 0}};
    for (const auto& f : *files) ::utimensat(AT_FDCWD, f.c_str(), times, 0);
  };
}

// ---- the measured runs ------------------------------------------------------------------------

struct App {
  CommandTable table;
  AppState state;
  HeadlessServices services;
  std::unique_ptr<Dispatcher> dispatcher;

  App() {
    register_all_commands(table);
    dispatcher = std::make_unique<Dispatcher>(table, state, services);
  }

  // The page's call: the argument object as text, the answer as text.
  Answer call(std::string_view command, const std::string& args_text) {
    Answer answer;
    auto args = json::parse(args_text, json::ParseMode::Value);
    if (!args || !dispatcher->dispatch(command, CallArgs{std::move(*args), false}, [&](Answer a) { answer = std::move(a); }))
      return Answer{false, "cannot dispatch"};
    return answer;
  }
};

App* g_app = nullptr;
// What the application state's trust check answers for every workspace.
bool g_trusted = true;

std::string json_string(std::string_view text) { return write_compact(std::string(text)); }

// Writes the repository's configuration file again, in place, with the bytes it holds.
void rewrite_config(const Tree& tree) {
  const fs::path config = tree.root / ".git" / "config";
  std::string bytes;
  {
    std::ifstream in(config, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::ofstream out(config, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void measure_scan_command(benchmark::State& state, Tree* tree, bool rewrite = false) {
  const std::string args = "{\"workspaceId\":" + json_string(tree->workspace_id) + "}";
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tree->reset();
    if (rewrite) rewrite_config(*tree);
    state.ResumeTiming();
    Answer answer = g_app->call("workspace_scan", args);
    if (!answer.ok) {
      state.SkipWithError(answer.payload.c_str());
      break;
    }
    bytes = answer.payload.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_Command(benchmark::State& state, Tree* tree) {
  g_trusted = true;
  measure_scan_command(state, tree);
}

void BM_Untrusted(benchmark::State& state, Tree* tree) {
  g_trusted = false;
  measure_scan_command(state, tree);
  g_trusted = true;
}

void BM_FirstOpen(benchmark::State& state, Tree* tree) {
  g_trusted = false;
  measure_scan_command(state, tree, true);
  g_trusted = true;
}

void BM_Engine(benchmark::State& state, Tree* tree) {
  std::size_t files = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tree->reset();
    state.ResumeTiming();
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

bool run_tool(const fs::path& cwd, std::string program, std::vector<std::string> args, std::size_t& lines) {
  ProcessSpec spec;
  spec.program = std::move(program);
  spec.args = std::move(args);
  spec.cwd = cwd;
  auto r = run_process(spec);
  if (!r || r->exit_code != 0) return false;
  lines = static_cast<std::size_t>(std::count(r->stdout_text.begin(), r->stdout_text.end(), '\n'));
  return true;
}

void BM_Baseline(benchmark::State& state, Tree* tree) {
  std::size_t files = 0, status_lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    tree->reset();
    state.ResumeTiming();
    if (!run_tool(tree->root, "rg", {"--files", "--hidden"}, files) ||
        !run_tool(tree->root, "git", {"status", "--porcelain=v1", "--branch"}, status_lines)) {
      state.SkipWithError("cannot run rg or git");
      break;
    }
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["status_lines"] = static_cast<double>(status_lines);
}

void register_tree(Tree& tree, int repetitions) {
  auto add = [&](const std::string& what, void (*fn)(benchmark::State&, Tree*)) {
    benchmark::RegisterBenchmark((what + "/" + tree.name).c_str(), fn, &tree)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
  };
  add("Command", BM_Command);
  add("Untrusted", BM_Untrusted);
  if (fs::is_regular_file(tree.root / ".git" / "config")) add("FirstOpen", BM_FirstOpen);
  add("Baseline", BM_Baseline);
  add("Engine", BM_Engine);
}

// Prints what the console reporter prints, then Command over Baseline (medians) per tree.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.aggregate_name != "median" || run.error_occurred) continue;
      medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const Tree& tree : g_trees) {
      auto command = medians_.find("Command/" + tree.name);
      auto baseline = medians_.find("Baseline/" + tree.name);
      if (command == medians_.end() || baseline == medians_.end() || baseline->second <= 0) continue;
      std::printf("ratio %-10s workspace_scan %8.2f ms / rg + git status %8.2f ms = %.2fx\n", tree.name.c_str(),
                  command->second, baseline->second, command->second / baseline->second);
    }
    for (const char* what : {"Untrusted", "FirstOpen"}) {
      for (const Tree& tree : g_trees) {
        auto command = medians_.find("Command/" + tree.name);
        auto untrusted = medians_.find(std::string(what) + "/" + tree.name);
        if (command == medians_.end() || untrusted == medians_.end() || command->second <= 0) continue;
        std::printf("ratio %-10s %-9s scan %8.2f ms / trusted scan %8.2f ms = %.2fx\n", tree.name.c_str(), what,
                    untrusted->second, command->second, untrusted->second / command->second);
      }
    }
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [benchmark flags] [FOLDER]\n", argv[0]);
    return 2;
  }
  bv::test::TempHome home;  // the scan cache goes to a data folder of its own
  App app;
  app.state.git_trust = [](const fs::path&) { return g_trusted; };
  g_app = &app;
  if (argc == 2) {
    g_trees.push_back({"given", fs::canonical(argv[1])});
  } else {
    bench::SyntheticRepoShape monorepo;
    monorepo.packages = 7;  // 7 x 8 x 50 sources and the root files: about 2,800 files
    fs::path base = committed_monorepo(monorepo);
    g_trees.push_back({"monorepo", base});
    fs::path cloned = fresh_clone(base);
    g_trees.push_back({"cloned", cloned, restore_index(cloned)});
    fs::path touched = fresh_clone(base);
    g_trees.push_back({"touched", touched, touch_every_file(touched)});
    bench::SyntheticRepoShape large;
    large.packages = 250;  // 250 x 8 x 50: about 100,000 files
    large.node_modules_packages = 400;
    g_trees.push_back({"large", committed_monorepo(large)});
  }
  for (Tree& tree : g_trees) {
    Answer opened = app.call("workspace_open", "{\"path\":" + json_string(tree.root.native()) + "}");
    std::expected<WorkspaceSummary, std::string> summary = std::unexpected(opened.payload);
    if (opened.ok) summary = read_text<WorkspaceSummary>(opened.payload);
    if (!summary) {
      std::fprintf(stderr, "cannot open %s: %s\n", tree.root.c_str(), summary.error().c_str());
      return 1;
    }
    tree.workspace_id = summary->id;
    register_tree(tree, tree.name == "large" ? 5 : 10);
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  g_temp_dirs.clear();
  return 0;
}
