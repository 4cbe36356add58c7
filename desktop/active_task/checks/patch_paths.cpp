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
#include "desktop/git/git_queries.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

PathStanding standing_at(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? PathStanding::missing : PathStanding::other;
  if (S_ISREG(st.st_mode)) return PathStanding::file;
  if (S_ISDIR(st.st_mode)) return PathStanding::folder;
  if (S_ISLNK(st.st_mode)) return PathStanding::link;
  return PathStanding::other;
}

bool exists_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The folders above a path, outermost first ("a", "a/b" for "a/b/c").
std::vector<std::string> folders_of(std::string_view path) {
  std::vector<std::string> out;
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
    out.emplace_back(path.substr(0, slash));
  return out;
}

// A name from the top as the workspace sees it: below the workspace without its prefix, else whole.
std::string from_workspace(std::string_view name, std::string_view prefix) {
  if (!prefix.empty() && name.starts_with(prefix)) name.remove_prefix(prefix.size());
  return std::string(name);
}

// An entry whose name differs from `name` only in the case of its ASCII letters (the index
// entries read are those of a patch's names, each in any case).
const std::string* case_variant_of(const GitIndexEntries& index, const std::string& name) {
  const FoldedNameLess less;
  for (const auto& [entry, _] : index)
    if (entry != name && !less(entry, name) && !less(name, entry)) return &entry;
  return nullptr;
}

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

void take_working_copy(const fs::path& workspace, PatchPathFacts& facts, std::map<std::string, FolderFacts>& seen) {
  for (const auto& folder : folders_of(facts.path)) {
    auto found = seen.find(folder);
    if (found == seen.end()) {
      FolderFacts folder_facts{.standing = standing_at(workspace / folder), .holds_git = false};
      if (folder_facts.standing == PathStanding::folder)
        folder_facts.holds_git = exists_at(workspace / folder / ".git");
      found = seen.emplace(folder, folder_facts).first;
    }
    const FolderFacts& here = found->second;
    if (here.standing == PathStanding::missing) return;  // nothing stands below it
    if (here.standing != PathStanding::folder) {
      facts.blocked_above = folder;
      facts.blocked_by = here.standing;
      return;
    }
    if (here.holds_git && !facts.repository_above) facts.repository_above = folder;
  }
  facts.at = standing_at(workspace / facts.path);
}

void take_index(const GitIndexEntries& index, std::string_view prefix, PatchPathFacts& facts) {
  const std::string full = std::string(prefix) + facts.path;
  for (const auto& folder : folders_of(full)) {
    const GitIndexEntry* entry = entry_of(index, folder);
    if (!entry) continue;
    if (entry->mode == kGitlinkMode && !facts.submodule) facts.submodule = from_workspace(folder, prefix);
    if (entry->skip_worktree && !facts.skipped_folder) facts.skipped_folder = from_workspace(folder, prefix);
  }
  if (const GitIndexEntry* entry = entry_of(index, full)) {
    if (entry->mode == kGitlinkMode && !facts.submodule) facts.submodule = facts.path;
    facts.skip_worktree = entry->skip_worktree;
    facts.assume_unchanged = entry->assume_unchanged;
  } else if (const std::string* variant = case_variant_of(index, full)) {
    facts.case_variant = from_workspace(*variant, prefix);
  }
}

// Whether git compares the repository's names in any letter case: `core.ignorecase` read as git
// reads a boolean (asked only when an index name differs from a path in case alone).
bool ignores_case(const WorkspaceRepository& repository) {
  auto values = git_config_values(repository.workspace, "core.ignorecase");
  if (!values || values->empty()) return false;
  const std::string value = ascii_lower(trim(values->back()));
  if (value.empty() || value == "true" || value == "yes" || value == "on") return true;
  long long number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  return error == std::errc() && end == value.data() + value.size() && number != 0;
}

std::string q(std::string_view name) { return quote_git_name(name); }

std::optional<std::string> refusal_of(const PatchPathFacts& f) {
  const std::string path = q(f.path);
  if (f.blocked_above) {
    if (f.blocked_by == PathStanding::link)
      return fmt("patch diff for {} names a path below the symbolic link {}", path, q(*f.blocked_above));
    return fmt("patch diff for {} names a path below {}, which is {}", path, q(*f.blocked_above),
               f.blocked_by == PathStanding::file ? "a file" : "not a folder");
  }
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
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<PatchPathFacts>, std::string> gather_patch_path_facts(const WorkspaceRepository& repository,
                                                                                const std::vector<std::string>& paths) {
  GitIndexNames names;
  for (const auto& path : paths) {
    const std::string full = repository.prefix + path;
    for (auto& folder : folders_of(full)) {
      names.insert(folder + "/");
      names.insert(std::move(folder));
    }
    names.insert(full);
  }
  const GitIndexEntries index = BV_TRY(workspace_index_entries(repository, names));
  std::vector<PatchPathFacts> out;
  out.reserve(paths.size());
  std::map<std::string, FolderFacts> seen;
  for (const auto& path : paths) {
    PatchPathFacts facts{.path = path};
    take_working_copy(repository.workspace, facts, seen);
    take_index(index, repository.prefix, facts);
    out.push_back(std::move(facts));
  }
  const bool variant = std::any_of(out.begin(), out.end(), [](const auto& f) { return f.case_variant.has_value(); });
  if (variant && !ignores_case(repository))
    for (auto& facts : out) facts.case_variant.reset();
  return out;
}

std::optional<std::string> patch_path_refusal(const std::vector<PatchPathFacts>& facts) {
  for (const auto& f : facts)
    if (auto refusal = refusal_of(f)) return refusal;
  return std::nullopt;
}

}  // namespace bv
