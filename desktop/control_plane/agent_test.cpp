/*
 * Tests the device name, the installation id and the capabilities record directly, then runs the
 * check, register and heartbeat commands against a fake control plane on this machine. The fixture
 * gives each command test its own home directory, fake server and invoker. A typical test stores
 * settings, sets the fake's answers, calls a command, and then compares the result, the stored
 * settings and the requests the fake received. The expected ids and platform are those of a Linux
 * build.
 */
#include "desktop/control_plane/agent.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "core/text.hpp"
#include "desktop/control_plane/client.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/control_plane/settings.hpp"
#include "tests/support/control_plane_samples.hpp"
#include "desktop/shell/app_state.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Sets (or unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  // A missing value unsets the variable, which differs from an empty string: that sets it to
  // nothing.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied at once because the pointer from getenv may no longer be valid after
    // setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  // An empty old_ means the variable did not exist before, so it is removed again and not left as
  // an empty string.
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DeviceName, FirstMatchWins) {
  struct Case {
    std::optional<std::string> computer, host, user;
    std::string expected;
  };
  // The two host variables are trimmed and skipped when blank, but USER is used as it stands: "
  // dev " gives two spaces before "workstation", and an empty USER still counts as set. The byte
  // 0xff is not valid UTF-8, and a name holding it is passed over like a missing one.
  const Case cases[] = {
      {" Studio ", "host-a", "dev", "Studio"},
      {"   ", " host-a ", "dev", "host-a"},
      {std::nullopt, "  ", "dev", "dev workstation"},
      {std::nullopt, std::nullopt, "", " workstation"},
      {std::nullopt, std::nullopt, " dev ", " dev  workstation"},
      {std::string("\xff"), std::nullopt, std::nullopt, "Brimvale Desktop"},
      {std::nullopt, std::nullopt, std::nullopt, "Brimvale Desktop"},
  };
  for (const auto& c : cases) {
    // The guards live for one pass of the loop, so the variables are restored before the next case
    // sets its own.
    ScopedEnv a("COMPUTERNAME", c.computer), b("HOSTNAME", c.host), u("USER", c.user);
    EXPECT_EQ(device_name(), c.expected);
  }
}

TEST(InstallationId, SipHash13AndTheIdForm) {
  // Reference values of SipHash-1-3 with zero keys.
  EXPECT_EQ(siphash13("abc"), 13851880170939887858ULL);
  // SipHash reads 8-byte words. "abc" has only a tail of 3 bytes, while this text of 27 bytes has
  // three whole words and a tail of 3, so both paths through the hash are covered.
  EXPECT_EQ(siphash13("hello world, this is longer"), 14963448555708311481ULL);
  // The data directory is part of the digest, so the test uses a temporary one.
  test::TempDataDir home;
  ControlPlaneSettings a = default_control_plane_settings();
  ControlPlaneSettings b = a;
  b.api_url = "https://cp.example.com";
  std::string id = generate_installation_id(a);
  EXPECT_TRUE(std::regex_match(id, std::regex("agent-linux-[0-9a-f]{16}"))) << id;
  // "agent-linux-" is 12 characters, and the 16 digits bring the id to 28.
  EXPECT_EQ(id.size(), 28u);
  EXPECT_NE(generate_installation_id(b), id);
  EXPECT_EQ(agent_app_version(), "0.1.1.2026061917");
}

TEST(Capabilities, ReadRules) {
  // Reading the sample and writing it back compares the whole text, so a renamed, missing or
  // reordered key shows up here.
  auto full = read_text<ControlPlaneCapabilities>(cp_test::capabilities_json());
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(
      write_compact(*full),
      R"({"apiVersion":"2026-06-01","supportsAgentRegistration":true,"supportsAgentHeartbeat":true,)"
      R"("supportsAgentEventIngest":true,"syncModes":["agentRegistration","agentHeartbeat","manualAgentEventIngest"],)"
      R"("managedAiProviderModes":["brimvaleCredits"],"integrations":["github"],)"
      R"("persistence":{"mode":"postgres","durable":true},)"
      R"("dataBoundary":{"rawSourceCodeAccepted":false,"rawCommandOutputAccepted":false,"notes":["metadata only"]}})");
  // This answer has every required key but no persistence object, which must still be readable.
  auto without = read_text<ControlPlaneCapabilities>(
      R"({"apiVersion":"1","supportsAgentRegistration":false,"supportsAgentHeartbeat":false,"supportsAgentEventIngest":false,)"
      R"("syncModes":[],"managedAiProviderModes":[],"integrations":[],)"
      R"("dataBoundary":{"rawSourceCodeAccepted":true,"rawCommandOutputAccepted":true,"notes":[]}})");
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(write_compact(without->persistence), R"({"mode":"unknown","durable":false})");
}

// An answer beyond the body cap ends at the cap with the route's message instead of growing until
// the allocation fails. The whole harness, its address space capped, on an answer that names its
// length (refused as it starts, whatever the machine's pace); and the check's call in this process
// on the same answer without a named length, read without the client's time limit: the
// cap alone ends it, however long a loaded machine takes to read 16 MiB (the client's limit, its
// own 8 seconds of the clock, would otherwise race the read).
TEST(ControlPlaneMemory, AnEndlessAnswerEndsAtTheCapWithinBoundedMemory) {
  test::TempHome home;
  test::FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  // The address goes into the settings file because the harness gets "{}" as arguments and has to
  // find the fake server there.
  ASSERT_TRUE(write_control_plane_settings({fake.base_url(), {}, {}, {}, {}, {}}));
#if defined(__SANITIZE_ADDRESS__)
  const std::size_t address_space_kib = 0;  // the sanitizer's shadow memory needs terabytes of it
#else
  // The figure is in KiB, so the harness may map at most 768 MiB.
  const std::size_t address_space_kib = 768 * 1024;
#endif
  const std::string message = "failed to reach control plane: response body exceeds 16 MiB";
  test::FakeResponse oversized = test::FakeResponse::text(200, "x");
  // 17 MiB is just above the 16 MiB cap, so the answer is refused for its size and not for its
  // content.
  oversized.repeat = 17 * 1024 * 1024;
  fake.route("GET", "/v1/capabilities", oversized);
  auto run = test::invoke_once_bounded("control_plane_check", "{}", address_space_kib);
  EXPECT_EQ(run.result.exit_code, 1) << run.result.out;
  // The harness prints an error as a JSON string, hence the added quotes.
  EXPECT_EQ(run.result.out, "\"" + message + "\"");
  // Also in KiB: the peak must stay under 400 MiB.
  EXPECT_LT(run.max_rss_kib, 400 * 1024) << "peak resident memory of the harness";

  test::FakeResponse unnamed = oversized;
  // A chunked answer states no length in advance, so the client can only notice the excess while
  // reading.
  unnamed.chunked = true;
  fake.route("GET", "/v1/capabilities", unnamed);
  const ControlPlaneCall call{.api_url = fake.base_url(),
                              .route = control_plane_routes::capabilities,
                              .timeout = std::chrono::milliseconds(0)};
  // The message must equal the harness's one, which shows that both ways of reaching the cap
  // report it alike.
  EXPECT_EQ(control_plane_call<ControlPlaneCapabilities>(call).error(), message);
  // On Linux ru_maxrss is in KiB and is the peak of the whole process so far, so it includes
  // whatever ran earlier in this test binary.
  rusage usage{};
  ASSERT_EQ(::getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(usage.ru_maxrss, 400 * 1024) << "peak resident memory of the test";
}

// Shared setup for the command tests. Members are built in the order they are declared, so the
// temporary home and the fake server exist before the invoker does, and they are destroyed after
// it.
class AgentCommands : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running without a server.
  void SetUp() override { ASSERT_TRUE(fake.running()) << fake.error(); }
  ControlPlaneSettings stored() { return read_control_plane_settings().value(); }
  // ASSERT_TRUE returns from the function it stands in, so this helper has to return void.
  void store(ControlPlaneSettings s) { ASSERT_TRUE(write_control_plane_settings(s)); }
  // The result holds either "ok" with the command's value or "error" with its message, and the
  // tests look up one of the two.
  Json call(std::string_view name, Json args = Json::object()) { return invoker->call(name, args); }

  test::TempHome home;
  test::FakeControlPlane fake;
  // The empty COMPUTERNAME is skipped as blank, so the device name is "devbox" on whatever machine
  // runs the tests.
  std::unique_ptr<test::Invoker> invoker =
      std::make_unique<test::Invoker>(std::map<std::string, std::string>{{"HOSTNAME", "devbox"}, {"COMPUTERNAME", ""}});
};

TEST_F(AgentCommands, CheckStoresTheAddressAndTheCheckTime) {
  // The fields are the address, the installation id, and the times of registration, last check,
  // last event sync and event sync baseline. The four times differ so that a mix-up between them
  // would be seen.
  store({"https://cp.old.example.com", "agent-1", 10, 11, 12, 13});
  // A session has to exist first, or its absence after the check would prove nothing.
  ASSERT_TRUE(write_desktop_auth_session(cp_test::session_for("user-1", "tok")));
  fake.route("GET", "/v1/capabilities", test::FakeResponse::json(200, cp_test::capabilities_json()));
  const std::uint64_t before = unix_timestamp();
  // The trailing slash is there to be removed: the result and the stored settings must hold the
  // address without it.
  auto r = call("control_plane_check", {{"apiUrl", fake.base_url() + "/"}});
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  const auto& settings = r["ok"]["settings"];
  EXPECT_EQ(settings["apiUrl"], fake.base_url());
  EXPECT_EQ(settings["installationId"], "agent-1");
  EXPECT_EQ(settings["registeredAt"], 10);
  // The time comes from the local clock in whole units, so a quick check can give the same value
  // as before the call.
  EXPECT_GE(settings["lastCheckedAt"].get<std::uint64_t>(), before);
  EXPECT_EQ(settings["lastEventSyncedAt"], 12);
  EXPECT_EQ(settings["eventSyncBaselineAt"], 13);
  EXPECT_EQ(r["ok"]["capabilities"]["persistence"]["mode"], "postgres");
  EXPECT_EQ(r["ok"]["capabilities"].contains("unknownKey"), false);
  EXPECT_EQ(stored().api_url, fake.base_url());
  // Another control plane's address: the session of the old one is gone.
  EXPECT_FALSE(fs::exists(home.data_dir() / "desktop-auth-session.json"));
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A session was stored when the command began, yet the request must not carry its token.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
}

TEST_F(AgentCommands, CheckFailuresChangeNothing) {
  store({fake.base_url(), "agent-1", 10, 11, 12, 13});
  const auto before = stored();
  // Everything here is valid except the mode "sqlite". A persistence object that is present gets
  // read strictly, although a missing one would be accepted.
  fake.route("GET", "/v1/capabilities",
             test::FakeResponse::json(
                 200, R"({"apiVersion":"1","supportsAgentRegistration":true,)"
                      R"("supportsAgentHeartbeat":true,"supportsAgentEventIngest":true,)"
                      R"("syncModes":[],"managedAiProviderModes":[],"integrations":[],)"
                      R"("persistence":{"mode":"sqlite","durable":true},)"
                      R"("dataBoundary":{"rawSourceCodeAccepted":true,"rawCommandOutputAccepted":true,"notes":[]}})"));
  auto r = call("control_plane_check");
  EXPECT_EQ(r["error"],
            "failed to parse control plane capabilities: unknown variant `sqlite`, expected one of `inMemory`, "
            "`postgres`, `unknown` at line 1 column 197");
  // The text after the colon is the "error" value of the JSON body, not the whole body.
  fake.route("GET", "/v1/capabilities", test::FakeResponse::json(404, R"({"error":"No such route"})"));
  EXPECT_EQ(call("control_plane_check")["error"],
            "Control plane capabilities check returned 404 Not Found: No such route");
  // With an empty body there is no detail and so no colon, and the VPN hint follows the status
  // directly. A 403 that explains itself would not get this hint.
  fake.route("GET", "/v1/capabilities", test::FakeResponse::text(403, ""));
  EXPECT_EQ(call("control_plane_check")["error"],
            "Control plane capabilities check returned 403 Forbidden The control-plane API refused this request. If "
            "you are using staging or production, connect the VPN and retry.");
  // A bad address in the arguments is refused, and the stored one stays in place.
  EXPECT_EQ(call("control_plane_check", {{"apiUrl", "ftp://x"}})["error"],
            "Control plane API URL must use http or https.");
  // With the server stopped the connection itself fails. The rest of the message depends on the
  // system, so only its start is compared.
  fake.stop();
  auto unreachable = call("control_plane_check");
  EXPECT_TRUE(unreachable["error"].get<std::string>().starts_with("failed to reach control plane: ")) << unreachable;
  // Covers all five failures above at once, including the last check time, which stays 11.
  EXPECT_EQ(stored(), before);
}

TEST_F(AgentCommands, RegisterSendsAGeneratedIdAndStoresTheAnswer) {
  // No installation id is stored, so the command has to generate one; the 5 and 6 must come
  // through the registration unchanged.
  store({fake.base_url(), std::nullopt, std::nullopt, std::nullopt, 5, 6});
  fake.route("GET", "/v1/capabilities", test::FakeResponse::json(200, cp_test::capabilities_json()));
  // The answer names a different id from the one sent, to show which of them gets stored.
  fake.route("POST", "/v1/agent-installations",
             test::FakeResponse::json(
                 200, R"({"accepted":true,"installationId":"agent-server-7","registeredAt":1700000123})"));
  const std::uint64_t before = unix_timestamp();
  auto r = call("control_plane_register");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["registration"],
            Json::parse(R"({"accepted":true,"installationId":"agent-server-7","registeredAt":1700000123})"));
  EXPECT_EQ(r["ok"]["capabilities"]["apiVersion"], "2026-06-01");
  auto s = stored();
  EXPECT_EQ(s.installation_id, "agent-server-7");
  EXPECT_EQ(s.registered_at, 1700000123u);
  EXPECT_GE(s.last_checked_at.value(), before);
  EXPECT_EQ(s.last_event_synced_at, 5u);
  EXPECT_EQ(s.event_sync_baseline_at, 6u);
  // The settings in the result must be the ones written to disk, key for key.
  EXPECT_EQ(r["ok"]["settings"], Json::parse(write_compact(s)));

  auto requests = fake.requests();
  // The capabilities request comes first, so the registration is requests[1].
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  auto body = Json::parse(requests[1].body);
  EXPECT_TRUE(std::regex_match(body["installationId"].get<std::string>(), std::regex("agent-linux-[0-9a-f]{16}")));
  EXPECT_EQ(body["deviceName"], "devbox");
  EXPECT_EQ(body["platform"], "linux");
  EXPECT_EQ(body["appVersion"], "0.1.1.2026061917");
  // Comparing the text, and not only the parsed values, also fixes the order of the keys and rules
  // out extra ones.
  EXPECT_EQ(requests[1].body,
            write_compact(AgentInstallationRegisterRequest{body["installationId"], "devbox",
                                                           AgentInstallationPlatform::linux, "0.1.1.2026061917"}));

  // A second registration sends the stored id as it is.
  fake.clear_requests();
  ASSERT_TRUE(call("control_plane_register").contains("ok"));
  // Index 1 is again the POST, after the capabilities request.
  EXPECT_EQ(Json::parse(fake.requests().at(1).body)["installationId"], "agent-server-7");
}

TEST_F(AgentCommands, RegisterRefusals) {
  store({fake.base_url(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  const auto before = stored();
  // The argument false gives the sample without support for agent registration.
  fake.route("GET", "/v1/capabilities", test::FakeResponse::json(200, cp_test::capabilities_json(false)));
  EXPECT_EQ(call("control_plane_register")["error"], "Control plane does not support agent registration.");
  EXPECT_EQ(fake.requests().size(), 1u);  // no registration request

  fake.route("GET", "/v1/capabilities", test::FakeResponse::json(200, cp_test::capabilities_json()));
  // The status is 200, so only the accepted flag can cause this refusal.
  fake.route("POST", "/v1/agent-installations",
             test::FakeResponse::json(200, R"({"accepted":false,"installationId":"x","registeredAt":1})"));
  EXPECT_EQ(call("control_plane_register")["error"], "Control plane rejected the agent registration.");
  // The missing key is noticed at the closing brace, the 38th character of the body, which is the
  // column in the message.
  fake.route("POST", "/v1/agent-installations",
             test::FakeResponse::json(200, R"({"accepted":true,"installationId":"x"})"));
  EXPECT_EQ(call("control_plane_register")["error"],
            "failed to parse control plane registration: missing field `registeredAt` at line 1 column 38");
  // A body that is not JSON is quoted as it stands after the status.
  fake.route("POST", "/v1/agent-installations", test::FakeResponse::text(500, "database down"));
  EXPECT_EQ(call("control_plane_register")["error"],
            "Control plane registration returned 500 Internal Server Error: database down");
  EXPECT_EQ(stored(), before);
  // Every attempt sent a generated id; none of them was stored.
  int posts = 0;
  // The list covers the whole test, so the capabilities requests are passed over.
  for (const auto& req : fake.requests()) {
    if (req.method != "POST") continue;
    ++posts;
    EXPECT_TRUE(std::regex_match(Json::parse(req.body)["installationId"].get<std::string>(),
                                 std::regex("agent-linux-[0-9a-f]{16}")));
  }
  // Three attempts got as far as the POST: the refused one, the unreadable answer and the 500. The
  // first stopped at the capabilities.
  EXPECT_EQ(posts, 3);
}

TEST_F(AgentCommands, Heartbeat) {
  // With no installation id the command must stop before it contacts the server.
  store({fake.base_url(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(call("control_plane_heartbeat")["error"], "Register this installation before sending a heartbeat.");
  EXPECT_TRUE(fake.requests().empty());

  // The stored check time of 200 is later than the 150 in the answer, so the test can tell that
  // the answer's value replaces it even when that moves the time back.
  store({fake.base_url(), "agent-1", 100, 200, std::nullopt, std::nullopt});
  fake.route("POST", "/v1/agent-heartbeats",
             test::FakeResponse::json(200, R"({"accepted":true,"installationId":"agent-1","lastSeenAt":150})"));
  auto r = call("control_plane_heartbeat");
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["heartbeat"], Json::parse(R"({"accepted":true,"installationId":"agent-1","lastSeenAt":150})"));
  EXPECT_EQ(stored().last_checked_at, 150u);  // the control plane's clock, earlier than ours
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);  // capabilities are not fetched
  EXPECT_EQ(requests[0].body, R"({"installationId":"agent-1","appVersion":"0.1.1.2026061917","status":"ready"})");

  // This exact detail text selects the advice to register again in place of the route's general
  // hint for a 404.
  fake.route("POST", "/v1/agent-heartbeats",
             test::FakeResponse::json(404, R"({"error":"Agent installation is not registered."})"));
  EXPECT_EQ(call("control_plane_heartbeat")["error"],
            "Control plane heartbeat returned 404 Not Found: Agent installation is not registered. Register this "
            "installation again, then retry.");
  // The same status without a body has no detail to match, so the hint comes from the heartbeat
  // route.
  fake.route("POST", "/v1/agent-heartbeats", test::FakeResponse::text(404, ""));
  EXPECT_EQ(call("control_plane_heartbeat")["error"],
            "Control plane heartbeat returned 404 Not Found The API may be an older build or the local in-memory "
            "registration may have been cleared. Run Check and Register, then retry.");
  fake.route("POST", "/v1/agent-heartbeats",
             test::FakeResponse::json(200, R"({"accepted":false,"installationId":"agent-1","lastSeenAt":1})"));
  EXPECT_EQ(call("control_plane_heartbeat")["error"], "Control plane rejected the agent heartbeat.");
  fake.route("POST", "/v1/agent-heartbeats", test::FakeResponse::json(200, R"({"accepted":true})"));
  EXPECT_EQ(call("control_plane_heartbeat")["error"],
            "failed to parse control plane heartbeat: missing field `installationId` at line 1 column 17");
  // The value from the one accepted heartbeat is still there after the four failures.
  EXPECT_EQ(stored().last_checked_at, 150u);
}

// The check's exchange under a short limit, its answer held back until the call has ended, so
// that only the limit can end it: the transport's message, and nothing stored. (The application's
// limit is the control plane's 8 seconds, checked with the request builder.)
TEST_F(AgentCommands, TheTimeLimitEndsASlowRequest) {
  store({fake.base_url(), std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  auto slow = test::FakeResponse::json(200, cp_test::capabilities_json());
  // The fake keeps the answer under this name until release() is called with it.
  slow.hold = "answer";
  fake.route("GET", "/v1/capabilities", slow);
  // The function is called directly, not through the invoker, because the command itself has no
  // argument for the limit.
  AppState state;
  auto r = control_plane_check_within(state, std::nullopt, std::chrono::milliseconds(200));
  // Released before the assertions, since a failing ASSERT would leave the test with the answer
  // still held.
  fake.release("answer");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("failed to reach control plane: ")) << r.error();
  EXPECT_NE(r.error().find("timed out after 200 ms"), std::string::npos) << r.error();
  EXPECT_EQ(stored().last_checked_at, std::nullopt);
  EXPECT_EQ(duration_text(kControlPlaneTimeout), "8 seconds");
}

}  // namespace
}  // namespace bv
