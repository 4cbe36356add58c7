// A scan answers whatever the workspace holds: Git ignore files that are no regular files are
// reported instead of being handed to git (which would wait on a named pipe for ever), and a git
// that never ends is stopped at the time limit together with everything it started.

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/process.hpp"
#include "automation/scan.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gone, or ended and waiting only for its parent to collect it.
bool process_gone(const std::string& pid) {
  std::string stat = test::read_file(fs::path("/proc") / pid / "stat");
  if (stat.empty()) return true;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

std::vector<std::string> risk_messages(const WorkspaceScanResult& scan) {
  std::vector<std::string> out;
  for (const auto& r : scan.risks) out.push_back(r.message);
  return out;
}

class ScanLimits : public ::testing::Test {
 protected:
  test::TempHome home;
  test::TempDir dir;
  test::ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  test::ScopedEnv global{"GIT_CONFIG_GLOBAL", (home.root() / ".gitconfig").string()};
  test::ScopedEnv ceiling{"GIT_CEILING_DIRECTORIES", fs::canonical(dir.path()).string()};

  fs::path repository(const std::string& name) {
    fs::path root = fs::canonical(dir.path()) / name;
    fs::create_directories(root);
    auto r = run_process(git_process_spec(root, {"init", "-q", "-b", "main"}));
    EXPECT_TRUE(r && r->exit_code == 0);
    test::write_file(root / "src" / "main.rs", "fn main() {}\n");
    return root;
  }
};

TEST(ScanGitTimeout, IsThirtySeconds) { EXPECT_EQ(kScanGitTimeout, 30s); }

TEST_F(ScanLimits, IgnoreFilesThatAreNoRegularFilesAreReportedInsteadOfHandedToGit) {
  for (const std::string rel : {".gitignore", "src/.gitignore", ".git/info/exclude"}) {
    SCOPED_TRACE(rel);
    const fs::path root = repository("ws-" + std::to_string(std::hash<std::string>{}(rel)));
    fs::remove(root / rel);
    fs::create_directories((root / rel).parent_path());
    ASSERT_EQ(::mkfifo((root / rel).c_str(), 0600), 0);
    // Handed to git, the pipe would hold it until this limit and the scan would say so instead.
    auto scan = scan_workspace_path("ws", root, {.git_timeout = 20s});
    ASSERT_TRUE(scan) << scan.error().message();
    EXPECT_EQ(scan->git.branch, std::nullopt);
    EXPECT_FALSE(scan->git.has_uncommitted_changes);
    const std::string risk = "Git status was not read because " + rel +
                             " is not a regular file. The Git state of this workspace is unknown.";
    EXPECT_EQ(scan->risks.back().message, risk);
    EXPECT_EQ(scan->risks.back().level, ActionRisk::medium);
    ASSERT_FALSE(scan->files.empty());
    EXPECT_EQ(scan->files.back().path, "src/main.rs");
  }
}

TEST_F(ScanLimits, AGitThatNeverAnswersIsStoppedAtTheLimitWithEverythingItStarted) {
  const fs::path root = repository("ws");
  test::TempDir fake;
  const fs::path pids = fake.path() / "pids";
  test::write_file(fake.path() / "git", "#!/bin/sh\necho $$ >> '" + pids.string() +
                                            "'\nsleep 120 &\necho $! >> '" + pids.string() + "'\nwait\n");
  fs::permissions(fake.path() / "git", fs::perms::owner_all);
  test::ScopedEnv path("PATH", fake.path().string() + ":" + std::getenv("PATH"));

  // The limit starts only once the fake git has noted itself and the child it started, however
  // slow the machine: ended before that, it would leave nothing to check.
  const auto noted = [&pids] {
    // Bounded only for a fake that never notes its child.
    for (int i = 0; i < 6000; ++i) {
      std::istringstream lines(test::read_file(pids));
      int count = 0;
      for (std::string pid; lines >> pid;) ++count;
      if (count >= 2) return;
      std::this_thread::sleep_for(10ms);
    }
  };
  auto scan = scan_workspace_path("ws", root, {.git_timeout = 2s, .git_started = noted});
  ASSERT_TRUE(scan) << scan.error().message();
  EXPECT_EQ(scan->git, (GitStatusSummary{std::nullopt, false, std::nullopt, std::nullopt}));
  auto risks = risk_messages(*scan);
  ASSERT_GE(risks.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(risks.end() - 2, risks.end()),
            (std::vector<std::string>{
                "git status timed out after 2 seconds. The Git state of this workspace is unknown.",
                "git config timed out after 2 seconds. The Git state of this workspace is unknown."}));

  std::istringstream started(test::read_file(pids));
  int count = 0;
  for (std::string pid; started >> pid; ++count) EXPECT_TRUE(process_gone(pid)) << "process " << pid << " remains";
  // The workspace is not trusted: its filter listing, asked once for both queries, is the child
  // that hangs, and both queries answer its time limit without starting git again.
  EXPECT_GE(count, 2) << "the filter listing at least, with a child of its own";
}

}  // namespace
}  // namespace bv
