/*
 * Exercises the activity sync from the pure id helpers up to whole runs against a fake HTTP
 * server. The fixture stores settings that point at the server, and most tests append audit
 * events, call the sync command through the invoker, then compare three things: the JSON result,
 * the recorded requests and the state file on disk. Recorded requests pile up until posted_ids()
 * or clear_requests() empties them, so the order of those calls decides what a later count covers.
 */
#include "desktop/control_plane/event_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <thread>

#include "core/text.hpp"
#include "desktop/control_plane/settings.hpp"
#include "tests/support/control_plane_samples.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/audit.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(EventSyncIds, ScopeEnvelopeIdAndDedupe) {
  ControlPlaneSettings s{"https://cp.example.com", "agent-1", 1700000000, {}, {}, {}};
  // The scope text holds NUL bytes, so the length is given by hand: 22 + 1 + 7 + 1 + 10 = 41. The
  // literal is split before the digits because "\0" followed by "17" would be read as the single
  // octal escape \017.
  EXPECT_EQ(control_plane_event_sync_state_scope(s, "agent-1"),
            fnv1a64_hex(std::string("https://cp.example.com\0agent-1\0"
                                    "1700000000",
                                    41)));
  // With no registration time and an empty installation id the separators stay and the time
  // becomes "0": 22 + 1 + 0 + 1 + 1 = 25 bytes.
  s.registered_at.reset();
  EXPECT_EQ(control_plane_event_sync_state_scope(s, ""), fnv1a64_hex(std::string("https://cp.example.com\0\0"
                                                                                 "0",
                                                                                 25)));
  EXPECT_EQ(control_plane_event_sync_state_scope(s, "").size(), 16u);

  AuditEvent e{"plan-ws-1-77", AuditEventKind::planDrafted, "ws-1", {}, {}, "m", 1234};
  EXPECT_EQ(agent_event_envelope_id("agent-1", e), "evt-agent-1-" + fnv1a64_hex("plan-ws-1-77:1234"));

  std::vector<std::string> ids = {"a", "b", "a", "c", "b"};
  dedupe_recent_sync_ids(ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));
  ids.clear();
  for (int i = 0; i < 1003; ++i) ids.push_back("id-" + std::to_string(i));
  ids.insert(ids.begin() + 5, "id-1000");  // a repeat, removed before the cap
  dedupe_recent_sync_ids(ids);
  // The 1,004 entries hold 1,003 different ids, so the cap drops id-0 to id-2. The early id-1000
  // is the occurrence that stays, hence its place right after id-3 and id-4. Capping first would
  // have left only 999 different ids.
  ASSERT_EQ(ids.size(), 1000u);
  EXPECT_EQ(ids.front(), "id-3");
  EXPECT_EQ(ids[2], "id-1000");
  EXPECT_EQ(ids.back(), "id-1002");
}

// The eventId is the same for each post and matches no audit event, so the tests also show that
// the sync records the ids it sent and not the ones in the replies.
constexpr std::string_view kAccepted = R"({"accepted":true,"eventId":"stored-1","storedAt":1})";
constexpr std::string_view kRefused = R"({"accepted":false,"eventId":"stored-1","storedAt":1})";

// Members are built in the order of declaration and destroyed in reverse, so the temporary home
// exists before the server and the invoker and outlives both.
class EventSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.running()) << fake.error();
    // The last three fields stay empty, so no baseline holds events back unless a test sets one.
    settings = {fake.base_url(), "agent-1", 1700000000, std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(write_control_plane_settings(settings));
    fake.route("GET", "/v1/capabilities", test::FakeResponse::json(200, cp_test::capabilities_json()));
    fake.route("POST", "/v1/agent-events", test::FakeResponse::json(200, std::string(kAccepted)));
  }

  static AuditEvent event(std::string id, std::uint64_t at, std::optional<std::string> ws = std::nullopt) {
    return AuditEvent{
        std::move(id), AuditEventKind::actionQueued, std::move(ws), std::nullopt, "action-1", "queued", at};
  }
  // The command answers with an object that has either an "ok" or an "error" member.
  Json sync(Json args = Json::object()) { return invoker.call("control_plane_sync_events", args); }
  // The audit event ids of the envelopes posted since the last clear, in order.
  std::vector<std::string> posted_ids() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests())
      if (r.method == "POST") out.push_back(Json::parse(r.body)["event"]["id"]);
    // Also drops the recorded GET requests. Some tests call this function just for that effect, so
    // that the next check sees a single run.
    fake.clear_requests();
    return out;
  }
  // Computed from the fixture's own settings, so it doesn't follow a run that was given another
  // address.
  fs::path state_file() {
    return home.data_dir() / "control-plane-event-sync" /
           (control_plane_event_sync_state_scope(settings, "agent-1") + ".json");
  }

  test::TempHome home;
  test::FakeControlPlane fake;
  test::Invoker invoker;
  ControlPlaneSettings settings;
};

TEST_F(EventSync, SendsFiftyOldestFirstAndNeverAnAcceptedOneAgain) {
  // 37 and 120 share no factor, so the times 1000 to 1119 each occur once, but out of order: e0
  // has 1000, e1 has 1037 and e13 has 1001. Sending in the order of the log would fail the checks
  // below.
  std::vector<AuditEvent> events;
  for (int i = 0; i < 120; ++i)
    events.push_back(event("e" + std::to_string(i), 1000 + static_cast<unsigned>((i * 37) % 120)));
  ASSERT_TRUE(append_audit_events(events));
  std::vector<AuditEvent> by_time = events;
  std::stable_sort(by_time.begin(), by_time.end(), [](auto& a, auto& b) { return a.created_at < b.created_at; });
  auto ids_of = [&](size_t from, size_t to) {
    std::vector<std::string> out;
    for (size_t i = from; i < to; ++i) out.push_back(by_time[i].id);
    return out;
  };

  auto r = sync();
  ASSERT_TRUE(r.contains("ok")) << r.dump();
  EXPECT_EQ(r["ok"]["attempted"], 50);
  EXPECT_EQ(r["ok"]["accepted"], 50);
  EXPECT_EQ(r["ok"]["remainingUnsynced"], 70);
  EXPECT_EQ(r["ok"]["syncedEventIds"].get<std::vector<std::string>>(), ids_of(0, 50));
  // The time comes from the clock of the run, so the result supplies the value that settings,
  // envelope and state file must share.
  const std::uint64_t synced_at = r["ok"]["syncedAt"];
  EXPECT_EQ(r["ok"]["settings"]["lastCheckedAt"], synced_at);
  EXPECT_EQ(r["ok"]["settings"]["lastEventSyncedAt"], synced_at);
  EXPECT_EQ(read_control_plane_settings().value().last_event_synced_at, synced_at);

  auto requests = fake.requests();
  // One capabilities check and 50 single posts; events aren't bundled into one request.
  ASSERT_EQ(requests.size(), 51u);
  EXPECT_EQ(requests[0].path, "/v1/capabilities");
  const auto& first = by_time[0];
  EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
  // Compared as text and not as parsed JSON, which pins the member order, the null for a missing
  // workspace and the compact form.
  EXPECT_EQ(requests[1].body,
            R"({"id":")" + agent_event_envelope_id("agent-1", first) +
                R"(","schemaVersion":1,"installationId":"agent-1","workspaceId":null,"event":)" + write_compact(first) +
                R"(,"redaction":{"rawSourceCodeIncluded":false,"rawCommandOutputIncluded":false},"emittedAt":)" +
                std::to_string(synced_at) + "}");
  EXPECT_EQ(posted_ids(), ids_of(0, 50));

  auto state = read_text<ControlPlaneEventSyncState>(test::read_file(state_file())).value();
  EXPECT_EQ(state.synced_event_ids, ids_of(0, 50));
  EXPECT_EQ(state.last_synced_at, synced_at);

  // Nothing was appended in between, so the second run picks the next 50 only because it reads the
  // stored ids.
  r = sync();
  EXPECT_EQ(r["ok"]["remainingUnsynced"], 20);
  EXPECT_EQ(posted_ids(), ids_of(50, 100));
  r = sync();
  EXPECT_EQ(r["ok"]["attempted"], 20);
  EXPECT_EQ(r["ok"]["remainingUnsynced"], 0);
  EXPECT_EQ(posted_ids(), ids_of(100, 120));
  // A run with nothing to send is a success and must not empty the id list: the file still holds
  // all 120 ids.
  r = sync();
  EXPECT_EQ(r["ok"]["attempted"], 0);
  EXPECT_EQ(r["ok"]["syncedEventIds"], Json::array());
  EXPECT_TRUE(posted_ids().empty());
  EXPECT_EQ(read_text<ControlPlaneEventSyncState>(test::read_file(state_file())).value().synced_event_ids.size(), 120u);
}

TEST_F(EventSync, AFailureSavesNothingAndTheNextRunResendsUnderTheSameIds) {
  std::vector<AuditEvent> events;
  for (int i = 0; i < 5; ++i) events.push_back(event("e" + std::to_string(i), 100 + static_cast<unsigned>(i)));
  ASSERT_TRUE(append_audit_events(events));
  const auto before = read_control_plane_settings().value();
  auto ok = test::FakeResponse::json(200, std::string(kAccepted));
  // The third post fails. The last answer in the sequence goes on serving, which covers the five
  // posts of the second run.
  fake.route_sequence("POST", "/v1/agent-events", {ok, ok, test::FakeResponse::json(500, R"({"error":"boom"})"), ok});
  EXPECT_EQ(sync()["error"], "Control plane event sync returned 500 Internal Server Error: boom");
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 4u);  // capabilities and three envelopes
  // Two events were accepted before the failure, yet neither the state file nor the settings show
  // a trace of the run.
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_EQ(read_control_plane_settings().value(), before);

  fake.clear_requests();
  auto r = sync();
  ASSERT_TRUE(r.contains("ok")) << r;
  auto again = fake.requests();
  ASSERT_EQ(again.size(), 6u);
  // Index 0 is the capabilities check. An envelope id is built from the installation and the event
  // alone, so a later run arrives at the same one.
  for (size_t i = 1; i <= 3; ++i) EXPECT_EQ(Json::parse(again[i].body)["id"], Json::parse(sent[i].body)["id"]);

  fake.route("POST", "/v1/agent-events",
             test::FakeResponse::json(404, R"({"error":"Agent installation is not registered."})"));
  // The previous run left nothing pending, so a new event is needed to cause a post at all.
  ASSERT_TRUE(append_audit_event(event("late", 200)));
  EXPECT_EQ(sync()["error"],
            "Control plane event sync returned 404 Not Found: Agent installation is not registered. Register this "
            "installation again, then retry.");
  // "late" is still pending after the 404 and is posted again here. The reply is 17 characters
  // long, and the parser misses the field at its closing brace.
  fake.route("POST", "/v1/agent-events", test::FakeResponse::json(200, R"({"accepted":true})"));
  EXPECT_EQ(sync()["error"], "failed to parse event sync response: missing field `eventId` at line 1 column 17");
}

TEST_F(EventSync, ARefusedEventStaysPending) {
  ASSERT_TRUE(append_audit_events({event("a", 1), event("b", 2), event("c", 3)}));
  auto ok = test::FakeResponse::json(200, std::string(kAccepted));
  // The refusal comes in the middle to show that the run goes on to "c" after it.
  fake.route_sequence("POST", "/v1/agent-events", {ok, test::FakeResponse::json(200, std::string(kRefused)), ok});
  auto r = sync();
  EXPECT_EQ(r["ok"]["attempted"], 3);
  EXPECT_EQ(r["ok"]["accepted"], 2);
  EXPECT_EQ(r["ok"]["syncedEventIds"], Json::parse(R"(["a","c"])"));
  posted_ids();
  fake.route("POST", "/v1/agent-events", ok);
  r = sync();
  EXPECT_EQ(r["ok"]["syncedEventIds"], Json::parse(R"(["b"])"));
  EXPECT_EQ(posted_ids(), (std::vector<std::string>{"b"}));
}

TEST_F(EventSync, WorkspaceFilterAndBaseline) {
  ASSERT_TRUE(append_audit_events({event("none", 10), event("ws1-old", 5, "ws-1"), event("ws1", 20, "ws-1"),
                                   event("ws2", 30, "ws-2"), event("at-baseline", 10, "ws-1")}));
  // The baseline is inclusive: "at-baseline" with time 10 is sent, "ws1-old" with time 5 is not.
  settings.event_sync_baseline_at = 10;
  ASSERT_TRUE(write_control_plane_settings(settings));
  // The spaces around the id are trimmed before it is compared.
  auto r = sync({{"workspaceId", " ws-1 "}});
  EXPECT_EQ(r["ok"]["syncedEventIds"], Json::parse(R"(["at-baseline","ws1"])")) << r;
  posted_ids();
  // "ws1" and "at-baseline" went out in the first run, so the two events left are those the filter
  // had held back.
  r = sync({{"workspaceId", "   "}});  // blank: no filter
  EXPECT_EQ(r["ok"]["syncedEventIds"], Json::parse(R"(["none","ws2"])")) << r;
}

TEST_F(EventSync, TheStateKeepsTheLatestThousandIds) {
  ControlPlaneEventSyncState state;
  for (int i = 0; i < 999; ++i) state.synced_event_ids.push_back("old-" + std::to_string(i));
  // The list has 1,000 entries but 999 different ids. Three new ones make 1,002, so old-0 and
  // old-1 fall out and old-2 becomes the first.
  state.synced_event_ids.push_back("old-3");
  ASSERT_TRUE(write_control_plane_event_sync_state(control_plane_event_sync_state_scope(settings, "agent-1"), state));
  ASSERT_TRUE(append_audit_events({event("n1", 1), event("n2", 2), event("n3", 3)}));
  ASSERT_TRUE(sync().contains("ok"));
  auto stored = read_text<ControlPlaneEventSyncState>(test::read_file(state_file())).value();
  ASSERT_EQ(stored.synced_event_ids.size(), 1000u);
  EXPECT_EQ(stored.synced_event_ids.front(), "old-2");
  EXPECT_EQ(std::count(stored.synced_event_ids.begin(), stored.synced_event_ids.end(), "old-3"), 1);
  EXPECT_EQ(stored.synced_event_ids.back(), "n3");
}

TEST_F(EventSync, RefusalsBeforeAnythingIsSent) {
  ASSERT_TRUE(append_audit_event(event("a", 1)));
  auto unregistered = settings;
  unregistered.installation_id.reset();
  ASSERT_TRUE(write_control_plane_settings(unregistered));
  EXPECT_EQ(sync()["error"], "Register this installation before syncing activity.");
  // The missing registration is noticed before the capabilities check, so the server sees no
  // request.
  EXPECT_TRUE(fake.requests().empty());

  ASSERT_TRUE(write_control_plane_settings(settings));
  fake.route("GET", "/v1/capabilities", test::FakeResponse::json(200, cp_test::capabilities_json(true, false)));
  EXPECT_EQ(sync()["error"], "Control plane does not support agent event ingest.");
  EXPECT_EQ(fake.requests().size(), 1u);

  fake.route("GET", "/v1/capabilities", test::FakeResponse::json(200, cp_test::capabilities_json()));
  // A state file that can't be parsed stops the run. Taking it for an empty state would send
  // accepted events again.
  test::write_file(state_file(), R"({"lastSyncedAt":1})");
  EXPECT_EQ(sync()["error"],
            "failed to parse control plane sync state: missing field `syncedEventIds` at line 1 column 18");
  // Requests weren't cleared since the previous case, so this counts one more capabilities check
  // and still no post.
  EXPECT_EQ(fake.requests().size(), 2u);
}

// Two runs started together would read the same sync state; the second must wait for the
// first and then find nothing left to send.
TEST_F(EventSync, RunsAtTheSameTimeNeverSendAnEventTwice) {
  ASSERT_TRUE(append_audit_events({event("a", 1), event("b", 2), event("c", 3), event("d", 4)}));
  auto slow = test::FakeResponse::json(200, std::string(kAccepted));
  // Four posts of 60 ms or more keep the first run busy long enough for the second to start
  // meanwhile.
  slow.delay = std::chrono::milliseconds(60);
  fake.route("POST", "/v1/agent-events", slow);
  // Both threads share this one state and call the function directly, without the invoker.
  AppState state;
  // Both slots start as errors, so a run that never wrote its result would fail the assertions.
  std::expected<ControlPlaneEventSyncResult, std::string> results[2] = {std::unexpected(""), std::unexpected("")};
  {
    // The threads join at the end of this block, so the results are read only after both runs have
    // finished.
    std::jthread first([&] { results[0] = control_plane_sync_events(state, std::nullopt, std::nullopt); });
    std::jthread second([&] { results[1] = control_plane_sync_events(state, std::nullopt, std::nullopt); });
  }
  ASSERT_TRUE(results[0]) << results[0].error();
  ASSERT_TRUE(results[1]) << results[1].error();
  // Either thread may go first, so only the sum is fixed. The sorted list below would show an
  // event posted twice.
  EXPECT_EQ(results[0]->accepted + results[1]->accepted, 4u);
  auto posted = posted_ids();
  std::sort(posted.begin(), posted.end());
  EXPECT_EQ(posted, (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(EventSync, AnotherAddressIsStoredAndStartsAFreshScope) {
  ASSERT_TRUE(append_audit_events({event("a", 1), event("b", 2)}));
  ASSERT_TRUE(sync().contains("ok"));
  posted_ids();
  // The same control plane under another spelling of its address: a new scope.
  const std::string other = "HTTP://127.0.0.1:" + std::to_string(fake.port());
  // The trailing slash is removed but the upper-case scheme stays. The scope is a hash of the
  // address text, so this spelling starts with no accepted ids and both events are posted again.
  auto r = sync({{"apiUrl", other + "/"}});
  ASSERT_TRUE(r.contains("ok")) << r;
  EXPECT_EQ(r["ok"]["settings"]["apiUrl"], other);
  EXPECT_EQ(read_control_plane_settings().value().api_url, other);
  EXPECT_EQ(posted_ids(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace bv
