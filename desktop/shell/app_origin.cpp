/*
 * Recognises and builds the addresses of embedded pages by comparing text with kAppScheme and
 * kAppHost; nothing is decoded.
 */
#include "desktop/shell/app_origin.hpp"

namespace bv {
namespace {

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool is_app_page_uri(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || !equals_ignore_ascii_case(uri.substr(0, colon), kAppScheme)) return false;
  std::string_view rest = uri.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return equals_ignore_ascii_case(host, kAppHost);
}

// Leading slashes are dropped, so "/index.html" and "index.html" give the same address.
std::string app_page_uri(std::string_view page) {
  while (page.starts_with("/")) page.remove_prefix(1);
  std::string out(kAppScheme);
  out += "://";
  out += kAppHost;
  out += '/';
  out += page;
  return out;
}

}  // namespace bv
