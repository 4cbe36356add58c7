#pragma once
// Absolute URLs as a browser reads them: the scheme and host are lower-cased, the default port
// is dropped, "." and ".." path segments are resolved, and characters that may not stand in a
// URL are percent-encoded. Hosts are ASCII names, IPv4 addresses (also in the short and
// hexadecimal forms a browser accepts) and bracketed IPv6 addresses; international domain
// names are refused.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bv::url {

struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;      // lower case; an IPv6 address in brackets
  std::optional<std::uint16_t> port;    // only when it is not the scheme's default
  std::string path;                     // "/"-separated for http(s) and the other special schemes; opaque otherwise
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool operator==(const Url&) const = default;
};

// http, https, ws, wss, ftp and file.
bool is_special_scheme(std::string_view scheme);
// 80, 443, 80, 443, 21; none for other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);
// The explicit port, else the scheme's default.
std::optional<std::uint16_t> port_or_default(const Url& url);

// Parses an absolute URL. The error describes the fault in a few lower-case words
// ("relative URL without a base", "empty host", "invalid port number", ...).
std::expected<Url, std::string> parse(std::string_view text);
// Resolves a reference (absolute or relative) against an absolute URL.
std::expected<Url, std::string> resolve(const Url& base, std::string_view reference);
// The URL written out: "scheme://user:pass@host:port/path?query#fragment".
std::string serialize(const Url& url);

// Scheme, host and port compare equal.
bool same_origin(const Url& a, const Url& b);

// "%XX" escapes decoded to bytes; a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view text);
// An application/x-www-form-urlencoded query split into decoded name/value pairs: "+" is a
// space, escapes are decoded, bytes that are not UTF-8 become U+FFFD, empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace bv::url
