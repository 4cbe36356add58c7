#pragma once
// The filter drivers of a workspace's own Git configuration, read straight from its files, so
// that the first git child on a workspace not trusted need not wait for a `git config` listing.
//
// Git reads the repository's own configuration from the "config" (and "config.worktree") file of
// the repository it finds. The files are read here only where that repository is beyond doubt
// the workspace's own ".git" folder: a directory (no link, no ".git" file, no linked worktree's
// "commondir"), whose HEAD, "objects" and "refs" make Git take it for a repository rather than
// look further up, with no GIT_DIR, GIT_COMMON_DIR, GIT_WORK_TREE or GIT_OBJECT_DIRECTORY in the
// environment. And only when each section header of the files is one read here exactly:
// `[name]` or `[name "subsection"]`, alone on its line but for a comment. An include, the old
// `[section.subsection]` form, a backslash or a control character in a subsection, a header with
// a setting after it, a NUL byte or a file over 256 KiB leave the question to `git config`.
//
// The reading may name a driver Git does not define (a header inside a value continued onto the
// next line), never miss one: a driver named needlessly only gets empty commands.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/git_config_stamp.hpp"

namespace bv {

// The filter drivers that a configuration file's text defines ("[filter "<driver>"]"), each
// once, or none when the text holds anything that only Git may judge (see above).
std::optional<std::vector<std::string>> config_text_filter_drivers(std::string_view text);

// Whether a configuration file's text makes the work tree other than the folder that holds the
// repository: it sets `core.worktree`, or sets `core.bare` to anything but false. None when the
// text holds anything that only Git may judge (as above), or a `core.bare` value that is not
// plain. Every line of the section counts, a continued value's too: a setting may be found
// needlessly, never missed.
std::optional<bool> config_text_moves_work_tree(std::string_view text);

// Whether a HEAD file's text makes Git take its folder for a repository: "ref:" and a name under
// "refs/", or an object id. Stricter than Git where it costs nothing (lower-case hex only).
bool head_text_names_a_repository(std::string_view head);

// Whether Git, run in `workspace`, takes its ".git" folder for the repository beyond doubt (see
// above), `stamp` being its stamp taken just before.
bool workspace_holds_its_repository(const std::filesystem::path& workspace, const GitConfigStamp& stamp);

// Whether the configuration files of the repository at the top of `workspace` (see above) leave
// its work tree where it stands; false when Git must be asked.
bool repository_work_tree_is_its_folder(const std::filesystem::path& workspace, const GitConfigStamp& stamp);

// The drivers of the repository at the top of `workspace` as described above, `stamp` being its
// stamp taken just before; none when Git must be asked.
std::optional<std::vector<std::string>> read_repository_filter_drivers(const std::filesystem::path& workspace,
                                                                       const GitConfigStamp& stamp);

}  // namespace bv
