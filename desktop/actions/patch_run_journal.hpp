#pragma once
// The journal of a patch run: what stood at each path of the patch before git wrote, and what the
// review shows there after, kept in the data directory from just before git writes the working
// copy until the run's record is written ("patch-runs/run-{hash of the working copy}.json", a
// state file: locked, written to a temporary file, flushed and renamed). Every step on it happens
// under the working copy's lock, which the run holds from its check of the checkout to its record.
//
// A run whose process, or whose git, was killed while git wrote leaves its journal behind, and its
// files changed, emptied or missing. The next start (the first command a process runs) and every
// execution in that working copy, before it looks at the checkout, find such a run and put its
// files back as a failed run's are, since a patch is written whole or not at all: a path holding
// what git may have written there (the shown result, no file, an empty file) gets its snapshot
// back; anything else was changed by another program and stays, named. The run is then recorded
// as failed, saying it was interrupted and what was put back, with its audit event, and the
// action can run again.
//
// A journal is `started` before git writes and `settled` once the working copy needs nothing more:
// it then holds the run's record and audit event, and goes once both are appended. A settled
// journal found later gets whichever of the two is missing, so a run is recorded exactly once.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/action_records.hpp"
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
// paths (`shown`, by the snapshot's paths).
std::expected<void, std::string> begin_patch_run(const PatchRunStart& run, const PatchSnapshot& snapshot,
                                                 const std::vector<ShownAtPath>& shown);

// Ends a run whose working copy is settled: keeps its record and audit event in its journal,
// appends both, and removes the journal. A failure to append is returned, and the journal keeps
// what is still to be appended.
std::expected<void, std::string> finish_patch_run(const std::filesystem::path& root,
                                                  const ActionExecutionRecord& record, const AuditEvent& event);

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
// cannot do (a journal that cannot be read, a record that cannot be appended) is left for the next
// time and never holds the execution up.
void recover_patch_run(const std::filesystem::path& root);

// At a process's start: the same for every working copy with such a run whose lock is free now
// (a run that still goes on holds it).
void recover_patch_runs();

}  // namespace bv
