// A patch run's journal brings back the exact bytes of its snapshot, and a run is recorded
// exactly once, whichever of its record and audit event could not be appended at first.
#include "desktop/actions/patch_run_journal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "desktop/actions/records.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/workspace/registry.hpp"
#include "tests/support/temp_data_dir.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

// The run of action act-1 in the workspace ws-1 at `root`, which this data folder has opened.
PatchRunStart run_in(const fs::path& root) {
  EXPECT_TRUE(remember_workspace(WorkspaceSummary{.id = "ws-1", .path = fs::canonical(root).string(), .name = "work"}));
  return PatchRunStart{.root = root,
                       .record_id = "exec-act-1-42",
                       .action_id = "act-1",
                       .plan_id = "plan-1",
                       .workspace_id = "ws-1",
                       .issue_number = 7,
                       .started_at = 1700000000};
}

// Files of every kind of bytes, cut off while git wrote them, come back byte for byte.
TEST(PatchRunJournal, AnInterruptedRunGetsItsExactBytesBack) {
  test::TempDataDir data;
  test::TempDir work;
  const fs::path root = work.path();
  const std::vector<std::pair<std::string, std::string>> files = {
      {"latin1.txt", "caf\xe9 cr\xe8me\n"},
      {"binary.bin", std::string("\0\x01\xff\xfe\n\0", 6)},
      {"one.txt", "a"},
      {"two.txt", "ab"},
      {"empty.txt", ""},
  };
  std::vector<std::string> paths;
  std::vector<ShownAtPath> shown;
  for (const auto& [path, bytes] : files) {
    test::write_file(root / path, bytes);
    paths.push_back(path);
    shown.push_back(ShownAtPath{true, FileState{bytes + "changed\n", kRegularFileMode}});
  }
  paths.push_back("new/made.txt");
  shown.push_back(ShownAtPath{true, FileState{"made\n", kRegularFileMode}});
  const PatchSnapshot snapshot = snapshot_patch_files(root, paths, {});
  ASSERT_TRUE(begin_patch_run(run_in(root), snapshot, shown));
  // git wrote some files whole and was cut off in the middle of others.
  for (size_t i = 0; i < files.size(); ++i) {
    if (i % 2 == 0)
      test::write_file(root / paths[i], shown[i].file->bytes);
    else
      fs::remove(root / paths[i]);
  }
  test::write_file(root / "new/made.txt", "");

  recover_patch_run(root);
  for (const auto& [path, bytes] : files) EXPECT_EQ(test::read_file(root / path), bytes) << path;
  EXPECT_FALSE(fs::exists(root / "new"));
  auto records = read_execution_records();
  ASSERT_TRUE(records) << records.error();
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ(records->front().stderr_text,
            std::string(kPatchRunInterrupted) +
                "\nRolled back: latin1.txt, binary.bin, one.txt, two.txt, empty.txt, new/made.txt");
}

// A run whose record or audit event could not be appended when it ended keeps them in its
// journal; the next recovery appends what is missing, once.
TEST(PatchRunJournal, ASettledRunIsRecordedExactlyOnce) {
  struct Case {
    const char* name;
    const char* blocked;  // the state file that cannot be written when the run ends
  };
  const Case cases[] = {
      {"the record could not be appended", "execution-records.json"},
      {"the audit event could not be appended", "audit-events.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDataDir data;
    test::TempDir work;
    const PatchRunStart run = run_in(work.path());
    ASSERT_TRUE(begin_patch_run(run, snapshot_patch_files(work.path(), {}, {}), {}));
    fs::create_directories(data.data_dir() / c.blocked);  // a folder where the file goes
    ActionExecutionRecord record = interrupted_patch_run_record(run, RollbackOutcome{}, 1700000001);
    record.status = ExecutionStatus::completed;
    AuditEvent event{.id = "execution-act-1-43",
                     .kind = AuditEventKind::executionFilePatch,
                     .message = "Applied.",
                     .created_at = 1700000001};
    EXPECT_FALSE(finish_patch_run(work.path(), record, event));
    fs::remove(data.data_dir() / c.blocked);
    recover_patch_run(work.path());
    recover_patch_run(work.path());
    auto records = read_execution_records();
    auto events = read_audit_events();
    ASSERT_TRUE(records && events);
    const auto ids = [](const auto& list) {
      std::vector<std::string> out;
      for (const auto& item : list) out.push_back(item.id);
      return out;
    };
    EXPECT_EQ(
        std::make_pair(ids(*records), ids(*events)),
        std::make_pair(std::vector<std::string>{"exec-act-1-42"}, std::vector<std::string>{"execution-act-1-43"}));
  }
}

}  // namespace
}  // namespace bv
