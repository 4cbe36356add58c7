#pragma once
// Closing what a forked child inherited. Async-signal-safe: for a child of a multi-threaded
// process between its fork and its exec or end.

namespace bv {

// Closes every descriptor from `first` on but `keep` (-1: none kept).
void close_descriptors_from(int first, int keep);

}  // namespace bv
