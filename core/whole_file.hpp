#pragma once
// Reading a whole file into memory: the one read-to-end loop of the code base. Only a regular
// file is read (a link is followed to one unless the caller says O_NOFOLLOW): a named pipe, a
// device or a socket in a file's place would otherwise hold the reader for ever or fill the
// memory, and the open never waits for a pipe's writer (O_NONBLOCK).

#include <fcntl.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace bv {

struct WholeFileOptions {
  // The folder a relative path is taken from (AT_FDCWD: the working directory).
  int dir_fd = AT_FDCWD;
  // Added to O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK (say O_NOFOLLOW).
  int open_flags = 0;
  // A file larger than this is not read.
  std::optional<std::uint64_t> size_cap;
};

// Why a whole file was not read.
struct WholeFileError {
  enum class Step { open, stat, not_regular, too_large, read };
  Step step = Step::open;
  // errno of the failed open, stat or read.
  int err = 0;
  // not_regular: the path is a folder.
  bool directory = false;
  // too_large: the file's size, or the bytes read once it grew past the cap.
  std::uint64_t size = 0;
};

std::expected<std::string, WholeFileError> read_whole_file(const char* path, const WholeFileOptions& options = {});

}  // namespace bv
