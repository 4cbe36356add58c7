/*
 * Answers two questions about a cut-off patch run from what the system still shows: whether its
 * git may still write, read from /proc, and when it ended, read from the times of an end mark
 * file. The mark's modification time is zero until the run's end is known, while its access time
 * moves forward as a sign of life. `read_run_end` turns the two into an end or an upper bound, and
 * `touched_later` and `changed_later` compare file change times with such a moment.
 */
#include "desktop/actions/patch_run_git.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "automation/group_members.hpp"
#include "core/whole_file.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

namespace fs = std::filesystem;

std::optional<RunningProcess> running_process(int pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  auto line = read_whole_file(path.c_str(), {.size_cap = 4096});
  if (!line) return std::nullopt;
  auto stat = parse_proc_stat(*line);
  if (!stat || stat->pid != pid || proc_stat_ended(*stat)) return std::nullopt;
  return RunningProcess{.pid = pid, .start = stat->start};
}

bool git_apply_running_in(const fs::path& root) {
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const fs::path identity = working_copy_identity(root);
  // When the identity is a ".git" folder, its parent is the top of the work tree, so a git started
  // there is found even if `root` is a subfolder. Otherwise `root` alone is matched.
  const fs::path top = identity.filename() == ".git" ? identity.parent_path() : real;
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view pid = entry->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    const fs::path folder = fs::path("/proc") / pid;
    // Reading the link fails for a process that has just ended or may not be inspected; such an
    // entry is passed over.
    const fs::path cwd = fs::read_symlink(folder / "cwd", ec);
    if (ec || (cwd != real && cwd != top)) continue;
    auto line = read_whole_file((folder / "cmdline").c_str(), {.size_cap = 65536});
    if (!line) continue;
    std::vector<std::string_view> args;
    // Arguments in cmdline are separated by NUL bytes: "git\0apply\0-\0" gives git, apply and -,
    // and the empty rest after the last NUL ends the loop.
    for (std::string_view rest = *line; !rest.empty();) {
      const size_t end = rest.find('\0');
      args.push_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    if (!args.empty() && fs::path(args.front()).filename() == "git" &&
        std::find(args.begin() + 1, args.end(), "apply") != args.end()) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool run_git_may_write(const std::optional<RunningProcess>& git, const fs::path& root) {
  // A process id given out again has another start time, so the comparison fails and the new
  // process is not taken for the run's git.
  if (git) return running_process(git->pid) == git;
  return git_apply_running_in(root);
}

bool make_end_mark(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const timespec unset[2] = {};
  bool ok = ::futimens(fd, unset) == 0;
  // `fsync` stands before `&& ok`, so it runs even when setting the times failed; `close` below
  // likewise runs in each case.
  ok = ::fsync(fd) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

void set_end_mark_now(int fd) {
  timespec now[2] = {};
  if (::clock_gettime(CLOCK_REALTIME, &now[0]) != 0) return;
  now[1] = now[0];
  (void)::futimens(fd, now);
}

namespace {

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

RunEnd read_run_end(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (st.st_mtim.tv_sec != 0 || st.st_mtim.tv_nsec != 0) return {.marked = true, .at = st.st_mtim};
  RunEnd end{.marked = true};
  if (st.st_atim.tv_sec != 0 || st.st_atim.tv_nsec != 0) {
    constexpr long kSecond = 1000000000;
    const long long slack = std::chrono::nanoseconds(kEndMarkSlack).count();
    timespec bound = st.st_atim;
    bound.tv_sec += static_cast<time_t>(slack / kSecond);
    bound.tv_nsec += static_cast<long>(slack % kSecond);
    // Keeps the nanoseconds below one second once the slack has a fraction: 100.7 s plus 1500 ms
    // is first 101 s and 1200000000 ns, then 102.2 s.
    if (bound.tv_nsec >= kSecond) {
      bound.tv_sec += 1;
      bound.tv_nsec -= kSecond;
    }
    end.bound = bound;
  }
  // Made before the system's last start: the run ended no later than that start.
  if (auto start = system_start(); start && later(*start, st.st_ctim) && (!end.bound || later(*end.bound, *start)))
    end.bound = start;
  return end;
}

// The zero left in `times[1]` keeps the mark unset. Run after `set_end_mark_now`, this would wipe
// out the recorded end, so refreshing has to stop first.
void refresh_end_mark(int fd) {
  timespec times[2] = {};
  if (::clock_gettime(CLOCK_REALTIME, &times[0]) != 0) return;
  (void)::futimens(fd, times);
}

std::optional<timespec> system_start() {
  auto text = read_whole_file("/proc/stat", {.size_cap = 1 << 20});
  if (!text) return std::nullopt;
  const size_t at = text->find("\nbtime ");
  if (at == std::string::npos) return std::nullopt;
  // The 7 is the length of "\nbtime ": with `at` 100 and the next newline at 117, ten digits are
  // taken.
  const std::string digits = text->substr(at + 7, text->find('\n', at + 7) - at - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return timespec{.tv_sec = static_cast<time_t>(std::stoll(digits)), .tv_nsec = 0};
}

bool touched_later(const fs::path& root, const fs::path& full, const timespec& end) {
  struct stat st {};
  fs::path at = full;
  // Climbs to the nearest thing that exists: for /w/a/b.txt with /w/a gone, the change time of /w
  // decides. Any other change to that folder's entries counts too, which errs towards "touched".
  while (::lstat(at.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return true;
    if (at == root || !at.has_parent_path() || at.parent_path() == at) return true;
    at = at.parent_path();
  }
  return later(st.st_ctim, end);
}

void renew_end_mark(const fs::path& path) {
  // An unset mark must stay unset, since a time written here would pass for the run's known end.
  if (!read_run_end(path).at) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  set_end_mark_now(fd);
  ::close(fd);
}

// Uses the change time, which, unlike the modification time, a program cannot set back through
// `futimens`. A change at exactly `end` is not later.
bool changed_later(const fs::path& path, const timespec& end) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return true;
  return st.st_ctim.tv_sec != end.tv_sec ? st.st_ctim.tv_sec > end.tv_sec : st.st_ctim.tv_nsec > end.tv_nsec;
}

}  // namespace bv
