/*
 * Sends requests to a fake server and compares both ends: the response or error the caller gets,
 * and the request the server recorded. A test registers its routes, sends, then reads the recorded
 * requests, whose count also shows what did not go out. The fixture clears the proxy variables
 * before the test body runs; tests that want a proxy set it through the same guard, which puts the
 * environment back at the end. Query encoding and reason phrases are tested as plain functions,
 * certificate checks against a TLS server of their own, and process exit in forked children.
 */
#include "core/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "tests/support/fake_control_plane.hpp"
#include "tests/support/stress.hpp"

namespace bv::http {
namespace {

using namespace std::chrono_literals;
using bv::test::FakeControlPlane;
using bv::test::FakeResponse;

// Sets environment variables for one test and puts the old values back afterwards.
class EnvGuard {
 public:
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      // An empty optional means the variable did not exist before the test. It has to be unset
      // again, since a variable set to an empty value is not the same as a missing one.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first change of a name records the old value. A test may set the same name several
    // times (`http_proxy` is cleared, set and cleared again below), and a later call would
    // otherwise save the test's own value as the one to restore.
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      // The value is copied because the pointer from getenv may no longer be valid after the
      // setenv or unsetenv that follows.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  // No proxy of the machine running the tests may take part.
  void clear_proxies() {
    // Going through set() records each old value, so clearing is undone by the destructor like any
    // other change. Both spellings are cleared because libcurl reads both for all but
    // `http_proxy`.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      set(name, std::nullopt);
    }
  }

 private:
  // Value before the first change, by variable name; std::nullopt stands for "was not set".
  std::map<std::string, std::optional<std::string>> saved_;
};

// A port on 127.0.0.1 on which nothing listens.
int closed_port() {
  // Binds a socket to port 0, so the kernel picks a free port, reads the number back with
  // getsockname and closes the socket without ever calling listen. A connection to that port is
  // then refused at once instead of running into a time limit.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  // The port is in network byte order in the address; callers put the number in a URL and need it
  // in host order.
  return ntohs(addr.sin_port);
}

// The tests' requests allow a minute: beside a full machine a sanitizer run can take many times
// its usual time, and no test here waits for the limit unless it sets one of its own.
Request get(std::string url) {
  Request request;
  request.method = "GET";
  request.url = std::move(url);
  request.timeout = 60s;
  return request;
}

// Makes bytes that show a lost, repeated or shifted piece. 131 is odd, so each full block of 256
// bytes holds every byte value once, NUL, CR and LF included; `i / 256` shifts each block by one
// against the previous one. Byte 0 is 0, byte 1 is 131, byte 2 is 262 & 0xff = 6, and byte 256 is
// 1 where byte 0 was 0.
std::string binary_blob(std::size_t size) {
  std::string blob(size, '\0');
  for (std::size_t i = 0; i < size; ++i) blob[i] = static_cast<char>((i * 131 + i / 256) & 0xff);
  return blob;
}

// Gives a test a clean proxy environment and a running fake server. Proxies must be cleared before
// the first request, because loopback addresses do not bypass a proxy by themselves.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.clear_proxies();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that did not start.
    ASSERT_TRUE(fake.running()) << fake.error();
  }
  // Declared before `fake`, so it is destroyed after it: the old environment comes back once the
  // server object is gone.
  EnvGuard env;
  FakeControlPlane fake;
};

TEST_F(HttpTest, JsonBothWaysWithStatusReasonAndHeaders) {
  FakeResponse answer = FakeResponse::json(201, R"({"installationId":"linux-1","accepted":true})");
  answer.headers.emplace_back("X-Request-Id", "req-7");
  fake.route("POST", "/api/v1/agent-installations", answer);

  Request request;
  request.method = "POST";
  request.url = fake.url("/api/v1/agent-installations");
  request.timeout = 60s;
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc.def"}};
  request.body = R"({"deviceName":"host \u00e9","platform":"linux"})";
  auto response = send(request);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->reason, "Created");
  EXPECT_EQ(response->body, R"({"installationId":"linux-1","accepted":true})");
  // Asked for in lower case although the server sent `X-Request-Id`: header names are compared
  // without regard to case.
  EXPECT_EQ(header_value(response->headers, "x-request-id"), "req-7");
  EXPECT_EQ(header_value(response->headers, "Content-Type"), "application/json");
  // The JSON text above is 44 bytes long; change it and this number has to change too.
  EXPECT_EQ(header_value(response->headers, "Content-Length"), "44");

  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& seen = requests[0];
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/api/v1/agent-installations");
  EXPECT_EQ(seen.body, *request.body);
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Content-Length"), std::to_string(request.body->size()));
  EXPECT_EQ(seen.header("Authorization"), "Bearer abc.def");
  EXPECT_EQ(seen.header("Host"), "127.0.0.1:" + std::to_string(fake.port()));
  // libcurl could add these two headers by itself; the transport promises to send neither.
  EXPECT_EQ(seen.header("User-Agent"), std::nullopt);
  EXPECT_EQ(seen.header("Expect"), std::nullopt);
}

// A status outside 200-299 must come back as a response with its body, not as an error. The second
// 404 case shows that the server's own phrase is kept rather than replaced by the standard one.
TEST_F(HttpTest, RefusedStatusesAreResponsesWithTheirReasonPhrase) {
  struct Case {
    int status;
    std::optional<std::string> sent_reason;
    std::string expected_reason;
  };
  const Case cases[] = {
      {404, std::nullopt, "Not Found"},
      {401, std::nullopt, "Unauthorized"},
      {403, std::nullopt, "Forbidden"},
      {500, std::nullopt, "Internal Server Error"},
      {599, std::nullopt, ""},
      {404, "Nothing Here At All", "Nothing Here At All"},
      {302, std::nullopt, "Found"},
  };
  for (const auto& c : cases) {
    FakeResponse answer = FakeResponse::text(c.status, "<html><body>down</body></html>");
    answer.reason = c.sent_reason;
    // Sent with each status, so the 302 case has a target it could follow. With `max_redirects` at
    // 0 the 302 itself must come back.
    answer.headers.emplace_back("Location", "/elsewhere");
    fake.route("GET", "/v1/capabilities", answer);
    auto response = send(get(fake.url("/v1/capabilities")));
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->reason, c.expected_reason) << c.status;
    EXPECT_EQ(response->body, "<html><body>down</body></html>");
  }
  // A redirect is not followed unless asked for.
  EXPECT_EQ(fake.requests().size(), std::size(cases));
}

// 599 and 0 have no standard phrase; 0 is also the status of a Response that has not been filled
// in.
TEST(HttpReason, StandardPhrases) {
  EXPECT_EQ(standard_reason_phrase(404), "Not Found");
  EXPECT_EQ(standard_reason_phrase(401), "Unauthorized");
  EXPECT_EQ(standard_reason_phrase(403), "Forbidden");
  EXPECT_EQ(standard_reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(standard_reason_phrase(200), "OK");
  EXPECT_EQ(standard_reason_phrase(599), "");
  EXPECT_EQ(standard_reason_phrase(0), "");
  EXPECT_EQ(Request{}.timeout, 8000ms);
}

// Checks the method, body and framing that reach the server. The difference to keep is in requests
// without a body: GET and DELETE send no Content-Length, while POST sends `Content-Length: 0` so
// that the server knows nothing follows.
TEST_F(HttpTest, EachMethodSendsWhatItShould) {
  fake.route("*", "/v1/*", FakeResponse::json(200, "{}"));
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string sent_body;
    std::optional<std::string> content_length;
  };
  const Case cases[] = {
      {"GET", std::nullopt, "", std::nullopt},
      {"DELETE", std::nullopt, "", std::nullopt},
      {"DELETE", R"({"id":1})", R"({"id":1})", "8"},
      {"POST", std::nullopt, "", "0"},
      {"POST", "", "", "0"},
      {"PUT", "raw text", "raw text", "8"},
      {"PATCH", R"([1,2])", R"([1,2])", "5"},
  };
  for (const auto& c : cases) {
    // Forgets the previous case's request, so that exactly one is expected below and `seen[0]`
    // belongs to this case.
    fake.clear_requests();
    Request request = get(fake.url("/v1/item"));
    request.method = c.method;
    request.body = c.body;
    auto response = send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, "{}") << c.method;
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].body, c.sent_body) << c.method;
    EXPECT_EQ(seen[0].header("Content-Length"), c.content_length) << c.method;
    // libcurl would label a body as a form; without a Content-Type from the caller none goes.
    EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt) << c.method;
  }

  // The wildcard route answers with `{}` for other methods, but a HEAD answer carries no body.
  // Waiting for one would hang until the time limit, so the request has to be made as a real HEAD
  // and not just be named so.
  Request head = get(fake.url("/v1/item"));
  head.method = "HEAD";
  auto response = send(head);
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "");
  EXPECT_EQ(fake.requests().back().method, "HEAD");
}

// The cases cover the form rules where they differ from plain percent-encoding: a space becomes
// `+`, so a real `+` must become `%2B`, and `~` is encoded while `*` is not. Encoding works on
// bytes, so a two-byte UTF-8 letter gives two escapes. The last text is built with an explicit
// length because it starts with a NUL, which would end a plain literal.
TEST(HttpQuery, FormEncoding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abcXYZ019", "abcXYZ019"},
      {"*-._", "*-._"},
      {"a b", "a+b"},
      {"a+b", "a%2Bb"},
      {"~!'()", "%7E%21%27%28%29"},
      {"&=?#/%:", "%26%3D%3F%23%2F%25%3A"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("\0\n\x7f", 3), "%00%0A%7F"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_encode(text), encoded) << text;
}

// The separator depends on how the address ends: `?` when it has no query, nothing after a
// trailing `?` or `&`, otherwise `&`. The pairs go in front of the first `#`, and a `?` behind it
// belongs to the fragment, so `x?a=1#f?g` gets its pairs after `a=1`.
TEST(HttpQuery, AppendQuery) {
  const Headers pairs = {{"userId", "u 1"}, {"repo", "o/r"}};
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/v1/x", "http://h/v1/x?userId=u+1&repo=o%2Fr"},
      {"http://h/v1/x?", "http://h/v1/x?userId=u+1&repo=o%2Fr"},
      {"http://h/v1/x?a=1", "http://h/v1/x?a=1&userId=u+1&repo=o%2Fr"},
      {"http://h/v1/x?a=1&", "http://h/v1/x?a=1&userId=u+1&repo=o%2Fr"},
      {"http://h/v1/x#frag", "http://h/v1/x?userId=u+1&repo=o%2Fr#frag"},
      {"http://h/v1/x?a=1#f?g", "http://h/v1/x?a=1&userId=u+1&repo=o%2Fr#f?g"},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(append_query(url, pairs), expected) << url;
  EXPECT_EQ(append_query("http://h/v1/x?a=1", {}), "http://h/v1/x?a=1");
}

TEST_F(HttpTest, QueryReachesTheServerEncoded) {
  fake.route("GET", "/v1/integrations/github/projects", FakeResponse::json(200, "[]"));
  // The values hold characters with a meaning in a query (`&`, `=`, `+`, `%`). Left unencoded,
  // `user one&two=3` would arrive as two pairs.
  const Headers pairs = {{"userId", "user one&two=3"}, {"owner", "Ünïcode/+%"}, {"empty", ""}};
  auto response = send(get(append_query(fake.url("/v1/integrations/github/projects"), pairs)));
  ASSERT_TRUE(response) << response.error();
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "userId=user+one%26two%3D3&owner=%C3%9Cn%C3%AFcode%2F%2B%25&empty=");
  // Decoding on the server gives back the original pairs in the same order, so the encoding loses
  // nothing.
  EXPECT_EQ(seen[0].query_pairs(), pairs);
}

// Both answers take 5 s against a limit of 300 ms. The first stalls before the headers and the
// second after them, which shows that the limit keeps running once the answer has begun.
TEST_F(HttpTest, TotalTimeLimitCoversTheWholeAnswer) {
  FakeResponse slow_start = FakeResponse::json(200, "{}");
  slow_start.delay = 5s;
  fake.route("GET", "/v1/slow-start", slow_start);
  FakeResponse slow_body = FakeResponse::json(200, "{}");
  slow_body.body_delay = 5s;  // the headers arrive at once, the body does not
  fake.route("GET", "/v1/slow-body", slow_body);

  for (const char* path : {"/v1/slow-start", "/v1/slow-body"}) {
    Request request = get(fake.url(path) + "?userId=u");
    request.timeout = 300ms;
    auto response = perform(request);
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, ErrorKind::Timeout) << response.error().message;
    // The address in the message has no query: `?userId=u` was sent but is left out of the text.
    EXPECT_EQ(response.error().message, "request to " + fake.url(path) + " timed out after 300 ms");
  }
  // Both requests reached the server, so the timeouts came from waiting for the answer and not
  // from connecting.
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(HttpTest, ConnectionRefused) {
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1/capabilities";
  // The query is there to show that it stays out of the error message, which names the address up
  // to the path. Queries can hold values that do not belong in logs.
  auto response = perform(get(url + "?userId=secret"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Connect);
  EXPECT_EQ(response.error().message, "could not connect to " + url + ": connection refused");
  EXPECT_EQ(send(get(url)).error(), "could not connect to " + url + ": connection refused");
}

TEST_F(HttpTest, ConnectionClosedWithoutAnswer) {
  FakeResponse drop;
  // The server takes the request and closes the connection without a status line. The connection
  // itself worked, so this is a Transfer failure and not a Connect one.
  drop.drop = true;
  fake.route("POST", "/v1/agent-heartbeats", drop);
  Request request = get(fake.url("/v1/agent-heartbeats"));
  request.method = "POST";
  request.body = "{}";
  auto response = perform(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Transfer);
  EXPECT_EQ(response.error().message, fake.url("/v1/agent-heartbeats") + " closed the connection without answering");
}

TEST_F(HttpTest, LargeBodiesBothWays) {
  // The sizes are a few bytes over whole mebibytes (4194311 and 3145731), so the last piece is a
  // short one and a lost tail shows up.
  const std::string download = binary_blob(4 * 1024 * 1024 + 7);
  const std::string upload = binary_blob(3 * 1024 * 1024 + 3);
  FakeResponse big;
  big.body = download;
  fake.route("POST", "/v1/big", big);
  FakeResponse big_chunked = big;
  big_chunked.chunked = true;
  fake.route("GET", "/v1/big-chunked", big_chunked);

  Request request = get(fake.url("/v1/big"));
  request.method = "POST";
  request.headers = {{"Content-Type", "application/octet-stream"}};
  request.body = upload;
  request.timeout = 60s;
  auto response = send(request);
  ASSERT_TRUE(response) << response.error();
  // Compared with `==` inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data
  // on a mismatch.
  EXPECT_TRUE(response->body == download) << "body of " << response->body.size() << " bytes differs";
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].body == upload) << "sent body of " << seen[0].body.size() << " bytes differs";
  // libcurl adds `Expect: 100-continue` to large uploads by itself, so the check with the small
  // body in the first test would not notice it; this one does.
  EXPECT_EQ(seen[0].header("Expect"), std::nullopt);

  // A chunked answer has no Content-Length, so its end is known only from the chunk framing.
  Request chunked = get(fake.url("/v1/big-chunked"));
  chunked.timeout = 60s;
  response = send(chunked);
  ASSERT_TRUE(response) << response.error();
  EXPECT_TRUE(response->body == download) << "body of " << response->body.size() << " bytes differs";
}

// Covers both ways of learning the size: the sized answer announces 5000 bytes up front, while for
// the chunked one the bytes must be counted as they arrive.
TEST_F(HttpTest, BodyCap) {
  FakeResponse sized = FakeResponse::text(200, std::string(5000, 'x'));
  fake.route("GET", "/sized", sized);
  sized.chunked = true;
  fake.route("GET", "/chunked", sized);
  for (const char* path : {"/sized", "/chunked"}) {
    Request request = get(fake.url(path));
    request.max_body_bytes = 4096;
    auto response = perform(request);
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, ErrorKind::TooLarge);
    EXPECT_EQ(response.error().message, "the answer from " + fake.url(path) + " is larger than 4096 bytes");
    // A body exactly as long as the cap is accepted; only a longer one is an error.
    request.max_body_bytes = 5000;
    auto fits = perform(request);
    ASSERT_TRUE(fits) << fits.error().message;
    EXPECT_EQ(fits->body.size(), 5000u);
  }
}

TEST_F(HttpTest, SuccessBodiesStreamPieceByPieceWithTheHeadAtHand) {
  // Large enough that it cannot arrive as a single piece, which the check on `pieces` below relies
  // on.
  const std::string download = binary_blob(1024 * 1024 + 5);
  FakeResponse sized;
  sized.body = download;
  sized.headers = {{"X-Release", "7"}};
  fake.route("GET", "/sized", sized);
  FakeResponse chunked = sized;
  chunked.chunked = true;
  fake.route("GET", "/chunked", chunked);
  fake.route("GET", "/missing", FakeResponse::text(404, "no such file"));

  for (const char* path : {"/sized", "/chunked"}) {
    std::string streamed;
    int pieces = 0;
    Request request = get(fake.url(path));
    request.timeout = 60s;
    // The head must be complete at each call, so that a sink can decide by status or header before
    // it stores the first byte. `streamed` and `pieces` are captured by reference and outlive the
    // perform() call below.
    request.on_body = [&](const Response& head, std::string_view piece) {
      EXPECT_EQ(head.status, 200);
      EXPECT_EQ(header_value(head.headers, "x-release"), "7");
      streamed.append(piece);
      ++pieces;
      return true;
    };
    auto response = perform(request);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_TRUE(streamed == download) << path << ": streamed " << streamed.size() << " bytes";
    EXPECT_GT(pieces, 1) << path;
    EXPECT_TRUE(response->body.empty()) << "a streamed body is not collected as well";
  }

  // The body of an error status is the response's, not the sink's.
  Request missing = get(fake.url("/missing"));
  bool sink_called = false;
  // The assignment yields true, so the lambda records the call and also lets the transfer go on.
  // If the sink were called by mistake, the request would still succeed and the flag would show
  // it.
  missing.on_body = [&](const Response&, std::string_view) { return sink_called = true; };
  auto refused = perform(missing);
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(refused->body, "no such file");
  EXPECT_FALSE(sink_called);

  // A sink that stops the transfer.
  Request stopped = get(fake.url("/sized"));
  // Answers false to the first piece. The caller gets an error with its own kind, so a deliberate
  // stop can be told from a broken connection.
  stopped.on_body = [](const Response&, std::string_view) { return false; };
  auto failed = perform(stopped);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Stopped);
  EXPECT_EQ(failed.error().message, "the transfer from " + fake.url("/sized") + " was stopped");
}

// Values are checked before anything is sent because a CR LF inside a header, or inside the
// address, would end the line and start a header of the caller's making. The same goes for a NUL,
// at which a C string would be cut short.
TEST_F(HttpTest, HeadersThatCouldInjectLinesAreRefusedBeforeSending) {
  struct Case {
    std::string method;
    Headers headers;
    std::string url_suffix;
    std::string message;
  };
  const Case cases[] = {
      {"GET", {{"Authorization", "Bearer abc\r\nX-Injected: 1"}}, "/v1/x",
       "header Authorization has a control character in its value"},
      {"GET", {{"Authorization", std::string("Bearer a\0b", 10)}}, "/v1/x",
       "header Authorization has a control character in its value"},
      {"GET", {{"X-Bell", "ring\x07"}}, "/v1/x", "header X-Bell has a control character in its value"},
      {"GET", {{"Bad Name", "v"}}, "/v1/x", "invalid header name \"Bad Name\""},
      {"GET", {{"", "v"}}, "/v1/x", "invalid header name \"\""},
      {"GE T", {}, "/v1/x", "invalid request method"},
      {"", {}, "/v1/x", "invalid request method"},
      {"GET", {}, "/v1/x\r\nX-Injected: 1", "invalid address: it contains a line break"},
  };
  for (const auto& c : cases) {
    Request request = get(fake.url(c.url_suffix));
    request.method = c.method;
    request.headers = c.headers;
    auto response = perform(request);
    ASSERT_FALSE(response) << c.message;
    EXPECT_EQ(response.error().kind, ErrorKind::InvalidRequest);
    EXPECT_EQ(response.error().message, c.message);
    // Names the header but not its value, so a token does not end up in an error text.
    EXPECT_EQ(response.error().message.find("Bearer"), std::string::npos);
  }
  EXPECT_TRUE(fake.requests().empty());

  // Tabs and non-ASCII bytes are allowed; an empty value is sent as empty.
  fake.route("GET", "/v1/x", FakeResponse::json(200, "{}"));
  Request fine = get(fake.url("/v1/x"));
  fine.headers = {{"X-Tab", "a\tb"}, {"X-Empty", ""}, {"X-Utf8", "\xc3\xa9"}};
  ASSERT_TRUE(send(fine));
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("X-Tab"), "a\tb");
  // libcurl reads a header line with nothing after the colon as a request to remove that header,
  // so an empty value needs its own form to be sent at all.
  EXPECT_EQ(seen[0].header("X-Empty"), "");
  EXPECT_EQ(seen[0].header("X-Utf8"), "\xc3\xa9");
}

// The ftp address points at the port of the running server, so it must fail because of its scheme
// and not for lack of a listener.
TEST_F(HttpTest, OnlyHttpAndHttpsAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///etc/passwd", "unsupported address file:///etc/passwd: only http and https are allowed"},
      {"ftp://127.0.0.1:" + std::to_string(fake.port()) + "/",
       "unsupported address ftp://127.0.0.1:" + std::to_string(fake.port()) + "/: only http and https are allowed"},
  };
  for (const auto& [url, message] : cases) {
    auto response = perform(get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind, ErrorKind::InvalidRequest) << url;
    EXPECT_EQ(response.error().message, message);
  }
  // Only the kind is checked for malformed addresses; the exact text is left open.
  for (const char* url : {"http://", "not a url", ""}) {
    auto response = perform(get(url));
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind, ErrorKind::InvalidRequest) << url << ": " << response.error().message;
  }
  EXPECT_TRUE(fake.requests().empty());
}

// Every address allowed: redirects are followed by the request itself, hop by hop.
std::expected<void, std::string> allow_all(std::string_view) { return {}; }

// Runs the same steps twice, since redirects are followed in two ways: by libcurl, or hop by hop
// in the transport when `allow_address` is set. Both must treat the token alike.
TEST_F(HttpTest, RedirectsOnlyWhenAskedAndNeverWithTheTokenToAnotherHost) {
  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "every address checked" : "followed by libcurl");
    // Created anew in each pass, so its request count starts at zero. It differs from `fake` only
    // by port, which is enough to make it another origin. Its address changes with each pass, so
    // the route to it is registered again.
    FakeControlPlane other;
    ASSERT_TRUE(other.running()) << other.error();
    other.route("GET", "/download/app.dmg", FakeResponse::text(200, "image bytes"));
    FakeResponse away = FakeResponse::text(302, "");
    away.headers.emplace_back("Location", other.url("/download/app.dmg"));
    fake.route("GET", "/releases/latest", away);
    FakeResponse here = FakeResponse::text(301, "");
    here.headers.emplace_back("Location", "/v1/moved");
    fake.route("GET", "/v1/old", here);
    fake.route("GET", "/v1/moved", FakeResponse::text(200, "moved here"));

    Request request = get(fake.url("/releases/latest"));
    request.headers = {{"Authorization", "Bearer secret"}};
    if (checked) request.allow_address = allow_all;
    auto response = send(request);
    // `max_redirects` is still 0 here: the 302 is the result and the second server hears nothing.
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 302);
    EXPECT_TRUE(other.requests().empty());

    request.max_redirects = 10;
    response = send(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "image bytes");
    EXPECT_EQ(header_value(response->headers, "Location"), std::nullopt);  // the final answer's only
    auto seen = other.requests();
    ASSERT_EQ(seen.size(), 1u);
    // The token was meant for the first server and must not travel along to the one the redirect
    // names.
    EXPECT_EQ(seen[0].header("Authorization"), std::nullopt);

    // On the same host and port the header stays.
    Request same = get(fake.url("/v1/old"));
    same.headers = {{"Authorization", "Bearer secret"}};
    same.max_redirects = 1;
    if (checked) same.allow_address = allow_all;
    response = send(same);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->body, "moved here");
    EXPECT_EQ(fake.requests().back().header("Authorization"), "Bearer secret");
  }
}

TEST_F(HttpTest, RedirectLimitsAndSchemes) {
  FakeResponse loop = FakeResponse::text(302, "");
  loop.headers.emplace_back("Location", "/loop");
  fake.route("GET", "/loop", loop);
  FakeResponse to_file = FakeResponse::text(302, "");
  to_file.headers.emplace_back("Location", "file:///etc/passwd");
  fake.route("GET", "/to-file", to_file);

  for (const bool checked : {false, true}) {
    SCOPED_TRACE(checked ? "every address checked" : "followed by libcurl");
    // `fake` lives through both passes and keeps its record, so requests are counted from here.
    const size_t before = fake.requests().size();
    Request request = get(fake.url("/loop"));
    request.max_redirects = 3;
    if (checked) request.allow_address = allow_all;
    auto response = perform(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::TooManyRedirects);
    EXPECT_EQ(response.error().message, "more than 3 redirects from " + fake.url("/loop"));
    // With a limit of 3, the first request and three redirects are sent; the fourth 302 is one too
    // many and is not followed, so the server sees 4 requests.
    EXPECT_EQ(fake.requests().size() - before, 4u) << "the first request and three redirects";

    // The address check here allows everything, so the refusal must come from the scheme rule,
    // which holds for redirect targets as well as for the first address.
    request.url = fake.url("/to-file");
    response = perform(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::InvalidRequest) << response.error().message;
  }
}

// The chain is POST `/first`, 307 to `/second?x=1`, 303 to `/landing` on another server. Each
// address must be judged in its resolved form before it is contacted.
TEST_F(HttpTest, EveryAddressOfARedirectChainIsJudgedBeforeItIsAsked) {
  FakeControlPlane other;
  ASSERT_TRUE(other.running()) << other.error();
  other.route("POST", "/landing", FakeResponse::text(200, "landed"));
  other.route("GET", "/landing", FakeResponse::text(200, "landed by GET"));
  FakeResponse first = FakeResponse::text(307, "");
  first.headers.emplace_back("Location", "/second?x=1");
  fake.route("POST", "/first", first);
  FakeResponse second = FakeResponse::text(303, "");
  second.headers.emplace_back("Location", other.url("/landing"));
  fake.route("POST", "/second", second);

  std::vector<std::string> judged;
  // Makes a check that notes each address it is asked about and refuses one. `refused` is copied
  // into the inner lambda, which outlives this call; `judged` is shared by reference, so it must
  // live as long as the request that holds the check.
  const auto judge = [&](std::string refused) {
    return [&judged, refused](std::string_view address) -> std::expected<void, std::string> {
      judged.emplace_back(address);
      if (address == refused) return std::unexpected("refused " + std::string(address));
      return {};
    };
  };
  Request request = get(fake.url("/first"));
  request.method = "POST";
  request.body = "payload";
  request.max_redirects = 5;

  // The other server's address is refused: nothing reaches it, and the error names that address.
  request.allow_address = judge(other.url("/landing"));
  auto response = perform(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Refused);
  EXPECT_EQ(response.error().message, "refused " + other.url("/landing"));
  // The order and the full form matter: the relative Location appears with scheme, host and query,
  // and the refused address is the last one asked about.
  EXPECT_EQ(judged, (std::vector<std::string>{fake.url("/first"), fake.url("/second?x=1"), other.url("/landing")}));
  EXPECT_TRUE(other.requests().empty());
  ASSERT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(fake.requests()[1].body, "payload") << "a 307 keeps the method and the body";

  // A refused first address sends nothing at all.
  judged.clear();
  request.allow_address = judge(fake.url("/first"));
  response = perform(request);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "refused " + fake.url("/first"));
  // Still the two requests from the first part, so this run added none.
  EXPECT_EQ(fake.requests().size(), 2u);

  // Allowed: a 303 goes on as a GET.
  request.allow_address = judge("");
  response = perform(request);
  ASSERT_TRUE(response) << response.error().message;
  // The two `/landing` routes answer with different texts, which tells whether the 303 turned the
  // POST into a GET.
  EXPECT_EQ(response->body, "landed by GET");
}

TEST_F(HttpTest, ProxyFromTheEnvironment) {
  fake.route("GET", "/v1/ping", FakeResponse::json(200, R"({"via":"proxy"})"));
  env.set("http_proxy", fake.base_url());
  // Names under `.invalid` are reserved and do not resolve, so an answer can come only through the
  // proxy, which has to be handed the name unresolved.
  auto response = send(get("http://control-plane.invalid/v1/ping?userId=u"));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->body, R"({"via":"proxy"})");
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  // A proxy gets the whole address in the request line, where a server asked directly gets just
  // the path and query.
  EXPECT_EQ(seen[0].target, "http://control-plane.invalid/v1/ping?userId=u");
}

TEST_F(HttpTest, NoProxyAndTheIgnoredUpperCaseHttpProxy) {
  fake.route("GET", "/v1/ping", FakeResponse::json(200, "{}"));
  std::string dead_proxy = "http://127.0.0.1:" + std::to_string(closed_port());

  // A proxy that refuses connections makes its use visible: a request that goes through it fails,
  // one that bypasses it reaches the running server.
  env.set("http_proxy", dead_proxy);
  auto response = perform(get(fake.url("/v1/ping")));
  ASSERT_FALSE(response) << "the proxy was not used";
  EXPECT_EQ(response.error().kind, ErrorKind::Connect) << response.error().message;

  env.set("no_proxy", "example.org,127.0.0.1");
  EXPECT_TRUE(send(get(fake.url("/v1/ping"))));

  env.set("no_proxy", std::nullopt);
  env.set("http_proxy", std::nullopt);
  env.set("HTTP_PROXY", dead_proxy);  // ignored for http://, as libcurl does on purpose
  EXPECT_TRUE(send(get(fake.url("/v1/ping"))));
  // The two successful requests; the first one stopped at the dead proxy.
  EXPECT_EQ(fake.requests().size(), 2u);
}

// Uses its own server with TLS on, and so needs its own guard, declared first for the same reason
// as in the fixture.
TEST(HttpTls, CertificatesAreVerified) {
  EnvGuard env;
  env.clear_proxies();
  FakeControlPlane tls({.tls = true});
  ASSERT_TRUE(tls.running()) << tls.error();
  tls.route("GET", "/v1/capabilities", FakeResponse::json(200, "{}"));
  auto response = perform(get(tls.url("/v1/capabilities")));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Tls);
  // Only the start of the message is compared; the reason after the colon is left open.
  EXPECT_TRUE(response.error().message.starts_with("the TLS certificate of 127.0.0.1 could not be verified: "))
      << response.error().message;
  // Verification must fail before the request is sent, so no header or body goes to a server that
  // could not prove its name.
  EXPECT_TRUE(tls.requests().empty());
}

// The server accepts the connection but does not speak TLS. This must be reported as a Tls
// failure, not as Connect or Transfer.
TEST_F(HttpTest, HttpsToAPlainServerIsATlsFailure) {
  std::string url = "https://127.0.0.1:" + std::to_string(fake.port()) + "/v1/capabilities";
  auto response = perform(get(url));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::Tls) << response.error().message;
  EXPECT_TRUE(response.error().message.starts_with("TLS connection to 127.0.0.1 failed: "))
      << response.error().message;
}

TEST_F(HttpTest, ConcurrentRequestsFromManyThreads) {
  fake.route("POST", "/v1/agent-events", FakeResponse::json(200, R"({"accepted":1})"));
  constexpr int kThreads = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  // One counter for each thread, so no lock is needed: different elements of a vector<int> may be
  // written at the same time. They are read after the joins.
  std::vector<int> ok(kThreads, 0);
  std::string url = fake.url("/v1/agent-events");
  for (int t = 0; t < kThreads; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest, by reference, stays
    // alive until the threads are joined.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Request request = get(url);
        request.method = "POST";
        request.headers = {{"Content-Type", "application/json"}};
        request.body = "{\"thread\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
        auto response = send(request);
        if (response && response->status == 200 && response->body == R"({"accepted":1})") ++ok[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ok[t], kEach) << "thread " << t;
  EXPECT_EQ(fake.requests().size(), static_cast<std::size_t>(kThreads * kEach));
}

// A request still running on another thread when the process exits must not crash the exit
// (logout leaves its revocation running; the harness exits right after).
TEST(HttpExit, ExitingWhileRequestsRunIsClean) {
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  ::close(probe);  // nothing listens there now: every request fails at once
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  // The exit is a race, so one run proves little; the runs spread it over different moments.
  constexpr int kRuns = test::stress_size(40, 10);
  for (int run = 0; run < kRuns; ++run) {
    // Each run exits in a child process, so a crash there is seen as a wait status and does not
    // end the test program.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int t = 0; t < 4; ++t) {
        // Detached, so nothing waits for these threads at exit. `url` is copied into each one,
        // because they share no lifetime with the scope that starts them.
        std::thread([url] {
          while (true) (void)perform(Request{"GET", url});
        }).detach();
      }
      // Exit while the threads start their first requests (and set up the TLS library).
      std::this_thread::sleep_for(std::chrono::microseconds(4000 * run / kRuns));
      // std::exit runs the exit handlers and static destructors while the threads are still inside
      // perform(), which is the situation under test; _exit would skip them.
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Success needs a normal exit with code 0. A child killed by a signal fails here and the
    // message gives the signal's number.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run " << run << ": " << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status)) : "exit");
  }
}

}  // namespace
}  // namespace bv::http
