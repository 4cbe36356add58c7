#pragma once
// How big a stress test across processes is: smaller in the sanitizer build, whose processes
// start and run several times slower; the same races are still run there, only fewer times.

namespace bv::test {

constexpr int stress_size([[maybe_unused]] int normal, [[maybe_unused]] int sanitized) {
#ifdef BRIMVALE_SANITIZE
  return sanitized;
#else
  return normal;
#endif
}

}  // namespace bv::test
