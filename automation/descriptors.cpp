/*
 * Closes the descriptors from a given number on, except for a small kept set, by up to three
 * methods in turn. The kept numbers are sorted first, because the quickest method closes the gaps
 * between them. If that fails, the open descriptors are listed and closed one by one, and if the
 * list cannot be read through, each number below the limit is tried. Starting over after a partial
 * success is harmless, since the kept ones are skipped each time. Storage is on the stack only, so
 * no allocator lock is needed.
 */
#include "automation/descriptors.hpp"
#include "automation/child_calls.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

namespace bv {
namespace {

// One entry of getdents64, as the kernel writes it.
struct DirectoryEntry {
  std::uint64_t inode;
  std::int64_t offset;
  unsigned short length;
  unsigned char type;
  // The name runs on past the declared array up to its null byte; `length` covers the whole record
  // and leads to the next one.
  char name[1];
};

// The descriptors kept, in ascending order.
struct Kept {
  int fds[kMostKeptDescriptors] = {};
  std::size_t count = 0;
};

Kept sorted_kept(unsigned first, std::span<const int> keep) {
  Kept kept;
  for (const int fd : keep) {
    // Numbers below `first` are never closed, so they need no place here. Once the array is full,
    // further numbers are ignored and would be closed.
    if (fd < 0 || static_cast<unsigned>(fd) < first || kept.count == kMostKeptDescriptors) continue;
    if (std::find(kept.fds, kept.fds + kept.count, fd) != kept.fds + kept.count) continue;
    std::size_t at = kept.count++;
    // Insertion from the end: larger numbers move up one place, so 9 followed by 3 is stored as 3,
    // 9.
    for (; at > 0 && kept.fds[at - 1] > fd; --at) kept.fds[at] = kept.fds[at - 1];
    kept.fds[at] = fd;
  }
  return kept;
}

bool wanted(unsigned fd, unsigned first, const Kept& keep) {
  if (fd < first) return false;
  for (std::size_t i = 0; i < keep.count; ++i) {
    if (static_cast<int>(fd) == keep.fds[i]) return false;
  }
  return true;
}

// A descriptor number from a name in /proc/self/fd; -1 for anything else ("." and "..").
long descriptor_number(const char* name) {
  if (*name == '\0') return -1;
  long number = 0;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9' || number > INT_MAX / 10) return -1;
    number = number * 10 + (*name - '0');
  }
  return number;
}

// Closes the listed descriptors; false when the list cannot be read.
bool close_listed(unsigned first, const Kept& keep) {
  const int folder = child_calls::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  // The records are read in place, so the buffer needs their alignment.
  alignas(DirectoryEntry) char buffer[4096];
  bool read_through = false;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, folder, buffer, sizeof buffer);
    if (got <= 0) {
      // Zero means the end of the folder; a negative result is a failure, and false then sends the
      // caller to the next method.
      read_through = got == 0;
      break;
    }
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(buffer + at);
      at += entry->length;
      const long fd = descriptor_number(entry->name);
      // The folder's own descriptor appears in the list too; closing it here would make the next
      // read fail.
      if (fd < 0 || fd == folder || !wanted(static_cast<unsigned>(fd), first, keep)) continue;
      child_calls::close(static_cast<int>(fd));
    }
  }
  child_calls::close(folder);
  return read_through;
}

// Closes every number below the descriptor limit.
void close_below_limit(unsigned first, const Kept& keep) {
  rlimit limit{};
  // Used when the limit cannot be read or is unlimited.
  rlim_t last = 65536;
  if (::syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    last = limit.rlim_cur;
  }
  for (rlim_t fd = first; fd < last && fd <= INT_MAX; ++fd) {
    if (wanted(static_cast<unsigned>(fd), first, keep)) child_calls::close(static_cast<int>(fd));
  }
}

int close_range(unsigned first, unsigned last) {
  return static_cast<int>(::syscall(SYS_close_range, first, last, 0));
}

}  // namespace

// A `keep` of -1 is dropped when the set is sorted, so nothing is kept.
void close_descriptors_from(int first, int keep) { close_descriptors_from(first, std::span<const int>(&keep, 1)); }

void close_descriptors_from(int first, std::span<const int> keep) {
  const auto from = static_cast<unsigned>(first);
  const Kept kept = sorted_kept(from, keep);
  bool closed = true;
  unsigned next = from;  // the first number not yet closed
  for (std::size_t i = 0; i < kept.count && closed; ++i) {
    const auto fd = static_cast<unsigned>(kept.fds[i]);
    // With `first` 3 and 5 and 9 kept, this closes 3 to 4 and 6 to 8, and the call after the loop
    // closes 10 and up. Neighbouring kept numbers leave no gap and need no call.
    if (fd > next) closed = close_range(next, fd - 1) == 0;
    next = fd + 1;
  }
  if (closed) closed = close_range(next, UINT_MAX) == 0;
  if (closed) return;
  // Without close_range (a kernel before 5.9, or a filter that refuses it).
  if (!close_listed(from, kept)) close_below_limit(from, kept);
}

}  // namespace bv
