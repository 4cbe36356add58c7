// The JSON forms of a scan result and its parts: key order, defaults, the array form and the
// reading errors a damaged cache file or a bad `scan` argument produce.

#include "core/scan_records.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace bv {
namespace {

// Leaves git, limits and several lists at their defaults, so the expected JSON also pins how those
// are written: null for an absent optional, [] for an empty list, 2000 and false for the limits.
WorkspaceScanResult small_scan() {
  WorkspaceScanResult s;
  s.workspace_id = "ws-1";
  s.root_path = "/w";
  s.generated_at = 7;
  s.profile.summary = "Unknown system workspace with limited stack signals.";
  s.profile.confidence = 35;
  // Counts one file although two are listed below; the codec does not compare the fields with each
  // other, so the record still reads back.
  s.fingerprint = {1, 4, "00000000000000aa"};
  s.freshness = {WorkspaceScanFreshnessStatus::fresh, 7, "Scan was generated from the current workspace state."};
  // Makefile has no language, so the optional key is covered both with a value and as null.
  s.files = {{"a.rs", "Rust", 4}, {"Makefile", std::nullopt, 0}};
  s.languages = {{"Rust", 1, 4}};
  s.commands = {{"cmd-1", ProjectCommandKind::test, "Go test", "go test ./...", "go.mod",
                 CommandInvocation{"go", {"test", "./..."}, std::nullopt}}};
  s.risks = {{ActionRisk::medium, "No test command was detected during the scan."}};
  return s;
}

TEST(ScanRecords, WritesEveryKeyInOrderAndReadsItBack) {
  auto s = small_scan();
  // The whole text is compared, so moving an entry in a fields() tuple, renaming a key or changing
  // a default value shows up here.
  EXPECT_EQ(
      write_compact(s),
      R"({"workspaceId":"ws-1","rootPath":"/w","generatedAt":7,"profile":{"systemType":"unknown","repositoryShape":"unknown",)"
      R"("recommendedSpecialization":"unspecified","confidence":35,"summary":"Unknown system workspace with limited stack signals.",)"
      R"("signals":[]},"fingerprint":{"fileCount":1,"totalBytes":4,"hash":"00000000000000aa"},)"
      R"("freshness":{"status":"fresh","checkedAt":7,"reason":"Scan was generated from the current workspace state."},)"
      R"("files":[{"path":"a.rs","language":"Rust","sizeBytes":4},{"path":"Makefile","language":null,"sizeBytes":0}],)"
      R"("git":{"branch":null,"hasUncommittedChanges":false,"remoteUrl":null,"remoteHost":null},)"
      R"("languages":[{"language":"Rust","fileCount":1,"totalBytes":4}],"packageManagers":[],"frameworks":[],"scripts":[],)"
      R"("commands":[{"id":"cmd-1","kind":"test","label":"Go test","command":"go test ./...","source":"go.mod",)"
      R"("invocation":{"executable":"go","args":["test","./..."],"workingDir":null}}],"configFiles":[],"importantFiles":[],)"
      R"("risks":[{"level":"medium","message":"No test command was detected during the scan."}],)"
      R"("limits":{"maxFiles":2000,"reached":false}})");
  // Both readers are covered, one on the indented form and one on the compact form. The defaulted
  // operator== compares every member, so a field lost on the way fails the test.
  EXPECT_EQ(read_text<WorkspaceScanResult>(write_pretty(s)).value(), s);
  EXPECT_EQ(read_text_as_value<WorkspaceScanResult>(write_compact(s)).value(), s);
}

// The smallest valid record: every required key, nothing else.
Json minimal_json() {
  Json j = to_json(small_scan());
  // These two keys are the ones WorkspaceScanResult declares with def. to_json has written them,
  // so they must be erased to be absent.
  j.erase("fingerprint");
  j.erase("freshness");
  return j;
}

// The expected values match the member initialisers of the two structs, so changing an initialiser
// there changes what an older stored scan reads as.
TEST(ScanRecords, AbsentFingerprintAndFreshnessTakeTheirDefaults) {
  auto s = read_text<WorkspaceScanResult>(dump_pretty(minimal_json())).value();
  EXPECT_EQ(s.fingerprint, (WorkspaceScanFingerprint{0, 0, ""}));
  EXPECT_EQ(s.freshness.status, WorkspaceScanFreshnessStatus::unknown);
  EXPECT_EQ(s.freshness.checked_at, 0u);
  EXPECT_EQ(s.freshness.reason, "Freshness was not checked.");
}

TEST(ScanRecords, ReadingErrors) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string expected;  // from the parsed-value reader
  };
  // With both files and limits gone, the error names files, which comes first in fields(), not the
  // key erased first. A def key may be absent but not null. A record given as an array needs its
  // exact length: five elements are too few for the six fields of ProjectCommand, three too many
  // for the two of ScanLimits. The value 256 is one past the largest u8, 255.
  const Case cases[] = {
      {"no limits", [](Json& j) { j.erase("limits"); }, "missing field `limits`"},
      {"no files nor limits", [](Json& j) { j.erase("limits"), j.erase("files"); }, "missing field `files`"},
      {"null package managers", [](Json& j) { j["packageManagers"] = nullptr; },
       "invalid type: null, expected a sequence"},
      {"negative time", [](Json& j) { j["generatedAt"] = -1; }, "invalid value: integer `-1`, expected u64"},
      {"null fingerprint", [](Json& j) { j["fingerprint"] = nullptr; },
       "invalid type: null, expected struct WorkspaceScanFingerprint"},
      {"file without size", [](Json& j) { j["files"][0].erase("sizeBytes"); }, "missing field `sizeBytes`"},
      {"kind Test", [](Json& j) { j["commands"][0]["kind"] = "Test"; },
       "unknown variant `Test`, expected one of `install`, `dev`, `build`, `test`, `lint`, `format`, `other`"},
      {"short command array", [](Json& j) { j["commands"][0] = Json::array({"cmd-1", "test", "l", "c", "s"}); },
       "invalid length 5, expected struct ProjectCommand with 6 elements"},
      {"long limits array", [](Json& j) { j["limits"] = Json::array({2000, false, 1}); },
       "invalid length 3, expected fewer elements in array"},
      {"confidence over u8", [](Json& j) { j["profile"]["confidence"] = 256; },
       "invalid value: integer `256`, expected u8"},
      {"not an object", [](Json& j) { j = "scan"; }, "invalid type: string \"scan\", expected struct WorkspaceScanResult"},
  };
  for (const auto& c : cases) {
    // A new record for each case keeps one case's damage out of the next.
    Json j = minimal_json();
    c.change(j);
    auto r = read_text_as_value<WorkspaceScanResult>(dump_compact(j));
    // Stops the test when a damaged record is accepted, since there would be no error to read on
    // the next line.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.expected) << c.name;
  }
}

TEST(ScanRecords, LenientForms) {
  Json j = minimal_json();
  // Unknown keys are skipped, both at the top level and, as with the file entry below, inside a
  // nested record.
  j["extra"] = {{"anything", 1}};
  j["files"][1].erase("language");
  j["files"][1]["unknown"] = true;
  // An enum value may also come as an object whose single key is the variant name, with null as
  // its content.
  j["commands"][0]["kind"] = {{"test", nullptr}};
  j["commands"][0].erase("invocation");
  // Array elements are matched to fields by their position in fields(): here max_files is 2000 and
  // reached is true. For git, "main" is the branch, true the uncommitted changes, and the nulls
  // are the two remote fields.
  j["limits"] = Json::array({2000, true});
  j["git"] = Json::array({"main", true, nullptr, nullptr});
  auto s = read_text_as_value<WorkspaceScanResult>(dump_compact(j)).value();
  EXPECT_EQ(s.files[1].language, std::nullopt);
  EXPECT_EQ(s.commands[0].kind, ProjectCommandKind::test);
  EXPECT_EQ(s.commands[0].invocation, std::nullopt);
  EXPECT_TRUE(s.limits.reached);
  EXPECT_EQ(s.git.branch, "main");
}

TEST(ScanRecords, RepeatedKeyFailsInTextAndKeepsTheLastInAValue) {
  std::string text = dump_compact(minimal_json());
  // Position 1 is just after the opening brace, so the text holds generatedAt twice: first 1, then
  // the original 7.
  text.insert(1, R"("generatedAt":1,)");
  auto from_text = read_text<WorkspaceScanResult>(text);
  ASSERT_FALSE(from_text);
  // rfind from position 0 returns 0 only when the message starts with this text, which leaves the
  // column number unchecked.
  EXPECT_EQ(from_text.error().rfind("duplicate field `generatedAt` at line 1 column", 0), 0u) << from_text.error();
  EXPECT_EQ(read_text_as_value<WorkspaceScanResult>(text).value().generated_at, 7u);
}

}  // namespace
}  // namespace bv
