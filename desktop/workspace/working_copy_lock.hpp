#pragma once
// One thing at a time in each working copy, between processes too: an execution of an approved
// action that changes it, or a scan that may write its index. Every executor that changes the
// working copy holds the lock from its first look at the checkout (the clean-tree check, the
// branch preflight) until its record is written, so what it checked still holds when it acts, and
// undoing a failed patch never writes over what another execution did.
//
// A scan never waits for it. Its `git status` may write the index it refreshed (git's optional
// index lock), and git refuses to stage or commit while the index is being written: so a scan
// that finds the working copy free holds the lock while it runs, and one that finds it held (or
// cannot take it at all: no lock file can be made where it is kept) scans without git's optional
// locks, writing nothing, and answers at once.
//
// The lock is a lock file in the data directory named by the hash of the working copy's real
// path; it goes when the lock is let go. Where the working copy is in a git repository, a second
// lock file in the repository's git folder (".brimvale-working-copy.lock", beside git's own
// lock files) is taken after it, so that processes with other data directories (a second window
// with a data folder of its own) wait for each other too. A git folder where no lock file can be
// made leaves the first lock alone to hold.
//
// The runs started under it hold both locks too: each process group that the holding thread
// starts meanwhile is handed a duplicate of each lock's descriptor (automation/group_guard.hpp),
// so should this process die, the working copy stays locked until those processes are gone, not
// only until this process is. Each lock file also names those groups (automation/
// leftover_groups.hpp): should this process and all the guards' watchers be killed, the next
// holder finds the processes left and ends them before it acts (an execution), or counts the
// working copy as held while they run (a scan, which never waits). Hold it on one thread.

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "automation/group_guard.hpp"
#include "automation/group_members.hpp"
#include "automation/scan.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {

class WorkingCopyLock {
 public:
  WorkingCopyLock(WorkingCopyLock&&) noexcept = default;
  // Lets this one go (as the destructor does), then takes `other`'s place.
  WorkingCopyLock& operator=(WorkingCopyLock&& other) noexcept;
  // Lets both locks go; the groups they named have ended by then (each run's group is reaped
  // before its call returns), so the names go too.
  ~WorkingCopyLock();

  // Waits until nobody else holds the lock of the working copy at `root`.
  explicit WorkingCopyLock(const std::filesystem::path& root);
  // The lock when nobody else holds it now; none, at once, when somebody does or when its lock
  // file cannot be opened or created.
  static std::optional<WorkingCopyLock> try_hold(const std::filesystem::path& root);
  // The lock, waited for until `stop` is requested; none once it has been.
  static std::optional<WorkingCopyLock> hold_unless_stopped(const std::filesystem::path& root, std::stop_token stop);

 private:
  // Taken, not yet handed to the runs (`hold_with_runs`).
  WorkingCopyLock(StateLock lock, std::optional<StateLock> repository)
      : lock_(std::move(lock)), repository_(std::move(repository)) {}
  // The groups of earlier holders that the two lock files name.
  std::vector<GroupIdentity> groups_named() const;
  // Clears those names, and hands both locks to the groups the holding thread starts.
  void hold_with_runs();
  StateLock lock_;
  std::optional<StateLock> repository_;
  // Processes of an earlier holder still run: their names stay in the lock files when the locks go.
  bool keep_names_ = false;
  // Let go before the locks themselves.
  GroupHeldDescriptor lock_held_by_runs_;
  GroupHeldDescriptor repository_held_by_runs_;
};

// What names the working copy at `root` for the locks and journals kept for it: the git folder of
// the repository that holds it, else its real path.
std::filesystem::path working_copy_identity(const std::filesystem::path& root);

// `scan_workspace_path` under the working copy's lock when it can be taken at once, else without
// git's optional locks.
AutomationResult<WorkspaceScanResult> scan_working_copy(const std::string& workspace_id,
                                                        const std::filesystem::path& folder,
                                                        const ScanOptions& options = {});

}  // namespace bv
