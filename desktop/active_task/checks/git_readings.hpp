#pragma once
// What git makes of a patch's files beyond their bytes, asked only where a check needs it: the
// encoding git reads a file from (`working-tree-encoding`), and whether git reports a file
// modified as it stands.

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

// `bytes` read from `encoding` into UTF-8 as git reads a file with that working-tree-encoding (a
// "-BOM" encoding's byte order mark taken off); none when they do not read so.
std::optional<std::string> read_from_encoding(std::string_view bytes, std::string_view encoding);

// The first of `paths` (workspace-relative) that `git status` reports changed in the working copy
// against the index; none when it reports none of them.
std::expected<std::optional<std::string>, std::string> first_path_git_reports_modified(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths);

}  // namespace bv
