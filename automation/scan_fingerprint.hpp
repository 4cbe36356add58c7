#pragma once
// The fingerprint of the files a scan walked (paths, sizes and modification times) and the
// freshness verdict that compares a stored scan's fingerprint with the folder as it is now.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "automation/invocation_rules.hpp"
#include "core/scan_records.hpp"

namespace bv {

inline constexpr std::string_view kFreshnessNewScan = "Scan was generated from the current workspace state.";
inline constexpr std::string_view kFreshnessMatches =
    "Cached scan matches the current file-count, size, and modification fingerprint.";
inline constexpr std::string_view kFreshnessPredatesFingerprints =
    "Cached scan predates workspace fingerprints. Run Scan to refresh it.";

// Entries ordered by path bytes; each contributes "{path}\0{size}\0{mtime}\n" to one FNV-1a hash.
// The order of `entries` does not matter. No entries give hash "cbf29ce484222325".
WorkspaceScanFingerprint workspace_fingerprint_for_entries(const std::vector<WorkspaceFingerprintEntry>& entries);

// The fingerprint of a folder as it is now, from the scan's own walk (same skipped folders,
// ignore files and cap). The folder must exist and be a directory.
AutomationResult<WorkspaceScanFingerprint> workspace_fingerprint_path(const std::filesystem::path& root);

// The verdict on a stored scan given the folder's current fingerprint, reached at `checked_at`.
WorkspaceScanFreshness compare_fingerprints(const WorkspaceScanFingerprint& stored,
                                            const WorkspaceScanFingerprint& current, std::uint64_t checked_at);

// Decimal digits of a 128-bit unsigned value.
std::string decimal_u128(FileTimeNanos value);

}  // namespace bv
