// What the guards' watcher reads of /proc to find a group's members once its leader is reaped.

#include "automation/group_members.hpp"
#include "automation/leftover_groups.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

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

// The line a lock keeps for each group that acted under it, and what the next holder reads back.
TEST(GroupMembers, GroupRecordLines) {
  char line[kGroupRecordSize];
  const GroupIdentity group{4321, 4321, 18446744073709551615ull};
  const std::size_t size = format_group_record(group, line);
  EXPECT_EQ(std::string(line, size), "4321 4321 18446744073709551615\n");
  struct Case {
    const char* what;
    std::string text;
    std::vector<GroupIdentity> expected;
  };
  const Case cases[] = {
      {"one line", "4321 4321 98765\n", {{4321, 4321, 98765}}},
      {"the same group named twice (handed to a new watcher) counts once",
       "7 7 1\n8 7 2\n7 7 1\n", {{7, 7, 1}, {8, 7, 2}}},
      {"a last line cut short by a write that failed", "7 7 1\n8 7", {{7, 7, 1}}},
      {"a last line without its newline", "7 7 1\n8 7 2", {{7, 7, 1}, {8, 7, 2}}},
      {"no text", "", {}},
      {"a group 0, a number too large, a fourth number, a letter",
       "0 0 5\n2147483648 1 5\n7 7 1 9\n7 x 1\n9 9 9\n", {{9, 9, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_group_records(c.text), c.expected);
  }
}

}  // namespace
}  // namespace bv
