#pragma once
// Scanning an open workspace and its scan cache: one file per workspace in "workspace-scans"
// of the data directory, written whole by every successful scan, read back with a fresh verdict
// on whether it still matches the folder, deleted when it is damaged or the workspace forgotten.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/scan_records.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

struct AppState;

// Writes the scan pretty-printed over the cache file of its workspace, creating the folder, and
// gives the compact text of the same scan, made from the bytes written (the scan is encoded once).
std::expected<JsonText, std::string> write_workspace_scan_cache(const WorkspaceScanResult& scan);

// The body of `workspace_scan`: resolves the id to its folder, scans it, stores the scan and
// answers its compact text. A scan whose cache write fails is not returned: the reply is the
// write's message.
std::expected<JsonText, std::string> scan_and_cache_workspace(AppState& state, std::string_view workspace_id);

// The body of `workspace_scan_cached`: the stored scan with a freshness reached now (the folder
// is walked again unless the stored scan has no fingerprint), or none when nothing usable is
// stored. A file that is not a scan result (text that does not parse, bytes that are not
// UTF-8) is deleted and reads as none.
std::expected<std::optional<WorkspaceScanResult>, std::string> cached_workspace_scan(AppState& state,
                                                                                    std::string_view workspace_id);

}  // namespace bv
