/*
 * Checks browser sign-in and logout at three levels: table tests of the text functions, whole
 * sign-ins run through an `Invoker` against a fake control plane, and the listener body run on a
 * thread of this process. In the middle level the test plays the browser: `open_login` yields the
 * listener's port and state text, `browse` sends the callback over a raw loopback socket, and
 * `status` reads the result. Because an outcome is recorded before the browser is answered, tests
 * read the status straight after `browse` without polling. Logout revokes in the background, so
 * those tests wait for the request instead.
 */
#include "desktop/control_plane/login.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "core/url.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/control_plane/settings.hpp"
#include "tests/support/control_plane_samples.hpp"
#include "desktop/shell/app_state.hpp"
#include "tests/support/fake_control_plane.hpp"
#include "tests/support/invoker.hpp"
#include "tests/support/temp_home.hpp"

namespace bv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

TEST(DesktopAuthPortal, ChoosesThePage) {
  struct Case {
    DesktopAuthIntent intent;
    std::string api_url;
    // Each override serves its own intent only: a sign-in with just the sign-up address set still
    // fails to derive a page. Values are trimmed, and one made of blanks counts as unset.
    std::optional<std::string> login, signup;
    std::string expected;  // the page, or the message
  };
  const auto in = DesktopAuthIntent::signin;
  const auto up = DesktopAuthIntent::signup;
  const Case cases[] = {
      {in, "http://127.0.0.1:8787", {}, {}, "http://localhost:3000/auth/login"},
      {up, "http://[::1]:8787", {}, {}, "http://localhost:3000/signup"},
      {in, std::string(kProductionControlPlaneApiUrl), {}, {}, std::string(kProductionWebPortalUrl) + "/auth/login"},
      {up, std::string(kStagingControlPlaneApiUrl), {}, {}, std::string(kStagingWebPortalUrl) + "/signup"},
      {in, "https://api.example.com:8443/base", {}, {}, "https://app.example.com/auth/login"},
      {up, "http://api.dev.example.com", {}, {}, "http://app.dev.example.com/signup"},
      {in,
       "https://cp.example.com",
       {},
       {},
       "Could not derive a Brimvale web portal URL for this API URL. Set BRIMVALE_DESKTOP_AUTH_LOGIN_URL to the full "
       "portal URL."},
      {up,
       "https://cp.example.com",
       {},
       {},
       "Could not derive a Brimvale web portal URL for this API URL. Set BRIMVALE_DESKTOP_AUTH_SIGNUP_URL to the full "
       "portal URL."},
      {in, "https://cp.example.com", " https://portal.example.com/in ", "https://other.example.com",
       "https://portal.example.com/in"},
      {up, "https://cp.example.com", "https://portal.example.com/in", "https://portal.example.com/join?ref=a",
       "https://portal.example.com/join?ref=a"},
      {in,
       "https://cp.example.com",
       {},
       "https://portal.example.com/join",
       "Could not derive a Brimvale web portal URL for this API URL. Set BRIMVALE_DESKTOP_AUTH_LOGIN_URL to the full "
       "portal URL."},
      {in, "http://127.0.0.1:8787", "   ", {}, "http://localhost:3000/auth/login"},
      {in, "http://127.0.0.1:8787", "ftp://portal.example.com", {}, "Desktop auth login URL must use http or https."},
      {in, "http://127.0.0.1:8787", "portal", {}, "Desktop auth login URL is invalid: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto page = desktop_auth_portal_page(c.intent, c.api_url, c.login, c.signup);
    // Page and message share one expected column; the two cannot be confused, since none of the
    // messages has the form of an address.
    EXPECT_EQ(page ? url::serialize(*page) : page.error(), c.expected) << c.api_url;
  }
}

// The rows fix the order of the checks. A wrong path fails even with the right code and state; an
// `error` parameter is reported even when the state is wrong; and a missing state is reported
// before a missing code. A repeated parameter takes its last value, so `code=a%2Bb+c&code=last`
// gives "last".
TEST(DesktopAuthCallback, CodeFromTarget) {
  const std::string state = "desktop-1-2-abc";
  struct Case {
    std::string target, expected;
    // Needed beside the text because an accepted code may be empty: `code=` passes with "", while
    // a target without any `code` is an error.
    bool ok;
  };
  const Case cases[] = {
      {"/auth/callback?code=abc&state=desktop-1-2-abc", "abc", true},
      {"/auth/callback?state=desktop-1-2-abc&code=a%2Bb+c&code=last&extra=1", "last", true},
      {"/auth/callback?code=&state=desktop-1-2-abc", "", true},
      {"/auth/callback?error=access_denied&state=wrong", "browser login failed: access_denied", false},
      {"/auth/callback?error=&code=abc&state=desktop-1-2-abc", "browser login failed: ", false},
      {"/auth/callback?code=abc&state=wrong", "desktop auth callback state did not match this login request", false},
      {"/auth/callback?code=abc", "desktop auth callback state did not match this login request", false},
      {"/auth/callback?code=abc&state=desktop-1-2-abc%20",
       "desktop auth callback state did not match this login request", false},
      {"/auth/callback?state=desktop-1-2-abc", "desktop auth callback code was missing", false},
      {"/auth/callback/?code=abc&state=desktop-1-2-abc", "desktop auth callback path is invalid", false},
      {"/?code=abc&state=desktop-1-2-abc", "desktop auth callback path is invalid", false},
      {":99999/auth/callback?code=abc&state=desktop-1-2-abc", "invalid desktop auth callback URL: invalid port number",
       false},
  };
  for (const auto& c : cases) {
    auto code = desktop_auth_callback_from_target(c.target, state);
    EXPECT_EQ(code.has_value(), c.ok) << c.target;
    EXPECT_EQ(code ? *code : code.error(), c.expected) << c.target;
  }
}

// The target is the second blank-separated word of the first line, whatever the spacing, and the
// HTTP version may be absent. In "GET\r\nHost: h" the search stops at the line end, so the header
// is not mistaken for a target. No bytes at all and an empty first line give different messages.
TEST(DesktopAuthCallback, RequestLine) {
  EXPECT_EQ(desktop_auth_callback_request_target("GET /auth/callback?x=1 HTTP/1.1\r\nHost: h\r\n\r\n").value(),
            "/auth/callback?x=1");
  EXPECT_EQ(desktop_auth_callback_request_target("  GET\t /y  ").value(), "/y");
  EXPECT_EQ(desktop_auth_callback_request_target("GET\r\nHost: h\r\n").error(),
            "desktop auth callback request target was missing");
  EXPECT_EQ(desktop_auth_callback_request_target("\r\n").error(), "desktop auth callback request target was missing");
  EXPECT_EQ(desktop_auth_callback_request_target("").error(), "desktop auth callback request was empty");
}

// The port has to match in full: with 4711 expected, both 47111 and 471 are refused, and so is an
// address without a port. Header names match in any case, blanks around the value are dropped and
// a bare line feed ends a line. A second Host header refuses the request even when the first one
// is right.
TEST(DesktopAuthCallback, OnlyRequestsNamingTheListenerAreAnswered) {
  struct Case {
    std::string headers;
    bool allowed;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:4711\r\n", true},
      {"host:localhost:4711\r\nAccept: */*\r\n", true},
      {"Accept: */*\nHOST: \tLocalHost:4711 \n", true},
      {"Host: 127.0.0.1\r\n", false},
      {"Host: 127.0.0.1:47111\r\n", false},
      {"Host: 127.0.0.1:471\r\n", false},
      {"Host: evil.example:4711\r\n", false},
      {"Host: localhost.evil.example:4711\r\n", false},
      {"Host: [::1]:4711\r\n", false},
      {"Host: 127.0.0.1:4711\r\nHost: evil.example\r\n", false},
      {"X-Host: 127.0.0.1:4711\r\n", false},
      {"", false},
      {"\r\nHost: 127.0.0.1:4711\r\n", false},  // after the end of the header block
  };
  for (const auto& c : cases) {
    // The final line break closes the header block. In the last row the headers already begin with
    // one, so the block ends right after the request line and the Host text behind it counts as
    // body.
    std::string request = "GET /auth/callback?code=c&state=s HTTP/1.1\r\n" + c.headers + "\r\n";
    EXPECT_EQ(desktop_auth_callback_host_allowed(request, 4711), c.allowed) << c.headers;
  }
  // Without a line end there is no header block at all, which is treated like a missing Host.
  EXPECT_FALSE(desktop_auth_callback_host_allowed("GET /auth/callback", 4711));
}

TEST(DesktopAuthCallback, AnswerPage) {
  const std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>Brimvale login complete</title></head><body><h1>"
      "Brimvale login complete</h1><p>You can close this browser tab and return to Brimvale.</p></body></html>";
  // The length is computed from the page text, so an edit to the wording needs no hand-counted
  // number here; the whole answer must match byte for byte.
  EXPECT_EQ(desktop_auth_callback_response(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(html.size()) + "\r\nConnection: close\r\n\r\n" + html);
  EXPECT_NE(desktop_auth_callback_response(false).find(
                "<title>Brimvale login failed</title></head><body><h1>Brimvale login failed</h1><p>Return to Brimvale "
                "and try signing in again.</p>"),
            std::string::npos);
}

TEST(DesktopAuthState, CarriesRandomBits) {
  std::string a = desktop_auth_state_text().value(), b = desktop_auth_state_text().value();
  EXPECT_TRUE(std::regex_match(a, std::regex("desktop-[0-9]+-[0-9]+-[0-9a-f]{32}"))) << a;
  // Only the last 32 digits are compared: the nanosecond part would normally differ anyway and
  // would hide a random part that repeats.
  EXPECT_NE(a.substr(a.size() - 32), b.substr(b.size() - 32));
}

// ---- through the harness -----------------------------------------------------------------------

int connect_to(int port) {
  // Gives a connected socket that the caller must close, or -1 when nothing accepts on the port.
  // The -1 is also how a test shows that a listener has gone.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // Limits each receive to 20 seconds, so a listener that never answers or closes makes a test
  // fail instead of hanging the run.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Collects bytes until the peer closes the connection or a receive fails, the time limit included.
// Either way the caller gets what had arrived, which is "" for a connection dropped without an
// answer.
std::string read_to_end(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Plays the browser: one request on a new connection, the whole answer back. `host` is the
// Host header's value; none names the listener as a browser does.
std::string browse(int port, const std::string& target, std::optional<std::string> host = std::nullopt) {
  int fd = connect_to(port);
  // Not a possible HTTP answer, so a refused connection fails the caller's comparison with a
  // readable value.
  if (fd < 0) return "<refused>";
  // Only the header changes with `host`; the connection itself still goes to 127.0.0.1. That is
  // what a page under a foreign name resolving to this machine would produce.
  const std::string host_value = host.value_or("127.0.0.1:" + std::to_string(port));
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host_value + "\r\nAccept: text/html\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// What a test needs to play the browser: the address as returned, its query with names and values
// decoded, and the listener's port taken from `redirect_uri`. The port stays 0 when the start
// failed or the redirect names none.
struct LoginStart {
  std::string login_url;
  std::map<std::string, std::string> query;
  int port = 0;
};

// The `extra` key is not a field of the exchange record; sign-ins that succeed with this answer
// show that unknown keys are tolerated. Some tests turn the `isTester` value to true by replacing
// text, so its spelling here must stay as it is.
const std::string kExchangeAnswer =
    R"({"sessionToken":"tok-1","sessionExpiresAt":4102444800,"userId":"user-1","email":"dev@example.com",)"
    R"("displayName":"Dev","isTester":false,"authenticatedAt":1700000000,"extra":true})";

// Member order matters: `invoker` is initialised through `env()`, which reads `home`, so `home`
// has to be declared first. Destruction runs the other way, so the invoker goes before the fake
// server and the folder it uses.
class BrowserSignIn : public ::testing::Test {
 protected:
  // Members are built before this runs, so the tests rely on the control plane address being read
  // later than the invoker's construction. A failed assertion here keeps the test body from
  // running against a missing server.
  void SetUp() override {
    ASSERT_TRUE(fake.running()) << fake.error();
    ASSERT_TRUE(write_control_plane_settings({fake.base_url(), {}, {}, {}, {}, {}}));
    fake.route("POST", "/v1/auth/desktop/session", test::FakeResponse::json(200, kExchangeAnswer));
  }

  // The portal address already carries a query, so the sign-in parameters have to be joined with
  // "&" and `from=app` has to survive. The record file receives the address that would have been
  // opened, for a test to read back.
  std::map<std::string, std::string> env() const {
    return {{"BRIMVALE_DESKTOP_AUTH_LOGIN_URL", "http://portal.test/auth/login?from=app"},
            {"BRIMVALE_INVOKE_RECORD", (home.root() / "record.txt").string()}};
  }

  LoginStart open_login(Json args = Json::object()) {
    auto r = invoker->call("auth_open_login", args);
    LoginStart out;
    if (!r.contains("ok")) {
      // ASSERT macros return without a value and cannot be used in a function that returns one, so
      // the failure is recorded and an empty start with port 0 goes back.
      ADD_FAILURE() << r.dump();
      return out;
    }
    out.login_url = r["ok"]["loginUrl"];
    // The browser opened: the answer is the address alone, without an `openError` key.
    EXPECT_EQ(r["ok"].dump(), (Json{{"loginUrl", out.login_url}}).dump());
    auto parsed = url::parse(out.login_url);
    for (auto& [k, v] : url::form_pairs(parsed->query.value_or(""))) out.query[k] = v;
    // The redirect address is itself a query value, so it can be parsed for its port only after
    // the outer query has been decoded.
    auto redirect = url::parse(out.query["redirect_uri"]);
    if (redirect && redirect->port) out.port = *redirect->port;
    return out;
  }

  Json status() { return invoker->call("auth_status")["ok"]; }
  fs::path session_file() const { return home.data_dir() / "desktop-auth-session.json"; }
  fs::path access_file() const { return home.data_dir() / "developer-options-access.json"; }

  test::TempHome home;
  test::FakeControlPlane fake;
  std::unique_ptr<test::Invoker> invoker = std::make_unique<test::Invoker>(env());
};

TEST_F(BrowserSignIn, CompletesThroughTheLoopbackCallback) {
  auto start = open_login();
  EXPECT_EQ(start.login_url.substr(0, start.login_url.find('&')), "http://portal.test/auth/login?from=app");
  // A list, unlike the map in `LoginStart`, keeps the order of the parameters and would show a
  // duplicate.
  std::vector<std::string> keys;
  auto parsed = url::parse(start.login_url);
  for (auto& [k, v] : url::form_pairs(parsed->query.value_or(""))) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "client", "intent", "redirect_uri", "state", "api_url"}));
  EXPECT_EQ(start.query["client"], "desktop");
  EXPECT_EQ(start.query["intent"], "signin");
  EXPECT_EQ(start.query["redirect_uri"], "http://127.0.0.1:" + std::to_string(start.port) + "/auth/callback");
  EXPECT_EQ(start.query["api_url"], fake.base_url());
  EXPECT_TRUE(std::regex_match(start.query["state"], std::regex("desktop-[0-9]+-[0-9]+-[0-9a-f]{32}")));
  EXPECT_EQ(test::read_file(home.root() / "record.txt"), "open " + start.login_url + "\n");
  EXPECT_EQ(status()["status"], "waiting");

  // The code is sent percent-encoded, and "one-time%2Fcode" must arrive at the control plane as
  // "one-time/code". This shows that it is decoded exactly once on the way.
  std::string answer = browse(start.port, "/auth/callback?code=one-time%2Fcode&state=" + start.query["state"]);
  EXPECT_EQ(answer, desktop_auth_callback_response(true));

  auto s = status();
  EXPECT_EQ(s["status"], "authenticated");
  EXPECT_EQ(s["error"], nullptr);
  // The stored session joins two sources: `code` comes from the browser's callback and the other
  // fields from the exchange answer, whose `extra` key is dropped. The same record is expected in
  // the status and in the file.
  const std::string expected_session =
      R"({"code":"one-time/code","userId":"user-1","email":"dev@example.com","displayName":"Dev",)"
      R"("authenticatedAt":1700000000,"isTester":false,"sessionToken":"tok-1","sessionExpiresAt":4102444800})";
  EXPECT_EQ(s["session"], Json::parse(expected_session));
  EXPECT_EQ(Json::parse(test::read_file(session_file())), Json::parse(expected_session));

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/auth/desktop/session");
  EXPECT_EQ(requests[0].body, R"({"code":"one-time/code"})");
  // The exchange carries no bearer header: the one-time code in the body is all it presents, as
  // the session token only comes with the answer.
  EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
  // The listener is gone.
  EXPECT_EQ(connect_to(start.port), -1);
}

// The override has both a query and a fragment. New parameters go after `ref=x` and before `#top`;
// placed behind the "#" they would belong to the fragment, which browsers do not send to the
// server.
TEST_F(BrowserSignIn, SignUpIntentAndItsOwnVariable) {
  invoker = std::make_unique<test::Invoker>(
      std::map<std::string, std::string>{{"BRIMVALE_DESKTOP_AUTH_LOGIN_URL", "http://portal.test/auth/login"},
                                         {"BRIMVALE_DESKTOP_AUTH_SIGNUP_URL", "https://portal.test/join?ref=x#top"}});
  auto start = open_login({{"intent", "signup"}});
  EXPECT_TRUE(start.login_url.starts_with("https://portal.test/join?ref=x&client=desktop&intent=signup&redirect_uri="))
      << start.login_url;
  EXPECT_TRUE(start.login_url.ends_with("#top"));
  auto bad = invoker->call("auth_open_login", {{"intent", "register"}});
  EXPECT_EQ(bad["error"],
            "invalid args `intent` for command `auth_open_login`: unknown variant `register`, expected `signin` or "
            "`signup`");
}

// Each of these callbacks ends its sign-in, so every row starts a new one with its own port and
// state text. None may reach the control plane or leave a session file, because the checks come
// before the exchange.
TEST_F(BrowserSignIn, FailedCallbacks) {
  struct Case {
    std::string target;  // "{state}" stands for the right state
    std::string error;
  };
  const Case cases[] = {
      {"/auth/callback?error=access_denied&state=wrong", "browser login failed: access_denied"},
      {"/auth/callback?code=abc&state=wrong", "desktop auth callback state did not match this login request"},
      {"/auth/callback/?code=abc&state={state}", "desktop auth callback path is invalid"},
      {"/?code=abc&state={state}", "desktop auth callback path is invalid"},
  };
  for (const auto& c : cases) {
    auto start = open_login();
    // The right state is known only once the sign-in has started, so it is put into the target
    // here.
    std::string target = std::regex_replace(c.target, std::regex("\\{state\\}"), start.query["state"]);
    EXPECT_EQ(browse(start.port, target), desktop_auth_callback_response(false)) << target;
    auto s = status();
    EXPECT_EQ(s["status"], "error");
    EXPECT_EQ(s["error"], c.error);
    EXPECT_EQ(s["session"], nullptr);
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_FALSE(fs::exists(session_file()));
}

// A 200 answer is not enough: the record must be complete and its token usable. The second token
// holds a line break, which would end the Authorization header early and start another one. For an
// error status, the message joins the status line with the `error` text of the body.
TEST_F(BrowserSignIn, AnUnusableExchangeAnswerFails) {
  struct Case {
    std::string answer;
    std::string error_prefix;
  };
  const Case cases[] = {
      {R"({"sessionToken":"t","userId":"u","email":"e","displayName":"d","isTester":false,"authenticatedAt":1})",
       "failed to parse desktop session: missing field `sessionExpiresAt`"},
      {R"({"sessionToken":"t\r\nX: y","sessionExpiresAt":4102444800,"userId":"u","email":"e","displayName":"d",)"
       R"("isTester":false,"authenticatedAt":1})",
       "failed to parse desktop session: the session token is blank or holds control characters"},
  };
  for (const auto& c : cases) {
    fake.route("POST", "/v1/auth/desktop/session", test::FakeResponse::json(200, c.answer));
    auto start = open_login();
    EXPECT_EQ(browse(start.port, "/auth/callback?code=c&state=" + start.query["state"]),
              desktop_auth_callback_response(false));
    auto s = status();
    EXPECT_EQ(s["status"], "error");
    EXPECT_TRUE(s["error"].get<std::string>().starts_with(c.error_prefix)) << s;
  }
  fake.route("POST", "/v1/auth/desktop/session", test::FakeResponse::json(400, R"({"error":"Code expired"})"));
  auto start = open_login();
  browse(start.port, "/auth/callback?code=c&state=" + start.query["state"]);
  EXPECT_EQ(status()["error"], "Desktop session exchange returned 400 Bad Request: Code expired");
  EXPECT_FALSE(fs::exists(session_file()));
}

// The browser hears "complete" only once everything is stored; a session that cannot be
// stored ends the sign-in with the storing message and the failure page.
TEST_F(BrowserSignIn, ASessionThatCannotBeStoredIsAFailedSignIn) {
  std::string tester = kExchangeAnswer;
  // The replaced text `"isTester":false` is 16 characters long, quotes and colon included. A
  // changed spelling in `kExchangeAnswer` would make `find` return npos and `replace` throw.
  tester.replace(tester.find("\"isTester\":false"), 16, "\"isTester\":true");
  struct Case {
    std::string blocked;  // a file replaced by a non-empty folder, so it cannot be written
    std::string answer;
    std::string error_prefix;
    // The session is written before the developer options access. When the second write fails, the
    // session file is therefore already on disk, although the state reports an error and holds no
    // session.
    bool session_file_stays;
  };
  const Case cases[] = {
      {"desktop-auth-session.json", kExchangeAnswer, "failed to write desktop auth session: ", false},
      {"developer-options-access.json", tester, "failed to write developer options access: ", true},
  };
  for (const auto& c : cases) {
    // Clears both paths, since the row before may have left a folder at one and a real file at the
    // other; `remove_all` handles either.
    fs::remove_all(home.data_dir() / "desktop-auth-session.json");
    fs::remove_all(home.data_dir() / "developer-options-access.json");
    test::write_file(home.data_dir() / c.blocked / "in-the-way", "");
    fake.route("POST", "/v1/auth/desktop/session", test::FakeResponse::json(200, c.answer));
    auto start = open_login();
    EXPECT_EQ(browse(start.port, "/auth/callback?code=c&state=" + start.query["state"]),
              desktop_auth_callback_response(false))
        << c.blocked;
    auto s = status();
    EXPECT_EQ(s["status"], "error") << c.blocked;
    EXPECT_TRUE(s["error"].get<std::string>().starts_with(c.error_prefix)) << s;
    EXPECT_EQ(s["session"], nullptr);
    // Asks for a regular file because in the first row the path does exist, as the blocking
    // folder.
    EXPECT_EQ(fs::is_regular_file(session_file()), c.session_file_stays) << c.blocked;
  }
}

TEST_F(BrowserSignIn, PreConnectionsDoNotEndTheSignIn) {
  auto start = open_login();
  // A connection closed unused and one that stays silent.
  int closed = connect_to(start.port);
  ASSERT_GE(closed, 0);
  ::close(closed);
  int silent = connect_to(start.port);
  ASSERT_GE(silent, 0);
  // Gives the listener time to notice both connections before the status is read; otherwise
  // "waiting" could be seen simply because nothing had been handled yet.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(status()["status"], "waiting");
  // The request may even come in pieces.
  int real = connect_to(start.port);
  ASSERT_GE(real, 0);
  // The cut falls inside the parameter name `state`. Acting on the first piece alone would find no
  // state and end the sign-in with the failure page.
  std::string first = "GET /auth/callback?code=c&st";
  std::string rest =
      "ate=" + start.query["state"] + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(start.port) + "\r\n\r\n";
  ::send(real, first.data(), first.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(50ms);
  ::send(real, rest.data(), rest.size(), MSG_NOSIGNAL);
  // The silent connection is still open at this point, so it must not hold up the one that sends a
  // request.
  EXPECT_EQ(read_to_end(real), desktop_auth_callback_response(true));
  ::close(real);
  EXPECT_EQ(status()["status"], "authenticated");
  EXPECT_EQ(read_to_end(silent), "");  // closed by the listener, without an answer
  ::close(silent);
}

TEST_F(BrowserSignIn, RequestsForAnotherHostGet400AndTheSignInWaits) {
  auto start = open_login();
  const std::string target = "/auth/callback?code=c&state=" + start.query["state"];
  const std::string refused = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  // One host has the right port under a foreign name, the other the right address without a port.
  // Code and state are correct in both requests, so the Host header alone decides.
  for (const std::string& host : {"rebound.example:" + std::to_string(start.port), std::string("127.0.0.1")}) {
    EXPECT_EQ(browse(start.port, target, host), refused) << host;
    EXPECT_EQ(status()["status"], "waiting") << host;
  }
  EXPECT_TRUE(fake.requests().empty());
  // The same target now succeeds on the same listener, so the refusals used up neither the sign-in
  // nor the code.
  EXPECT_EQ(browse(start.port, target, "localhost:" + std::to_string(start.port)),
            desktop_auth_callback_response(true));
  EXPECT_EQ(status()["status"], "authenticated");
}

// Signing in as a tester writes the access file, with `grantedAt` taken from the answer's
// `authenticatedAt`, here 1700000000. A later sign-in by the same user without tester rights
// removes it. Forgetting when nothing is remembered still succeeds and answers with nulls.
TEST_F(BrowserSignIn, DeveloperOptionsAccessFollowsTheAccount) {
  std::string tester = kExchangeAnswer;
  tester.replace(tester.find("\"isTester\":false"), 16, "\"isTester\":true");
  fake.route("POST", "/v1/auth/desktop/session", test::FakeResponse::json(200, tester));
  auto start = open_login();
  browse(start.port, "/auth/callback?code=c&state=" + start.query["state"]);
  EXPECT_EQ(Json::parse(test::read_file(access_file())),
            Json::parse(R"({"remembered":true,"userId":"user-1","grantedAt":1700000000})"));
  EXPECT_EQ(invoker->call("developer_options_access_get")["ok"]["remembered"], true);

  fake.route("POST", "/v1/auth/desktop/session", test::FakeResponse::json(200, kExchangeAnswer));
  start = open_login();
  browse(start.port, "/auth/callback?code=c&state=" + start.query["state"]);
  EXPECT_EQ(status()["status"], "authenticated");
  EXPECT_FALSE(fs::exists(access_file()));
  EXPECT_EQ(invoker->call("developer_options_access_forget")["ok"],
            Json::parse(R"({"remembered":false,"userId":null,"grantedAt":null})"));
}

// Starting a second sign-in does not cancel the first: each has its own listener and state text.
// The status shows whichever outcome was recorded last, so the failure of the second replaces the
// success of the first.
TEST_F(BrowserSignIn, TheEarlierOfTwoSignInsStillRecords) {
  auto first = open_login();
  auto second = open_login();
  ASSERT_NE(first.port, second.port);
  EXPECT_NE(first.query["state"], second.query["state"]);
  EXPECT_EQ(browse(first.port, "/auth/callback?code=c&state=" + first.query["state"]),
            desktop_auth_callback_response(true));
  EXPECT_EQ(status()["status"], "authenticated");
  // The second one still waits for its own callback; the first one's state does not fit it.
  EXPECT_EQ(browse(second.port, "/auth/callback?code=c&state=" + first.query["state"]),
            desktop_auth_callback_response(false));
  EXPECT_EQ(status()["status"], "error");
}

// The switch sets the status to idle but leaves the listener running. When the callback arrives,
// the sign-in no longer belongs to the current control plane, so it ends in an error and its
// session is not stored under the new address.
TEST_F(BrowserSignIn, ASwitchDuringTheSignInKeepsTheTokenAway) {
  auto start = open_login();
  auto switched = invoker->call("developer_environment_switch", {{"apiUrl", "https://cp.example.com"}});
  ASSERT_TRUE(switched.contains("ok")) << switched;
  EXPECT_EQ(status()["status"], "idle");
  EXPECT_EQ(browse(start.port, "/auth/callback?code=c&state=" + start.query["state"]),
            desktop_auth_callback_response(false));
  auto s = status();
  EXPECT_EQ(s["status"], "error");
  EXPECT_EQ(s["error"], "The control plane changed before the desktop session could be stored. Sign in again.");
  EXPECT_FALSE(fs::exists(session_file()));
}

TEST_F(BrowserSignIn, ABrowserThatCannotOpenLeavesTheSignInWaiting) {
  invoker = std::make_unique<test::Invoker>(std::map<std::string, std::string>{
      {"BRIMVALE_DESKTOP_AUTH_LOGIN_URL", "http://portal.test/"}, {"BRIMVALE_INVOKE_OPEN_FAIL", "no browser here"}});
  // The address comes back with the opener's complaint, for the user to open by hand.
  auto answer = invoker->call("auth_open_login");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"]["openError"], "no browser here");
  EXPECT_EQ(answer["ok"].size(), 2u) << answer;
  // This portal address has no query of its own, so the parameters begin with "?" here, where
  // `env()` makes them follow with "&".
  EXPECT_TRUE(answer["ok"]["loginUrl"].get<std::string>().starts_with("http://portal.test/?client=desktop&intent=signin"))
      << answer;
  EXPECT_EQ(status()["status"], "waiting");
}

TEST_F(BrowserSignIn, StartingFailsWithoutAPortal) {
  invoker = std::make_unique<test::Invoker>();
  ASSERT_TRUE(write_control_plane_settings({"https://cp.example.com", {}, {}, {}, {}, {}}));
  EXPECT_EQ(invoker->call("auth_open_login")["error"],
            "Could not derive a Brimvale web portal URL for this API URL. Set BRIMVALE_DESKTOP_AUTH_LOGIN_URL to the "
            "full portal URL.");
  // The portal page is settled before a sign-in counts as started, so this failure leaves no
  // waiting state behind.
  EXPECT_EQ(status()["status"], "idle");
}

class Logout : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.running()) << fake.error();
    ASSERT_TRUE(write_control_plane_settings({fake.base_url(), {}, {}, {}, {}, {}}));
    fake.route("DELETE", "/v1/auth/desktop/session", test::FakeResponse::json(204, ""));
  }
  fs::path session_file() const { return home.data_dir() / "desktop-auth-session.json"; }
  // Logout returns before its revocation is sent; give a request that was never started the
  // time to show up anyway.
  std::vector<test::RecordedRequest> requests_after_a_while() {
    // That no request comes can only be shown by waiting. A longer pause catches slower strays but
    // adds its full length to the test.
    std::this_thread::sleep_for(300ms);
    return fake.requests();
  }

  test::TempHome home;
  test::FakeControlPlane fake;
  test::Invoker invoker;
};

TEST_F(Logout, RevokesTheStoredTokenAndSignsOut) {
  // The blanks around the stored token are deliberate: the bearer header is expected to hold the
  // trimmed "tok-9".
  ASSERT_TRUE(write_desktop_auth_session(cp_test::session_for("user-1", "  tok-9  ")));
  ASSERT_EQ(invoker.call("auth_status")["ok"]["status"], "authenticated");
  EXPECT_EQ(invoker.call("auth_logout"), Json::parse(R"({"ok":null})"));
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_EQ(invoker.call("auth_status")["ok"]["status"], "idle");
  // Logout has returned by now, but its revocation may still be on the way, so the fake is waited
  // on rather than read at once.
  auto requests = fake.wait_for_requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].path, "/v1/auth/desktop/session");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-9");
  EXPECT_EQ(requests[0].body, "");
}

// Four logouts with nothing that can be sent: no session, a blank token, a file that does not
// parse and a token with a line break. Each one succeeds and any stored file goes, while the
// single check at the end covers all four.
TEST_F(Logout, NothingToRevoke) {
  EXPECT_EQ(invoker.call("auth_logout"), Json::parse(R"({"ok":null})"));  // signed out already
  ASSERT_TRUE(write_desktop_auth_session(cp_test::session_for("user-1", "   ")));
  EXPECT_EQ(invoker.call("auth_logout"), Json::parse(R"({"ok":null})"));  // a blank token
  EXPECT_FALSE(fs::exists(session_file()));
  test::write_file(session_file(), "{not json");
  EXPECT_EQ(invoker.call("auth_logout"), Json::parse(R"({"ok":null})"));  // an unreadable file
  EXPECT_FALSE(fs::exists(session_file()));
  ASSERT_TRUE(write_desktop_auth_session(cp_test::session_for("user-1", "tok\nX-Evil: 1")));
  EXPECT_EQ(invoker.call("auth_logout"), Json::parse(R"({"ok":null})"));  // a token that would inject a header
  EXPECT_TRUE(requests_after_a_while().empty());
}

TEST_F(Logout, AnUnreachableControlPlaneDoesNotMatter) {
  ASSERT_TRUE(write_desktop_auth_session(cp_test::session_for("user-1", "tok")));
  // Stopped only after the settings were written, so logout still has an address to call but
  // nobody answers there. Its result must not depend on that.
  fake.stop();
  EXPECT_EQ(invoker.call("auth_logout"), Json::parse(R"({"ok":null})"));
  EXPECT_EQ(invoker.call("auth_status")["ok"]["status"], "idle");
}

// Logout clears the state but does not stop a listener that is already waiting. A callback that
// arrives afterwards still completes and signs the user in, unlike after a change of control
// plane.
TEST_F(Logout, AWaitingSignInStillRecordsItsOutcome) {
  test::Invoker login_invoker(
      std::map<std::string, std::string>{{"BRIMVALE_DESKTOP_AUTH_LOGIN_URL", "http://portal.test/"}});
  fake.route("POST", "/v1/auth/desktop/session", test::FakeResponse::json(200, kExchangeAnswer));
  auto r = login_invoker.call("auth_open_login");
  ASSERT_TRUE(r.contains("ok")) << r;
  auto parsed = url::parse(r["ok"]["loginUrl"].get<std::string>());
  std::map<std::string, std::string> query;
  for (auto& [k, v] : url::form_pairs(parsed->query.value_or(""))) query[k] = v;
  EXPECT_EQ(login_invoker.call("auth_logout"), Json::parse(R"({"ok":null})"));
  EXPECT_EQ(login_invoker.call("auth_status")["ok"]["status"], "idle");
  int port = url::parse(query["redirect_uri"])->port.value();
  EXPECT_EQ(browse(port, "/auth/callback?code=c&state=" + query["state"]), desktop_auth_callback_response(true));
  EXPECT_EQ(login_invoker.call("auth_status")["ok"]["status"], "authenticated");
}

}  // namespace
}  // namespace bv

namespace bv {
namespace {

// The listener itself, in this process, with a short limit for the request line.
TEST(DesktopAuthListener, SilentConnectionsAreDroppedAtTheLimit) {
  test::TempHome home;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port was left at zero, so the system picks a free one, and `getsockname` below reads it
  // back. Listening starts before the thread does, so early connections queue up instead of being
  // refused.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int port = ntohs(addr.sin_port);

  auto auth = std::make_shared<Guarded<DesktopAuthState>>();
  // Marks the sign-in as waiting, as a started one would be, with the same state text the thread
  // is given. The listener clears it when it records an outcome, which is what the later checks
  // look at.
  auth->value.pending_login = "desktop-1-2-abc";
  // `std::thread` calls through a function pointer, which loses default arguments, so the limit
  // has to be passed; 200 ms replaces the usual ten seconds. The thread takes over the listening
  // socket and closes it. No exchange is expected at the given address, as the only callback
  // accepted below fails its state check.
  std::thread thread(handle_desktop_auth_callback, listener, auth, std::string("desktop-1-2-abc"),
                     std::string("http://127.0.0.1:9"), std::chrono::milliseconds(200));

  int silent = connect_to(port);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(read_to_end(silent), "");  // closed by the listener once the limit passed
  ::close(silent);
  {
    // Held only within this block: the listener needs the same mutex to record its outcome, and
    // keeping it until the join would block both threads.
    std::lock_guard lock(auth->mutex);
    EXPECT_EQ(auth->value.pending_login, "desktop-1-2-abc");  // still waiting
  }
  // A request line alone names no host: refused, and waiting goes on.
  int line_only = connect_to(port);
  ASSERT_GE(line_only, 0);
  // The state is wrong here as well, yet the answer is the 400 and not the failure page: the Host
  // check comes first, and it does not end the sign-in.
  std::string line = "GET /auth/callback?code=c&state=desktop-1-2";
  ::send(line_only, line.data(), line.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_to_end(line_only), "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  ::close(line_only);
  // A request that stops before the end of its header block is taken as it is once the limit passes.
  int partial = connect_to(port);
  ASSERT_GE(partial, 0);
  // The Host line is complete and only the header after it is cut off, so this request passes the
  // Host check. Its state "desktop-1-2" lacks the "-abc" of the expected text, which ends the
  // sign-in with a known error and without a call to the control plane.
  std::string head = "GET /auth/callback?code=c&state=desktop-1-2 HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                     "\r\nAccept: text/";
  ::send(partial, head.data(), head.size(), MSG_NOSIGNAL);
  EXPECT_EQ(read_to_end(partial), desktop_auth_callback_response(false));
  ::close(partial);
  // Returns only because the last request ended the waiting; a refused or silent connection would
  // have kept the thread running.
  thread.join();
  std::lock_guard lock(auth->mutex);
  EXPECT_EQ(auth->value.pending_login, std::nullopt);
  EXPECT_EQ(auth->value.login_error, "desktop auth callback state did not match this login request");
}

}  // namespace
}  // namespace bv
