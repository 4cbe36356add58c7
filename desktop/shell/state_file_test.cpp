#include "desktop/shell/state_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "core/audit_event.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/state_files.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

TEST(DataDir, XdgDataHomeThenHome) {
  test::TempHome home;
  EXPECT_EQ(data_dir_from_environment().folder.value(), home.data_dir());
  EXPECT_EQ(app_data_dir().value(), home.data_dir());
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(data_dir_from_environment().folder.value(), fs::path("/xdg/data/Brimvale"));
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored, as the XDG rules say
  EXPECT_EQ(data_dir_from_environment().folder.value(), home.data_dir());
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(data_dir_from_environment().folder.error(), "failed to resolve local data directory");
  EXPECT_EQ(workspace_scan_cache_path("ws-0123456789abcdef").error(), "failed to resolve local data directory");
}

// A scope puts this thread's state files elsewhere until it ends; scopes nest, and another
// thread keeps the environment's folder.
TEST(DataDir, ScopesNestPerThread) {
  test::TempHome home;
  {
    DataDirScope outer(DataDir{"/a/Brimvale"});
    EXPECT_EQ(*app_data_path("x.json"), fs::path("/a/Brimvale/x.json"));
    {
      DataDirScope inner(DataDir{std::unexpected("no folder")});
      EXPECT_EQ(state_files::action_queue.path().error(), "no folder");
    }
    EXPECT_EQ(current_data_dir().folder.value(), fs::path("/a/Brimvale"));
    fs::path elsewhere;
    std::thread([&] { elsewhere = app_data_dir().value(); }).join();
    EXPECT_EQ(elsewhere, home.data_dir());
  }
  EXPECT_EQ(DataDirScope::current(), nullptr);
  EXPECT_EQ(app_data_dir().value(), home.data_dir());
}

TEST(StateFile, MissingFileReadsDefaultAndWriterCreatesFolders) {
  test::TempDataDir home;
  auto path = app_data_path("audit-events.json");
  auto empty = read_state<std::vector<AuditEvent>>(path, "audit events", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(fs::exists(home.data_dir()));  // reading creates nothing

  std::vector<AuditEvent> one{{"a", AuditEventKind::policyUpdated, std::nullopt, "p", std::nullopt, "m", 7}};
  ASSERT_TRUE(write_state(path, "audit events", one));
  EXPECT_EQ(read_file(*path),
            "[\n  {\n    \"id\": \"a\",\n    \"kind\": \"policyUpdated\",\n    \"workspaceId\": null,\n"
            "    \"planId\": \"p\",\n    \"actionId\": null,\n    \"message\": \"m\",\n    \"createdAt\": 7\n  }\n]");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.data_dir()), fs::directory_iterator()), 1);
}

TEST(StateFile, DamagedFileFailsWithItsLabelAndStaysUnchanged) {
  test::TempDataDir home;
  auto path = *app_data_path("audit-events.json");
  struct Case {
    std::string content, message;
  } cases[] = {
      {"{}", "failed to parse audit events: invalid type: map, expected a sequence at line 1 column 1"},
      {"[] x", "failed to parse audit events: trailing characters at line 1 column 4"},
      {"[\n  {\"id\": \"a\"}\n]", "failed to parse audit events: missing field `kind` at line 2 column 13"},
      {"\xff", "failed to read audit events: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    auto r = update_state<std::vector<AuditEvent>>(app_data_path("audit-events.json"), "audit events", {},
                                                   [](auto& list) -> std::expected<void, std::string> {
                                                     list.clear();
                                                     return {};
                                                   });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(read_file(path), c.content);
  }
}

TEST(StateFile, OnlyAMissingFileReadsAsDefault) {
  // A folder in place of the file is a read failure (so a later save cannot overwrite it with a
  // default); a path below a plain file (ENOTDIR) counts as missing.
  test::TempHome home;
  fs::create_directories(home.data_dir() / "audit-events.json");
  auto r = read_state<std::vector<AuditEvent>>(app_data_path("audit-events.json"), "audit events", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "failed to read audit events: not a regular file");

  write_file(home.root() / "file", "x");
  auto below_file = read_state<std::vector<AuditEvent>>(home.root() / "file" / "x.json", "x", {});
  ASSERT_TRUE(below_file);
}

TEST(StateFile, ConcurrentUpdatesLoseNothing) {
  test::TempHome home;
  auto path = app_data_path("counter.json");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto r = update_state<std::vector<std::string>>(path, "counter", {},
                                                        [](auto& list) -> std::expected<void, std::string> {
                                                          list.push_back("x");
                                                          return {};
                                                        });
        ASSERT_TRUE(r) << r.error();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(read_state<std::vector<std::string>>(path, "counter", {}).value().size(), 200u);
}

TEST(StateFile, NewFilesArePrivateAndRewritesKeepThePermissions) {
  test::TempDataDir home;
  auto path = app_data_path("execution-policy.json");
  auto mode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path->c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  ASSERT_TRUE(write_state(path, "execution policy", std::vector<std::string>{"a"}));
  EXPECT_EQ(mode(), 0600u);
  ::chmod(path->c_str(), 0640);
  ASSERT_TRUE(write_state(path, "execution policy", std::vector<std::string>{"b"}));
  EXPECT_EQ(mode(), 0640u);
  EXPECT_EQ(read_file(*path), "[\n  \"b\"\n]");
}

TEST(StateFile, WriteFailuresNameTheirStep) {
  test::TempHome home;
  std::vector<std::string> value{"a"};

  // The data directory cannot be made: a plain file stands where a folder must go.
  write_file(home.root() / ".local" / "share", "not a folder");
  auto no_dir = write_state(app_data_path("action-queue.json"), "action queue", value);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "failed to create app data directory: Not a directory (os error 20)");
  auto scan_dir = write_state(app_data_path("workspace-scans/scan-0.json"), "workspace scan cache", value,
                              {.create_dir_message = "failed to create workspace scan cache directory"});
  ASSERT_FALSE(scan_dir);
  EXPECT_TRUE(scan_dir.error().starts_with("failed to create workspace scan cache directory: ")) << scan_dir.error();
  fs::remove(home.root() / ".local" / "share");

  // The file's place is taken by a folder: the write fails, the folder stays, no temporary file
  // is left beside it.
  fs::create_directories(home.data_dir() / "action-queue.json" / "inside");
  auto taken = write_state(app_data_path("action-queue.json"), "action queue", value);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "failed to write action queue: Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(home.data_dir() / "action-queue.json" / "inside"));
  EXPECT_EQ(std::distance(fs::directory_iterator(home.data_dir()), fs::directory_iterator()), 1);

  auto clear = remove_file_if_exists(home.data_dir() / "action-queue.json", "approval queue");
  ASSERT_FALSE(clear);
  EXPECT_EQ(clear.error(), "failed to clear approval queue: Is a directory (os error 21)");
}

TEST(StateFile, AWriteThatCouldNotBeReadBackIsRefusedAndTheFileStays) {
  test::TempDataDir home;
  auto path = *app_data_path("action-queue.json");
  write_file(path, "[\"a\"]");
  // Exactly at the read cap is written; one element more would pass it.
  const std::vector<std::string> at_cap{std::string(kStateFileSizeCap - 8, 'x')};
  ASSERT_EQ(write_pretty(at_cap).size(), kStateFileSizeCap);
  EXPECT_TRUE(write_state(app_data_path("action-queue.json"), "action queue", at_cap));
  EXPECT_TRUE((read_state<std::vector<std::string>>(path, "action queue", {})));
  write_file(path, "[\"a\"]");
  auto over = update_state<std::vector<std::string>>(app_data_path("action-queue.json"), "action queue", {},
                                                     [](auto& list) -> std::expected<void, std::string> {
                                                       list.push_back(std::string(kStateFileSizeCap, 'y'));
                                                       return {};
                                                     });
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), fmt("failed to write action queue: the file of {} bytes would exceed 64 MiB",
                              kStateFileSizeCap + 15));
  EXPECT_EQ(read_file(path), "[\"a\"]");
  EXPECT_EQ(std::distance(fs::directory_iterator(home.data_dir()), fs::directory_iterator()), 1);
}

TEST(StateFile, AWriteRemovesTheTemporariesThatGoneWritersOfItsFileLeft) {
  test::TempHome home;
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const auto dir = home.data_dir();
  const std::string dead = ".audit-events.json.tmp-" + std::to_string(gone) + "-3";
  const std::string alive = ".audit-events.json.tmp-1-0";  // its writer may still be at work
  const std::string other = ".action-queue.json.tmp-" + std::to_string(gone) + "-0";
  for (const auto& name : {dead, alive, other}) write_file(dir / name, "[");
  const StateFile<std::vector<std::string>> file{state_files::audit_events};
  ASSERT_TRUE(file.write({"x"}));
  EXPECT_FALSE(fs::exists(dir / dead));
  EXPECT_TRUE(fs::exists(dir / alive));
  EXPECT_TRUE(fs::exists(dir / other));
  EXPECT_EQ(file.read().value(), std::vector<std::string>{"x"});
}

// Each write holds the file it replaces open across the rename and lets it go afterwards: however
// many writes there are, the descriptors of the replaced files are all closed again.
TEST(StateFile, TheFilesThatWritesReplaceAreLetGo) {
  test::TempHome home;
  const auto open_descriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const StateFile<std::vector<std::string>> file{state_files::audit_events};
  ASSERT_TRUE(file.write({"first"}));
  const auto before = open_descriptors();
  constexpr int kWrites = 1500;  // beyond the descriptors a process commonly may hold
  for (int i = 0; i < kWrites; ++i) ASSERT_TRUE(file.write({std::to_string(i)}));
  // They are closed on another thread: waited for, with a bound that only a fault reaches.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open_descriptors() > before && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_LE(open_descriptors(), before);
  EXPECT_EQ(file.read().value(), std::vector<std::string>{std::to_string(kWrites - 1)});
  EXPECT_EQ(std::distance(fs::directory_iterator(home.data_dir()), fs::directory_iterator()), 1);
}

TEST(StateFile, AChangeThatFailsCreatesNoFolderAndLeavesNoLockFile) {
  test::TempHome home;
  const StateFile<std::vector<std::string>> file{state_files::audit_events};
  auto refused = file.update([](auto&) -> std::expected<void, std::string> { return std::unexpected("no"); });
  EXPECT_EQ(refused.error(), "no");
  EXPECT_FALSE(fs::exists(home.root() / ".local"));
  ASSERT_TRUE(file.update([](auto& list) -> std::expected<void, std::string> {
    list.push_back("a");
    return {};
  }));
  ASSERT_TRUE(file.update([](auto&) -> std::expected<void, std::string> { return std::unexpected("no"); }).error() == "no");
  EXPECT_EQ(std::distance(fs::directory_iterator(home.data_dir()), fs::directory_iterator()), 1);
  for (const auto& e : fs::directory_iterator(home.root())) EXPECT_EQ(e.path().filename(), ".local");
}

// A change prepared ahead and committed later leaves the file as an update at commit time would:
// its staged text when the file still holds what it was worked out from, the change run again on
// what another writer left meanwhile, nothing at all when it is dropped; no temporary file stays.
TEST(StateFile, APreparedChangeEndsAsAnUpdateAtCommitWould) {
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> before;     // none: no file
    std::optional<std::vector<std::string>> meanwhile;  // written between prepare and commit
    bool commit = true;
    std::optional<std::vector<std::string>> after;      // none: no file
    int changes = 1;                                    // times the change ran
  };
  using L = std::vector<std::string>;
  const std::vector<Case> cases = {
      {"unchanged", L{"a"}, std::nullopt, true, L{"a", "b"}, 1},
      {"no file, still none", std::nullopt, std::nullopt, true, L{"b"}, 1},
      {"written meanwhile", L{"a"}, L{"x"}, true, L{"x", "b"}, 2},
      {"created meanwhile", std::nullopt, L{"x"}, true, L{"x", "b"}, 2},
      {"written back as it was", L{"a"}, L{"a"}, true, L{"a", "b"}, 1},
      {"dropped", L{"a"}, std::nullopt, false, L{"a"}, 1},
      {"dropped, no file", std::nullopt, std::nullopt, false, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDataDir home;
    fs::create_directories(home.data_dir());
    const StateFile<std::vector<std::string>> file{state_files::audit_events};
    if (c.before) {
      ASSERT_TRUE(file.write(*c.before));
    }
    int changes = 0;
    auto change = [&](std::vector<std::string>& list) -> std::expected<int, std::string> {
      list.push_back("b");
      return ++changes;
    };
    {
      auto prepared = file.prepare(change);
      ASSERT_TRUE(prepared) << prepared.error();
      if (c.meanwhile) {
        ASSERT_TRUE(file.write(*c.meanwhile));
      }
      if (c.commit) {
        auto committed = file.commit(*prepared, change);
        ASSERT_TRUE(committed) << committed.error();
        EXPECT_EQ(*committed, c.changes);
      }
    }
    EXPECT_EQ(changes, c.changes);
    EXPECT_EQ(file.read_if_present().value(), c.after);
    for (const auto& e : fs::directory_iterator(home.data_dir()))
      EXPECT_EQ(e.path().filename(), "audit-events.json");
  }
}

// A change that fails, or a text over the cap, stages nothing.
TEST(StateFile, APreparedChangeThatFailsStagesNothing) {
  test::TempDataDir home;
  fs::create_directories(home.data_dir());
  const StateFile<std::vector<std::string>> file{state_files::audit_events};
  auto refused = file.prepare([](auto&) -> std::expected<void, std::string> { return std::unexpected("no"); });
  EXPECT_EQ(refused.error(), "no");
  auto over = file.prepare([](auto& list) -> std::expected<void, std::string> {
    list.push_back(std::string(kStateFileSizeCap, 'x'));
    return {};
  });
  EXPECT_EQ(over.error(), fmt("failed to write audit events: the file of {} bytes would exceed 64 MiB",
                              kStateFileSizeCap + 8));
  EXPECT_TRUE(fs::is_empty(home.data_dir()));
}

// A try-lock never waits and never answers a lock that holds nothing. Where no lock file can be
// opened or created, the takers that wait lock the nearest folder above the missing ones instead:
// here another thread holds that folder's lock (as another process would hold a working copy
// while the data directory is missing), and a try-lock that waited for it would hang the test.
TEST(StateFile, ATryLockAnswersAtOnceWhereNoLockFileCanBeMade) {
  struct Case {
    std::string name;
    std::string file;          // below the test's folder
    std::string held_beside;   // a file whose lock another thread holds meanwhile, or ""
    std::string plain_file;    // a plain file made first, or ""
    bool read_only = false;    // the file's folder exists but cannot be written
  };
  const std::vector<Case> cases{
      {"missing folder", "missing/deeper/state.json", "missing/deeper/other.json", "", false},
      {"missing folder, nothing held", "missing/state.json", "", "", false},
      {"plain file in the folder's place", "plain/state.json", "", "plain", false},
      {"folder that cannot be written", "locked/state.json", "", "", true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    if (!c.plain_file.empty()) write_file(dir.path() / c.plain_file, "not a folder");
    if (c.read_only) {
      const fs::path folder = (dir.path() / c.file).parent_path();
      fs::create_directories(folder);
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
      // Whoever may write anyway (root) cannot be refused a lock file this way.
      const bool refused = ::access(folder.c_str(), W_OK) != 0;
      if (!refused) {
        fs::permissions(folder, fs::perms::owner_all);
        continue;
      }
    }

    std::promise<void> held, let_go;
    std::thread holder;
    if (!c.held_beside.empty()) {
      holder = std::thread([&] {
        StateLock lock = lock_state_file(dir.path() / c.held_beside);
        held.set_value();
        let_go.get_future().wait();
      });
      held.get_future().wait();
    }
    const std::optional<StateLock> taken = try_lock_state_file(dir.path() / c.file);
    EXPECT_FALSE(taken.has_value()) << c.name;
    if (holder.joinable()) {
      let_go.set_value();
      holder.join();
    }
    EXPECT_FALSE(fs::exists(dir.path() / "missing")) << c.name << ": a try-lock creates no folder";
    if (c.read_only) fs::permissions((dir.path() / c.file).parent_path(), fs::perms::owner_all);
  }
  // Where the lock file can be made, the try-lock takes it, and answers none while it is held.
  test::TempDir dir;
  std::optional<StateLock> first = try_lock_state_file(dir.path() / "state.json");
  ASSERT_TRUE(first.has_value());
  std::thread([&] { EXPECT_FALSE(try_lock_state_file(dir.path() / "state.json").has_value()); }).join();
  first.reset();
  EXPECT_TRUE(try_lock_state_file(dir.path() / "state.json").has_value());
}

// Puts the tests' hold on the wait for a state file's lock, and takes it off again.
struct LockWaitHold {
  explicit LockWaitHold(std::chrono::milliseconds wait) { set_state_lock_wait(wait); }
  ~LockWaitHold() { set_state_lock_wait(kStateLockWait); }
};

// Another process takes the lock of `path` and stops itself (SIGSTOP) while it holds it, as a
// window stopped by a debugger or by job control would; continued, it lets the lock go and ends.
pid_t stopped_lock_holder(const fs::path& path) {
  const pid_t holder = fork();
  if (holder == 0) {
    StateLock lock = lock_state_file(path);
    ::raise(SIGSTOP);
    lock.unlock();
    _exit(0);
  }
  int status = 0;
  if (holder < 0 || ::waitpid(holder, &status, WUNTRACED) != holder || !WIFSTOPPED(status)) return -1;
  return holder;
}

// A process stopped while it holds a state file's lock (or, while the file's folder is missing,
// the lock of the folder above it) keeps every change of the file from another process out for
// at most the wait: each answers that the file is being written and changes nothing, and reads
// go on. Held here to no wait at all, so that no real time limit is waited out. Once the holder
// lets go, a change waits for it and is made.
TEST(StateFile, AStoppedLockHolderEndsAChangesWaitAndChangesNothing) {
  struct Case {
    std::string name;
    std::string held;     // the file whose lock the stopped process holds
    std::string changed;  // the file changed meanwhile
    std::optional<std::string> stored;  // what the changed file holds first
    std::string label;
  };
  const std::vector<Case> cases{
      {"the file itself", "workspace-trust.json", "workspace-trust.json", "[\n  \"kept\"\n]", "workspace trust"},
      {"a file in a missing folder", "execution-events/pending-a.json", "execution-events/pending-b.json",
       std::nullopt, "pending execution event"},
  };
  const std::vector<std::pair<std::string, std::function<std::expected<void, std::string>(const StateFileSpec&)>>>
      changes{
          {"update", [](const StateFileSpec& spec) {
             return StateFile<std::vector<std::string>>{spec}.update(
                 [](std::vector<std::string>& list) -> std::expected<void, std::string> {
                   list.push_back("added");
                   return {};
                 });
           }},
          {"write", [](const StateFileSpec& spec) { return StateFile<std::vector<std::string>>{spec}.write({"new"}); }},
          {"remove", [](const StateFileSpec& spec) { return StateFile<std::vector<std::string>>{spec}.remove(); }},
          {"free write", [](const StateFileSpec& spec) { return write_state(spec.path(), spec.label, std::string("new")); }},
      };
  for (const Case& c : cases) {
    for (const auto& [change_name, change] : changes) {
      SCOPED_TRACE(c.name + ", " + change_name);
      test::TempHome home;
      fs::create_directories(home.data_dir());
      const StateFileSpec spec{.name = c.changed, .label = c.label};
      if (c.stored) write_file(home.data_dir() / c.changed, *c.stored);
      const auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(home.data_dir()))
          names.push_back(fs::relative(e.path(), home.data_dir()).string());
        std::sort(names.begin(), names.end());
        return names;
      };
      const pid_t holder = stopped_lock_holder(home.data_dir() / c.held);
      ASSERT_GT(holder, 0);
      const auto before = listing();
      {
        LockWaitHold no_wait(std::chrono::milliseconds(0));
        auto answer = change(spec);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.label + " is being written by another Brimvale process; try again.");
      }
      EXPECT_EQ(listing(), before);
      if (c.stored) {
        EXPECT_EQ(read_file(home.data_dir() / c.changed), *c.stored);
      }
      auto read = StateFile<std::vector<std::string>>{spec}.read();
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.stored ? std::vector<std::string>{"kept"} : std::vector<std::string>{});

      // Let go after the change started waiting (the wait held far longer than any machine needs).
      LockWaitHold long_wait(std::chrono::hours(1));
      auto waited = std::async(std::launch::async, [&] { return change(spec); });
      ASSERT_EQ(::kill(holder, SIGCONT), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(holder, &status, 0), holder);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      auto made = waited.get();
      EXPECT_TRUE(made) << made.error();
    }
  }
}

TEST(StateFile, RemoveHelpers) {
  test::TempHome home;
  EXPECT_TRUE(remove_file_if_exists(home.root() / "nope.json", "x"));
  EXPECT_TRUE(remove_dir_if_exists(home.root() / "nope", "x"));
  write_file(home.root() / "d" / "a.json", "1");
  EXPECT_TRUE(remove_dir_if_exists(home.root() / "d", "x"));
  EXPECT_FALSE(fs::exists(home.root() / "d"));
}

}  // namespace
}  // namespace bv
