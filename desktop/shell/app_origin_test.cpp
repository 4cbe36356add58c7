/*
 * Checks both directions of the page addresses: which ones count as the application's own, and how
 * one is built from a page name.
 */
#include "desktop/shell/app_origin.hpp"

#include <gtest/gtest.h>

namespace bv {
namespace {

TEST(AppOrigin, RecognisesOnlyTheApplicationsOwnPages) {
  struct Case {
    const char* uri;
    bool own;
  };
  // The refused cases include hosts that merely begin with "app", a missing "//", another scheme,
  // the address buried in a data URL, and a user name before the host.
  for (const Case& c : {Case{"brimvale://app/index.html", true}, Case{"brimvale://app/index.html?window=about", true},
                        Case{"brimvale://app", true}, Case{"BRIMVALE://APP/x", true}, Case{"brimvale://app#x", true},
                        Case{"brimvale://app.evil/index.html", false}, Case{"brimvale://other/index.html", false},
                        Case{"brimvale://appx/", false}, Case{"brimvale:app/index.html", false},
                        Case{"http://app/index.html", false}, Case{"https://brimvale/app", false},
                        Case{"about:blank", false}, Case{"data:text/html,brimvale://app/", false}, Case{"", false},
                        Case{"brimvale://user@app/", false}}) {
    EXPECT_EQ(is_app_page_uri(c.uri), c.own) << c.uri;
  }
}

TEST(AppOrigin, BuildsPageAddresses) {
  EXPECT_EQ(app_page_uri("index.html"), "brimvale://app/index.html");
  EXPECT_EQ(app_page_uri("/index.html?window=about"), "brimvale://app/index.html?window=about");
  // Ties the two functions together: what one builds, the other must accept.
  EXPECT_TRUE(is_app_page_uri(app_page_uri("index.html")));
}

}  // namespace
}  // namespace bv
