/*
 * Works out, for each path of a patch, what the working copy, the index, the git settings and the
 * ignore rules say about it, then turns the first damning fact into a message. Gathering first
 * collects every index name it will look up and reads the index once, then fills one
 * PatchPathFacts per path from the disk and from the index. Letter case and ignore rules are
 * settled after that loop, over all paths together. Judging reads nothing but the gathered facts,
 * so it depends on their being complete and in the order of the paths.
 */
#include "desktop/active_task/checks/patch_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/git/git_diff_names.hpp"
#include "desktop/git/git_index_entries.hpp"
#include "desktop/git/git_patch.hpp"
#include "desktop/git/git_queries.hpp"
#include "desktop/git/shown_result.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

// Octal because of the leading 0, as git writes modes; a decimal 120000 would match no symbolic
// link entry.
constexpr std::uint32_t kSymlinkMode = 0120000;

// Uses lstat so that a link is reported as a link and not as its target. ENOTDIR counts as
// missing, since nothing can stand below a non-folder; another failure, such as a denied search,
// gives `other`, so it is not mistaken for a free path.
PathStanding standing_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? PathStanding::missing : PathStanding::other;
  if (S_ISREG(st.st_mode)) return PathStanding::file;
  if (S_ISDIR(st.st_mode)) return PathStanding::folder;
  if (S_ISLNK(st.st_mode)) return PathStanding::link;
  return PathStanding::other;
}

// Anything of the name counts, not only a folder: in a linked worktree or a submodule ".git" is a
// plain file. A failed lstat counts as absent.
bool exists_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The folders above a path, outermost first ("a", "a/b" for "a/b/c").
std::vector<std::string> folders_of(std::string_view path) {
  std::vector<std::string> out;
  // Cuts before each slash, so the last component is never included: "a/b/c" has slashes at 1 and
  // 3 and gives "a" and "a/b", while "c.txt" gives nothing.
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    out.emplace_back(path.substr(0, slash));
  return out;
}

// A name from the top as the workspace sees it: below the workspace without its prefix, else whole.
std::string from_workspace(std::string_view name, std::string_view prefix) {
  // With the prefix "sub/", "sub/a" becomes "a", but "sub" lacks the slash, does not match and
  // stays whole. That is how folders at or above the workspace keep their name from the top.
  if (!prefix.empty() && name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return std::string(name);
}

// An entry whose name differs from `name` only in the case of its ASCII letters (the index
// entries read are those of a patch's names, each in any case).
const std::string* case_variant_of(const GitIndexEntries& index, const std::string& name) {
  const FoldedNameLess less;
  // Two names that sort neither way under the folding order are equal but for case; the `entry !=
  // name` test leaves out the exact name. The pointer returned leads into `index` and lives no
  // longer than it.
  for (const auto& [entry, _] : index)
    if (entry != name && !less(entry, name) && !less(name, entry)) return &entry;
  return nullptr;
}

// A sparse index holds a whole folder as one entry whose name ends in a slash, so the name is
// tried plain first and then with "/". The result points into `index`.
const GitIndexEntry* entry_of(const GitIndexEntries& index, const std::string& name) {
  if (auto it = index.find(name); it != index.end()) return &it->second;
  if (auto it = index.find(name + "/"); it != index.end()) return &it->second;
  return nullptr;
}

// What the working copy holds on the way to the path; `seen` keeps each folder's answer.
struct FolderFacts {
  PathStanding standing = PathStanding::missing;
  bool holds_git = false;
};

// Walks from the outermost folder inward and stops at the first one that is not a real folder, so
// no probe passes through a link. When it stops early, `facts.at` keeps its default, missing.
void take_working_copy(const fs::path& workspace, PatchPathFacts& facts, std::map<std::string, FolderFacts>& seen) {
  for (const auto& folder : folders_of(facts.path)) {
    auto found = seen.find(folder);
    // Paths of one patch often share folders: for "a/b" and "a/c" the folder "a" is probed once.
    // Missing folders are remembered too.
    if (found == seen.end()) {
      FolderFacts folder_facts{.standing = standing_at(workspace / folder), .holds_git = false};
      if (folder_facts.standing == PathStanding::folder)
        folder_facts.holds_git = exists_at(workspace / folder / ".git");
      found = seen.emplace(folder, folder_facts).first;
    }
    const FolderFacts& here = found->second;
    // Not a block: the patch may create the folder, so `blocked_above` stays empty.
    if (here.standing == PathStanding::missing) return;  // nothing stands below it
    if (here.standing != PathStanding::folder) {
      facts.blocked_above = folder;
      facts.blocked_by = here.standing;
      return;
    }
    // Keeps the outermost repository but walks on, because a link deeper down must still be found.
    // The workspace folder itself is not among these folders, so its own ".git" does not count.
    if (here.holds_git && !facts.repository_above) facts.repository_above = folder;
  }
  facts.at = standing_at(workspace / facts.path);
}

// Index names run from the top of the work tree, so the prefix is put back first: "sub/" and "a/x"
// look at "sub", "sub/a" and then "sub/a/x". The two folder facts may come from different levels,
// so the loop does not stop at the first hit.
void take_index(const GitIndexEntries& index, std::string_view prefix, PatchPathFacts& facts) {
  const std::string full = std::string(prefix) + facts.path;
  for (const auto& folder : folders_of(full)) {
    const GitIndexEntry* entry = entry_of(index, folder);
    if (!entry) continue;
    if (entry->mode == kGitlinkMode && !facts.submodule) facts.submodule = from_workspace(folder, prefix);
    if (entry->skip_worktree && !facts.skipped_folder) facts.skipped_folder = from_workspace(folder, prefix);
  }
  if (const GitIndexEntry* entry = entry_of(index, full)) {
    // Storing the path itself here is what lets refusal_of tell a submodule from a path inside
    // one.
    if (entry->mode == kGitlinkMode && !facts.submodule) facts.submodule = facts.path;
    facts.skip_worktree = entry->skip_worktree;
    facts.assume_unchanged = entry->assume_unchanged;
  } else if (const std::string* variant = case_variant_of(index, full)) {
    // Noted whatever core.ignorecase says; gather_patch_path_facts clears it again where the
    // setting is not true.
    facts.case_variant = from_workspace(*variant, prefix);
  }
}

std::string q(std::string_view name) { return quote_git_name(name); }

// Turns 33188 into "100644". A 32-bit value has at most 11 octal digits, so the buffer always
// suffices and the error code needs no check.
std::string octal(std::uint32_t mode) {
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, mode, 8).ptr;
  return std::string(digits, end);
}

// The first fact that applies decides the message, so the order of the tests is part of the
// behaviour. The blocked folder comes first because the walk ended there and `at` was not looked
// up.
std::optional<std::string> refusal_of(const PatchPathFacts& f) {
  const std::string path = q(f.path);
  if (f.blocked_above) {
    if (f.blocked_by == PathStanding::link)
      return fmt("patch diff for {} names a path below the symbolic link {}", path, q(*f.blocked_above));
    return fmt("patch diff for {} names a path below {}, which is {}", path, q(*f.blocked_above),
               f.blocked_by == PathStanding::file ? "a file" : "not a folder");
  }
  // Must precede the nested repository test: a checked-out submodule has a ".git" as well, so both
  // facts can be set.
  if (f.submodule) {
    if (*f.submodule == f.path) return fmt("patch diff for {} names a submodule, not a file", path);
    return fmt("patch diff for {} names a path inside the submodule {}", path, q(*f.submodule));
  }
  if (f.repository_above)
    return fmt("patch diff for {} names a path inside the nested repository {}", path, q(*f.repository_above));
  if (f.at == PathStanding::link)
    return fmt("patch diff for {} names a symbolic link, and a patch preview changes only regular files", path);
  if (f.skipped_folder)
    return fmt(
        "patch diff for {} names a path below {}, which the index marks skip-worktree, so git status and "
        "commits would pass over the change",
        path, q(*f.skipped_folder));
  // With both marks set, skip-worktree is the one named.
  if (f.skip_worktree || f.assume_unchanged)
    return fmt(
        "patch diff for {} names a file that the index marks {}, so git status and commits would pass over "
        "the change",
        path, f.skip_worktree ? "skip-worktree" : "assume-unchanged");
  if (f.case_variant)
    return fmt(
        "patch diff for {} names a file that the index holds as {}; core.ignorecase is true in this repository, so "
        "git takes both names for one file, and git status and commits would pass over the change",
        path, q(*f.case_variant));
  if (f.link_in_index)
    return fmt(
        "patch diff for {} names a file that the index holds as a symbolic link; core.symlinks is false in this "
        "repository, so git checks the link out as a plain file that holds its target, and a commit of the changed "
        "file would point the link elsewhere",
        path);
  if (f.mode_passed_over)
    return fmt(
        "patch diff for {} gives the file the mode {}, but core.filemode is false in this repository, so git stages "
        "the mode {}, and git status and commits would pass over the change of mode",
        path, octal(f.mode_passed_over->first), octal(f.mode_passed_over->second));
  if (f.ignored)
    return fmt(
        "patch diff for {} creates a file that the ignore rule {} ({}, line {}) matches, so git status and commits "
        "would pass over it",
        path, echoed(f.ignored->pattern), q(f.ignored->source), f.ignored->line);
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<PatchPathFacts>, std::string> gather_patch_path_facts(const WorkspaceRepository& repository,
                                                                                const std::vector<std::string>& paths) {
  // Passes an empty list of modes, so each path is treated as one whose diff names no mode.
  const PatchGitSettings settings = BV_TRY(read_patch_git_settings(repository));
  return gather_patch_path_facts(repository, paths, {}, settings);
}

std::expected<std::vector<PatchPathFacts>, std::string> gather_patch_path_facts(
    const WorkspaceRepository& repository, const std::vector<std::string>& paths,
    const std::vector<std::optional<std::uint32_t>>& new_modes, const PatchGitSettings& settings) {
  GitIndexNames names;
  for (const auto& path : paths) {
    const std::string full = repository.prefix + path;
    for (auto& folder : folders_of(full)) {
      // Both spellings are asked for because entry_of looks up both. The one with the slash is
      // built first, since the next insert moves `folder` away.
      names.insert(folder + "/");
      names.insert(std::move(folder));
    }
    names.insert(full);
  }
  const GitIndexEntries index = BV_TRY(workspace_index_entries(repository, names));
  std::vector<PatchPathFacts> out;
  out.reserve(paths.size());
  std::map<std::string, FolderFacts> seen;
  // An unset or unreadable setting counts as true here, so the mode and link checks act only on a
  // clear false. `ignores_case` below falls back to false in the same way.
  const bool file_mode = git_boolean(settings.file_mode.value_or("true")).value_or(true);
  const bool symlinks = git_boolean(settings.symlinks.value_or("true")).value_or(true);
  std::vector<std::string> missing;  // neither in the working copy nor in the index
  for (size_t i = 0; i < paths.size(); ++i) {
    PatchPathFacts facts{.path = paths[i]};
    take_working_copy(repository.workspace, facts, seen);
    take_index(index, repository.prefix, facts);
    const GitIndexEntry* entry = entry_of(index, repository.prefix + paths[i]);
    if (!symlinks && entry && entry->mode == kSymlinkMode) facts.link_in_index = true;
    // git stages the index entry's mode where it does not read modes, and 100644 for a new file.
    const std::uint32_t mode = i < new_modes.size() && new_modes[i] ? *new_modes[i] : 0;
    // An entry of 100755 and a diff giving 100644 yield the pair (100644, 100755); a new file
    // given 100755 yields (100755, 100644).
    const std::uint32_t staged = entry && is_regular_file_mode(entry->mode) ? entry->mode : kRegularFileMode;
    if (!file_mode && is_regular_file_mode(mode) && mode != staged)
      facts.mode_passed_over = std::pair<std::uint32_t, std::uint32_t>(mode, staged);
    // Ignore rules do not touch tracked files, so a path the index holds is left out even when its
    // file is gone. A blocked path also reads as missing but is refused anyway.
    if (!entry && facts.at == PathStanding::missing && !facts.blocked_above) missing.push_back(paths[i]);
    out.push_back(std::move(facts));
  }
  const bool ignores_case = git_boolean(settings.ignore_case.value_or("false")).value_or(false);
  if (!ignores_case)
    for (auto& facts : out) facts.case_variant.reset();
  // Skips the git query when the patch creates no file.
  if (!missing.empty()) {
    const auto ignored = BV_TRY(ignore_rules_matching(repository, missing));
    for (auto& facts : out)
      if (auto it = ignored.find(facts.path); it != ignored.end()) facts.ignored = it->second;
  }
  return out;
}

// Goes by path first and by reason second: a late reason on the first path wins over an early
// reason on the second.
std::optional<std::string> patch_path_refusal(const std::vector<PatchPathFacts>& facts) {
  for (const auto& f : facts)
    if (auto refusal = refusal_of(f)) return refusal;
  return std::nullopt;
}

}  // namespace bv
