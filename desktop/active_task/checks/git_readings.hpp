#pragma once
// What git makes of a patch's files beyond their bytes, asked only where a check needs it: the
// encoding git reads a file from (`working-tree-encoding`), the filter it reads a file through,
// and whether git reports a file modified as it stands.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/git/workspace_repository.hpp"

namespace bv {

// The `working-tree-encoding` of each of `paths` (workspace-relative) that has one
// (`git check-attr`); paths without one are left out.
std::expected<std::map<std::string, std::string>, std::string> working_tree_encodings(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths);

// The filter git reads `path` (workspace-relative) through: the driver its `filter` attribute
// names (`git check-attr`), when git has a command for that driver (filter.{driver}.clean,
// .smudge or .process); none otherwise, or when git cannot tell.
std::optional<std::string> filter_driver(const WorkspaceRepository& repository, const std::string& path);

// `bytes` read from `encoding` into UTF-8 as git reads a file with that working-tree-encoding (a
// "-BOM" encoding's byte order mark taken off); none when they do not read so.
std::optional<std::string> read_from_encoding(std::string_view bytes, std::string_view encoding);

// The first of `paths` (workspace-relative) that `git status` reports changed in the working copy
// against the index; none when it reports none of them.
std::expected<std::optional<std::string>, std::string> first_path_git_reports_modified(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths);

}  // namespace bv
