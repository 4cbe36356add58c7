/*
 * Carries a patch run through its journal so that a kill at any step leaves enough on disk to
 * finish or undo it. `begin_patch_run` stores the old bytes, an unset end mark and then the
 * journal; `PatchRunEndMark::hold` opens that mark, so it has to come after. `note_patch_run_git`
 * adds the git process to the started journal, and `let_go` dates the end of the run.
 * `finish_patch_run` or `drop_patch_run` closes it. They all reach the same files through the key
 * derived from the working copy's root.
 */
#include "desktop/actions/patch_run_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "core/format.hpp"
#include "desktop/actions/patch_run_git.hpp"
#include "desktop/actions/patch_run_journal_file.hpp"
#include "desktop/actions/records.hpp"
#include "desktop/shell/audit.hpp"

namespace bv {

namespace fs = std::filesystem;
using namespace run_journal;

// `snapshot.before` must run parallel to `snapshot.paths`, as both are read by one index. `shown`
// may be shorter; paths beyond its end get an empty entry.
std::expected<void, std::string> begin_patch_run(const PatchRunStart& run, const PatchSnapshot& snapshot,
                                                 const std::vector<ShownAtPath>& shown) {
  if (snapshot.paths.size() > kMaxPatchRunPaths)
    return std::unexpected(fmt("failed to write patch run journal: a patch run writes at most {} paths",
                               kMaxPatchRunPaths));
  // What the journal takes at most, each text escaped as JSON may escape it: a bigger one is not
  // read back.
  std::size_t most = 4096 + 6 * run.root.string().size();
  for (size_t i = 0; i < snapshot.paths.size(); ++i)
    most += 1024 + 6 * snapshot.paths[i].size() + 6 * snapshot.before[i].above.size() +
            (snapshot.before[i].kind == PathStanding::Kind::file ? 0 : snapshot.before[i].bytes.size() * 4 / 3 + 4);
  for (const auto& folder : snapshot.missing_folders) most += 16 + 6 * folder.size();
  if (most > run_journal::kMaxJournalBytes)
    return std::unexpected(fmt("failed to write patch run journal: it would take more than {} bytes",
                               run_journal::kMaxJournalBytes));
  PatchRunJournal journal{.stage = JournalStage::started,
                          .root = run.root.string(),
                          .record_id = run.record_id,
                          .action_id = run.action_id,
                          .plan_id = run.plan_id,
                          .workspace_id = run.workspace_id,
                          .issue_number = run.issue_number,
                          .started_at = run.started_at,
                          .checkout = checkout_at(run.root),
                          .paths = {},
                          .missing_folders = snapshot.missing_folders,
                          .recorded = false,
                          .record = std::nullopt,
                          .audit_event = std::nullopt};
  const std::string key = journal_key(run.root);
  auto folder = snapshot_folder(key);
  auto file = journal_path(key);
  if (!folder || !file) return std::unexpected(std::string("failed to write patch run journal: no data directory"));
  // An earlier run's journal is never written over: what it holds may not be given back yet.
  if (struct stat st {}; ::lstat(file->c_str(), &st) == 0)
    return std::unexpected(fmt("failed to write patch run journal: an earlier patch run in this working copy is not "
                               "settled yet: {}",
                               file->string()));
  // No journal exists at this point, so a snapshot found here belongs to no unsettled run and
  // would mix old files into the new one.
  remove_snapshot(key);
  if (!make_end_mark(*end_mark_path(key)))
    return std::unexpected(std::string("failed to write patch run journal: its end mark could not be made"));
  for (size_t i = 0; i < snapshot.paths.size(); ++i) {
    const PathStanding& before = snapshot.before[i];
    if (before.kind == PathStanding::Kind::file && !write_flushed(*folder / snapshot.paths[i], before.bytes)) {
      remove_snapshot(key);
      return std::unexpected(fmt("failed to write patch run journal: {} could not be kept", snapshot.paths[i]));
    }
    journal.paths.push_back(JournalPath{.path = snapshot.paths[i],
                                        .before = to_journal(before),
                                        .shown = i < shown.size() ? to_journal(shown[i]) : JournalShown{},
                                        .found = std::nullopt});
  }
  // Written after the old bytes are flushed: a journal that survives a crash must not name a
  // snapshot that is still incomplete.
  if (auto written = kJournalFile.write(journal, key); !written) {
    remove_snapshot(key);
    return written;
  }
  flush_folder(folder->parent_path());
  return {};
}

std::expected<void, std::string> finish_patch_run(const fs::path& root, const ActionExecutionRecord& record,
                                                  const AuditEvent& event, const std::vector<std::string>& still_held) {
  const std::string key = journal_key(root);
  auto found = kJournalFile.read_if_present(key);
  if (found && *found) {
    PatchRunJournal journal = std::move(**found);
    keep_held(journal, still_held);
    note_held(journal);
    // Record and event go into the journal before either is appended, so a kill between the two
    // appends still leaves both to complete from.
    journal.record = record;
    journal.audit_event = event;
    if (auto kept = kJournalFile.write(journal, key); !kept) {
      // A started journal left behind would undo a settled run: without it, the record is only
      // not kept against a kill in the next moments.
      if (still_held.empty() && !kJournalFile.remove(key)) return kept;
    }
  }
  BV_TRY(append_execution_record(record));
  BV_TRY(append_audit_event(event));
  if (still_held.empty()) {
    // The journal goes first and the snapshot only if that worked; the other way round, a kill in
    // between would leave a journal whose old bytes are gone.
    if (kJournalFile.remove(key)) remove_snapshot(key);
  } else if (found && *found) {
    // Read again from disk, because the write above may have failed. Marking it recorded tells a
    // later try for the held paths that the record is already appended.
    auto journal = kJournalFile.read_if_present(key);
    if (journal && *journal) {
      mark_recorded(**journal);
      (void)kJournalFile.write(**journal, key);
    }
  }
  return {};
}

// Call it on the thread that will start git, since groups started by this thread inherit the mark.
// A mark held before is let go first, and so set to now.
std::expected<void, std::string> PatchRunEndMark::hold(const fs::path& root) {
  let_go();
  auto path = end_mark_path(journal_key(root));
  if (!path) return std::unexpected(std::string("failed to write patch run journal: no data directory"));
  fd_ = ::open(path->c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0)
    return std::unexpected(fmt("failed to write patch run journal: its end mark cannot be opened: {}",
                               std::generic_category().message(errno)));
  held_ = GroupHeldDescriptor(fd_);
  // The first refresh happens here, so a bound exists even if the process dies before the thread
  // has run.
  refresh_end_mark(fd_);
  // The predicate is constantly false, so each wait lasts the full 200 ms unless a stop request
  // wakes it early; `let_go` therefore does not wait out an interval.
  refresh_ = std::jthread([fd = fd_](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      (void)wake.wait_for(lock, stop, kEndMarkRefresh, [] { return false; });
      if (!stop.stop_requested()) refresh_end_mark(fd);
    }
  });
  return {};
}

// The refreshing thread is joined before the time is set: a late refresh would zero the
// modification time again, or touch a descriptor number reused after the close. Calling this twice
// is harmless, as `fd_` is then -1.
void PatchRunEndMark::let_go() {
  if (fd_ < 0) return;
  if (refresh_.joinable()) {
    refresh_.request_stop();
    refresh_.join();
  }
  held_ = GroupHeldDescriptor();
  set_end_mark_now(fd_);
  ::close(fd_);
  fd_ = -1;
}

void note_patch_run_git(const fs::path& root, int pid) {
  auto process = running_process(pid);
  if (!process) return;
  // One lock spans the read and the write, so no other change to the journal can slip in between
  // and be overwritten.
  auto held = kJournalFile.lock(journal_key(root));
  if (!held) return;
  auto journal = kJournalFile.read(*held);
  // A settled or recorded journal no longer waits for a git, so it is left as it is.
  if (!journal || journal->stage != JournalStage::started || journal->recorded) return;
  journal->git = JournalGit{.pid = process->pid, .start = process->start};
  (void)kJournalFile.write(*held, *journal);
}

void drop_patch_run(const fs::path& root) {
  const std::string key = journal_key(root);
  // If the journal cannot be removed, the snapshot stays, because a recovery that finds the
  // journal needs those bytes.
  if (kJournalFile.remove(key)) remove_snapshot(key);
}

void mark_patch_run_rollback_end(const fs::path& root) {
  if (auto mark = end_mark_path(journal_key(root))) renew_end_mark(*mark);
}

// Gives an empty string when there is no data directory, so a caller must check before showing or
// joining the path.
std::string patch_run_snapshot_folder(const fs::path& root) {
  auto folder = snapshot_folder(journal_key(root));
  return folder ? folder->string() : std::string();
}

}  // namespace bv
