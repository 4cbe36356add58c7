#pragma once
// The git of a cut-off patch run: whether it may still write its working copy, and when it ended.
//
// A run whose process and guard were killed together leaves its git running, and that git may
// still write: nothing is put back while it runs. The journal keeps the process id of the run's
// git and when it started; that very process (the same id and the same start: an id is given
// again once its process has ended) is looked for. A journal written before git started names
// none: then any `git … apply` whose working folder is the working copy counts.

#include <chrono>
#include <cstdint>
#include <ctime>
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

// ---- when the run's git ended -------------------------------------------------------------------
// A run's end mark (desktop/actions/patch_run_journal.hpp, `PatchRunEndMark`) is a file whose times
// are zero until the run's git has ended, and then tell a moment no earlier than that end.

// Makes the end mark at `path` (its folders too), unset, and flushes it.
bool make_end_mark(const std::filesystem::path& path);

// Sets the mark open (for writing only) as `fd` to now, on the fine-grained wall clock: no change
// time given out before is later.
void set_end_mark_now(int fd);

// What an end mark tells: `marked` false where there is none (a journal written before runs had
// one), `at` none while it is unset. While it is unset, `bound` is a moment no earlier than the
// run's end when one is known: the last refresh of the mark while git wrote (its access time,
// which the run sets every `kEndMarkRefresh` while it holds the mark) and `kEndMarkSlack`, or the
// system's start when that came after the mark was made (nothing written before the last boot is
// later work).
struct RunEnd {
  bool marked = false;
  std::optional<timespec> at;
  std::optional<timespec> bound;
};
RunEnd read_run_end(const std::filesystem::path& path);

inline constexpr std::chrono::milliseconds kEndMarkRefresh{200};
inline constexpr std::chrono::milliseconds kEndMarkSlack{1000};

// Refreshes the unset mark open as `fd`: its access time set to now, its modification time left
// unset.
void refresh_end_mark(int fd);

// When the system started, on the wall clock; none when /proc cannot tell.
std::optional<timespec> system_start();

// Whether something at `full` changed later than `end`: what stands there (its change time), or,
// where nothing stands, the nearest folder above it below `root` (a file removed changes its
// folder). What cannot be looked at counts as changed.
bool touched_later(const std::filesystem::path& root, const std::filesystem::path& full, const timespec& end);

// Sets the end mark at `path` to now when it is set: a rollback that could not write every path
// back moves the run's end past its own writes (an unset mark stays unset; none is made).
void renew_end_mark(const std::filesystem::path& path);

// Whether the file at `path` was changed (its bytes, its mode or the file itself) later than
// `end`, or cannot be looked at.
bool changed_later(const std::filesystem::path& path, const timespec& end);

}  // namespace bv
