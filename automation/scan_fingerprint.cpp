#include "automation/scan_fingerprint.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "automation/scan.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/try.hpp"

namespace bv {

std::string decimal_u128(FileTimeNanos value) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(p, end);
}

WorkspaceScanFingerprint workspace_fingerprint_for_entries(const std::vector<WorkspaceFingerprintEntry>& entries) {
  std::vector<const WorkspaceFingerprintEntry*> order;
  order.reserve(entries.size());
  for (const auto& e : entries) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [](const WorkspaceFingerprintEntry* a, const WorkspaceFingerprintEntry* b) { return a->path < b->path; });

  std::string buffer;
  std::uint64_t total = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  char digits[24];
  for (const auto* e : order) {
    buffer.append(e->path);
    buffer.push_back('\0');
    auto r = std::to_chars(digits, digits + sizeof digits, e->size_bytes);
    buffer.append(digits, r.ptr);
    buffer.push_back('\0');
    buffer.append(decimal_u128(e->modified_nanos));
    buffer.push_back('\n');
    total = total > kMax - e->size_bytes ? kMax : total + e->size_bytes;
  }
  return {entries.size(), total, fnv1a64_hex(buffer)};
}

WorkspaceScanFreshness compare_fingerprints(const WorkspaceScanFingerprint& stored,
                                            const WorkspaceScanFingerprint& current, std::uint64_t checked_at) {
  if (stored.file_count == current.file_count && stored.total_bytes == current.total_bytes &&
      stored.hash == current.hash)
    return {WorkspaceScanFreshnessStatus::fresh, checked_at, std::string(kFreshnessMatches)};
  return {WorkspaceScanFreshnessStatus::possiblyStale, checked_at,
          fmt("Workspace files changed since this scan: {} files / {} bytes now, {} files / {} bytes when scanned.",
              current.file_count, current.total_bytes, stored.file_count, stored.total_bytes)};
}

AutomationResult<WorkspaceScanFingerprint> workspace_fingerprint_path(const std::filesystem::path& root) {
  auto canonical = BV_TRY(canonical_workspace_path(root));
  auto walk = BV_TRY(collect_scan_files(canonical));
  return workspace_fingerprint_for_entries(walk.fingerprint_entries);
}

}  // namespace bv
