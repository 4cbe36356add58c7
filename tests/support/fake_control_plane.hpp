#pragma once
// FakeControlPlane: starts tests/fake_control_plane/fake_control_plane.py for the life of one
// object, scripts its routes and reads back the requests it received. The server listens on
// 127.0.0.1 on a free port and is controlled over its standard input and output, so it stops
// on its own when the object goes away or the test process dies.
//
//   bv::test::FakeControlPlane fake;
//   ASSERT_TRUE(fake.running()) << fake.error();
//   fake.route("GET", "/v1/capabilities", bv::test::FakeResponse::json(200, R"({"ok":true})"));
//   ... code under test talks to fake.base_url() ...
//   auto requests = fake.requests();
//
// Failures to talk to the server are reported as GoogleTest failures (ADD_FAILURE).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace bv::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FakeRoute;

struct FakeResponse {
  int status = 200;
  std::optional<std::string> reason;  // status line phrase; default the standard one
  HeaderList headers;                 // Content-Length is added unless given
  std::string body;                   // any bytes
  std::chrono::milliseconds delay{0};       // before the status line
  std::chrono::milliseconds body_delay{0};  // after the headers, before the body
  bool drop = false;                        // close the connection without answering
  bool chunked = false;                     // Transfer-Encoding: chunked instead of a length
  std::size_t repeat = 1;                   // the body sent this many times over
  bool endless = false;                     // the body (1 MiB of "x" when empty) sent for ever
  // The time this response is given is kept under this name (empty: not kept).
  std::string mark;
  // Held under this name (after it was taken, before `delay`) until `FakeControlPlane::release`
  // releases the name (empty: not held), as a service that has not answered yet.
  std::string hold;
  // Values of a JSON body, named by their keys and array indexes joined with "." ("tasks.0.at"),
  // set each time the response is sent to Unix seconds: clock "now" the current time, another
  // name the time kept by the response last given with that mark (as scripted while none was).
  std::vector<std::pair<std::string, std::string>> times;  // path, clock
  // Routes scripted each time this response is given, before it is sent: a board that moves on.
  std::vector<FakeRoute> then;

  // A JSON body with Content-Type: application/json.
  static FakeResponse json(int status, std::string json_text);
  static FakeResponse text(int status, std::string body);
};

struct FakeRoute {
  std::string method;
  std::string path;
  std::vector<FakeResponse> responses;  // in turn; the last one then answers the rest
};

struct RecordedRequest {
  std::size_t index = 0;
  std::string method;
  std::string target;  // as sent on the request line, query included
  std::string path;
  std::string query;   // raw, without "?"
  HeaderList headers;  // in the order received, names as sent
  std::string body;

  // The first header with this name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  // The query split into decoded name/value pairs ("+" is a space, "%XX" a byte).
  HeaderList query_pairs() const;
};

struct FakeControlPlaneOptions {
  bool tls = false;  // serve HTTPS with a self-signed certificate (no client trusts it)
  std::chrono::seconds max_lifetime{600};
};

class FakeControlPlane {
 public:
  FakeControlPlane() : FakeControlPlane(FakeControlPlaneOptions{}) {}
  explicit FakeControlPlane(FakeControlPlaneOptions options);
  ~FakeControlPlane();
  FakeControlPlane(const FakeControlPlane&) = delete;
  FakeControlPlane& operator=(const FakeControlPlane&) = delete;

  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  std::string base_url() const;                 // "http://127.0.0.1:{port}" (https with tls)
  std::string url(std::string_view path) const;  // base_url() + path

  // Answers every METHOD PATH request with `response` ("*" as method matches any; a path
  // ending in "*" is a prefix). Replaces an earlier route of the same method and path.
  void route(const std::string& method, const std::string& path, const FakeResponse& response);
  // Answers successive requests with these responses; the last one then answers the rest.
  void route_sequence(const std::string& method, const std::string& path,
                      const std::vector<FakeResponse>& responses);

  std::vector<RecordedRequest> requests();
  // Waits until at least `count` requests have arrived (a test failure after `timeout`).
  std::vector<RecordedRequest> wait_for_requests(std::size_t count,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void clear_requests();
  void clear_routes();
  // Lets every response held under `hold` go, and those given later too.
  void release(const std::string& hold);
  void reset();  // routes and requests

  // Stops the server and waits for it; the destructor does the same.
  void stop();

  static std::string script_path();

 private:
  std::optional<nlohmann::ordered_json> command(const nlohmann::ordered_json& cmd, std::chrono::milliseconds timeout);
  bool read_line(std::string& line, std::chrono::milliseconds timeout);
  void fail(const std::string& message);

  FakeControlPlaneOptions options_;
  int pid_ = -1;
  int socket_ = -1;
  int port_ = 0;
  std::string buffer_;
  std::string error_;
};

}  // namespace bv::test
