#pragma once
// The groups that acted under a lock and may outlive both their owner and the guards' watchers (a
// kill of everything at once: every watcher and their owner in one go, or the watchers first and
// the owner before a new watcher had the groups). A lock that groups hold names them in its file
// (automation/group_members.hpp); whoever takes the lock next reads the names and, before it acts,
// ends every member still running as the watcher would have: SIGTERM, up to three seconds for
// the groups' leaders to end (no bound under the tests' hold, `hold_stop_graces`), then SIGKILL
// until none is left. So nothing starts under the lock beside a process of an earlier holder. Then the names
// are cleared: the groups the new holder starts are named afresh.

#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "automation/group_members.hpp"

namespace bv {

// The groups named in a lock file's text, each once; lines that name none are passed over.
std::vector<GroupIdentity> parse_group_records(std::string_view text);

// The groups named in the file of the lock `fd` (a descriptor opened for reading); none when it
// cannot be read.
std::vector<GroupIdentity> read_group_records(int fd);

// Whether a member of one of `groups` still runs (never where /proc is not this process's pid
// namespace's: nothing can be told there).
bool any_group_running(std::span<const GroupIdentity> groups);

// Ends every member of `groups` that still runs, as described above, and answers once none does;
// false, at once, when `stop` is requested first.
bool end_leftover_groups(std::span<const GroupIdentity> groups, std::stop_token stop);

// Clears the names kept in the file of the lock `fd`.
void clear_group_records(int fd);

}  // namespace bv
