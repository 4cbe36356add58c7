#include "core/whole_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace bv {

std::expected<std::string, WholeFileError> read_whole_file(const char* path, const WholeFileOptions& options) {
  using Step = WholeFileError::Step;
  const int fd = ::openat(options.dir_fd, path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | options.open_flags);
  if (fd < 0) return std::unexpected(WholeFileError{.step = Step::open, .err = errno});
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(WholeFileError{.step = Step::stat, .err = errno});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(WholeFileError{.step = Step::not_regular, .directory = S_ISDIR(st.st_mode)});
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (options.size_cap && size > *options.size_cap)
    return std::unexpected(WholeFileError{.step = Step::too_large, .size = size});
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(WholeFileError{.step = Step::read, .err = errno});
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<size_t>(n));
    if (options.size_cap && bytes.size() > *options.size_cap)
      return std::unexpected(WholeFileError{.step = Step::too_large, .size = bytes.size()});
  }
}

}  // namespace bv
