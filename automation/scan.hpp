#pragma once
// The scan driver: walks a workspace folder and runs every detector in a fixed order into one
// WorkspaceScanResult. Knows nothing of the application state or the data directory; the
// command that caches the result lives on the desktop side.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "automation/invocation_rules.hpp"
#include "automation/scan_git.hpp"
#include "automation/walk.hpp"
#include "core/scan_records.hpp"

namespace bv {

// The walk of a scan with the scan's own errors: "failed to scan workspace: {}" when the walker
// fails, "failed to read workspace: {}" when a listed file's metadata cannot be read.
AutomationResult<WorkspaceFileWalk> collect_scan_files(const std::filesystem::path& root);

struct ScanOptions {
  // The time limit of each git query (kScanGitTimeout, 30 s).
  std::chrono::milliseconds git_timeout = kScanGitTimeout;
  // Whether `git status` may take git's optional index lock and write the index it refreshed
  // (see GitStatusQueries). Off, the scan writes nothing in the repository.
  bool take_optional_locks = true;
  // Called on a query's own thread once each git the scan runs has started, before that git's
  // time limit starts to run; empty by default. A test holds the limit back here until a git of
  // its own has started all it starts, whatever the machine's pace.
  std::function<void()> git_started;
};

// Scans `folder` (made canonical first) for the workspace `workspace_id`, which is stored as
// given. Fails only when the folder cannot be made canonical or the walk fails; the detectors
// and the Git status never fail the scan. A git query that times out, and a Git ignore file that
// is no regular file (then `git status` is not run at all), are reported as medium risks.
AutomationResult<WorkspaceScanResult> scan_workspace_path(const std::string& workspace_id,
                                                          const std::filesystem::path& folder,
                                                          const ScanOptions& options = {});

}  // namespace bv
