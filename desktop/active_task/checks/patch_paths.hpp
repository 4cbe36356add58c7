#pragma once
// Where a patch's paths lead before git is let near them. A path of a preview names a regular
// file below the workspace folder (or none there yet); git must be refused, before it runs, where
// it would write something else or somewhere the review and the later steps do not see:
// - a symbolic link at the path (git would change where it points) or a folder above the path
//   that is a link (git would write beyond it);
// - a file (or anything but a folder) standing where a folder above the path must be;
// - a folder above the path that holds a repository of its own (a ".git"), or a submodule at or
//   above the path in the index: the commit step cannot commit there;
// - an index entry at the path (or a sparse folder above it) marked skip-worktree or
//   assume-unchanged: git status and commits would pass over what git writes;
// - where `core.ignorecase` is true, an index entry whose name differs from the path only in the
//   case of its letters: git takes both names for that entry's file, so git status and commits
//   would pass over the path's file;
// - where `core.symlinks` is false, an index entry at the path that is a symbolic link: git checks
//   it out as a plain file holding its target, and a commit of the changed file points the link
//   elsewhere;
// - where `core.filemode` is false, a diff that gives the file another mode than git stages (the
//   index entry's, 100644 for a new file): git status and commits would pass over the mode;
// - a file the patch creates that an ignore rule matches: git status and commits would pass it
//   over (and the commit step's `git add` fails).
// The facts are gathered once (`gather_patch_path_facts`) and judged by a pure function
// (`patch_path_refusal`), the paths in their order, the reasons in the order above.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/active_task/checks/git_readings.hpp"
#include "desktop/active_task/checks/git_settings.hpp"
#include "desktop/git/workspace_repository.hpp"

namespace bv {

enum class PathStanding { missing, file, folder, link, other };

struct PatchPathFacts {
  std::string path;                                 // workspace-relative
  PathStanding at = PathStanding::missing;          // what stands at the path, a link not followed
  std::optional<std::string> blocked_above;         // the first folder above that is no folder
  PathStanding blocked_by = PathStanding::missing;  // what stands there (a link, a file or other)
  std::optional<std::string> repository_above;      // the first folder above that holds a ".git"
  std::optional<std::string> submodule;             // the path, or a folder above, that the index holds as a submodule
  std::optional<std::string> skipped_folder;        // a folder above that the index holds skip-worktree (sparse)
  bool skip_worktree = false;
  bool assume_unchanged = false;
  // Where `core.ignorecase` is true and the index holds no entry at the path: an entry whose name
  // differs from it only in letter case, from the workspace.
  std::optional<std::string> case_variant;
  // Where `core.symlinks` is false: the index holds a symbolic link at the path.
  bool link_in_index = false;
  // Where `core.filemode` is false and the diff gives the file another mode than git stages: the
  // diff's mode and the staged one.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> mode_passed_over;
  // A file the patch creates that an ignore rule matches: the rule.
  std::optional<IgnoreRule> ignored;
  bool operator==(const PatchPathFacts&) const = default;
};

// The facts of each path (in the given order) in the workspace `repository`; the index is read
// (desktop/git/git_index_entries.hpp) for the path and every folder above it from the top of the
// work tree. Names of folders at or above the workspace folder are given from the top.
std::expected<std::vector<PatchPathFacts>, std::string> gather_patch_path_facts(const WorkspaceRepository& repository,
                                                                                const std::vector<std::string>& paths);
// The same with the mode each path's diff gives its file (by `paths`; none where it names none)
// and the repository's settings as read (`read_patch_git_settings`). The ignore rules are asked
// (`git check-ignore`) only for paths where neither the working copy nor the index holds anything.
std::expected<std::vector<PatchPathFacts>, std::string> gather_patch_path_facts(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths,
    const std::vector<std::optional<std::uint32_t>>& new_modes, const PatchGitSettings& settings);

// The first refusal, "patch diff for {} …" with every name quoted as git prints it; none when git
// may run.
std::optional<std::string> patch_path_refusal(const std::vector<PatchPathFacts>& facts);

}  // namespace bv
