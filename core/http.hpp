#pragma once
// The HTTP transport of the native side: one request in, one whole response (or a failure
// described in plain words) out. Built on libcurl; every call uses a fresh easy handle, so
// nothing (connections, cookies, credentials) is shared between requests.
//
// What every request gets:
//  - a total time limit (`Request::timeout`, 8 s by default) covering name resolution,
//    connecting, TLS, sending and reading the whole body; zero or less means no limit;
//  - proxies from the environment, as libcurl reads them: `http_proxy` (lower case only; the
//    upper-case HTTP_PROXY is ignored on purpose, see "httpoxy"), `https_proxy`/`HTTPS_PROXY`,
//    `all_proxy`/`ALL_PROXY`, and `no_proxy`/`NO_PROXY` for hosts that bypass them. Loopback
//    addresses are not bypassed unless `no_proxy` names them;
//  - TLS certificates and host names verified against the system's CA store;
//  - only the http and https schemes;
//  - no redirects followed unless `Request::max_redirects` is above zero; when they are, only to
//    http and https, and the `Authorization` and `Cookie` headers are dropped when the redirect
//    leaves the original scheme, host and port;
//  - with `Request::allow_address`, every address (the first and each redirect's) judged before
//    anything is sent to it;
//  - no User-Agent, no Expect: 100-continue, no compression negotiation; a body sent without
//    a Content-Type header goes without one (libcurl would otherwise claim a form body);
//  - no signals (CURLOPT_NOSIGNAL), so it is safe on any thread.
// A status outside 200-299 is a normal response, not a failure.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bv::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  std::string reason;  // the reason phrase of the status line, e.g. "Not Found" (may be empty)
  Headers headers;     // of the final response only, names as received, in order
  std::string body;    // the whole body, bytes as received
};

struct Request {
  std::string method;  // "GET", "POST", "DELETE", ... ("HEAD" reads no body)
  std::string url;     // absolute http or https address, query included (see append_query)
  Headers headers;     // sent in this order; a name libcurl would add itself replaces its own
  std::optional<std::string> body;  // sent as given, with Content-Length
  std::chrono::milliseconds timeout{8000};
  long max_redirects = 0;           // 0: a redirect comes back as the response itself
  std::size_t max_body_bytes = 0;   // 0: no cap; otherwise a longer answer is an error
  // When set, the body of a final response with a status in 200-299 is handed here piece by
  // piece as it arrives instead of being collected in Response::body; the response head
  // (status, reason, headers) is complete at every call. Answering false stops the transfer
  // and perform() fails with ErrorKind::Stopped. The bodies of other statuses are collected.
  std::function<bool(const Response& head, std::string_view piece)> on_body;
  // When set, asked for the request's address and for every redirect's (resolved) address before
  // any connection is made to it; a refusal ends the request with ErrorKind::Refused and the
  // refusal's text, which should name the address. A redirect of status 303 continues as a GET
  // without a body; the others keep the method and body.
  std::function<std::expected<void, std::string>(std::string_view address)> allow_address;
};

enum class ErrorKind {
  InvalidRequest,    // malformed URL, a scheme other than http/https, a bad method or header
  Resolve,           // the host (or the proxy) name could not be resolved
  Connect,           // no connection: refused, unreachable, or the proxy refused the tunnel
  Timeout,           // the total time limit was reached
  Tls,               // TLS handshake or certificate verification failed
  Transfer,          // the connection broke or the server answered with something not HTTP
  TooLarge,          // the body passed Request::max_body_bytes
  TooManyRedirects,  // more than Request::max_redirects redirects
  Stopped,           // Request::on_body answered false
  Refused,           // Request::allow_address refused an address
  Internal,          // libcurl could not be set up (out of memory and the like)
};

struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;  // lower case, no final period, e.g.
                        // "could not connect to http://127.0.0.1:9/v1/capabilities: connection refused"
};

// Sends the request and reads the whole response.
std::expected<Response, Error> perform(const Request& request);

// The same, with the failure as its message only.
std::expected<Response, std::string> send(const Request& request);

// application/x-www-form-urlencoded encoding of one component: ASCII letters, digits and
// "*-._" stay, a space becomes "+", every other byte becomes "%XX" (upper-case hex).
std::string form_encode(std::string_view text);

// Appends "name=value" pairs, form-encoded and joined with "&", to the URL's query (after any
// query it already has, before any fragment). No pairs: the URL unchanged.
std::string append_query(std::string_view url, const Headers& pairs);

// The first header with this name, compared without regard to ASCII case.
std::optional<std::string> header_value(const Headers& headers, std::string_view name);

// "404 Not Found": the code with its standard phrase, else with the server's own phrase, else
// with "<unknown status code>".
std::string status_text(long status, std::string_view server_reason);

// The standard reason phrase of a status code ("Not Found" for 404), or "" for a code that
// has none. Servers may send other phrases (Response::reason); HTTP/2 sends none at all.
std::string_view standard_reason_phrase(long status);

}  // namespace bv::http
