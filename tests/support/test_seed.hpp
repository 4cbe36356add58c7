#pragma once
// The seed of a randomised test: BRIMVALE_TEST_SEED when it is set (to repeat a run), else a
// fresh one. Printed either way, so that a failure can be run again with the same draws.

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

namespace bv::test {

inline std::uint64_t test_seed() {
  std::uint64_t seed = 0;
  if (const char* given = std::getenv("BRIMVALE_TEST_SEED"); given != nullptr && *given != '\0') {
    seed = std::strtoull(given, nullptr, 10);
  } else {
    std::random_device device;
    seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }
  std::cout << "seed " << seed << " (BRIMVALE_TEST_SEED=" << seed << " repeats it)" << std::endl;
  return seed;
}

}  // namespace bv::test
