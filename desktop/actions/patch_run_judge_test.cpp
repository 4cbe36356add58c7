// The judge of a cut-off patch run, case by case: each row is one branch of its rule.
#include "desktop/actions/patch_run_judge.hpp"

#include <gtest/gtest.h>

#include "core/format.hpp"
#include "core/text.hpp"

namespace bv {
namespace {

using Kind = PathStanding::Kind;

// With the default mode, `file("b\n")` has the same bytes and mode that `b()` puts in `before`,
// which is what lets a row stand a path exactly as the snapshot had it.
PathStanding file(std::string bytes, std::uint32_t mode = 0644) {
  return PathStanding{.kind = Kind::file, .bytes = std::move(bytes), .mode = mode};
}
// The leading true says that the review's result at the path is known. Known with no FileState
// would mean that the review shows no file there.
ShownAtPath shows(std::string bytes) { return ShownAtPath{true, FileState{std::move(bytes), kRegularFileMode}}; }

// b.txt held "b\n" before the run and the review shows "B\n" there.
RunPathFacts b(PathStanding now, TouchedAfterEnd touched = TouchedAfterEnd::no, bool noted_changed = false) {
  // Against these two texts, a row's `now` picks the case: "b\n" is as before, and an empty file
  // is expected to be put back like a write that git began and did not finish. "mine\n" matches
  // neither side and is expected to count as another program's.
  return RunPathFacts{.path = "b.txt",
                      .before = file("b\n"),
                      .shown = shows("B\n"),
                      .now = std::move(now),
                      .changed_since_noted = noted_changed,
                      .touched = touched};
}
// new/c.txt was made by the patch: nothing stood there before.
RunPathFacts made(PathStanding now, TouchedAfterEnd touched = TouchedAfterEnd::no) {
  // The empty `before` is a path where nothing stands, so `made(PathStanding{})` is expected to be
  // "as before", while an empty or full new/c.txt is the run's to take away.
  return RunPathFacts{.path = "new/c.txt", .before = {}, .shown = shows("C\n"), .now = std::move(now), .touched = touched};
}

std::string verdict_name(RunVerdict v) {
  switch (v) {
    case RunVerdict::nothing: return "nothing";
    case RunVerdict::append_settled: return "append settled";
    case RunVerdict::wait_away: return "wait: away";
    case RunVerdict::wait_git: return "wait: git";
    case RunVerdict::wait_busy: return "wait: busy";
    case RunVerdict::set_aside: return "set aside";
    case RunVerdict::put_back: return "put back";
    case RunVerdict::leave_for_user: return "leave for the user";
  }
  // No row expects "?", so a verdict added without a name here fails the row that yields it.
  return "?";
}
// "put back" is also a name of the run's verdict: in "put back [put back, as before] " the first
// is the run's, and those in brackets are the paths'.
std::string path_name(PathVerdict v) {
  switch (v) {
    case PathVerdict::as_before: return "as before";
    case PathVerdict::put_back: return "put back";
    case PathVerdict::changed_by_other: return "other's";
    case PathVerdict::not_restorable: return "not restorable";
    case PathVerdict::later_work: return "later work";
  }
  return "?";
}

// The facts are built in memory, with no journal, git or working copy on disk, so a row can hold
// states that are hard to bring about for real, such as a run whose end is not known.
TEST(PatchRunJudge, DecidesEveryCaseOfACutOffRun) {
  struct Case {
    const char* name;
    RunFacts facts;
    // With an empty why the text still ends in the blank after the bracket, so "put back [put
    // back] " needs it. The brackets stay empty when the run is set aside, waits or is left for
    // the user, even where the facts name paths.
    std::string decided;  // "{verdict} [{path verdicts}] {why}"
  };
  // Facts not named here keep their defaults, and the rows count on those raising no obstacle. A
  // row that wants one, such as git still running, sets it through `with`.
  auto started = [](std::vector<RunPathFacts> paths) {
    return RunFacts{.reading = JournalReading::started, .paths = std::move(paths)};
  };
  // The facts come by value, so a change touches that row alone; `auto` takes the different lambda
  // type of each call.
  auto with = [](RunFacts facts, auto change) {
    change(facts);
    return facts;
  };
  // The rows for an obstacle start from `b(file(""))`, which alone gives "put back [put back] ",
  // so their verdict comes from the one flag they change; no row says which of two obstacles wins.
  // Later work does not stop the run by itself: a deleted b.txt beside an unfinished new/c.txt
  // gives "put back [later work, put back]", but alone it gives "leave for the user".
  const Case cases[] = {
      {"no journal", RunFacts{}, "nothing [] "},
      {"a journal cut short or not JSON",
       RunFacts{.reading = JournalReading::unreadable, .not_followed_why = "it is cut short or is no journal"},
       "set aside [] it is cut short or is no journal"},
      {"a journal with a foreign key, too many paths or a .git path",
       RunFacts{.reading = JournalReading::not_followed, .not_followed_why = "it names another working copy"},
       "set aside [] it names another working copy"},
      {"a settled journal", RunFacts{.reading = JournalReading::settled}, "append settled [] "},
      {"the working copy away", with(started({b(file(""))}), [](RunFacts& f) { f.root_present = false; }),
       "wait: away [] The working copy's folder is not there."},
      {"git still alive", with(started({b(file(""))}), [](RunFacts& f) { f.git_running = true; }),
       "wait: git [] The run's git still runs."},
      {"the working copy busy at a start", with(started({b(file(""))}), [](RunFacts& f) { f.lock_free = false; }),
       "wait: busy [] The working copy is busy."},
      {"kept bytes damaged", with(started({b(file(""))}), [](RunFacts& f) { f.kept_bytes_whole = false; }),
       "set aside [] The files it kept as they were before the run are damaged."},
      {"a branch switch, a commit or git add since", with(started({b(file(""))}), [](RunFacts& f) { f.checkout_same = false; }),
       "leave for the user [] The checkout is no longer the one the run left: its branch, HEAD or index changed since. "
       "| the working copy changed since"},
      {"a save after a start that found the working copy busy",
       started({b(file("B\n"), TouchedAfterEnd::no, true), made(file(""))}),
       "leave for the user [] Changed since a start found the run and could not put it back: b.txt | the working copy "
       "changed since"},
      {"cut off while git wrote: every path put back", started({b(file("")), made(file("C\n"))}),
       "put back [put back, put back] "},
      {"a create-only patch cut off", started({made(file(""))}), "put back [put back] "},
      {"a file removed by git and not written yet", started({b(PathStanding{})}), "put back [put back] "},
      {"a file the user deleted after the crash", started({b(PathStanding{}, TouchedAfterEnd::yes), made(file(""))}),
       "put back [later work, put back] Changed after the run ended: b.txt"},
      {"the user deleted the only file after the crash", started({b(PathStanding{}, TouchedAfterEnd::yes)}),
       "leave for the user [] Changed after the run ended: b.txt | the working copy changed since"},
      {"the patch re-applied by hand", started({b(file("B\n"), TouchedAfterEnd::yes), made(file("C\n"), TouchedAfterEnd::yes)}),
       "leave for the user [] Changed after the run ended: b.txt, new/c.txt | the working copy changed since"},
      {"everything killed at once, nothing after the bound", started({b(file("")), made(PathStanding{})}),
       "put back [put back, as before] "},
      {"everything killed at once, its end not even bounded",
       started({b(file(""), TouchedAfterEnd::unknown), made(file("C\n"), TouchedAfterEnd::unknown)}),
       "leave for the user [] When the run ended is not known, so these files may hold later work: b.txt, new/c.txt | "
       "when the run ended is not known"},
      {"another program's bytes written while git ran", started({b(file("mine\n")), made(file("C\n"))}),
       "put back [other's, put back] "},
      {"another program's bytes written after the run ended",
       started({b(file("mine\n"), TouchedAfterEnd::yes), made(file(""))}),
       "put back [later work, put back] Changed after the run ended: b.txt"},
      {"a link where a file stood", started({b(PathStanding{.kind = Kind::link, .bytes = "x"})}),
       "put back [not restorable] "},
      {"a path standing as before", started({b(file("b\n")), made(file(""))}), "put back [as before, put back] "},
      {"held for a later try, nothing changed since",
       with(started({b(file(""))}), [](RunFacts& f) { f.recorded = true; }), "put back [put back] "},
      {"held for a later try, changed since that try",
       with(started({b(file("B\n"), TouchedAfterEnd::no, true), made(file(""))}), [](RunFacts& f) { f.recorded = true; }),
       "leave for the user [] Changed after the run ended: b.txt | the working copy changed since"},
  };
  for (const auto& c : cases) {
    const RunDecision decision = judge_patch_run(c.facts);
    std::vector<std::string> paths;
    // The verdicts must come in the order of `facts.paths`: put_back_run matches them to the
    // snapshot's paths by index.
    for (PathVerdict v : decision.paths) paths.push_back(path_name(v));
    std::string decided = fmt("{} [{}] {}", verdict_name(decision.verdict), join_texts(paths, ", "), decision.why);
    // `because` is added for this verdict alone, as recover_at hands it on only when it leaves a
    // run for the user.
    if (decision.verdict == RunVerdict::leave_for_user) decided += " | " + decision.because;
    // The whole text is compared, so new wording in the judge needs its row changed too; those
    // words end up in the records and notes the user reads. A failed row prints its name, and the
    // rows after it still run.
    EXPECT_EQ(decided, c.decided) << c.name;
  }
}

}  // namespace
}  // namespace bv
