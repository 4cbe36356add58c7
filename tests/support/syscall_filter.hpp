#pragma once
// A system call made to fail, in the calling process and everything it starts from then on, as a
// system without it (or with an older form of it) would answer: for the tests of what the code
// does there. Only for a process of a test's own (a forked child): the filter cannot be removed.

#include <optional>

namespace bv::test {

// Makes system call `number` fail with `error`; with `nonzero_argument`, only the calls whose
// argument of that index (0 to 5; its low 32 bits) is not 0. False, with errno set, when the
// system refuses the filter.
bool refuse_system_call(long number, int error, std::optional<int> nonzero_argument = std::nullopt);

}  // namespace bv::test
