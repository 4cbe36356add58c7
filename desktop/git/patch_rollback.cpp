#include "desktop/git/patch_rollback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/format.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "desktop/git/git_patch.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

using Kind = PathStanding::Kind;

std::string link_target(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::read_symlink(path, ec);
  return ec ? std::string() : target.string();
}

// What stands at `full` itself, `known` giving a regular file's bytes when it holds them.
PathStanding standing_of(const fs::path& full, const std::optional<FileState>* known) {
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return PathStanding{.kind = Kind::other};
  }
  const std::uint32_t type = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
  if (S_ISLNK(st.st_mode)) return PathStanding{.kind = Kind::link, .bytes = link_target(full), .mode = type};
  if (!S_ISREG(st.st_mode)) return PathStanding{.kind = Kind::other, .mode = type};
  PathStanding file{.kind = Kind::file, .mode = static_cast<std::uint32_t>(st.st_mode & 07777)};
  if (known && *known && is_regular_file_mode((*known)->mode)) {
    file.bytes = (*known)->bytes;
    return file;
  }
  auto bytes = read_whole_file(full.c_str(), {.open_flags = O_NOFOLLOW});
  if (!bytes) return PathStanding{.kind = Kind::other, .mode = type};
  file.bytes = std::move(*bytes);
  return file;
}

// What stands at `path`, walking its folders without following a link: `missing` receives the
// folders on the way that do not exist.
PathStanding walk_to(const fs::path& root, std::string_view path, const std::optional<FileState>* known,
                     std::set<std::string>* missing) {
  const fs::path relative = fs::path(path).lexically_normal();
  if (relative.empty() || !relative.is_relative() || *relative.begin() == "..")
    return PathStanding{.kind = Kind::beyond};
  fs::path at = root;
  std::string walked;
  bool folder_missing = false;
  for (auto it = relative.begin(); std::next(it) != relative.end(); ++it) {
    at /= *it;
    walked += (walked.empty() ? "" : "/") + it->string();
    if (folder_missing) {
      if (missing) missing->insert(walked);
      continue;
    }
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return PathStanding{.kind = Kind::beyond, .above = walked};
      folder_missing = true;
      if (missing) missing->insert(walked);
      continue;
    }
    if (S_ISDIR(st.st_mode)) continue;
    return PathStanding{.kind = Kind::beyond,
                        .bytes = S_ISLNK(st.st_mode) ? link_target(at) : std::string(),
                        .mode = static_cast<std::uint32_t>(st.st_mode & S_IFMT),
                        .above = walked};
  }
  if (folder_missing) return {};
  return standing_of(root / relative, known);
}

bool executable(std::uint32_t permission_bits) { return (permission_bits & S_IXUSR) != 0; }

// Writes the bytes beside `path` and renames them over it.
bool write_back(const fs::path& path, const std::string& bytes, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  const fs::path tmp = path.parent_path() / fmt(".{}.restore-{}", path.filename().string(), ::getpid());
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  for (std::string_view rest = bytes; ok && !rest.empty();) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ok = false;
    else
      rest.remove_prefix(static_cast<size_t>(n));
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

// Puts the snapshot `before` back at `full`, where `now` stands (a regular file or nothing).
bool put_back(const fs::path& full, const PathStanding& before, const PathStanding& now) {
  if (before.kind == Kind::absent) return now.kind == Kind::absent || ::unlink(full.c_str()) == 0;
  return write_back(full, before.bytes, static_cast<mode_t>(before.mode));
}

}  // namespace

PathStanding path_standing(const fs::path& root, std::string_view path) {
  return walk_to(root, path, nullptr, nullptr);
}

PatchSnapshot snapshot_patch_files(const fs::path& root, const std::vector<std::string>& paths,
                                   const std::vector<std::optional<FileState>>& read) {
  PatchSnapshot snapshot;
  std::set<std::string> missing;
  for (size_t i = 0; i < paths.size(); ++i) {
    snapshot.paths.push_back(paths[i]);
    snapshot.before.push_back(walk_to(root, paths[i], i < read.size() ? &read[i] : nullptr, &missing));
  }
  snapshot.missing_folders.assign(missing.rbegin(), missing.rend());  // a folder sorts before what is inside it
  return snapshot;
}

RollbackStep judge_rollback_step(const PathStanding& before, const ShownAtPath& shown, const PathStanding& now,
                                 const std::optional<FileState>& git_left) {
  if (now == before) return RollbackStep::as_before;
  if (before.kind != Kind::absent && before.kind != Kind::file) return RollbackStep::not_restorable;
  if (now.kind == Kind::absent) return RollbackStep::put_back;
  if (now.kind != Kind::file) return RollbackStep::not_restorable;
  if (now.bytes.empty()) return RollbackStep::put_back;
  auto holds = [&](const FileState& file) {
    return is_regular_file_mode(file.mode) && file.bytes == now.bytes && executable(file.mode) == executable(now.mode);
  };
  if (shown.known && shown.file && holds(*shown.file)) return RollbackStep::put_back;
  if (git_left && holds(*git_left)) return RollbackStep::put_back;
  return RollbackStep::changed_by_other;
}

RollbackOutcome roll_back(const fs::path& root, const PatchSnapshot& snapshot, const std::vector<ShownAtPath>& shown,
                          const std::vector<std::optional<FileState>>& git_left) {
  RollbackOutcome outcome;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // The working copy is gone (moved, deleted): nothing is made where it stood.
    outcome.failed = snapshot.paths;
    return outcome;
  }
  static const std::optional<FileState> kNone;
  for (size_t i = 0; i < snapshot.paths.size(); ++i) {
    const std::string& path = snapshot.paths[i];
    const PathStanding& before = snapshot.before[i];
    const PathStanding now = path_standing(root, path);
    const ShownAtPath unknown;
    const RollbackStep step = judge_rollback_step(before, i < shown.size() ? shown[i] : unknown, now,
                                                  i < git_left.size() ? git_left[i] : kNone);
    switch (step) {
      case RollbackStep::as_before:
        break;
      case RollbackStep::changed_by_other:
        outcome.changed_by_other.push_back(path);
        break;
      case RollbackStep::not_restorable:
        outcome.not_restorable.push_back(path);
        break;
      case RollbackStep::put_back: {
        const fs::path full = root / fs::path(path).lexically_normal();
        const bool done = put_back(full, before, now) && path_standing(root, path) == before;
        (done ? outcome.put_back : outcome.failed).push_back(path);
        break;
      }
    }
  }
  for (const auto& folder : snapshot.missing_folders) {
    // A folder that still holds something holds what is named above, or another program's.
    if (::rmdir((root / folder).c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
      outcome.failed.push_back(folder + "/");
  }
  return outcome;
}

std::string rollback_lines(const RollbackOutcome& outcome) {
  std::vector<std::string> lines;
  auto add = [&](std::string_view lead, const std::vector<std::string>& paths) {
    if (!paths.empty()) lines.push_back(fmt("{}: {}", lead, join_texts(paths, ", ")));
  };
  add("Rolled back", outcome.put_back);
  add("Changed by another program while the patch was applied, not restored", outcome.changed_by_other);
  add("Left changed, not a regular file that the rollback can put back", outcome.not_restorable);
  add("Files left changed by the rollback", outcome.failed);
  return join_texts(lines, "\n");
}

}  // namespace bv
