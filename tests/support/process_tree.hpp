#pragma once
// The processes of a `brimvale-fork-tree` run (tests/fakes/fork_tree_main.cpp), the stand-in for a
// command that starts another program, and whether they are gone.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace bv::test {

std::filesystem::path fork_tree_binary();
// Makes `folder` hold `fork-tree`, a link to the stand-in, for a search path: the structured
// command runner takes bare program names only.
void link_fork_tree(const std::filesystem::path& folder);

struct ForkTree {
  pid_t process = -1;  // the program the runner started
  pid_t child = -1;    // the process it started
};

// "PID CHILD_PID\n", as the stand-in reports it.
std::optional<ForkTree> parse_fork_tree(std::string_view line);

// Waits for the stand-in's report on the FIFO `report` (made with mkfifo). Gives up, answering
// none, when the process `starter` (whose end means no report will come) ends first, or after
// `limit`, a bound for a test that fails.
std::optional<ForkTree> await_fork_tree(const std::filesystem::path& report, pid_t starter,
                                        std::chrono::milliseconds limit = std::chrono::seconds(60));

// The guards' watchers ("brimvale-guard", automation/group_guard.hpp) that the process `owner`
// started and that run; none when it has none (yet).
std::vector<pid_t> guard_watchers_of(pid_t owner);

// The state a process is in, as /proc tells it ('T': stopped); '?' when it cannot be read.
char process_state(pid_t pid);

// Stops `pid` with SIGSTOP and answers once /proc shows it stopped (false when it does not within
// a bound for a test that fails).
bool stop_process(pid_t pid);

// A running process, held by its pidfd: a process id reaped and given to another process is never
// mistaken for it. Should it still run when the watch goes (a test failed), it is ended then.
class ProcessWatch {
 public:
  explicit ProcessWatch(pid_t pid);
  ~ProcessWatch();
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  // Whether the process could be watched (it existed when the watch began).
  bool valid() const { return fd_ >= 0; }
  // Whether the process has ended, waiting at most `limit` for its end: a bound for a test that
  // fails, never waited out by one that passes.
  bool ended(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

 private:
  int fd_ = -1;
};

}  // namespace bv::test
