// Takes the tests' hold of git's time limits and runs `git version` (the first `git` on the search
// path) with a time limit of one millisecond:
//
//   brimvale-held-git-probe
//
// ends with status 0 when the hold was taken and git ran until it ended by itself with status 0,
// 1 otherwise. The hold is for the rest of a process's life, so the git runner's test takes it
// here, in a program of its own, rather than in a child forked from the test process (whose other
// threads may hold a lock at the fork that the child then waits on for ever).

#include <chrono>

#include "automation/git_runner.hpp"

int main() {
  using namespace std::chrono_literals;
  bv::hold_git_time_limits();
  auto run = bv::run_git_call({.args = {"version"}, .timeout = 1ms});
  return bv::git_time_limits_held() && run && !run->timed_out && run->exit_code == 0 ? 0 : 1;
}
