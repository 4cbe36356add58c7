// The execution previews of a full 200-item queue and the patch check of a 1 MB diff, each beside
// its baseline in the same run:
//  - previews of every kind and state (Git actions on two branches, no patch action) against
//    reading the queue: at most 3x;
//  - the same queue with 20 approved patch actions of one workspace, each with its saved one-file
//    preview, against reading the queue plus 20 `git apply --check` runs of those diffs: at most
//    1.5x;
//  - validating a 1 MB one-file patch preview against its workspace (its headers, the dry run and
//    git's own listing of what the patch writes, `--numstat --summary -z`, judged against the
//    preview, and git's run on a copy of the file held against what the diff shows) against
//    `git apply --check` of that diff in the same repository: at most 1.5x (measured 1.19x to
//    1.29x, 32.8 ms against 27.6 ms at best; 1.48x to 1.56x while the shown result was built with
//    a string per line of the diff and held against git's file whole, 16.5 ms of the check's own
//    CPU time against 5.8 ms now);
//  - the queue's check of a 20-file patch preview (its headers, git's run on copies of the 20
//    files outside the working copy, its listing judged and its result held against what each
//    file's diff shows) against `git apply --check` of the same patch: at most 1.5x (measured
//    9.1 ms against 7.3 ms, 1.26x; 1.23x to 1.44x over runs on a loaded machine, as before).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/actions/policy.hpp"
#include "desktop/actions/queue.hpp"
#include "desktop/active_task/checks/patch_checks.hpp"
#include "desktop/active_task/records/stored_lists.hpp"
#include "desktop/active_task/steps/execution_preview.hpp"
#include "desktop/git/git_patch.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/trust.hpp"
#include "bench/module_changes.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bv;

const std::vector<std::string> kCheckArgs{"apply", "--check", "--whitespace=nowarn", "-"};

std::string one_file_diff(const std::string& path, const std::string& before, const std::string& after) {
  return "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n@@ -1 +1 @@\n-" + before +
         "\n+" + after + "\n";
}

ActiveTaskPatchPreview preview_of(const std::string& workspace, std::vector<ActiveTaskPatchFileChange> files) {
  ActiveTaskPatchPreview p;
  p.id = "active-task-patch-preview-bench";
  p.user_id = "user-1";
  p.project_item_id = "PVTI_7";
  p.workspace_id = workspace;
  p.repository_full_name = "Acme/Widget";
  p.issue_number = 7;
  p.issue_title = "Fix the login form";
  p.branch_name = "feature/login";
  p.files = std::move(files);
  p.generated_at = 1700000000;
  return p;
}

// 200 items cycling through every kind and state: commands, Git steps on two branches, pull
// requests, plain file writes; `patches` of them (the first ones) approved patch applications.
std::vector<ActionQueueItem> full_queue(const std::string& workspace, int patches) {
  std::vector<ActionQueueItem> items;
  const ActionQueueStatus statuses[] = {ActionQueueStatus::pending, ActionQueueStatus::approved,
                                        ActionQueueStatus::denied};
  for (int i = 0; i < 200; ++i) {
    ActionQueueItem item;
    item.id = "act-" + std::to_string(i);
    item.plan_id = "plan-" + std::to_string(i);
    item.workspace_id = workspace;
    item.status = statuses[i % 3];
    item.created_at = item.updated_at = 1700000000 + static_cast<std::uint64_t>(i % 17);
    ActionProposal& a = item.action;
    a.id = item.id;
    a.title = "Action " + std::to_string(i);
    a.description = "Does step " + std::to_string(i) + " of the task.";
    a.risk = ActionRisk::medium;
    const std::string branch = i % 2 == 0 ? "feature/login" : "feature/signup";
    if (i < patches) {
      a.kind = ActionKind::fileWrite;
      a.title = "Apply patch preview for issue #7";
      item.status = ActionQueueStatus::approved;
    } else {
      switch (i % 6) {
        case 0: a.kind = ActionKind::readOnly; break;
        case 1: a.kind = ActionKind::fileWrite; break;
        case 2:
          a.kind = ActionKind::shellCommand;
          a.command_invocation = CommandInvocation{"npm", {"run", "test"}, std::string("web")};
          break;
        case 3:
          a.kind = ActionKind::gitOperation;
          a.git_operation = GitOperationInvocation{GitOperationKind::commit, branch, branch, "acme/widget",
                                                   std::string("Commit step"), {"src/a.ts", "src/b.ts"}};
          break;
        case 4:
          a.kind = ActionKind::gitOperation;
          a.git_operation = GitOperationInvocation{i % 4 == 0 ? GitOperationKind::push : GitOperationKind::createBranch,
                                                   branch, "main", "acme/widget", std::nullopt, {}};
          break;
        case 5:
          a.kind = ActionKind::remoteChange;
          a.github_operation = GitHubOperationInvocation{GitHubOperationKind::createPullRequest,
                                                         "user-1", "Acme/Widget", branch, "main", "#7", "Body",
                                                         true, 7};
          break;
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

struct Fixture {
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  AppState state;
  std::string ws;
  std::vector<std::string> diffs;

  explicit Fixture(int patches) {
    box.git(repo, {"switch", "--quiet", "-c", "feature/login"});
    for (int i = 0; i < patches; ++i) {
      box.commit_file(repo, "src/f" + std::to_string(i) + ".txt", "line " + std::to_string(i) + "\n", "File");
      diffs.push_back(one_file_diff("src/f" + std::to_string(i) + ".txt", "line " + std::to_string(i), "changed"));
    }
    ws = open_and_remember_workspace(repo, state)->id;
    (void)save_workspace_trust(ws, true);
    ExecutionPolicy policy;
    policy.mode = ExecutionPolicyMode::approvedLocal;
    (void)save_execution_policy(policy);
    (void)write_action_queue(full_queue(ws, patches));
    for (int i = 0; i < patches; ++i) {
      auto preview = preview_of(ws, {{"src/f" + std::to_string(i) + ".txt", ActiveTaskPatchChangeType::modify, "x",
                                      diffs[static_cast<size_t>(i)], ActionRisk::low}});
      preview.id += std::to_string(i);
      preview.queued_action_id = "act-" + std::to_string(i);
      (void)save_active_task_patch_preview(preview);
    }
  }
};

void BM_BaselineReadActionQueue(benchmark::State& s) {
  Fixture f(0);
  for (auto _ : s) benchmark::DoNotOptimize(read_action_queue());
}
BENCHMARK(BM_BaselineReadActionQueue)->Unit(benchmark::kMillisecond);

void BM_ExecutionPreviewListNoPatch(benchmark::State& s) {
  Fixture f(0);
  for (auto _ : s) {
    auto list = execution_preview_list(f.state, std::nullopt);
    if (!list || list->size() != 200) s.SkipWithError("preview list failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ExecutionPreviewListNoPatch)->Unit(benchmark::kMillisecond);

void BM_BaselineReadQueueAnd20ApplyChecks(benchmark::State& s) {
  Fixture f(20);
  for (auto _ : s) {
    benchmark::DoNotOptimize(read_action_queue());
    for (const auto& diff : f.diffs) benchmark::DoNotOptimize(run_git_apply_command(f.repo, kCheckArgs, diff));
  }
}
BENCHMARK(BM_BaselineReadQueueAnd20ApplyChecks)->Unit(benchmark::kMillisecond);

void BM_ExecutionPreviewList20Patches(benchmark::State& s) {
  Fixture f(20);
  for (auto _ : s) {
    auto list = execution_preview_list(f.state, std::nullopt);
    if (!list || list->size() != 200) s.SkipWithError("preview list failed");
    for (const auto& preview : *list)
      if (preview.action_id.size() <= 6 && std::stoi(preview.action_id.substr(4)) < 20 && preview.blocked_reason)
        s.SkipWithError(preview.blocked_reason->c_str());
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ExecutionPreviewList20Patches)->Unit(benchmark::kMillisecond);

// A one-file diff of about 1 MB replacing every line of a 1 MB file.
struct BigPatch {
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  std::string diff;
  ActiveTaskPatchPreview preview;
  BigPatch() {
    std::string before, body;
    int lines = 0;
    while (body.size() < 1024 * 1024) {
      std::string line = "line " + std::to_string(lines) + " of the generated file with some text";
      before += line + "\n";
      body += "-" + line + "\n+" + line + " changed\n";
      ++lines;
    }
    box.commit_file(repo, "big.txt", before, "Big");
    diff = "diff --git a/big.txt b/big.txt\n--- a/big.txt\n+++ b/big.txt\n@@ -1," + std::to_string(lines) + " +1," +
           std::to_string(lines) + " @@\n" + body;
    preview = preview_of("ws-1", {{"big.txt", ActiveTaskPatchChangeType::modify, "x", diff, ActionRisk::low}});
  }
};

void BM_BaselineGitApplyCheck1MB(benchmark::State& s) {
  BigPatch f;
  for (auto _ : s) benchmark::DoNotOptimize(run_git_apply_command(f.repo, kCheckArgs, f.diff));
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.diff.size()));
}
BENCHMARK(BM_BaselineGitApplyCheck1MB)->Unit(benchmark::kMillisecond);

void BM_ValidatePatchPreview1MB(benchmark::State& s) {
  BigPatch f;
  for (auto _ : s) {
    auto checked = validate_patch_preview_against_workspace(f.preview, f.repo);
    if (!checked) s.SkipWithError(checked.error().c_str());
  }
  s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * f.diff.size()));
}
BENCHMARK(BM_ValidatePatchPreview1MB)->Unit(benchmark::kMillisecond);

// 20 files of 200 lines each, and a preview that changes two places in each, as git writes it.
struct TwentyFiles {
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  std::string patch;
  ActiveTaskPatchPreview preview;
  TwentyFiles() {
    std::vector<ActiveTaskPatchFileChange> files;
    for (int f = 0; f < 20; ++f) {
      files.push_back(bench::committed_module_change(box, repo, f, "x"));
    }
    box.git(repo, {"checkout", "--quiet", "--", "."});
    preview = preview_of("ws-1", std::move(files));
    patch = *combined_patch_preview_diff(preview.files);
  }
};

void BM_BaselineGitApplyCheck20Files(benchmark::State& s) {
  TwentyFiles f;
  for (auto _ : s) {
    auto checked = run_git_apply_command(f.repo, kCheckArgs, f.patch);
    if (!checked || checked->exit_code != 0) s.SkipWithError("git apply --check failed");
  }
}
BENCHMARK(BM_BaselineGitApplyCheck20Files)->Unit(benchmark::kMillisecond);

void BM_QueueCheck20Files(benchmark::State& s) {
  TwentyFiles f;
  for (auto _ : s) {
    auto checked = validate_patch_preview_size(f.preview);
    if (checked) checked = validate_patch_preview_against_workspace(f.preview, f.repo);
    if (!checked) s.SkipWithError(checked.error().c_str());
  }
}
BENCHMARK(BM_QueueCheck20Files)->Unit(benchmark::kMillisecond);

}  // namespace
