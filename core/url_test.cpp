#include "core/url.hpp"

#include <gtest/gtest.h>

namespace bv::url {
namespace {

struct ParseCase {
  std::string_view input;
  std::string_view serialized;  // empty: the parse fails with `error`
  std::string_view error = "";
};

TEST(UrlParse, SerializesAsABrowserWould) {
  const ParseCase cases[] = {
      {"https://Api.Example.COM", "https://api.example.com/"},
      {"  http://127.0.0.1:8787/  ", "http://127.0.0.1:8787/"},
      {"HTTP://example.com:80/a", "http://example.com/a"},
      {"https://example.com:443", "https://example.com/"},
      {"https://example.com:8443/api/v1?x=1#top", "https://example.com:8443/api/v1?x=1#top"},
      {"http://[::1]:8787", "http://[::1]:8787/"},
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[2001:DB8::1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
      {"http://[::ffff:127.0.0.1]/", "http://[::ffff:7f00:1]/"},
      {"http://127.1:8787", "http://127.0.0.1:8787/"},
      {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"http:example.com/x", "http://example.com/x"},
      {"http://example.com/a/./b/../c", "http://example.com/a/c"},
      {"http://example.com/a/%2E%2e/b", "http://example.com/b"},
      {"http://example.com/a b?c d#e f", "http://example.com/a%20b?c%20d#e%20f"},
      {"http://example.com/?q='x'", "http://example.com/?q=%27x%27"},
      {"http://user:pa ss@example.com/", "http://user:pa%20ss@example.com/"},
      {"http://exa\tmple.com/", "http://example.com/"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"ftp://files.example.com/x", "ftp://files.example.com/x"},
      {"foo://host/p/../q", "foo://host/q"},
      {"not a url", "", "relative URL without a base"},
      {"example.com", "", "relative URL without a base"},
      {"http://", "", "empty host"},
      {"http://:8080/", "", "empty host"},
      {"http://example.com:99999/", "", "invalid port number"},
      {"http://example.com:8a/", "", "invalid port number"},
      {"http://exa mple.com/", "", "invalid domain character"},
      {"http://[::1/", "", "invalid IPv6 address"},
      {"http://[1::2::3]/", "", "invalid IPv6 address"},
      {"http://256.0.0.1/", "", "invalid IPv4 address"},
      {"http://b\xc3\xbc"
       "cher.de/",
       "", "international domain names are not supported"},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.input);
    if (c.serialized.empty()) {
      ASSERT_FALSE(parsed) << c.input;
      EXPECT_EQ(parsed.error(), c.error) << c.input;
    } else {
      ASSERT_TRUE(parsed) << c.input << ": " << parsed.error();
      EXPECT_EQ(serialize(*parsed), c.serialized) << c.input;
    }
  }
}

TEST(UrlParse, KeepsTheParts) {
  auto u = parse("https://API.example.com:8443/base/?a=b#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "api.example.com");
  EXPECT_EQ(u->port, 8443);
  EXPECT_EQ(u->path, "/base/");
  EXPECT_EQ(u->query, "a=b");
  EXPECT_EQ(u->fragment, "f");
  auto d = parse("https://example.com");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->port, std::nullopt);
  EXPECT_EQ(port_or_default(*d), 443);
}

TEST(UrlResolve, RelativeReferences) {
  struct Case {
    std::string_view base, reference, expected;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8787/", "v1/capabilities", "http://127.0.0.1:8787/v1/capabilities"},
      {"https://example.com/api/", "v1/capabilities", "https://example.com/api/v1/capabilities"},
      {"https://example.com/api", "v1/capabilities", "https://example.com/v1/capabilities"},
      {"https://example.com/api/", "/v1/x", "https://example.com/v1/x"},
      {"https://example.com/api/", "../v1/x", "https://example.com/v1/x"},
      {"https://example.com/api/?q=1#f", "", "https://example.com/api/?q=1"},
      {"https://example.com/api/?q=1", "?r=2", "https://example.com/api/?r=2"},
      {"https://example.com/api/?q=1", "#g", "https://example.com/api/?q=1#g"},
      {"https://example.com/api/", "v1/x?a=b c", "https://example.com/api/v1/x?a=b%20c"},
      {"https://example.com/api/", "//other.example/x", "https://other.example/x"},
      {"https://example.com/api/", "http://other.example/x", "http://other.example/x"},
  };
  for (const auto& c : cases) {
    auto base = parse(c.base);
    ASSERT_TRUE(base) << c.base;
    auto r = resolve(*base, c.reference);
    ASSERT_TRUE(r) << c.base << " + " << c.reference << ": " << r.error();
    EXPECT_EQ(serialize(*r), c.expected) << c.base << " + " << c.reference;
  }
  auto opaque = parse("mailto:x@example.com");
  ASSERT_TRUE(opaque);
  EXPECT_FALSE(resolve(*opaque, "y"));
}

TEST(UrlOrigin, ComparesSchemeHostAndEffectivePort) {
  auto a = parse("https://example.com/x");
  auto b = parse("https://EXAMPLE.com:443/y?z");
  auto c = parse("http://example.com/x");
  auto d = parse("https://example.com:8443/x");
  ASSERT_TRUE(a && b && c && d);
  EXPECT_TRUE(same_origin(*a, *b));
  EXPECT_FALSE(same_origin(*a, *c));
  EXPECT_FALSE(same_origin(*a, *d));
}

TEST(UrlForm, DecodesPairsInOrder) {
  auto pairs = form_pairs("code=a%2Bb+c&state=s&&error&x=%zz&code=2&%C3%A9=%FF");
  ASSERT_EQ(pairs.size(), 6u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"code", "a+b c"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"state", "s"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"error", ""}));
  EXPECT_EQ(pairs[3], (std::pair<std::string, std::string>{"x", "%zz"}));
  EXPECT_EQ(pairs[4], (std::pair<std::string, std::string>{"code", "2"}));
  EXPECT_EQ(pairs[5], (std::pair<std::string, std::string>{"\xc3\xa9", "\xef\xbf\xbd"}));
  EXPECT_TRUE(form_pairs("").empty());
}

}  // namespace
}  // namespace bv::url
