#pragma once
// Where a workspace stands in its repository, so that every git call on a patch means by a path
// the file below the workspace folder that the checks read.
//
// git reads a patch's names from the top of the work tree when the patch has "diff --git"
// headers, and from the folder it runs in when it has only "--- "/"+++ " lines; run below the
// top it also leaves out every file outside that folder. A workspace opened below the top of its
// work tree (a folder of a larger repository, or a folder whose repository's `core.worktree` names
// a folder above it) therefore has git run at the top with `--directory=` the workspace's place
// below it, and the repository and work tree named outright: both kinds of header then name the
// same file below the workspace.
//
// The place is read from the files where that is beyond doubt (the workspace folder holds its
// own ".git" repository, nothing in the environment names another, and its configuration neither
// moves the work tree nor makes the repository bare: automation/git_config_file.hpp); otherwise
// git is asked (`git rev-parse`).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "automation/git_runner.hpp"

namespace bv {

struct WorkspaceRepository {
  std::filesystem::path workspace;               // the workspace folder, its links resolved
  std::filesystem::path top;                     // the top of its work tree; the workspace without a repository
  std::optional<std::filesystem::path> git_dir;  // none: no repository holds the folder
  std::string prefix;                            // the workspace below the top: "" or "sub/dir/"
  bool operator==(const WorkspaceRepository&) const = default;
};

// Finds the repository of the workspace folder `root`. A folder that lies outside the work tree
// of the repository git finds for it (a bare repository, a `core.worktree` elsewhere) fails: git
// would read the patch's paths somewhere else.
std::expected<WorkspaceRepository, std::string> find_workspace_repository(const std::filesystem::path& root);

// The folder a git call on the workspace runs in: the top when the workspace lies below it, else
// the workspace folder itself.
const std::filesystem::path& workspace_git_folder(const WorkspaceRepository& repository);

// The arguments of a git call (`args`, a git command and its options) that reads paths as the
// workspace's: unchanged at the top of the work tree; below it, the repository and the work tree
// named first and, for `apply`, `--directory=` the prefix right after the command.
std::vector<std::string> workspace_git_arguments(const WorkspaceRepository& repository,
                                                 const std::vector<std::string>& args);

// The trust guard of the workspace folder for calls that run elsewhere (at the top, or in a
// folder of copies).
GitWorkspaceGuard workspace_git_guard(const WorkspaceRepository& repository);

}  // namespace bv
