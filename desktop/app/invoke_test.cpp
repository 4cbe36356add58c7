#include <gtest/gtest.h>

#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

TEST(Invoke, HealthIgnoresItsArguments) {
  auto r = test::invoke_once("app_health", R"({"x":1})");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, R"({"status":"ready","version":"0.1.1.2026061917"})");
}

TEST(Invoke, UnknownNamesAnswerNotFound) {
  for (const std::string& name : std::vector<std::string>{"app_healthz", "App_health", "app_health ", std::string(52, 'a')}) {
    auto r = test::invoke_once(name);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "\"Command " + name + " not found\"");
  }
}

TEST(Invoke, LinesModeAnswersInOrderInOneProcess) {
  test::TempHome home;
  test::Invoker inv;
  EXPECT_EQ(inv.call("app_health")["ok"]["status"], "ready");
  EXPECT_EQ(inv.call("audit_event_list", {{"workspaceId", 5}})["error"],
            "invalid args `workspaceId` for command `audit_event_list`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(inv.call("audit_event_list")["ok"], nlohmann::ordered_json::array());
  EXPECT_EQ(inv.raw("not json"), R"({"error":"invalid harness line: expected {\"command\": NAME, \"args\": {...}}"})");
  EXPECT_EQ(inv.call("nope_nope_nope")["error"], "Command nope_nope_nope not found");
}

}  // namespace
}  // namespace bv
