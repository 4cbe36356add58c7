// What the guards' watcher reads of /proc to find a group's members once its leader is reaped.

#include "automation/group_members.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bv {
namespace {

// What the watcher reads of a /proc/PID/stat line to find a group's members.
TEST(GroupMembers, ProcStatLines) {
  const std::string tail = " 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 98765 123 456\n";
  struct Case {
    const char* what;
    std::string line;
    std::optional<ProcStat> expected;
  };
  const Case cases[] = {
      {"a plain name", "1234 (git) S 1 1200 1100" + tail, ProcStat{1234, 'S', 1200, 1100, 98765}},
      {"a name with blanks and parentheses", "1234 (a) b (c)) Z 1 1200 1100" + tail, ProcStat{1234, 'Z', 1200, 1100, 98765}},
      {"a negative priority and niceness",
       "7 (rt) R 1 7 7 0 -1 4194560 100 0 0 0 1 2 0 0 -100 -20 1 0 42 123 456\n", ProcStat{7, 'R', 7, 7, 42}},
      {"the session and group of the system's first process (0), as a program started by it has",
       "1234 (test) S 1 0 0" + tail, ProcStat{1234, 'S', 0, 0, 98765}},
      {"cut before the start time", "1234 (git) S 1 1200 1100 0 -1 4194560 100", std::nullopt},
      {"a group that is no number", "1234 (git) S 1 x 1100" + tail, std::nullopt},
      {"no name", "1234 S 1 1200 1100" + tail, std::nullopt},
      {"no pid", "(git) S 1 1200 1100" + tail, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_proc_stat(c.line), c.expected);
  }
}

}  // namespace
}  // namespace bv
