// Queuing a patch preview as the page does it, beside git's own check of the same text, over 1, 5
// and 20 changed files, and over one file in a wide repository (a folder of 30,000 files beside
// 30,000 at the top of the work tree). Each iteration runs, one right after the other so that all three see the
// same load on the machine:
//  - `git apply --check -` of the preview's joined diff in the repository (git's own check, a
//    fresh git process as a user would run it);
//  - the queue's check in this process (`validate_patch_preview_size` and
//    `validate_patch_preview_against_workspace`: the headers, git's run on copies of the files,
//    its listing judged and its result held against what each file's diff shows);
//  - `github_active_task_patch_preview_queue` with the preview as the page sends it, through a
//    warm `brimvale-invoke --lines` process in a temporary home with the workspace trusted: the
//    check, then the action and the preview saved, the answer back on the pipe.
// Beside them, the queue's check of a one-file preview of about 1 MB (every line of a 1 MB file
// changed) against git's check of it; the queue refuses a diff that large, so it is not queued.
// Every iteration queues a preview of its own (its own id, so its own action) into the state as
// it was before the first one: each call does the whole work of a first queuing, and no file grows
// from one iteration to the next. The last lines print the medians and the ratios to git's check.
// A figure of a slow, loaded machine fails nothing; a preview that the queue refuses does.
//
// Targets: the queue call at most 2x git's check, the check at most 1.5x. Measured on a shared
// machine of eight cores (a process start there costs 5 to 18 ms, the first touch of a page 10 to
// 15 us, an fsync 1 to 4 ms), medians of one run each, quiet: the check 1.0x to 1.15x for 1 and 5
// files, 1.1x to 1.4x for 20 and 1.0x to 1.15x for the 1 MB diff; the queue call 1.2x to 1.5x
// for 1 and 5 files and 1.3x to 1.7x for 20. Before the programs kept the memory they free, and
// before the check read and copied the files while git starts, the check of 20 files took 1.3x to
// 1.6x and of the 1 MB diff 1.45x to 1.75x, and the queue call of 20 files 1.7x to 2.2x.
// The wide case costs what the 20-file case costs (measured on the same machine loaded by other
// builds, load 12: the check 1.8x, the queue call 2.8x for both); while the copy folder linked
// every entry of the top and of the folders above a patch path, its check made 60,001 links and
// the queue call took 1.4 to 2.6 s. git's reading of its settings is kept while no configuration
// file changes: asked every time, it doubled the check of one file. The index's answer for a
// preview's paths is kept while the index file stays the same, as it does between the checks of one
// preview (listed, queued, run): read anew, the wide index of 60,001 entries (4.8 MB) takes 1.5 to
// 3 ms, which made the wide check 2x git's. A replaced state file is let go after the rename on a
// thread of its own: freeing it took 1 to 3 ms of each of the queue's three writes on a file system
// that discards freed blocks at once, as this machine's does.
//
//   queue_bench [benchmark flags]

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec.hpp"
#include "core/process_memory.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "bench/module_changes.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/invoker.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace bv;
using J = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr int kMostFiles = 20;
// The wide repository's row, after the counts of files: one changed file in a folder of 30,000
// files beside 30,000 at the top.
constexpr int kWide = 60001;
constexpr int kWideEntries = 30000;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The git that PATH names, found once so that no run of it pays for the search.
const std::string& git_program() {
  static const std::string found = [] {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
      const size_t colon = dirs.find(':');
      const fs::path candidate = fs::path(dirs.substr(0, colon)) / "git";
      if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
      dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    }
    return std::string("/usr/bin/git");
  }();
  return found;
}

// `git apply --check -` in `repo` with `patch` on its standard input; its exit code, or -1.
int git_apply_check(const fs::path& repo, const std::string& patch) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, repo.c_str());
  const char* argv[] = {"git", "apply", "--check", "-", nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, git_program().c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return -1;
  }
  // git reads the whole patch before it writes a word, so the patch goes first, then the output.
  size_t at = 0;
  while (at < patch.size()) {
    const ssize_t n = write(in[1], patch.data() + at, patch.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  close(in[1]);
  char buffer[4096];
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A repository of 20 files of 200 lines each, and each file's diff that changes two places in it,
// as git writes it; and a file of about 1 MB with the diff that changes every line of it. The
// working copy is left as committed.
struct Repository {
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  std::vector<ActiveTaskPatchFileChange> files;
  ActiveTaskPatchFileChange big;
  fs::path wide = box.clone("wide");
  std::vector<ActiveTaskPatchFileChange> wide_files;

  Repository() {
    make_wide();
    box.git(repo, {"switch", "--quiet", "-c", "feature/login"});
    std::string big_file, body;
    int lines = 0;
    while (body.size() < 1024 * 1024) {
      const std::string line = "line " + std::to_string(lines) + " of the generated file with some text";
      big_file += line + "\n";
      body += "-" + line + "\n+" + line + " changed\n";
      ++lines;
    }
    box.commit_file(repo, "big.txt", big_file, "Big");
    const std::string range = "1," + std::to_string(lines);
    big = {"big.txt", ActiveTaskPatchChangeType::modify, "Change big.txt",
           "diff --git a/big.txt b/big.txt\n--- a/big.txt\n+++ b/big.txt\n@@ -" + range + " +" + range + " @@\n" + body,
           ActionRisk::low};
    for (int f = 0; f < kMostFiles; ++f) {
      files.push_back(bench::committed_module_change(box, repo, f, "Change src/module " + std::to_string(f) + ".c"));
    }
    box.git(repo, {"checkout", "--quiet", "--", "."});
  }

  // 30,000 files at the top and 30,000 in "src", committed, and the change of one file in "src".
  void make_wide() {
    box.git(wide, {"switch", "--quiet", "-c", "feature/login"});
    fs::create_directories(wide / "src");
    char name[32];
    for (int i = 0; i < kWideEntries; ++i) {
      std::snprintf(name, sizeof name, "t%05d.txt", i);
      test::write_file(wide / name, "top\n");
      std::snprintf(name, sizeof name, "src/w%05d.txt", i);
      test::write_file(wide / name, "wide\n");
    }
    box.git(wide, {"add", "--all"});
    box.git(wide, {"commit", "--quiet", "-m", "Wide"});
    wide_files.push_back(bench::committed_module_change(box, wide, 0, "Change src/module 0.c"));
    box.git(wide, {"checkout", "--quiet", "--", "."});
  }
};

// The preview of the first `count` files as the page holds it before it is queued; `row` names it.
ActiveTaskPatchPreview preview_of(const std::string& workspace, const std::vector<ActiveTaskPatchFileChange>& all,
                                  int count, int serial, int row = 0) {
  if (row == 0) row = count;
  ActiveTaskPatchPreview p;
  p.id = "active-task-patch-preview-bench-" + std::to_string(row) + "-" + std::to_string(serial);
  p.user_id = "user-1";
  p.project_item_id = "PVTI_7";
  p.workspace_id = workspace;
  p.repository_full_name = "Acme/Widget";
  p.issue_number = 7;
  p.issue_title = "Fix the login form";
  p.branch_name = "feature/login";
  p.implementation_proposal_id = "active-task-implementation-bench";
  // The action's id is drawn from this, so every preview queues an action of its own.
  p.implementation_action_id = workspace + "-implementation-" + std::to_string(row) + "-" + std::to_string(serial);
  p.summary = "A generated change.";
  p.files.assign(all.begin(), all.begin() + count);
  p.source = ActiveTaskWorkPlanSource::aiProvider;
  p.ai_provider = AiProviderId::codex;
  p.ai_model = "gpt-5-codex";
  p.generated_at = 1700000000;
  return p;
}

// The bench's one repository, harness and workspace, and the state files the queue writes as they
// were before the first call.
struct Setup {
  Repository repository;
  test::TrustAllGitWorkspaces trusted_git;  // the in-process check runs git as the trusted workspace gets it
  test::Invoker invoker;
  std::string workspace;
  std::string wide_workspace;
  std::map<fs::path, std::optional<std::string>> saved;

  Setup() {
    workspace = open_trusted(repository.repo);
    wide_workspace = open_trusted(repository.wide);
    const fs::path data = repository.box.root() / ".local" / "share" / "Brimvale";
    for (const char* name : {"action-queue.json", "github-active-task-patch-previews.json", "audit-events.json"}) {
      const fs::path file = data / name;
      saved[file] = fs::exists(file) ? std::optional(test::read_file(file)) : std::nullopt;
    }
  }
  std::string open_trusted(const fs::path& folder) {
    J opened = invoker.call("workspace_open", {{"path", folder.string()}});
    if (!opened.contains("ok")) fail("workspace_open: " + opened.dump());
    std::string id = opened["ok"]["id"].get<std::string>();
    J trusted = invoker.call("workspace_trust_save", {{"workspaceId", id}, {"trustedForLocalExecution", true}});
    if (!trusted.contains("ok")) fail("workspace_trust_save: " + trusted.dump());
    return id;
  }
  // Puts the queue's state files back as they were before the first call.
  void restore() {
    for (const auto& [file, text] : saved) {
      if (text) test::write_file(file, *text);
      else fs::remove(file);
    }
  }
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "queue_bench: %s\n", why.c_str());
    std::exit(1);
  }
};

Setup* g_setup = nullptr;
bool g_failed = false;

struct Figures {
  std::vector<double> git_ms, check_ms, queue_ms, queue_ratios, check_ratios;
};
std::map<int, Figures> g_figures;

void BM_QueueBesideGitCheck(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Setup& s = *g_setup;
  Figures& figures = g_figures[count];
  const bool wide = count == kWide;
  const fs::path& repo = wide ? s.repository.wide : s.repository.repo;
  int serial = 0;
  for (auto _ : state) {
    s.restore();
    const ActiveTaskPatchPreview preview =
        wide ? preview_of(s.wide_workspace, s.repository.wide_files, 1, serial++, kWide)
             : preview_of(s.workspace, s.repository.files, count, serial++);
    const std::string patch = *combined_patch_preview_diff(preview.files);
    const J args = {{"preview", J::parse(write_compact(preview))}};

    auto t0 = Clock::now();
    const int git_exit = git_apply_check(repo, patch);
    const double git_ms = ms_since(t0);

    t0 = Clock::now();
    auto checked = validate_patch_preview_size(preview);
    if (checked) checked = validate_patch_preview_against_workspace(preview, repo);
    const double check_ms = ms_since(t0);

    t0 = Clock::now();
    const J queued = s.invoker.call("github_active_task_patch_preview_queue", args);
    const double queue_ms = ms_since(t0);

    std::string error;
    if (git_exit != 0) error = "git apply --check failed";
    else if (!checked) error = "the check refused the preview: " + checked.error();
    else if (!queued.contains("ok")) error = "the queue refused the preview: " + queued.dump();
    if (!error.empty()) {
      g_failed = true;
      state.SkipWithError(error.c_str());
      break;
    }
    figures.git_ms.push_back(git_ms);
    figures.check_ms.push_back(check_ms);
    figures.queue_ms.push_back(queue_ms);
    figures.queue_ratios.push_back(queue_ms / git_ms);
    figures.check_ratios.push_back(check_ms / git_ms);
    state.SetIterationTime(queue_ms / 1000);
  }
  state.counters["files"] = wide ? 1 : count;
  state.counters["git_check_ms"] = median(figures.git_ms);
  state.counters["check_ms"] = median(figures.check_ms);
}

constexpr int kBigPatch = 1 << 20;  // the 1 MB preview's row, after the counts of files

void BM_CheckBesideGitCheck1MB(benchmark::State& state) {
  Setup& s = *g_setup;
  Figures& figures = g_figures[kBigPatch];
  ActiveTaskPatchPreview preview = preview_of(s.workspace, s.repository.files, 0, 0);
  preview.files = {s.repository.big};
  const std::string patch = *combined_patch_preview_diff(preview.files);
  for (auto _ : state) {
    auto t0 = Clock::now();
    const int git_exit = git_apply_check(s.repository.repo, patch);
    const double git_ms = ms_since(t0);
    t0 = Clock::now();
    auto checked = validate_patch_preview_against_workspace(preview, s.repository.repo);
    const double check_ms = ms_since(t0);
    if (git_exit != 0 || !checked) {
      g_failed = true;
      state.SkipWithError(git_exit != 0 ? "git apply --check failed" : checked.error().c_str());
      break;
    }
    figures.git_ms.push_back(git_ms);
    figures.check_ms.push_back(check_ms);
    figures.check_ratios.push_back(check_ms / git_ms);
    state.SetIterationTime(check_ms / 1000);
  }
  state.counters["git_check_ms"] = median(figures.git_ms);
}

}  // namespace

int main(int argc, char** argv) {
  bv::keep_freed_memory();  // the in-process check runs with the allocator as the application sets it
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  static Setup setup;
  g_setup = &setup;
  // A first queuing warms the harness and the repository's index, as the page's earlier calls do.
  {
    const ActiveTaskPatchPreview warm = preview_of(setup.workspace, setup.repository.files, 1, -1);
    const J queued = setup.invoker.call("github_active_task_patch_preview_queue",
                                        {{"preview", J::parse(write_compact(warm))}});
    if (!queued.contains("ok")) Setup::fail("the first queuing failed: " + queued.dump());
    const ActiveTaskPatchPreview warm_wide = preview_of(setup.wide_workspace, setup.repository.wide_files, 1, -1, kWide);
    const J wide_queued = setup.invoker.call("github_active_task_patch_preview_queue",
                                             {{"preview", J::parse(write_compact(warm_wide))}});
    if (!wide_queued.contains("ok")) Setup::fail("the first wide queuing failed: " + wide_queued.dump());
  }
  benchmark::RegisterBenchmark("QueueBesideGitCheck", BM_QueueBesideGitCheck)
      ->Arg(1)
      ->Arg(5)
      ->Arg(20)
      ->Arg(kWide)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(30);
  benchmark::RegisterBenchmark("CheckBesideGitCheck1MB", BM_CheckBesideGitCheck1MB)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(15);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::printf("\n%7s  %12s  %14s  %10s  %10s  %10s\n", "files", "git check ms", "in-process ms", "queue ms",
              "check/git", "queue/git");
  for (const auto& [count, f] : g_figures) {
    if (f.git_ms.empty()) continue;
    const double git = median(f.git_ms), check = median(f.check_ms);
    const std::string files = count == kBigPatch ? "1 MB" : count == kWide ? "wide" : std::to_string(count);
    if (f.queue_ms.empty()) {
      std::printf("%7s  %12.2f  %14.2f  %10s  %9.2fx  %10s   (paired ratios: check %.2fx)\n", files.c_str(), git,
                  check, "-", check / git, "-", median(f.check_ratios));
      continue;
    }
    const double queue = median(f.queue_ms);
    std::printf("%7s  %12.2f  %14.2f  %10.2f  %9.2fx  %9.2fx   (paired ratios: check %.2fx, queue %.2fx)\n",
                files.c_str(), git, check, queue, check / git, queue / git, median(f.check_ratios),
                median(f.queue_ratios));
  }
  std::printf("wide: one file in a folder of %d files beside %d at the top of the work tree\n", kWideEntries,
              kWideEntries);
  std::printf("targets: queue/git at most 2x, check/git at most 1.5x (medians of one run; a loaded machine moves "
              "them)\n");
  std::fflush(stdout);
  return g_failed ? 1 : 0;
}
