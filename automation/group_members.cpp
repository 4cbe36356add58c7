#include "automation/group_members.hpp"
#include "automation/child_calls.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace bv {
namespace {

// One entry of getdents64, as the kernel writes it.
struct ProcFolderEntry {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  char name[1];
};

// The text up to the first NUL. No library call: this runs in a forked child (see the header).
std::string_view until_nul(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  return std::string_view(text, size);
}

// The position of the first " (" and of the last ")", searched without library calls.
struct NameBounds {
  std::size_t open = std::string_view::npos;
  std::size_t close = std::string_view::npos;
};
NameBounds name_bounds(std::string_view line) {
  NameBounds bounds;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (bounds.open == std::string_view::npos && line[i] == ' ' && i + 1 < line.size() && line[i + 1] == '(')
      bounds.open = i;
    if (line[i] == ')') bounds.close = i;
  }
  return bounds;
}

// A whole decimal number without a sign; none when `text` holds anything else or overflows.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<pid_t> process_id(std::string_view text) {
  auto value = decimal(text);
  if (!value || *value == 0 || *value > 0x7fffffff) return std::nullopt;
  return static_cast<pid_t>(*value);
}

// Reads the stat line through `folder`, a descriptor of a /proc/PID folder; none when the process
// has been reaped meanwhile (or the line cannot be read).
std::optional<ProcStat> read_stat_at(int folder) {
  const int file = child_calls::open_at(folder, "stat", O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  char line[1024];
  std::size_t size = 0;
  for (;;) {
    const ssize_t got = child_calls::read(file, line + size, sizeof line - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
    if (size == sizeof line) break;
  }
  child_calls::close(file);
  return parse_proc_stat(std::string_view(line, size));
}

int open_proc_folder(const char* path) { return child_calls::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// "/proc/" and the number, into `path` (room for any pid).
void proc_path(pid_t pid, char (&path)[32]) {
  char digits[16];
  int count = 0;
  for (auto rest = static_cast<unsigned>(pid); count == 0 || rest != 0; rest /= 10)
    digits[count++] = static_cast<char>('0' + rest % 10);
  int at = 0;
  for (const char c : {'/', 'p', 'r', 'o', 'c', '/'}) path[at++] = c;
  while (count > 0) path[at++] = digits[--count];
  path[at] = '\0';
}

bool is_member(const ProcStat& stat, const GroupIdentity& identity) {
  return stat.group == identity.group && stat.session == identity.session && stat.start >= identity.start;
}

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view line) {
  // "PID (NAME) STATE PPID PGRP SESSION TTY TPGID FLAGS MINFLT CMINFLT MAJFLT CMAJFLT UTIME STIME
  // CUTIME CSTIME PRIORITY NICE THREADS ITREALVALUE STARTTIME ..."; the name ends at the last ")".
  const auto [open, close] = name_bounds(line);
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcStat stat;
  auto pid = process_id(line.substr(0, open));
  if (!pid) return std::nullopt;
  stat.pid = *pid;
  std::string_view rest = line.substr(close + 1);
  // The fields after the name, counted from 0 (the state).
  constexpr int kState = 0, kGroup = 2, kSession = 3, kStart = 19;
  int field = 0;
  while (field <= kStart) {
    if (rest.empty() || rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    std::size_t end = 0;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n') ++end;
    const std::string_view value = rest.substr(0, end);
    rest.remove_prefix(end);
    if (field == kState) {
      if (value.size() != 1) return std::nullopt;
      stat.state = value.front();
    } else if (field == kGroup || field == kSession) {
      // 0 where the process is in the group and session of the system's first process (a
      // container's init that never made a session of its own).
      auto id = decimal(value);
      if (!id || *id > 0x7fffffff) return std::nullopt;
      (field == kGroup ? stat.group : stat.session) = static_cast<pid_t>(*id);
    } else if (field == kStart) {
      auto start = decimal(value);
      if (!start) return std::nullopt;
      stat.start = *start;
    } else if (value.empty()) {
      return std::nullopt;
    }
    ++field;
  }
  return stat;
}

bool proc_shows_own_namespace() {
  const int folder = open_proc_folder("/proc/self");
  if (folder < 0) return false;
  const auto stat = read_stat_at(folder);
  child_calls::close(folder);
  return stat && stat->pid == child_calls::getpid();
}

std::optional<GroupIdentity> read_group_identity(pid_t leader) {
  char path[32];
  proc_path(leader, path);
  const int folder = open_proc_folder(path);
  if (folder < 0) return std::nullopt;
  const auto stat = read_stat_at(folder);
  child_calls::close(folder);
  if (!stat || stat->pid != leader || stat->group != leader) return std::nullopt;
  return GroupIdentity{stat->group, stat->session, stat->start};
}

int signal_group_members(const GroupIdentity& identity, int signal) {
  const int proc = open_proc_folder("/proc");
  if (proc < 0) return -1;
  alignas(ProcFolderEntry) char buffer[4096];
  int found = 0;
  bool read_through = false;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
    if (got <= 0) {
      read_through = got == 0;
      break;
    }
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const ProcFolderEntry*>(buffer + at);
      at += entry->length;
      if (!process_id(until_nul(entry->name))) continue;
      const int folder = child_calls::open_at(proc, entry->name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folder < 0) continue;  // reaped meanwhile
      // Read through the folder, and signalled through it: the very process read, even should it
      // end and its id be given to another meanwhile.
      const auto stat = read_stat_at(folder);
      if (stat && is_member(*stat, identity) && !proc_stat_ended(*stat)) {
        ++found;
        if (signal != 0) (void)child_calls::pidfd_signal(folder, signal, 0);
      }
      child_calls::close(folder);
    }
  }
  child_calls::close(proc);
  return read_through ? found : -1;
}

std::size_t format_group_record(const GroupIdentity& identity, char (&line)[kGroupRecordSize]) {
  std::size_t at = 0;
  const std::uint64_t numbers[] = {static_cast<std::uint64_t>(identity.group),
                                   static_cast<std::uint64_t>(identity.session), identity.start};
  for (std::size_t n = 0; n < 3; ++n) {
    char digits[24];
    int count = 0;
    for (std::uint64_t rest = numbers[n]; count == 0 || rest != 0; rest /= 10)
      digits[count++] = static_cast<char>('0' + rest % 10);
    while (count > 0) line[at++] = digits[--count];
    line[at++] = n < 2 ? ' ' : '\n';
  }
  return at;
}

bool append_group_record(int fd, const GroupIdentity& identity) {
  char line[kGroupRecordSize];
  const std::size_t size = format_group_record(identity, line);
  if (::syscall(SYS_lseek, fd, 0, SEEK_END) < 0) return false;
  std::size_t written = 0;
  while (written < size) {
    const long put = ::syscall(SYS_write, fd, line + written, size - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    written += static_cast<std::size_t>(put);
  }
  return true;
}

std::optional<GroupIdentity> parse_group_record(std::string_view line) {
  std::optional<std::uint64_t> numbers[3];
  for (auto& number : numbers) {
    const std::size_t end = line.find(' ');
    number = decimal(line.substr(0, end));
    if (!number) return std::nullopt;
    line = end == std::string_view::npos ? std::string_view() : line.substr(end + 1);
    if (&number != &numbers[2] && end == std::string_view::npos) return std::nullopt;
  }
  if (!line.empty() || *numbers[0] == 0 || *numbers[0] > 0x7fffffff || *numbers[1] > 0x7fffffff) return std::nullopt;
  return GroupIdentity{static_cast<pid_t>(*numbers[0]), static_cast<pid_t>(*numbers[1]), *numbers[2]};
}

}  // namespace bv
