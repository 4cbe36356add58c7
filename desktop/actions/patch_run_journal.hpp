#pragma once
// The journal of a patch run: what stood at each path of the patch before git wrote, and what the
// review shows there after, kept in the data directory from just before git writes the working
// copy until the run's record is written ("patch-runs/run-{hash of the working copy}.json", a
// state file: locked, written to a temporary file, flushed and renamed; the working copy is named
// by its repository's git folder, as its lock is, so a run in a folder of a repository is found
// from its top too). The journal keeps the checkout the run left (branch, HEAD, index), each
// path's old standing and the digest of what the review shows there; the old bytes of each file
// lie beside it, one file each at its own path in "patch-runs/run-{hash}.before/", flushed with
// their folder before the journal is written, and the journal's folder is flushed before git runs.
// Every step on it happens under the working copy's lock, which the run holds from its check of
// the checkout to its record.
//
// A run whose process, or whose git, was killed while git wrote leaves its journal behind, and its
// files changed, emptied or missing. The next start (on a thread of its own: no command waits for
// it) and every execution in that working copy, before it looks at the checkout, find such a run,
// gather what they find once, and do what one judge decides (desktop/actions/patch_run_judge.hpp,
// where the rule is stated): the run is put back, left for the user, or waited for (its
// working copy away, its git still running: the journal names it by process id and start time
// once it has started, desktop/actions/patch_run_git.hpp). A path that could not be written back
// keeps the journal and its snapshot for that path, once the record (which names it) is written;
// it is tried again only while nothing changed there after the try that failed (the end mark is
// moved past that try's writes, and what it left there is noted).

// A journal is `started` before git writes and `settled` once the working copy needs nothing more:
// it then holds the run's record and audit event, and goes once both are appended. A settled
// journal found later gets whichever of the two is missing, so a run is recorded exactly once.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_records.hpp"
#include "automation/group_guard.hpp"
#include "core/audit_event.hpp"
#include "desktop/git/patch_rollback.hpp"

namespace bv {

// What a run tells its journal before git writes.
struct PatchRunStart {
  std::filesystem::path root;  // the working copy folder git writes
  std::string record_id;       // the id the run's execution record gets
  std::string action_id;
  std::string plan_id;
  std::string workspace_id;
  std::int32_t issue_number = 0;
  std::uint64_t started_at = 0;  // the record's `createdAt`
};

// Writes the run's journal, `started`, with its snapshot and what the review shows at each of its
// paths (`shown`, by the snapshot's paths). An earlier run's journal in the working copy is never
// written over: "failed to write patch run journal: an earlier patch run in this working copy is
// not settled yet: {path}".
std::expected<void, std::string> begin_patch_run(const PatchRunStart& run, const PatchSnapshot& snapshot,
                                                 const std::vector<ShownAtPath>& shown);

// Ends a run whose working copy is settled: keeps its record and audit event in its journal,
// appends both, and removes the journal. A failure to append is returned, and the journal keeps
// what is still to be appended.
// Paths the run's rollback could not put back (`still_held`) keep the journal and their snapshot
// for a later try, once the record and event are appended; what stands at each of them now is
// noted, so that the later try writes nothing that changed since.
std::expected<void, std::string> finish_patch_run(const std::filesystem::path& root,
                                                  const ActionExecutionRecord& record, const AuditEvent& event,
                                                  const std::vector<std::string>& still_held = {});

// After a rollback of the run in the working copy at `root` that could not write every path back
// (its journal kept for a later try): the run's end mark, when it is set, is set to now, so that
// what the rollback wrote while it tried counts as the run's, and a change after it does not.
void mark_patch_run_rollback_end(const std::filesystem::path& root);

// The folder where the old bytes of the run in the working copy at `root` are kept.
std::string patch_run_snapshot_folder(const std::filesystem::path& root);

// The most paths a journal holds: a preview's stored form is at most 8 MiB, and a file change
// takes more than 128 bytes of it. A run of more is refused before git writes; a journal naming
// more is not followed.
inline constexpr std::size_t kMaxPatchRunPaths = 8 * 1024 * 1024 / 128;

// Notes in the run's journal the process id of its git (`pid`, once it has started and before it
// gets the patch) and when that process started: a recovery holds off while that very process
// runs. Nothing is noted when the process has already ended or the journal cannot be written (a
// recovery then looks for any `git … apply` in the working copy).
void note_patch_run_git(const std::filesystem::path& root, int pid);

// The end mark of the run in the working copy at `root` ("patch-runs/run-{hash}.end", made unset
// by `begin_patch_run`): while it is held, every group this thread starts (the run's git) holds it
// too, and it is set to the moment it is let go: by this process once git's run is over, or by the
// guards' watchers once git's group has ended, should this process die first (automation/
// group_guard.hpp). So a set mark tells a time no earlier than the end of the run's git: a file
// that a recovery would write over and whose change time is later was changed after the run, and
// the recovery writes nothing. An unset mark (this process and its watchers died together) tells
// the end's bound: its last refresh while the mark was held, or the system's start after it
// (`read_run_end`); with neither, any such file may hold later work, and nothing is written.
class PatchRunEndMark {
 public:
  PatchRunEndMark() = default;
  PatchRunEndMark(const PatchRunEndMark&) = delete;
  PatchRunEndMark& operator=(const PatchRunEndMark&) = delete;
  ~PatchRunEndMark() { let_go(); }

  // Holds the mark of the run begun in the working copy at `root`: "failed to write patch run
  // journal: its end mark cannot be opened: {cause}".
  std::expected<void, std::string> hold(const std::filesystem::path& root);
  // Sets the mark to now and lets it go (nothing when none is held).
  void let_go();

 private:
  int fd_ = -1;
  GroupHeldDescriptor held_;
  // Refreshes the unset mark while it is held (`refresh_end_mark`): should this process and the
  // guards' watchers die together, the last refresh bounds the run's end.
  std::jthread refresh_;
};

// Removes the journal of a run that ends without a record, its working copy settled.
void drop_patch_run(const std::filesystem::path& root);

// The first line of a recovered run's standard error.
inline constexpr std::string_view kPatchRunInterrupted =
    "The run was interrupted: Brimvale or its git ended while the patch was being applied.";

// The record of a run found interrupted, with the rollback's outcome: failed, no exit code, no
// output but its standard error (`kPatchRunInterrupted` and `rollback_lines`), completed at
// `completed_at`.
ActionExecutionRecord interrupted_patch_run_record(const PatchRunStart& run, const RollbackOutcome& outcome,
                                                   std::uint64_t completed_at);

// Under the working copy's lock, before an execution there looks at the checkout: puts back and
// records the run in that working copy that started and never finished, if there is one. What it
// cannot do (a record that cannot be appended) is left for the next time. While such a run's files
// are not all given back (a write-back failed, its git still runs), the execution does not start:
// "A patch run in this working copy that was cut off is not put back yet; its files as they were
// before the run are kept in {folder}. Brimvale tries again before the next action there."
std::expected<void, std::string> recover_patch_run(const std::filesystem::path& root);

// How long a start waits for a working copy's lock: past the guard's grace for the groups of a
// dead run (three seconds, then up to ten for a member that outlives its SIGKILL).
inline constexpr std::chrono::milliseconds kRecoveryLockWait{15000};

// At a process's start: the same for every working copy with such a run, waiting up to
// `lock_wait` for its lock (a run that still goes on, or whose groups are still being ended,
// holds it) unless `stop` comes first. One whose lock stays held gets what stands at each of its
// paths noted in its journal: the recovery that comes later writes nothing that changed since.
void recover_patch_runs(std::stop_token stop = {}, std::chrono::milliseconds lock_wait = kRecoveryLockWait);

}  // namespace bv
