#pragma once
// How a workspace's own Git configuration stands on disk, so that the filter drivers listed from
// it can be used again while nothing that the listing depended on changed.
//
// Only the plain case is ever reused: the workspace folder is the top of its repository, with a
// ".git" directory of its own (no linked worktree, no submodule pointer, nothing found above the
// folder), a configuration that includes no other file, and configuration files that were last
// changed well before the listing began. Everything the listing read is then one of two files
// (".git/config" and ".git/config.worktree"), and any write to either changes its status change
// time: a stamp taken after such a write differs from the stored one, and the drivers are listed
// again. HEAD, "objects" and "refs" are stamped too, since Git only takes ".git" for the
// repository while they are there.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace bv {

// One path's stat, as far as the stamp compares it. Directories are compared by identity only
// (their times change with every file written inside).
struct PathStamp {
  enum class Kind { missing, file, directory, symlink, other };
  Kind kind = Kind::missing;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modified_ns = 0;
  long long changed_ns = 0;
  bool operator==(const PathStamp&) const = default;
};

struct GitConfigStamp {
  PathStamp git_dir;          // ".git", not followed
  PathStamp commondir;        // ".git/commondir": only a linked worktree's git folder has one
  PathStamp head;             // ".git/HEAD", not followed
  PathStamp objects;          // ".git/objects"
  PathStamp refs;             // ".git/refs"
  PathStamp config;           // ".git/config", followed
  PathStamp worktree_config;  // ".git/config.worktree", followed
  bool operator==(const GitConfigStamp&) const = default;
};

// Stamps the repository at the top of `workspace`.
GitConfigStamp stamp_git_config(const std::filesystem::path& workspace);

// How long a configuration file must have stood unchanged before a listing of it is reused: far
// beyond the granularity of file times (two seconds on FAT), so that a later write always gives a
// later time.
inline constexpr std::chrono::seconds kGitConfigSettled{3};

// Whether a listing that began at `listing_began` (wall clock), with `before` stamped before it
// and `after` after it, may be reused while later stamps equal `after`. `names_includes`: the
// listing showed an include of the repository's own configuration.
bool git_listing_reusable(const GitConfigStamp& before, const GitConfigStamp& after, bool names_includes,
                          std::chrono::system_clock::time_point listing_began);

}  // namespace bv
