#pragma once
// Closing what a forked child inherited. Async-signal-safe, through raw system calls only
// (automation/child_calls.hpp): for a child of a multi-threaded process between its start and its
// program or end.

#include <cstddef>
#include <span>

namespace bv {

// Closes every descriptor from `first` on but `keep` (-1: none kept). Where the system has no
// close_range, the open descriptors are listed from /proc/self/fd, and where that cannot be read,
// every number below the descriptor limit is closed.
void close_descriptors_from(int first, int keep);
// The same, keeping each of `keep` (at most kMostKeptDescriptors; negative numbers keep nothing).
inline constexpr std::size_t kMostKeptDescriptors = 4;
void close_descriptors_from(int first, std::span<const int> keep);

}  // namespace bv
