#pragma once
// The one judge of a cut-off patch run: the facts a start or an execution gathers about a run's
// journal, once (desktop/actions/patch_run_recovery.cpp), and the pure function that decides from
// them alone what becomes of the run and of each of its paths, with the record's words. What the
// recovery then does follows the decision and nothing else.
//
// The rule. Every journal found ends in exactly one of three ways.
// - Waiting, for a named reason, with nothing written: the working copy is away (its folder gone),
//   the run's git still runs, or the working copy's lock is held (a start then notes what stands
//   at each path, so that the later recovery writes nothing that changed meanwhile).
// - Put back: the journal is one this data folder wrote, whole, and the working copy is the one
//   the run left (the same branch, HEAD and index; no path changed since a start noted it). Each
//   path that holds what git may have written there (the review's result, no file, an empty file:
//   desktop/git/patch_rollback.hpp) and that nothing touched after the run's end gets its
//   snapshot back. A path is touched after the end when it (or, where it is missing, the folder
//   that holds it) changed later than the end, or than its bound while the end itself is not
//   known (the mark the run refreshes while git writes, or the system's start); with neither, a
//   path git may have written may hold later work, and is left. When every path then stands as
//   before the run, the run is recorded as rolled back; otherwise it is left for the user.
// - Left for the user: the checkout moved on, a noted path changed since, or a path could not be
//   put back because it holds later work or another program's bytes. No file is written beyond
//   the paths put back; the files as they were before the run are kept in a folder of their own,
//   which the record names, and every execution in the working copy is refused with the record's
//   words until the user deletes that folder.
// A journal that cannot be read or followed (cut short, not JSON, bigger or with more paths than
// a run writes, a field unlike any the application makes, another working copy's) writes no file:
// it and its kept bytes are set aside in the journals' folder under its key, and it is told once,
// by a failed record of its run where its action can be named, else by an audit event.

#include <optional>
#include <string>
#include <vector>

#include "desktop/git/patch_rollback.hpp"

namespace bv {

// Whether something touched a path after the run's end.
enum class TouchedAfterEnd {
  no,       // nothing changed there later than the end, or its bound
  yes,      // something did: later work
  unknown,  // neither the end nor a bound of it is known
};

// One path of the journal, as it stands now.
struct RunPathFacts {
  std::string path;
  PathStanding before;
  ShownAtPath shown;
  PathStanding now;
  bool changed_since_noted = false;  // a start noted what stood there, and it stands otherwise now
  TouchedAfterEnd touched = TouchedAfterEnd::no;
};

// What the journal file itself is.
enum class JournalReading {
  absent,
  unreadable,    // cut short, not JSON, or not a journal's fields
  not_followed,  // readable, but not a journal this data folder wrote as it writes them
  settled,       // the working copy needs nothing more: its record and event are to be appended
  started,
};

struct RunFacts {
  JournalReading reading = JournalReading::absent;
  std::string not_followed_why;  // for `unreadable` and `not_followed`
  bool recorded = false;         // a started journal whose record is appended (files held for a later try)
  bool root_present = true;      // the working copy's folder is there
  bool git_running = false;      // the run's git may still write
  bool lock_free = true;         // the working copy's lock is held by whoever gathered the facts
  bool kept_bytes_whole = true;  // the snapshot's bytes match the journal's digests
  bool checkout_same = true;     // the same branch, HEAD and index as the run left
  std::vector<RunPathFacts> paths;
};

enum class RunVerdict {
  nothing,         // no journal
  append_settled,  // a settled journal: append its record and event
  wait_away,       // the working copy is away
  wait_git,        // the run's git still runs
  wait_busy,       // the working copy's lock is held: note what stands at each path
  set_aside,       // unreadable or not followed: set aside under its key, told once
  put_back,        // write back the paths `put_back`; left for the user unless the run is then whole
  leave_for_user,  // no file written
};

enum class PathVerdict {
  as_before,         // stands as before the run
  put_back,          // gets its snapshot back
  changed_by_other,  // holds bytes git did not write: left
  not_restorable,    // a link or another non-file there: left
  later_work,        // touched after the run's end, or may be (end not known): left
};

struct RunDecision {
  RunVerdict verdict = RunVerdict::nothing;
  std::vector<PathVerdict> paths;  // by the facts' paths, for `put_back`
  // Why the run is left for the user, or what it waits for: the leading line of the record.
  std::string why;
  // For the summary of a run left for the user: why nothing was put back, in a few words ("the
  // working copy changed since", or "when the run ended is not known").
  std::string because;
};

// The decision on gathered facts; reads nothing.
RunDecision judge_patch_run(const RunFacts& facts);

}  // namespace bv
