/*
 * Runs the `control_plane_monitor` command through the invoker against a fake HTTP server, then
 * checks the returned JSON, the requests sent and the settings left on disk. The fixture answers
 * both routes with good replies and stores the fake server's address. Individual tests then
 * replace a route or the settings to reach the case they need.
 */
#include "desktop/control_plane/monitor.hpp"

#include <gtest/gtest.h>

#include "desktop/control_plane/settings.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

using Json = nlohmann::ordered_json;
using Pairs = test::HeaderList;

// The `extra` key isn't part of the record, so it must be missing from the result.
const std::string kInstallations =
    R"({"installations":[{"installationId":"agent-1","deviceName":"devbox","platform":"linux","appVersion":"0.1.1.2026061917",)"
    R"("registeredAt":10,"lastSeenAt":20,"extra":1},{"installationId":"agent-2","deviceName":"mac","platform":"macos",)"
    R"("appVersion":"0.1.0","registeredAt":1,"lastSeenAt":2}],"total":2})";
// Leaves out `workspaceId`, `planId` and `actionId` to show that optional keys may be absent.
const std::string kEvents =
    R"({"events":[{"id":"evt-1","installationId":"agent-1","kind":"planDrafted","message":"m",)"
    R"("redaction":{"rawSourceCodeIncluded":false,"rawCommandOutputIncluded":false},"eventCreatedAt":5,"emittedAt":6}],)"
    R"("total":1})";

class Monitor : public ::testing::Test {
 protected:
  // The server must be running before its address is stored, as the command takes its target from
  // the settings.
  void SetUp() override {
    ASSERT_TRUE(fake.running()) << fake.error();
    fake.route("GET", "/v1/agent-installations", test::FakeResponse::json(200, kInstallations));
    fake.route("GET", "/v1/agent-events", test::FakeResponse::json(200, kEvents));
    store({fake.base_url(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  }
  void store(ControlPlaneSettings s) { ASSERT_TRUE(write_control_plane_settings(s)); }
  Json monitor(Json args = Json::object()) { return invoker.call("control_plane_monitor", args); }
  // The query pairs of each request, in order.
  std::vector<Pairs> queries() {
    std::vector<Pairs> out;
    for (const auto& r : fake.requests()) out.push_back(r.query_pairs());
    // Clearing the log lets the next call see only its own requests. Code that needs
    // `fake.requests()` has to read it before calling this.
    fake.clear_requests();
    return out;
  }

  // Members are built in this order and destroyed in reverse, so the home outlives the server and
  // the invoker.
  test::TempHome home;
  test::FakeControlPlane fake;
  test::Invoker invoker;
};

TEST_F(Monitor, SnapshotAndStamp) {
  auto r = monitor();
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  // `Json` keeps key order, so this checks the order of the keys as well as their values.
  EXPECT_EQ(r["ok"]["installations"][0],
            Json::parse(R"({"installationId":"agent-1","deviceName":"devbox","platform":"linux",)"
                        R"("appVersion":"0.1.1.2026061917","registeredAt":10,"lastSeenAt":20})"));
  EXPECT_EQ(r["ok"]["installations"].size(), 2u);
  EXPECT_EQ(r["ok"]["events"][0],
            Json::parse(R"({"id":"evt-1","installationId":"agent-1","workspaceId":null,"kind":"planDrafted",)"
                        R"("planId":null,"actionId":null,"message":"m",)"
                        R"("redaction":{"rawSourceCodeIncluded":false,"rawCommandOutputIncluded":false},)"
                        R"("eventCreatedAt":5,"emittedAt":6})"));
  const std::uint64_t refreshed = r["ok"]["refreshedAt"];
  EXPECT_EQ(r["ok"]["settings"]["lastCheckedAt"], refreshed);
  // Reads the file again to prove that the stamp was saved and not merely returned.
  EXPECT_EQ(read_control_plane_settings().value().last_checked_at, refreshed);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/agent-installations");
  EXPECT_EQ(requests[1].path, "/v1/agent-events");
  // No session has been set up here, so the requests go out without credentials.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(queries(), (std::vector<Pairs>{{{"limit", "10"}}, {{"limit", "20"}}}));
}

TEST_F(Monitor, Filters) {
  // A stored installation id narrows the events request but not the installations request.
  store({fake.base_url(), "agent-stored", 1, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(monitor().contains("ok"));
  EXPECT_EQ(queries(), (std::vector<Pairs>{{{"limit", "10"}}, {{"limit", "20"}, {"installationId", "agent-stored"}}}));

  // Blank arguments count as not given: the stored id applies again and no `workspaceId` is sent.
  ASSERT_TRUE(monitor({{"installationId", "  "}, {"workspaceId", " "}}).contains("ok"));
  EXPECT_EQ(queries(), (std::vector<Pairs>{{{"limit", "10"}}, {{"limit", "20"}, {"installationId", "agent-stored"}}}));

  // A non-blank id replaces the stored one and keeps its outer spaces, which show up as `+` in the
  // target.
  ASSERT_TRUE(monitor({{"installationId", " agent-x "}, {"workspaceId", "ws 1&2"}}).contains("ok"));
  auto requests = fake.requests();
  EXPECT_EQ(requests[0].target, "/v1/agent-installations?limit=10");
  EXPECT_EQ(requests[1].target, "/v1/agent-events?limit=20&installationId=+agent-x+&workspaceId=ws+1%262");
}

TEST_F(Monitor, FailuresChangeNothing) {
  // Compared at the end to show that none of the failed calls below touched the settings.
  const auto before = read_control_plane_settings().value();
  fake.route("GET", "/v1/agent-installations", test::FakeResponse::text(500, "down"));
  EXPECT_EQ(monitor()["error"], "Control plane installation monitor returned 500 Internal Server Error: down");
  // Counted before any further call, because the log isn't cleared in this test.
  EXPECT_EQ(fake.requests().size(), 1u);  // no events request

  fake.route("GET", "/v1/agent-installations", test::FakeResponse::json(200, R"({"installations":[]})"));
  // Column 20 is the closing brace of the reply, the point where `total` is known to be missing.
  EXPECT_EQ(monitor()["error"], "failed to parse agent installations: missing field `total` at line 1 column 20");
  fake.route("GET", "/v1/agent-installations", test::FakeResponse::json(200, kInstallations));
  fake.route("GET", "/v1/agent-events",
             test::FakeResponse::json(200, R"({"events":[{"id":"e","installationId":"a"}],"total":1})"));
  // Column 42 is the brace closing the event object, not the end of the reply.
  EXPECT_EQ(monitor()["error"], "failed to parse agent events: missing field `kind` at line 1 column 42");
  // With an empty body the message has no ": body" part, and a 403 adds the VPN hint.
  fake.route("GET", "/v1/agent-events", test::FakeResponse::json(403, ""));
  EXPECT_EQ(monitor()["error"],
            "Control plane activity monitor returned 403 Forbidden The control-plane API refused this request. If you "
            "are using staging or production, connect the VPN and retry.");
  fake.stop();
  // The rest of a connection error varies by system, so only the prefix is compared.
  EXPECT_TRUE(monitor()["error"].get<std::string>().starts_with("failed to fetch agent installations: "));
  EXPECT_EQ(read_control_plane_settings().value(), before);
}

TEST_F(Monitor, AGivenAddressIsStored) {
  store({"https://cp.example.com", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  // The call can succeed only by using this address in place of the stored one. The trailing slash
  // is gone once it is saved.
  auto r = monitor({{"apiUrl", fake.base_url() + "/"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(read_control_plane_settings().value().api_url, fake.base_url());
}

}  // namespace
}  // namespace bv
