#include "desktop/shell/state_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"
#include "core/try.hpp"

namespace bv {

namespace fs = std::filesystem;

PathResult StateFileSpec::path(std::string_view key) const {
  if (!is_family()) return app_data_path(name);
  const size_t at = name.find("{}");
  return app_data_path(fmt("{}{}{}", name.substr(0, at), key, name.substr(at + 2)));
}

namespace {

std::atomic<unsigned> temp_counter{0};

// A name beside `file` that no other process uses: ".{name}.{what}-{pid}-{n}".
fs::path private_sibling(const fs::path& folder, std::string_view name, std::string_view what) {
  return folder / fmt(".{}.{}-{}-{}", name, what, static_cast<long>(::getpid()), temp_counter.fetch_add(1));
}

fs::path lock_file_of(const fs::path& file) { return file.parent_path() / fmt(".{}.lock", file.filename().string()); }

std::timed_mutex& local_mutex_of(const fs::path& file) {
  static std::mutex registry_mutex;
  static auto* mutexes = new std::map<std::string, std::unique_ptr<std::timed_mutex>>();  // lives for the process
  std::lock_guard guard(registry_mutex);
  auto& slot = (*mutexes)[file.lexically_normal().string()];
  if (!slot) slot = std::make_unique<std::timed_mutex>();
  return *slot;
}

using Clock = std::chrono::steady_clock;
// Until when a lock is waited for; none: as long as it takes. A time already past tries once.
using Deadline = std::optional<Clock::time_point>;

// Locks `mutex` unless that takes past `until`. The wait is handed to the mutex against the wall
// clock, which it waits on with pthread_mutex_timedlock: given the steady clock it waits with
// pthread_mutex_clocklock, which the thread sanitizer of our compiler does not see, so that it
// takes every later unlock for a fault.
template <class Lockable>
bool lock_until(Lockable& mutex, Clock::time_point until) {
  const auto left = until - Clock::now();
  return mutex.try_lock_until(std::chrono::system_clock::now() +
                              std::chrono::duration_cast<std::chrono::system_clock::duration>(left));
}
constexpr Deadline kTryOnce = Clock::time_point::min();

// Without `wait`, a lock held elsewhere answers EWOULDBLOCK at once.
int flock_retrying(int fd, bool wait = true) {
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// The flock, waited for until `until`: tried again after a pause that grows from 1 to 16 ms (an
// flock cannot be waited on with a time limit), EWOULDBLOCK once the time is up.
int flock_until(int fd, const Deadline& until) {
  if (!until) return flock_retrying(fd);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    const int err = flock_retrying(fd, false);
    if (err != EWOULDBLOCK) return err;
    const auto now = Clock::now();
    if (now >= *until) return EWOULDBLOCK;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, *until - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}

// Locks the file's lock file: 0 and the descriptor, or the errno of opening or locking it
// (EWOULDBLOCK: another holds it still at `until`). A lock file that its holder removed before we
// got it is not the lock any more: then we open the new one.
int lock_the_lock_file(const fs::path& lock_file, int& fd_out, const Deadline& until = std::nullopt) {
  for (;;) {
    int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    if (int err = flock_until(fd, until); err != 0) {
      ::close(fd);
      return err;
    }
    struct stat held {}, named {};
    if (::fstat(fd, &held) == 0 && ::stat(lock_file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      fd_out = fd;
      return 0;
    }
    ::close(fd);
  }
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The nearest existing folder above the missing `folder`; empty when a plain file is in the way.
fs::path nearest_existing_folder(fs::path folder) {
  for (;;) {
    fs::path up = folder.parent_path();
    if (up.empty() || up == folder) return {};
    struct stat st {};
    if (::stat(up.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? up : fs::path{};
    if (errno != ENOENT) return {};
    folder = std::move(up);
  }
}

// Folder locks taken while a state file's folder does not exist yet. One thread of the process
// at a time takes them (and may take them again inside); the flock keeps other processes out.
std::recursive_timed_mutex anchor_mutex;
// Folder → descriptor, holders; under anchor_mutex. Lives for the process: a command may still
// take a lock while the process exits.
auto& anchor_fds = *new std::map<std::string, std::pair<int, int>>();

// 0, or the errno of opening or locking the folder (EWOULDBLOCK: held elsewhere still at `until`).
int lock_anchor(const fs::path& anchor, const Deadline& until) {
  auto& [fd, holders] = anchor_fds[anchor.string()];
  if (holders == 0) {
    fd = ::open(anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int err = fd < 0 ? errno : flock_until(fd, until);
    if (err != 0) {
      if (fd >= 0) ::close(fd);
      anchor_fds.erase(anchor.string());
      return err;
    }
  }
  ++holders;
  return 0;
}

void unlock_anchor(const fs::path& anchor) {
  auto it = anchor_fds.find(anchor.string());
  if (it == anchor_fds.end()) return;
  if (--it->second.second == 0) {
    ::close(it->second.first);
    anchor_fds.erase(it);
  }
}

}  // namespace

// ---- the lock ---------------------------------------------------------------------------------

StateLock lock_state_file(const fs::path& path) {
  StateLock lock;
  lock.file_ = path;
  lock.local_ = std::unique_lock(local_mutex_of(path));
  lock.take();
  return lock;
}

namespace {

std::atomic<std::int64_t> lock_wait_ms{kStateLockWait.count()};

}  // namespace

std::chrono::milliseconds state_lock_wait() { return std::chrono::milliseconds(lock_wait_ms.load()); }

void set_state_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms.store(wait.count()); }

std::string state_file_busy_message(std::string_view label) {
  return fmt("{} is being written by another Brimvale process; try again.", label);
}

std::expected<StateLock, std::string> lock_state_file_for_change(const fs::path& path, std::string_view label) {
  const auto until = Clock::now() + state_lock_wait();
  StateLock lock;
  lock.file_ = path;
  lock.local_ = std::unique_lock(local_mutex_of(path), std::defer_lock);
  if (!lock_until(lock.local_, until) || !lock.take(until)) return std::unexpected(state_file_busy_message(label));
  return lock;
}

std::optional<StateLock> try_lock_state_file(const fs::path& path) {
  StateLock lock;
  lock.file_ = path;
  lock.local_ = std::unique_lock(local_mutex_of(path), std::try_to_lock);
  if (!lock.local_.owns_lock()) return std::nullopt;
  int fd = -1;
  const int err = lock_the_lock_file(lock_file_of(path), fd, kTryOnce);
  if (err == 0) {
    lock.fd_ = fd;
    lock.holds_lock_file_ = true;
    return lock;
  }
  // Held elsewhere, or no lock file could be opened or created (its folder is missing or not
  // writable, say): taking it any other way could wait, or hold nothing, so it is not taken.
  return std::nullopt;
}

namespace {

// How often a lock held elsewhere is tried again by a wait that a stop may end.
constexpr std::chrono::milliseconds kStoppableLockRetry{50};

// How often that wait looks at the stop meanwhile.
constexpr std::chrono::milliseconds kStopLook{5};

// Sleeps one retry interval, or less when `stop` is requested meanwhile. The stop is looked at
// every few milliseconds rather than waited on: a wait on the token registers a callback that
// the thread requesting the stop runs, on this thread's stack, while the window closes.
void pause_unless_stopped(const std::stop_token& stop) {
  for (auto slept = std::chrono::milliseconds(0); slept < kStoppableLockRetry && !stop.stop_requested();
       slept += kStopLook) {
    std::this_thread::sleep_for(kStopLook);
  }
}

}  // namespace

std::optional<StateLock> lock_state_file_unless(const fs::path& path, std::stop_token stop) {
  StateLock lock;
  lock.file_ = path;
  std::timed_mutex& local = local_mutex_of(path);
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    if (local.try_lock()) break;
    pause_unless_stopped(stop);
  }
  lock.local_ = std::unique_lock(local, std::adopt_lock);
  for (;;) {
    if (stop.stop_requested()) return std::nullopt;
    int fd = -1;
    const int err = lock_the_lock_file(lock_file_of(path), fd, kTryOnce);
    if (err == 0) {
      lock.fd_ = fd;
      lock.holds_lock_file_ = true;
      return lock;
    }
    if (err != EWOULDBLOCK) {
      lock.take();  // no lock file to wait on: taken as lock_state_file takes it
      return lock;
    }
    pause_unless_stopped(stop);
  }
}

StateLock StateLock::held_elsewhere(const fs::path& path) {
  StateLock lock;
  lock.file_ = path;
  return lock;
}

bool StateLock::take(Deadline until) {
  for (;;) {
    int fd = -1;
    const int err = lock_the_lock_file(lock_file_of(file_), fd, until);
    if (err == 0) {
      fd_ = fd;
      holds_lock_file_ = true;
      return true;
    }
    if (err == EWOULDBLOCK) return false;
    // Without its folder there is nothing to lock beside the file: lock the nearest folder
    // above instead. Any other failure leaves the file unlocked; its write reports the cause.
    if (err != ENOENT) return true;
    fs::path anchor = nearest_existing_folder(file_.parent_path());
    if (anchor.empty()) return true;
    std::unique_lock guard(anchor_mutex, std::defer_lock);
    if (until ? !lock_until(guard, *until) : (guard.lock(), false)) return false;
    if (const int anchored = lock_anchor(anchor, until); anchored != 0) return anchored != EWOULDBLOCK;
    if (is_dir(file_.parent_path())) {  // made meanwhile: its own lock file now
      unlock_anchor(anchor);
      continue;
    }
    guard.release();  // anchor_mutex stays locked until unlock()
    anchor_ = std::move(anchor);
    return true;
  }
}

// Creates the missing folders under a temporary name with the file's lock file inside, locked,
// and renames them into place: nobody sees the folder without the lock already held.
bool StateLock::reveal_folders() {
  const fs::path folder = file_.parent_path();
  const fs::path relative = folder.lexically_relative(anchor_);
  if (relative.empty() || *relative.begin() == "..") return false;
  const std::string top = relative.begin()->string();
  const fs::path staging = private_sibling(anchor_, top, "tmp");
  const fs::path inner = staging / relative.lexically_relative(top);
  std::error_code ec;
  fs::create_directories(inner, ec);
  if (ec) {
    fs::remove_all(staging, ec);
    return false;
  }
  const fs::path staged_lock = inner / lock_file_of(file_).filename();
  int fd = ::open(staged_lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0 || flock_retrying(fd) != 0 || ::rename(staging.c_str(), (anchor_ / top).c_str()) != 0) {
    if (fd >= 0) ::close(fd);
    fs::remove_all(staging, ec);
    return false;
  }
  unlock_anchor(anchor_);
  anchor_.clear();
  anchor_mutex.unlock();
  fd_ = fd;
  holds_lock_file_ = true;
  return true;
}

void StateLock::unlock() {
  if (holds_lock_file_) {
    // Removed while still held: a waiter that then gets the old file sees it is gone and takes
    // the next one. A lock file with text in it names processes that acted under it and may still
    // run (automation/leftover_groups.hpp): it stays, for the next holder to find them.
    struct stat held {};
    if (::fstat(fd_, &held) != 0 || held.st_size == 0) ::unlink(lock_file_of(file_).c_str());
    ::close(fd_);
  } else if (!anchor_.empty()) {
    unlock_anchor(anchor_);
    anchor_.clear();
    anchor_mutex.unlock();
  }
  fd_ = -1;
  holds_lock_file_ = false;
  if (local_.owns_lock()) local_.unlock();
}

StateLock::~StateLock() { unlock(); }

StateLock::StateLock(StateLock&& other) noexcept
    : file_(std::move(other.file_)),
      local_(std::move(other.local_)),
      fd_(std::exchange(other.fd_, -1)),
      holds_lock_file_(std::exchange(other.holds_lock_file_, false)),
      anchor_(std::exchange(other.anchor_, {})) {}

StateLock& StateLock::operator=(StateLock&& other) noexcept {
  if (this != &other) {
    unlock();
    file_ = std::move(other.file_);
    local_ = std::move(other.local_);
    fd_ = std::exchange(other.fd_, -1);
    holds_lock_file_ = std::exchange(other.holds_lock_file_, false);
    anchor_ = std::exchange(other.anchor_, {});
  }
  return *this;
}

// ---- reading ----------------------------------------------------------------------------------

namespace {

std::string too_large(std::string_view label, std::uint64_t size) {
  return fmt("failed to read {}: file of {} bytes is too large (at most 64 MiB)", label, size);
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_state_bytes(const fs::path& path, std::string_view label) {
  // A FIFO in the file's place must not hang the command: it is not read.
  auto bytes = read_whole_file(path.c_str(), {.size_cap = kStateFileSizeCap});
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  const WholeFileError& e = bytes.error();
  switch (e.step) {
    case WholeFileError::Step::not_regular:
      return std::unexpected(fmt("failed to read {}: not a regular file", label));
    case WholeFileError::Step::too_large:
      return std::unexpected(too_large(label, e.size));
    case WholeFileError::Step::open:
      if (e.err == ENOENT || e.err == ENOTDIR) return std::optional<std::string>{};
      break;
    case WholeFileError::Step::stat:
    case WholeFileError::Step::read:
      break;
  }
  return std::unexpected(fmt("failed to read {}: {}", label, os_error_text(e.err)));
}

std::expected<std::optional<std::string>, std::string> read_state_text(const fs::path& path, std::string_view label) {
  auto bytes = read_state_bytes(path, label);
  if (!bytes || !*bytes) return bytes;
  if (!json::is_valid_utf8(**bytes))
    return std::unexpected(fmt("failed to read {}: stream did not contain valid UTF-8", label));
  return bytes;
}

// ---- writing ----------------------------------------------------------------------------------

namespace {

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Removes the temporary files of `name` whose writer is gone (a process killed mid-write).
void remove_stale_temporaries(const fs::path& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = fmt(".{}.tmp-", name);
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view entry_name = entry->d_name;
    if (!entry_name.starts_with(prefix)) continue;
    std::string_view rest = entry_name.substr(prefix.size());
    long pid = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (ec != std::errc() || end == rest.data() || *end != '-' || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

std::expected<void, std::string> check_state_write_size(std::string_view label, std::uint64_t size) {
  if (size <= kStateFileSizeCap) return {};
  return std::unexpected(fmt("failed to write {}: the file of {} bytes would exceed 64 MiB", label, size));
}

namespace {

// Writes `text` to a new temporary file beside `path` and flushes it to disk: with the old file's
// permissions, or readable by its owner only for a new one (state files hold session tokens and
// the user's history). Its path, or the write message; nothing is left behind on failure.
std::expected<fs::path, std::string> write_flushed_temporary(const fs::path& path, std::string_view label,
                                                             std::string_view text) {
  struct stat old {};
  const bool has_old = ::stat(path.c_str(), &old) == 0;
  if (has_old && !S_ISREG(old.st_mode) && !S_ISDIR(old.st_mode))
    return std::unexpected(fmt("failed to write {}: not a regular file", label));

  const std::string name = path.filename().string();
  remove_stale_temporaries(path.parent_path(), name);
  fs::path tmp = private_sibling(path.parent_path(), name, "tmp");
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(fmt("failed to write {}: {}", label, os_error_text(err)));
  };
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt("failed to write {}: {}", label, os_error_text(errno)));
  if (has_old && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (auto w = write_all(fd, text); !w) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(fmt("failed to write {}: {}", label, w.error()));
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (::close(fd) != 0) return fail(errno);
  return tmp;
}

// Closes descriptors on a thread of its own, so that no write waits for what their last close does.
class LateCloser {
 public:
  LateCloser() { std::thread([this] { run(); }).detach(); }
  void close(int fd) {
    {
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
    }
    wake_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::vector<int> now;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !fds_.empty(); });
        now.swap(fds_);
      }
      for (int fd : now) ::close(fd);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> fds_;
};

void close_later(int fd) {
  // Made once and kept for the life of the process; its thread ends with it.
  static LateCloser* const closer = []() -> LateCloser* {
    try {
      return new LateCloser;
    } catch (const std::system_error&) {  // no thread to spare: descriptors are closed at once
      return nullptr;
    }
  }();
  if (closer) closer->close(fd);
  else ::close(fd);
}

// Renames `tmp` over `path`. The file it replaces is held open across the rename and let go
// afterwards on another thread: where the file system discards freed blocks at once, freeing
// even a small file takes milliseconds, which the write then does not wait for.
std::expected<void, std::string> rename_into_place(const fs::path& tmp, const fs::path& path, std::string_view label) {
  const int old = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (::rename(tmp.c_str(), path.c_str()) == 0) {
    if (old >= 0) close_later(old);
    return {};
  }
  const int err = errno;
  if (old >= 0) ::close(old);
  ::unlink(tmp.c_str());
  return std::unexpected(fmt("failed to write {}: {}", label, os_error_text(err)));
}

}  // namespace

std::expected<void, std::string> write_state_text(StateLock& lock, std::string_view label, std::string_view text,
                                                  std::string_view create_dir_message) {
  BV_TRY(check_state_write_size(label, text.size()));
  const fs::path& path = lock.file();
  if (!lock.anchor_.empty() && !lock.reveal_folders()) {
    // The folder came from elsewhere meanwhile, or cannot be made: lock the file as usual. A file
    // that now exists was written by someone this change did not see.
    unlock_anchor(lock.anchor_);
    lock.anchor_.clear();
    anchor_mutex.unlock();
    if (!lock.take(Clock::now() + state_lock_wait())) return std::unexpected(state_file_busy_message(label));
    if (lock.holds_lock_file_ && ::access(path.c_str(), F_OK) == 0)
      return std::unexpected(fmt("failed to write {}: another process created it meanwhile; try again", label));
  }

  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt("{}: {}", create_dir_message, os_error_text(ec.value())));

  auto tmp = BV_TRY(write_flushed_temporary(path, label, text));
  return rename_into_place(tmp, path, label);
}

// ---- staging ----------------------------------------------------------------------------------

StagedStateText::~StagedStateText() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

StagedStateText::StagedStateText(StagedStateText&& other) noexcept
    : file_(std::move(other.file_)), temp_(std::exchange(other.temp_, {})) {}

StagedStateText& StagedStateText::operator=(StagedStateText&& other) noexcept {
  if (this != &other) {
    if (!temp_.empty()) ::unlink(temp_.c_str());
    file_ = std::move(other.file_);
    temp_ = std::exchange(other.temp_, {});
  }
  return *this;
}

std::expected<StagedStateText, std::string> stage_state_text(const fs::path& path, std::string_view label,
                                                             std::string_view text) {
  BV_TRY(check_state_write_size(label, text.size()));
  StagedStateText staged;
  staged.file_ = path;
  staged.temp_ = BV_TRY(write_flushed_temporary(path, label, text));
  return staged;
}

std::expected<void, std::string> place_staged_state_text(StateLock& lock, std::string_view label,
                                                         StagedStateText& staged) {
  if (staged.temp_.empty() || staged.file_ != lock.file() || !lock.anchor_.empty())
    return std::unexpected(fmt("failed to write {}: nothing staged under this lock", label));
  return rename_into_place(std::exchange(staged.temp_, {}), lock.file(), label);
}

// ---- removing ---------------------------------------------------------------------------------

std::expected<void, std::string> remove_file_if_exists(const fs::path& path, std::string_view label) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return std::unexpected(fmt("failed to clear {}: {}", label, os_error_text(errno)));
  return {};
}

std::expected<void, std::string> remove_state_file(const StateFileSpec& spec) {
  if (spec.is_family()) {
    auto folder = BV_TRY(app_data_path(spec.family_folder()));
    return remove_dir_if_exists(folder, spec.clearing_label());
  }
  auto path = BV_TRY(spec.path());
  auto held = BV_TRY(lock_state_file_for_change(path, spec.label));
  return remove_file_if_exists(path, spec.clearing_label());
}

std::expected<void, std::string> remove_dir_if_exists(const fs::path& path, std::string_view label) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR)
    return std::unexpected(fmt("failed to clear {}: {}", label, os_error_text(ec.value())));
  return {};
}

}  // namespace bv
