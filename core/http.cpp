/*
 * Sends HTTP requests through libcurl and turns every outcome into either a response or an error
 * with a kind and a readable message. A request is checked first, then turned into a header list
 * and libcurl options; during the transfer two callbacks fill one shared state object with status,
 * headers and body. Redirects are followed by libcurl itself, unless the request carries an
 * address check: then a loop makes one exchange per hop so that each address is asked about before
 * it is used. The rest are text helpers for form encoding, query strings, header lookup and status
 * lines.
 */
#include "core/http.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/text.hpp"

namespace bv::http {
namespace {

// OpenSSL frees its global state from an atexit handler by default. A detached request still
// running when the process exits (logout's revocation, an asynchronous command) would then
// use freed memory and crash the exit. Asked before anything else initialises OpenSSL, it
// leaves its state to the end of the process.
[[maybe_unused]] const int kOpenSslWithoutAtexit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

// Requests may start on several threads at once, so the process-wide setup of libcurl runs under a
// once flag. Its result is kept: after a failed setup every later call gets the same error and no
// second attempt is made.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// Compares without the locale: only A to Z are folded, and other bytes must match exactly. Header
// names are compared with it, since their case carries no meaning.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// RFC 9110 token characters (method and header names).
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// A header value may hold visible characters, spaces and tabs; any other control character
// (a line break above all) could smuggle extra header lines into the request.
bool is_field_value(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// The result is a view into the caller's buffer, so it has to be copied before that buffer goes
// away. Text made up only of blanks gives an empty view.
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The state of one exchange, shared by both callbacks and read afterwards by `describe_failure`.
// It must stay at its address until curl_easy_perform returns, because libcurl holds a raw pointer
// to it.
struct Transfer {
  Response response;
  // Upper limit for the body in bytes; 0 means no limit.
  std::size_t cap = 0;
  bool too_large = false;
  // Borrowed from the request, which therefore has to outlive the transfer. Null means that the
  // whole body is gathered in `response.body`.
  const std::function<bool(const Response&, std::string_view)>* sink = nullptr;
  std::size_t streamed = 0;  // bytes handed to the sink
  bool stopped = false;
};

// Relies on `on_header` having set the status before the first body bytes arrive. Only a 2xx body
// goes to the sink; the body of any other answer is gathered in the response even when a sink is
// set, so an error text does not get mixed into the streamed data.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  const long status = transfer->response.status;
  const bool streaming = transfer->sink != nullptr && status >= 200 && status <= 299;
  const std::size_t held = streaming ? transfer->streamed : transfer->response.body.size();
  // The limit is tested before the piece is taken, so nothing beyond it is stored or streamed.
  // With a cap of 10 and 8 bytes held, a piece of 2 passes, while a piece of 3 gives 11 and is
  // refused whole.
  if (transfer->cap != 0 && held + length > transfer->cap) {
    transfer->too_large = true;
    return 0;  // anything but `length` ends the transfer
  }
  if (streaming) {
    transfer->streamed += length;
    if (!(*transfer->sink)(transfer->response, std::string_view(data, length))) {
      // libcurl reports a refusal by the sink and an oversized body with the same code; this flag
      // lets `describe_failure` tell them apart.
      transfer->stopped = true;
      return 0;
    }
    return length;
  }
  transfer->response.body.append(data, length);
  return length;
}

// libcurl calls this once per header line, line ending included, and takes any return value other
// than the full length as a failure. That is why lines that are not understood are skipped and
// still counted as handled.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Response& response = transfer->response;
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim (1xx) or redirect response came before. Keep only the last.
    response.headers.clear();
    response.reason.clear();
    response.status = 0;
    std::size_t space = line.find(' ');
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);  // "404 Not Found"
      // At most three characters are read as the number. For "404 Not Found" the status becomes
      // 404 and the text after the next space the reason. A line such as "HTTP/2 200" has no
      // second space and leaves the reason empty; unreadable digits leave the status at 0.
      std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), response.status);
      std::size_t reason_at = rest.find(' ');
      if (reason_at != std::string_view::npos) response.reason = trim_ows(rest.substr(reason_at + 1));
    }
  } else if (line.empty()) {
    // End of this response's header block.
  } else if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
    // A line that starts with a blank continues the value before it: "a" followed by the line "
    // b" becomes "a b".
    std::string& value = response.headers.back().second;  // obsolete line folding
    value += ' ';
    value += trim_ows(line);
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    // Splits at the first colon only, so the value in "X-Time: 10:30" stays "10:30". A repeated
    // header gets an entry of its own, in order of arrival, and a line without a colon is dropped.
    response.headers.emplace_back(std::string(line.substr(0, colon)),
                                  std::string(trim_ows(line.substr(colon + 1))));
  }
  return length;
}

// The address as shown in messages: without credentials, query or fragment.
std::string display_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return "\"" + url + "\"";
  }
  // Setting a part to null removes it from the parsed address, so the text put together below
  // comes out without it.
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_QUERY, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_URL, &text, 0) != CURLUE_OK || text == nullptr) {
    return "\"" + url + "\"";
  }
  // libcurl allocated the text, so it is copied and then given back with curl_free rather than
  // delete or free.
  std::string shown(text);
  curl_free(text);
  return shown;
}

// Gives the bare host for messages about name lookup and TLS, where the path says nothing. When no
// host can be read it falls back on `display_url`.
std::string url_host(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  char* host = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
    return display_url(url);
  }
  std::string shown(host);
  curl_free(host);
  return shown;
}

Error make_error(ErrorKind kind, std::string message) { return Error{kind, std::move(message)}; }

// Used both for libcurl's own redirect limit and for the count in `perform_checked`, so callers
// see the same kind and wording either way.
Error too_many_redirects(const Request& request) {
  return make_error(ErrorKind::TooManyRedirects,
                    "more than " + std::to_string(request.max_redirects) + " redirects from " + display_url(request.url));
}

// Must run while the handle is still alive, since the connect case asks it for the system error.
// Codes are grouped by what the caller can act on, and a code without a case of its own becomes a
// general transfer error.
Error describe_failure(CURLcode code, CURL* handle, const Request& request,
                       const Transfer& transfer, const char* error_buffer) {
  // libcurl writes a specific text into the buffer for many failures but not all; an empty buffer
  // falls back on the generic text of the code.
  std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  std::string url = display_url(request.url);
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return make_error(ErrorKind::InvalidRequest,
                        "unsupported address " + url + ": only http and https are allowed");
    case CURLE_URL_MALFORMAT:
      return make_error(ErrorKind::InvalidRequest, "invalid address " + url + ": " + detail);
    case CURLE_COULDNT_RESOLVE_HOST:
      return make_error(ErrorKind::Resolve, "could not resolve host " + url_host(request.url));
    case CURLE_COULDNT_RESOLVE_PROXY:
      return make_error(ErrorKind::Resolve, "could not resolve the proxy for " + url + ": " + detail);
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
      std::string cause = os_errno == ECONNREFUSED ? std::string("connection refused") : detail;
      return make_error(ErrorKind::Connect, "could not connect to " + url + ": " + cause);
    }
#if LIBCURL_VERSION_NUM >= 0x074900
    // This code exists only from libcurl 7.73.0 (0x074900) on, so older headers would not compile
    // the case.
    case CURLE_PROXY:
      return make_error(ErrorKind::Connect, "the proxy refused the connection to " + url + ": " + detail);
#endif
    case CURLE_OPERATION_TIMEDOUT:
      return make_error(ErrorKind::Timeout,
                        "request to " + url + " timed out after " + duration_text(request.timeout));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return make_error(ErrorKind::Tls, "TLS connection to " + url_host(request.url) + " failed: " + detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return make_error(ErrorKind::Tls, "the TLS certificate of " + url_host(request.url) +
                                            " could not be verified: " + detail);
    case CURLE_TOO_MANY_REDIRECTS:
      return too_many_redirects(request);
    // Reported when libcurl itself finds the body over the limit. The message equals the one for a
    // body cut off by `on_body`.
    case CURLE_FILESIZE_EXCEEDED:
      return make_error(ErrorKind::TooLarge, "the answer from " + url + " is larger than " +
                                                 std::to_string(request.max_body_bytes) + " bytes");
    case CURLE_WRITE_ERROR:
      // A callback that returns less than it was given ends in this code. The flags in `transfer`
      // give the real reason; with neither set, it was a genuine write failure.
      if (transfer.stopped) return make_error(ErrorKind::Stopped, "the transfer from " + url + " was stopped");
      if (transfer.too_large) {
        return make_error(ErrorKind::TooLarge, "the answer from " + url + " is larger than " +
                                                   std::to_string(request.max_body_bytes) + " bytes");
      }
      return make_error(ErrorKind::Internal, "could not store the answer from " + url + ": " + detail);
    case CURLE_GOT_NOTHING:
      return make_error(ErrorKind::Transfer, url + " closed the connection without answering");
    case CURLE_PARTIAL_FILE:
      return make_error(ErrorKind::Transfer, "the answer from " + url + " was cut off: " + detail);
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
      return make_error(ErrorKind::Internal, "could not send the request to " + url + ": " + detail);
    default:
      return make_error(ErrorKind::Transfer, "request to " + url + " failed: " + detail);
  }
}

// curl_easy_setopt is variadic and converts nothing, so the type of `value` must be exactly what
// the option expects: 1L rather than 1, and curl_off_t for the _LARGE options.
template <typename T>
bool set(CURL* handle, CURLoption option, T value) {
  return curl_easy_setopt(handle, option, value) == CURLE_OK;
}

// What is wrong with a request before anything is sent: a method or header name that is no
// token, a header value with a control character, an address with a line break.
std::optional<Error> request_fault(const Request& request) {
  if (!is_token(request.method)) return make_error(ErrorKind::InvalidRequest, "invalid request method");
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return make_error(ErrorKind::InvalidRequest, "invalid header name \"" + name + "\"");
    // The value is not quoted: it may be a credential.
    if (!is_field_value(value)) {
      return make_error(ErrorKind::InvalidRequest, "header " + name + " has a control character in its value");
    }
  }
  // The explicit length 3 makes the zero byte part of the search set; as a plain literal the set
  // would end before it. A zero byte in the address would otherwise cut it short when it is passed
  // on as a C string.
  if (request.url.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos) {
    return make_error(ErrorKind::InvalidRequest, "invalid address: it contains a line break");
  }
  return std::nullopt;
}

// The header lines libcurl is given: the request's own, and empty "Expect:" and "Content-Type:"
// lines that keep libcurl from adding its defaults. False when the list could not be built.
bool build_header_list(const Request& request, std::unique_ptr<curl_slist, SlistDeleter>& header_list) {
  auto add_header = [&](const std::string& line) {
    // Appending returns the head of the list, which is the old pointer once the list has an entry.
    // The old pointer must therefore be released before the reset, or the reset would free the
    // list it is about to own. On failure null comes back and the old list stays owned here.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)header_list.release();
    header_list.reset(grown);
    return true;
  };
  bool ok = true;
  for (const auto& [name, value] : request.headers) {
    // libcurl sends "Name;" as a header with an empty value ("Name:" would remove it).
    ok = ok && add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!header_value(request.headers, "Expect")) ok = ok && add_header("Expect:");
  // A POST without a body counts too, because `configure` sends it with an empty body and libcurl
  // would label that as form data.
  bool sends_body = request.body || request.method == "POST";
  if (sends_body && !header_value(request.headers, "Content-Type")) ok = ok && add_header("Content-Type:");
  return ok;
}

// Sets every option of one transfer; false when libcurl refused one.
bool configure(CURL* handle, const Request& request, Transfer& transfer, curl_slist* header_list,
               char* error_buffer) {
  // libcurl copies the address text but keeps plain pointers to the error buffer, the header list,
  // the transfer and the body, so all of these must live until the transfer is over. After the
  // first refused option the rest are skipped.
  bool ok = true;
  ok = ok && set(handle, CURLOPT_ERRORBUFFER, error_buffer);
  ok = ok && set(handle, CURLOPT_URL, request.url.c_str());
  ok = ok && set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  ok = ok && set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  ok = ok && set(handle, CURLOPT_NOSIGNAL, 1L);
  ok = ok && set(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host being contacted; the option above only has its
  // chain of trust checked.
  ok = ok && set(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  ok = ok && set(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Without a positive value no limit on the total time is set. The count is passed on as
  // milliseconds.
  if (request.timeout.count() > 0) {
    ok = ok && set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  }
  // With 0 or less libcurl follows nothing, and a 3xx answer comes back as an ordinary response.
  // `perform_checked` depends on this.
  if (request.max_redirects > 0) {
    ok = ok && set(handle, CURLOPT_FOLLOWLOCATION, 1L);
    ok = ok && set(handle, CURLOPT_MAXREDIRS, request.max_redirects);
  }
  if (request.max_body_bytes > 0) {
    // Lets libcurl give up early when the server announces too large a size. A size need not be
    // announced, so `on_body` counts the bytes as well.
    ok = ok && set(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  }
  ok = ok && set(handle, CURLOPT_WRITEFUNCTION, &on_body);
  ok = ok && set(handle, CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  ok = ok && set(handle, CURLOPT_HEADERFUNCTION, &on_header);
  ok = ok && set(handle, CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  ok = ok && set(handle, CURLOPT_HTTPHEADER, header_list);

  if (request.body) {
    // The explicit size allows zero bytes inside the body; without it libcurl would measure the
    // text up to the first one.
    ok = ok && set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    ok = ok && set(handle, CURLOPT_POSTFIELDS, request.body->data());
    // Setting post fields turns the request into a POST. For PUT or PATCH this replaces only the
    // method word and leaves the sending of the body as it is.
    if (request.method != "POST") ok = ok && set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    ok = ok && set(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // HEAD needs its own option: sent merely as a custom method word, libcurl would wait for a
    // body that never comes.
    ok = ok && set(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    ok = ok && set(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    // An empty text rather than none: without post fields libcurl would try to read the body from
    // its read callback.
    ok = ok && set(handle, CURLOPT_POSTFIELDS, "");
  } else {
    ok = ok && set(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  return ok;
}

// One exchange with `request.url`. With `redirect_to`, redirects are not followed by libcurl:
// a redirect's resolved address is stored there (empty when the answer is no redirect).
std::expected<Response, Error> perform_once(const Request& request, std::string* redirect_to) {
  if (auto fault = request_fault(request)) return std::unexpected(std::move(*fault));

  if (CURLcode init = global_init(); init != CURLE_OK) {
    return std::unexpected(make_error(ErrorKind::Internal,
                                      std::string("could not set up the HTTP client: ") + curl_easy_strerror(init)));
  }
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    return std::unexpected(make_error(ErrorKind::Internal, "could not set up the HTTP client"));
  }
  CURL* handle = easy.get();

  Transfer transfer;
  transfer.cap = request.max_body_bytes;
  // `sink` stays null for an empty function, so `on_body` only has to test the pointer.
  if (request.on_body) transfer.sink = &request.on_body;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  if (!build_header_list(request, header_list) ||
      !configure(handle, request, transfer, header_list.get(), error_buffer)) {
    return std::unexpected(make_error(ErrorKind::Internal, "could not set up the HTTP request"));
  }

  CURLcode code = curl_easy_perform(handle);
  // Only failures of the exchange itself end here. An HTTP error status such as 404 or 500 is a
  // completed exchange and is returned as a response.
  if (code != CURLE_OK) {
    return std::unexpected(describe_failure(code, handle, request, transfer, error_buffer));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = status;
  if (redirect_to != nullptr) {
    // The text belongs to the handle, so it is copied before the handle is cleaned up on return.
    // It is null when the answer is no redirect.
    char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    redirect_to->assign(location != nullptr ? location : "");
  }
  return std::move(transfer.response);
}

// Scheme, host and port of an address as libcurl reads them; empty when it cannot.
std::string origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string origin;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK || text == nullptr) return {};
    origin += text;
    origin += ' ';
    curl_free(text);
  }
  return origin;
}

// Follows redirects itself, asking `request.allow_address` before every address is used.
std::expected<Response, Error> perform_checked(const Request& request) {
  Request hop = request;
  hop.max_redirects = 0;
  const std::string first_origin = origin_of(request.url);
  for (long redirects = 0;; ++redirects) {
    if (auto allowed = request.allow_address(hop.url); !allowed) {
      return std::unexpected(make_error(ErrorKind::Refused, std::move(allowed.error())));
    }
    std::string next;
    auto response = perform_once(hop, &next);
    // Ends the loop on a failure, on an answer that is no redirect, or when the caller wants
    // redirects left alone and gets the 3xx answer itself.
    if (!response || next.empty() || request.max_redirects <= 0) return response;
    // `redirects` counts the hops already followed. With a limit of 2 the first and second
    // redirect are followed at counts 0 and 1, and a third one fails at count 2.
    if (redirects == request.max_redirects) {
      return std::unexpected(too_many_redirects(request));
    }
    hop.url = std::move(next);
    // A 303 points to a result to be fetched, so the next hop is a GET without a body; HEAD stays
    // HEAD. Every other redirect repeats the method and body unchanged.
    if (response->status == 303 && hop.method != "HEAD") {
      hop.method = "GET";
      hop.body.reset();
    }
    // Keeps credentials from reaching another scheme, host or port. The comparison is with the
    // first address, not the previous hop, and removed headers do not come back if a later hop
    // returns there. An unreadable first address counts as different, since two empty origins
    // would otherwise compare equal.
    if (origin_of(hop.url) != first_origin || first_origin.empty()) {
      std::erase_if(hop.headers, [](const auto& header) {
        return ascii_iequals(header.first, "Authorization") || ascii_iequals(header.first, "Cookie");
      });
    }
  }
}

}  // namespace

std::expected<Response, Error> perform(const Request& request) {
  if (request.allow_address) return perform_checked(request);
  return perform_once(request, nullptr);
}

// Drops the error kind and keeps only the message; a caller that must tell a timeout from a
// refusal needs `perform`.
std::expected<Response, std::string> send(const Request& request) {
  auto result = perform(request);
  if (!result) return std::unexpected(std::move(result.error().message));
  return std::move(*result);
}

// Encodes byte by byte, so a UTF-8 character becomes several escapes: "a b&é" gives
// "a+b%26%C3%A9". The byte is made unsigned first, because a negative char would give an index
// outside `hex`.
std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0f];
    }
  }
  return out;
}

// Adds the pairs before any fragment, since whatever follows "#" is not part of the query:
// "/p?a=1#top" with b = "x y" gives "/p?a=1&b=x+y#top".
std::string append_query(std::string_view url, const Headers& pairs) {
  if (pairs.empty()) return std::string(url);
  std::string_view fragment;
  if (std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    fragment = url.substr(hash);
    url = url.substr(0, hash);
  }
  std::string out(url);
  std::size_t question = out.find('?');
  if (question == std::string::npos) {
    out += '?';
  } else if (question + 1 < out.size() && out.back() != '&') {
    out += '&';
  }
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += '&';
    first = false;
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  out += fragment;
  return out;
}

// Returns a copy of the first match. A header that is present with an empty value gives an empty
// string, not none, so `build_header_list` treats it as set by the caller.
std::optional<std::string> header_value(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return std::nullopt;
}

// The standard phrase wins over the server's own: 404 reads "404 Not Found" whatever was sent. The
// server's reason serves only codes outside the table, so 299 with "Fine" gives "299 Fine", and
// without one "299 <unknown status code>".
std::string status_text(long status, std::string_view server_reason) {
  std::string_view reason = standard_reason_phrase(status);
  if (reason.empty()) reason = server_reason;
  if (reason.empty()) reason = "<unknown status code>";
  return std::to_string(status) + " " + std::string(reason);
}

// The views point to string literals and stay valid for the whole run. An unlisted code gives an
// empty view, which `status_text` takes as the sign to use the server's reason.
std::string_view standard_reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace bv::http
