#include "desktop/git/git_index_entries.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "core/format.hpp"
#include "core/text.hpp"
#include "desktop/git/git_process.hpp"

namespace bv {

namespace {

constexpr size_t kHashBytes = 20;  // SHA-1
constexpr size_t kHeaderBytes = 12;
// ctime, mtime (8 each), dev, ino, mode, uid, gid, size (4 each), the object name, the flags.
constexpr size_t kModeAt = 24;
constexpr size_t kFlagsAt = 40 + kHashBytes;
constexpr size_t kFixedBytes = kFlagsAt + 2;

constexpr std::uint16_t kAssumeValid = 0x8000;
constexpr std::uint16_t kExtended = 0x4000;
constexpr std::uint16_t kNameLength = 0x0fff;
constexpr std::uint16_t kSkipWorktree = 0x4000;  // in the extended flags

std::uint32_t be32(std::string_view bytes, size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

std::uint16_t be16(std::string_view bytes, size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[at]) << 8) |
                                    static_cast<unsigned char>(bytes[at + 1]));
}

// git's offset varint (version 4's prefix compression); none past `end`.
std::optional<std::uint64_t> read_varint(std::string_view bytes, size_t& at, size_t end) {
  if (at >= end) return std::nullopt;
  auto c = static_cast<unsigned char>(bytes[at++]);
  std::uint64_t value = c & 127;
  while (c & 128) {
    if (at >= end || value > (UINT64_MAX >> 8)) return std::nullopt;
    c = static_cast<unsigned char>(bytes[at++]);
    value = ((value + 1) << 7) | (c & 127);
  }
  return value;
}

void take_entry(GitIndexEntries& out, const GitIndexNames& names, std::string_view name, const GitIndexEntry& entry) {
  if (!names.contains(name)) return;
  auto [it, fresh] = out.emplace(std::string(name), entry);
  if (fresh) return;
  it->second.assume_unchanged = it->second.assume_unchanged || entry.assume_unchanged;
  it->second.skip_worktree = it->second.skip_worktree || entry.skip_worktree;
}

// The extensions after the entries, up to the checksum: false for a split index, another required
// extension, or one that does not end where the next begins.
bool plain_extensions(std::string_view index, size_t at) {
  const size_t end = index.size() - kHashBytes;
  while (at < end) {
    if (end - at < 8) return false;
    const std::string_view signature = index.substr(at, 4);
    const std::uint64_t size = be32(index, at + 4);
    const bool required = signature[0] >= 'a' && signature[0] <= 'z';
    if (signature == "link" || (required && signature != "sdir")) return false;
    if (size > end - at - 8) return false;
    at += 8 + size;
  }
  return at == end;
}

}  // namespace

bool FoldedNameLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = ascii_lower(a[i]), y = ascii_lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

std::optional<GitIndexEntries> read_git_index_entries(std::string_view index, const GitIndexNames& names) {
  if (index.size() < kHeaderBytes + kHashBytes || !index.starts_with("DIRC")) return std::nullopt;
  const std::uint32_t version = be32(index, 4);
  if (version < 2 || version > 4) return std::nullopt;
  const std::uint32_t count = be32(index, 8);
  const size_t end = index.size() - kHashBytes;
  GitIndexEntries out;
  // The lengths and the last letters (in one case) of the names asked for, which a name that differs
  // in letter case alone shares: an entry that matches neither is passed over without a look-up, as
  // most of a large index is.
  std::vector<bool> asked_length;
  std::bitset<256> asked_last;
  for (const auto& asked : names) {
    if (asked.size() >= asked_length.size()) asked_length.resize(asked.size() + 1);
    asked_length[asked.size()] = true;
    if (!asked.empty()) asked_last.set(static_cast<unsigned char>(ascii_lower(asked.back())));
  }
  std::string previous;  // the previous entry's name, for version 4
  size_t at = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (end - at < kFixedBytes) return std::nullopt;
    // A large index is read from memory, not the caches: ask for the entries ahead of time.
    __builtin_prefetch(index.data() + std::min(at + 1024, end));
    const std::uint16_t flags = be16(index, at + kFlagsAt);
    GitIndexEntry entry{.mode = be32(index, at + kModeAt), .assume_unchanged = (flags & kAssumeValid) != 0};
    size_t name_at = at + kFixedBytes;
    if (flags & kExtended) {
      if (version < 3 || end - name_at < 2) return std::nullopt;
      entry.skip_worktree = (be16(index, name_at) & kSkipWorktree) != 0;
      name_at += 2;
    }
    std::string_view name;
    if (version == 4) {
      const auto strip = read_varint(index, name_at, end);
      if (!strip || *strip > previous.size()) return std::nullopt;
      const size_t nul = index.find('\0', name_at);
      if (nul == std::string_view::npos || nul >= end) return std::nullopt;
      previous.resize(previous.size() - *strip);
      previous.append(index.substr(name_at, nul - name_at));
      name = previous;
      at = nul + 1;
    } else {
      // The flags hold the name's length below 4095; a longer one is found by its NUL.
      const size_t length = flags & kNameLength;
      size_t nul = name_at + length;
      if (length == kNameLength || nul >= end || index[nul] != '\0') nul = index.find('\0', name_at);
      if (nul == std::string_view::npos || nul >= end) return std::nullopt;
      name = index.substr(name_at, nul - name_at);
      // Padded with NULs (one to eight) to a multiple of eight bytes from the entry's start.
      const size_t next = at + ((nul - at + 8) & ~size_t{7});
      if (next > end) return std::nullopt;
      for (size_t pad = nul + 1; pad < next; ++pad)
        if (index[pad] != '\0') return std::nullopt;
      at = next;
    }
    if (name.empty() || (flags & kNameLength) != std::min<size_t>(name.size(), kNameLength)) return std::nullopt;
    if (name.size() < asked_length.size() && asked_length[name.size()] &&
        asked_last.test(static_cast<unsigned char>(ascii_lower(name.back()))))
      take_entry(out, names, name, entry);
  }
  if (!plain_extensions(index, at)) return std::nullopt;
  return out;
}

GitIndexEntries parse_git_ls_files(std::string_view out, const GitIndexNames& names) {
  GitIndexEntries entries;
  while (!out.empty()) {
    const size_t end = out.find('\0');
    std::string_view record = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
    // "{tag} {mode} {object} {stage}\t{name}"; a lower-case tag: assume-unchanged.
    const size_t tab = record.find('\t');
    if (record.size() < 4 || tab == std::string_view::npos || record[1] != ' ') continue;
    const char tag = record[0];
    std::uint32_t mode = 0;
    size_t i = 2;
    for (; i < tab && record[i] >= '0' && record[i] <= '7'; ++i)
      mode = mode * 8 + static_cast<std::uint32_t>(record[i] - '0');
    GitIndexEntry entry{
        .mode = mode, .assume_unchanged = tag >= 'a' && tag <= 'z', .skip_worktree = tag == 'S' || tag == 's'};
    take_entry(entries, names, std::string(record.substr(tab + 1)), entry);
  }
  return entries;
}

namespace {

// Which index file was read: git never rewrites an index in place but renames a new one in, and
// ends each with the hash of all it holds, so a file of the same identity, size, times and hash
// holds the same entries. An index written without its hash (all zeros) is not told apart.
struct IndexIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  std::array<char, kHashBytes> hash{};
  bool operator==(const IndexIdentity&) const = default;
};

std::optional<IndexIdentity> identity_of(int fd, const struct stat& st) {
  IndexIdentity id{.device = st.st_dev,
                   .inode = st.st_ino,
                   .size = st.st_size,
                   .modified_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
                   .changed_ns = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
  if (st.st_size < static_cast<off_t>(kHashBytes) ||
      ::pread(fd, id.hash.data(), kHashBytes, st.st_size - static_cast<off_t>(kHashBytes)) !=
          static_cast<ssize_t>(kHashBytes) ||
      std::all_of(id.hash.begin(), id.hash.end(), [](char c) { return c == '\0'; }))
    return std::nullopt;
  return id;
}

// The answers of the last few reads: the same preview's names are asked of the same index when it
// is drafted, listed, queued and run, and a large index takes milliseconds to read.
struct KeptRead {
  std::string path;
  IndexIdentity identity;
  GitIndexNames names;
  GitIndexEntries entries;
};
constexpr size_t kKeptReads = 8;

// Made once and kept for the life of the process, so that a thread still at work as the process
// ends never finds them gone.
struct KeptReads {
  std::mutex mutex;
  std::deque<KeptRead> reads;
};
KeptReads& kept_reads() {
  static auto* kept = new KeptReads();
  return *kept;
}

std::optional<GitIndexEntries> kept_read(const std::string& path, const IndexIdentity& identity,
                                         const GitIndexNames& names) {
  KeptReads& kept = kept_reads();
  std::lock_guard lock(kept.mutex);
  for (const KeptRead& read : kept.reads)
    if (read.identity == identity && read.path == path && read.names == names) return read.entries;
  return std::nullopt;
}

void keep_read(std::string path, const IndexIdentity& identity, const GitIndexNames& names,
               const GitIndexEntries& entries) {
  KeptReads& kept = kept_reads();
  std::lock_guard lock(kept.mutex);
  std::erase_if(kept.reads, [&](const KeptRead& read) { return read.path == path; });
  if (kept.reads.size() >= kKeptReads) kept.reads.pop_front();
  kept.reads.push_back({std::move(path), identity, names, entries});
}

}  // namespace

std::expected<GitIndexEntries, std::string> workspace_index_entries(const WorkspaceRepository& repository,
                                                                    const GitIndexNames& names) {
  if (!repository.git_dir || names.empty()) return GitIndexEntries{};
  if (!std::getenv("GIT_INDEX_FILE")) {
    // Mapped, not copied: the index of a large work tree is megabytes, of which a few names are
    // asked. git replaces the file whole (a new file renamed in), so the mapped one stays as read.
    const std::string path = (*repository.git_dir / "index").string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return GitIndexEntries{};  // nothing staged yet
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const std::optional<IndexIdentity> identity = identity_of(fd, st);
      if (identity) {
        if (auto kept = kept_read(path, *identity, names)) {
          ::close(fd);
          return std::move(*kept);
        }
      }
      const size_t size = static_cast<size_t>(st.st_size);
      void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (mapped != MAP_FAILED) {
        auto entries = read_git_index_entries(std::string_view(static_cast<const char*>(mapped), size), names);
        ::munmap(mapped, size);
        if (entries) {
          ::close(fd);
          if (identity) keep_read(path, *identity, names, *entries);
          return std::move(*entries);
        }
      }
    }
    if (fd >= 0) ::close(fd);
  }
  // Every name, a folder's without its slash (a folder's name also lists what lies below it), taken
  // literally, in any letter case.
  std::vector<std::string> args{"ls-files", "--stage", "-v", "-z", "--"};
  for (const auto& name : names)
    if (!name.ends_with('/')) args.push_back(":(literal,icase)" + name);
  args = workspace_git_arguments(repository, args);
  auto run = git_detail::run_git(workspace_git_folder(repository), std::move(args));
  if (!run) return std::unexpected(fmt("failed to read the index of the workspace: {}", run.error().cause));
  if (!run->succeeded()) {
    const std::string err(trim(git_detail::decode(run->stderr_bytes)));
    return std::unexpected(err.empty() ? std::string("failed to read the index of the workspace")
                                       : fmt("failed to read the index of the workspace: {}", err));
  }
  return parse_git_ls_files(run->stdout_bytes, names);
}

}  // namespace bv
