#pragma once
// The guards' watcher process and the messages between it and this process, for
// automation/group_guard.cpp (which describes what the watcher does). Everything here makes only
// raw system calls (automation/child_calls.hpp): a starting child sends requests too, and the
// watcher is a forked child of a multi-threaded process.

#include <sys/types.h>

#include <cstddef>
#include <span>

#include "automation/group_guard.hpp"

namespace bv {

enum class GuardOp : int { add = 1, remove = 2 };

// Sends one request (with an addition, the descriptors the group holds, and whether the watcher
// names the group in the locks among them: only one of the watchers that are handed a group does,
// and none that is handed it again) and reads its answer: 0, EAGAIN (refused: the watcher's table
// is full, or the group's leader or its descriptors could not be held) or ECHILD (the watcher is
// gone).
int guard_request(int end, GuardOp op, pid_t group, std::span<const int> held = {}, bool name_in_locks = false);

// Reads one message from the watcher (its "ready" byte); its size, or -1.
ssize_t guard_receive(int fd, void* buffer, std::size_t size);

// The watcher, from its fork on (with every signal blocked): serves the requests that come through
// `end` until this process is gone, then ends every group still guarded, and exits. With
// `hold_grace` (the tests' hold, GroupGuard::hold_grace) the groups' leaders have no time bound to
// end on SIGTERM.
[[noreturn]] void guard_watcher_main(int end, bool hold_grace);

}  // namespace bv
