/*
 * Records what stands at each path before git runs, then looks at the same paths again afterwards,
 * picks one step for each, and acts on those judged to hold git's writing. The snapshot, the shown
 * results, git's leavings and the standings at git's end are matched by index, so they must keep
 * the order of the snapshot's paths. Equality of PathStanding decides both whether a path changed
 * and whether putting it back worked, so its fields must be filled alike wherever one is built.
 * Judging goes by path name and changing goes through folder descriptors, which is why the file is
 * compared once more after it is moved aside.
 */
#include "desktop/git/patch_rollback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <stdio.h>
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
  // The error_code overload keeps a failed read from throwing; it gives an empty target instead.
  return ec ? std::string() : target.string();
}

// What stands at `full` itself, `known` giving a regular file's bytes when it holds them.
PathStanding standing_of(const fs::path& full, const std::optional<FileState>* known) {
  struct stat st {};
  if (::lstat(full.c_str(), &st) != 0) {
    // ENOTDIR counts as absent too, since nothing can stand below a plain file. Another error,
    // such as a refused permission, becomes `other`, so a path that could not be looked at is not
    // taken for an empty one.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return PathStanding{.kind = Kind::other};
  }
  const std::uint32_t type = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
  if (S_ISLNK(st.st_mode)) return PathStanding{.kind = Kind::link, .bytes = link_target(full), .mode = type};
  if (!S_ISREG(st.st_mode)) return PathStanding{.kind = Kind::other, .mode = type};
  // The mask keeps the set-id and sticky bits, so a change in those bits alone also makes two
  // standings differ.
  PathStanding file{.kind = Kind::file, .mode = static_cast<std::uint32_t>(st.st_mode & 07777)};
  // `known` may be null (no list was given) or point to an empty optional (no file was read); both
  // fall through to reading the disk. The bytes alone are taken over, as the permission bits come
  // from the lstat above.
  if (known && *known && is_regular_file_mode((*known)->mode)) {
    file.bytes = (*known)->bytes;
    return file;
  }
  // With O_NOFOLLOW a link that replaced the file since the lstat is refused, and the path becomes
  // `other` instead of taking on the target's bytes.
  auto bytes = read_whole_file(full.c_str(), {.open_flags = O_NOFOLLOW});
  if (!bytes) return PathStanding{.kind = Kind::other, .mode = type};
  file.bytes = std::move(*bytes);
  return file;
}

// What stands at `path`, walking its folders without following a link: `missing` receives the
// folders on the way that do not exist.
PathStanding walk_to(const fs::path& root, std::string_view path, const std::optional<FileState>* known,
                     std::set<std::string>* missing) {
  // Normalising is done on the text, without the disk: "a/../b" becomes "b", while "../x" keeps
  // its leading ".." and is refused below, as an absolute path is.
  const fs::path relative = fs::path(path).lexically_normal();
  if (relative.empty() || !relative.is_relative() || *relative.begin() == "..")
    return PathStanding{.kind = Kind::beyond};
  fs::path at = root;
  std::string walked;
  bool folder_missing = false;
  // Stops before the last component, so only folders are checked here: "new/deeper/y" visits "new"
  // and "new/deeper".
  for (auto it = relative.begin(); std::next(it) != relative.end(); ++it) {
    at /= *it;
    walked += (walked.empty() ? "" : "/") + it->string();
    // Below a missing folder nothing needs an lstat, but the walk goes on so that each deeper
    // folder is recorded for removal as well.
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
    // For "README.md/x" where README.md is a regular file, this gives `above` "README.md", the
    // type bits of a regular file and no bytes.
    return PathStanding{.kind = Kind::beyond,
                        .bytes = S_ISLNK(st.st_mode) ? link_target(at) : std::string(),
                        .mode = static_cast<std::uint32_t>(st.st_mode & S_IFMT),
                        .above = walked};
  }
  if (folder_missing) return {};
  return standing_of(root / relative, known);
}

// Tests the owner's bit alone, which is how git tells its two regular file modes apart.
bool executable(std::uint32_t permission_bits) { return (permission_bits & S_IXUSR) != 0; }

// A descriptor closed when it goes.
struct Fd {
  // A negative value means that nothing is held, so the result of a failed open can be passed in
  // directly. Copying is deleted because two owners would close the same number twice.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The folder that holds `relative` below `root`, each folder on the way opened without following
// a link; the missing ones are made when `make` is set. -1 when one cannot be opened.
int open_parent(const fs::path& root, const fs::path& relative, bool make) {
  // errno is set by hand because remove_empty_folder reads it after a -1 and would otherwise act
  // on a stale value.
  if (relative.empty() || !relative.is_relative() || *relative.begin() == "..") {
    errno = EINVAL;
    return -1;
  }
  // The root is opened without O_NOFOLLOW, so it may itself be reached through a link; links are
  // refused from the first folder below it.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (auto it = relative.begin(); fd >= 0 && std::next(it) != relative.end(); ++it) {
    constexpr int kFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Each folder is opened relative to the descriptor of the one before, so renaming or replacing
    // a folder already passed does not redirect the rest of the walk.
    int next = ::openat(fd, it->c_str(), kFolder);
    // EEXIST means another process made the folder in between, which serves as well; the second
    // open still refuses it if it is a link.
    if (next < 0 && errno == ENOENT && make && (::mkdirat(fd, it->c_str(), 0777) == 0 || errno == EEXIST))
      next = ::openat(fd, it->c_str(), kFolder);
    ::close(fd);
    // A failed open puts -1 here, which ends the loop and is returned. The parent is closed either
    // way, so no more than one descriptor outlives a step.
    fd = next;
  }
  return fd;
}

std::optional<std::string> read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // An error midway drops the bytes read so far, so part of a file is not compared as if it were
    // the whole. The descriptor stays the caller's to close.
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buffer, static_cast<size_t>(n));
  }
}

// What stands at `name` in the folder `dir`, as `standing_of` tells it.
PathStanding standing_in(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? PathStanding{} : PathStanding{.kind = Kind::other};
  const std::uint32_t type = static_cast<std::uint32_t>(st.st_mode & S_IFMT);
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    // readlinkat writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlinkat(dir, name.c_str(), target, sizeof target);
    return PathStanding{.kind = Kind::link, .bytes = std::string(target, n > 0 ? static_cast<size_t>(n) : 0), .mode = type};
  }
  if (!S_ISREG(st.st_mode)) return PathStanding{.kind = Kind::other, .mode = type};
  Fd file(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  auto bytes = file.fd >= 0 ? read_all(file.fd) : std::nullopt;
  if (!bytes) return PathStanding{.kind = Kind::other, .mode = type};
  // The mode mask must match the one in standing_of, because put_back compares this result with a
  // standing that came from there.
  return PathStanding{.kind = Kind::file, .bytes = std::move(*bytes), .mode = static_cast<std::uint32_t>(st.st_mode & 07777)};
}

// Writes the bytes to a new file in `dir` and renames it to `name` unless something stands there
// by then; flushed to disk, with the permission bits alone.
bool write_back(int dir, const std::string& name, const std::string& bytes, std::uint32_t mode) {
  // The temporary file lies in the target's own folder because a rename cannot cross filesystems.
  // Its name depends on the process id alone, so a leftover is unlinked first; otherwise O_EXCL
  // would fail on it.
  const std::string tmp = fmt(".brimvale-restore-{}", ::getpid());
  ::unlinkat(dir, tmp.c_str(), 0);
  Fd fd(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.fd < 0) return false;
  // Unlike the mode given to openat, fchmod is not narrowed by the umask: 0775 comes back as 0775
  // under a umask of 022.
  bool ok = ::fchmod(fd.fd, static_cast<mode_t>(mode & 0777)) == 0;
  // write may take fewer bytes than asked: after 4 of 10, the loop goes on with the last 6. With
  // no bytes the loop is skipped and an empty file results.
  for (std::string_view rest = bytes; ok && !rest.empty();) {
    ssize_t n = ::write(fd.fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ok = false;
    else
      rest.remove_prefix(static_cast<size_t>(n));
  }
  // The data is flushed before the rename, so that after a power loss the name does not point to a
  // file whose bytes never reached the disk.
  ok = ok && ::fsync(fd.fd) == 0;
  if (ok && ::renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  ::unlinkat(dir, tmp.c_str(), 0);
  return false;
}

// `changed` means that another program's file was met on the way, `failed` that a system call did
// not succeed; roll_back reports them in different lists.
enum class PutBack { done, changed, failed };

// Puts the snapshot `before` back at `path`, where `now` was judged to stand (a regular file or
// nothing): what stands there is first moved aside and compared with `now`.
PutBack put_back(const fs::path& root, std::string_view path, const PathStanding& before, const PathStanding& now) {
  const fs::path relative = fs::path(path).lexically_normal();
  // Missing folders are made only when a file has to be written into them; taking a file away
  // needs none.
  Fd dir(open_parent(root, relative, before.kind == Kind::file));
  if (dir.fd < 0) return PutBack::failed;
  const std::string name = relative.filename().string();
  const std::string aside = fmt(".brimvale-aside-{}", ::getpid());
  bool moved = false;
  if (now.kind != Kind::absent) {
    ::unlinkat(dir.fd, aside.c_str(), 0);
    // The rename takes whatever bears the name at that instant, so a later save creates a new file
    // there and is not hit by the unlink at the end. ENOENT means the judged file has vanished
    // since.
    if (::renameat(dir.fd, name.c_str(), dir.fd, aside.c_str()) != 0) return errno == ENOENT ? PutBack::changed : PutBack::failed;
    moved = true;
    if (standing_in(dir.fd, aside) != now) {
      // Saved after it was judged: it goes back as it is, unless yet another file stands there.
      (void)::renameat2(dir.fd, aside.c_str(), dir.fd, name.c_str(), RENAME_NOREPLACE);
      return PutBack::changed;
    }
  }
  // The write comes before the aside copy is deleted, so a failed write can still be undone. When
  // nothing stood here before, nothing is written, and unlinking the aside copy is what removes
  // git's file.
  if (before.kind == Kind::file && !write_back(dir.fd, name, before.bytes, before.mode)) {
    // Not written: what was moved aside goes back; a file that stands there meanwhile is another
    // program's.
    if (!moved) return standing_in(dir.fd, name).kind == Kind::absent ? PutBack::failed : PutBack::changed;
    // Even when the move back succeeds the answer is `failed`, as the path again holds what it
    // held before the rollback.
    if (::renameat2(dir.fd, aside.c_str(), dir.fd, name.c_str(), RENAME_NOREPLACE) == 0) return PutBack::failed;
    return errno == EEXIST ? PutBack::changed : PutBack::failed;
  }
  if (moved) ::unlinkat(dir.fd, aside.c_str(), 0);
  // Flushing the folder makes the rename and the unlink themselves last, which flushing the file
  // does not do.
  return ::fsync(dir.fd) == 0 ? PutBack::done : PutBack::failed;
}

// Removes the empty folder `folder` below `root`, the folders on the way opened without following
// a link: false when it could not be looked at or removed for another reason than holding
// something or being gone.
bool remove_empty_folder(const fs::path& root, const std::string& folder) {
  const fs::path relative = fs::path(folder).lexically_normal();
  Fd dir(open_parent(root, relative, false));
  // ENOENT here means a folder above is gone, and this one with it, so there is nothing left to
  // remove.
  if (dir.fd < 0) return errno == ENOENT;
  if (::unlinkat(dir.fd, relative.filename().c_str(), AT_REMOVEDIR) == 0) {
    (void)::fsync(dir.fd);
    return true;
  }
  // POSIX lets a folder that is not empty be reported as EEXIST as well as ENOTEMPTY. ENOTDIR
  // means something else has taken the name, which is left alone.
  return errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR;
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
    // `read` may be shorter than `paths`; a path past its end gets a null pointer and is read from
    // disk. The set is shared by all paths, so a folder above two of them is recorded once.
    snapshot.before.push_back(walk_to(root, paths[i], i < read.size() ? &read[i] : nullptr, &missing));
  }
  // roll_back removes them in this order, and "new/deeper" must go before "new" can be empty.
  snapshot.missing_folders.assign(missing.rbegin(), missing.rend());  // a folder sorts before what is inside it
  return snapshot;
}

namespace {

// The order of the checks matters: whatever is neither a file nor absent, before or now, is sorted
// out before `put_back` can be chosen, and the function put_back relies on that.
RollbackStep judge_without_git_end(const PathStanding& before, const ShownAtPath& shown, const PathStanding& now,
                                   const std::optional<FileState>& git_left, bool git_whole) {
  if (now == before) return RollbackStep::as_before;
  if (before.kind != Kind::absent && before.kind != Kind::file) return RollbackStep::not_restorable;
  if (now.kind == Kind::absent) {
    // `before` is a file here, since two absent standings are equal. An unknown shown result does
    // not count as a deletion.
    if (!git_whole || (shown.known && !shown.file)) return RollbackStep::put_back;
    return RollbackStep::changed_by_other;
  }
  if (now.kind != Kind::file) return RollbackStep::not_restorable;
  // After a whole write an empty file is not given up here: it can still match a shown result that
  // is itself empty.
  if (now.bytes.empty() && !git_whole) return RollbackStep::put_back;
  // Of the permissions only the executable bit is compared, because git records no more: a file at
  // 0600 or 0664 still matches git's plain mode.
  auto holds = [&](const FileState& file) {
    return is_regular_file_mode(file.mode) && file.bytes == now.bytes && executable(file.mode) == executable(now.mode);
  };
  // With a digest the shown bytes are empty, so comparing them directly would mislead; the present
  // bytes are hashed instead, after the cheaper mode checks. A mismatch goes on to `git_left`.
  if (shown.known && shown.file && shown.digest) {
    if (is_regular_file_mode(shown.file->mode) && executable(shown.file->mode) == executable(now.mode) &&
        content_digest(now.bytes) == *shown.digest)
      return RollbackStep::put_back;
  } else if (shown.known && shown.file && holds(*shown.file)) {
    return RollbackStep::put_back;
  }
  if (git_left && holds(*git_left)) return RollbackStep::put_back;
  return RollbackStep::changed_by_other;
}

}  // namespace

RollbackStep judge_rollback_step(const PathStanding& before, const ShownAtPath& shown, const PathStanding& now,
                                 const std::optional<FileState>& git_left, bool git_whole,
                                 const std::optional<PathStanding>& at_git_end) {
  // Tested before `at_git_end`, so a file brought back to its old content by hand after git ended
  // counts as unchanged, not as another program's change.
  if (now == before) return RollbackStep::as_before;
  if (at_git_end && now != *at_git_end) return RollbackStep::changed_after_git;
  const RollbackStep step = judge_without_git_end(before, shown, now, git_left, git_whole);
  // The path still equals what git ended with, so it cannot be told whether git or a save during
  // the run wrote it.
  if (at_git_end && step == RollbackStep::changed_by_other) return RollbackStep::left_as_git_ended;
  return step;
}

std::vector<PathStanding> paths_standing(const fs::path& root, const std::vector<std::string>& paths) {
  std::vector<PathStanding> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(path_standing(root, path));
  return out;
}

std::optional<FileState> written_file_of(const PathStanding& standing) {
  switch (standing.kind) {
    case Kind::absent:
      return std::nullopt;
    case Kind::file:
      return FileState{standing.bytes, executable(standing.mode) ? kExecutableFileMode : kRegularFileMode};
    case Kind::beyond:
      // The mode is 0 when the path was refused or a folder could not be looked at; a folder's
      // type bits then stand in, so the mode returned here is not zero.
      return FileState{"", standing.mode ? standing.mode : static_cast<std::uint32_t>(S_IFDIR)};
    case Kind::link:
    case Kind::other:
      break;
  }
  return FileState{"", standing.mode};
}

std::string content_digest(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // On success the result has 64 characters, two for each of the 32 bytes; a failure gives an
  // empty string instead of throwing.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  std::string out;
  constexpr std::string_view kHex = "0123456789abcdef";
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte comes first: 0xa7 gives "a", then "7".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::vector<std::string> RollbackOutcome::left() const {
  // The lists come in the order rollback_lines prints them. A new list in the outcome needs a
  // place here, in whole() and there.
  std::vector<std::string> out = changed_by_other;
  out.insert(out.end(), changed_after_git.begin(), changed_after_git.end());
  out.insert(out.end(), left_as_git_ended.begin(), left_as_git_ended.end());
  out.insert(out.end(), not_restorable.begin(), not_restorable.end());
  out.insert(out.end(), failed.begin(), failed.end());
  return out;
}

RollbackOutcome roll_back(const fs::path& root, const PatchSnapshot& snapshot, const std::vector<ShownAtPath>& shown,
                          const std::vector<std::optional<FileState>>& git_left, bool git_whole,
                          const std::vector<PathStanding>& at_git_end) {
  RollbackOutcome outcome;
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    // The working copy is gone (moved, deleted): nothing is made where it stood.
    outcome.failed = snapshot.paths;
    return outcome;
  }
  // A const object with a name lets the conditional below yield a reference, so no file's bytes
  // are copied for each path.
  static const std::optional<FileState> kNone;
  for (size_t i = 0; i < snapshot.paths.size(); ++i) {
    const std::string& path = snapshot.paths[i];
    const PathStanding& before = snapshot.before[i];
    // Each path is looked at just before it is judged and acted on, which keeps the time for a
    // save in between short.
    const PathStanding now = path_standing(root, path);
    const ShownAtPath unknown;
    const bool ended_known = i < at_git_end.size();
    const RollbackStep step =
        judge_rollback_step(before, i < shown.size() ? shown[i] : unknown, now, i < git_left.size() ? git_left[i] : kNone,
                            git_whole, ended_known ? std::optional(at_git_end[i]) : std::nullopt);
    // A save found once the path is moved aside came after git ended, where that is known.
    std::vector<std::string>& saved_meanwhile = ended_known ? outcome.changed_after_git : outcome.changed_by_other;
    switch (step) {
      case RollbackStep::as_before:
        break;
      case RollbackStep::changed_by_other:
        outcome.changed_by_other.push_back(path);
        break;
      case RollbackStep::changed_after_git:
        outcome.changed_after_git.push_back(path);
        break;
      case RollbackStep::left_as_git_ended:
        outcome.left_as_git_ended.push_back(path);
        break;
      case RollbackStep::not_restorable:
        outcome.not_restorable.push_back(path);
        break;
      case RollbackStep::put_back: {
        // `done` alone does not count as put back: the path is read again and must equal the
        // snapshot. A file that had mode 04755 is written as 0755, so it differs and is listed in
        // `failed`.
        const PutBack done = put_back(root, path, before, now);
        if (done == PutBack::changed)
          saved_meanwhile.push_back(path);
        else
          (done == PutBack::done && path_standing(root, path) == before ? outcome.put_back : outcome.failed)
              .push_back(path);
        break;
      }
    }
  }
  // Runs after the files, since a folder can go only once git's files in it are gone.
  for (const auto& folder : snapshot.missing_folders) {
    // A folder that still holds something holds what is named above, or another program's.
    if (!remove_empty_folder(root, folder)) outcome.failed.push_back(folder + "/");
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
  add("Changed by another program after git ended, not restored", outcome.changed_after_git);
  add("Left as it stood when git ended, not restored", outcome.left_as_git_ended);
  add("Left changed, not a regular file that the rollback can put back", outcome.not_restorable);
  add("Files left changed by the rollback", outcome.failed);
  return join_texts(lines, "\n");
}

}  // namespace bv
