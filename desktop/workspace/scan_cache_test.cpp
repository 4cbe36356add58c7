// workspace_scan, workspace_scan_cached and the life of the scan cache, through the harness as the
// page calls them.

#include "desktop/workspace/scan_cache.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/codec.hpp"
#include "desktop/shell/state_files.hpp"
#include "desktop/workspace/working_copy_lock.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/process_tree.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

class ScanCommands : public ::testing::Test {
 protected:
  test::TempHome home;
  test::TempDir tmp;
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  test::ScopedEnv ceiling{"GIT_CEILING_DIRECTORIES", fs::canonical(tmp.path()).string()};
  fs::path root = fs::canonical(tmp.path()) / "app";
  // The harness holds its stop graces: a git its watcher ends once the harness is gone is killed
  // only once it has ended on SIGTERM (and removed its index lock), however slow the machine is.
  test::Invoker inv{{{"BRIMVALE_INVOKE_HOLD_STOP_GRACES", "1"}}};
  std::string id;

  void SetUp() override {
    test::write_file(root / "src/main.rs", "fn main() {}\n");
    test::write_file(root / "Cargo.toml", "[package]\n");
    J opened = inv.call("workspace_open", {{"path", root.string()}});
    ASSERT_TRUE(opened.contains("ok")) << opened;
    id = opened["ok"]["id"];
  }
  fs::path cache() { return workspace_scan_cache_path(id).value(); }
  J scan() { return inv.call("workspace_scan", {{"workspaceId", id}}); }
  J cached() { return inv.call("workspace_scan_cached", {{"workspaceId", " " + id + " "}}); }
  // Moves a file's modification time forward without touching its content.
  static void touch(const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(3)); }
};

TEST_F(ScanCommands, ScanIsStoredPrettyExactlyAsReturned) {
  J result = scan();
  ASSERT_TRUE(result.contains("ok")) << result;
  J s = result["ok"];
  EXPECT_EQ(s["workspaceId"], id);
  EXPECT_EQ(s["rootPath"], root.string());
  EXPECT_EQ(s["files"].size(), 2u);
  EXPECT_EQ(test::read_file(cache()), dump_pretty(s));
}

TEST_F(ScanCommands, FreshnessVerdicts) {
  EXPECT_EQ(cached(), J({{"ok", nullptr}}));
  J scanned = scan()["ok"];

  J fresh = cached()["ok"];
  EXPECT_EQ(fresh["freshness"]["status"], "fresh");
  EXPECT_EQ(fresh["freshness"]["reason"],
            "Cached scan matches the current file-count, size, and modification fingerprint.");
  EXPECT_GE(fresh["freshness"]["checkedAt"].get<std::uint64_t>(), scanned["generatedAt"].get<std::uint64_t>());
  J without_freshness = fresh;
  without_freshness.erase("freshness");
  scanned.erase("freshness");
  EXPECT_EQ(without_freshness, scanned);

  // A change inside a skipped folder is never seen.
  test::write_file(root / "target/debug/app", "binary");
  EXPECT_EQ(cached()["ok"]["freshness"]["status"], "fresh");

  const std::string same_counts =
      "Workspace files changed since this scan: 2 files / 23 bytes now, 2 files / 23 bytes when scanned.";
  touch(root / "Cargo.toml");
  J touched = cached()["ok"]["freshness"];
  EXPECT_EQ(touched["status"], "possiblyStale");
  EXPECT_EQ(touched["reason"], same_counts);
  // Reading never rewrites the file: the stored verdict is still the new scan's.
  EXPECT_EQ(J::parse(test::read_file(cache()))["freshness"]["status"], "fresh");

  scan();
  fs::rename(root / "src/main.rs", root / "src/cli.rs");
  EXPECT_EQ(cached()["ok"]["freshness"]["reason"], same_counts);

  test::write_file(root / "README.md", "# App\n");
  EXPECT_EQ(cached()["ok"]["freshness"]["reason"],
            "Workspace files changed since this scan: 3 files / 29 bytes now, 2 files / 23 bytes when scanned.");
}

TEST_F(ScanCommands, ScanWithoutFingerprintIsUnknownWithoutWalking) {
  J s = scan()["ok"];
  s.erase("fingerprint");
  s.erase("freshness");
  test::write_file(cache(), s.dump(2));
  fs::remove_all(root);  // a walk would fail now
  J freshness = cached()["ok"]["freshness"];
  EXPECT_EQ(freshness["status"], "unknown");
  EXPECT_EQ(freshness["reason"], "Cached scan predates workspace fingerprints. Run Scan to refresh it.");
  EXPECT_GT(freshness["checkedAt"].get<std::uint64_t>(), 0u);
}

TEST_F(ScanCommands, DamagedCacheIsDeletedAndReadsAsAbsent) {
  for (std::string damaged : {std::string("not json"), std::string(R"({"workspaceId":"x"})"),
                              std::string("{\"workspaceId\":\"\xff\"}")}) {
    test::write_file(cache(), damaged);
    EXPECT_EQ(cached(), J({{"ok", nullptr}})) << damaged;
    EXPECT_FALSE(fs::exists(cache())) << damaged;
  }
  // A repeated key is damage too in the stored file.
  J s = scan()["ok"];
  std::string text = dump_pretty(s);
  text.insert(1, "\"generatedAt\": 1,");
  test::write_file(cache(), text);
  EXPECT_EQ(cached(), J({{"ok", nullptr}}));
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(ScanCommands, Failures) {
  EXPECT_EQ(inv.call("workspace_scan", {{"workspaceId", "  "}})["error"], "workspace id cannot be empty");
  EXPECT_EQ(inv.call("workspace_scan_cached", {{"workspaceId", ""}})["error"], "workspace id cannot be empty");
  EXPECT_EQ(inv.call("workspace_scan", {{"workspaceId", "ws-nope"}})["error"], "workspace 'ws-nope' is not open");
  // No stored scan: null even for a workspace that is not open.
  EXPECT_EQ(inv.call("workspace_scan_cached", {{"workspaceId", "ws-nope"}}), J({{"ok", nullptr}}));

  // A scan whose cache cannot be written is not returned.
  fs::create_directories(cache().parent_path().parent_path());
  test::write_file(cache().parent_path(), "a file where the folder belongs");
  J failed = scan();
  ASSERT_TRUE(failed.contains("error")) << failed;
  EXPECT_EQ(failed["error"].get<std::string>().rfind("failed to create workspace scan cache directory: ", 0), 0u)
      << failed;
  fs::remove(cache().parent_path());

  ASSERT_TRUE(scan().contains("ok"));
  fs::remove_all(root);
  EXPECT_EQ(cached()["error"], "workspace path does not exist: " + root.string());
  EXPECT_TRUE(fs::exists(cache()));
}

TEST_F(ScanCommands, ForgetRemovesTheStoredScan) {
  ASSERT_TRUE(scan().contains("ok"));
  ASSERT_TRUE(fs::exists(cache()));
  ASSERT_TRUE(inv.call("workspace_forget", {{"workspaceId", id}}).contains("ok"));
  EXPECT_FALSE(fs::exists(cache()));
  EXPECT_EQ(cached(), J({{"ok", nullptr}}));
}

// A scan never waits for the working copy. While an execution of another process holds it, the
// scan answers at once and git writes nothing (no optional index lock, so an approved commit beside
// it never meets index.lock); once it is free, the scan holds it and git refreshes the index.
TEST_F(ScanCommands, AScanAnswersWhileTheWorkingCopyIsHeldAndLeavesTheIndexAlone) {
  for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", "-b", "main"}, {"add", "-A"},
                                        {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "c"}}) {
    args.insert(args.begin(), {"git", "-C", root.string()});
    ASSERT_EQ(test::run_command(args, root).exit_code, 0);
  }
  const fs::path index = root / ".git/index";
  touch(root / "src/main.rs");  // the index's record of the file is out of date: a status refreshes it
  const auto written = fs::last_write_time(index);
  fs::create_directories(home.data_dir());

  auto held = std::make_unique<WorkingCopyLock>(root);
  auto pending = std::async(std::launch::async, [&] { return scan(); });
  if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    held.reset();  // lets a scan that waits finish, so that the test ends
    FAIL() << "the scan waited for the working copy";
  }
  J scanned = pending.get();
  ASSERT_TRUE(scanned.contains("ok")) << scanned;
  EXPECT_EQ(scanned["ok"]["git"]["branch"], "main") << "git status still answered";
  EXPECT_EQ(fs::last_write_time(index), written) << "git wrote the index while the working copy was held";
  EXPECT_FALSE(fs::exists(root / ".git/index.lock"));
  held.reset();

  ASSERT_TRUE(scan().contains("ok"));
  EXPECT_NE(fs::last_write_time(index), written) << "a scan of a free working copy lets git refresh the index";
}

// A scan that holds the working copy holds it through its git too: killed while its `git status`
// runs (held here in a clean filter that waits at a FIFO while git holds its optional index lock),
// the harness's lock stays with that git's group, however slow its watchers are to end it (held
// stopped here), and comes free only once the group is gone, with no index lock left.
TEST_F(ScanCommands, AKilledScansGitKeepsTheWorkingCopyLockedUntilItHasEnded) {
  for (std::vector<std::string> args : {std::vector<std::string>{"init", "-q", "-b", "main"}, {"add", "-A"},
                                        {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "-m", "c"}}) {
    args.insert(args.begin(), {"git", "-C", root.string()});
    ASSERT_EQ(test::run_command(args, root).exit_code, 0);
  }
  const fs::path report = tmp.path() / "report", gate = tmp.path() / "gate";
  ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The file changes with its size and time kept, and the index is no older than the file: git
  // cannot trust what it recorded and reads the file through the clean filter, first to refresh
  // the index, then again, holding the index lock, to compare. The filter waits at the gate only
  // the second time.
  const std::string filter = "test -e '" + (root / ".git/index.lock").string() + "' && exec '" +
                             test::fork_tree_binary().string() + "' '" + report.string() + "' '" + gate.string() +
                             "'; cat";
  ASSERT_EQ(test::run_command({"git", "-C", root.string(), "config", "filter.hold.clean", filter}, root).exit_code, 0);
  test::write_file(root / ".git/info/attributes", "src/main.rs filter=hold\n");
  ASSERT_EQ(test::run_command({"git", "-C", root.string(), "config", "core.checkStat", "minimal"}, root).exit_code, 0);
  const auto recorded = fs::last_write_time(root / "src/main.rs");
  test::write_file(root / "src/main.rs", "fn niam() {}\n");
  fs::last_write_time(root / "src/main.rs", recorded);
  fs::last_write_time(root / ".git/index", recorded);
  ASSERT_TRUE(inv.call("workspace_trust_save", {{"workspaceId", id}, {"trustedForLocalExecution", true}}).contains("ok"));

  inv.start("scan", "workspace_scan", {{"workspaceId", id}});
  const auto tree = test::await_fork_tree(report, inv.pid());
  ASSERT_TRUE(tree) << "git status ran the clean filter";
  ASSERT_TRUE(fs::exists(root / ".git/index.lock")) << "git status holds the index meanwhile";
  const std::vector<pid_t> watchers = test::guard_watchers_of(inv.pid());
  ASSERT_FALSE(watchers.empty());
  for (const pid_t watcher : watchers) ASSERT_TRUE(test::stop_process(watcher));
  test::ProcessWatch filter_process(tree->process), owner(inv.pid());
  ASSERT_EQ(::kill(inv.pid(), SIGKILL), 0);
  ASSERT_TRUE(owner.ended());

  EXPECT_FALSE(WorkingCopyLock::try_hold(root).has_value()) << "taken beside the dead harness's git status";
  for (const pid_t watcher : watchers) ASSERT_EQ(::kill(watcher, SIGCONT), 0);
  WorkingCopyLock taken(root);
  EXPECT_TRUE(filter_process.ended(std::chrono::milliseconds(0))) << "the lock came free while git status still ran";
  EXPECT_FALSE(fs::exists(root / ".git/index.lock"));
}

}  // namespace
}  // namespace bv
