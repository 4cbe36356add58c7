/*
 * Decides whether an address may be opened by cutting it up in turn: scheme, authority, user part,
 * then host and port.
 */
#include "desktop/github/web_address.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace bv {

bool is_absolute_web_address(std::string_view address) {
  // Bytes are read as unsigned, so UTF-8 bytes from 0x80 up do not turn negative and get refused
  // as control characters.
  if (std::any_of(address.begin(), address.end(),
                  [](unsigned char c) { return c <= 0x20 || c == 0x7f; }))
    return false;
  size_t colon = address.find("://");
  if (colon == std::string_view::npos) return false;
  std::string_view scheme = address.substr(0, colon);
  if (!string_eq_ignore_ascii_case(scheme, "http") && !string_eq_ignore_ascii_case(scheme, "https")) return false;
  std::string_view rest = address.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends the user part: "user@host:443" leaves "host:443".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host contains colons itself, so its port is looked for after the ']':
  // "[::1]:80" gives "[::1]" and "80".
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else if (size_t c = authority.find(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return false;
  if (host.find_first_of("[]\\") != std::string_view::npos && !host.starts_with('[')) return false;
  // Without a port the view is empty, and all_of is true for it.
  return std::all_of(port.begin(), port.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

}  // namespace bv
