/*
 * Starts a Python server as a child process and steers it over a socket pair, one JSON line per
 * command and one line back. The constructor reads the port from the child's first line; after
 * that, routes are set and recorded requests are fetched through command(), which the public calls
 * share. Problems are reported as test failures rather than exceptions, and the first message is
 * kept for later ones. Closing the socket is the signal for the child to end, so stop() closes it
 * before waiting for the process.
 */
#include "tests/support/fake_control_plane.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/update_release.hpp"

extern char** environ;

namespace bv::test {
namespace {

using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kStartTimeout{20000};
constexpr std::chrono::milliseconds kCommandTimeout{20000};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects six bits per character and emits a byte as soon as eight are there. "TWE=" gives 19, 22
// and 4: after W, 1238 >> 4 is 77 ('M'); after E, the low byte of 79236 >> 2 is 97 ('a'). The two
// bits left over are dropped.
std::string base64_decode(std::string_view text) {
  static const auto table = [] {
    std::array<int, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kBase64[i])] = i;
    return values;
  }();
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int digit = table[static_cast<unsigned char>(c)];
    if (digit < 0) continue;  // padding
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// Decodes one name or value of a query: "a+b%2Fc" becomes "a b/c". A percent sign without two hex
// digits after it is kept as it stands, so "100%" stays "100%".
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// For header names, which HTTP compares without regard to case. The casts are needed because
// tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A proxy set in the environment would otherwise carry the tests' requests to 127.0.0.1 away
// from this machine (libcurl does not bypass loopback addresses by itself).
void keep_loopback_off_proxies() {
  bool proxied = false;
  // HTTP_PROXY in capitals is left out because libcurl reads only the lower-case form of that
  // variable.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    proxied = proxied || (value != nullptr && *value != '\0');
  }
  if (!proxied) return;
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    std::string list = value != nullptr ? value : "";
    // Keeps the address from being added again by each further object in the same process.
    if (list.find("127.0.0.1") != std::string::npos) continue;
    list += list.empty() ? "127.0.0.1" : ",127.0.0.1";
    setenv(name, list.c_str(), 1);
  }
}

// The distribution's interpreter (scripts/install-deps.sh installs it), never one found on the
// search path: a version manager's shim there costs seconds per start.
std::string python_interpreter() { return "/usr/bin/python3"; }

// Declared early because the two functions call each other: a response may carry routes in its
// "then" part, and those routes carry responses. The recursion ends at responses whose "then" is
// empty.
json route_json(const FakeRoute& route);

// Bodies travel as base64 so that arbitrary bytes survive the JSON line. Optional parts are added
// only when they are set.
json response_json(const FakeResponse& response) {
  json headers = json::array();
  for (const auto& [name, value] : response.headers) headers.push_back(json::array({name, value}));
  json out = {{"status", response.status},
              {"headers", headers},
              {"bodyBase64", base64_encode(response.body)},
              {"delayMs", response.delay.count()},
              {"bodyDelayMs", response.body_delay.count()},
              {"drop", response.drop},
              {"chunked", response.chunked},
              {"repeat", response.repeat},
              {"endless", response.endless}};
  if (response.reason) out["reason"] = *response.reason;
  // Times are written into the body as JSON, so a body with times to set goes as its JSON value.
  if (!response.times.empty()) {
    out.erase("bodyBase64");
    // With exceptions off, a body that does not parse comes back as a discarded value, which is
    // then sent as null.
    json value = json::parse(response.body, nullptr, false);
    out["json"] = value.is_discarded() ? json() : value;  // a body that is not JSON has no values to set
    json times = json::object();
    for (const auto& [path, clock] : response.times) times[path] = clock;
    out["times"] = times;
  }
  if (!response.mark.empty()) out["mark"] = response.mark;
  if (!response.hold.empty()) out["hold"] = response.hold;
  if (!response.then.empty()) {
    json routes = json::array();
    for (const FakeRoute& route : response.then) routes.push_back(route_json(route));
    out["then"] = routes;
  }
  return out;
}

json route_json(const FakeRoute& route) {
  json responses = json::array();
  for (const FakeResponse& response : route.responses) responses.push_back(response_json(response));
  return {{"method", route.method}, {"path", route.path}, {"responses", responses}};
}

// Missing keys fall back to empty values, but a header entry with fewer than two items throws,
// since at() checks its index.
std::vector<RecordedRequest> parse_requests(const json& reply) {
  std::vector<RecordedRequest> out;
  for (const json& item : reply.value("requests", json::array())) {
    RecordedRequest request;
    request.index = item.value("index", std::size_t{0});
    request.method = item.value("method", "");
    request.target = item.value("target", "");
    request.path = item.value("path", "");
    request.query = item.value("query", "");
    for (const json& pair : item.value("headers", json::array())) {
      request.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    request.body = base64_decode(item.value("bodyBase64", ""));
    out.push_back(std::move(request));
  }
  return out;
}

}  // namespace

FakeResponse FakeResponse::json(int status, std::string json_text) {
  FakeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json");
  response.body = std::move(json_text);
  return response;
}

FakeResponse FakeResponse::text(int status, std::string body) {
  FakeResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  response.body = std::move(body);
  return response;
}

// Returns the first match; further headers of the same name are found only in the headers list.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value: "a=1&&b&c=x%3Dy" gives
// (a, 1), (b, empty) and (c, x=y). Order and repeated names are kept.
HeaderList RecordedRequest::query_pairs() const {
  HeaderList pairs;
  std::string_view rest = query;
  while (!rest.empty()) {
    std::size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    pairs.emplace_back(form_decode(part.substr(0, eq)),
                       eq == std::string_view::npos ? std::string{} : form_decode(part.substr(eq + 1)));
  }
  return pairs;
}

std::string FakeControlPlane::script_path() { return BRIMVALE_FAKE_CONTROL_PLANE_DIR "/fake_control_plane.py"; }

// Each failure below leaves socket_ at -1, so later commands report that the server is not running
// instead of blocking.
FakeControlPlane::FakeControlPlane(FakeControlPlaneOptions options) : options_(options) {
  keep_loopback_off_proxies();
  int fds[2];
  // Close-on-exec keeps these descriptors out of the child. If the child inherited the parent's
  // end, its standard input would not end when the parent closes that end, and stop() would have
  // to wait for the kill. The copies made with dup2 below do not carry the flag.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    fail(std::string("fake control plane: socketpair failed: ") + std::strerror(errno));
    return;
  }
  std::vector<std::string> args = {python_interpreter(), script_path(), "--stdio", "--max-lifetime",
                                   std::to_string(options_.max_lifetime.count())};
  if (options_.tls) {
    args.insert(args.end(), {"--tls-cert", BRIMVALE_FAKE_CONTROL_PLANE_DIR "/test-tls-cert.pem", "--tls-key",
                             BRIMVALE_FAKE_CONTROL_PLANE_DIR "/test-tls-key.pem"});
  }
  std::vector<char*> argv;
  // These pointers refer to the strings in args, so args must not change until the spawn is done.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Once the parent's copy is closed, the child's exit shows up as end of stream in read_line;
  // otherwise a start that fails would be noticed only after the full timeout.
  close(fds[1]);
  socket_ = fds[0];
  // posix_spawnp returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    close(socket_);
    socket_ = -1;
    fail("fake control plane: could not start " + args[0] + ": " + std::strerror(rc));
    return;
  }
  pid_ = pid;

  std::string line;
  if (!read_line(line, kStartTimeout)) {
    fail("fake control plane: no port reported by " + script_path());
    stop();
    return;
  }
  try {
    port_ = std::stoi(line);
  } catch (const std::exception&) {
    // Text that is not a number, or is out of range, ends in the same failure below as a port of
    // zero or less.
    port_ = 0;
  }
  if (port_ <= 0) {
    fail("fake control plane: unexpected first line \"" + line + "\"");
    stop();
  }
}

FakeControlPlane::~FakeControlPlane() { stop(); }

// ADD_FAILURE marks the test as failed but lets it run on, so callers must still return after
// this. Keeping the first message preserves the root cause.
void FakeControlPlane::fail(const std::string& message) {
  if (error_.empty()) error_ = message;
  ADD_FAILURE() << message;
}

std::string FakeControlPlane::base_url() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeControlPlane::url(std::string_view path) const { return base_url() + std::string(path); }

// Bytes after the line feed stay in buffer_ for the next call, and so does a partial line on a
// timeout. A complete line that is already buffered is returned even if no time is left.
bool FakeControlPlane::read_line(std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::size_t searched = 0;
  while (true) {
    if (std::size_t newline = buffer_.find('\n', searched); newline != std::string::npos) {
      line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return true;
    }
    // Worked out anew on each pass, so data that arrives in small pieces or interrupted calls
    // cannot stretch the overall timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || socket_ < 0) return false;
    pollfd pfd{socket_, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // The next search starts at the new bytes, since those before them are known to hold no line
    // feed.
    searched = buffer_.size();
    char chunk[65536];
    ssize_t got = recv(socket_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

// Sends one command and waits for its answer. Answers carry no id that is checked here and are
// matched by order alone, so two threads must not use the same object at once.
std::optional<nlohmann::ordered_json> FakeControlPlane::command(const nlohmann::ordered_json& cmd,
                                                        std::chrono::milliseconds timeout) {
  if (socket_ < 0) {
    fail("fake control plane is not running" + (error_.empty() ? std::string() : ": " + error_));
    return std::nullopt;
  }
  // Compact output escapes line feeds inside strings, so the one added here is the only one and
  // ends the command. Invalid UTF-8 is replaced instead of making dump throw.
  std::string text = cmd.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error code; without it SIGPIPE could end the test
    // process. A send may take only part of the text, hence the loop.
    ssize_t n = ::send(socket_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fail(std::string("fake control plane: could not send a command: ") + std::strerror(errno));
      return std::nullopt;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string line;
  if (!read_line(line, timeout)) {
    fail("fake control plane: no answer to " + cmd.value("cmd", std::string("?")));
    return std::nullopt;
  }
  json reply = json::parse(line, nullptr, false);
  if (reply.is_discarded() || !reply.is_object()) {
    fail("fake control plane: unreadable answer \"" + line + "\"");
    return std::nullopt;
  }
  // An answer without "ok" counts as failed.
  if (!reply.value("ok", false)) {
    fail("fake control plane: " + reply.value("error", std::string("command failed")));
    return std::nullopt;
  }
  return reply;
}

void FakeControlPlane::route(const std::string& method, const std::string& path, const FakeResponse& response) {
  route_sequence(method, path, {response});
}

void FakeControlPlane::route_sequence(const std::string& method, const std::string& path,
                                      const std::vector<FakeResponse>& responses) {
  json cmd = route_json(FakeRoute{method, path, responses});
  cmd["cmd"] = "route";
  // The result can be ignored, because command has already recorded a failure.
  command(cmd, kCommandTimeout);
}

std::vector<RecordedRequest> FakeControlPlane::requests() {
  auto reply = command({{"cmd", "requests"}, {"bodyText", false}}, kCommandTimeout);
  return reply ? parse_requests(*reply) : std::vector<RecordedRequest>{};
}

std::vector<RecordedRequest> FakeControlPlane::wait_for_requests(std::size_t count,
                                                                 std::chrono::milliseconds timeout) {
  // The client waits 20 seconds longer than the server is told to, so the server's own answer can
  // arrive first: a 500 ms wait allows 20500 ms here.
  auto reply = command({{"cmd", "waitRequests"}, {"count", count}, {"timeoutMs", timeout.count()}, {"bodyText", false}},
                       timeout + kCommandTimeout);
  return reply ? parse_requests(*reply) : requests();
}

void FakeControlPlane::clear_requests() { command({{"cmd", "clearRequests"}}, kCommandTimeout); }
void FakeControlPlane::clear_routes() { command({{"cmd", "clearRoutes"}}, kCommandTimeout); }
void FakeControlPlane::release(const std::string& hold) {
  command({{"cmd", "release"}, {"name", hold}}, kCommandTimeout);
}
void FakeControlPlane::reset() { command({{"cmd", "reset"}}, kCommandTimeout); }

// May be called more than once, as after a failed start followed by the destructor: the socket and
// the process id are set to -1 once dealt with.
void FakeControlPlane::stop() {
  if (socket_ >= 0) {
    // The server stops when its standard input ends.
    close(socket_);
    socket_ = -1;
  }
  if (pid_ > 0) {
    // Gives the child five seconds to end by itself, checking every 10 ms.
    auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (true) {
      pid_t done = waitpid(pid_, &status, WNOHANG);
      // An error other than an interruption, such as no such child, also ends the wait, since
      // there is nothing left to collect.
      if (done == pid_ || (done < 0 && errno != EINTR)) break;
      if (Clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        // Waits for the killed child so that it does not remain as a zombie process.
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }
}

}  // namespace bv::test
