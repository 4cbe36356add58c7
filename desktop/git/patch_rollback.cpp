#include "desktop/git/patch_rollback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "core/format.hpp"
#include "core/whole_file.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

// What stands at a path, without following a final symbolic link.
enum class Kind { missing, file, folder, other, unknown };
Kind kind_at(const fs::path& path, struct stat* st_out = nullptr) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? Kind::missing : Kind::unknown;
  if (st_out) *st_out = st;
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  return Kind::other;
}

std::optional<std::string> read_regular(const fs::path& path) {
  auto bytes = read_whole_file(path.c_str(), {.open_flags = O_NOFOLLOW});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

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
    if (n < 0) ok = false;
    else rest.remove_prefix(static_cast<size_t>(n));
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace

PatchRollback PatchRollback::save(const fs::path& root, const std::vector<std::string>& paths) {
  PatchRollback rollback;
  rollback.root_ = root;
  std::set<fs::path> missing;
  for (const auto& path : paths) {
    Saved saved{.path = path};
    const fs::path relative = fs::path(path).lexically_normal();
    // Every folder on the way must be a real folder (or missing, for git to create).
    fs::path folder = root;
    bool reachable = !relative.empty() && relative.is_relative() && *relative.begin() != "..";
    bool folder_missing = false;
    for (auto it = relative.begin(); reachable && std::next(it) != relative.end(); ++it) {
      folder /= *it;
      if (folder_missing) {
        missing.insert(folder);
        continue;
      }
      const Kind kind = kind_at(folder);
      if (kind == Kind::missing) {
        folder_missing = true;
        missing.insert(folder);
      } else if (kind != Kind::folder) {
        reachable = false;
      }
    }
    const fs::path full = root / relative;
    struct stat st {};
    const Kind kind = reachable ? kind_at(full, &st) : Kind::unknown;
    if (kind == Kind::missing) {
      saved.was = Was::absent;
    } else if (kind == Kind::file) {
      if (auto bytes = read_regular(full)) {
        saved.was = Was::file;
        saved.bytes = std::move(*bytes);
        saved.mode = st.st_mode & 07777;
      }
    }
    rollback.saved_.push_back(std::move(saved));
  }
  rollback.missing_folders_.assign(missing.rbegin(), missing.rend());  // a folder sorts before what is inside it
  return rollback;
}

std::vector<std::string> PatchRollback::restore() const {
  std::vector<std::string> left;
  for (const auto& saved : saved_) {
    const fs::path full = root_ / fs::path(saved.path).lexically_normal();
    struct stat st {};
    const Kind now = kind_at(full, &st);
    bool restored = true;
    switch (saved.was) {
      case Was::absent:
        if (now == Kind::file || now == Kind::other) restored = ::unlink(full.c_str()) == 0;
        else restored = now == Kind::missing;
        break;
      case Was::file:
        if (now == Kind::file && (st.st_mode & 07777) == saved.mode && read_regular(full) == saved.bytes) break;
        restored = (now == Kind::file || now == Kind::missing) && write_back(full, saved.bytes, saved.mode);
        break;
      case Was::untouchable:
        break;
    }
    if (!restored) left.push_back(saved.path);
  }
  for (const auto& folder : missing_folders_) {
    if (::rmdir(folder.c_str()) != 0 && errno != ENOENT)
      left.push_back(folder.lexically_relative(root_).generic_string() + "/");
  }
  return left;
}

}  // namespace bv
