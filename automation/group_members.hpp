#pragma once
// The processes of one process group, found through /proc, for the guards' watcher
// (automation/group_guard.hpp). Once a group's leader has been reaped, a kernel before Linux 6.9
// can signal the group neither through the leader's pidfd nor safely by its id; its members are
// found here instead, each signalled through a descriptor of its own /proc folder, which reaches
// that very process whatever becomes of its id.
//
// A member is a process whose process group and session are the leader's and that started no
// earlier than the leader (a process that took the group's id after the whole group had ended
// started later: see the window named in automation/group_guard.hpp).
//
// Raw system calls only (automation/child_calls.hpp) and no allocation: the watcher is a forked
// child of a multi-threaded process.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace bv {

// What one line of /proc/PID/stat says of its process.
struct ProcStat {
  pid_t pid = 0;
  char state = '?';  // 'R', 'S', 'D', 'T', 'Z' (ended, unreaped), 'X' (ended) ...
  pid_t group = 0;
  pid_t session = 0;
  std::uint64_t start = 0;  // clock ticks after the system's start
  bool operator==(const ProcStat&) const = default;
};

// The fields of a /proc/PID/stat line; none when it is malformed. The process name, in
// parentheses, may hold any character, parentheses and blanks included.
std::optional<ProcStat> parse_proc_stat(std::string_view line);

// Whether the process has ended (a zombie, or on its way out).
inline bool proc_stat_ended(const ProcStat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

// The leader of a group as the watcher took it: its group (its own pid), session and start.
struct GroupIdentity {
  pid_t group = 0;
  pid_t session = 0;
  std::uint64_t start = 0;
  bool operator==(const GroupIdentity&) const = default;
};

// Whether /proc shows this process's pid namespace (its own pid in /proc/self): otherwise every
// number read there is of another namespace, and nothing is looked up there.
bool proc_shows_own_namespace();

// The identity of the group whose leader is the unreaped process `leader`, read from /proc.
std::optional<GroupIdentity> read_group_identity(pid_t leader);

// Sends `signal` (0: none) to every member of the group that has not ended. Answers how many were
// found, or -1 when /proc could not be read.
int signal_group_members(const GroupIdentity& identity, int signal);

// ---- the groups a lock names -------------------------------------------------------------------
// A lock file that groups hold (automation/group_guard.hpp) names each of them in its text, one
// line a group: "GROUP SESSION START\n", three decimal numbers. The first watcher handed the group
// appends the line, so whoever takes the lock next finds the processes that acted under it, even
// once their owner and every watcher are gone.

// Room for one line.
inline constexpr std::size_t kGroupRecordSize = 64;

// The line naming `identity`, written into `line`; its length.
std::size_t format_group_record(const GroupIdentity& identity, char (&line)[kGroupRecordSize]);

// Appends the line naming `identity` to the file of `fd` (opened for reading and writing). False
// when it could not be written whole.
bool append_group_record(int fd, const GroupIdentity& identity);

// The group a line names; none when it is not one (a line cut short by a write that failed).
std::optional<GroupIdentity> parse_group_record(std::string_view line);

}  // namespace bv
