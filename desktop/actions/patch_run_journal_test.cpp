// A patch run's journal brings back the exact bytes of its snapshot, and a run is recorded
// exactly once, whichever of its record and audit event could not be appended at first.
#include "desktop/actions/patch_run_journal.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/actions/patch_run_git.hpp"
#include "desktop/actions/patch_run_journal_file.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/shell/audit.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/working_copy_lock.hpp"
#include "tests/support/git_sandbox.hpp"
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
  PatchRunEndMark end;
  ASSERT_TRUE(end.hold(root));
  // git wrote some files whole and was cut off in the middle of others.
  for (size_t i = 0; i < files.size(); ++i) {
    if (i % 2 == 0)
      test::write_file(root / paths[i], shown[i].file->bytes);
    else
      fs::remove(root / paths[i]);
  }
  test::write_file(root / "new/made.txt", "");
  end.let_go();

  (void)recover_patch_run(root);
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
// Once the rollback is over, the journal keeps only what is still held: a missing folder counts as
// held when it is named with its trailing slash.
TEST(PatchRunJournal, OnlyWhatIsStillHeldIsKept) {
  struct Case {
    const char* name;
    std::vector<std::string> still_held;
    run_journal::JournalStage stage;
    std::vector<std::string> paths;
    std::vector<std::string> folders;
  };
  using Stage = run_journal::JournalStage;
  const std::vector<Case> cases = {
      {"nothing held settles", {}, Stage::settled, {}, {}},
      {"a held file alone", {"a.txt"}, Stage::started, {"a.txt"}, {}},
      {"a held folder by its slash", {"new/"}, Stage::started, {}, {"new"}},
      {"a folder named without its slash is not held", {"new", "b.txt"}, Stage::started, {"b.txt"}, {}},
  };
  for (const auto& c : cases) {
    run_journal::PatchRunJournal journal;
    for (const char* path : {"a.txt", "b.txt"}) journal.paths.push_back({.path = path});
    journal.missing_folders = {"new", "other"};
    run_journal::keep_held(journal, c.still_held);
    std::vector<std::string> paths;
    for (const auto& p : journal.paths) paths.push_back(p.path);
    EXPECT_EQ(journal.stage, c.stage) << c.name;
    EXPECT_EQ(paths, c.paths) << c.name;
    EXPECT_EQ(journal.missing_folders, c.folders) << c.name;
  }
}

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
    (void)recover_patch_run(work.path());
    (void)recover_patch_run(work.path());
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


// A run in a repository, cut off while git wrote: a.txt holds the shown result, b.txt is emptied
// and c.txt, which the patch makes, is empty. What the recovery does, in each setting, with one
// outcome each: the files afterwards, the records, and whether the journal stays.
class Recovery : public ::testing::Test {
 public:
  test::TempDataDir data;
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  const std::string big_b = std::string(64 * 1024, 'b');

  void SetUp() override {
    box.commit_file(repo, "a.txt", "a\n", "a");
    box.commit_file(repo, "b.txt", big_b, "b");
  }
  // The next case of a table starts where the first did: no data folder, the repository at its
  // first commits on main.
  void start_afresh() {
    fs::remove_all(data.data_dir());
    box.git(repo, {"checkout", "--quiet", "-f", "main"});
    box.git(repo, {"reset", "--quiet", "--hard", "origin/main"});
    fs::remove(repo / "c.txt");
    SetUp();
  }
  // What the review shows at a.txt, b.txt and c.txt.
  const std::vector<ShownAtPath> shown = {ShownAtPath{true, FileState{"A\n", kRegularFileMode}},
                                          ShownAtPath{true, FileState{"B\n", kRegularFileMode}},
                                          ShownAtPath{true, FileState{"C\n", kRegularFileMode}}};

  // Starts the run in `root` (a workspace opened here unless `foreign`) and cuts it off; its end is
  // marked as the guards' watcher marks it once git has ended, unless `end_known` is false.
  void run_and_cut_off(const fs::path& root, bool foreign = false, bool end_known = true) {
    PatchRunStart run = foreign ? PatchRunStart{.root = root, .record_id = "exec-act-1-42", .action_id = "act-1",
                                                .workspace_id = "ws-1", .issue_number = 7}
                                : run_in(root);
    const PatchSnapshot snapshot = snapshot_patch_files(root, {"a.txt", "b.txt", "c.txt"}, {});
    ASSERT_TRUE(begin_patch_run(run, snapshot, shown));
    PatchRunEndMark end;
    if (end_known) {
      ASSERT_TRUE(end.hold(root));
    }
    test::write_file(root / "a.txt", "A\n");
    test::write_file(root / "b.txt", "");
    test::write_file(root / "c.txt", "");
  }
  std::string files(const fs::path& root) {
    auto one = [&](const char* path) {
      if (!fs::exists(root / path)) return std::string("<missing>");
      const std::string text = test::read_file(root / path);
      return text == big_b ? std::string("<b as before>") : text.empty() ? std::string("<empty>") : text;
    };
    return fmt("a={} b={} c={}", one("a.txt"), one("b.txt"), one("c.txt"));
  }
  // The records' summaries and stderr, one a line.
  std::string records() {
    std::string out;
    auto list = read_execution_records();
    if (!list) return list.error();
    for (const auto& r : *list) out += r.summary + " | " + r.stderr_text.value_or("") + "\n";
    return out;
  }
  bool journal_stays() {
    const fs::path folder = data.data_dir() / "patch-runs";
    if (!fs::exists(folder)) return false;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with("run-") && entry.path().extension() == ".json") return true;
    return false;
  }
  // Returns once a file written now gets a change time later than the run's end mark.
  void after_the_run_ended() {
    for (const auto& entry : fs::directory_iterator(data.data_dir() / "patch-runs")) {
      if (entry.path().extension() != ".end") continue;
      struct stat st {};
      ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
      // The coarse clock gives the change times: past the mark's tick, every later write is later.
      for (timespec now{};;) {
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (now.tv_sec > st.st_mtim.tv_sec || (now.tv_sec == st.st_mtim.tv_sec && now.tv_nsec > st.st_mtim.tv_nsec))
          return;
      }
    }
    FAIL() << "no end mark";
  }
  // Runs `write_back` with every write past 32 KiB failing, as on a full disk: b.txt cannot be
  // written back.
  void with_a_full_disk(const std::function<void()>& write_back) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit low = old;
    low.rlim_cur = 32 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    write_back();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  }
  // Refreshes the run's unset end mark as the run does while git writes.
  void refresh_mark() {
    for (const auto& entry : fs::directory_iterator(data.data_dir() / "patch-runs")) {
      if (entry.path().extension() != ".end") continue;
      const int fd = ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      refresh_end_mark(fd);
      ::close(fd);
      return;
    }
    FAIL() << "no end mark";
  }
  fs::path journal_file() {
    for (const auto& entry : fs::directory_iterator(data.data_dir() / "patch-runs"))
      if (entry.path().extension() == ".json") return entry.path();
    return {};
  }
};

constexpr std::string_view kAsBefore = "a=a\n b=<b as before> c=<missing>";
constexpr std::string_view kCutOff = "a=A\n b=<empty> c=<empty>";

TEST_F(Recovery, TheWorkingCopyAwayAtTheStartIsPutBackOnceItIsBack) {
  run_and_cut_off(repo);
  const fs::path away = repo.string() + "-away";
  fs::rename(repo, away);
  recover_patch_runs({}, std::chrono::milliseconds(0));
  const bool kept_while_away = journal_stays() && records().empty();
  fs::rename(away, repo);
  recover_patch_runs({}, std::chrono::milliseconds(0));
  EXPECT_EQ(fmt("{} {} {}", kept_while_away, files(repo), journal_stays()), fmt("true {} false", kAsBefore)) << records();
}

TEST_F(Recovery, AFailedWriteBackKeepsTheSnapshotAndTriesAgain) {
  run_and_cut_off(repo);
  // A write past 32 KiB fails (as on a full disk): b.txt cannot be written back.
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit low = old;
  low.rlim_cur = 32 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
  auto first_try = recover_patch_run(repo);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  const std::string first = records();
  // Held: the journal stays, the record says so, and an execution there does not start.
  const bool held = journal_stays() && first.find("Held for a later try: b.txt") != std::string::npos &&
                    !first_try && first_try.error().starts_with("A patch run in this working copy that was cut off");
  (void)recover_patch_run(repo);
  EXPECT_EQ(fmt("{} {} {} {}", held, files(repo), journal_stays(), records() == first), fmt("true {} false true", kAsBefore))
      << first;
}

// The files a failed write-back held are tried again only while nothing came after that try. One
// changed since (saved by hand with the review's result or other bytes, or saved anew as it stood),
// or, while the run's end is not known, any file there, is left as it is: nothing is written, the
// snapshot is kept for the user, the run's record stays as it was written, and an audit event says
// what became of the held files. With nothing changed, the held file is put back, whether the run's
// own rollback or a start's recovery held it, and an audit event says so.
TEST_F(Recovery, AHeldFileIsPutBackOnlyWhileNothingChangedAfterTheTryThatHeldIt) {
  struct Case {
    const char* name;
    bool by_the_run;  // the run's own rollback held b.txt; otherwise the recovery at a start
    bool end_known;
    std::function<void(Recovery&)> meanwhile;  // after the try that held b.txt
    std::string files_after;
    std::string told;  // the audit event: the files put back, or the lines after its first
  };
  auto saved = [](std::string bytes, bool after_the_mark) {
    return [bytes, after_the_mark](Recovery& t) {
      if (after_the_mark) t.after_the_run_ended();
      // As an editor saves: a new file renamed over the old one.
      test::write_file(t.repo / "b.txt.saving", bytes);
      fs::rename(t.repo / "b.txt.saving", t.repo / "b.txt");
    };
  };
  const std::string kept = (data.data_dir() / "patch-runs" / "kept-exec-act-1-42").string();
  const std::string kept_line = "\nThe files as they were before the run are kept in " + kept;
  const std::string put_back =
      "The files of patch preview for issue #7 held for a later try were put back as they were before the run: b.txt";
  const Case cases[] = {
      {"nothing changed, held by a start", false, true, [](Recovery&) {}, std::string(kAsBefore), put_back},
      {"nothing changed, held by the run", true, true, [](Recovery&) {}, std::string(kAsBefore), put_back},
      {"the review's result saved by hand", false, true, saved("B\n", true), "a=a\n b=B\n c=<missing>",
       "Changed after the run ended: b.txt\nAs the review shows: b.txt" + kept_line},
      {"the review's result saved by hand, held by the run", true, true, saved("B\n", true),
       "a=a\n b=B\n c=<missing>", "Changed after the run ended: b.txt\nAs the review shows: b.txt" + kept_line},
      {"other bytes saved at once, within the try's clock tick or not", false, true, saved("mine\n", false),
       "a=a\n b=mine\n c=<missing>",
       "Changed after the run ended: b.txt\nNeither as before the run nor as the review shows: b.txt" + kept_line},
      {"other bytes saved at once, held by the run", true, true, saved("mine\n", false),
       "a=a\n b=mine\n c=<missing>",
       "Changed after the run ended: b.txt\nNeither as before the run nor as the review shows: b.txt" + kept_line},
      {"saved anew as it stood", false, true, saved("", true), "a=a\n b=<empty> c=<missing>",
       "Changed after the run ended: b.txt\nNeither as before the run nor as the review shows: b.txt" + kept_line},
      {"a file made where none was put back, the run's end bounded", false, false, saved("B\n", true),
       "a=a\n b=B\n c=<missing>", "Changed after the run ended: b.txt\nAs the review shows: b.txt" + kept_line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    const PatchSnapshot snapshot = snapshot_patch_files(repo, {"a.txt", "b.txt", "c.txt"}, {});
    run_and_cut_off(repo, false, c.end_known);
    if (!c.end_known) {
      // Only a missing b.txt is left to put back; the run's end is bounded by the last refresh of
      // its mark (killed with its watcher).
      test::write_file(repo / "a.txt", "a\n");
      fs::remove(repo / "b.txt");
      fs::remove(repo / "c.txt");
      refresh_mark();
    }
    if (c.by_the_run) {
      const PatchRunStart run = run_in(repo);
      RollbackOutcome outcome;
      with_a_full_disk([&] { outcome = roll_back(repo, snapshot, shown, {}); });
      mark_patch_run_rollback_end(repo);
      const AuditEvent event{.id = "execution-act-1-43",
                             .kind = AuditEventKind::executionFilePatch,
                             .message = "Applied patch preview for issue #7 with status failed.",
                             .created_at = 1700000001};
      ASSERT_TRUE(finish_patch_run(repo, interrupted_patch_run_record(run, outcome, 1700000001), event, outcome.failed));
    } else {
      with_a_full_disk([&] { (void)recover_patch_run(repo); });
    }
    const std::string first = records();
    ASSERT_NE(first, "");
    ASSERT_TRUE(journal_stays()) << first;
    auto events_then = read_audit_events();
    ASSERT_TRUE(events_then);
    c.meanwhile(*this);
    recover_patch_runs({}, std::chrono::milliseconds(0));
    auto events = read_audit_events();
    ASSERT_TRUE(events);
    std::string told;
    for (const auto& event : *events)
      if (std::none_of(events_then->begin(), events_then->end(), [&](const AuditEvent& e) { return e.id == event.id; }))
        told += event.message;
    const std::string lead =
        "The files of patch preview for issue #7 held for a later try were not put back: the working copy changed "
        "since.\n";
    const bool left = c.told != put_back;
    EXPECT_EQ(fmt("{} | {} {} {} | {}", files(repo), journal_stays(), records() == first,
                  fs::exists(fs::path(kept) / "b.txt"), told),
              fmt("{} | false true {} | {}", c.files_after, left, left ? lead + c.told : c.told));
  }
}

TEST_F(Recovery, AJournalThatCannotBeReadIsToldOnceAndLeft) {
  run_and_cut_off(repo);
  const fs::path journal = journal_file();
  test::write_file(journal, R"({"stage":"started","root":"x","recordId":"exec-act-1-42","actionId":"act-1",)"
                            R"("workspaceId":"ws-1","issueNumber":7,"paths":5})");
  const std::string text = test::read_file(journal);
  recover_patch_runs({}, std::chrono::milliseconds(0));
  auto refused = recover_patch_run(repo);
  // Set aside under the journal's key, with the bytes it kept, and named by the record.
  const std::string key = journal.stem().string().substr(4);
  const fs::path kept = journal.parent_path() / ("unreadable-" + key);
  const std::string summary =
      "Patch preview for issue #7 was interrupted while it was applied; its journal cannot be read, so nothing was "
      "put back.";
  EXPECT_EQ(fmt("{} {} {} {}", files(repo), test::read_file(kept / "journal.json") == text,
                test::read_file(kept / "before" / "a.txt"), records()),
            fmt("{} true a\n {} | {}\nThe run's journal cannot be read (it is cut short or is no journal); it is left "
                "as it is: {}\nThe files as they were before the run are kept in {}\n",
                kCutOff, summary, kPatchRunInterrupted, (kept / "journal.json").string(), (kept / "before").string()));
  // Every execution there is refused with the record's words until the user deletes that folder.
  EXPECT_EQ(refused ? std::string("ran") : refused.error(),
            fmt("A patch run in this working copy was cut off and is left for you: {} The files as they were before "
                "the run are kept in {}. Once the working copy is as you want it, delete that folder; until then no "
                "action runs in this working copy.",
                summary, kept.string()));
  fs::remove_all(kept);
  EXPECT_TRUE(recover_patch_run(repo));
  // A next run there keeps nothing of it: begun afresh.
  EXPECT_TRUE(begin_patch_run(run_in(repo), snapshot_patch_files(repo, {"a.txt"}, {}), {}));
}

TEST_F(Recovery, AJournalNotWrittenForAWorkspaceHereIsNotFollowed) {
  struct Case {
    const char* name;
    std::function<void(Recovery&)> plant;
    int told;  // records and events: a record comes with its event
  };
  const Case cases[] = {
      {"a root that is no workspace", [](Recovery& t) { t.run_and_cut_off(t.repo, true); }, 1},
      {"a folder outside the root",
       [](Recovery& t) {
         t.run_and_cut_off(t.repo);
         std::string text = test::read_file(t.journal_file());
         const std::string from = R"("missingFolders": [])";
         ASSERT_NE(text.find(from), std::string::npos) << text;
         text.replace(text.find(from), from.size(), R"("missingFolders": ["../victim"])");
         test::write_file(t.journal_file(), text);
       },
       2},
      {"a journal under another working copy's name",
       [](Recovery& t) {
         t.run_and_cut_off(t.repo);
         const fs::path file = t.journal_file();
         fs::rename(file, file.parent_path() / "run-0123456789abcdef.json");
       },
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data.data_dir());
    box.git(repo, {"checkout", "--quiet", "--", "."});
    fs::remove(repo / "c.txt");
    fs::create_directories(repo.parent_path() / "victim");
    c.plant(*this);
    recover_patch_runs({}, std::chrono::milliseconds(0));
    recover_patch_runs({}, std::chrono::milliseconds(0));
    // Nothing written, and told once: by a record where its action can be named, else an event.
    auto list = read_execution_records();
    auto events = read_audit_events();
    ASSERT_TRUE(list && events);
    EXPECT_EQ(fmt("{} {} {}", files(repo), fs::exists(repo.parent_path() / "victim"), list->size() + events->size()),
              fmt("{} true {}", kCutOff, c.told));
  }
}

TEST_F(Recovery, ARunOfMorePathsThanAPreviewHoldsIsRefusedBeforeGitWrites) {
  std::vector<std::string> paths;
  for (size_t i = 0; i <= kMaxPatchRunPaths; ++i) paths.push_back(fmt("new/{}.txt", i));
  auto begun = begin_patch_run(run_in(repo), snapshot_patch_files(repo, paths, {}), {});
  EXPECT_EQ(begun ? std::string("begun") : begun.error(),
            "failed to write patch run journal: a patch run writes at most 65536 paths");
}

TEST_F(Recovery, AWorkingCopyThatMovedOnGetsNoFileWritten) {
  struct Case {
    const char* name;
    std::function<void(Recovery&)> meanwhile;  // before the recovery
    std::function<void(Recovery&)> recover;
  };
  auto at_once = [](Recovery& t) { (void)recover_patch_run(t.repo); };
  const Case cases[] = {
      {"a branch switch", [](Recovery& t) { t.box.git(t.repo, {"switch", "--quiet", "-c", "other"}); }, at_once},
      {"a file deleted with git", [](Recovery& t) { t.box.git(t.repo, {"rm", "--quiet", "--cached", "b.txt"}); },
       at_once},
      {"a commit of the patch's result",
       [](Recovery& t) {
         t.box.git(t.repo, {"add", "a.txt"});
         t.box.git(t.repo, {"commit", "--quiet", "-m", "by hand"});
       },
       at_once},
      {"a save after a start that found the working copy busy",
       [](Recovery& t) {
         {
           WorkingCopyLock busy(t.repo);
           recover_patch_runs({}, std::chrono::milliseconds(0));
         }
         test::write_file(t.repo / "b.txt", "B\n");
       },
       at_once},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    run_and_cut_off(repo);
    c.meanwhile(*this);
    const std::string before_recovery = files(repo);
    c.recover(*this);
    const std::string told = records();
    const fs::path kept = data.data_dir() / "patch-runs" / "kept-exec-act-1-42";
    EXPECT_EQ(fmt("{} {} {}", files(repo) == before_recovery, fs::exists(kept / "b.txt"),
                  told.starts_with("Patch preview for issue #7 was interrupted while it was applied; the working copy "
                                   "changed since, so nothing was put back.")),
              "true true true")
        << told;
  }
}

// A file the recovery would write over is left once it changed after the run ended (the patch
// applied again by hand: a plain `git apply` changes neither the checkout nor the index), and so is
// every such file while the run's end is not known (its process and the guards' watcher died
// together). Nothing is put back, and the record says what stands where.
TEST_F(Recovery, AFileThatMayHoldWorkAfterTheRunIsNotWrittenOver) {
  test::write_file(repo / "a.txt", "A\n");
  test::write_file(repo / "b.txt", "B\n");
  test::write_file(repo / "c.txt", "C\n");
  box.git(repo, {"add", "-A"});
  const fs::path patch = box.root() / "fix.patch";
  test::write_file(patch, box.git(repo, {"diff", "--cached"}));
  struct Case {
    const char* name;
    bool end_known;
    std::function<void(Recovery&)> meanwhile;  // before the recovery
    std::string files_after;
    std::string lines;  // the record's lines after its first
    std::string because = "the working copy changed since";
  };
  const Case cases[] = {
      {"the patch applied again by hand", true,
       [&](Recovery& t) {
         t.after_the_run_ended();
         t.box.git(t.repo, {"checkout", "--quiet", "--", "."});
         fs::remove(t.repo / "c.txt");
         t.box.git(t.repo, {"apply", patch.string()});
       },
       "a=A\n b=B\n c=C\n",
       "Changed after the run ended: a.txt, b.txt, c.txt\nAs the review shows: a.txt, b.txt, c.txt"},
      {"a run whose end is not known", false, [](Recovery&) {}, std::string(kCutOff),
       "When the run ended is not known, so these files may hold later work: a.txt, b.txt, c.txt\nAs the review "
       "shows: a.txt\nNeither as before the run nor as the review shows: b.txt, c.txt",
       "when the run ended is not known"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data.data_dir());
    box.git(repo, {"reset", "--quiet", "--hard"});
    run_and_cut_off(repo, false, c.end_known);
    c.meanwhile(*this);
    recover_patch_runs({}, std::chrono::milliseconds(0));
    const fs::path kept = data.data_dir() / "patch-runs" / "kept-exec-act-1-42";
    EXPECT_EQ(fmt("{} | {}", files(repo), records()),
              fmt("{} | Patch preview for issue #7 was interrupted while it was applied; {}, so nothing was put "
                  "back. | {}\n{}\nThe files as they were before the run are kept in {}\n",
                  c.files_after, c.because, kPatchRunInterrupted, c.lines, kept.string()));
  }
}

// The run's git outlived its process and guard (killed together): held here reading its patch,
// it could still write. Nothing is put back while it runs; once it has ended, the run is.
TEST_F(Recovery, NothingIsPutBackWhileTheRunsGitStillRuns) {
  run_and_cut_off(repo);
  int input[2], started[2];
  ASSERT_EQ(::pipe(input), 0);
  ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
  const pid_t git = ::fork();
  if (git == 0) {
    ::close(input[1]);
    ::close(started[0]);
    if (::chdir(repo.c_str()) != 0 || ::dup2(input[0], 0) < 0) ::_exit(126);
    ::execl("/usr/bin/git", "git", "apply", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(started[1]);
  char byte = 0;
  ASSERT_EQ(::read(started[0], &byte, 1), 0) << "git started";  // the close-on-exec end closed at its exec
  ::close(started[0]);
  recover_patch_runs({}, std::chrono::milliseconds(0));
  (void)recover_patch_run(repo);
  const std::string while_git_runs = fmt("{} {}", files(repo), journal_stays());
  ::close(input[1]);  // git reads no patch and ends, having written nothing
  int status = 0;
  ASSERT_EQ(::waitpid(git, &status, 0), git);
  (void)recover_patch_run(repo);
  EXPECT_EQ(fmt("{} | {}", while_git_runs, files(repo)), fmt("{} true | {}", kCutOff, kAsBefore));
}

// The journal names the run's git by its process id and start: a recovery holds off while that
// very process runs, and not for a process that got the same id later (another start).
TEST_F(Recovery, OnlyTheRunsOwnGitStillRunningHoldsTheRecoveryOff) {
  struct Case {
    const char* name;
    std::uint64_t later_start;  // added to the start the journal notes
    std::string expected;
  };
  const Case cases[] = {
      {"the run's git runs", 0, fmt("{} true", kCutOff)},
      {"another process has its id", 1, fmt("{} false", kAsBefore)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data.data_dir());
    box.git(repo, {"checkout", "--quiet", "--", "."});
    fs::remove(repo / "c.txt");
    run_and_cut_off(repo);
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t git = ::fork();
    if (git == 0) {
      char byte = 0;
      ::close(gate[1]);
      (void)!::read(gate[0], &byte, 1);  // runs until the test closes the gate
      ::_exit(0);
    }
    ::close(gate[0]);
    note_patch_run_git(repo, git);
    std::string text = test::read_file(journal_file());
    const size_t start = text.find("\"start\": ", text.find("\"git\": "));
    ASSERT_NE(start, std::string::npos) << text;
    const size_t digits = start + 9;
    const size_t end = text.find_first_not_of("0123456789", digits);
    EXPECT_EQ(text.substr(digits, end - digits), std::to_string(running_process(git)->start));
    text.replace(digits, end - digits, std::to_string(std::stoull(text.substr(digits, end - digits)) + c.later_start));
    test::write_file(journal_file(), text);
    recover_patch_runs({}, std::chrono::milliseconds(0));
    (void)recover_patch_run(repo);
    const std::string outcome = fmt("{} {}", files(repo), journal_stays());
    ::close(gate[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(git, &status, 0), git);
    EXPECT_EQ(outcome, c.expected) << records();
  }
}

TEST_F(Recovery, ARunInAFolderOfTheRepositoryIsPutBackBeforeAnExecutionAtItsTop) {
  const fs::path sub = repo / "sub";
  fs::create_directories(sub);
  test::write_file(sub / "a.txt", "a\n");
  test::write_file(sub / "b.txt", big_b);
  box.git(repo, {"add", "sub"});
  box.git(repo, {"commit", "--quiet", "-m", "sub"});
  run_and_cut_off(sub);
  (void)recover_patch_run(repo);
  EXPECT_EQ(files(sub), kAsBefore) << records();
}

TEST_F(Recovery, AFileOfMoreThanThirtyMebibytesIsKeptAndPutBack) {
  const std::string large(31 * 1024 * 1024, 'x');
  test::write_file(repo / "large.txt", large);
  const PatchSnapshot snapshot = snapshot_patch_files(repo, {"large.txt"}, {});
  auto begun = begin_patch_run(run_in(repo), snapshot, {ShownAtPath{true, FileState{large + "y\n", kRegularFileMode}}});
  ASSERT_TRUE(begun) << begun.error();
  {
    PatchRunEndMark end;
    ASSERT_TRUE(end.hold(repo));
    test::write_file(repo / "large.txt", "");
  }
  (void)recover_patch_run(repo);
  EXPECT_TRUE(test::read_file(repo / "large.txt") == large);
}

TEST_F(Recovery, NoSetIdOrStickyBitIsEverWritten) {
  PatchSnapshot snapshot = snapshot_patch_files(repo, {"a.txt"}, {});
  snapshot.before[0].mode = 07755;
  ASSERT_TRUE(begin_patch_run(run_in(repo), snapshot, {ShownAtPath{true, FileState{"A\n", kRegularFileMode}}}));
  {
    PatchRunEndMark end;
    ASSERT_TRUE(end.hold(repo));
    fs::remove(repo / "a.txt");
  }
  (void)recover_patch_run(repo);
  struct stat st {};
  ASSERT_EQ(::stat((repo / "a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// A file the user deleted after the crash stays deleted; the paths nothing touched are put back.
// The run is left for the user: the record names the folder that keeps the file as it was, and
// every execution in the working copy, from this data folder or another, is refused with the
// record's words until the user deletes that folder.
TEST_F(Recovery, AFileDeletedAfterTheCrashStaysDeletedAndTheRunIsLeftForTheUser) {
  run_and_cut_off(repo);
  after_the_run_ended();
  fs::remove(repo / "b.txt");
  auto refused = recover_patch_run(repo);
  const fs::path kept = data.data_dir() / "patch-runs" / "kept-exec-act-1-42";
  const std::string summary =
      "Patch preview for issue #7 was interrupted while it was applied and is left partly applied; not put back: "
      "b.txt.";
  EXPECT_EQ(fmt("{} | {}", files(repo), records()),
            fmt("a=a\n b=<missing> c=<missing> | {} | {}\nChanged after the run ended: b.txt\nRolled back: a.txt, "
                "c.txt\nThe files as they were before the run are kept in {}\n",
                summary, kPatchRunInterrupted, kept.string()));
  EXPECT_TRUE(test::read_file(kept / "b.txt") == big_b);
  const std::string words =
      fmt("A patch run in this working copy was cut off and is left for you: {} The files as they were before the run "
          "are kept in {}. Once the working copy is as you want it, delete that folder; until then no action runs in "
          "this working copy.",
          summary, kept.string());
  EXPECT_EQ(refused ? std::string("ran") : refused.error(), words);
  {
    test::TempDataDir other;  // a second window with a data folder of its own
    auto there = recover_patch_run(repo);
    EXPECT_EQ(there ? std::string("ran") : there.error(), words);
  }
  fs::remove_all(kept);
  EXPECT_TRUE(recover_patch_run(repo));
  {
    test::TempDataDir other;
    EXPECT_TRUE(recover_patch_run(repo));
  }
  EXPECT_FALSE(fs::exists(repo / ".git" / ".brimvale-patch-run-left.json"));
}

// A patch that only makes files, cut off, and the checkout moved on since: the run is recorded,
// and the refusal names a folder that exists.
TEST_F(Recovery, ACreateOnlyRunInACheckoutThatMovedOnIsRecordedAndNamesAFolderThatExists) {
  ASSERT_TRUE(begin_patch_run(run_in(repo), snapshot_patch_files(repo, {"new/c.txt"}, {}), {shown[2]}));
  {
    PatchRunEndMark end;
    ASSERT_TRUE(end.hold(repo));
    test::write_file(repo / "new/c.txt", "");
  }
  box.git(repo, {"add", "-A"});
  auto refused = recover_patch_run(repo);
  const fs::path kept = data.data_dir() / "patch-runs" / "kept-exec-act-1-42";
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(kept.string()), std::string::npos) << refused.error();
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_TRUE(records().starts_with("Patch preview for issue #7 was interrupted while it was applied; the working "
                                    "copy changed since, so nothing was put back."))
      << records();
  EXPECT_FALSE(journal_stays());
}

// A start killed while it put a run back left a file moved aside and a restore's copy: a later
// start puts the run back and leaves neither in the working copy.
TEST_F(Recovery, WhatAKilledRecoveryLeftIsTidiedAndNeverStaysInTheWorkingCopy) {
  run_and_cut_off(repo);
  fs::rename(repo / "a.txt", repo / ".brimvale-aside-999999");
  test::write_file(repo / ".brimvale-restore-999999", "a");
  (void)recover_patch_run(repo);
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(repo))
    if (entry.path().filename().string().starts_with(".brimvale-")) leftovers.push_back(entry.path().filename());
  EXPECT_EQ(fmt("{} [{}]", files(repo), join_texts(leftovers, ", ")), fmt("{} []", kAsBefore)) << records();
}

// A run whose git still runs, or whose working copy is away, is told once by an event, and waits.
TEST_F(Recovery, ARunThatWaitsIsToldOnce) {
  run_and_cut_off(repo);
  const fs::path away = repo.string() + "-away";
  fs::rename(repo, away);
  recover_patch_runs({}, std::chrono::milliseconds(0));
  recover_patch_runs({}, std::chrono::milliseconds(0));
  auto events = read_audit_events();
  ASSERT_TRUE(events);
  std::vector<std::string> told;
  for (const auto& e : *events) told.push_back(e.message);
  fs::rename(away, repo);
  EXPECT_EQ(told, std::vector<std::string>{"Patch preview for issue #7 was interrupted while it was applied and is not "
                                           "put back yet: The working copy's folder is not there. Brimvale tries "
                                           "again at the next start and before the next action there."});
}

}  // namespace
}  // namespace bv
