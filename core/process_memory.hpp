#pragma once
// How the process's allocator treats memory that is freed. glibc hands a freed block of 128 KiB
// or more straight back to the system, and trims the free space at the top of its heap past
// 128 KiB; the next allocation of that size then touches fresh pages, and the first touch of each
// page is a fault. On the virtual machines this application runs on a fault costs 10 to 15 µs
// (against a fraction of one on bare metal): a patch of a megabyte read, joined, copied and
// compared took three fresh megabytes, some 3 ms of faults, on every check.

namespace bv {

// Keeps freed memory for the next allocation: blocks below 32 MiB come from the heap, and the
// heap keeps up to 64 MiB of free space at its top. Call it first thing in `main`, before any
// thread starts.
void keep_freed_memory();

}  // namespace bv
