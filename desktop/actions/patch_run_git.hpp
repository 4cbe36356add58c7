#pragma once
// Whether the git of a cut-off patch run may still write its working copy. A run whose process
// and guard were killed together leaves its git running, and that git may still write: nothing
// is put back while it runs. The journal keeps the process id of the run's git and when it
// started; that very process (the same id and the same start: an id is given again once its
// process has ended) is looked for. A journal written before git started names none: then any
// `git … apply` whose working folder is the working copy counts.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace bv {

// A process as /proc shows it: its id and when it started (clock ticks after the system's start,
// the 22nd field of /proc/PID/stat).
struct RunningProcess {
  int pid = 0;
  std::uint64_t start = 0;
  bool operator==(const RunningProcess&) const = default;
};

// The process `pid` while it runs; none once it has ended (a zombie counts as ended: it writes
// nothing more) or when /proc cannot tell.
std::optional<RunningProcess> running_process(int pid);

// Whether a `git … apply` runs with its working folder in the working copy at `root` (the root, or
// the top of the work tree above it).
bool git_apply_running_in(const std::filesystem::path& root);

// Whether the run's git may still write the working copy at `root`: `git`, the process the journal
// names, still runs; without one, any `git … apply` there.
bool run_git_may_write(const std::optional<RunningProcess>& git, const std::filesystem::path& root);

}  // namespace bv
