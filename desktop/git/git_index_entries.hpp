#pragma once
// What a repository's index holds at a few names: each entry's mode and the two bits that make
// git look away from the working file (assume-unchanged, skip-worktree). Read straight from the
// index file where it is in a form read here, so that the question costs no git run; otherwise
// `git ls-files` answers.
//
// The file is read as git writes it: "DIRC", version 2, 3 or 4, SHA-1 object names, entries in
// their fixed layout (version 4's names prefix-compressed, the others' padded with NULs to 8
// bytes), then the extensions up to the trailing checksum. A split index (its "link" extension),
// another required extension (a signature that begins with a lower-case letter, "sdir" apart),
// or anything that does not read whole leaves the question to git.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "desktop/git/workspace_repository.hpp"

namespace bv {

inline constexpr std::uint32_t kGitlinkMode = 0160000;
inline constexpr std::uint32_t kSparseFolderMode = 040000;

struct GitIndexEntry {
  std::uint32_t mode = 0;  // 0100644, 0100755, 0120000, 0160000 (a submodule), 040000 (a sparse folder)
  bool assume_unchanged = false;
  bool skip_worktree = false;
  bool operator==(const GitIndexEntry&) const = default;
};

// Names compared with ASCII letters folded to one case, as git compares index names where
// `core.ignorecase` is true.
struct FoldedNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
// The names asked for: an entry whose name differs from one of them only in the case of its ASCII
// letters is found too, under its own name, so that the caller can judge it as git would.
using GitIndexNames = std::set<std::string, FoldedNameLess>;
using GitIndexEntries = std::map<std::string, GitIndexEntry, std::less<>>;

// The entries of the index file's bytes whose names (paths from the top of the work tree; a sparse
// folder's ends in "/") are among `names`, the bits of all stages of a name joined; none when the
// file is in a form not read here.
std::optional<GitIndexEntries> read_git_index_entries(std::string_view index, const GitIndexNames& names);

// Reads `git ls-files --stage -v -z` output for `names` as above.
GitIndexEntries parse_git_ls_files(std::string_view out, const GitIndexNames& names);

// The entries at `names` in the workspace's repository: its index file read, else `git ls-files`
// asked; none in a folder without a repository. The answer read from the file is kept, for the same
// names, while the index is the same file with the same times and hash.
std::expected<GitIndexEntries, std::string> workspace_index_entries(const WorkspaceRepository& repository,
                                                                    const GitIndexNames& names);

}  // namespace bv
