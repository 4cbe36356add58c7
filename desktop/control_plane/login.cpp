/*
 * Signs the desktop app in through the browser and out again. auth_open_login opens a loopback
 * listener, builds the portal address with a random state text, and hands the listener to a
 * detached thread. That thread waits for the redirect, checks host, path and state, trades the
 * code for a session and records the outcome. Files and the mutex-guarded DesktopAuthState are
 * kept in step, and a failure in the thread ends up as login_error. Where both are needed, the
 * settings lock is taken before the auth mutex; the opposite order could deadlock.
 */
#include "desktop/control_plane/login.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/format.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/try.hpp"
#include "desktop/control_plane/client.hpp"
#include "desktop/control_plane/session.hpp"
#include "desktop/control_plane/settings.hpp"
#include "desktop/shell/app_services.hpp"
#include "desktop/shell/app_state.hpp"
#include "desktop/shell/dispatcher.hpp"

namespace bv {

namespace {

using Clock = std::chrono::steady_clock;

// Connections waiting for their request line at once; beyond it the oldest is dropped.
constexpr size_t kMaxWaitingConnections = 16;
// Limits both a single read and what is kept per connection. A request that reaches this size is
// judged by the bytes received so far.
constexpr size_t kRequestBytes = 8192;

// Sole owner of a file descriptor, where -1 means none. Declaring the moves removes the copies, so
// two objects can't close the same descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this check a self-move would close the descriptor the object still needs.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  // Gives the descriptor away without closing it; the caller must see to that from here on.
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// An unset variable and one that is not UTF-8 both give nullopt. A variable set to nothing gives
// an empty string, which desktop_auth_portal_page treats like an unset one.
std::optional<std::string> env_text(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !json::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The line feed is left out because the request line is cut at it before it is split into words.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Sends as much as the peer takes and reports no failure: the caller has nothing left to do if the
// browser is gone.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the process by default. A send may be partial, hence the loop.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

struct Waiting {
  Fd fd;
  std::string data;
  // Time of the accept. It is not renewed when bytes arrive, so a slow sender can't stretch the
  // limit.
  Clock::time_point since;
};

// What the listener got: the request bytes of one connection, or a failure of its own.
struct Received {
  Fd connection;  // -1 when no connection is to be answered
  std::expected<std::string, std::string> request;
};

// True once the bytes hold the whole header block of a request (or all the listener reads).
bool request_complete(std::string_view data) {
  return data.find("\r\n\r\n") != std::string_view::npos || data.find("\n\n") != std::string_view::npos ||
         data.size() >= kRequestBytes;
}

constexpr std::string_view kBadRequestAnswer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Waits for the first connection that delivers a request for this listener: one whose Host
// names the loopback address and port (a page on another site, reached through a name that
// resolves to this machine, names its own host). Other requests are answered with 400 and
// waiting goes on. Silent connections are kept alongside (a browser may send its request on
// any of them) and dropped when they close unused or stay silent past the limit.
Received receive_callback(int listen_fd, int port, std::chrono::milliseconds limit) {
  std::vector<Waiting> waiting;
  // The connection's request, unless it is not for this listener: then it is refused and closed.
  auto take = [port](Waiting& w, std::expected<std::string, std::string> request) -> std::optional<Received> {
    // Judged by the bytes in w.data even when the request is a read error. Moving the descriptor
    // out leaves -1 in the entry.
    if (desktop_auth_callback_host_allowed(w.data, port)) return Received{std::move(w.fd), std::move(request)};
    write_all(w.fd.get(), kBadRequestAnswer);
    w.fd.reset();
    return std::nullopt;
  };
  while (true) {
    // Rebuilt in each round: slot 0 is the listener and slot i + 1 belongs to waiting[i].
    std::vector<pollfd> fds;
    fds.push_back({listen_fd, POLLIN, 0});
    for (const auto& w : waiting) fds.push_back({w.fd.get(), POLLIN, 0});
    // Stays -1 while no connection is waiting, so poll blocks until one arrives.
    int timeout_ms = -1;
    auto now = Clock::now();
    for (const auto& w : waiting) {
      // With a limit of 5,000 ms, a connection accepted 1,200 ms ago has 3,800 ms left. The
      // nearest deadline sets the timeout of the whole poll.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(w.since + limit - now).count();
      int ms = left < 0 ? 0 : static_cast<int>(left);
      timeout_ms = timeout_ms < 0 ? ms : std::min(timeout_ms, ms);
    }
    int r = ::poll(fds.data(), fds.size(), timeout_ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return {Fd{}, std::unexpected(fmt("failed to accept desktop auth callback: {}", os_error_text(errno)))};
    }
    // Read again because poll may have slept for long; the expiry check and the start time of a
    // new connection use this value.
    now = Clock::now();

    // Read what the waiting connections sent.
    for (size_t i = 0; i < waiting.size(); ++i) {
      short revents = fds[i + 1].revents;
      // A hang-up or error is read as well, so that recv tells which of the two it was and
      // delivers bytes that are still queued.
      if (!(revents & (POLLIN | POLLHUP | POLLERR))) continue;
      auto& w = waiting[i];
      char buf[kRequestBytes];
      // With 8,000 bytes already held, at most 192 more are read. The size is never 0, since a
      // full entry has been taken or refused by then, so a result of 0 means the peer closed.
      ssize_t n = ::recv(w.fd.get(), buf, kRequestBytes - w.data.size(), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        if (w.data.empty()) {
          w.fd.reset();  // a pre-connection reset by the browser
          continue;
        }
        // Some bytes had arrived, so the failure counts as this sign-in's result if the Host
        // header among them fits; otherwise waiting goes on.
        if (auto got = take(w, std::unexpected(fmt("failed to read desktop auth callback: {}", os_error_text(errno)))))
          return std::move(*got);
        continue;
      }
      if (n == 0) {
        if (w.data.empty()) {
          w.fd.reset();  // closed without a request
          continue;
        }
        // The peer closed its side after sending something. What came may hold all that is needed,
        // so it is judged as it is.
        if (auto got = take(w, w.data)) return std::move(*got);
        continue;
      }
      w.data.append(buf, static_cast<size_t>(n));
      if (request_complete(w.data)) {
        if (auto got = take(w, w.data)) return std::move(*got);
      }
    }
    // Connections past the limit: silent ones are dropped, a partial request is taken as it is.
    for (auto& w : waiting) {
      // A negative descriptor marks an entry already dealt with in this round.
      if (w.fd.get() < 0 || now - w.since < limit) continue;
      if (!w.data.empty()) {
        if (auto got = take(w, w.data)) return std::move(*got);
      }
      w.fd.reset();
    }
    // Only now may entries go: no later step uses the pairing with fds, apart from the listener's
    // slot 0.
    std::erase_if(waiting, [](const Waiting& w) { return w.fd.get() < 0; });

    // Accepting comes last, because a new connection has no slot in this round's fds. Its bytes
    // are read after the next poll.
    if (fds[0].revents & POLLIN) {
      // SOCK_CLOEXEC keeps programs started by the app from inheriting the connection.
      int c = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        // These errors concern a single connection or an interrupted call, not the listener, so
        // waiting goes on.
        if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED || errno == EPROTO) continue;
        return {Fd{}, std::unexpected(fmt("failed to accept desktop auth callback: {}", os_error_text(errno)))};
      }
      // Entries are appended as they are accepted and erasing keeps their order, so the first is
      // the oldest. Its Fd closes the connection.
      if (waiting.size() >= kMaxWaitingConnections) waiting.erase(waiting.begin());
      waiting.push_back({Fd(c), {}, now});
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      return {Fd{}, std::unexpected("failed to accept desktop auth callback: the listener was closed")};
    }
  }
}

// Stores a successful outcome, then records either outcome in the sign-in state. Returns the
// outcome as recorded (a failure to store turns a session into a message).
std::expected<DesktopAuthSession, std::string> record_outcome(Guarded<DesktopAuthState>& auth,
                                                              std::expected<DesktopAuthSession, std::string> outcome,
                                                              std::string_view api_url) {
  // The settings lock comes first and stays held while the session is stored, so no switch
  // or address change slips between the check and the write.
  std::optional<HeldControlPlaneSettings> held;
  // A failed outcome stores no session, so it needs no settings lock. For a session the address
  // must still be the one the sign-in began with, or the session would be kept for a different
  // control plane.
  if (outcome) {
    auto h = hold_control_plane_settings();
    if (!h)
      outcome = std::unexpected(h.error());
    else if (h->settings.api_url != api_url)
      outcome = std::unexpected(
          std::string("The control plane changed before the desktop session could be stored. Sign in again."));
    else
      held.emplace(std::move(*h));
  }
  std::lock_guard lock(auth.mutex);
  if (outcome) {
    // The file is written before the state in memory changes, so a session that can't be stored is
    // not shown as signed in.
    if (auto w = write_desktop_auth_session(*outcome); !w) {
      outcome = std::unexpected(w.error());
    } else if (outcome->is_tester) {
      // The access record is tied to this user and sign-in time. For a user who is no tester, the
      // branch below removes a record left by an earlier account.
      if (auto a = write_developer_options_access({true, outcome->user_id, outcome->authenticated_at}); !a)
        outcome = std::unexpected(a.error());
    } else if (auto removed = clear_developer_options_access(); !removed) {
      outcome = std::unexpected(removed.error());
    }
  }
  auth.value.pending_login.reset();
  // Session and error exclude each other: setting one clears the other.
  if (outcome) {
    auth.value.session = *outcome;
    auth.value.login_error.reset();
  } else {
    auth.value.session.reset();
    auth.value.login_error = outcome.error();
  }
  return outcome;
}

}  // namespace

// The result is handed to the system to open, so the scheme is limited to web addresses; another
// scheme could start some other program.
std::expected<url::Url, std::string> parse_desktop_auth_login_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::unexpected(fmt("Desktop auth login URL is invalid: {}", parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected("Desktop auth login URL must use http or https.");
  if (!parsed->host || parsed->host->empty()) return std::unexpected("Desktop auth login URL must include a host.");
  return parsed;
}

// Picks the page in a fixed order: override, local portal, the two known deployments, then a name
// derived from the API host. The addresses are compared as exact text, so api_url has to be
// normalized already.
std::expected<url::Url, std::string> desktop_auth_portal_page(DesktopAuthIntent intent, std::string_view api_url,
                                                              const std::optional<std::string>& login_override,
                                                              const std::optional<std::string>& signup_override) {
  const bool signin = intent == DesktopAuthIntent::signin;
  const std::string_view page_path = signin ? "/auth/login" : "/signup";
  const std::string_view variable = signin ? kDesktopAuthLoginUrlVariable : kDesktopAuthSignupUrlVariable;
  const auto& override_url = signin ? login_override : signup_override;
  // The override is used whole, without adding page_path. A blank one counts as unset.
  if (override_url && !trim(*override_url).empty()) return parse_desktop_auth_login_url(trim(*override_url));

  auto local = BV_TRY(is_local_control_plane_api_url(api_url));
  if (local) return parse_desktop_auth_login_url(fmt("{}{}", kLocalWebPortalUrl, page_path));
  if (api_url == kProductionControlPlaneApiUrl)
    return parse_desktop_auth_login_url(fmt("{}{}", kProductionWebPortalUrl, page_path));
  if (api_url == kStagingControlPlaneApiUrl)
    return parse_desktop_auth_login_url(fmt("{}{}", kStagingWebPortalUrl, page_path));

  auto api = url::parse(api_url);
  if (!api) return std::unexpected(fmt("Control plane API URL is invalid: {}", api.error()));
  if (api->host && api->host->starts_with("api."))
    return parse_desktop_auth_login_url(fmt("{}://app.{}{}", api->scheme, api->host->substr(4), page_path));
  return std::unexpected(
      fmt("Could not derive a Brimvale web portal URL for this API URL. Set {} to the full portal URL.", variable));
}

// Gives "desktop-{nanoseconds}-{process id}-{32 hexadecimal digits}". The 16 random bytes make it
// unguessable; the other parts are predictable.
std::expected<std::string, std::string> desktop_auth_state_text() {
  unsigned char random[16] = {};
  size_t filled = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so it is called until the array
  // is full.
  while (filled < sizeof random) {
    ssize_t n = ::getrandom(random + filled, sizeof random - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without randomness the state could be guessed and a forged callback let in.
      return std::unexpected(fmt("failed to create desktop auth state: {}", os_error_text(errno)));
    }
    filled += static_cast<size_t>(n);
  }
  std::string hex;
  for (unsigned char b : random) {
    static constexpr char digits[] = "0123456789abcdef";
    // High half first: the byte 0xA7 becomes "a7".
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 0xF]);
  }
  return fmt("desktop-{}-{}-{}", unix_nanos(), static_cast<long>(::getpid()), hex);
}

// Returns the second word of the first line: "GET /auth/callback?code=1 HTTP/1.1" gives
// "/auth/callback?code=1".
std::expected<std::string, std::string> desktop_auth_callback_request_target(std::string_view request) {
  std::string text = json::lossy_utf8(request);
  if (text.empty()) return std::unexpected("desktop auth callback request was empty");
  std::string_view line = text;
  if (size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  if (pieces.size() < 2) return std::unexpected("desktop auth callback request target was missing");
  // Copied, because the pieces are views into the local text.
  return std::string(pieces[1]);
}

std::expected<std::string, std::string> desktop_auth_callback_from_target(std::string_view target,
                                                                          std::string_view expected_state) {
  // The target has no scheme or host, so a fixed prefix makes it a full URL for the parser. The
  // prefix plays no part in the checks.
  auto parsed = url::parse(fmt("http://127.0.0.1{}", target));
  if (!parsed) return std::unexpected(fmt("invalid desktop auth callback URL: {}", parsed.error()));
  if (parsed->path != "/auth/callback") return std::unexpected("desktop auth callback path is invalid");
  std::optional<std::string> code, state, error;
  for (auto& [key, value] : url::form_pairs(parsed->query.value_or(""))) {
    if (key == "code")
      code = std::move(value);
    else if (key == "state")
      state = std::move(value);
    else if (key == "error")
      error = std::move(value);
  }
  if (error) return std::unexpected(fmt("browser login failed: {}", echoed(*error)));
  // Ties the callback to the login this app started. A missing state counts as a mismatch, and the
  // code is not handed out before this check.
  if (!state || *state != expected_state)
    return std::unexpected("desktop auth callback state did not match this login request");
  if (!code) return std::unexpected("desktop auth callback code was missing");
  return std::move(*code);
}

bool desktop_auth_callback_host_allowed(std::string_view request, int port) {
  std::string_view rest = request;
  // Skips the request line, which could itself contain a colon.
  size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) return false;  // no header line at all
  rest.remove_prefix(lf + 1);
  std::optional<std::string_view> host;
  while (!rest.empty()) {
    lf = rest.find('\n');
    // Without a further line feed, substr takes the rest, so the last line of a partial request is
    // examined too.
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the header block
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !string_eq_ignore_ascii_case(line.substr(0, colon), "host")) continue;
    if (host) return false;  // two Host headers
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    host = value;
  }
  if (!host) return false;
  // The colon belongs to the suffix, so port 80 doesn't match a header ending in ":8080" or
  // ":180".
  const std::string suffix = fmt(":{}", port);
  if (!host->ends_with(suffix)) return false;
  // The whole remaining name is compared, so "127.0.0.1.example.com" is refused.
  std::string_view name = host->substr(0, host->size() - suffix.size());
  return name == "127.0.0.1" || string_eq_ignore_ascii_case(name, "localhost");
}

// The status is 200 in both cases; only the text differs. Nothing from the request goes into the
// page, so there is nothing to escape.
std::string desktop_auth_callback_response(bool signed_in) {
  std::string_view title = signed_in ? "Brimvale login complete" : "Brimvale login failed";
  std::string_view text = signed_in ? "You can close this browser tab and return to Brimvale."
                                    : "Return to Brimvale and try signing in again.";
  std::string html =
      fmt("<!doctype html><html><head><meta charset=\"utf-8\"><title>{}</title></head><body><h1>{}</h1><p>{}</p></body>"
          "</html>",
          title, title, text);
  return fmt(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      html.size(), html);
}

std::expected<DesktopAuthSession, std::string> exchange_desktop_auth_code(std::string_view code,
                                                                          std::string_view api_url) {
  auto result = BV_TRY(control_plane_call<DesktopAuthSessionExchangeResult>(
      {.api_url = std::string(api_url),
       .route = control_plane_routes::desktop_session_exchange,
       .json_body = write_compact(DesktopAuthSessionExchangeRequest{std::string(code)})}));
  // The token is later sent as a bearer token, so one that can't be sent is refused here, before a
  // session is built around it.
  if (!session_token_is_sendable(result.session_token))
    return std::unexpected("failed to parse desktop session: the session token is blank or holds control characters");
  DesktopAuthSession session;
  session.code = std::string(code);
  session.user_id = std::move(result.user_id);
  session.email = std::move(result.email);
  session.display_name = std::move(result.display_name);
  session.authenticated_at = result.authenticated_at;
  session.is_tester = result.is_tester;
  session.session_token = std::move(result.session_token);
  session.session_expires_at = result.session_expires_at;
  return session;
}

// Runs on the detached thread and owns listen_fd from the first line on. The shared_ptr keeps the
// sign-in state alive however long the browser takes.
void handle_desktop_auth_callback(int listen_fd, std::shared_ptr<Guarded<DesktopAuthState>> auth,
                                  std::string expected_state, std::string api_url,
                                  std::chrono::milliseconds request_line_limit) {
  Fd listener(listen_fd);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Asks the socket itself for its port, which the Host header has to name.
  const int port = ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? ntohs(addr.sin_port) : 0;
  Received received = receive_callback(listener.get(), port, request_line_limit);
  // One listener serves one sign-in: after a request is taken or the wait fails, no further
  // connection is accepted.
  listener.reset();
  std::expected<DesktopAuthSession, std::string> outcome = std::unexpected(std::string());
  // Each step runs only when the one before it gave a value, and the first failure becomes the
  // outcome.
  if (!received.request) {
    outcome = std::unexpected(std::move(received.request.error()));
  } else if (auto target = desktop_auth_callback_request_target(*received.request); !target) {
    outcome = std::unexpected(std::move(target.error()));
  } else if (auto code = desktop_auth_callback_from_target(*target, expected_state); !code) {
    outcome = std::unexpected(std::move(code.error()));
  } else {
    outcome = exchange_desktop_auth_code(*code, api_url);
  }
  // The browser hears "complete" only once the session is stored.
  auto recorded = record_outcome(*auth, std::move(outcome), api_url);
  // There is no connection when the listener itself failed. Otherwise the page follows the
  // recorded outcome, so a session that couldn't be stored shows as a failed login.
  if (received.connection.get() >= 0)
    write_all(received.connection.get(), desktop_auth_callback_response(recorded.has_value()));
}

// The steps that can fail on bad settings or addresses come before the shared state is touched, so
// an error there leaves an existing session as it was.
std::expected<DesktopAuthLoginStartResult, std::string> auth_open_login(AppState& state, AppServices& app,
                                                                        std::optional<DesktopAuthIntent> intent) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0)
    return std::unexpected(fmt("failed to start desktop auth callback listener: {}", os_error_text(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binds to the loopback address, so other machines can't connect. Port 0 lets the kernel choose
  // a free port, which getsockname reads back for the redirect address.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  // Listening starts before the browser opens, so a callback that comes before the thread runs
  // waits in the queue.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), static_cast<int>(kMaxWaitingConnections)) != 0)
    return std::unexpected(fmt("failed to start desktop auth callback listener: {}", os_error_text(errno)));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(fmt("failed to read desktop auth callback listener address: {}", os_error_text(errno)));

  const std::string redirect_uri = fmt("http://127.0.0.1:{}/auth/callback", ntohs(addr.sin_port));
  auto state_text_made = BV_TRY(desktop_auth_state_text());
  const std::string state_text = std::move(state_text_made);
  auto settings = BV_TRY(read_control_plane_settings());
  auto login_override = env_text(kDesktopAuthLoginUrlVariable);
  auto signup_override = env_text(kDesktopAuthSignupUrlVariable);
  auto api_url = BV_TRY(normalize_control_plane_api_url(settings.api_url));
  const DesktopAuthIntent chosen = intent.value_or(DesktopAuthIntent::signin);
  auto page = BV_TRY(desktop_auth_portal_page(chosen, api_url, login_override, signup_override));
  const std::string login_url = http::append_query(url::serialize(page), {{"client", "desktop"},
                                                                           {"intent", std::string(enum_name(chosen))},
                                                                           {"redirect_uri", redirect_uri},
                                                                           {"state", state_text},
                                                                           {"api_url", api_url}});
  {
    // Done before the thread starts; afterwards this reset could wipe out a result the thread had
    // already recorded.
    std::lock_guard lock(state.desktop_auth->mutex);
    auto& auth = state.desktop_auth->value;
    auth.pending_login = state_text;
    auth.session.reset();
    auth.login_error.reset();
  }
  try {
    // Everything is captured by value, because the thread outlives this call. The address is the
    // stored text, not the normalized one, since record_outcome compares it with the settings
    // exactly.
    std::thread([fd = listener.get(), auth = state.desktop_auth, state_text, api_url = settings.api_url,
                 dir = state.data_dir] {
      DataDirScope scope(dir);
      handle_desktop_auth_callback(fd, auth, state_text, api_url, kDesktopAuthRequestLineLimit);
    }).detach();
    // Released only after the thread exists: if its creation throws, listener still closes the
    // socket.
    listener.release();  // the thread owns it now
  } catch (const std::system_error& e) {
    std::lock_guard lock(state.desktop_auth->mutex);
    // Another login may have replaced the pending one in the meantime; that one must stay.
    if (state.desktop_auth->value.pending_login == state_text) state.desktop_auth->value.pending_login.reset();
    return std::unexpected(fmt("failed to start desktop auth callback listener: {}", e.what()));
  }
  // A browser that cannot be opened leaves the sign-in waiting: the address goes back to the page.
  if (auto opened = app.open_with_system(login_url); !opened) return DesktopAuthLoginStartResult{login_url, opened.error()};
  return DesktopAuthLoginStartResult{login_url, std::nullopt};
}

// A blank token means there is nothing to revoke and counts as success. One with control
// characters is not put into a request.
std::expected<void, std::string> revoke_desktop_session(std::string_view api_url, std::string_view token) {
  std::string_view trimmed = trim(token);
  if (trimmed.empty()) return {};
  if (!session_token_is_sendable(trimmed))
    return std::unexpected("the session token holds control characters and was not sent");
  auto response = BV_TRY(control_plane_send({.api_url = std::string(api_url),
                                      .route = control_plane_routes::desktop_session_revocation,
                                      .bearer_token = std::string(trimmed)}));
  return {};
}

std::expected<void, std::string> auth_logout(AppState& state) {
  // Session and settings are read before the clearing, which would otherwise take away the token
  // needed for the revocation.
  auto session = read_desktop_auth_session();
  auto settings = read_control_plane_settings();
  // If the stored session can't be removed, the state in memory stays too, so the app doesn't look
  // signed out while the file remains.
  if (auto cleared = clear_desktop_auth_session(); !cleared) return cleared;
  std::lock_guard lock(state.desktop_auth->mutex);
  auto& auth = state.desktop_auth->value;
  auth.pending_login.reset();
  auth.session.reset();
  auth.login_error.reset();
  // Without a readable session or settings the revocation is skipped, and the local sign-out still
  // succeeds.
  if (session && *session && settings) {
    std::string token(trim((*session)->session_token));
    if (!token.empty()) {
      // Runs on copies of the address and token, and its result is dropped: signing out doesn't
      // depend on the server's answer.
      spawn_detached([api_url = settings->api_url, token] { (void)revoke_desktop_session(api_url, token); });
    }
  }
  return {};
}

// Explicit instantiations: the code of these codecs is generated in this translation unit.
template struct codec::RecordCodec<DesktopAuthLoginStartResult>;
template struct codec::RecordCodec<DesktopAuthSessionExchangeRequest>;
template struct codec::RecordCodec<DesktopAuthSessionExchangeResult>;

}  // namespace bv
