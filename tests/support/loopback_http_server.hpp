#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: one request per connection, answered by a
// handler, "Connection: close". Runs on its own thread until it is destroyed.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bv::test {

struct LoopbackResponse {
  int status = 200;
  std::string reason;  // empty: a standard phrase for the common codes
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the Content-Length announced instead of the body's real length (the connection is
  // closed after the body, so a larger value makes a truncated response).
  std::optional<std::size_t> announced_length;
  // No Content-Length at all: the body ends when the connection closes.
  bool undeclared_length = false;
};

struct LoopbackRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<LoopbackResponse(const LoopbackRequest&)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}"
  std::string base_url() const;
  // How many requests were answered so far.
  int request_count() const { return requests_.load(); }
  // How many connections were accepted so far, a request sent on them or not (a client that only
  // connects ahead of a request it may send later counts too).
  int connection_count() const { return connections_.load(); }

 private:
  void serve();
  void answer(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace bv::test
