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

// The drivers that the `filter` attribute names for `paths` (workspace-relative), each once; none
// when git cannot tell.
std::vector<std::string> applying_filter_drivers(const WorkspaceRepository& repository,
                                                 const std::vector<std::string>& paths);

// `bytes` read from `encoding` into UTF-8 as git reads a file with that working-tree-encoding (a
// "-BOM" encoding's byte order mark taken off); none when they do not read so.
std::optional<std::string> read_from_encoding(std::string_view bytes, std::string_view encoding);

// An ignore rule as `git check-ignore -v` names it: its pattern, the file that holds it (as git
// names it: from the top of the work tree, or as a setting gives it) and its line there.
struct IgnoreRule {
  std::string pattern;
  std::string source;
  std::string line;
  bool operator==(const IgnoreRule&) const = default;
};
// The rule that ignores each of `paths` (workspace-relative, none tracked) that git ignores; the
// others are left out.
std::expected<std::map<std::string, IgnoreRule>, std::string> ignore_rules_matching(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths);

// Whether git reads `path` (workspace-relative) with its `ident` attribute set (`$Id$` written as
// `$Id: {object name} $` in the working copy); false when git cannot tell.
bool has_ident_attribute(const WorkspaceRepository& repository, const std::string& path);

// The first of `paths` (workspace-relative) that `git status` reports changed in the working copy
// against the index; none when it reports none of them.
std::expected<std::optional<std::string>, std::string> first_path_git_reports_modified(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths);

}  // namespace bv
