#pragma once
// One thing at a time in each working copy, between processes too: an execution of an approved
// action that changes it, or a scan. Every executor that changes the working copy holds the lock
// from its first look at the checkout (the clean-tree check, the branch preflight) until its
// record is written, so what it checked still holds when it acts, and undoing a failed patch never
// writes over what another execution did. A scan holds it too: its `git status` may write the
// index it refreshed, and git refuses to stage or commit while the index is being written.
//
// The lock is a lock file in the data directory named by the hash of the working copy's real
// path; it goes when the lock is let go.

#include <filesystem>
#include <string>

#include "automation/scan.hpp"
#include "desktop/shell/state_file.hpp"

namespace bv {

class WorkingCopyLock {
 public:
  // Waits until nobody else holds the lock of the working copy at `root`.
  explicit WorkingCopyLock(const std::filesystem::path& root);

 private:
  StateLock lock_;
};

// `scan_workspace_path` under the working copy's lock.
AutomationResult<WorkspaceScanResult> scan_working_copy(const std::string& workspace_id,
                                                        const std::filesystem::path& folder,
                                                        const ScanOptions& options = {});

}  // namespace bv
