// A starting child closes every descriptor it inherited but the ones it keeps, on a system without
// close_range too (there the open ones are listed, or every number below the limit is closed).

#include "automation/descriptors.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/support/syscall_filter.hpp"

namespace bv {
namespace {

enum Outcome : int { closed = 0, left_open = 1, kept_closed = 2, streams_closed = 3, filter_refused = 77, no_filter = 78 };

// In a forked child: descriptors 3 and up, one far above, the kept ones among them; then closes
// them all from 3 on but the kept ones, and answers which went wrong.
[[noreturn]] void close_and_check(bool without_close_range) {
  if (without_close_range) {
    if (!test::refuse_system_call(SYS_close_range, ENOSYS)) ::_exit(filter_refused);
    if (::syscall(SYS_close_range, 100, 100, 0) == 0 || errno != ENOSYS) ::_exit(no_filter);
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const int far = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 2000)) - 1;
  const int first = ::open("/dev/null", O_RDONLY);
  for (int i = 0; i < 8; ++i) (void)::dup(first);
  (void)::dup2(first, far);
  // Two kept, given out of order, one of them twice, and one below the first closed.
  const int keep[] = {first + 6, first + 2, first + 6, 1};
  close_descriptors_from(3, keep);
  for (int fd = 3; fd <= far; ++fd) {
    if (fd != keep[0] && fd != keep[1] && ::fcntl(fd, F_GETFD) != -1) ::_exit(left_open);
  }
  if (::fcntl(keep[0], F_GETFD) == -1 || ::fcntl(keep[1], F_GETFD) == -1) ::_exit(kept_closed);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) ::_exit(streams_closed);
  }
  ::_exit(closed);
}

TEST(Descriptors, EveryDescriptorButTheKeptOnesIsClosedWithOrWithoutCloseRange) {
  struct Case {
    const char* name;
    bool without_close_range;
  };
  const Case cases[] = {{"with close_range", false}, {"without close_range", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) close_and_check(c.without_close_range);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    if (WEXITSTATUS(status) == filter_refused) GTEST_SKIP() << "the system refuses a system call filter here";
    EXPECT_EQ(WEXITSTATUS(status), closed) << "1: one left open, 2: a kept one closed, 3: a standard stream closed";
  }
}

}  // namespace
}  // namespace bv
