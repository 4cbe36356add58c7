/*
 * Raises glibc's mmap and trim thresholds with two `mallopt` calls.
 */
#include "core/process_memory.hpp"

#include <malloc.h>

namespace bv {

void keep_freed_memory() {
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

}  // namespace bv
