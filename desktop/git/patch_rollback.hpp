#pragma once
// Undoing a patch run: one snapshot of what stands at each path a patch writes, taken before git
// writes, and the rollback that puts the paths back when the run fails, is stopped or was cut off.
//
// git checks a patch whole but writes it path by path: it first removes every file it rewrites,
// then writes each anew. A run that fails midway (a file standing where the patch needs a folder,
// a full disk), or that is killed, leaves some files written, one empty or missing, the rest
// missing. The rollback puts a path back only while it holds what git may have written there: the
// result the review shows, what git was seen to leave there, or a state git leaves in the middle
// of a write (no file, or an empty one). Anything else was written by another program while the
// patch was applied (an editor's save, another window's patch): it is left as it is and named.
// Where what stood at each path when git ended is known (the run reads it right as git exits), a
// path that changed after that was changed by another program; one that holds what it held then
// and is none of the above may be git's writing or a save while git ran: it is left and named as
// it stood when git ended, never as another program's.
// The rollback writes regular files only: a path where a symbolic link, a folder or anything else
// stands, before or after the run, is never written over, and is named when it is not as it was.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/git/shown_result.hpp"

namespace bv {

// What stands at one workspace-relative path, without following a symbolic link anywhere on the
// way: nothing (also below a missing folder); a regular file; a symbolic link; anything else; or,
// `beyond`, a folder above the path that is no folder.
struct PathStanding {
  enum class Kind { absent, file, link, other, beyond };
  Kind kind = Kind::absent;
  std::string bytes;       // a file's bytes; a link's target (of the path, or of `above`)
  std::uint32_t mode = 0;  // a file's permission bits; the type bits of anything else
  std::string above;       // beyond: the path of the folder above that is no folder
  bool operator==(const PathStanding&) const = default;
};

// What stands at `path` below `root` now (a regular file that cannot be read counts as `other`).
PathStanding path_standing(const std::filesystem::path& root, std::string_view path);

// The one snapshot of a run: what stood at each path of the patch before git wrote, and the
// folders above them that were missing (git makes them).
struct PatchSnapshot {
  std::vector<std::string> paths;
  std::vector<PathStanding> before;          // by `paths`
  std::vector<std::string> missing_folders;  // below the root, deepest first
};

// The snapshot of `paths`, from the files as the run's check read them (`read`, by `paths`: a
// regular file's bytes and mode, none where no file stood): their bytes are not read again; what
// stands at each path is looked at, so that a file's permission bits and a link or a folder in the
// way are known. A path whose regular file `read` does not hold is read now.
PatchSnapshot snapshot_patch_files(const std::filesystem::path& root, const std::vector<std::string>& paths,
                                   const std::vector<std::optional<FileState>>& read);

// What the review shows at a path once the patch is applied: a file, or none (the patch deletes
// it); `known` is false when the shown result could not be built. A result kept by its digest
// alone (a run's journal keeps no shown bytes) has `digest` set, the file's bytes left empty.
struct ShownAtPath {
  bool known = false;
  std::optional<FileState> file;
  std::optional<std::string> digest;  // content_digest of the file's bytes
  bool operator==(const ShownAtPath&) const = default;
};

// The SHA-256 of `bytes`, in lower-case hexadecimal.
std::string content_digest(std::string_view bytes);

// What the rollback does at one path.
enum class RollbackStep {
  as_before,         // it stands as it did before the run
  put_back,          // it holds what git may have written: its snapshot goes back
  changed_by_other,  // it holds what git did not write: left as it is
  not_restorable,    // a symbolic link or another non-file stands there, or stood there, and it changed
  changed_after_git,  // it changed after git ended: another program's, left as it is
  left_as_git_ended,  // it holds what it held when git ended, which is not git's known writing: left as it is
};

// The step at one path: `now` against the snapshot `before`, the `shown` result and what git was
// seen to leave there (`git_left`, when that counts as git's: none otherwise). A regular file or
// no file is put back when it holds the shown result (bytes and executable bit), what git left,
// or, unless git ended with its write whole (`git_whole`: it exited with success), what git
// leaves in the middle of a write (no file, an empty file). Once git's write was whole, no file
// where the review shows one was deleted by another program, and stays. With what stood there when
// git ended (`at_git_end`), a path that differs from it changed after git ended, and one that would
// count as another program's holds what git ended with instead.
RollbackStep judge_rollback_step(const PathStanding& before, const ShownAtPath& shown, const PathStanding& now,
                                 const std::optional<FileState>& git_left, bool git_whole = false,
                                 const std::optional<PathStanding>& at_git_end = std::nullopt);

// What stands at each of `paths` below `root` now (`path_standing`).
std::vector<PathStanding> paths_standing(const std::filesystem::path& root, const std::vector<std::string>& paths);

// A standing as a check reads a written file: none where nothing stands; a regular file's bytes with
// git's mode for its executable bit; anything else as a file of its kind's mode and no bytes.
std::optional<FileState> written_file_of(const PathStanding& standing);

// What a rollback did, path by path, in the snapshot's order.
struct RollbackOutcome {
  std::vector<std::string> put_back;          // written back or removed, and checked to stand as before
  std::vector<std::string> changed_by_other;  // changed by another program while the patch was applied
  std::vector<std::string> not_restorable;    // left changed: no regular file the rollback can put back
  std::vector<std::string> failed;            // could not be put back (a folder ends in "/")
  std::vector<std::string> changed_after_git;  // changed by another program after git ended
  std::vector<std::string> left_as_git_ended;  // left as it stood when git ended
  // Every path stands as before, or was put back.
  bool whole() const {
    return changed_by_other.empty() && not_restorable.empty() && failed.empty() && changed_after_git.empty() &&
           left_as_git_ended.empty();
  }
  // The paths that do not stand as before: changed by another program (while the patch was applied,
  // or after git ended), left as git ended, not restorable, failed.
  std::vector<std::string> left() const;
  bool operator==(const RollbackOutcome&) const = default;
};

// Judges every path of the snapshot (`shown` and `git_left` by its paths; `git_left` may be
// empty; `git_whole` as for the judgement), puts back what holds git's writing, checks that each
// such path now stands as it did before, and removes the folders git made that are empty again.
// A path is put back by first moving what stands there aside: when what was moved is not what was
// judged (a save came in between), it goes back where it was and is named as another program's.
// The folders on the way are opened without following a link, and a file is written back with its
// permission bits only (never a set-id or sticky bit). When `root` is no folder any more, nothing
// is written and every path counts as failed. Each file put back, and its folder, are flushed to
// disk before the rollback returns. `at_git_end` (by the snapshot's paths; empty when not known)
// is what stood at each path when git ended: a save found when a path is moved aside then changed
// after git ended.
RollbackOutcome roll_back(const std::filesystem::path& root, const PatchSnapshot& snapshot,
                          const std::vector<ShownAtPath>& shown, const std::vector<std::optional<FileState>>& git_left,
                          bool git_whole = false, const std::vector<PathStanding>& at_git_end = {});

// The lines a record gives a rollback, each only when it names something:
//   "Rolled back: {paths}"
//   "Changed by another program while the patch was applied, not restored: {paths}"
//   "Changed by another program after git ended, not restored: {paths}"
//   "Left as it stood when git ended, not restored: {paths}"
//   "Left changed, not a regular file that the rollback can put back: {paths}"
//   "Files left changed by the rollback: {paths}"
// joined by line feeds ("" when there is none).
std::string rollback_lines(const RollbackOutcome& outcome);

}  // namespace bv
