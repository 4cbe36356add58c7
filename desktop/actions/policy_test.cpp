// The execution policy: default, normalisation, the file and the audit event.
#include "desktop/actions/policy.hpp"

#include <gtest/gtest.h>

#include "tests/support/action_fixtures.hpp"
#include "tests/support/invoker.hpp"

namespace bv {
namespace {

using namespace actions_test;

// Without a `timeout` the key is left out altogether, which lets a test tell a missing limit from
// a limit of 0. `updatedAt` is filled in because the dispatcher refuses a policy that lacks it.
J policy_json(const std::string& mode, const J& kinds, std::optional<std::uint64_t> timeout) {
  J p = {{"version", 1}, {"mode", mode}, {"requireApprovalFor", kinds}};
  if (timeout) p["localCommandTimeoutSecs"] = *timeout;
  p["updatedAt"] = 0;
  return p;
}

TEST(ExecutionPolicy, DefaultIsReadWithoutWritingAnything) {
  test::TempHome home;
  test::Invoker inv;
  // Comparing the raw text pins the order of the keys as well as their values.
  EXPECT_EQ(inv.raw(R"({"command":"execution_policy_get","args":{}})"),
            R"({"ok":{"version":1,"mode":"dryRunOnly","requireApprovalFor":["fileWrite","shellCommand","gitOperation","remoteChange"],"localCommandTimeoutSecs":120,"updatedAt":0}})");
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST(ExecutionPolicy, SaveNormalisesTimeLimitsKindsAndVersion) {
  test::TempHome home;
  test::Invoker inv;
  const J all = {"fileWrite", "shellCommand", "gitOperation", "remoteChange"};
  // Covers both ends of the range and the values around them: 1 and 3 rise to 5, 1801 falls to
  // 1800, while 5, 600 and 1800 pass unchanged. Both 0 and a missing key give 120.
  struct Case {
    std::optional<std::uint64_t> timeout;
    std::uint64_t stored;
  } limits[] = {{0, 120}, {1, 5}, {3, 5}, {5, 5}, {600, 600}, {1800, 1800}, {1801, 1800}, {std::nullopt, 120}};
  for (const auto& c : limits) {
    J saved = inv.call("execution_policy_save", {{"policy", policy_json("approvedLocal", all, c.timeout)}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(saved["ok"]["localCommandTimeoutSecs"], c.stored);
  }

  J kinds = inv.call("execution_policy_save", {{"policy", policy_json("dryRunOnly", J::array(), 60)}})["ok"];
  EXPECT_EQ(kinds["requireApprovalFor"], all);
  J repeated = policy_json("dryRunOnly", {"shellCommand", "shellCommand", "readOnly"}, 60);
  // 9 still fits the field's type, so it reaches normalisation and comes back as 1; the 300 used
  // in the malformed-policy test does not get that far.
  repeated["version"] = 9;
  // An old stamp sent by the caller must not survive: the saved value has to be later than 77.
  repeated["updatedAt"] = 77;
  J saved = inv.call("execution_policy_save", {{"policy", repeated}})["ok"];
  EXPECT_EQ(saved["requireApprovalFor"], J({"shellCommand", "readOnly"}));
  EXPECT_EQ(saved["version"], 1);
  const std::uint64_t at = saved["updatedAt"];
  EXPECT_GT(at, 77u);
  // Reading back must equal what the save returned, which holds because normalising an already
  // normalised policy changes nothing and a read does not stamp.
  EXPECT_EQ(inv.call("execution_policy_get")["ok"], saved);
  // Pins the file byte for byte: two-space indent, key order and no newline at the end.
  EXPECT_EQ(test::read_file(policy_file(home)),
            "{\n  \"version\": 1,\n  \"mode\": \"dryRunOnly\",\n  \"requireApprovalFor\": [\n    \"shellCommand\",\n"
            "    \"readOnly\"\n  ],\n  \"localCommandTimeoutSecs\": 60,\n  \"updatedAt\": " +
                std::to_string(at) + "\n}");
}

TEST(ExecutionPolicy, MalformedPoliciesAreRefusedByTheDispatcher) {
  test::TempHome home;
  test::Invoker inv;
  J big = policy_json("approvedLocal", J::array(), 60);
  // 300 is above 255, the largest u8, so decoding fails before normalisation could reset the
  // version to 1.
  big["version"] = 300;
  EXPECT_EQ(inv.call("execution_policy_save", {{"policy", big}})["error"],
            "invalid args `policy` for command `execution_policy_save`: invalid value: integer `300`, expected u8");
  J no_stamp = policy_json("approvedLocal", J::array(), 60);
  no_stamp.erase("updatedAt");
  EXPECT_EQ(inv.call("execution_policy_save", {{"policy", no_stamp}})["error"],
            "invalid args `policy` for command `execution_policy_save`: missing field `updatedAt`");
  // Neither refused call may leave anything on disk, not even the data directory.
  EXPECT_FALSE(fs::exists(home.data_dir()));
}

TEST(ExecutionPolicy, StoredValuesAreCorrectedOnReadButNotRewritten) {
  test::TempHome home;
  // Version, kind list and time limit each need correcting here, while mode and `updatedAt` must
  // come through as they are.
  const std::string stored =
      R"({"version": 4, "mode": "approvedLocal", "requireApprovalFor": [], "localCommandTimeoutSecs": 0, "updatedAt": 5})";
  test::write_file(policy_file(home), stored);
  auto read = read_execution_policy();
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->version, 1);
  EXPECT_EQ(read->local_command_timeout_secs, 120u);
  EXPECT_EQ(read->require_approval_for, default_require_approval_for());
  EXPECT_EQ(read->updated_at, 5u);
  // The corrections exist only in the returned policy; the file still holds version 4 and a limit
  // of 0.
  EXPECT_EQ(test::read_file(policy_file(home)), stored);

  // The object is 14 characters long, and the error's column 14 is its closing brace, where the
  // missing `mode` becomes certain.
  test::write_file(policy_file(home), R"({"version": 1})");
  test::Invoker inv;
  EXPECT_EQ(inv.call("execution_policy_get")["error"],
            "failed to parse execution policy: missing field `mode` at line 1 column 14");
  // Saving does not read the damaged file; it replaces it.
  EXPECT_TRUE(inv.call("execution_policy_save", {{"policy", policy_json("dryRunOnly", J::array(), 30)}})
                  .contains("ok"));
  // 30 lies within 5..1800, so it is stored unclamped, and the read that failed before now
  // succeeds.
  EXPECT_EQ(inv.call("execution_policy_get")["ok"]["localCommandTimeoutSecs"], 30);
}

TEST(ExecutionPolicy, SavingLeavesAPolicyUpdatedEvent) {
  test::TempHome home;
  test::Invoker inv;
  ASSERT_TRUE(inv.call("execution_policy_save", {{"policy", policy_json("approvedLocal", J::array(), 60)}})
                  .contains("ok"));
  ASSERT_TRUE(inv.call("execution_policy_save", {{"policy", policy_json("dryRunOnly", J::array(), 60)}})
                  .contains("ok"));
  auto events = audit_events();
  // Two saves give two events, so the second one adds to the log instead of replacing the first
  // event.
  ASSERT_EQ(events.size(), 2u);
  std::vector<std::string> messages;
  for (const auto& e : events) {
    EXPECT_EQ(e.kind, AuditEventKind::policyUpdated);
    // Only the prefix of the id is checked; `rfind` with position 0 can match nowhere but at the
    // start.
    EXPECT_EQ(e.id.rfind("policy-execution-", 0), 0u);
    EXPECT_EQ(e.workspace_id, std::nullopt);
    EXPECT_EQ(e.plan_id, std::nullopt);
    EXPECT_EQ(e.action_id, std::nullopt);
    messages.push_back(e.message);
  }
  // Sorting the messages keeps the test independent of the order in which the two events are
  // returned.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Updated execution policy to approved-local.",
                                                "Updated execution policy to dry-run-only."}));
}

}  // namespace
}  // namespace bv
