// The fingerprint of walked files and the verdict that compares two fingerprints.

#include "automation/scan_fingerprint.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

TEST(Fingerprint, EntriesHashedInPathOrder) {
  EXPECT_EQ(workspace_fingerprint_for_entries({}), (WorkspaceScanFingerprint{0, 0, "cbf29ce484222325"}));
  // "a\0" "1\0" "0\n" "b\0" "2\0" "5\n", whatever order the walk gave.
  EXPECT_EQ(workspace_fingerprint_for_entries({{"b", 2, 5}, {"a", 1, 0}}),
            (WorkspaceScanFingerprint{2, 3, "f30bae00c4539264"}));
  EXPECT_EQ(workspace_fingerprint_for_entries({{"a/b", 0, 0}, {"a", 1, 0}}).hash, "21e93ff5bce9f29f");
  FileTimeNanos max = ~FileTimeNanos{0};
  EXPECT_EQ(workspace_fingerprint_for_entries({{"x", 0, max}}).hash, "250790dafd93d04c");
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(workspace_fingerprint_for_entries({{"a", kMax, 0}, {"b", 7, 0}}).total_bytes, kMax);
}

TEST(Fingerprint, Verdicts) {
  WorkspaceScanFingerprint stored{2, 30, "00000000000000aa"};
  EXPECT_EQ(compare_fingerprints(stored, stored, 9),
            (WorkspaceScanFreshness{WorkspaceScanFreshnessStatus::fresh, 9,
                                    "Cached scan matches the current file-count, size, and modification fingerprint."}));
  EXPECT_EQ(compare_fingerprints(stored, {3, 41, "00000000000000bb"}, 9),
            (WorkspaceScanFreshness{
                WorkspaceScanFreshnessStatus::possiblyStale, 9,
                "Workspace files changed since this scan: 3 files / 41 bytes now, 2 files / 30 bytes when scanned."}));
  EXPECT_EQ(compare_fingerprints(stored, {2, 30, "00000000000000bb"}, 9).status,
            WorkspaceScanFreshnessStatus::possiblyStale);
}

TEST(Fingerprint, OfAFolder) {
  test::TempHome home;
  test::TempDir dir;
  fs::path root = fs::canonical(dir.path());
  EXPECT_EQ(workspace_fingerprint_path(root).value(), (WorkspaceScanFingerprint{0, 0, "cbf29ce484222325"}));
  test::write_file(root / "a.txt", "abc");
  auto fp = workspace_fingerprint_path(root).value();
  EXPECT_EQ(fp.file_count, 1u);
  EXPECT_EQ(fp.total_bytes, 3u);
  EXPECT_EQ(workspace_fingerprint_path(root / "a.txt").error().message(),
            "workspace path is not a directory: " + (root / "a.txt").string());
  EXPECT_EQ(workspace_fingerprint_path(root / "gone").error().message(),
            "workspace path does not exist: " + (root / "gone").string());
}

}  // namespace
}  // namespace bv
