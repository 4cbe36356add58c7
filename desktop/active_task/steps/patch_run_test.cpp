// A patch run leaves the working copy whole and its record true, whatever else happens while git
// writes: another program's save survives the rollback and is named, another data directory's run
// on the same working copy keeps its change, and a run whose process is killed while git writes
// is put back and recorded at the next start. git is held in the middle of its write by a smudge
// filter of the trusted test repository that waits on a FIFO the test holds (in the working copy
// only: git's run on the copies of the files passes through).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "desktop/actions/patch_run_journal.hpp"
#include "tests/support/git_sandbox.hpp"
#include "tests/support/lock_tries.hpp"
#include "tests/support/pipeline_fixtures.hpp"
#include "tests/support/process_tree.hpp"

extern char** environ;

namespace bv {
namespace {

using namespace pipeline_test;

const std::vector<std::string> kTen = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};

// `lines` with line `at` (1-based) replaced.
std::vector<std::string> with_line(std::vector<std::string> lines, size_t at, std::string text) {
  lines[at - 1] = std::move(text);
  return lines;
}

std::string text_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// The diff that replaces line `at` of the ten-line file `path` (three lines of context).
std::string line_diff(const std::string& path, size_t at, const std::string& text) {
  const size_t first = at > 3 ? at - 3 : 1;
  const size_t last = std::min<size_t>(at + 3, kTen.size());
  std::string d = "diff --git a/" + path + " b/" + path + "\n--- a/" + path + "\n+++ b/" + path + "\n";
  const std::string range = std::to_string(first) + "," + std::to_string(last - first + 1);
  d += "@@ -" + range + " +" + range + " @@\n";
  for (size_t line = first; line <= last; ++line) {
    if (line == at)
      d += "-" + kTen[line - 1] + "\n+" + text + "\n";
    else
      d += " " + kTen[line - 1] + "\n";
  }
  return d;
}

class PatchRunTest : public ::testing::Test {
 protected:
  test::GitSandbox box;
  fs::path repo = box.clone("work");
  test::Invoker inv;
  std::string ws;
  fs::path data = box.root() / ".local" / "share" / "Brimvale";
  fs::path report = box.root() / "filter-report";
  fs::path gate = box.root() / "filter-gate";

  void SetUp() override {
    box.git(repo, {"switch", "--quiet", "-c", "feature/login"});
    for (const char* path : {"a.txt", "b.txt", "c.txt"})
      box.commit_file(repo, path, text_of(kTen), std::string("Add ") + path);
    box.commit_file(repo, ".gitignore", "*.cfg\n", "Local configuration stays local");
    box.commit_file(repo, ".gitattributes", "b.txt filter=slow\nslow.cfg filter=slow\n", "A slow filter");
    for (const char* path : {"local.cfg", "slow.cfg"}) test::write_file(repo / path, text_of(kTen));
    box.git(repo, {"config", "filter.slow.clean", "/bin/cat"});
    box.git(repo, {"config", "filter.slow.required", "true"});
    hold_git(true);
    ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    ws = prepare(inv);
  }

  // Opens the working copy in the data directory `in` uses, trusts it and lets approved actions
  // run there.
  std::string prepare(test::Invoker& in) { return open_trusted_workspace(in, repo); }

  // While held, the filter (in the working copy) reports "PID GIT_PID" on `report` and waits for a
  // line on `gate`: "go" lets it write, anything else makes it fail (and git with it).
  void hold_git(bool held) {
    const std::string waits = "echo \"$$ $PPID\" > '" + report.string() + "'; read line < '" + gate.string() +
                              "'; [ \"$line\" = go ] || exit 1; ";
    box.git(repo, {"config", "filter.slow.smudge",
                   "case \"$PWD\" in *brimvale-patch-*) exec /bin/cat ;; esac; " + (held ? waits : std::string()) +
                       "exec /bin/cat"});
  }
  // The working copy as committed, local configuration included (the filter lets checkout through).
  void reset_tree() {
    hold_git(false);
    box.git(repo, {"checkout", "--quiet", "--", "."});
    for (const char* path : {"local.cfg", "slow.cfg"}) test::write_file(repo / path, text_of(kTen));
    hold_git(true);
  }
  void open_gate(const std::string& line) {
    const int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = line + "\n";
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }

  std::string queue_and_approve(test::Invoker& in, const ActiveTaskPatchPreview& preview) {
    J item = ok_of(in.call("github_active_task_patch_preview_queue", {{"preview", to_j(preview)}}));
    std::string id = item["id"];
    ok_of(in.call("approval_submit", {{"actionId", id}, {"decision", "approved"}}));
    return id;
  }
  ActiveTaskPatchPreview preview_of(const std::string& workspace,
                                    const std::vector<std::pair<std::string, std::string>>& edits) {
    std::vector<ActiveTaskPatchFileChange> files;
    for (const auto& [path, line] : edits) files.push_back(file_change(path, line_diff(path, 1, line)));
    return patch_preview(workspace, files);
  }

  // The working copy's files that the patches here write.
  std::string files() {
    std::string out;
    for (const char* path : {"a.txt", "b.txt", "c.txt", "local.cfg", "slow.cfg"})
      out += std::string(path) + ": " + snapshot(repo / path) + "\n";
    return out;
  }
  J records() { return ok_of(inv.call("execution_record_list", {{"workspaceId", ws}})); }
  // The process id the run's journal names for its git (0 when there is no journal or none).
  long journal_git() {
    if (!fs::exists(data / "patch-runs")) return 0;
    for (const auto& entry : fs::directory_iterator(data / "patch-runs")) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("run-") || !name.ends_with(".json")) continue;
      const J journal = J::parse(test::read_file(entry.path()));
      return journal.contains("git") ? journal["git"]["pid"].get<long>() : 0;
    }
    return 0;
  }
  std::vector<J> interrupted_records() {
    std::vector<J> out;
    for (const auto& record : records())
      if (record["stderr"].is_string() && record["stderr"].get<std::string>().starts_with(kPatchRunInterrupted))
        out.push_back(record);
    return out;
  }
};

// Returns once the file system's clock has moved on from now: a file changed then is later than
// anything stamped before the call (file times follow a clock that ticks every few milliseconds).
void after_a_tick() {
  timespec start{}, now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &start);
  do {
    ::usleep(1000);
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  } while (now.tv_sec == start.tv_sec && now.tv_nsec == start.tv_nsec);
}

// Returns once a file changed now gets a change time later than the run's end as its mark tells
// it (set by the guards' watcher once git's group has ended), however the clocks fall.
void after_the_run_ended(const fs::path& data) {
  for (const auto& entry : fs::directory_iterator(data / "patch-runs")) {
    if (entry.path().extension() != ".end") continue;
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    ASSERT_TRUE(st.st_mtim.tv_sec != 0 || st.st_mtim.tv_nsec != 0) << "the watcher set the run's end";
    for (timespec now{};;) {
      ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (now.tv_sec > st.st_mtim.tv_sec || (now.tv_sec == st.st_mtim.tv_sec && now.tv_nsec > st.st_mtim.tv_nsec)) break;
      ::usleep(1000);
    }
    after_a_tick();
    return;
  }
  FAIL() << "no end mark";
}

// The window (here `brimvale-invoke`) is killed while git writes a patch of four files, one of
// them an ignored local configuration that HEAD does not hold: git has written a.txt, b.txt is
// being written, c.txt and local.cfg are removed. The next start, or the next execution in that
// working copy, puts every file back (but one another program wrote after the run, which it names
// and leaves to the user) and records the run as interrupted, once, with its audit event; the action
// can then run again.
TEST_F(PatchRunTest, AKillWhileGitWritesIsPutBackAndRecordedAtTheNextStart) {
  const auto preview = preview_of(ws, {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}, {"local.cfg", "L"}});
  const std::string id = queue_and_approve(inv, preview);
  const std::string all_back = "Rolled back: a.txt, b.txt, c.txt, local.cfg";
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // another program, before the next start
    std::function<void()> next_start;
    std::string rollback_lines;
    std::string files_after;
    bool kept = false;  // left for the user, the files as they were before the run kept aside
  };
  const std::string before = files();
  auto start_once = [&] { EXPECT_EQ(test::invoke_once("app_health").exit_code, 0); };
  const Case cases[] = {
      {"the next process's first command", [] {}, start_once, all_back, before},
      {"two processes starting at once", [] {},
       [&] {
         const pid_t one = test::spawn_invoke("app_health", "{}"), two = test::spawn_invoke("app_health", "{}");
         test::wait_for(one);
         test::wait_for(two);
       },
       all_back, before},
      {"the next execution of a process that had started before", [] {},
       [&] {
         hold_git(false);
         J again = ok_of(inv.call("action_execute_patch", {{"actionId", id}}));
         EXPECT_EQ(again["record"]["status"], "completed") << again.dump();
         reset_tree();
       },
       all_back, before},
      // The save comes a clock tick after the run's end, so that its time tells it from git's; it
      // writes the file git was writing in place, so that the folder (which tells a deleted
      // file's time) keeps the run's time.
      {"another program writing b.txt after the run ended",
       [&] {
         after_the_run_ended(data);
         test::write_file(repo / "b.txt", "written meanwhile\n");
       },
       start_once, "Changed after the run ended: b.txt\nRolled back: a.txt, c.txt, local.cfg",
       "a.txt: " + text_of(kTen) + "\nb.txt: written meanwhile\n\nc.txt: " + text_of(kTen) +
           "\nlocal.cfg: " + text_of(kTen) + "\nslow.cfg: " + text_of(kTen) + "\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t interrupted_before = interrupted_records().size();
    const pid_t window = test::spawn_invoke("action_execute_patch", J({{"actionId", id}}).dump());
    const auto held = test::await_fork_tree(report, window);
    ASSERT_TRUE(held) << "git reached the filter";
    const std::vector<pid_t> watchers = test::guard_watchers_of(window);
    ASSERT_FALSE(watchers.empty()) << "the window has its watchers";
    test::ProcessWatch filter(held->process), git(held->child);
    std::vector<std::unique_ptr<test::ProcessWatch>> watcher_ends;
    for (const pid_t watcher : watchers) watcher_ends.push_back(std::make_unique<test::ProcessWatch>(watcher));
    // The journal names the run's git (it is the filter's parent) before git got its patch.
    EXPECT_EQ(journal_git(), static_cast<long>(held->child));
    ASSERT_EQ(::kill(window, SIGKILL), 0);
    test::wait_for(window);
    ASSERT_TRUE(git.ended()) << "git ends with its window";
    ASSERT_TRUE(filter.ended());
    // The watchers let the working copy's lock go once the run's group has ended, and then end:
    // the next start finds the lock free however slow the machine is (its wait for it is bounded).
    for (const auto& watcher_end : watcher_ends) ASSERT_TRUE(watcher_end->ended());
    ASSERT_EQ(snapshot(repo / "c.txt"), "<missing>") << "git was cut off in the middle of its write";
    ASSERT_EQ(snapshot(repo / "local.cfg"), "<missing>");
    c.meanwhile();
    c.next_start();
    EXPECT_EQ(files(), c.files_after);
    const auto found = interrupted_records();
    ASSERT_EQ(found.size(), interrupted_before + 1);
    const J& record = found.front();
    EXPECT_EQ(record["status"], "failed");
    const std::string kept_line = "\nThe files as they were before the run are kept in ";
    std::string lines = record["stderr"];
    std::string kept;
    if (c.kept && lines.find(kept_line) != std::string::npos) {
      kept = lines.substr(lines.find(kept_line) + kept_line.size());
      lines.resize(lines.find(kept_line));
    }
    EXPECT_EQ(lines, std::string(kPatchRunInterrupted) + "\n" + c.rollback_lines);
    EXPECT_EQ(!kept.empty(), c.kept) << record["stderr"];
    // "rolled back" only when every path stands as before.
    EXPECT_EQ(record["summary"].get<std::string>().starts_with(
                  "Patch preview for issue #7 was interrupted while it was applied; it was rolled back"),
              c.files_after == before)
        << record["summary"];
    J events = ok_of(inv.call("audit_event_list", {{"workspaceId", ws}}));
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [&](const J& e) {
      return e["createdAt"] == record["completedAt"] && e["actionId"] == id &&
             e["message"] == "Applied patch preview for issue #7 with status failed.";
    })) << events.dump();
    if (!kept.empty()) {
      // Left for the user: every execution there is refused, naming the kept folder, until the
      // user deletes it.
      EXPECT_TRUE(fs::is_directory(kept)) << kept;
      const J refused = inv.call("action_execute_patch", {{"actionId", id}});
      EXPECT_NE(refused.dump().find(kept), std::string::npos) << refused.dump();
      fs::remove_all(kept);
    } else {
      EXPECT_FALSE(fs::exists(data / "patch-runs") && !fs::is_empty(data / "patch-runs"));
    }
    reset_tree();
  }
  // The action was never at fault: it runs again.
  hold_git(false);
  J again = ok_of(inv.call("action_execute_patch", {{"actionId", id}}));
  EXPECT_EQ(again["record"]["status"], "completed") << again.dump();
  EXPECT_EQ(test::read_file(repo / "local.cfg"), text_of(with_line(kTen, 1, "L")));
  // Nothing of the runs is left behind once the user has deleted the kept folder.
  EXPECT_FALSE(fs::exists(data / "patch-runs") && !fs::is_empty(data / "patch-runs"));
}

// An editor saves a file that git has written while git still writes the next one: whether git
// then completes (the working copy differs from the review) or fails, the rollback puts back what
// git wrote and leaves the save, which the record names. A save while git runs cannot be told
// from git's own writing: the record names the file as it stood when git ended, and "another
// program" is said only of a change after that.
TEST_F(PatchRunTest, AnotherProgramsSaveDuringTheRunSurvivesAndIsNamed) {
  const std::string saved = "saved by the editor\n";
  struct Case {
    const char* name;
    const char* gate;
    std::string stderr_start;
  };
  const std::string lines = "Rolled back: b.txt\nLeft as it stood when git ended, not restored: a.txt";
  const Case cases[] = {
      {"git completes", "go",
       "git wrote the working copy otherwise than the review shows, and the patch is left partly applied; not put "
       "back: a.txt: patch diff for a.txt would have its hunk \"@@ -1,4 +1,4 @@\" written by git otherwise than "
       "shown: line 1 of the file would read \"saved by the editor\", not \"A\"\n"},
      {"git fails after the save", "fail", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tree();
    const std::string id = queue_and_approve(inv, preview_of(ws, {{"a.txt", "A"}, {"b.txt", "B"}}));
    inv.start("apply", "action_execute_patch", {{"actionId", id}});
    ASSERT_TRUE(test::await_fork_tree(report, ::getpid())) << "git reached the filter";
    ASSERT_EQ(test::read_file(repo / "a.txt"), text_of(with_line(kTen, 1, "A")));
    test::write_file(repo / "a.txt", saved);
    open_gate(c.gate);
    J answer = inv.wait("apply");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const J& record = answer["ok"]["record"];
    EXPECT_EQ(record["status"], "failed");
    const std::string told = record["stderr"];
    EXPECT_TRUE(told.starts_with(c.stderr_start) && told.ends_with(lines)) << told;
    EXPECT_EQ(test::read_file(repo / "a.txt"), saved);
    EXPECT_EQ(test::read_file(repo / "b.txt"), text_of(kTen));
  }
}

// While git is held writing b.txt of a patch of a.txt, b.txt and c.txt, another program changes
// a file; git then completes. The rollback leaves what another program did after git wrote, and
// the record says "rolled back" only when every path stands as before, else where the patch is
// left applied.
TEST_F(PatchRunTest, AChangeDuringTheRunIsLeftAndTheRecordSaysWhereThePatchStays) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;
    std::string summary_end;  // after the summary's first sentence
  };
  const Case cases[] = {
      {"a chmod of a file git wrote", [&] { fs::permissions(repo / "a.txt", fs::perms::owner_exec, fs::perm_options::add); },
       " The patch is left partly applied; not put back: a.txt."},
      {"a deletion of a file git wrote", [&] { fs::remove(repo / "a.txt"); },
       " The patch is left partly applied; not put back: a.txt."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_tree();
    const std::string id = queue_and_approve(inv, preview_of(ws, {{"a.txt", "A"}, {"b.txt", "B"}, {"c.txt", "C"}}));
    inv.start("apply", "action_execute_patch", {{"actionId", id}});
    ASSERT_TRUE(test::await_fork_tree(report, ::getpid())) << "git reached the filter";
    c.meanwhile();
    open_gate("go");
    J answer = inv.wait("apply");
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const J& record = answer["ok"]["record"];
    const std::string summary = record["summary"];
    const std::string first = "Patch preview for issue #7 failed validation or application in ";
    const size_t ms = summary.find(" ms.");
    EXPECT_EQ(summary.starts_with(first) && ms != std::string::npos ? summary.substr(ms + 4) : summary, c.summary_end)
        << record.dump();
  }
}

// Two windows, each with a data directory of its own, on one working copy: A's run is held while
// git writes two ignored configuration files (so the working copy stays clean to git), B is asked
// meanwhile to change one of them, and A then fails. B's run completes and its change stands: the
// working copy's lock in the repository's git folder keeps B's run out until A's has settled, so
// A's rollback comes first (and would leave B's change had it come in between). A is let go only
// once B has found that lock held twice (a wait on it, which tries again until it is free).
TEST_F(PatchRunTest, AnotherDataDirectorysCompletedRunKeepsItsChange) {
  test::Invoker other({{"XDG_DATA_HOME", (box.root() / "other-data").string()}});
  const std::string other_ws = prepare(other);
  const std::string a = queue_and_approve(inv, preview_of(ws, {{"local.cfg", "A"}, {"slow.cfg", "A"}}));
  auto b_preview = preview_of(other_ws, {});
  b_preview.files = {file_change("local.cfg", line_diff("local.cfg", 9, "B"))};
  const std::string b = queue_and_approve(other, b_preview);

  inv.start("a", "action_execute_patch", {{"actionId", a}});
  ASSERT_TRUE(test::await_fork_tree(report, ::getpid())) << "A's git reached the filter";
  test::LockTries b_tries(repo / ".git" / ".brimvale-working-copy.lock");
  other.start("b", "action_execute_patch", {{"actionId", b}});
  EXPECT_TRUE(b_tries.await(2)) << "B waited on the working copy's lock in the git folder";
  open_gate("fail");
  J a_answer = inv.wait("a");
  J b_answer = other.wait("b");
  ASSERT_TRUE(a_answer.contains("ok") && b_answer.contains("ok")) << a_answer.dump() << b_answer.dump();
  EXPECT_EQ(a_answer["ok"]["record"]["status"], "failed");
  EXPECT_EQ(b_answer["ok"]["record"]["status"], "completed") << b_answer.dump();
  EXPECT_EQ(test::read_file(repo / "local.cfg"), text_of(with_line(kTen, 9, "B")));
  EXPECT_EQ(test::read_file(repo / "slow.cfg"), text_of(kTen));
}

}  // namespace
}  // namespace bv
