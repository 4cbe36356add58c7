#include "automation/descriptors.hpp"

#include <unistd.h>

#include <climits>

namespace bv {
namespace {

void close_between(unsigned first, unsigned last) {
  if (first > last) return;
  if (::close_range(first, last, 0) == 0) return;
  // Without close_range: the descriptors a process usually has.
  for (unsigned fd = first; fd <= last && fd < 65536; ++fd) ::close(static_cast<int>(fd));
}

}  // namespace

void close_descriptors_from(int first, int keep) {
  const auto from = static_cast<unsigned>(first);
  if (keep < first) {
    close_between(from, UINT_MAX);
    return;
  }
  if (keep > first) close_between(from, static_cast<unsigned>(keep) - 1);
  close_between(static_cast<unsigned>(keep) + 1, UINT_MAX);
}

}  // namespace bv
