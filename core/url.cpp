#include "core/url.hpp"


#include "core/json.hpp"
#include "core/try.hpp"
#include "core/url_chars.hpp"
#include "core/url_host.hpp"

namespace bv::url {

namespace {

using namespace detail;

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string clean_input(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (char c : text.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// The scheme (lower-cased) and the index just past its ":", when the text starts with one.
std::optional<std::pair<std::string, size_t>> scheme_of(std::string_view s) {
  if (s.empty() || !is_alpha(s[0])) return std::nullopt;
  size_t i = 1;
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i < s.size() && s[i] == ':') return std::pair{lower(s.substr(0, i)), i + 1};
  return std::nullopt;
}

// ---- paths -------------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> segments;
  if (path.empty() || path.front() != '/') return segments;
  size_t start = 1;
  while (true) {
    size_t slash = path.find('/', start);
    segments.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

// Adds the segments of `input` to `segments`, resolving "." and "..".
void append_path(std::vector<std::string>& segments, std::string_view input, bool special) {
  std::string buffer;
  for (size_t i = 0;; ++i) {
    bool end = i == input.size();
    char c = end ? '\0' : input[i];
    if (end || c == '/' || (special && c == '\\')) {
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (end) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      append_encoded(buffer, std::string_view(&input[i], 1), Set::Path);
    }
  }
}

std::string join_path(const std::vector<std::string>& segments) {
  if (segments.empty()) return "/";
  std::string out;
  for (const auto& s : segments) {
    out.push_back('/');
    out += s;
  }
  return out;
}

// Splits "path?query#fragment" into its three parts.
struct Tail {
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};
Tail split_tail(std::string_view s) {
  Tail t;
  size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    t.fragment = s.substr(hash + 1);
    s = s.substr(0, hash);
  }
  size_t q = s.find('?');
  if (q != std::string_view::npos) {
    t.query = s.substr(q + 1);
    s = s.substr(0, q);
  }
  t.path = s;
  return t;
}

void set_query_and_fragment(Url& url, const Tail& tail, bool special) {
  url.query.reset();
  url.fragment.reset();
  if (tail.query) url.query = encoded(*tail.query, special ? Set::SpecialQuery : Set::Query);
  if (tail.fragment) url.fragment = encoded(*tail.fragment, Set::Fragment);
}

// Reads "userinfo@host:port" into the URL.
std::expected<void, std::string> parse_authority(Url& url, std::string_view authority, bool special) {
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    url.username = encoded(userinfo.substr(0, colon), Set::Userinfo);
    if (colon != std::string_view::npos) url.password = encoded(userinfo.substr(colon + 1), Set::Userinfo);
    authority = authority.substr(at + 1);
  }
  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[')
      in_brackets = true;
    else if (authority[i] == ']')
      in_brackets = false;
    else if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty()) {
    if (special && url.scheme != "file") return std::unexpected("empty host");
    if (colon != std::string_view::npos || !url.username.empty() || !url.password.empty())
      return std::unexpected("empty host");
    url.host = "";
  } else {
    auto host = BV_TRY(parse_host(host_text, special));
    url.host = std::move(host);
  }
  if (colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        if (!is_digit(c)) return std::unexpected("invalid port number");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::unexpected("invalid port number");
      }
      if (default_port(url.scheme) != value) url.port = static_cast<std::uint16_t>(value);
    }
  }
  return {};
}

bool is_separator(char c, bool special) { return c == '/' || (special && c == '\\'); }

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

std::optional<std::uint16_t> port_or_default(const Url& url) {
  if (url.port) return url.port;
  return default_port(url.scheme);
}

std::expected<Url, std::string> parse(std::string_view text) {
  std::string input = clean_input(text);
  auto scheme = scheme_of(input);
  if (!scheme) return std::unexpected("relative URL without a base");
  Url url;
  url.scheme = scheme->first;
  bool special = is_special_scheme(url.scheme);
  std::string_view rest = std::string_view(input).substr(scheme->second);

  if (special) {
    // Any run of slashes (or backslashes) introduces the authority.
    size_t i = 0;
    while (i < rest.size() && is_separator(rest[i], true)) ++i;
    if (url.scheme == "file") {
      if (i < 2) return std::unexpected("file URLs need an authority");
      if (i > 2) i = 2;
    }
    rest.remove_prefix(i);
    size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end], true) && rest[end] != '?' && rest[end] != '#') ++end;
    BV_TRY(parse_authority(url, rest.substr(0, end), true));
    Tail tail = split_tail(rest.substr(end));
    std::vector<std::string> segments;
    if (!tail.path.empty()) append_path(segments, tail.path.substr(1), true);
    url.path = join_path(segments);
    set_query_and_fragment(url, tail, true);
    return url;
  }

  if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    rest.remove_prefix(2);
    size_t end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#') ++end;
    BV_TRY(parse_authority(url, rest.substr(0, end), false));
    Tail tail = split_tail(rest.substr(end));
    if (!tail.path.empty()) {
      std::vector<std::string> segments;
      append_path(segments, tail.path.substr(1), false);
      url.path = join_path(segments);
    }
    set_query_and_fragment(url, tail, false);
    return url;
  }

  Tail tail = split_tail(rest);
  if (!tail.path.empty() && tail.path.front() == '/') {
    std::vector<std::string> segments;
    append_path(segments, tail.path.substr(1), false);
    url.path = join_path(segments);
  } else {
    url.path = encoded(tail.path, Set::C0);
  }
  set_query_and_fragment(url, tail, false);
  return url;
}

std::expected<Url, std::string> resolve(const Url& base, std::string_view reference) {
  std::string input = clean_input(reference);
  if (scheme_of(input)) return parse(input);
  bool special = is_special_scheme(base.scheme);
  bool hierarchical = special || base.host || (!base.path.empty() && base.path.front() == '/');
  if (!hierarchical) return std::unexpected("relative URL with a cannot-be-a-base base");
  std::string_view in = input;
  if (in.size() >= 2 && is_separator(in[0], special) && is_separator(in[1], special))
    return parse(base.scheme + ":" + input);

  Url url = base;
  Tail tail = split_tail(in);
  if (tail.path.empty()) {
    url.fragment.reset();
    if (tail.query) url.query = encoded(*tail.query, special ? Set::SpecialQuery : Set::Query);
    if (tail.fragment) url.fragment = encoded(*tail.fragment, Set::Fragment);
    return url;
  }
  std::vector<std::string> segments;
  if (is_separator(tail.path.front(), special)) {
    append_path(segments, tail.path.substr(1), special);
  } else {
    segments = split_path(base.path);
    if (!segments.empty()) segments.pop_back();
    append_path(segments, tail.path, special);
  }
  url.path = join_path(segments);
  set_query_and_fragment(url, tail, special);
  return url;
}

std::string serialize(const Url& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  } else if (url.path.size() > 1 && url.path[0] == '/' && url.path[1] == '/') {
    out += "/.";
  }
  out += url.path;
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && port_or_default(a) == port_or_default(b);
}

std::string percent_decode(std::string_view text) { return percent_decoded(text); }

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    for (char& c : plus)
      if (c == '+') c = ' ';
    return json::lossy_utf8(percent_decode(plus));
  };
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    std::string_view piece = query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      if (eq == std::string_view::npos)
        pairs.emplace_back(decode(piece), "");
      else
        pairs.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return pairs;
}

}  // namespace bv::url
