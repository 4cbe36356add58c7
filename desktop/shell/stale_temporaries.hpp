#pragma once
// What a writer killed in the middle of a state file's write leaves: its temporary file
// (".{name}.tmp-{pid}-{n}" beside the file), or the folder it was staging to reveal a state file's
// folder with its lock inside (".{folder}.tmp-{pid}-{n}"). The next write of the same file removes
// its dead writers' temporaries; the start removes all of them at once, so that none waits, up to
// the size cap, for a write that may not come.

#include <filesystem>
#include <string_view>

namespace bv {

// Whether `name` is a temporary of a writer that is gone: of the form ".{…}.tmp-{pid}-{n}", its
// pid neither this process's nor any running one's.
bool is_dead_writers_temporary(std::string_view name);

// Removes the dead writers' temporaries in `folder` (a staging folder with what it holds).
void remove_dead_writers_temporaries(const std::filesystem::path& folder);

// The same in the data directory and in each state file's folder below it.
void remove_dead_writers_temporaries_of_state_files();

// Removes the lock files (".{name}.lock") in `folder` of the state files whose names start with
// `prefix` where no process holds them, as a lock is let go. A process killed while it held or
// waited for a file's lock leaves its lock file; in a family of files with a key of its own each,
// no later change of the same file takes it away.
void remove_unheld_lock_files(const std::filesystem::path& folder, std::string_view prefix);

}  // namespace bv
