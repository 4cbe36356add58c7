/*
 * Reads single text files of a workspace under byte limits and offers the line counts and language
 * labels that describe them. A caller first obtains the canonical root, then passes it to the
 * reader once per file together with a running total that the caller owns. The reader resolves the
 * path, checks place, type and size, and then checks again on the opened file, because the file
 * can change in between. Every refusal is returned as a sentence that callers can show as the
 * reason.
 */
#include "desktop/active_task/context/workspace_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>

#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

// Every component of `root` begins `path`, in order.
bool is_inside(const fs::path& root, const fs::path& path) {
  // Comparing whole components keeps /work/app-old from counting as inside /work/app, which a text
  // prefix would allow. The root itself counts as inside.
  auto p = path.begin();
  for (const auto& part : root) {
    if (p == path.end() || *p != part) return false;
    ++p;
  }
  return true;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The test subtracts instead of adding, so it cannot wrap. An overflowing sum stays at the
  // maximum and does not turn into a small number that passes the limit.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Closes the descriptor on every return path. A negative value from a failed open is held but not
// closed, and copying is barred so that no descriptor is closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Up to `max` bytes of the open file; the errno of a failed read.
std::expected<std::string, int> read_up_to(int fd, std::uint64_t max) {
  std::string out;
  std::array<char, 65536> buf;
  while (out.size() < max) {
    // A read may return fewer bytes than asked for, so the request is worked out anew each round
    // and the result never exceeds `max`.
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(buf.size(), max - out.size()));
    ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0) {
      // An interrupted read has delivered nothing and is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return out;
}

}  // namespace

std::expected<fs::path, std::string> canonical_workspace_root(AppState& state, std::string_view workspace_id) {
  auto folder = BV_TRY(workspace_path(state, workspace_id));
  std::error_code ec;
  fs::path root = fs::canonical(fs::path(folder), ec);
  if (ec) return std::unexpected(fmt("failed to resolve workspace path: {}", os_error_text(ec.value())));
  return root;
}

std::expected<WorkspaceTextFile, std::string> read_workspace_text_file(const fs::path& canonical_root,
                                                                       std::string_view relative,
                                                                       const WorkspaceReadLimits& limits,
                                                                       std::uint64_t& total) {
  std::error_code ec;
  // Resolving follows every link and needs the path to exist. Any failure to resolve, a link loop
  // for example, is reported as not found.
  fs::path file = fs::canonical(canonical_root / fs::path(relative), ec);
  if (ec) return std::unexpected(std::string("File was not found."));
  // The check has to come after resolving, since only then is it known where a link leads.
  if (!is_inside(canonical_root, file)) return std::unexpected(std::string("Path resolves outside the linked workspace."));

  struct stat meta {};
  if (::stat(file.c_str(), &meta) != 0) return std::unexpected(fmt("failed to read file metadata: {}", os_error_text(errno)));
  if (!S_ISREG(meta.st_mode)) return std::unexpected(std::string("Path is not a file."));
  const auto size = static_cast<std::uint64_t>(meta.st_size);
  // The size on disk turns away large files before anything is read.
  if (size > limits.per_file) return std::unexpected(fmt(limits.per_file_reason, limits.per_file));
  if (saturating_add(total, size) > limits.total) return std::unexpected(fmt(limits.total_reason, limits.total));

  // The canonical path holds no link; O_NOFOLLOW keeps it so if one is swapped in meanwhile, and
  // O_NONBLOCK keeps a FIFO swapped in from blocking the read.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(fmt("failed to read file: {}", os_error_text(errno)));
  // This describes the file actually opened, which may no longer be the one the path named at the
  // first check.
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(fmt("failed to read file: {}", os_error_text(errno)));
  if (!S_ISREG(opened.st_mode)) return std::unexpected(std::string("Path is not a file."));
  // One byte more than allowed is requested so that growth since the size check shows: with a
  // limit of 24576, a result of 24577 bytes is refused, not silently cut.
  auto bytes = read_up_to(fd.get(), limits.per_file + 1);
  if (!bytes) return std::unexpected(fmt("failed to read file: {}", os_error_text(bytes.error())));
  const auto count = static_cast<std::uint64_t>(bytes->size());
  if (count > limits.per_file) return std::unexpected(fmt(limits.per_file_reason, limits.per_file));
  if (saturating_add(total, count) > limits.total) return std::unexpected(fmt(limits.total_reason, limits.total));
  // A zero byte is valid UTF-8, so it needs its own test ahead of the encoding check.
  if (bytes->find('\0') != std::string::npos) return std::unexpected(std::string("Binary file skipped."));
  if (!json::is_valid_utf8(*bytes)) return std::unexpected(std::string("File is not valid UTF-8 text."));
  // The total grows only here, after the last check, so a refused file uses none of the budget.
  total = saturating_add(total, count);
  return WorkspaceTextFile{std::move(*bytes), count};
}

std::uint64_t text_line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::uint64_t breaks = 0;
  for (char c : text) breaks += c == '\n' ? 1 : 0;
  return text.back() == '\n' ? breaks : breaks + 1;
}

std::uint64_t non_empty_line_count(std::string_view text) {
  std::uint64_t count = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    if (!trim(text.substr(i, j - i)).empty()) ++count;
    // Steps past the newline. After a last line without one, `i` goes beyond the end and the loop
    // stops.
    i = j + 1;
  }
  return count;
}

std::optional<std::string> language_label_for_path(std::string_view path) {
  const std::string lower = ascii_lower(path);
  struct Ending {
    std::string_view suffix;
    std::string_view label;
  };
  static constexpr Ending kEndings[] = {
      {".tsx", "TypeScript React"}, {".ts", "TypeScript"}, {".jsx", "JavaScript React"}, {".js", "JavaScript"},
      {".mjs", "JavaScript"},       {".cjs", "JavaScript"}, {".rs", "Rust"},            {".cs", "C#"},
      {".json", "JSON"},            {".md", "Markdown"},    {".mdx", "Markdown"},       {".css", "CSS"},
      {".html", "HTML"},            {".yml", "YAML"},       {".yaml", "YAML"},          {".toml", "TOML"},
  };
  // The order of the table does not matter: each ending has its only dot at the start, so none is
  // the tail of another and ".ts" cannot claim "a.tsx".
  for (const auto& ending : kEndings)
    if (lower.ends_with(ending.suffix)) return std::string(ending.label);
  return std::nullopt;
}

}  // namespace bv
