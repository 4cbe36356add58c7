// Execution records: the file, the cap, the listing and serialised appends.
#include "desktop/actions/records.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "desktop/shell/state_file.hpp"
#include "tests/support/action_fixtures.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

using namespace actions_test;

// A finished dry run with equal start and end times. The optional fields stay unset, which is
// where the nulls in the file text below come from.
ActionExecutionRecord record(std::string id, std::uint64_t created_at, std::string workspace = "ws-a") {
  ActionExecutionRecord r;
  r.id = std::move(id);
  r.action_id = "action";
  r.plan_id = "plan";
  r.workspace_id = std::move(workspace);
  r.mode = ExecutionMode::dryRun;
  r.status = ExecutionStatus::completed;
  r.summary = "summary";
  r.created_at = created_at;
  r.completed_at = created_at;
  return r;
}

std::vector<std::string> record_ids(const std::vector<ActionExecutionRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.id);
  return out;
}

TEST(ExecutionRecordId, ActionIdAndNanoseconds) {
  const std::string id = execution_record_id("ws-a-custom-12");
  ASSERT_EQ(id.rfind("exec-ws-a-custom-12-", 0), 0u);
  const std::string nanos = id.substr(std::string("exec-ws-a-custom-12-").size());
  // Nanoseconds since the epoch have had 19 digits since 2001, when the count passed 10^18. A
  // value in milliseconds or microseconds would be shorter and fail here.
  EXPECT_GE(nanos.size(), 19u);
  EXPECT_EQ(nanos.find_first_not_of("0123456789"), std::string::npos);
}

// Covers the record file from its first creation through lenient reading to a damaged file that
// nobody may overwrite.
TEST(ExecutionRecords, FirstAppendCreatesTheFileWithExplicitNulls) {
  test::TempHome home;
  test::Invoker inv;
  // Listing before anything was stored gives an empty list and creates no directory. Only the
  // append below does.
  EXPECT_EQ(inv.raw(R"({"command":"execution_record_list","args":{}})"), R"({"ok":[]})");
  EXPECT_FALSE(fs::exists(home.data_dir()));
  ASSERT_TRUE(append_execution_record(record("r1", 10)));
  EXPECT_EQ(test::read_file(records_file(home)),
            "[\n  {\n    \"id\": \"r1\",\n    \"actionId\": \"action\",\n    \"planId\": \"plan\",\n"
            "    \"workspaceId\": \"ws-a\",\n    \"mode\": \"dryRun\",\n    \"status\": \"completed\",\n"
            "    \"summary\": \"summary\",\n    \"createdAt\": 10,\n    \"completedAt\": 10,\n"
            "    \"commandInvocation\": null,\n    \"gitOperation\": null,\n    \"githubOperation\": null,\n"
            "    \"exitCode\": null,\n    \"stdout\": null,\n    \"stderr\": null,\n    \"durationMs\": null\n  }\n]");

  // Optional keys left out read as null; the array form reads too.
  test::write_file(records_file(home),
                   R"([{"id":"a","actionId":"x","planId":"p","workspaceId":"w","mode":"localCommand","status":"timedOut",
                        "summary":"s","createdAt":3,"completedAt":4},
                       ["b","x","p","w","gitOperation","failed","s",2,2,null,null,null,-1,"out","err",5]])");
  // In the array form the position stands for the key, in the order the file is written: the 13th
  // value, -1, is `exitCode`, and the 16th, 5, is `durationMs`.
  auto read = read_execution_records();
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].exit_code, std::nullopt);
  EXPECT_EQ((*read)[0].status, ExecutionStatus::timedOut);
  EXPECT_EQ((*read)[1].exit_code, -1);
  EXPECT_EQ((*read)[1].stdout_text, "out");
  EXPECT_EQ((*read)[1].duration_ms, 5u);

  // Column 21 is the opening quote of "done", just after the 20 characters up to and including the
  // colon.
  test::write_file(records_file(home), R"([{"id":"a","status":"done"}])");
  auto damaged = append_execution_record(record("r2", 11));
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error(),
            "failed to parse execution records: unknown variant `done`, expected one of `completed`, `failed`, "
            "`timedOut` at line 1 column 21");
  // Listing and appending report the same text, and the bytes compared next show that the failed
  // append wrote nothing.
  EXPECT_EQ(inv.call("execution_record_list")["error"], damaged.error());
  EXPECT_EQ(test::read_file(records_file(home)), R"([{"id":"a","status":"done"}])");
}

TEST(ExecutionRecords, CapKeepsTheNewestFiveHundredAndTheRecordJustAppended) {
  test::TempDataDir home;
  std::vector<ActionExecutionRecord> full;
  // Two records share each stamp: r0 and r1 have 1000, r498 and r499 have 751. The list is full,
  // so every append has to drop one.
  for (int i = 0; i < 500; ++i) full.push_back(record("r" + std::to_string(i), 1000 - static_cast<std::uint64_t>(i) / 2));
  test::write_file(records_file(home), write_pretty(full));

  // 1000 ties with r0 and r1, which tests the order within a stamp as well as the cap.
  ASSERT_TRUE(append_execution_record(record("new", 1000)));
  auto after = read_execution_records();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 500u);
  // Leads the records of its own second; of the two sharing the oldest second, the later goes.
  EXPECT_EQ(record_ids(*after)[0], "new");
  EXPECT_EQ(record_ids(*after)[1], "r0");
  EXPECT_EQ(after->back().id, "r498");

  // Older than everything stored: sorted to the end, and kept while the oldest stored one goes.
  ASSERT_TRUE(append_execution_record(record("ancient", 1)));
  after = read_execution_records();
  ASSERT_EQ(after->size(), 500u);
  EXPECT_EQ(after->back().id, "ancient");
  // Before this append the list was new, r0 to r498, with each rN at index N+1. ancient lands at
  // index 500 and is passed over, r498 at 499 is dropped, and r497 stays at 498.
  EXPECT_EQ((*after)[498].id, "r497");
}

TEST(ExecutionRecords, ListingReturnsTheFiftyNewestOfAWorkspace) {
  test::TempHome home;
  std::vector<ActionExecutionRecord> stored;
  // Stored oldest first, so taking the first 50 of the file without sorting would return the wrong
  // records.
  for (int i = 0; i < 80; ++i) stored.push_back(record("a" + std::to_string(i), static_cast<std::uint64_t>(i)));
  for (int i = 0; i < 5; ++i) stored.push_back(record("b" + std::to_string(i), 500, "ws-b"));
  test::write_file(records_file(home), write_pretty(stored));
  test::Invoker inv;

  J a = inv.call("execution_record_list", {{"workspaceId", "ws-a"}})["ok"];
  ASSERT_EQ(a.size(), 50u);
  EXPECT_EQ(a[0]["id"], "a79");
  // The 50 newest of a0 to a79 run from a79 down to a30.
  EXPECT_EQ(a[49]["id"], "a30");
  // A blank workspace means all of them: the five of ws-b at 500 lead in file order, and 45 of
  // ws-a fill the rest.
  J all = inv.call("execution_record_list", {{"workspaceId", " "}})["ok"];
  ASSERT_EQ(all.size(), 50u);
  EXPECT_EQ(all[0]["id"], "b0");
  EXPECT_EQ(all[4]["id"], "b4");
  EXPECT_EQ(all[5]["id"], "a79");
  // The leading space is kept in the comparison, so the id matches no workspace and the list is
  // empty.
  EXPECT_EQ(inv.call("execution_record_list", {{"workspaceId", " ws-b"}})["ok"], J::array());
}

// Eight threads append ten records each. 80 is well under the cap of 500, so a smaller count can
// only mean that one append overwrote another.
TEST(ExecutionRecords, ConcurrentAppendsAreNeverLost) {
  test::TempHome home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        auto appended = append_execution_record(record("t" + std::to_string(t) + "-" + std::to_string(i), 5));
        EXPECT_TRUE(appended) << (appended ? "" : appended.error());
      }
    });
  }
  for (auto& t : threads) t.join();
  auto records = read_execution_records();
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 80u);
}

// A writer of a run's pending audit event killed while it holds the event file's lock leaves the
// lock file; the next start removes it, and keeps the lock file of a writer that still holds it
// (here stopped).
TEST(ExecutionEvents, TheNextStartRemovesTheLockFilesOfKilledWriters) {
  test::TempHome home;
  const fs::path folder = home.data_dir() / "execution-events";
  fs::create_directories(folder);
  // Forks a child that takes the lock of one pending file and then stops itself, and returns its
  // pid. Stopped, it holds the lock for as long as the test needs, without any timing.
  auto holder = [&](const std::string& key) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The lock belongs to this scope. A child killed while stopped never leaves it, so its lock
      // file stays on disk.
      StateLock lock = lock_state_file(folder / ("pending-" + key + ".json"));
      ::raise(SIGSTOP);
      // `_exit` ends the child without running the exit handlers it inherited from the test
      // process.
      _exit(0);
    }
    int status = 0;
    // WUNTRACED makes the wait return when the child stops, not only when it ends. By then the
    // lock is held, so the checks below cannot run too early.
    EXPECT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
    EXPECT_TRUE(WIFSTOPPED(status));
    return pid;
  };
  const pid_t killed = holder("0123456789abcdef"), live = holder("fedcba9876543210");
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  // Waiting for the killed child makes sure it is really gone and its lock released before the
  // next start looks.
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  // A lock file is named after its state file, with a dot in front and ".lock" behind.
  const fs::path killed_lock = folder / ".pending-0123456789abcdef.json.lock";
  const fs::path live_lock = folder / ".pending-fedcba9876543210.json.lock";
  ASSERT_TRUE(fs::exists(killed_lock));
  ASSERT_TRUE(fs::exists(live_lock));

  // The command itself does not matter. It is called for the clean-up at the start, which tells
  // the two files apart only by whether the lock is still held.
  ASSERT_EQ(test::invoke_once("app_health").exit_code, 0);
  EXPECT_FALSE(fs::exists(killed_lock));
  EXPECT_TRUE(fs::exists(live_lock));

  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  // Once the second holder is dead as well, another start removes its file too, and nothing is
  // left in the folder.
  ASSERT_EQ(test::invoke_once("app_health").exit_code, 0);
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace bv
