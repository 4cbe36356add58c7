/*
 * Checks is_absolute_web_address against a list of accepted and a list of refused addresses,
 * printing the address when an expectation fails.
 */
#include "desktop/github/web_address.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

TEST(WebAddress, OnlyAbsoluteHttpAndHttpsAddressesWithAHostAreOpened) {
  for (std::string_view yes : {"https://github.com/apps/x/installations/new", "http://127.0.0.1:8787/cb?x=1#f",
                               "HTTPS://Example.com", "https://user@host:443/", "http://[::1]:80/path", "https://h?q",
                               "https://h#frag"}) {
    EXPECT_TRUE(is_absolute_web_address(yes)) << yes;
  }
  for (std::string_view no :
       {"", " https://github.com", "https://github.com ", "https://git hub.com", "https://", "https:///path",
        "https://:80/", "https://user@/x", "https://h:8x/", "file:///etc/passwd", "/Applications/Calculator.app",
        "-a Calculator", "--version", "javascript:alert(1)", "ftp://host/", "github.com/apps", "https:/github.com",
        "https://h\n/x", "https://[::1/x", "https://[]/", "mailto:a@b.c"}) {
    EXPECT_FALSE(is_absolute_web_address(no)) << no;
  }
}

}  // namespace
}  // namespace bv
