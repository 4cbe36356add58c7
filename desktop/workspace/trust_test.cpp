#include "desktop/workspace/trust.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "desktop/shell/audit.hpp"
#include "desktop/shell/state_file.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

fs::path trust_file(const fs::path& data_dir) { return data_dir / "workspace-trust.json"; }

void store(const fs::path& data_dir, const std::vector<WorkspaceTrust>& entries) {
  test::write_file(trust_file(data_dir), write_pretty(entries));
}

TEST(WorkspaceTrustCommands, DefaultSaveTrimmedIdAndExactFile) {
  test::TempHome home;
  test::Invoker inv;
  EXPECT_EQ(inv.raw(R"({"command":"workspace_trust_get","args":{"workspaceId":"ws-a"}})"),
            R"({"ok":{"workspaceId":"ws-a","trustedForLocalExecution":false,"trustedAt":null,"updatedAt":0}})");
  EXPECT_FALSE(fs::exists(home.data_dir()));
  EXPECT_EQ(inv.call("workspace_trust_get", {{"workspaceId", " \t"}})["error"], "workspace id cannot be empty");
  EXPECT_EQ(inv.call("workspace_trust_save", {{"workspaceId", ""}, {"trustedForLocalExecution", true}})["error"],
            "workspace id cannot be empty");
  EXPECT_EQ(inv.call("workspace_trust_save", {{"workspaceId", "ws-a"}})["error"],
            "invalid args `trustedForLocalExecution` for command `workspace_trust_save`: command workspace_trust_save "
            "missing required key trustedForLocalExecution");
  EXPECT_FALSE(fs::exists(home.data_dir()));

  J saved = inv.call("workspace_trust_save", {{"workspaceId", "  ws-a "}, {"trustedForLocalExecution", true}})["ok"];
  const std::uint64_t at = saved["updatedAt"];
  EXPECT_GT(at, 0u);
  EXPECT_EQ(saved, J::parse(R"({"workspaceId":"ws-a","trustedForLocalExecution":true,"trustedAt":)" +
                            std::to_string(at) + R"(,"updatedAt":)" + std::to_string(at) + "}"));
  EXPECT_EQ(inv.call("workspace_trust_get", {{"workspaceId", "ws-a"}})["ok"], saved);
  EXPECT_EQ(test::read_file(trust_file(home.data_dir())),
            "[\n  {\n    \"workspaceId\": \"ws-a\",\n    \"trustedForLocalExecution\": true,\n    \"trustedAt\": " +
                std::to_string(at) + ",\n    \"updatedAt\": " + std::to_string(at) + "\n  }\n]");

  J removed = inv.call("workspace_trust_save", {{"workspaceId", "ws-a"}, {"trustedForLocalExecution", false}})["ok"];
  EXPECT_EQ(removed["trustedForLocalExecution"], false);
  EXPECT_EQ(removed["trustedAt"], nullptr);
  EXPECT_GE(removed["updatedAt"].get<std::uint64_t>(), at);
  EXPECT_EQ(test::read_file(trust_file(home.data_dir())),
            "[\n  {\n    \"workspaceId\": \"ws-a\",\n    \"trustedForLocalExecution\": false,\n    \"trustedAt\": null,\n"
            "    \"updatedAt\": " +
                std::to_string(removed["updatedAt"].get<std::uint64_t>()) + "\n  }\n]");

  J events = inv.call("audit_event_list", {{"workspaceId", "ws-a"}})["ok"];
  ASSERT_EQ(events.size(), 2u);
  std::vector<std::string> messages;
  for (const auto& e : events) {
    EXPECT_EQ(e["kind"], "workspaceTrustUpdated");
    EXPECT_EQ(e["planId"], nullptr);
    EXPECT_EQ(e["actionId"], nullptr);
    EXPECT_EQ(e["id"].get<std::string>().rfind("workspace-trust-ws-a-", 0), 0u);
    messages.push_back(e["message"]);
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Workspace marked trusted for local execution.",
                                                "Workspace trust for local execution was removed."}));
}

TEST(WorkspaceTrustCommands, DamagedFileFailsWithItsLabelAndStaysUnchanged) {
  test::TempHome home;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"workspaceId":"ws-a","trustedForLocalExecution":true}])",
       "failed to parse workspace trust: missing field `updatedAt` at line 1 column 55"},
      {R"({"workspaceId":"ws-a","trustedForLocalExecution":true,"updatedAt":1})",
       "failed to parse workspace trust: invalid type: map, expected a sequence at line 1 column 1"},
      {R"([["ws-a",true,1]])",
       "failed to parse workspace trust: invalid length 3, expected struct WorkspaceTrust with 4 elements at line 1 "
       "column 2"},
      {"[\"\xfe\"]", "failed to read workspace trust: stream did not contain valid UTF-8"},
  };
  test::Invoker inv;
  for (const auto& [damaged, message] : cases) {
    test::write_file(trust_file(home.data_dir()), damaged);
    EXPECT_EQ(inv.call("workspace_trust_get", {{"workspaceId", "ws-a"}})["error"], message);
    EXPECT_EQ(inv.call("workspace_trust_save", {{"workspaceId", "ws-a"}, {"trustedForLocalExecution", true}})["error"],
              message);
    EXPECT_EQ(test::read_file(trust_file(home.data_dir())), damaged);
    EXPECT_EQ(workspace_is_trusted("ws-a").error(), message);
  }
  EXPECT_EQ(inv.call("audit_event_list")["ok"], J::array());
}

TEST(WorkspaceTrustCommands, AuditFailureAfterTheWriteIsReportedButTheTrustStands) {
  test::TempHome home;
  const fs::path audit = home.data_dir() / "audit-events.json";
  test::write_file(audit, "{");
  test::Invoker inv;
  J saved = inv.call("workspace_trust_save", {{"workspaceId", "ws-a"}, {"trustedForLocalExecution", true}});
  ASSERT_TRUE(saved.contains("error")) << saved;
  EXPECT_TRUE(saved["error"].get<std::string>().starts_with("failed to parse audit events: ")) << saved;
  EXPECT_EQ(inv.call("workspace_trust_get", {{"workspaceId", "ws-a"}})["ok"]["trustedForLocalExecution"], true);
  EXPECT_EQ(workspace_is_trusted("ws-a").value(), true);
  EXPECT_EQ(test::read_file(audit), "{");
}

TEST(WorkspaceTrust, LookupIsExactAndUsesTheFirstEntry) {
  test::TempDataDir home;
  EXPECT_EQ(workspace_is_trusted("ws-a").value(), false);
  test::write_file(trust_file(home.data_dir()),
                   R"([{"workspaceId":"ws-a","trustedForLocalExecution":true,"updatedAt":9,"extra":[1]},
                       ["ws-a",false,null,20],
                       ["ws-b",true,3,3]])");
  auto entries = read_workspace_trust().value();
  EXPECT_EQ(workspace_trust_for("ws-a", entries), (WorkspaceTrust{"ws-a", true, std::nullopt, 9}));
  EXPECT_EQ(workspace_trust_for("WS-A", entries), (WorkspaceTrust{"WS-A", false, std::nullopt, 0}));
  EXPECT_EQ(workspace_is_trusted("ws-a").value(), true);
  EXPECT_EQ(workspace_is_trusted(" ws-b").value(), false);
  EXPECT_EQ(workspace_is_trusted("ws-b").value(), true);

  // The next save of the id replaces both of its entries.
  auto saved = save_workspace_trust("ws-a", false).value();
  EXPECT_EQ(read_workspace_trust().value(), (std::vector<WorkspaceTrust>{saved, WorkspaceTrust{"ws-b", true, 3, 3}}));
}

TEST(WorkspaceTrust, CapDropsTheOldestOtherEntry) {
  test::TempDataDir home;
  std::vector<WorkspaceTrust> entries;
  for (std::uint64_t i = 200; i >= 1; --i) entries.push_back(WorkspaceTrust{"ws-" + std::to_string(i), true, i, i});
  store(home.data_dir(), entries);
  auto saved = save_workspace_trust("ws-new", true).value();
  auto after = read_workspace_trust().value();
  ASSERT_EQ(after.size(), kWorkspaceTrustCap);
  EXPECT_EQ(after.front(), saved);
  EXPECT_EQ(after[1].workspace_id, "ws-200");
  EXPECT_EQ(after.back().workspace_id, "ws-2");
}

TEST(WorkspaceTrust, EntrySavedWithAnEarlierClockStillStays) {
  test::TempDataDir home;
  // Every stored entry is newer than the clock, so the new entry sorts last; the cap must
  // not cut the entry that the command reports as saved.
  const std::uint64_t future = 4'000'000'000;
  std::vector<WorkspaceTrust> entries;
  for (std::uint64_t i = 0; i < 200; ++i)
    entries.push_back(WorkspaceTrust{"ws-f" + std::to_string(i), true, future + 200 - i, future + 200 - i});
  store(home.data_dir(), entries);
  auto saved = save_workspace_trust("ws-late", true);
  ASSERT_TRUE(saved) << saved.error();
  auto after = read_workspace_trust().value();
  ASSERT_EQ(after.size(), kWorkspaceTrustCap);
  EXPECT_EQ(after.back(), *saved);
  EXPECT_EQ(after[198].workspace_id, "ws-f198");  // ws-f199, the oldest other, made room
  EXPECT_EQ(workspace_is_trusted("ws-late").value(), true);
  auto events = read_audit_events().value();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].workspace_id, "ws-late");
}

}  // namespace
}  // namespace bv
