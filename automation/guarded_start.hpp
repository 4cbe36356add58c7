#pragma once
// Starts a program whose process group is guarded (automation/group_guard.hpp) before the program
// runs: there is no moment in which this process could die and leave the program running
// unguarded.
//
// The child is started as posix_spawn starts one: it shares this process's memory, and the calling
// thread waits until the child runs its program or ends. Between the two it makes only raw system
// calls (automation/child_calls.hpp), as glibc's spawn does, in this order: a session of its own
// (so its process group's id is its pid), every signal at its default disposition, the three
// standard streams, the request that each watcher guard its group (with the watchers held for
// this start, so no other thread talks to them meanwhile; handing them the descriptors the calling
// thread's groups hold, automation/group_guard.hpp), every other descriptor closed but the
// watchers', the working directory; then the program, with an empty signal mask. Should this
// process die meanwhile, the child still holds the watchers' ends, so they end the group once the
// program has started.

#include <sys/types.h>

#include <array>
#include <expected>
#include <optional>

#include "automation/group_guard.hpp"

namespace bv {

struct GuardedStart {
  const char* program = nullptr;  // a path: nothing is searched
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  // What becomes the child's standard input, output and error: a descriptor above 2, or -1 for
  // the null device.
  std::array<int, 3> streams{-1, -1, -1};
  const char* cwd = nullptr;  // nullptr: this process's
};

struct GuardedChild {
  pid_t pid = -1;
  std::optional<GroupGuard> guard;  // none only when a signal ended the child before its program
};

// Starts the program. Fails with the errno value of the step that failed, or of the program's
// start, as posix_spawn would; the child, if there was one, is then reaped.
std::expected<GuardedChild, int> start_guarded(const GuardedStart& start);

}  // namespace bv
