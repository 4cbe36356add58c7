/*
 * Checks the control plane client from its text functions out to whole exchanges. Address joining
 * and error wording are tested on plain values; the session guard works on settings and session
 * files in a temporary data directory; complete calls go to a fake server that records what it
 * receives. Tests that expect a user-scoped request to get past the guard against the fake server
 * must first store the server's address as the settings' API address, because the guard compares
 * the two. Messages are mostly compared in full, so a change of wording in the client shows up
 * here.
 */
#include "desktop/control_plane/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "desktop/control_plane/session.hpp"
#include "desktop/control_plane/settings.hpp"
#include "tests/support/control_plane_samples.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/route_messages.hpp"
#include "tests/support/temp_data_dir.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;

TEST(ControlPlaneEndpoint, JoinsRoutesBelowTheBaseAddress) {
  struct Case {
    std::string_view base, route, expected;
  };
  // The rows vary the slashes at the seam: none, one or several on either side give exactly one.
  // The last row shows that the base is normalised as a URL and not merely pasted: the host
  // becomes lowercase, and port 443 disappears because it is the default of https.
  const Case ok[] = {
      {"http://127.0.0.1:8787", "v1/capabilities", "http://127.0.0.1:8787/v1/capabilities"},
      {"http://127.0.0.1:8787/", "v1/capabilities", "http://127.0.0.1:8787/v1/capabilities"},
      {"https://cp.example.com/api///", "/v1/capabilities", "https://cp.example.com/api/v1/capabilities"},
      {"https://cp.example.com/api", "///v1/agent-events", "https://cp.example.com/api/v1/agent-events"},
      {"https://CP.example.com:443/api", "v1/x", "https://cp.example.com/api/v1/x"},
  };
  for (const auto& c : ok) {
    auto r = control_plane_endpoint(c.base, c.route);
    // Stops the test on a failure, since dereferencing an expected that holds an error is
    // undefined.
    ASSERT_TRUE(r) << c.base << " " << c.route << ": " << r.error();
    EXPECT_EQ(*r, c.expected);
  }
  EXPECT_EQ(control_plane_endpoint("nope", "v1/x").error(),
            "Control plane API URL is invalid: relative URL without a base");
  EXPECT_EQ(control_plane_endpoint("http://exa mple.com", "v1/x").error(),
            "Control plane API URL is invalid: invalid domain character");
  // A route that is itself an absolute URL would replace the base under ordinary URL resolution,
  // so the request would go to another host. It has to be refused rather than joined.
  EXPECT_EQ(control_plane_endpoint("https://cp.example.com/api", "http://elsewhere.example/v1/x").error(),
            "failed to build control plane endpoint: the route leaves the control plane address");
}

TEST(ControlPlaneErrorDetail, TakesTheErrorTextOrTheWholeBody) {
  struct Case {
    std::string body;
    std::optional<std::string> detail;
  };
  // Longer than any limit a shortened message would have here: the expected detail is all 3000
  // characters, so the detail is not truncated.
  const std::string long_text(3000, 'x');
  // HTML is recognised by its tags in any letter case, even after other text, but only near the
  // start: the row with 600 letters puts its tag past character 512 and keeps the whole body. The
  // JSON rows show that a usable `error` comes back with its spaces intact ("  spaced  "), while a
  // blank, missing or numeric one falls back to the whole body. Plain text is trimmed.
  const Case cases[] = {
      {"", std::nullopt},
      {"  \n\t ", std::nullopt},
      {"<!DOCTYPE html><html><body>Forbidden</body></html>", std::nullopt},
      {"  <HTML><p>x</p></HTML>", std::nullopt},
      {"Gateway <head></head>", std::nullopt},
      {"text then <BODY class=x>", std::nullopt},
      {"<TITLE>Oops</TITLE>", std::nullopt},
      {std::string(600, 'a') + "<title>", std::string(600, 'a') + "<title>"},  // beyond the first 512 characters
      {R"( {"error":"Agent installation is not registered."} )", "Agent installation is not registered."},
      {R"({"error":"  spaced  ","code":7})", "  spaced  "},
      {R"({"error":"   "})", R"({"error":"   "})"},
      {R"({"message":"no error key"})", R"({"message":"no error key"})"},
      {R"({"error":5})", R"({"error":5})"},
      {"  plain failure\n", "plain failure"},
      {long_text, long_text},
  };
  // The start of the body is enough to tell which row failed without printing thousands of
  // characters again.
  for (const auto& c : cases) EXPECT_EQ(control_plane_error_detail(c.body), c.detail) << c.body.substr(0, 60);
}

// Builds an answer by hand, so that the message tests need neither a server nor a transfer.
http::Response response(long status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TEST(ControlPlaneResponseError, MessagesAndHints) {
  namespace r = control_plane_routes;
  // A route whose label sounds like one with a hint has none unless it declares it.
  constexpr ControlPlaneRoute lookalike{"GET", "v1/x", "github app connection", "{}", "{}"};
  // Its hint must appear for a 404 and stay out of the 500 and 403 rows below, which shows that a
  // route's hint belongs to that one status.
  constexpr ControlPlaneRoute own_hint{"GET", "v1/x", "Some route", "{}", "{}", "Its own hint."};
  struct Case {
    long status;
    std::string body;
    ControlPlaneRoute route;
    std::string expected;
  };
  const std::string long_text(2000, 'y');
  // The detail about an unregistered installation brings its own advice: it displaces the
  // heartbeat route's hint and also appears for event sync, which declares none. A 403 gets the
  // VPN hint only when the body yields no detail, and an HTML page counts as no detail. Status 599
  // has no standard reason phrase, so a placeholder stands in. The byte ff is not valid UTF-8 and
  // comes out as the three bytes of the replacement character, ef bf bd.
  const Case cases[] = {
      {404, R"({"error":"Agent installation is not registered."})", r::agent_heartbeat,
       "Control plane heartbeat returned 404 Not Found: Agent installation is not registered. Register this "
       "installation again, then retry."},
      {404, "", r::agent_heartbeat,
       "Control plane heartbeat returned 404 Not Found The API may be an older build or the local in-memory "
       "registration may have been cleared. Run Check and Register, then retry."},
      {404, R"({"error":"Agent installation is not registered."})", r::agent_event_ingest,
       "Control plane event sync returned 404 Not Found: Agent installation is not registered. Register this "
       "installation again, then retry."},
      {404, R"({"error":"Not here"})", r::capabilities,
       "Control plane capabilities check returned 404 Not Found: Not here"},
      {404, "", lookalike, "github app connection returned 404 Not Found"},
      {404, "missing", own_hint, "Some route returned 404 Not Found: missing Its own hint."},
      {500, "", own_hint, "Some route returned 500 Internal Server Error"},
      {403, "", r::capabilities,
       "Control plane capabilities check returned 403 Forbidden The control-plane API refused this request. If you "
       "are using staging or production, connect the VPN and retry."},
      {403, "<html><body>Denied</body></html>", own_hint,
       "Some route returned 403 Forbidden The control-plane API refused this request. If you are using staging or "
       "production, connect the VPN and retry."},
      {403, R"({"error":"Not a tester"})", r::agent_event_list,
       "Control plane activity monitor returned 403 Forbidden: Not a tester"},
      {500, "  " + long_text + "  ", r::agent_registration,
       "Control plane registration returned 500 Internal Server Error: " + long_text},
      {401, R"({"error":"Session revoked"})", r::agent_installation_list,
       "Control plane installation monitor returned 401 Unauthorized: Session revoked"},
      {599, "", r::agent_heartbeat, "Control plane heartbeat returned 599 <unknown status code>"},
      {502, std::string("bad \xff byte"), r::desktop_session_exchange,
       "Desktop session exchange returned 502 Bad Gateway: bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(control_plane_response_error(response(c.status, c.body), c.route), c.expected) << c.route.label;
}

// Googletest builds a new fixture object for each test, so every test starts with its own data
// directory, and a session left by one cannot satisfy the guard in another.
class SessionGuardTest : public ::testing::Test {
 protected:
  test::TempDataDir home;
  // Has to name the same file as the session code uses: the tests plant broken content there,
  // remove it, and look for its deletion by the guard.
  fs::path session_file() const { return home.data_dir() / "desktop-auth-session.json"; }
  // Runs the guard alone and sends nothing. The default address matters: the Messages test stores
  // no settings yet expects one request to pass, so it must match the API address that applies
  // without a settings file.
  std::expected<http::Request, std::string> guard(std::string_view user_id,
                                                  std::string url = "http://127.0.0.1:8787/v1/x") {
    return with_desktop_session(control_plane_client("GET", std::move(url)), user_id);
  }
};

TEST_F(SessionGuardTest, Messages) {
  // The user id is checked before the file is read.
  test::write_file(session_file(), "not json");
  // The file is unreadable at this point, yet the complaint is about the user id, which proves the
  // order of the two checks. The next line gives a real id and reaches the broken file.
  EXPECT_EQ(guard("   ").error(), "user id cannot be empty");
  EXPECT_TRUE(guard("user-1").error().starts_with("failed to parse desktop auth session: "));

  fs::remove(session_file());
  EXPECT_EQ(guard("user-1").error(), "No desktop session is available. Sign in again.");

  // The stored id has spaces on both sides and the id asked for below has one in front. They still
  // match, so both are trimmed before the comparison.
  ASSERT_TRUE(write_desktop_auth_session(cp_test::session_for(" user-1 ", "tok")));
  EXPECT_EQ(guard("user-2").error(), "Desktop session does not match this account. Sign in again.");
  auto ok = guard(" user-1");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(http::header_value(ok->headers, "Authorization"), "Bearer tok");
  // The guard adds a header to the request it is given and must hand back the rest, such as the
  // time limit, unchanged.
  EXPECT_EQ(ok->timeout, kControlPlaneTimeout);
}

TEST_F(SessionGuardTest, AnExpiredOrUnsendableSessionIsDeleted) {
  auto expired = cp_test::session_for("user-1", "tok");
  // The expiry second itself already counts as expired. The clock only has to stand still or move
  // on before the guard runs, so the result does not depend on the speed of the test.
  expired.session_expires_at = unix_timestamp();  // this very second
  // Besides the expired session, two tokens cannot be sent: one contains a line break, which would
  // end the Authorization header and begin another, and one is blank. Both get the same message
  // and treatment as an expired session.
  for (const auto& s :
       {expired, cp_test::session_for("user-1", "tok\r\nX-Evil: 1"), cp_test::session_for("user-1", " ")}) {
    // Written anew in each round, because the guard deletes the file in the round before.
    ASSERT_TRUE(write_desktop_auth_session(s));
    EXPECT_EQ(guard("user-1").error(), "Desktop session has expired. Sign in again.");
    EXPECT_FALSE(fs::exists(session_file()));
  }
}

TEST_F(SessionGuardTest, TheTokenGoesOnlyToTheStoredControlPlane) {
  // The guard compares a request's address with this stored one, so it is set before any request
  // is checked.
  ASSERT_TRUE(write_control_plane_settings({"https://cp.example.com/api", {}, {}, {}, {}, {}}));
  ASSERT_TRUE(write_desktop_auth_session(cp_test::session_for("user-1", "tok")));
  EXPECT_TRUE(guard("user-1", "https://cp.example.com/api/v1/x"));
  EXPECT_EQ(guard("user-1", "https://elsewhere.example.com/api/v1/x").error(),
            "Desktop session belongs to another control plane. Sign in again.");
  // The same host over http instead of https is another control plane too; otherwise the token
  // would travel unencrypted.
  EXPECT_EQ(guard("user-1", "http://cp.example.com/api/v1/x").error(),
            "Desktop session belongs to another control plane. Sign in again.");
  // Unlike an expired session, a refused address leaves the file in place, because the session is
  // still good for its own control plane.
  EXPECT_TRUE(fs::exists(session_file()));
}

// The smallest answer record, with one required field. Using it instead of a real result type
// keeps these tests about the exchange: `value` missing from the answer must give a parse failure.
struct Echo {
  std::string value;
  static constexpr std::string_view record_name = "Echo";
  static constexpr auto fields() { return std::tuple{req("value", &Echo::value)}; }
};

// A user-scoped route as a subsystem above declares one.
constexpr ControlPlaneRoute kTaskClaim{"POST", "v1/integrations/github/project-tasks/claim", "GitHub task claim",
                                       "failed to claim GitHub task: {}", "failed to parse GitHub task claim: {}"};
// Used by the test of the failed guard, so its transport and parse messages should not appear
// there: the guard's message is returned as it is.
constexpr ControlPlaneRoute kRepositories{"GET", "v1/integrations/github/repositories", "GitHub repository list",
                                          "failed to load GitHub repositories: {}",
                                          "failed to parse GitHub repository list: {}"};

TEST(ControlPlaneCall, SendsTheRequestAsTheRouteSays) {
  test::TempDataDir home;
  test::FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  // Without this the guard would see a request to an address other than the stored one and refuse
  // it before sending.
  ASSERT_TRUE(write_control_plane_settings({fake.base_url(), {}, {}, {}, {}, {}}));
  ASSERT_TRUE(write_desktop_auth_session(cp_test::session_for("user-1", "tok-1")));
  // The extra key `other` must not disturb reading the answer as an Echo.
  fake.route("POST", "/v1/integrations/github/project-tasks/claim",
             test::FakeResponse::json(200, R"({"value":"claimed","other":1})"));
  // The trailing slash on the address and the space and ampersand in the query value are
  // deliberate: the first must not double the slash in the path, the second must not split the
  // query into two pairs.
  auto r = control_plane_call<Echo>({.api_url = fake.base_url() + "/",
                                     .route = kTaskClaim,
                                     .query = {{"userId", " user 1&x"}},
                                     .json_body = R"({"userId":"user-1"})",
                                     .user_id = "user-1"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->value, "claimed");
  auto requests = fake.requests();
  // Checked before the elements are indexed, and also proof that the call was sent once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // Form encoding turns each space into a plus sign and the ampersand into %26, so " user 1&x"
  // arrives as "+user+1%26x".
  EXPECT_EQ(requests[0].target, "/v1/integrations/github/project-tasks/claim?userId=+user+1%26x");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
  EXPECT_EQ(requests[0].body, R"({"userId":"user-1"})");
}

TEST(ControlPlaneCall, FailedGuardSendsNothing) {
  test::TempDataDir home;
  test::FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  ASSERT_TRUE(write_control_plane_settings({fake.base_url(), {}, {}, {}, {}, {}}));
  auto r = control_plane_call<Echo>(
      {.api_url = fake.base_url(), .route = kRepositories, .user_id = "user-1"});
  EXPECT_EQ(r.error(), "No desktop session is available. Sign in again.");
  // The last argument makes a session that is already out of date, so the second call fails at a
  // later check of the guard than the first.
  ASSERT_TRUE(write_desktop_auth_session(cp_test::session_for("user-1", "tok", 0)));
  r = control_plane_call<Echo>(
      {.api_url = fake.base_url(), .route = kRepositories, .user_id = "user-1"});
  EXPECT_EQ(r.error(), "Desktop session has expired. Sign in again.");
  // Covers both calls: neither the missing nor the expired session let a request out.
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ControlPlaneCall, RefusedUnreadableAndUnreachable) {
  test::TempDataDir home;
  test::FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  // One call is reused throughout, while the fake server's answer for the route is replaced
  // between the checks.
  const ControlPlaneCall call{.api_url = fake.base_url(), .route = control_plane_routes::capabilities};
  fake.route("GET", "/v1/capabilities", test::FakeResponse::json(503, R"({"error":"Maintenance"})"));
  EXPECT_EQ(control_plane_call<Echo>(call).error(),
            "Control plane capabilities check returned 503 Service Unavailable: Maintenance");
  // Valid JSON with a success status, but without the required field. The error is placed at the
  // closing brace, the 13th character of the body, where the object ends without `value`.
  fake.route("GET", "/v1/capabilities", test::FakeResponse::json(200, R"({"other":"x"})"));
  EXPECT_EQ(control_plane_call<Echo>(call).error(),
            "failed to parse control plane capabilities: missing field `value` at line 1 column 13");
  fake.route("GET", "/v1/capabilities", test::FakeResponse::text(200, "not json"));
  EXPECT_TRUE(control_plane_call<Echo>(call).error().starts_with("failed to parse control plane capabilities: "));
  // With the server gone the same call fails in the transport. Only the start of the message is
  // compared, since the rest is the transport's own description.
  fake.stop();
  auto unreachable = control_plane_call<Echo>(call);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("failed to reach control plane: ")) << unreachable.error();
}

TEST(ControlPlaneCall, AnswersBeyondTheBodyCapFailWithTheTransportMessage) {
  EXPECT_EQ(kControlPlaneMaxBodyBytes, 16u * 1024 * 1024);
  test::TempDataDir home;
  test::FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  test::FakeResponse endless = test::FakeResponse::text(200, "");
  endless.endless = true;
  // An endless body with status 500 must also end at the cap, and the cap's message wins over the
  // message for a refused status.
  test::FakeResponse refused_endless = endless;
  refused_endless.status = 500;
  test::FakeResponse oversized = test::FakeResponse::text(200, "x");
  // One byte over the cap, the smallest body that has to fail.
  oversized.repeat = kControlPlaneMaxBodyBytes + 1;
  // A chunked answer announces no total length, so the cap can only be enforced by counting the
  // bytes as they arrive.
  test::FakeResponse oversized_chunked = oversized;
  oversized_chunked.chunked = true;
  // The cap, not the clock, must end these answers, however long a loaded machine takes to read
  // 16 MiB: the call has no time limit. An endless answer sends no more after 64 MiB and never
  // ends, so a client whose cap failed would wait there (with bounded memory) rather than pass.
  const ControlPlaneCall call{.api_url = fake.base_url(),
                              .route = control_plane_routes::capabilities,
                              .timeout = std::chrono::milliseconds(0)};
  for (const auto& response : {endless, refused_endless, oversized, oversized_chunked}) {
    fake.route("GET", "/v1/capabilities", response);
    EXPECT_EQ(control_plane_call<Echo>(call).error(), "failed to reach control plane: response body exceeds 16 MiB")
        << response.status << (response.endless ? " endless" : " oversized") << (response.chunked ? " chunked" : "");
  }
  // A body of exactly the cap is read whole (and then fails only as a record).
  test::FakeResponse at_cap = oversized;
  // Together with the case one byte longer, this fixes the boundary: the cap itself is still
  // allowed. A run of x is not JSON, so reaching the parse message proves that the body got
  // through.
  at_cap.repeat = kControlPlaneMaxBodyBytes;
  fake.route("GET", "/v1/capabilities", at_cap);
  EXPECT_TRUE(control_plane_call<Echo>(call).error().starts_with("failed to parse control plane capabilities: "));

  // The cap is the request's own.
  http::Request small = control_plane_client("GET", fake.url("/v1/small"));
  // Sent through control_plane_transfer directly, because a ControlPlaneCall has no field for the
  // cap. The body of 4097 bytes is one too long, and the message names this request's 4 KiB, not
  // the default.
  small.max_body_bytes = 4096;
  fake.route("GET", "/v1/small", test::FakeResponse::text(200, std::string(4097, 'x')));
  EXPECT_EQ(control_plane_transfer(small, "failed to fetch: {}").error(), "failed to fetch: response body exceeds 4 KiB");
}

TEST(ControlPlaneCall, EveryRouteHasItsOwnMessages) {
  namespace r = control_plane_routes;
  // The list is kept by hand: a route added to control_plane_routes is checked only once it is
  // added here.
  const ControlPlaneRoute routes[] = {
      r::capabilities,           r::agent_registration, r::agent_heartbeat,          r::agent_event_ingest,
      r::agent_installation_list, r::agent_event_list,   r::desktop_session_exchange, r::desktop_session_revocation,
  };
  test::expect_own_route_messages(routes);
}

}  // namespace
}  // namespace bv
