/*
 * Takes stat snapshots of the paths under a workspace's ".git" and judges from two of them whether
 * a listing of the configuration can be used again. One stamp is taken before the listing and one
 * after it; git_listing_reusable then compares the pair and checks the kinds and ages recorded in
 * it. No state is kept between calls, so the answer rests on the arguments alone.
 */
#include "automation/git_config_stamp.hpp"

#include <sys/stat.h>

namespace bv {

namespace {

long long nanoseconds(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec; }

PathStamp stamp_path(const std::filesystem::path& path, bool follow) {
  struct stat st {};
  int r = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  PathStamp stamp;
  // Any stat failure, not just an absent path, gives the default stamp, whose kind is missing.
  if (r != 0) return stamp;
  stamp.device = static_cast<unsigned long long>(st.st_dev);
  stamp.inode = static_cast<unsigned long long>(st.st_ino);
  if (S_ISDIR(st.st_mode)) {
    stamp.kind = PathStamp::Kind::directory;
    return stamp;
  }
  stamp.kind = S_ISREG(st.st_mode) ? PathStamp::Kind::file
               : S_ISLNK(st.st_mode) ? PathStamp::Kind::symlink
                                     : PathStamp::Kind::other;
  stamp.size = static_cast<long long>(st.st_size);
  stamp.modified_ns = nanoseconds(st.st_mtim);
  stamp.changed_ns = nanoseconds(st.st_ctim);
  return stamp;
}

using Kind = PathStamp::Kind;

// Changed at least kGitConfigSettled before `began`.
bool settled(const PathStamp& file, std::chrono::system_clock::time_point began) {
  const long long began_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(began.time_since_epoch()).count();
  const long long settle_ns = std::chrono::nanoseconds(kGitConfigSettled).count();
  // Both times must be old enough: for a listing begun at second 10, a file changed at 7 s passes
  // and one changed at 8 s does not.
  return file.changed_ns <= began_ns - settle_ns && file.modified_ns <= began_ns - settle_ns;
}

}  // namespace

GitConfigStamp stamp_git_config(const std::filesystem::path& workspace) {
  const std::filesystem::path git = workspace / ".git";
  // A link at "config" is followed, so that a write to its target shows in the stamp; "commondir"
  // is not, so even a dangling link there counts as present.
  return {.git_dir = stamp_path(git, false),
          .commondir = stamp_path(git / "commondir", false),
          .head = stamp_path(git / "HEAD", false),
          .objects = stamp_path(git / "objects", true),
          .refs = stamp_path(git / "refs", true),
          .config = stamp_path(git / "config", true),
          .worktree_config = stamp_path(git / "config.worktree", true)};
}

bool git_listing_reusable(const GitConfigStamp& before, const GitConfigStamp& after, bool names_includes,
                          std::chrono::system_clock::time_point listing_began) {
  if (before != after || names_includes) return false;
  const GitConfigStamp& s = after;
  if (s.git_dir.kind != Kind::directory || s.commondir.kind != Kind::missing) return false;
  if (s.head.kind != Kind::file && s.head.kind != Kind::symlink) return false;
  if (s.objects.kind != Kind::directory || s.refs.kind != Kind::directory) return false;
  if (s.config.kind != Kind::file || !settled(s.config, listing_began)) return false;
  // The worktree file is optional, but when present it must meet the same conditions as "config".
  if (s.worktree_config.kind == Kind::missing) return true;
  return s.worktree_config.kind == Kind::file && settled(s.worktree_config, listing_began);
}

}  // namespace bv
