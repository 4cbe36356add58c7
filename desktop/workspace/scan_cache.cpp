/*
 * Scans a workspace folder, stores the result and later hands it back judged against the folder as
 * it stands. Both commands normalize the id before use, and the file key is a hash of the id, so
 * the scan and the later read meet on one file. Reading replaces the stored verdict in the
 * returned value only.
 */
#include "desktop/workspace/scan_cache.hpp"

#include <unistd.h>

#include "automation/scan.hpp"
#include "automation/scan_fingerprint.hpp"
#include "core/format.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "core/workspace_records.hpp"
#include "desktop/shell/state_files.hpp"
#include "desktop/workspace/registry.hpp"
#include "desktop/workspace/working_copy_lock.hpp"

namespace bv {

namespace fs = std::filesystem;

namespace {

constexpr StateFile<WorkspaceScanResult> kScanCacheFile{state_files::workspace_scan_cache};

// Hashing leaves only hex digits in the key, so no character of an id can shape the path.
std::string cache_key(std::string_view workspace_id) { return fnv1a64_hex(workspace_id); }

}  // namespace

std::expected<JsonText, std::string> write_workspace_scan_cache(const WorkspaceScanResult& scan) {
  const std::string pretty = write_pretty(scan);
  BV_TRY(kScanCacheFile.write_encoded(pretty, cache_key(scan.workspace_id)));
  return JsonText{compact_from_pretty(pretty)};
}

std::expected<JsonText, std::string> scan_and_cache_workspace(AppState& state, std::string_view workspace_id) {
  auto id = BV_TRY(normalized_workspace_id(workspace_id));
  auto folder = BV_TRY(workspace_path(state, id));
  auto scan = BV_TRY(with_message(scan_working_copy(id, folder)));
  return write_workspace_scan_cache(scan);
}

std::expected<std::optional<WorkspaceScanResult>, std::string> cached_workspace_scan(AppState& state,
                                                                                    std::string_view workspace_id) {
  using Out = std::optional<WorkspaceScanResult>;
  auto id = BV_TRY(normalized_workspace_id(workspace_id));
  auto path = BV_TRY(kScanCacheFile.path(cache_key(id)));

  // A read error is returned and the file kept; only content that was read and rejected leads to
  // deletion.
  auto bytes = BV_TRY(read_state_bytes(path, "cached workspace scan"));
  if (!bytes) return Out{};
  std::optional<WorkspaceScanResult> stored;
  if (json::is_valid_utf8(*bytes)) {
    if (auto parsed = read_text<WorkspaceScanResult>(*bytes)) stored = std::move(*parsed);
  }
  if (!stored) {
    ::unlink(path.c_str());  // a damaged cache is dropped; a failure to delete changes nothing
    return Out{};
  }

  // Looked up only once a scan is in hand: an id that is not open and has nothing stored gets
  // none, not an error.
  auto folder = BV_TRY(workspace_path(state, id));
  std::uint64_t now = unix_timestamp();
  if (stored->fingerprint.hash.empty()) {
    stored->freshness = {WorkspaceScanFreshnessStatus::unknown, now, std::string(kFreshnessPredatesFingerprints)};
    return stored;
  }
  // A failed walk is returned as an error, and the stored scan stays for a later call.
  auto current = BV_TRY(with_message(workspace_fingerprint_path(folder)));
  stored->freshness = compare_fingerprints(stored->fingerprint, current, now);
  return stored;
}

}  // namespace bv
