#include "desktop/workspace/scan_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "automation/scan.hpp"
#include "automation/scan_fingerprint.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/workspace_records.hpp"
#include "desktop/shell/data_dir.hpp"
#include "desktop/shell/state_file.hpp"
#include "desktop/workspace/registry.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCacheLabel = "workspace scan cache";

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_bytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      if (err == EINTR) continue;
      ::close(fd);
      return std::unexpected(os_error_text(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::expected<void, std::string> write_workspace_scan_cache(const WorkspaceScanResult& scan) {
  auto path = workspace_scan_cache_path(scan.workspace_id);
  if (!path) return std::unexpected(std::move(path.error()));
  StateFileOptions options;
  options.create_dir_message = "failed to create workspace scan cache directory";
  auto lock = lock_state_file(*path);
  return write_state_text(*path, kCacheLabel, write_pretty(scan), options);
}

std::expected<WorkspaceScanResult, std::string> scan_and_cache_workspace(AppState& state,
                                                                         std::string_view workspace_id) {
  auto id = normalized_workspace_id(workspace_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto folder = workspace_path(state, *id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto scan = with_message(scan_workspace_path(*id, *folder));
  if (!scan) return scan;
  if (auto written = write_workspace_scan_cache(*scan); !written) return std::unexpected(std::move(written.error()));
  return scan;
}

std::expected<std::optional<WorkspaceScanResult>, std::string> cached_workspace_scan(AppState& state,
                                                                                    std::string_view workspace_id) {
  using Out = std::optional<WorkspaceScanResult>;
  auto id = normalized_workspace_id(workspace_id);
  if (!id) return std::unexpected(std::move(id.error()));
  auto path = workspace_scan_cache_path(*id);
  if (!path) return std::unexpected(std::move(path.error()));

  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return Out{};
  auto bytes = read_bytes(*path);
  if (!bytes) return std::unexpected(fmt("failed to read cached workspace scan: {}", bytes.error()));
  std::optional<WorkspaceScanResult> stored;
  if (json::is_valid_utf8(*bytes)) {
    if (auto parsed = read_text<WorkspaceScanResult>(*bytes)) stored = std::move(*parsed);
  }
  if (!stored) {
    ::unlink(path->c_str());  // a damaged cache is dropped; a failure to delete changes nothing
    return Out{};
  }

  auto folder = workspace_path(state, *id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::uint64_t now = unix_timestamp();
  if (stored->fingerprint.hash.empty()) {
    stored->freshness = {WorkspaceScanFreshnessStatus::unknown, now, std::string(kFreshnessPredatesFingerprints)};
    return stored;
  }
  auto current = with_message(workspace_fingerprint_path(*folder));
  if (!current) return std::unexpected(std::move(current.error()));
  stored->freshness = compare_fingerprints(stored->fingerprint, *current, now);
  return stored;
}

}  // namespace bv
