/*
 * Decides what becomes of a cut-off patch run from facts gathered beforehand, doing no reading or
 * writing of its own. Checks on the whole run come first, and the first that fails settles the
 * outcome, so their order sets which reason is reported. Only a run that passes them has its paths
 * judged one by one, and those verdicts can still turn a put-back into leaving the run for the
 * user.
 */
#include "desktop/actions/patch_run_judge.hpp"

#include <algorithm>

#include "core/format.hpp"
#include "core/text.hpp"

namespace bv {

namespace {

PathVerdict path_verdict(const RunFacts& facts, const RunPathFacts& path) {
  const RollbackStep step = judge_rollback_step(path.before, path.shown, path.now, std::nullopt);
  // A file held for a later try that stands otherwise than that try left it was changed after it.
  if (step != RollbackStep::as_before && facts.recorded && path.changed_since_noted) return PathVerdict::later_work;
  switch (step) {
    case RollbackStep::as_before:
      return PathVerdict::as_before;
    case RollbackStep::not_restorable:
      return PathVerdict::not_restorable;
    case RollbackStep::put_back:
      break;
    // Here only a definite `yes` counts as later work; `unknown` still gives `changed_by_other`.
    default:
      // Bytes git did not write: another program's while git ran, or later work after the end.
      return path.touched == TouchedAfterEnd::yes ? PathVerdict::later_work : PathVerdict::changed_by_other;
  }
  // Stricter than the case above: `unknown` also blocks the put-back, since restoring the snapshot
  // could overwrite later work.
  if (path.touched != TouchedAfterEnd::no) return PathVerdict::later_work;
  return PathVerdict::put_back;
}

}  // namespace

RunDecision judge_patch_run(const RunFacts& facts) {
  RunDecision out;
  switch (facts.reading) {
    case JournalReading::absent:
      return out;
    case JournalReading::unreadable:
    case JournalReading::not_followed:
      out.verdict = RunVerdict::set_aside;
      out.why = facts.not_followed_why;
      return out;
    case JournalReading::settled:
      out.verdict = RunVerdict::append_settled;
      return out;
    case JournalReading::started:
      break;
  }
  if (!facts.root_present) {
    out.verdict = RunVerdict::wait_away;
    out.why = "The working copy's folder is not there.";
    return out;
  }
  if (facts.git_running) {
    out.verdict = RunVerdict::wait_git;
    out.why = "The run's git still runs.";
    return out;
  }
  if (!facts.lock_free) {
    out.verdict = RunVerdict::wait_busy;
    out.why = "The working copy is busy.";
    return out;
  }
  if (!facts.kept_bytes_whole) {
    out.verdict = RunVerdict::set_aside;
    out.why = "The files it kept as they were before the run are damaged.";
    return out;
  }
  if (!facts.checkout_same) {
    out.verdict = RunVerdict::leave_for_user;
    out.why = "The checkout is no longer the one the run left: its branch, HEAD or index changed since.";
    out.because = "the working copy changed since";
    return out;
  }
  // One changed path stops an unrecorded run as a whole. A recorded run skips this, and
  // `path_verdict` weighs the change instead, so a path already standing as before does not count
  // against it.
  if (!facts.recorded) {
    std::vector<std::string> changed;
    for (const auto& path : facts.paths)
      if (path.changed_since_noted) changed.push_back(path.path);
    if (!changed.empty()) {
      out.verdict = RunVerdict::leave_for_user;
      out.why = fmt("Changed since a start found the run and could not put it back: {}", join_texts(changed, ", "));
      out.because = "the working copy changed since";
      return out;
    }
  }
  out.verdict = RunVerdict::put_back;
  std::vector<std::string> later;
  bool end_unknown = false;
  for (const auto& path : facts.paths) {
    const PathVerdict verdict = path_verdict(facts, path);
    // One verdict is pushed per path, in order, so indexes match `facts.paths`.
    out.paths.push_back(verdict);
    if (verdict != PathVerdict::later_work) continue;
    later.push_back(path.path);
    // A recorded path that changed since it was noted is known to be later work, so its unknown
    // end does not alter the wording.
    end_unknown = end_unknown || (path.touched == TouchedAfterEnd::unknown && !(facts.recorded && path.changed_since_noted));
  }
  out.because = "the working copy changed since";
  if (later.empty()) return out;
  if (end_unknown) out.because = "when the run ended is not known";
  out.why = end_unknown
                ? fmt("When the run ended is not known, so these files may hold later work: {}", join_texts(later, ", "))
                : fmt("Changed after the run ended: {}", join_texts(later, ", "));
  // Files held for a later try are put back only while none of them changed after that try; and
  // where nothing would be put back, the folders the run made are not touched either.
  const bool any_put_back = std::find(out.paths.begin(), out.paths.end(), PathVerdict::put_back) != out.paths.end();
  // With one path to put back and one holding later work, an unrecorded run stays `put_back` with
  // both verdicts and `why` naming the second; a recorded run is left whole, its verdicts cleared.
  if (facts.recorded || !any_put_back) {
    out.verdict = RunVerdict::leave_for_user;
    out.paths.clear();
  }
  return out;
}

}  // namespace bv
