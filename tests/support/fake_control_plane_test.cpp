// The fake control plane seen from the wire: raw sockets, so that these tests do not depend on
// the HTTP client that the other tests check against it.

#include "tests/support/fake_control_plane.hpp"

#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace bv::test {
namespace {

using namespace std::chrono_literals;

// Returns a connected socket that the caller must close, or -1 when nothing accepts on the port.
// The descriptor is already closed in the failing case.
int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `raw` on a new connection and reads until the server closes it.
std::string raw_exchange(int port, const std::string& raw) {
  int fd = connect_to(port);
  // A marker distinct from the empty string: "<refused>" means no connection was made, while ""
  // means one was made and closed without a byte. The drop and stop tests depend on the
  // difference.
  if (fd < 0) return "<refused>";
  // The 20 seconds bound each recv, not the whole exchange. A server that leaves the connection
  // open then ends the read loop with what has arrived so far instead of hanging the test.
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  for (std::size_t sent = 0; sent < raw.size();) {
    // send may take only part of the request, so the loop goes on from the offset reached.
    // MSG_NOSIGNAL makes a write to a closed connection an error; otherwise SIGPIPE could end the
    // test process. After an error the answer is still read.
    ssize_t n = ::send(fd, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    // Zero is the server's close and a negative value an error or the timeout; both end the
    // answer. Requests therefore ask for "Connection: close", or the read would last until the
    // timeout.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// Sends any method, not only GET. An empty body gets no Content-Length line, so such a request
// ends at the blank line after its headers.
std::string get(int port, const std::string& method, const std::string& target, const std::string& body = "") {
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return raw_exchange(port, raw + "\r\n" + body);
}

// Without a line end, find gives npos and substr keeps the whole text, so "<refused>" comes
// through unchanged and shows in a failed comparison.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
// Cuts after the first blank line and decodes nothing, so a chunked body keeps its chunk sizes. An
// answer without a blank line, "<refused>" included, gives an empty body.
std::string body_of(const std::string& answer) {
  std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST(FakeControlPlane, ServesTheScriptedResponseAsWritten) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  FakeResponse response;
  response.status = 418;
  response.reason = "Short And Stout";
  response.headers = {{"X-Trace", "one"}, {"X-Trace", "two"}};
  // The explicit length keeps the zero byte, at which a plain literal would be cut: 3 letters, the
  // zero, 3 letters, 0xff and the newline make the 9 that Content-Length must show.
  response.body = std::string("bin\0ary\xff\n", 9);
  fake.route("GET", "/v1/capabilities", response);

  std::string answer = get(fake.port(), "GET", "/v1/capabilities");
  EXPECT_EQ(status_line(answer), "HTTP/1.1 418 Short And Stout");
  // One search over both lines shows that a repeated header is neither merged nor reordered. The
  // leading line end ties the match to the start of a header line.
  EXPECT_NE(answer.find("\r\nX-Trace: one\r\nX-Trace: two\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\r\nContent-Length: 9\r\n"), std::string::npos) << answer;
  EXPECT_EQ(body_of(answer), response.body);
}

TEST(FakeControlPlane, ReasonDefaultsToTheStandardPhrase) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  // 599 has no standard phrase: the status line then ends in the space after the code, which
  // status_line keeps.
  const std::pair<int, std::string> cases[] = {
      {200, "HTTP/1.1 200 OK"},
      {404, "HTTP/1.1 404 Not Found"},
      {503, "HTTP/1.1 503 Service Unavailable"},
      {599, "HTTP/1.1 599 "},
  };
  for (const auto& [status, line] : cases) {
    fake.route("GET", "/s", FakeResponse::text(status, "x"));
    EXPECT_EQ(status_line(get(fake.port(), "GET", "/s")), line);
  }
}

TEST(FakeControlPlane, SequenceAnswersInOrderThenRepeatsTheLast) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  fake.route_sequence("POST", "/v1/agent-events",
                      {FakeResponse::text(500, "first"), FakeResponse::text(502, "second"),
                       FakeResponse::text(200, "rest")});
  std::vector<std::string> bodies;
  // Four requests meet three responses, so the fourth shows the last response repeating.
  for (int i = 0; i < 4; ++i) bodies.push_back(body_of(get(fake.port(), "POST", "/v1/agent-events", "{}")));
  EXPECT_EQ(bodies, (std::vector<std::string>{"first", "second", "rest", "rest"}));
  // Scripting the route again replaces it.
  fake.route("POST", "/v1/agent-events", FakeResponse::text(201, "new"));
  EXPECT_EQ(body_of(get(fake.port(), "POST", "/v1/agent-events", "{}")), "new");
}

TEST(FakeControlPlane, MostSpecificRouteWins) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  // Scripted from the least specific route to more specific ones. This first route matches each
  // case below, so a server that took the first match would give its text every time.
  fake.route("*", "/v1/*", FakeResponse::text(200, "any method, prefix"));
  fake.route("GET", "/v1/*", FakeResponse::text(200, "GET, prefix"));
  fake.route("GET", "/v1/integrations/*", FakeResponse::text(200, "GET, longer prefix"));
  fake.route("*", "/v1/items", FakeResponse::text(200, "any method, exact"));
  fake.route("GET", "/v1/items", FakeResponse::text(200, "GET, exact"));
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"GET", "/v1/items", "GET, exact"},
      {"GET", "/v1/items?userId=u1", "GET, exact"},  // the query is not part of the key
      {"POST", "/v1/items", "any method, exact"},
      {"GET", "/v1/other", "GET, prefix"},
      {"GET", "/v1/integrations/github/projects", "GET, longer prefix"},
      {"DELETE", "/v1/other", "any method, prefix"},
  };
  for (const auto& [method, target, expected] : cases) {
    EXPECT_EQ(body_of(get(fake.port(), method, target)), expected) << method << " " << target;
  }
  // No route covers /v2, so the server answers by itself, naming the method and path it could not
  // match.
  std::string unmatched = get(fake.port(), "GET", "/v2/nothing");
  EXPECT_EQ(status_line(unmatched), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(body_of(unmatched), R"({"error": "fake control plane has no route for GET /v2/nothing"})");
}

TEST(FakeControlPlane, RecordsEveryRequestAsReceived) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  // Seven characters of JSON, a zero byte and 0xfe make 9 bytes, the Content-Length sent below.
  // The last two show that the body comes back unaltered even when it is not text.
  std::string body("{\"a\":1}\0\xfe", 9);
  raw_exchange(fake.port(),
           "POST /v1/integrations/github/projects?userId=a+b%26c&repo=o%2Fr HTTP/1.1\r\n"
           "Host: 127.0.0.1\r\nauthorization: Bearer t0k\r\nX-Dup: 1\r\nX-Dup: 2\r\n"
           "Content-Length: 9\r\nConnection: close\r\n\r\n" + body);
  // Two chunks of 4 and 3 bytes, the second with an extension after its size, then the empty chunk
  // that ends the body. The recorded body must be the joined data alone, "abcdefg".
  raw_exchange(fake.port(),
           "PUT /chunked HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
           "Connection: close\r\n\r\n4\r\nabcd\r\n3;ext=1\r\nefg\r\n0\r\n\r\n");
  raw_exchange(fake.port(), "GET http://control-plane.invalid/v1/ping?x=1 HTTP/1.1\r\nHost: control-plane.invalid\r\n"
                        "Connection: close\r\n\r\n");

  auto requests = fake.requests();
  // Fatal, because the checks below index three entries. Each exchange runs until its connection
  // closes before the next begins, so the order of the records is fixed.
  ASSERT_EQ(requests.size(), 3u);
  const RecordedRequest& first = requests[0];
  EXPECT_EQ(first.index, 0u);
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.target, "/v1/integrations/github/projects?userId=a+b%26c&repo=o%2Fr");
  EXPECT_EQ(first.path, "/v1/integrations/github/projects");
  EXPECT_EQ(first.query, "userId=a+b%26c&repo=o%2Fr");
  // The pairs are split before they are decoded: "a+b%26c" becomes "a b&c". Decoding first would
  // turn %26 into a separator and break the value in two.
  EXPECT_EQ(first.query_pairs(), (HeaderList{{"userId", "a b&c"}, {"repo", "o/r"}}));
  // Comparing the whole list also checks the order, the lower-case "authorization" as sent and
  // both X-Dup entries.
  EXPECT_EQ(first.headers, (HeaderList{{"Host", "127.0.0.1"},
                                       {"authorization", "Bearer t0k"},
                                       {"X-Dup", "1"},
                                       {"X-Dup", "2"},
                                       {"Content-Length", "9"},
                                       {"Connection", "close"}}));
  EXPECT_EQ(first.header("Authorization"), "Bearer t0k");
  EXPECT_EQ(first.header("x-dup"), "1");
  EXPECT_EQ(first.header("User-Agent"), std::nullopt);
  EXPECT_EQ(first.body, body);
  EXPECT_EQ(requests[1].method, "PUT");
  EXPECT_EQ(requests[1].body, "abcdefg");
  // A request sent to a proxy carries the whole address; the path is still matched.
  EXPECT_EQ(requests[2].target, "http://control-plane.invalid/v1/ping?x=1");
  EXPECT_EQ(requests[2].path, "/v1/ping");
  EXPECT_EQ(requests[2].query, "x=1");
}

TEST(FakeControlPlane, DropClosesTheConnectionWithoutAnswering) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  FakeResponse drop;
  drop.drop = true;
  fake.route("GET", "/v1/capabilities", drop);
  // Empty and not "<refused>": the connection was accepted, then closed without a status line.
  EXPECT_EQ(get(fake.port(), "GET", "/v1/capabilities"), "");
  // A dropped request is still recorded, so a test can count attempts that got no answer.
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST(FakeControlPlane, ChunkedResponseBody) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  FakeResponse response = FakeResponse::text(200, "hello");
  response.chunked = true;
  fake.route("GET", "/c", response);
  std::string answer = get(fake.port(), "GET", "/c");
  EXPECT_NE(answer.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << answer;
  // HTTP does not allow a sender to give a length together with chunked encoding.
  EXPECT_EQ(answer.find("Content-Length"), std::string::npos) << answer;
  // The raw framing is expected here: size 5, the five bytes of "hello", then the zero chunk and
  // its closing blank line.
  EXPECT_EQ(body_of(answer), "5\r\nhello\r\n0\r\n\r\n");
}

TEST(FakeControlPlane, DelayHoldsTheAnswerBack) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  FakeResponse slow = FakeResponse::text(200, "late");
  slow.delay = 300ms;
  fake.route("GET", "/slow", slow);
  // Taken before connecting, so the span covers the whole exchange and cannot be shorter than the
  // delay. Only the lower bound is checked, so a slow machine does not fail the test, and
  // steady_clock ignores changes to the system time.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(body_of(get(fake.port(), "GET", "/slow")), "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
}

TEST(FakeControlPlane, WaitsForRequestsThatArriveLater) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  // Copied so that the thread needs only a number and does not use the fake while this thread is
  // waiting on it.
  int port = fake.port();
  std::thread later([port] {
    std::this_thread::sleep_for(200ms);
    get(port, "POST", "/auth/late", "x");
  });
  auto requests = fake.wait_for_requests(1, 10s);
  // Joined before the fatal check: ASSERT_EQ returns from the test when it fails, and destroying a
  // thread that is still joinable ends the process.
  later.join();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/auth/late");
}

TEST(FakeControlPlane, ResetAndClearForgetWhatTheyName) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  fake.route("GET", "/a", FakeResponse::text(200, "a"));
  get(fake.port(), "GET", "/a");
  fake.clear_requests();
  EXPECT_TRUE(fake.requests().empty());
  // Clearing the requests leaves the routes in place.
  EXPECT_EQ(body_of(get(fake.port(), "GET", "/a")), "a");
  fake.clear_routes();
  EXPECT_EQ(status_line(get(fake.port(), "GET", "/a")), "HTTP/1.1 404 Not Found");
  // The two are the GET answered "a" after clear_requests and the GET answered 404, so
  // clear_routes keeps the records and an unmatched request is recorded too.
  EXPECT_EQ(fake.requests().size(), 2u);
  // Scripted again so that the 404 after reset comes from reset and not from the earlier
  // clear_routes.
  fake.route("GET", "/a", FakeResponse::text(200, "a"));
  fake.reset();
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(status_line(get(fake.port(), "GET", "/a")), "HTTP/1.1 404 Not Found");
}

TEST(FakeControlPlane, HttpControlScriptsAndReportsLikeTheFixture) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  // The same server also takes its script over HTTP, under /__fake/. The value under "json"
  // becomes the body, with the JSON content type added.
  std::string route = R"({"method":"GET","path":"/v1/capabilities","status":200,"json":{"apiVersion":"v1"}})";
  EXPECT_EQ(status_line(get(fake.port(), "POST", "/__fake/routes", route)), "HTTP/1.1 200 OK");
  std::string answer = get(fake.port(), "GET", "/v1/capabilities?probe=1");
  EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << answer;
  EXPECT_EQ(body_of(answer), R"({"apiVersion":"v1"})");

  auto listed = nlohmann::ordered_json::parse(body_of(get(fake.port(), "GET", "/__fake/requests?count=1&timeoutMs=1000")));
  ASSERT_EQ(listed["requests"].size(), 1u);  // control requests are not recorded
  EXPECT_EQ(listed["requests"][0]["target"], "/v1/capabilities?probe=1");

  std::string bad = get(fake.port(), "POST", "/__fake/routes", R"({"method":"GET","path":"/x","status":42})");
  EXPECT_EQ(status_line(bad), "HTTP/1.1 400 Bad Request");
  EXPECT_NE(body_of(bad).find("status must be an integer"), std::string::npos) << bad;
  // Only one request has been recorded, so waiting for five runs out after 100 ms and is answered
  // as an error.
  std::string waited = get(fake.port(), "GET", "/__fake/requests?count=5&timeoutMs=100");
  EXPECT_EQ(status_line(waited), "HTTP/1.1 400 Bad Request");

  EXPECT_EQ(status_line(get(fake.port(), "POST", "/__fake/shutdown")), "HTTP/1.1 200 OK");
  // The server goes once it has answered; bounded only for one that never does.
  std::string after = get(fake.port(), "GET", "/v1/capabilities");
  // At least 30 seconds of pauses, 3000 times 10 ms, before giving up. An empty answer from a
  // server that is closing does not end the loop; only a refused connection does.
  for (int i = 0; i < 3000 && after != "<refused>"; ++i) {
    std::this_thread::sleep_for(10ms);
    after = get(fake.port(), "GET", "/v1/capabilities");
  }
  EXPECT_EQ(after, "<refused>");
}

// Whole seconds, rounded down, the unit in which the fake writes its times. The server runs on
// this machine, so both read the same clock.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The last argument turns exceptions off: a body that is not JSON gives a discarded value instead
// of throwing from the parser.
nlohmann::ordered_json answer_json(const std::string& answer) {
  return nlohmann::ordered_json::parse(body_of(answer), nullptr, false);
}

// A board as the demonstration scripts it: one ready issue; the claim's answer brings the polls
// of the claimed task, the release's answer the ready board again. Its answers carry the clock's
// times: a poll when it was answered, the claimed task when the claim was.
TEST(FakeControlPlane, ABoardMovesWithItsAnswersAndCarriesTheirTimes) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  const std::string tasks = "/v1/integrations/github/project-tasks";
  FakeResponse ready = FakeResponse::json(
      200, R"({"tasks":[{"number":13,"statusName":"Ready","updatedAt":1}],"activeTask":null,"polledAt":1})");
  // The scripted 1s are placeholders. polledAt is replaced on each answer, while updatedAt stays 1
  // until a response marked "released" has been given.
  ready.times = {{"polledAt", "now"}, {"tasks.0.updatedAt", "released"}};
  FakeResponse claimed_board = FakeResponse::json(
      200, R"({"tasks":[],"activeTask":{"number":13,"statusName":"In Progress","claimedAt":1},"polledAt":1})");
  // claimedAt follows the mark and not "now", so later polls repeat the time of the claim instead
  // of moving with the clock.
  claimed_board.times = {{"polledAt", "now"}, {"activeTask.claimedAt", "claimed"}};
  FakeResponse claim = FakeResponse::json(200, R"({"activeTask":{"number":13,"claimedAt":1},"message":"Claimed #13."})");
  claim.mark = "claimed";
  claim.times = {{"activeTask.claimedAt", "now"}};
  // The board is copied into the route here, so its times must be set before this line. The same
  // holds for ready in the release below.
  claim.then = {FakeRoute{"GET", tasks, {claimed_board}}};
  FakeResponse unclaim = FakeResponse::json(200, R"({"activeTask":null,"transitioned":true,"message":"Released #13."})");
  unclaim.mark = "released";
  unclaim.then = {FakeRoute{"GET", tasks, {ready}}};
  fake.route("GET", tasks, ready);
  fake.route("POST", tasks + "/claim", claim);
  fake.route("POST", tasks + "/unclaim", unclaim);

  // The clock is read before and after each request: a time in its answer lies between.
  struct Span {
    std::int64_t from, to;
    // Both ends count, since in whole seconds a quick request often has from equal to to. A null
    // or non-integer value gives false instead of throwing from get.
    bool holds(const nlohmann::ordered_json& at) const {
      return at.is_number_integer() && from <= at.get<std::int64_t>() && at.get<std::int64_t>() <= to;
    }
  };
  // Overwrites the span passed in, so the times of a poll must be checked before the next poll
  // reuses the same span.
  const auto ask = [&](const std::string& method, const std::string& target, const std::string& body, Span& span) {
    span.from = unix_now();
    auto answer = answer_json(get(fake.port(), method, target, body));
    span.to = unix_now();
    return answer;
  };
  Span poll{}, claimed{}, released{};

  auto board = ask("GET", tasks + "?userId=user-1", "", poll);
  EXPECT_EQ(board["tasks"][0]["statusName"], "Ready") << board.dump();
  EXPECT_TRUE(poll.holds(board["polledAt"])) << board.dump();
  EXPECT_EQ(board["tasks"][0]["updatedAt"], 1) << "a clock never marked leaves the value as scripted";

  auto claim_answer = ask("POST", tasks + "/claim", R"({"projectItemId":"PVTI_13"})", claimed);
  EXPECT_TRUE(claimed.holds(claim_answer["activeTask"]["claimedAt"])) << claim_answer.dump();

  board = ask("GET", tasks + "?userId=user-1", "", poll);
  EXPECT_EQ(board["activeTask"]["statusName"], "In Progress") << board.dump();
  EXPECT_TRUE(board["tasks"].empty()) << board.dump();
  // Equality is stricter than a span: the time written as "now" in the claim's answer and the one
  // kept under its mark must be the same second.
  EXPECT_EQ(board["activeTask"]["claimedAt"], claim_answer["activeTask"]["claimedAt"])
      << "the poll says when the task was claimed: " << board.dump();
  EXPECT_TRUE(poll.holds(board["polledAt"])) << board.dump();

  auto release_answer = ask("POST", tasks + "/unclaim", R"({"userId":"user-1","issueNumber":13})", released);
  EXPECT_TRUE(release_answer["activeTask"].is_null()) << release_answer.dump();
  EXPECT_EQ(release_answer["transitioned"], true);
  // The release put the ready board back in place of the claimed one. Its mark now exists, so
  // updatedAt is no longer the scripted 1.
  board = ask("GET", tasks + "?userId=user-1", "", poll);
  EXPECT_TRUE(board["activeTask"].is_null()) << board.dump();
  ASSERT_EQ(board["tasks"].size(), 1u) << board.dump();
  EXPECT_EQ(board["tasks"][0]["statusName"], "Ready");
  EXPECT_TRUE(released.holds(board["tasks"][0]["updatedAt"])) << "back on the board when it was released";

  // Claimed again, the board follows again: the claim scripts its polls anew each time.
  get(fake.port(), "POST", tasks + "/claim", R"({"projectItemId":"PVTI_13"})");
  EXPECT_EQ(answer_json(get(fake.port(), "GET", tasks))["activeTask"]["statusName"], "In Progress");
}

TEST(FakeControlPlane, ABadScriptIsATestFailure) {
  FakeControlPlane fake;
  ASSERT_TRUE(fake.running()) << fake.error();
  FakeResponse wrong;
  wrong.status = 42;
  // This macro passes only if the statement makes exactly one non-fatal failure containing the
  // text, so the fake must report a rejected script once and let the test go on.
  EXPECT_NONFATAL_FAILURE(fake.route("GET", "/x", wrong), "status must be an integer from 100 to 999");
  EXPECT_NONFATAL_FAILURE(fake.route("GET", "no-slash", FakeResponse{}), "path starting with /");
  EXPECT_NONFATAL_FAILURE(fake.wait_for_requests(1, 100ms), "waited 100 ms for 1 requests");
  FakeResponse timed = FakeResponse::json(200, R"({"activeTask":{"claimedAt":0}})");
  // Keys are matched with their case: "claimedat" does not find "claimedAt". The path is checked
  // when the route is scripted, before any request.
  timed.times = {{"activeTask.claimedat", "now"}};
  EXPECT_NONFATAL_FAILURE(fake.route("GET", "/x", timed), "the json body has no value at activeTask.claimedat");
  // claimedAt is a number, so there is nothing at index 0 beneath it.
  timed.times = {{"activeTask.claimedAt.0", "claimed"}};
  EXPECT_NONFATAL_FAILURE(fake.route("GET", "/x", timed), "no value at activeTask.claimedAt.0");
  FakeResponse text = FakeResponse::text(200, "<p>12</p>");
  text.times = {{"at", "now"}};
  EXPECT_NONFATAL_FAILURE(fake.route("GET", "/x", text), "the json body has no value at at");
  FakeResponse marked = FakeResponse::json(200, "{}");
  // "now" already names the current time among the clocks, so a mark may not take it.
  marked.mark = "now";
  EXPECT_NONFATAL_FAILURE(fake.route("GET", "/x", marked), "mark must be a name other than");
}

TEST(FakeControlPlane, StopsWithItsOwner) {
  // Kept outside the block because the fake is gone when the port is tried again.
  int port = 0;
  {
    FakeControlPlane fake;
    ASSERT_TRUE(fake.running()) << fake.error();
    port = fake.port();
    // Shows the port answering while the owner lives, so the refusal below comes from the stop.
    EXPECT_EQ(status_line(get(port, "GET", "/x")), "HTTP/1.1 404 Not Found");
  }
  // One try is enough, unlike after the HTTP shutdown: the destructor waits for the server to end.
  EXPECT_EQ(get(port, "GET", "/x"), "<refused>");
}

}  // namespace
}  // namespace bv::test
