#include "desktop/shell/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <system_error>

#include "core/json.hpp"
#include "core/text.hpp"

namespace bv {

namespace fs = std::filesystem;

std::unique_lock<std::mutex> lock_state_file(const fs::path& path) {
  static std::mutex registry_mutex;
  static auto* locks = new std::map<std::string, std::unique_ptr<std::mutex>>();  // lives for the process
  std::mutex* m;
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = (*locks)[path.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock<std::mutex>(*m);
}

std::expected<std::optional<std::string>, std::string> read_state_text(const fs::path& path,
                                                                        std::string_view label) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(fmt("failed to read {}: {}", label, os_error_text(err)));
  }
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(fmt("failed to read {}: {}", label, os_error_text(err)));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!json::is_valid_utf8(text))
    return std::unexpected(fmt("failed to read {}: stream did not contain valid UTF-8", label));
  return std::optional<std::string>(std::move(text));
}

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

}  // namespace

std::expected<void, std::string> write_state_text(const fs::path& path, std::string_view label,
                                                  std::string_view text, const StateFileOptions& options) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt("{}: {}", options.create_dir_message, os_error_text(ec.value())));

  static std::atomic<unsigned> counter{0};
  fs::path tmp = path.parent_path() /
                 fmt(".{}.tmp-{}-{}", path.filename().string(), static_cast<long>(::getpid()), counter.fetch_add(1));
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(fmt("failed to write {}: {}", label, os_error_text(err)));
  };
  // State files hold session tokens and the user's history: a new one is readable by its owner
  // only; a rewrite keeps whatever permissions the old file had.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt("failed to write {}: {}", label, os_error_text(errno)));
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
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
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
  return {};
}

std::expected<void, std::string> remove_file_if_exists(const fs::path& path, std::string_view label) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return std::unexpected(fmt("failed to clear {}: {}", label, os_error_text(errno)));
  return {};
}

std::expected<void, std::string> remove_dir_if_exists(const fs::path& path, std::string_view label) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR)
    return std::unexpected(fmt("failed to clear {}: {}", label, os_error_text(ec.value())));
  return {};
}

}  // namespace bv
